// 16-bit metafiles in the fixed mapping modes and with viewport records,
// loaded whole and set next to another player's (libwmf's wmf2gd) drawing.
#include <gtest/gtest.h>

#include <functional>

#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/metafile_builder.h"

namespace {

using metafile_builder::Bytes;
using metafile_builder::Wmf;

// A placeable header of a square frame from 0 before a file built without one.
Bytes Placeable(const Wmf& w, int frame, int inch) {
  Bytes out;
  metafile_builder::put32(out, 0x9AC6CDD7);
  metafile_builder::put16(out, 0);
  for (int v : {0, 0, frame, frame}) metafile_builder::put16(out, uint32_t(v));
  metafile_builder::put16(out, uint32_t(inch));
  metafile_builder::put32(out, 0);
  metafile_builder::put16(out, 0);
  const Bytes body = w.Build();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Index of the nearest of white, blue, red, green to red-green-blue bytes.
int Nearest(const uint8_t* rgb) {
  static const int palette[4][3] = {{255, 255, 255}, {0, 0, 255}, {255, 0, 0}, {0, 255, 0}};
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < 4; ++i) {
    const int d = std::abs(rgb[0] - palette[i][0]) + std::abs(rgb[1] - palette[i][1]) + std::abs(rgb[2] - palette[i][2]);
    if (d < bestD) best = i, bestD = d;
  }
  return best;
}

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
    WriteFile("cmp.wmf", Placeable(w, c.frame, c.inch));
    TDudarEzIO io;
    io.LoadFromFileMetafile(Path("cmp.wmf"), 100, 100, false);
    ASSERT_FALSE(io.Aborting) << c.name << ": " << io.AbortReason;
    ASSERT_TRUE(extools::Run("wmf2gd -t png --maxwidth=100 --maxheight=100 --maxsize -o '" + Path("cmp.png") + "' '" +
                             Path("cmp.wmf") + "'"));
    const std::vector<uint8_t> theirs = extools::MagickRgb(Path("cmp.png"));
    ASSERT_EQ(theirs.size(), 100u * 100 * 3) << c.name;
    int agree = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        const uint8_t* ours = io.IEBitmap->Scanline(c.yUp ? 99 - y : y) + 3 * x;  // blue, green, red
        const uint8_t mine[3] = {ours[2], ours[1], ours[0]};
        agree += Nearest(mine) == Nearest(&theirs[size_t(y * 100 + x) * 3]);
      }
    EXPECT_GT(agree, 9700) << c.name;
  }
}

}  // namespace
