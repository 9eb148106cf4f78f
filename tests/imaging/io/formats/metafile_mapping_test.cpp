// 16-bit metafiles in the fixed mapping modes and with viewport records,
// loaded whole and set next to another player's (libwmf's wmf2gd) drawing.
#include <gtest/gtest.h>

#include <functional>

#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/imaging/io/formats/wmf2gd_compare.h"
#include "tests/metafile_builder.h"

namespace {

using metafile_builder::Bytes;
using metafile_builder::Placeable;
using metafile_builder::Wmf;



// Every drawing covers its frame with a green background, as that player
// fits the picture to what is drawn, and is drawn with polygons, as it
// leaves rectangles undrawn whose mapping turns them upside down. It takes
// no notice of the fixed modes' y pointing up, so those files are compared
// upside down; and it moves the drawing against a viewport origin, so only
// viewport extents are compared.
TEST_F(IOTest, MetafileMappingAgreesWithAnotherPlayer) {
  if (!extools::Have("wmf2gd") || !extools::Have("convert")) GTEST_SKIP() << "wmf2gd or ImageMagick is not installed";
  auto box = [](Wmf& w, int l, int t, int r, int b) -> Wmf& { return w.Polygon({l, t, r, t, r, b, l, b}); };
  const struct {
    const char* name;
    int frame, inch;
    bool yUp;
    std::function<void(Wmf&)> draw;
  } cases[] = {
      {"low English", 1000, 100, true,
       [&](Wmf& w) {
         box(w.Rec(0x0103, {4}), 0, 0, 1000, -1000).Select(2);
         box(w, 100, -100, 400, -300).Select(3).Polygon({500, -900, 900, -900, 700, -600});
       }},
      // As drawing programs write them: y positive under a window origin,
      // the frame in other units than the drawing.
      {"low English under a window origin, frame in twips", 1440, 1440, true,
       [&](Wmf& w) {
         box(w.Rec(0x0103, {4}).WindowOrg(0, 1100), 0, 1100, 100, 1000).Select(2);
         box(w, 10, 1090, 40, 1070).Select(3).Polygon({50, 1010, 90, 1010, 70, 1040});
       }},
      {"high metric", 1000, 2540, true,
       [&](Wmf& w) { box(w.Rec(0x0103, {3}), 0, 0, 1000, -1000).Select(2).Polygon({0, 0, 1000, 0, 0, -600}); }},
      {"twips", 1000, 1440, true,
       [&](Wmf& w) { box(w.Rec(0x0103, {6}), 0, 0, 1000, -1000).Select(4).Polygon({200, -200, 800, -200, 500, -900}); }},
      {"viewport extents", 1000, 96, false,
       [&](Wmf& w) {
         box(w.Rec(0x0103, {8}).WindowExt(100, 100).Rec(0x020E, {1000, 1000}), 0, 0, 100, 100).Select(2);
         box(w.Rec(0x020E, {1000, 500}), 10, 10, 50, 50).Rec(0x0412, {2, 1, 1, 1}).Select(3).Polygon({60, 10, 100, 10, 100, 60});
       }},
  };
  for (const auto& c : cases) {
    Wmf w(false);
    w.Pen(5, 0, 0).Brush(0, 0x00FF00).Brush(0, 0x0000FF).Brush(0, 0xFF0000).Brush(0, 0xFFFFFF).Select(0).Select(1);
    c.draw(w);
    WriteFile("cmp.wmf", Placeable(w, 0, 0, c.frame, c.frame, c.inch));
    TDudarEzIO io;
    io.LoadFromFileMetafile(Path("cmp.wmf"), 100, 100, false);
    ASSERT_FALSE(io.Aborting()) << c.name << ": " << io.GetAbortReason();
    const int agree = wmf2gd_compare::Agreement(Path("cmp.wmf"), Path("cmp.png"), *io.GetIEBitmap(), c.yUp);
    EXPECT_GT(agree, 9700) << c.name;
  }
}

// A circle reaching past its placeable frame: both players draw it whole,
// filling the picture (its corners show the background, white in both).
TEST_F(IOTest, DrawingPastItsFrameAgreesWithAnotherPlayer) {
  if (!extools::Have("wmf2gd") || !extools::Have("convert")) GTEST_SKIP() << "wmf2gd or ImageMagick is not installed";
  WriteFile("circle.wmf", metafile_builder::CirclePastFrameWmf());
  TDudarEzIO io;
  io.SetBackground(clWhite);
  io.LoadFromFileMetafile(Path("circle.wmf"), 100, 100, false);
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  EXPECT_GT(wmf2gd_compare::Agreement(Path("circle.wmf"), Path("circle.png"), *io.GetIEBitmap()), 9700);
}

}  // namespace
