// How a 16-bit metafile's mapping records place its drawing on the
// destination: the placeable frame, the fixed mapping modes and the viewport.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/metafile_player.h"
#include "tests/metafile_builder.h"
#include "tests/platform/metafile_test_util.h"

namespace {

using metafile_builder::Bytes;
using metafile_builder::Placeable;
using metafile_builder::Wmf;
using namespace metafile_test;



// A red brush and no pen selected, a blue brush made.
Wmf RedNoPen() {
  Wmf w(false);
  w.Brush(0, kRed).Pen(5, 0, 0).Brush(0, kBlue).Select(0).Select(1);
  return w;
}

Wmf& MapMode(Wmf& w, int mode) { return w.Rec(0x0103, {mode}); }
Wmf& ViewportOrg(Wmf& w, int x, int y) { return w.Rec(0x020D, {y, x}); }
Wmf& ViewportExt(Wmf& w, int x, int y) { return w.Rec(0x020E, {y, x}); }
// A rectangle as a polygon, which keeps its corners whichever way y points.
Wmf& Box(Wmf& w, int l, int t, int r, int b) { return w.Polygon({l, t, r, t, r, b, l, b}); }

// Probes at the middle of the destination's quadrants: top-left, top-right,
// bottom-left, bottom-right.
constexpr int kQx[4] = {25, 75, 25, 75}, kQy[4] = {25, 25, 75, 75};

TEST(MetafileMapping, RecordsPlaceTheDrawingInTheFrame) {
  const struct {
    const char* name;
    int frame, inch;  // a square frame from 0
    std::function<void(Wmf&)> draw;
    uint32_t quadrants[4];
  } cases[] = {
      // Hundredths of an inch, y up: the usual origin at the top left, the
      // drawing below it at negative y.
      {"low English, negative y", 1000, 100, [](Wmf& w) { Box(MapMode(w, 4), 0, 0, 500, -500); },
       {kRed, kWhite, kWhite, kWhite}},
      // The same with positive y under a window origin at the frame's top.
      {"low English, window origin at the top", 1000, 100,
       [](Wmf& w) { Box(MapMode(w, 4).WindowOrg(0, 1000), 500, 1000, 1000, 500); }, {kWhite, kRed, kWhite, kWhite}},
      // A fixed mode ignores window extents; the frame in twips keeps the
      // physical scale: 50 hundredths of an inch are half the frame's inch.
      {"low English in a frame of twips", 1440, 1440,
       [](Wmf& w) { Box(MapMode(w, 4).WindowExt(10, 10), 0, -50, 50, -100); }, {kWhite, kWhite, kRed, kWhite}},
      {"low metric", 1000, 254, [](Wmf& w) { Box(MapMode(w, 2), 500, 0, 1000, -500); }, {kWhite, kRed, kWhite, kWhite}},
      {"high metric", 1000, 2540, [](Wmf& w) { Box(MapMode(w, 3), 500, -500, 1000, -1000); }, {kWhite, kWhite, kWhite, kRed}},
      {"high English", 1000, 1000, [](Wmf& w) { Box(MapMode(w, 5), 0, -500, 500, -1000); }, {kWhite, kWhite, kRed, kWhite}},
      {"twips", 1000, 1440, [](Wmf& w) { Box(MapMode(w, 6), 0, 0, 500, -500); }, {kRed, kWhite, kWhite, kWhite}},
      // A window origin moves the drawing in a fixed mode too.
      {"twips moved", 1000, 1440, [](Wmf& w) { Box(MapMode(w, 6).WindowOrg(-500, 0), 0, 0, 500, -500); },
       {kWhite, kRed, kWhite, kWhite}},
      // The viewport places the window in the frame; its units are pixels
      // of the picture at its natural size (here one per frame unit).
      {"viewport origin and extent", 1000, 96,
       [](Wmf& w) { ViewportOrg(ViewportExt(MapMode(w, 8).WindowExt(100, 100), 500, 500), 500, 0); Box(w, 0, 0, 100, 100); },
       {kWhite, kRed, kWhite, kWhite}},
      // A frame of an inch in twips is 96 pixels; 48 of them are half.
      {"viewport in pixels at the natural size", 1440, 1440,
       [](Wmf& w) { ViewportExt(MapMode(w, 8).WindowExt(100, 100), 48, 48); Box(w, 0, 0, 100, 100); },
       {kRed, kWhite, kWhite, kWhite}},
      {"viewport offset and scaled", 1000, 96,
       [](Wmf& w) {
         ViewportExt(MapMode(w, 8).WindowExt(100, 100), 1000, 1000).Rec(0x0211, {500, 500}).Rec(0x0412, {2, 1, 2, 1});
         Box(w, 0, 0, 100, 100);
       },
       {kWhite, kWhite, kWhite, kRed}},
      // Isotropic: the smaller of the two scales.
      {"isotropic viewport", 1000, 96,
       [](Wmf& w) { ViewportExt(MapMode(w, 7).WindowExt(100, 100), 1000, 500); Box(w, 0, 0, 100, 100); },
       {kRed, kWhite, kWhite, kWhite}},
      // Leaving a fixed mode keeps its scale and direction until the
      // extents are set again.
      {"anisotropic after a fixed mode", 1000, 100,
       [](Wmf& w) {
         Box(MapMode(MapMode(w, 4), 8), 0, 0, 500, -500).WindowExt(2000, 2000);
         Box(w.Select(2), 1000, -1000, 2000, -2000);
       },
       {kRed, kWhite, kWhite, kBlue}},
      // The text mode and unknown modes keep the frame's own mapping.
      {"text mode", 1000, 96, [](Wmf& w) { Box(MapMode(w, 1).WindowExt(200, 200), 0, 0, 100, 100); }, {kRed, kWhite, kWhite, kWhite}},
      {"unknown mode", 1000, 100, [](Wmf& w) { Box(MapMode(w, 4).Rec(0x0103, {9}), 0, 0, 500, -500); }, {kRed, kWhite, kWhite, kWhite}},
  };
  for (const auto& c : cases) {
    Wmf w = RedNoPen();
    c.draw(w);
    TMetafilePlayResult result;
    const auto bmp = Play(Placeable(w, 0, 0, c.frame, c.frame, c.inch), &result);
    EXPECT_TRUE(result.Ok()) << c.name << ": " << result.Reason;
    for (int q = 0; q < 4; ++q) EXPECT_EQ(At(*bmp, kQx[q], kQy[q]), c.quadrants[q]) << c.name << ", quadrant " << q;
  }
}

// A frame of 1369 hundredths of an inch drawn in low English units with
// positive y under a window origin, as drawing programs write them: the
// whole drawing lies in the frame, the right way up.
TEST(MetafileMapping, LowEnglishDrawingFillsItsFrame) {
  Wmf w = RedNoPen();
  MapMode(w, 4).WindowOrg(0, 1600).WindowExt(1369, 1369);
  Box(w, 100, 1587, 1300, 263);
  w.Select(2).Polygon({150, 1550, 650, 1550, 150, 1100});  // a triangle at the top left, its right angle up
  const auto bmp = Play(Placeable(w, 0, 0, 1369, 1369, 100));
  const auto px = [](double units) { return int(units * 100 / 1369); };
  // The box runs from 13 to 1337 units down the frame.
  EXPECT_EQ(At(*bmp, px(700), px(20)), kRed);
  EXPECT_EQ(At(*bmp, px(700), px(1320)), kRed);
  EXPECT_EQ(At(*bmp, px(700), px(5)), kWhite);
  EXPECT_EQ(At(*bmp, px(700), px(1350)), kWhite);
  EXPECT_EQ(At(*bmp, px(1320), px(700)), kWhite);
  EXPECT_EQ(At(*bmp, px(200), px(100)), kBlue);   // near the right angle
  EXPECT_EQ(At(*bmp, px(170), px(450)), kBlue);
  EXPECT_EQ(At(*bmp, px(600), px(450)), kRed);    // the triangle's slanted side
}

// A drawing reaching past its placeable frame is shown whole: what it draws
// fills the picture, as other players show it. One that keeps inside its
// frame keeps its margins (above).
TEST(MetafileMapping, DrawingPastItsFrameFillsThePicture) {
  TMetafilePlayResult result;
  const auto bmp = Play(metafile_builder::CirclePastFrameWmf(), Rect(0, 0, 110, 110), 110, 110, &result);
  EXPECT_TRUE(result.Ok()) << result.Reason;
  ExpectProbes(*bmp,
               {{55, 55, kRed}, {55, 3, kRed}, {3, 55, kRed}, {106, 55, kRed}, {55, 106, kRed},
                {3, 3, kWhite}, {106, 3, kWhite}, {3, 106, kWhite}, {106, 106, kWhite}},
               "circle");
  // The circle touches every side.
  for (const TRect& side : {Rect(0, 0, 110, 1), Rect(0, 109, 110, 110), Rect(0, 0, 1, 110), Rect(109, 0, 110, 110)})
    EXPECT_GT(Count(*bmp, side, kRed) + Count(*bmp, side, kBlack), 0) << side.Left << "," << side.Top;
}

// Frames away from the origin and files without a placeable header.
TEST(MetafileMapping, FrameOffsetsAndPlainFiles) {
  {
    Wmf w = RedNoPen();
    Box(MapMode(w, 4), 0, 0, 500, -500);  // the initial window origin is the frame's corner
    const auto bmp = Play(Placeable(w, -500, 500, 500, 1500, 100));
    EXPECT_EQ(At(*bmp, 25, 25), kWhite);
    EXPECT_EQ(At(*bmp, 75, 25), kWhite);
    EXPECT_EQ(At(*bmp, 25, 75), kWhite);
    EXPECT_EQ(At(*bmp, 75, 75), kRed);
  }
  {
    Wmf w = RedNoPen();
    Box(MapMode(w, 4).WindowOrg(-500, 500), -500, 500, 0, 0);
    const auto bmp = Play(Placeable(w, -500, 500, 500, 1500, 100));
    EXPECT_EQ(At(*bmp, 25, 25), kRed);
    EXPECT_EQ(At(*bmp, 75, 75), kWhite);
  }
  {
    // Without the header the frame is the window extent in pixels, and the
    // viewport's pixels are the frame's.
    Wmf w(false);
    w.Brush(0, kRed).Pen(5, 0, 0).Select(0).Select(1).WindowExt(200, 200);
    ViewportExt(MapMode(w, 8), 100, 100);
    Box(w, 0, 0, 200, 200);
    const auto bmp = Play(w.Build());
    EXPECT_EQ(At(*bmp, 25, 25), kRed);
    EXPECT_EQ(At(*bmp, 75, 75), kWhite);
  }
}

// Zero, huge and overflowing extents, tiny and huge units an inch: the
// drawing ends, every record read, with nothing drawn outside the canvas.
TEST(MetafileMapping, DegenerateMappingsAreBounded) {
  const struct {
    const char* name;
    int frame, inch;
    std::function<void(Wmf&)> draw;
  } cases[] = {
      {"zero window extent", 1000, 96, [](Wmf& w) { MapMode(w, 8).WindowExt(0, 0); }},
      {"zero viewport extent", 1000, 96, [](Wmf& w) { ViewportExt(MapMode(w, 8), 0, 0); }},
      {"zero isotropic extents", 1000, 96, [](Wmf& w) { ViewportExt(MapMode(w, 7).WindowExt(0, 5), 0, 7); }},
      {"huge viewport", 1, 96, [](Wmf& w) { ViewportExt(MapMode(w, 8).WindowExt(1, 1), 32767, 32767); }},
      {"viewport origin far away", 1000, 96, [](Wmf& w) { ViewportOrg(w, -32768, 32767).Rec(0x0211, {32767, -32768}); }},
      {"viewport scaled past any size", 1000, 96,
       [](Wmf& w) {
         for (int i = 0; i < 80; ++i) w.Rec(0x0412, {1, 32767, 1, 32767});
       }},
      {"viewport scaled by zero", 1000, 96, [](Wmf& w) { w.Rec(0x0412, {1, 0, 0, 1}).Rec(0x0412, {0, 1, 1, 1}); }},
      {"fixed mode, one unit an inch", 1000, 1, [](Wmf& w) { MapMode(w, 6); }},
      {"fixed mode, huge units an inch, tiny frame", 1, 65535, [](Wmf& w) { MapMode(w, 2).WindowOrg(-32768, 32767); }},
      {"fixed mode, empty frame", 0, 1440, [](Wmf& w) { MapMode(w, 4); }},
  };
  for (const auto& c : cases) {
    Wmf w = RedNoPen();
    w.Pen(0, 32767, kBlue).Select(3);  // a thick pen grows with the scale
    c.draw(w);
    Box(w, -32768, -32768, 32767, 32767).Rectangle(-30000, -30000, 30000, 30000).Ellipse(0, 0, 32767, -32768);
    w.Rec(0x0214, {0, 0}).Rec(0x0213, {-32768, 32767});  // a line from the origin
    const auto start = std::chrono::steady_clock::now();
    TMetafilePlayResult result;
    Play(Placeable(w, 0, 0, c.frame, c.frame, c.inch), &result);
    EXPECT_TRUE(result.Ok() || result.Outcome == TMetafilePlayResult::OverBudget) << c.name << ": " << result.Reason;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
  }
}

}  // namespace
