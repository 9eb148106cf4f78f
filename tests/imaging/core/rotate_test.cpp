#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/processing.h"
#include "imaging/core/resample.h"
#include "imaging/core/rotate.h"

namespace {

// Every pixel distinct: red = x, green = y.
std::unique_ptr<TIEBitmap> Gradient(int w, int h, bool inFile = false) {
  auto b = std::make_unique<TIEBitmap>();
  if (inFile) b->SetFileThreshold(0);
  b->Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->WriteRGBAt(x, y, IEMakeRGB(uint8_t(x), uint8_t(y), 7));
  return b;
}

std::unique_ptr<TIEBitmap> Solid(int w, int h, TRGB c, bool withAlpha) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->WriteRGBAt(x, y, c);
  if (withAlpha) b->GetAlphaBitmap();
  return b;
}

}  // namespace

TEST(Rotate, RightAnglesAreExactCopies) {
  auto src = Gradient(40, 30);
  TDudarEzProc proc;
  proc.AttachBitmap(src.get());
  proc.Rotate(90, false, 0, -1);
  ASSERT_EQ(src->Width(), 30);
  ASSERT_EQ(src->Height(), 40);
  EXPECT_EQ(src->ReadRGBAt(0, 0), IEMakeRGB(39, 0, 7));
  EXPECT_EQ(src->ReadRGBAt(29, 39), IEMakeRGB(0, 29, 7));

  // Clockwise and half turns of a 1-bit picture and of a palette picture.
  TIEBitmap bw(10, 3, ie1g);
  for (int y = 0; y < 3; ++y) std::memset(bw.Scanline(y), 0, 4);
  IESetBit(bw.Scanline(0), 9, true);  // top-right
  struct Case { double angle; int32_t w, h, x, y; } cases[] = {
      {-90, 3, 10, 2, 9}, {270, 3, 10, 2, 9}, {180, 10, 3, 0, 2}, {-180, 10, 3, 0, 2}, {450, 3, 10, 0, 0}, {360, 10, 3, 9, 0},
  };
  for (const auto& c : cases) {
    TIEBitmap out;
    IERotateInto(&bw, &out, 0, nullptr, nullptr, c.angle);
    ASSERT_EQ(out.Width(), c.w) << c.angle;
    ASSERT_EQ(out.Height(), c.h) << c.angle;
    int set = 0;
    for (int y = 0; y < out.Height(); ++y)
      for (int x = 0; x < out.Width(); ++x) set += IEGetBit(out.Scanline(y), x);
    EXPECT_EQ(set, 1) << c.angle;
    EXPECT_TRUE(IEGetBit(out.Scanline(c.y), c.x)) << c.angle;
  }
  TIEBitmap pal(2, 1, ie8p);
  pal.SetPaletteEntry(5, IEMakeRGB(1, 2, 3));
  pal.WriteByteAt(0, 0, 5);
  pal.WriteByteAt(1, 0, 0);
  TIEBitmap turned;
  IERotateInto(&pal, &turned, 0, nullptr, nullptr, 90);
  EXPECT_EQ(turned.PixelFormat(), ie8p);
  EXPECT_EQ(turned.ReadColorAt(0, 1), IEMakeRGB(1, 2, 3));
}

TEST(Rotate, ZeroAngleDoesNothingAndMultiplesOf90) {
  auto src = Gradient(4, 3);
  TDudarEzProc proc;
  proc.AttachBitmap(src.get());
  proc.SetAutoUndo(true);
  int finished = 0;
  proc.SetOnFinishWork([&](TObject*) { ++finished; });
  for (const double angle : {0.0, -0.0, double(NAN), double(INFINITY), -double(INFINITY)}) {
    proc.Rotate(angle);
    EXPECT_EQ(proc.UndoCount(), 0) << angle;
    EXPECT_EQ(src->Width(), 4) << angle;
  }
  EXPECT_EQ(finished, 0);
  proc.Rotate(90);
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaption(0), "Rotate 90");

  struct Case { double angle; bool multiple; } cases[] = {
      {90, true}, {-270, true}, {0, true}, {720, true}, {45, false}, {90.5, false}, {NAN, false}, {INFINITY, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsMultipleOf90(c.angle), c.multiple) << c.angle;
}

TEST(Rotate, ThirtyDegreesFillsCornersAndTurnsAlpha) {
  const TRGB blue = IEMakeRGB(0, 0, 200), red = IEMakeRGB(255, 0, 0);
  // Modes outside 0..2 take the three shears, as mode 0.
  struct Case { bool antialias; int32_t mode; } cases[] = {{false, 0}, {true, 0}, {true, 1}, {true, 2},
                                                           {true, 3}, {true, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.antialias << " mode " << c.mode);
    auto pic = Solid(40, 20, blue, true);
    TDudarEzProc proc;
    proc.AttachBitmap(pic.get());
    proc.Rotate(30, c.antialias, c.mode, clRed);
    const int32_t w = pic->Width(), h = pic->Height();
    EXPECT_NEAR(w, 20 * 0.5 + 40 * std::cos(M_PI / 6), 3);
    EXPECT_NEAR(h, 40 * 0.5 + 20 * std::cos(M_PI / 6), 3);
    ASSERT_TRUE(pic->HasAlpha());
    ASSERT_EQ(pic->AlphaChannel()->Width(), w);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{0, h - 1}, std::pair{w - 1, h - 1}}) {
      EXPECT_EQ(pic->ReadRGBAt(x, y), red) << x << "," << y;
      EXPECT_EQ(pic->ReadAlphaAt(x, y), 0) << x << "," << y;
    }
    EXPECT_EQ(pic->ReadRGBAt(w / 2, h / 2), blue);
    EXPECT_EQ(pic->ReadAlphaAt(w / 2, h / 2), 255);
    // Antialiased engines blend the edges; the plain one keeps two colours and two alpha values.
    std::set<int> alphas;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) alphas.insert(pic->ReadAlphaAt(x, y));
    if (c.antialias)
      EXPECT_GT(alphas.size(), 2u);
    else
      EXPECT_EQ(alphas, (std::set<int>{0, 255}));
  }
}

TEST(Rotate, ShearAngleReduction) {
  // 405 degrees shears by 45; 46 is a quarter turn and then -44.
  auto a = Gradient(9, 5), b = Gradient(9, 5), c = Gradient(9, 5), d = Gradient(9, 5);
  RotateByShears(a.get(), true, nullptr, nullptr, IEMakeRGB(1, 1, 1), 405);
  RotateByShears(b.get(), true, nullptr, nullptr, IEMakeRGB(1, 1, 1), 45);
  EXPECT_TRUE(IEBitmapsEqual(a.get(), b.get()));
  RotateByShears(c.get(), true, nullptr, nullptr, IEMakeRGB(1, 1, 1), 46);
  RotateByShears(d.get(), true, nullptr, nullptr, IEMakeRGB(1, 1, 1), 90);
  EXPECT_EQ(d->Width(), 5);
  RotateByShears(d.get(), true, nullptr, nullptr, IEMakeRGB(1, 1, 1), -44);
  EXPECT_TRUE(IEBitmapsEqual(c.get(), d.get()));
}

TEST(Rotate, EightBitAndOneBitEngines) {
  // An ie8g picture with mode rotation takes the nearest-neighbour engine.
  TIEBitmap g1(20, 10, ie8g), g2(20, 10, ie8g);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) g1.WriteByteAt(x, y, uint8_t(x * 10 + y)), g2.WriteByteAt(x, y, uint8_t(x * 10 + y));
  TDudarEzProc p1, p2;
  p1.AttachBitmap(&g1);
  p2.AttachBitmap(&g2);
  p1.Rotate(30, true, 2, 0);
  p2.Rotate(30, false, 0, 0);
  EXPECT_TRUE(IEBitmapsEqual(&g1, &g2));

  // 1 bit: a black picture on a white background keeps white corners.
  TIEBitmap bw(16, 8, ie1g);
  for (int y = 0; y < 8; ++y) std::memset(bw.Scanline(y), 0, 4);
  RotateOneBit(&bw, true, nullptr, nullptr, 30);
  EXPECT_EQ(bw.Width(), static_cast<int>(std::trunc(16 * 0.866 + 8 * 0.5)));
  EXPECT_TRUE(IEGetBit(bw.Scanline(0), 0));
  EXPECT_FALSE(IEGetBit(bw.Scanline(bw.Height() / 2), bw.Width() / 2));
  TIEBitmap alpha(16, 8, ie8g);
  alpha.Fill(255);
  RotateOneBit8(&alpha, 0, 30);
  EXPECT_EQ(alpha.Width(), bw.Width());
  EXPECT_EQ(alpha.ReadByteAt(0, 0), 0);
  EXPECT_EQ(alpha.ReadByteAt(alpha.Width() / 2, alpha.Height() / 2), 255);
}

TEST(Rotate, FileBackedPicturesRotateLikeMemoryOnes) {
  auto mem = Gradient(13, 7), file = Gradient(13, 7, true);
  ASSERT_EQ(file->Location(), ieTempFile);
  for (double angle : {90.0, 33.0}) {
    TIEBitmap a, b;
    IERotateInto(mem.get(), &a, 0, nullptr, nullptr, angle);
    IERotateInto(file.get(), &b, 0, nullptr, nullptr, angle);
    EXPECT_TRUE(IEBitmapsEqual(&a, &b)) << angle;
  }
  RotateByShears(mem.get(), true, nullptr, nullptr, IEMakeRGB(9, 9, 9), 20);
  RotateByShears(file.get(), true, nullptr, nullptr, IEMakeRGB(9, 9, 9), 20);
  EXPECT_TRUE(IEBitmapsEqual(mem.get(), file.get()));
}

// A part of a stretched and turned picture holds the pixels the whole has
// there: the stretch without a filter, then IERotateInto, alpha included.
TEST(Rotate, PartOfAStretchedTurnHoldsThePixelsOfTheWhole) {
  struct Case {
    double angle;
    int32_t width, height;  // stretched to
    bool alpha;
  };
  const Case cases[] = {{30, 37, 23, false}, {-45, 50, 30, true}, {90, 37, 23, true},
                        {180, 20, 40, false}, {270, 37, 23, false}, {123.5, 74, 46, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.angle << " " << k.width << "x" << k.height);
    auto source = Gradient(37, 23);
    if (k.alpha) {
      TIEBitmap* a = source->GetAlphaBitmap();
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(40 + x + y);
      a->SetAllOpaque(false);
    }
    TIEBitmap sized;
    sized.Allocate(k.width, k.height, ie24RGB);
    ResampleBitmap(source.get(), &sized, rfNone, nullptr, nullptr);
    TIEBitmap whole, wholeAlpha;
    IERotateInto(&sized, &whole, 0x123456, nullptr, nullptr, k.angle);
    IERotateInto(sized.GetAlphaBitmap(), &wholeAlpha, 0, nullptr, nullptr, k.angle);
    const IERotationMap map(k.width, k.height, k.angle);
    ASSERT_EQ(map.Width(), whole.Width());
    ASSERT_EQ(map.Height(), whole.Height());
    for (const TRect part : {TRect{0, 0, whole.Width(), whole.Height()}, TRect{5, 3, 17, 30}, TRect{-4, -4, 6, 6},
                             TRect{whole.Width() - 9, 2, whole.Width() + 5, 11}}) {
      TIEBitmap made;
      ASSERT_TRUE(IERotateStretchedPart(*source, k.width, k.height, k.angle, 0x123456, part, made));
      const int32_t left = std::max(part.Left, 0), top = std::max(part.Top, 0);
      ASSERT_EQ(made.Width(), std::min(part.Right, whole.Width()) - left);
      for (int32_t y = 0; y < made.Height(); ++y)
        for (int32_t x = 0; x < made.Width(); ++x) {
          ASSERT_EQ(made.ReadRGBAt(x, y), whole.ReadRGBAt(left + x, top + y)) << x << "," << y;
          ASSERT_EQ(made.AlphaChannel()->Scanline(y)[x], wholeAlpha.Scanline(top + y)[left + x]) << x << "," << y;
        }
    }
  }
}

// A thin picture turned by a slanted angle would need a canvas of the square
// of its length: past the library's picture limit it is refused, the picture
// kept and the reason given; right angles of the same picture still turn.
TEST(Rotate, CanvasPastThePictureLimitIsRefused) {
  struct Case { bool antialias; int32_t mode; } cases[] = {{true, 0}, {true, 1}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.antialias << " mode " << c.mode);
    auto pic = Solid(1, 400000, IEMakeRGB(1, 2, 3), false);
    TDudarEzProc proc;
    proc.AttachBitmap(pic.get());
    proc.Rotate(44, c.antialias, c.mode, clRed);
    EXPECT_EQ(pic->Width(), 1);
    EXPECT_EQ(pic->Height(), 400000);
    EXPECT_FALSE(proc.AbortReason().empty());
    proc.Rotate(90, c.antialias, c.mode, clRed);
    EXPECT_EQ(pic->Width(), 400000);
    EXPECT_TRUE(proc.AbortReason().empty());
  }
}

// A picture kept in a class-library bitmap of its own is turned in that very
// bitmap on every road: a host holding it sees the turned picture, the same
// pixels and alpha as a picture in memory gets.
TEST(Rotate, ClassLibraryBitmapStaysTheOneAHostHolds) {
  struct Road {
    bool antialias;
    int32_t mode;
  };
  for (const Road road : {Road{false, 0}, Road{true, 0}, Road{true, 1}, Road{true, 2}})
    for (double angle : {90.0, 30.0}) {
      SCOPED_TRACE(::testing::Message() << road.antialias << " mode " << road.mode << " angle " << angle);
      auto inMemory = Gradient(13, 7);
      TIEBitmap held;
      held.SetLocation(ieTBitmap);
      held.Assign(inMemory.get());
      ASSERT_EQ(held.Location(), ieTBitmap);
      for (TIEBitmap* b : {inMemory.get(), &held}) b->GetAlphaBitmap()->FillRect(0, 0, 5, 6, 90);
      TBitmap* host = held.GetTBitmap();
      for (TIEBitmap* b : {inMemory.get(), &held}) {
        TDudarEzProc proc;
        proc.AttachBitmap(b);
        proc.Rotate(angle, road.antialias, road.mode, 0);
      }
      EXPECT_EQ(held.BitmapStore(), host);
      EXPECT_EQ(host->Width(), inMemory->GetWidth());
      EXPECT_EQ(host->Height(), inMemory->GetHeight());
      EXPECT_TRUE(IEBitmapsEqual(inMemory.get(), &held));
      ASSERT_TRUE(held.HasAlpha());
      EXPECT_TRUE(IEBitmapsEqual(inMemory->AlphaChannel(), held.AlphaChannel()));
    }
}

TEST(Rotate, ShearProgressIsTheWholePercentageOfTheStepsDone) {
  // One report per row or column of the three shears; the i-th of n is
  // i * 100 / n, whole numbers, also where 100 / n times i falls a hair short.
  struct Case { int w, h; double angle; };
  for (const Case& k : {Case{40, 30, 30}, Case{24, 73, 30}, Case{80, 46, 12}, Case{45, 118, -33}, Case{64, 64, -33}}) {
    auto pic = Gradient(k.w, k.h);
    std::vector<int32_t> seen;
    TIEProgressEvent progress = [&](TObject*, int32_t p) { seen.push_back(p); };
    RotateByShears(pic.get(), true, nullptr, progress, IEMakeRGB(1, 1, 1), k.angle);
    ASSERT_FALSE(seen.empty());
    const int64_t n = static_cast<int64_t>(seen.size());
    for (int64_t i = 0; i < n; ++i)
      ASSERT_EQ(seen[size_t(i)], i * 100 / n) << k.w << "x" << k.h << " at " << k.angle << ", report " << i << " of " << n;
  }
}

// A one-bit picture with an alpha channel through each road of Rotate: it
// stays one bit, the channel turns with it (transparent corners), and the
// shears' corners are white only for a background with no zero channel.
TEST(Rotate, OneBitPicturesWithAlphaOnEveryRoad) {
  struct Case {
    double angle;
    bool antialias;
    int32_t mode;
    TColor background;
    bool whiteCorner;
  } cases[] = {
      {30, true, 0, 0x010101, true},  {30, true, 2, 0x0000FF, false}, {30, false, 0, 0x010101, false},
      {-30, true, 1, 0xFFFFFF, true}, {90, true, 0, 0x010101, false}, {90, false, 0, 0xFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.angle << " antialias " << c.antialias << " mode " << c.mode);
    TIEBitmap bw(24, 12, ie1g);
    for (int y = 0; y < 12; ++y) std::memset(bw.Scanline(y), 0, static_cast<size_t>(bw.GetRowLength()));
    bw.GetAlphaBitmap()->Fill(255);
    TDudarEzProc proc;
    proc.AttachBitmap(&bw);
    proc.Rotate(c.angle, c.antialias, c.mode, c.background);
    ASSERT_EQ(bw.GetPixelFormat(), ie1g);
    ASSERT_TRUE(bw.HasAlpha());
    const int32_t w = bw.GetWidth(), h = bw.GetHeight();
    ASSERT_EQ(bw.AlphaChannel()->GetWidth(), w);
    ASSERT_EQ(bw.AlphaChannel()->GetHeight(), h);
    EXPECT_EQ(bw.ReadAlphaAt(w / 2, h / 2), 255);
    EXPECT_FALSE(IEGetBit(bw.Scanline(h / 2), w / 2));
    if (c.angle == 90) {
      EXPECT_EQ(w, 12);
      EXPECT_EQ(bw.ReadAlphaAt(0, 0), 255);
    } else {
      EXPECT_EQ(bw.ReadAlphaAt(0, 0), 0);
      EXPECT_EQ(IEGetBit(bw.Scanline(0), 0), c.whiteCorner);
    }
  }
}

// The nearest-neighbour and one-bit engines report after every result row.
TEST(Rotate, PlainAndOneBitEnginesReportEachRow) {
  for (const bool oneBit : {false, true}) {
    SCOPED_TRACE(oneBit);
    TIEBitmap pic(20, 9, oneBit ? ie1g : ie24RGB), out;
    std::vector<int32_t> got;
    const TIEProgressEvent ev = [&](TObject*, int32_t p) { got.push_back(p); };
    int32_t rows;
    if (oneBit) {
      RotateOneBit(&pic, false, nullptr, ev, 33);
      rows = pic.GetHeight();
    } else {
      IERotateInto(&pic, &out, 0, nullptr, ev, 33);
      rows = out.GetHeight();
    }
    ASSERT_EQ(got.size(), size_t(rows));
    for (int32_t j = 0; j < rows; ++j) EXPECT_EQ(got[j], j * 100 / rows) << j;
  }
}

// The antialiased engines by format: the eight-bit shears take grey and
// palette pictures and leave others; without antialias the shears move whole
// pixels (two colours and the background stay the only colours); the
// resampled turn reports every row of its canvas, border rows included.
TEST(Rotate, AntialiasedEnginesByFormatAndProgress) {
  for (const TIEBitmapPixelFormat f : {ie8g, ie8p, ie24RGB, ie1g}) {
    TIEBitmap pic(20, 10, f);
    RotateByShears8(&pic, true, 0, nullptr, nullptr, 30);
    EXPECT_EQ(pic.GetWidth() != 20, f == ie8g || f == ie8p) << int(f);
  }
  auto two = Gradient(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) two->WriteRGBAt(x, y, x < 15 ? IEMakeRGB(200, 0, 0) : IEMakeRGB(0, 0, 200));
  RotateByShears(two.get(), false, nullptr, nullptr, IEMakeRGB(9, 9, 9), 25);
  std::set<uint32_t> colours;
  for (int y = 0; y < two->GetHeight(); ++y)
    for (int x = 0; x < two->GetWidth(); ++x) colours.insert(IERGBToInt(two->ReadRGBAt(x, y)));
  EXPECT_EQ(colours, (std::set<uint32_t>{IERGBToInt(IEMakeRGB(200, 0, 0)), IERGBToInt(IEMakeRGB(0, 0, 200)),
                                         IERGBToInt(IEMakeRGB(9, 9, 9))}));
  for (const int32_t mode : {1, 2}) {
    auto pic = Gradient(30, 20);
    std::vector<int32_t> got;
    RotateResampled(pic.get(), 0, mode, nullptr, [&](TObject*, int32_t p) { got.push_back(p); }, 30);
    const int32_t rows = pic->GetHeight() + 6;  // the canvas before its border is cut
    ASSERT_EQ(got.size(), size_t(rows)) << mode;
    for (int32_t j = 0; j < rows; ++j) EXPECT_EQ(got[j], j * 100 / rows) << mode << " row " << j;
  }
}
