// Blended objects drawn a band of rows at a time: the same pixels as one
// buffer of the whole picture, on every path that blends, and buffers no
// larger than the band budget.
#include <gtest/gtest.h>

#include <memory>

#include "imaging/core/pixel_utils.h"
#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

class ObjectBandTest : public DrawingModuleTest {
protected:
  // A background every pixel of which differs from its neighbours, so that
  // a blend shifted by a row or a column shows.
  static std::unique_ptr<TIEBitmap> Background(int32_t w, int32_t h) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        b->WriteRGBAt(x, y, TRGB{uint8_t(x * 7 + y), uint8_t(y * 5 + 40), uint8_t((x ^ y) * 3)});
    return b;
  }
  static int64_t Differences(TIEBitmap& a, TIEBitmap& b) {
    int64_t n = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
      for (int32_t x = 0; x < a.Width(); ++x) n += !(a.ReadRGBAt(x, y) == b.ReadRGBAt(x, y));
    return n;
  }
  static TIEVObject Object(TIEVObjectKind kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    TIEVObject o;
    o.Kind = kind;
    o.X1 = x1, o.Y1 = y1, o.X2 = x2, o.Y2 = y2;
    o.PenColor = 0x2040C0;
    o.BrushColor = 0x30A050;
    o.BrushStyle = bsSolid;
    o.PenWidth = 3;
    return o;
  }
  // Objects across band edges: hatched and shadowed shapes (shadows cast
  // down and up, one reaching the picture's last row), a highlighter,
  // half-transparent text and memo, a filtered picture with its own alpha
  // and a border, a labelled arrow and a polyline.
  static void Scene(TDudarEzVect& v, TIEBitmap& picture) {
    TIEVObject box = Object(ievkBox, 3, 5, 60, 37);
    box.BrushStyle = bsDiagCross;
    box.Transparency = 128;
    box.SoftShadow.Enabled = true;
    box.SoftShadow.OffsetX = 4, box.SoftShadow.OffsetY = 6;
    v.AddObjectRecord(box);
    TIEVObject ellipse = Object(ievkEllipse, 40, 50, 90, 80);
    ellipse.SoftShadow.Enabled = true;
    ellipse.SoftShadow.OffsetX = -3, ellipse.SoftShadow.OffsetY = -9;
    ellipse.SoftShadow.Radius = 0;  // the 3 x 3 box blur
    ellipse.Transparency = 200;
    v.AddObjectRecord(ellipse);
    TIEVObject low = Object(ievkBox, 10, 70, 30, 82);
    low.SoftShadow.Enabled = true;
    low.SoftShadow.OffsetY = 5;
    v.AddObjectRecord(low);
    TIEVObject marker = Object(ievkBox, 20, 20, 75, 30);
    marker.Highlight = true;
    marker.BrushColor = 0x00FFFF;
    marker.Transparency = 160;
    v.AddObjectRecord(marker);
    TIEVObject text = Object(ievkText, 13, 9, 84, 33);
    text.Text = "Banded";
    text.Transparency = 128;
    text.BrushStyle = bsHorizontal;
    v.AddObjectRecord(text);
    TIEVObject memo = Object(ievkMemo, 5, 38, 70, 76);
    memo.Text = "A memo whose lines cross the edges of several bands";
    memo.Transparency = 90;
    v.AddObjectRecord(memo);
    TIEVObject pic = Object(ievkBitmap, 52, 12, 95, 64);
    pic.BitmapBorder = true;
    pic.SoftShadow.Enabled = true;
    pic.SoftShadow.OffsetX = 2, pic.SoftShadow.OffsetY = 3;
    const int32_t p = v.AddObjectRecord(pic);
    v.SetObjBitmap(p, &picture);
    TIEVObject arrow = Object(ievkLineLabel, 8, 78, 88, 14);
    arrow.StartShape = 1, arrow.EndShape = 2, arrow.ShapeWidth = 9, arrow.ShapeHeight = 12;
    arrow.Text = "label";
    arrow.Transparency = 150;
    v.AddObjectRecord(arrow);
    const int32_t line = v.AddObjectRecord(Object(ievkPolyline, 0, 0, 0, 0));
    for (TPoint q : {TPoint{2, 2}, TPoint{90, 40}, TPoint{15, 81}, TPoint{70, 3}}) v.AddPolylinePoint(line, q.X, q.Y);
    v.SetBitmapResampleFilter(rfTriangle);
  }
  // A red picture, its left half faded out.
  static std::unique_ptr<TIEBitmap> Picture() {
    auto pic = SolidPicture(12, 9, clRed);
    TIEBitmap* a = pic->GetAlphaBitmap();
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x) a->WriteByteAt(x, y, static_cast<uint8_t>(x < 6 ? 20 * x : 255));
    return pic;
  }
};

TEST_F(ObjectBandTest, BandsDrawTheSamePixelsAsOneBuffer) {
  const struct {
    const char* what;
    bool library, bitmapRendering, antialias;
  } cases[] = {
      {"library: only text, memos and shadows blend", true, false, true},
      {"every object blended at its size", false, true, false},
      {"every object blended at twice the size", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IESetGdiPlusAvailable(c.library);
    auto picture = Picture();
    auto render = [&](int64_t bandBytes, int32_t& bufferRows) {
      TDudarEzVect v;
      v.SetObjBitmapRendering(c.bitmapRendering);
      Scene(v, *picture);
      v.SetObjBlendBandBytes(bandBytes);
      auto target = Background(97, 83);
      v.RenderObjectsToBitmap(*target, c.antialias);
      bufferRows = v.GetObjRenderBuffer() ? v.GetObjRenderBuffer()->Height() : 0;
      return target;
    };
    int32_t wholeRows = 0, bandRows = 0;
    auto whole = render(int64_t(1) << 30, wholeRows);
    auto banded = render(1, bandRows);
    EXPECT_GT(Differences(*whole, *Background(97, 83)), 1000) << "the scene was drawn";
    EXPECT_EQ(Differences(*whole, *banded), 0);
    EXPECT_EQ(wholeRows, 83 * (c.antialias && !c.library ? 2 : 1));
    EXPECT_LT(bandRows, wholeRows) << "drawn in bands";
  }
}

// A text over a large picture: the buffers hold a band, whatever the size
// of the picture, with the same result.
TEST_F(ObjectBandTest, AHalfTransparentTextOverALargePictureKeepsItsBuffersWithinTheBudget) {
  const int32_t w = 1500, h = 1200;
  auto render = [&](int64_t bandBytes, int64_t& bufferBytes) {
    TDudarEzVect v;
    TIEVObject text = Object(ievkText, 0, 0, w - 1, h - 1);
    text.Text = "Wide";
    text.Transparency = 128;
    v.AddObjectRecord(text);
    v.SetObjBlendBandBytes(bandBytes);
    auto target = Background(w, h);
    v.RenderObjectsToBitmap(*target, true);
    bufferBytes = int64_t(v.GetObjRenderBuffer()->Width()) * v.GetObjRenderBuffer()->Height() * 7;
    return target;
  };
  int64_t wholeBytes = 0, bandBytes = 0;
  auto whole = render(int64_t(1) << 30, wholeBytes);
  auto banded = render(int64_t(1) << 20, bandBytes);
  EXPECT_EQ(wholeBytes, int64_t(w) * h * 7);
  // A band's rows, and the few that start it on a multiple of eight.
  EXPECT_LE(bandBytes, (int64_t(1) << 20) + int64_t(w) * 7 * 8);
  EXPECT_EQ(Differences(*whole, *banded), 0);
  EXPECT_GT(Differences(*whole, *Background(w, h)), 10000) << "the text was drawn";
}

}  // namespace
