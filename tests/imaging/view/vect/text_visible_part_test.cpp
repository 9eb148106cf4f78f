// Centred and turned text objects lay out only the characters that can
// reach into their box: the pixels of the part in sight, at the cost of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imaging/view/drawing/cairo_target.h"
#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

// A canvas target that counts the characters it measures and draws.
class TCountingTarget final : public IDrawTarget {
public:
  explicit TCountingTarget(TCanvas& canvas) : inner_(canvas) {}
  TPen& Pen() override { return inner_.Pen(); }
  TBrush& Brush() override { return inner_.Brush(); }
  TFont& Font() override { return inner_.Font(); }
  void FillPath(const TDrawPath& p, const TFillStyle& s) override { inner_.FillPath(p, s); }
  void StrokePath(const TDrawPath& p, const TStrokeStyle& s) override { inner_.StrokePath(p, s); }
  void DrawPicture(const TBitmap& b, const TDrawTransform& t, uint8_t o, bool smooth) override {
    inner_.DrawPicture(b, t, o, smooth);
  }
  void TextOut(int32_t x, int32_t y, const std::string& text, const TRect* clip) override {
    Characters += static_cast<int64_t>(text.size());
    inner_.TextOut(x, y, text, clip);
  }
  TSize TextExtent(const std::string& text) override {
    Characters += static_cast<int64_t>(text.size());
    return inner_.TextExtent(text);
  }
  TTextMetric TextMetrics() override { return inner_.TextMetrics(); }
  void Clip(const TRect& r) override { inner_.Clip(r); }
  void Save() override { inner_.Save(); }
  void Restore() override { inner_.Restore(); }
  int64_t Characters = 0;

private:
  TCairoDrawTarget inner_;
};

struct TDrawn {
  std::unique_ptr<TIEBitmap> Picture;
  int64_t Characters = 0;
};

// A text object of `text` in the box, turned by `escapement` tenths of a
// degree, drawn onto a white picture.
TDrawn Draw(const std::string& text, uint8_t align, int32_t escapement, TRect box, int32_t w, int32_t h) {
  TDudarEzVect v;
  TIEVObject o;
  o.Kind = ievkText;
  o.X1 = box.Left, o.Y1 = box.Top, o.X2 = box.Right, o.Y2 = box.Bottom;
  o.Style = 15;
  o.PenColor = clBlack;
  o.PenStyle = psClear;
  o.BrushStyle = bsClear;
  o.TextAlign = align;
  o.Text = text;
  TIELogFont font{};
  SetLogFontHeight(font, -16);
  std::memcpy(font.data() + 8, &escapement, 4);
  std::memcpy(font.data() + 12, &escapement, 4);
  o.Font = font;
  TDrawn d;
  d.Picture = SolidPicture(w, h, clWhite);
  TCountingTarget target(*d.Picture->GetCanvas());
  TIECanvas c(target, false, true);
  v.DrawObject(o, kNoObject, c, {});
  d.Characters = target.Characters;
  return d;
}

int64_t Differences(TIEBitmap& a, TIEBitmap& b) {
  int64_t n = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) n += !(a.ReadRGBAt(x, y) == b.ReadRGBAt(x, y));
  return n;
}

int64_t Ink(TIEBitmap& b) {
  int64_t n = 0;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) n += b.ReadRGBAt(x, y).g < 128;
  return n;
}

TEST(TextVisiblePart, ALongCentredOrTurnedTextDrawsItsVisiblePartAtItsCost) {
  // Each visible part is the long text's middle, long enough to cross its
  // box: drawn whole, it shows what the long text shows there. The count of
  // characters is even in both, so that both centre alike.
  const struct {
    const char* what;
    std::string all, part;
    uint8_t align;
    int32_t escapement;
    TRect box;
  } cases[] = {
      {"centred", std::string(100000, 'W'), std::string(40, 'W'), 2, 0, {20, 10, 219, 49}},
      {"centred, mixed widths", [] {
         std::string t;
         while (t.size() < 100000) t += "Wide il ";
         return t;
       }(), "Wide il Wide il Wide il Wide il Wide il Wide il ", 3, 0, {20, 10, 219, 49}},
      {"turned a quarter, centred", std::string(100000, 'M'), std::string(40, 'M'), 2, 900, {90, 10, 129, 209}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDrawn all = Draw(c.all, c.align, c.escapement, c.box, 240, 220);
    TDrawn part = Draw(c.part, c.align, c.escapement, c.box, 240, 220);
    EXPECT_GT(Ink(*all.Picture), 300);
    EXPECT_EQ(Differences(*all.Picture, *part.Picture), 0);
    // A few dozen characters measured and drawn, not 100,000.
    EXPECT_LT(all.Characters, 400);
  }
}

TEST(TextVisiblePart, ATurnedLongTextCostsWhatItsBoxShows) {
  // Turned by 30 degrees, only a centred line of this length crosses the
  // box; placed from either end it passes far beside it.
  for (uint8_t align : {0, 1, 2}) {
    SCOPED_TRACE(int(align));
    const TRect box{40, 40, 199, 159};
    TDrawn all = Draw(std::string(100000, 'x'), align, 300, box, 240, 200);
    EXPECT_LT(all.Characters, 600);
    int64_t inside = 0, outside = 0;
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 240; ++x) {
        const bool in = x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom;
        (in ? inside : outside) += all.Picture->ReadRGBAt(x, y).g < 128;
      }
    if (align == 2)
      EXPECT_GT(inside, 200);
    else
      EXPECT_EQ(inside, 0);
    EXPECT_EQ(outside, 0);
  }
}

}  // namespace
