#include "imaging/view/drawing/cairo_target.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::unique_ptr<TBitmap> Background(int w, int h) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x) row[3 * x] = uint8_t(x * 3), row[3 * x + 1] = uint8_t(y * 5), row[3 * x + 2] = uint8_t((x + y) * 7);
  }
  return b;
}

// A small generator of its own, so that the drawing is the same everywhere.
struct Numbers {
  uint32_t s = 12345;
  int Next(int lo, int hi) {
    s = s * 1664525u + 1013904223u;
    return lo + int((s >> 8) % uint32_t(hi - lo + 1));
  }
};

// Outlines of every kind over a 240 x 160 bitmap, most of them reaching past
// it (ellipses of thousands of pixels, polylines to millions of pixels
// away), half-transparent boxes and pictures shrunk, grown and turned.
std::unique_ptr<TBitmap> ManyStrokes() {
  auto bmp = Background(240, 160);
  TCairoDrawTarget t(bmp->Canvas());
  Numbers n;
  for (int i = 0; i < 120; ++i) {
    TStrokeStyle s;
    s.Color = TDrawColor{uint8_t(n.Next(0, 255)), uint8_t(n.Next(0, 255)), uint8_t(n.Next(0, 255)),
                         uint8_t(n.Next(0, 1) ? 255 : 120)};
    s.Width = n.Next(0, 3) == 0 ? n.Next(8, 30) : n.Next(1, 4);
    s.Dash = static_cast<TDrawDash>(n.Next(0, 4));
    // The clipped miter draws as the plain one, whose box was always whole.
    s.Join = static_cast<TDrawJoin>(n.Next(0, 3));
    if (s.Join == djMiterClipped) s.Join = djMiter;
    s.AntiAlias = n.Next(0, 1);
    s.CosmeticDash = n.Next(0, 1);
    s.Invert = n.Next(0, 9) == 0;
    TDrawPath p;
    switch (i % 4) {
      case 0: {
        const int side = n.Next(300, 2500);
        p.Arc(n.Next(-side, 200), n.Next(-side, 140), side, n.Next(side / 2, side), 0, 360);
        p.Close();
        break;
      }
      case 1:
        p.MoveTo(n.Next(-1000, 1200), n.Next(-1000, 1200));
        for (int k = 0; k < 12; ++k) p.LineTo(n.Next(-1000, 1200), n.Next(-1000, 1200));
        break;
      case 2: {
        const double far = n.Next(0, 1) ? 1e7 : 3e5;
        p.MoveTo(-far, n.Next(0, 160));
        p.LineTo(n.Next(0, 240), n.Next(0, 160));
        p.LineTo(far, n.Next(-far / 1000, 160));
        p.Arc(n.Next(-300, 100), n.Next(-300, 100), 600, 500, n.Next(0, 359), n.Next(-400, 400));
        break;
      }
      default:
        p.MoveTo(n.Next(-50, 290), n.Next(-50, 210));
        p.LineTo(n.Next(-50, 290), n.Next(-50, 210));
        break;
    }
    t.StrokePath(p, s);
    if (i % 15 == 0) {
      TDrawPath box;
      const double l = -n.Next(0, 1) * 1e6 + n.Next(0, 100), tp = n.Next(-100, 80);
      box.MoveTo(l, tp);
      box.LineTo(n.Next(100, 1000000), tp);
      box.LineTo(n.Next(100, 1000000), n.Next(50, 100000));
      box.LineTo(l, n.Next(50, 100000));
      box.Close();
      TFillStyle f;
      f.Color = TDrawColor{uint8_t(n.Next(0, 255)), 200, 40, uint8_t(n.Next(30, 200))};
      f.AntiAlias = n.Next(0, 1);
      t.FillPath(box, f);
    }
  }
  // A picture with alpha, drawn at every kind of scale and turn.
  TBitmap pic;
  pic.SetPixelFormat(pf32bit);
  pic.SetSize(300, 200);
  for (int y = 0; y < 200; ++y) {
    uint8_t* row = pic.ScanLine(y);
    for (int x = 0; x < 300; ++x)
      row[4 * x] = uint8_t(x * 7), row[4 * x + 1] = uint8_t(y * 11), row[4 * x + 2] = uint8_t(x ^ y),
      row[4 * x + 3] = uint8_t(x + y);
  }
  const TDrawTransform turns[] = {{1, 0, 0, 1, -150, -100}, {0.1, 0, 0, 0.1, 20, 20},   {0.37, 0.2, -0.2, 0.37, 120, 30},
                                  {3, 0, 0, 2.5, -400, -200}, {-0.8, 0.6, -0.6, -0.8, 200, 150}, {0.02, 0, 0, 0.5, 5, 5}};
  for (const TDrawTransform& m : turns) {
    t.DrawPicture(pic, m, 200, true);
    t.DrawPicture(pic, m, 90, false);
  }
  return bmp;
}

std::string Pixels(const TBitmap& b) {
  std::string out;
  for (int y = 0; y < b.Height(); ++y)
    out.append(reinterpret_cast<const char*>(const_cast<TBitmap&>(b).ScanLine(y)), size_t(b.Width()) * 3);
  return out;
}

// Compares the bitmap with a binary PPM fixture (blue first in each pixel,
// as the bitmap keeps it), naming the first pixel that differs.
void ExpectMatchesFixture(const TBitmap& b, const std::string& name) {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/drawing/" + name, std::ios::binary);
  ASSERT_TRUE(in) << "fixture missing";
  std::string magic;
  int w = 0, h = 0, most = 0;
  in >> magic >> w >> h >> most;
  in.get();
  ASSERT_EQ(magic, "P6");
  ASSERT_EQ(w, b.Width());
  ASSERT_EQ(h, b.Height());
  std::stringstream rest;
  rest << in.rdbuf();
  const std::string want = rest.str(), got = Pixels(b);
  ASSERT_EQ(want.size(), got.size());
  int differ = 0, first = -1;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      if (first < 0) first = int(i / 3);
      ++differ;
    }
  EXPECT_EQ(differ, 0) << "first at x " << first % w << ", y " << first / w;
}

// The drawing as the target made it when every operation copied its whole
// box (a binary PPM, blue first in each pixel as the bitmap keeps it):
// copying only what an operation touches changes no pixel.
TEST(CairoDrawTarget, CopyingWhatIsTouchedDrawsWhatTheWholeBoxDrew) {
  const auto b = ManyStrokes();
  ExpectMatchesFixture(*b, "many_strokes.ppm");
}

// Large pictures of which a small bitmap shows a part: shrunk a little and
// very much, grown, turned and mirrored, smoothed or not, with and without
// alpha. Returns the picture pixels copied.
int64_t PartsOfLargePictures(TBitmap& bmp) {
  TCairoDrawTarget t(bmp.Canvas());
  for (const TPixelFormat pf : {pf32bit, pf24bit}) {
    TBitmap pic;
    pic.SetPixelFormat(pf);
    pic.SetSize(1500, 1000);
    const int bpp = pf == pf32bit ? 4 : 3;
    for (int y = 0; y < 1000; ++y) {
      uint8_t* row = pic.ScanLine(y);
      for (int x = 0; x < 1500; ++x) {
        uint8_t* p = row + bpp * x;
        p[0] = uint8_t(x * 7 + y), p[1] = uint8_t(y * 11), p[2] = uint8_t((x / 3) ^ y);
        if (bpp == 4) p[3] = uint8_t(x + 2 * y);
      }
    }
    const TDrawTransform turns[] = {{0.9, 0, 0, 0.9, -500, -300},     {0.013, 0, 0, 0.02, 150, 20},
                                    {3, 0, 0, 3, -2000, -1500},        {0.7, 0.4, -0.4, 0.7, 100, -500},
                                    {-0.5, 0, 0, 0.5, 500, -100},      {0.25, 0, 0, 0.25, -300, -200},
                                    {1.6, -1.1, 1.1, 1.6, -1200, 300}};
    for (const TDrawTransform& m : turns) {
      t.DrawPicture(pic, m, 230, true);
      t.DrawPicture(pic, m, 255, false);
    }
  }
  return t.PixelsCopied();
}

// A picture is copied to Cairo only as far as the bitmap shows it and its
// filter reads round that part, with the pixels a copy of the whole drew
// (a binary PPM made so, blue first in each pixel).
TEST(CairoDrawTarget, PicturesCopyThePartShownAndDrawWhatTheWholeDrew) {
  auto b = Background(200, 150);
  const int64_t copied = PartsOfLargePictures(*b);
  ExpectMatchesFixture(*b, "parts_of_pictures.ppm");
  // The whole pictures, 28 times, would be 42 million pixels.
  EXPECT_LT(copied, 28 * 1500 * 1000 / 4);
}

// The pixels copied to and from Cairo follow what each operation draws, not
// its box: outlines of thousands of pixels crossing a corner of the bitmap,
// slanted lines, a box far larger than the bitmap.
TEST(CairoDrawTarget, WorkFollowsWhatIsDrawn) {
  struct Case {
    const char* name;
    std::function<void(TCairoDrawTarget&)> draw;
    int64_t most;  // pixels copied at most
  };
  auto thin = [] {
    TStrokeStyle s;
    s.Color = TDrawColor{0, 0, 255, 255};
    s.Width = 2;
    s.AntiAlias = true;
    return s;
  };
  const Case cases[] = {
      {"50 ellipses of 3000 pixels crossing a corner",
       [&](TCairoDrawTarget& t) {
         for (int i = 0; i < 50; ++i) {
           TDrawPath p;
           p.Arc(-2000 + i, -2000 + i, 3000, 3000, 0, 360);
           t.StrokePath(p, thin());
         }
       },
       50 * 100000},
      {"50 dashed polylines reaching 10 million pixels out",
       [&](TCairoDrawTarget& t) {
         for (int i = 0; i < 50; ++i) {
           TDrawPath p;
           p.MoveTo(-1e7, 10 + i);
           p.LineTo(1e7, 10 + i);
           TStrokeStyle s = thin();
           s.Dash = dsDash;
           t.StrokePath(p, s);
         }
       },
       50 * 20000},
      {"20 slanted lines across the bitmap",
       [&](TCairoDrawTarget& t) {
         for (int i = 0; i < 20; ++i) {
           TDrawPath p;
           p.MoveTo(i, 0);
           p.LineTo(999 - i, 999);
           t.StrokePath(p, thin());
         }
       },
       20 * 80000},
      {"a half-transparent box a million pixels a side",
       [&](TCairoDrawTarget& t) {
         TDrawPath p;
         p.MoveTo(-1e6, -1e6);
         p.LineTo(1e6, -1e6);
         p.LineTo(1e6, 1e6);
         p.LineTo(-1e6, 1e6);
         p.Close();
         t.FillPath(p, TFillStyle{TDrawColor{255, 0, 0, 128}});
       },
       1000 * 1000},
      // A miter join reaches ten half widths only at a sharp corner: a
      // box's reach about one and a half.
      {"20 dashed boxes of 990 pixels, a 40-pixel pen with miter joins",
       [&](TCairoDrawTarget& t) {
         for (int i = 0; i < 20; ++i) {
           TDrawPath p;
           p.MoveTo(5, 5);
           p.LineTo(994, 5);
           p.LineTo(994, 994);
           p.LineTo(5, 994);
           p.Close();
           TStrokeStyle s = thin();
           s.Width = 40, s.Dash = dsDash, s.Join = djMiter;
           t.StrokePath(p, s);
         }
       },
       20 * 300000},
      // Pieces far apart copy what is about them, not their boxes.
      {"a polyline of 4000 points crossing itself all over",
       [&](TCairoDrawTarget& t) {
         Numbers n;
         TDrawPath p;
         p.MoveTo(500, 500);
         for (int i = 0; i < 4000; ++i) p.LineTo(n.Next(0, 999), n.Next(0, 999));
         TStrokeStyle s = thin();
         s.Width = 1;
         t.StrokePath(p, s);
       },
       4000 * 15000},
  };
  for (const Case& c : cases) {
    auto bmp = Background(1000, 1000);
    TCairoDrawTarget t(bmp->Canvas());
    c.draw(t);
    EXPECT_GT(t.PixelsCopied(), 0) << c.name;
    EXPECT_LE(t.PixelsCopied(), c.most) << c.name;
  }
}

// A sharp miter join reaches up to ten half widths past its corner, and is
// drawn whole whichever of the two miter joins the pen has.
TEST(CairoDrawTarget, MiterSpikesAreDrawnWhole) {
  for (const TDrawJoin join : {djMiter, djMiterClipped}) {
    auto bmp = Background(200, 200);
    TCairoDrawTarget t(bmp->Canvas());
    TDrawPath p;
    // A corner of about 12 degrees at (100, 60): its spike points up 9.6
    // half widths, to about y = 60 - 48.
    p.MoveTo(90, 155);
    p.LineTo(100, 60);
    p.LineTo(110, 155);
    TStrokeStyle s;
    s.Color = TDrawColor{0, 255, 0, 255};
    s.Width = 10;
    s.Join = join;
    t.StrokePath(p, s);
    EXPECT_EQ(bmp->ScanLine(20)[3 * 100 + 1], 255) << int(join);
    EXPECT_EQ(bmp->ScanLine(20)[3 * 100], 0) << int(join);
  }
}

}  // namespace

namespace {
// After a close, a line goes on from the closed figure's first point, as
// Cairo draws it, whether the outline is stroked whole or in pieces.
TEST(CairoDrawTarget, LineAfterCloseStartsAtTheFirstPoint) {
  for (const int sides : {3, 400}) {
    auto bmp = Background(400, 400);
    TCairoDrawTarget t(bmp->Canvas());
    TDrawPath p;
    // A triangle in the top-left corner (its first side in `sides` parts),
    // then a line from its first point down to the bottom right.
    p.MoveTo(10, 10);
    for (int k = 1; k <= sides - 2; ++k) p.LineTo(10 + 40.0 * k / (sides - 2), 10);
    p.LineTo(10, 50);
    p.Close();
    p.LineTo(390, 390);
    TStrokeStyle s;
    s.Color = TDrawColor{0, 255, 0, 255};
    s.Width = 3;
    t.StrokePath(p, s);
    const uint8_t* px = bmp->ScanLine(200) + 3 * 200;
    EXPECT_EQ(px[0], 0) << sides;
    EXPECT_EQ(px[1], 255) << sides;
    EXPECT_EQ(px[2], 0) << sides;
  }
}
}  // namespace
