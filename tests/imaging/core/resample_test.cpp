#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/resample.h"
#include "imaging/core/resample_avx2.h"
#include "imaging/core/simd.h"
#include "imaging/core/resample_simd.h"
#include "imaging/core/resample_weights.h"

namespace {

using Bmp = std::unique_ptr<TIEBitmap>;

Bmp Make(int32_t w, int32_t h, TIEBitmapPixelFormat f, int64_t threshold = -1) {
  auto b = std::make_unique<TIEBitmap>();
  if (threshold >= 0) b->SetFileThreshold(threshold);
  EXPECT_TRUE(b->Allocate(w, h, f));
  for (int32_t y = 0; y < h; ++y) std::memset(b->Scanline(y), 0, static_cast<size_t>(b->GetRowLength()));
  return b;
}

// A deterministic colour pattern with sharp and smooth parts.
void Pattern24(TIEBitmap* b) {
  for (int32_t y = 0; y < b->GetHeight(); ++y) {
    uint8_t* row = b->Scanline(y);
    for (int32_t x = 0; x < b->GetWidth(); ++x) {
      row[3 * x] = static_cast<uint8_t>((x * 7 + y * 3) & 255);
      row[3 * x + 1] = static_cast<uint8_t>(((x / 5 + y / 3) & 1) ? 250 : 5);
      row[3 * x + 2] = static_cast<uint8_t>((x * y) & 255);
    }
  }
}

std::vector<uint8_t> Pixels(TIEBitmap* b) {
  std::vector<uint8_t> out;
  const size_t n = static_cast<size_t>(b->GetWidth()) * b->GetBitsPerPixel() / 8;
  for (int32_t y = 0; y < b->GetHeight(); ++y) {
    const uint8_t* row = b->Scanline(y);
    out.insert(out.end(), row, row + (n ? n : 1));
  }
  return out;
}

struct Pair {
  int32_t index, weight;
  friend bool operator==(const Pair&, const Pair&) = default;
};
std::vector<Pair> WeightsAt(const TIEResampleWeights& w, int32_t pos) {
  std::vector<Pair> out;
  for (int32_t k = w.First[pos]; k < w.First[pos + 1]; ++k) out.push_back({w.Index[k], w.Weight[k]});
  return out;
}

}  // namespace

TEST(ResampleWeights, TwoToThreeTriangleSharesTheMiddle) {
  const TIEResampleWeights w = IEBuildResampleWeights(2, 3, rfTriangle);
  ASSERT_EQ(w.Count, 3);
  EXPECT_EQ(WeightsAt(w, 0), (std::vector<Pair>{{0, 256}}));
  EXPECT_EQ(WeightsAt(w, 1), (std::vector<Pair>{{0, 128}, {1, 128}}));
  EXPECT_EQ(WeightsAt(w, 2), (std::vector<Pair>{{1, 256}}));
}

TEST(ResampleWeights, NearestBoxTakesTheLowerPixelOnATie) {
  // Centre of destination 1 lies exactly between source 0 and 1.
  const TIEResampleWeights w = IEBuildResampleWeights(2, 3, rfNearest);
  EXPECT_EQ(WeightsAt(w, 1), (std::vector<Pair>{{0, 256}}));
}

TEST(ResampleWeights, EdgesAreMirroredAndShrinkingScalesWeights) {
  // 8 -> 4 with the triangle: scale 3/7, weights 256 * scale at the centre.
  const TIEResampleWeights w = IEBuildResampleWeights(8, 4, rfTriangle);
  for (int32_t k = 0; k < static_cast<int32_t>(w.Index.size()); ++k) {
    EXPECT_GE(w.Index[k], 0);
    EXPECT_LT(w.Index[k], 8);
  }
  // Position 0 (centre 0) reads source 1 twice: once itself, once mirrored from -1.
  const auto p0 = WeightsAt(w, 0);
  int32_t fromOne = 0;
  for (const Pair& p : p0) fromOne += p.index == 1;
  EXPECT_EQ(fromOne, 2);
  EXPECT_EQ(p0.front().weight, p0.back().weight);
}

// Reducing hundreds of times rounds every weight of 256 x scale to 0: such
// positions must still average their source, not come out black.
TEST(ResampleWeights, StrongReductionsKeepTheirSource) {
  // The last is past even the finer step: the centre pixel alone.
  struct Size { int32_t from, to; int lastFilter; } sizes[] = {
      {2000, 3, rfLinear}, {1999, 1, rfLinear}, {600, 1, rfLinear}, {5000000, 1, rfTriangle}};
  for (const Size& z : sizes)
    for (int f = rfTriangle; f <= z.lastFilter; ++f) {
      const TIEResampleWeights w = IEBuildResampleWeights(z.from, z.to, static_cast<TResampleFilter>(f));
      for (int32_t x = 0; x < z.to; ++x) EXPECT_GT(w.Sum[x], 0) << z.from << "->" << z.to << " f" << f << " @" << x;
    }
  for (int f = rfTriangle; f <= rfLinear; ++f) {
    SCOPED_TRACE(f);
    auto wide = Make(2000, 4, ie24RGB);
    wide->Fill(static_cast<double>(0xC8C8C8));
    auto narrow = Make(3, 4, ie24RGB);
    ResampleBitmap(wide.get(), narrow.get(), static_cast<TResampleFilter>(f), nullptr, nullptr);
    auto tall = Make(4, 2000, ie8g);
    tall->Fill(200);
    auto low = Make(4, 2, ie8g);
    ResampleBitmap(tall.get(), low.get(), static_cast<TResampleFilter>(f), nullptr, nullptr);
    for (uint8_t v : Pixels(narrow.get())) ASSERT_EQ(v, 200);
    for (uint8_t v : Pixels(low.get())) ASSERT_EQ(v, 200);
  }
}

TEST(ResampleFinish, DividesTowardZeroAndClamps) {
  struct Case { int32_t t, s; uint8_t want; } cases[] = {
      {256 * 100, 256, 100}, {256 * 100 - 1, 256, 99}, {-5, 256, 0}, {256 * 300, 256, 255},
      {1000, 7, 142},        {0, 0, 0},                {-256, 0, 255},  // S = 0: unsigned shift
      {500, -2, 0},
  };
  for (const auto& c : cases) {
    const uint64_t magic = (c.s > 0 && c.s < 65536) ? ((uint64_t{1} << 40) / c.s) + 1 : 0;
    EXPECT_EQ(IEResampleFinish(c.t, c.s, magic), c.want) << c.t << "/" << c.s;
  }
  // The multiplication path agrees with the division everywhere it is used.
  for (int32_t s = 1; s < 700; s += 3) {
    const uint64_t magic = ((uint64_t{1} << 40) / s) + 1;
    for (int32_t t = 1; t < 256 * s; t += 1 + s / 2)
      ASSERT_EQ(IEResampleFinish(t, s, magic), IEResampleFinish(t, s, 0)) << t << "/" << s;
  }
}

// The 32-bit divisor of whole rows: exact below 256 * s, scalar and SIMD alike,
// with out-of-range sums clamped.
TEST(ResampleFinish, RowDivisorIsExact) {
  TIEVerticalFinish f;
  EXPECT_FALSE(IEVerticalFinish(0, f));
  EXPECT_FALSE(IEVerticalFinish(65536, f));
  for (int32_t s : {1, 2, 3, 7, 255, 256, 257, 1000, 4097, 65535}) {
    ASSERT_TRUE(IEVerticalFinish(s, f)) << s;
    const int64_t step = s < 300 ? 1 : s / 3;
    for (int64_t t = 0; t < 256 * static_cast<int64_t>(s); t += step)
      ASSERT_EQ((static_cast<uint64_t>(t) * f.Magic) >> f.Shift, static_cast<uint64_t>(t / s)) << t << "/" << s;
    std::vector<int32_t> acc;
    for (int32_t i = 0; i < 37; ++i) acc.push_back(static_cast<int32_t>((i * 7919LL * s) % (300LL * s)) - 20 * s);
    std::vector<uint8_t> a(acc.size()), b(acc.size());
    IEFinishRowScalar(acc.data(), acc.size(), 256 * s - 1, f.Magic, f.Shift, a.data());
    IEFinishRowSimd(acc.data(), acc.size(), 256 * s - 1, f.Magic, f.Shift, b.data());
    for (size_t i = 0; i < acc.size(); ++i) {
      ASSERT_EQ(a[i], IEResampleFinish(acc[i], s, 0)) << acc[i] << "/" << s;
      ASSERT_EQ(b[i], a[i]) << acc[i] << "/" << s;
    }
  }
}

// The AVX2 row sums keep blocks of 32 in their own order: put back in order
// they are the scalar sums, and finished as they are they give the scalar
// bytes, whole blocks and the tail alike.
TEST(ResampleFinish, Avx2RowSumsComeBackInOrder) {
  const size_t count = 32 * 3 + 11;
  std::vector<uint8_t> a(count), b(count);
  for (size_t i = 0; i < count; ++i) {
    a[i] = static_cast<uint8_t>(i * 37 + 11);
    b[i] = static_cast<uint8_t>(i * 101 + 3);
  }
  std::vector<int32_t> natural(count, 0), own(count, 0);
  for (auto [wa, wb] : {std::pair{200, -31}, std::pair{-5, 90}, std::pair{77, 0}}) {
    IEAddRowPairScalar(a.data(), b.data(), wa, wb, natural.data(), count);
    IEAddRowPairAvx2(a.data(), b.data(), wa, wb, own.data(), count);
  }
  TIEVerticalFinish f;
  ASSERT_TRUE(IEVerticalFinish(266, f));
  std::vector<uint8_t> want(count), got(count);
  IEFinishRowScalar(natural.data(), count, 256 * 266 - 1, f.Magic, f.Shift, want.data());
  IEFinishRowAvx2(own.data(), count, 256 * 266 - 1, f.Magic, f.Shift, got.data());
  EXPECT_EQ(got, want);
  IEAvx2SumsInOrder(own.data(), count);
  EXPECT_EQ(own, natural);
}

TEST(ResampleKernel, LanczosOvershootIsClampedNotWrapped) {
  auto src = Make(8, 1, ie8g);
  uint8_t* row = src->Scanline(0);
  for (int x = 0; x < 8; ++x) row[x] = x < 4 ? 0 : 255;
  auto dst = Make(29, 1, ie8g);
  ResampleBitmap(src.get(), dst.get(), rfLanczos3, nullptr, nullptr);
  const TIEResampleWeights w = IEBuildResampleWeights(8, 29, rfLanczos3);
  bool sawUnder = false, sawOver = false;
  for (int32_t x = 0; x < 29; ++x) {
    int32_t t = 0;
    for (const Pair& p : WeightsAt(w, x)) t += p.weight * row[p.index];
    const uint8_t got = dst->Scanline(0)[x];
    if (t < 0) {
      sawUnder = true;
      EXPECT_EQ(got, 0) << x;
    }
    if (t > 255 * w.Sum[x]) {
      sawOver = true;
      EXPECT_EQ(got, 255) << x;
    }
  }
  EXPECT_TRUE(sawUnder);
  EXPECT_TRUE(sawOver);
}

TEST(ResampleKernel, TwoToThreeTriangleAveragesTheMiddle) {
  auto src = Make(2, 2, ie24RGB);
  for (int y = 0; y < 2; ++y) {
    src->WriteRGBAt(0, y, IEMakeRGB(10, 100, 200));
    src->WriteRGBAt(1, y, IEMakeRGB(30, 200, 0));
  }
  auto dst = Make(3, 2, ie24RGB);
  ResampleBitmap(src.get(), dst.get(), rfTriangle, nullptr, nullptr);
  EXPECT_EQ(dst->ReadRGBAt(0, 0), IEMakeRGB(10, 100, 200));
  EXPECT_EQ(dst->ReadRGBAt(1, 1), IEMakeRGB(20, 150, 100));
  EXPECT_EQ(dst->ReadRGBAt(2, 0), IEMakeRGB(30, 200, 0));
}

// Which routine writes what, by source format and filter.
TEST(ResampleDispatch, FormatAndFilterTable) {
  struct Case {
    TIEBitmapPixelFormat src;
    int filter;
    TIEBitmapPixelFormat want;
    bool nearest;  // result equals the plain nearest-neighbour copy
  } cases[] = {
      {ie24RGB, rfTriangle, ie24RGB, false}, {ie24RGB, rfProjectWB, ie1g, false},
      {ie8g, rfMitchell, ie8g, false},       {ie8g, rfProjectBW, ie8g, false},
      {ie1g, rfMitchell, ie24RGB, false},    {ie1g, rfProjectBW, ie1g, false},
      {ie1g, rfFastLinear, ie24RGB, false},  {ie8p, rfTriangle, ie8p, true},
      {ieCMYK, rfBilinear, ieCMYK, true},    {ieRGB48, rfLanczos3, ieRGB48, true},
      {ieRGB48, rfBilinear, ieRGB48, false}, {ie24RGB, 200, ie24RGB, true},
      {ie32f, rfNone, ie32f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << int(c.src) << " filter " << c.filter);
    auto src = Make(13, 9, c.src);
    for (int32_t y = 0; y < 9; ++y) {
      uint8_t* row = src->Scanline(y);
      for (int32_t i = 0; i < src->GetRowLength(); ++i) row[i] = static_cast<uint8_t>(i * 37 + y * 11);
    }
    if (c.src == ie8p)
      for (int i = 0; i < 256; ++i) src->SetPaletteEntry(i, IEMakeRGB(i, 255 - i, 7));
    auto dst = Make(6, 4, c.src);
    ResampleBitmap(src.get(), dst.get(), static_cast<TResampleFilter>(c.filter), nullptr, nullptr);
    EXPECT_EQ(dst->GetPixelFormat(), c.want);
    EXPECT_EQ(dst->GetWidth(), 6);
    auto ref = Make(6, 4, c.src);
    ResampleNoFilter(src.get(), ref.get(), nullptr, nullptr);
    EXPECT_EQ(Pixels(dst.get()) == Pixels(ref.get()), c.nearest);
    if (c.src == ie8p) {
      EXPECT_EQ(dst->GetPaletteEntry(200), IEMakeRGB(200, 55, 7));
    }
  }
}

TEST(ResampleDispatch, TinySourceTakesThePlainCopy) {
  auto src = Make(1, 1, ie24RGB);
  src->WriteRGBAt(0, 0, IEMakeRGB(1, 2, 3));
  auto dst = Make(4, 3, ie24RGB);
  ResampleBitmap(src.get(), dst.get(), rfTriangle, nullptr, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst->ReadRGBAt(x, y), IEMakeRGB(1, 2, 3));
  // A 1 x 5 column is filtered (only one side is short).
  auto col = Make(1, 5, ie8g);
  for (int y = 0; y < 5; ++y) col->Scanline(y)[0] = static_cast<uint8_t>(y * 50);
  auto out = Make(1, 9, ie8g);
  ResampleBitmap(col.get(), out.get(), rfTriangle, nullptr, nullptr);
  EXPECT_EQ(out->Scanline(1)[0], 25);
}

TEST(ResampleDispatch, TransparentPixelsTurnGreyAndAlphaFollows) {
  auto src = Make(8, 8, ie24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src->WriteRGBAt(x, y, IEMakeRGB(255, 0, 0));
  TIEBitmap* a = src->GetAlphaBitmap();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) a->Scanline(y)[x] = x < 4 ? 0 : 255;
  a->SetAllOpaque(false);
  auto dst = Make(4, 4, ie24RGB);
  ResampleBitmap(src.get(), dst.get(), rfTriangle, nullptr, nullptr);
  EXPECT_EQ(dst->ReadRGBAt(0, 0), IEMakeRGB(128, 128, 128));
  ASSERT_TRUE(dst->HasAlpha());
  EXPECT_EQ(dst->AlphaChannel()->GetWidth(), 4);
  EXPECT_EQ(dst->AlphaChannel()->Scanline(2)[0], 0);
  EXPECT_EQ(dst->AlphaChannel()->Scanline(2)[3], 255);
  EXPECT_FALSE(dst->AlphaChannel()->GetAllOpaque());
}

TEST(ResampleKernel, FileBackedRowsGiveTheSameResult) {
  for (int filter : {rfLanczos3, rfFastLinear, rfBilinear, rfBicubic, rfNone}) {
    SCOPED_TRACE(filter);
    auto mem = Make(37, 23, ie24RGB);
    auto file = Make(37, 23, ie24RGB, 0);
    ASSERT_EQ(file->Location(), ieTempFile);
    Pattern24(mem.get());
    Pattern24(file.get());
    auto d1 = Make(50, 11, ie24RGB);
    auto d2 = Make(50, 11, ie24RGB, 0);
    ResampleBitmap(mem.get(), d1.get(), static_cast<TResampleFilter>(filter), nullptr, nullptr);
    ResampleBitmap(file.get(), d2.get(), static_cast<TResampleFilter>(filter), nullptr, nullptr);
    EXPECT_EQ(Pixels(d1.get()), Pixels(d2.get()));
  }
}

TEST(ResampleKernel, ColourProgressCountsBothPasses) {
  auto src = Make(10, 10, ie24RGB);
  auto dst = Make(5, 5, ie24RGB);
  std::vector<int32_t> got;
  TIEProgressEvent ev = [&](TObject*, int32_t p) { got.push_back(p); };
  ResampleBitmap(src.get(), dst.get(), rfTriangle, nullptr, ev);
  std::vector<int32_t> want;
  const double f = 100 / (10 + 5 + 0.5);
  for (int i = 1; i <= 15; ++i) {
    const int32_t p = static_cast<int32_t>(i * f);
    if (want.empty() || want.back() != p) want.push_back(p);
  }
  EXPECT_EQ(got, want);
}

TEST(FastLinear, ReductionAveragesAndEnlargementFloors) {
  auto src = Make(4, 1, ie8g);
  const uint8_t v[4] = {10, 20, 30, 40};
  std::memcpy(src->Scanline(0), v, 4);
  auto dst = Make(2, 1, ie8g);
  ResampleBitmap(src.get(), dst.get(), rfFastLinear, nullptr, nullptr);
  EXPECT_EQ(dst->Scanline(0)[0], 20);  // columns 0..2
  EXPECT_EQ(dst->Scanline(0)[1], 30);  // column 2 alone

  // Falling values step down by the floor: 200 -> 100 never rounds up to 200.
  auto two = Make(2, 1, ie8g);
  two->Scanline(0)[0] = 200;
  two->Scanline(0)[1] = 100;
  auto wide = Make(131072 / 64, 1, ie8g);
  ResampleBitmap(two.get(), wide.get(), rfFastLinear, nullptr, nullptr);
  EXPECT_EQ(wide->Scanline(0)[0], 200);
  EXPECT_EQ(wide->Scanline(0)[1], 199);

  // Same size: an exact copy.
  auto same = Make(4, 1, ie8g);
  ResampleBitmap(src.get(), same.get(), rfFastLinear, nullptr, nullptr);
  EXPECT_EQ(Pixels(same.get()), Pixels(src.get()));
}

TEST(Projection, DarkWinsAndMidGreyIsNeither) {
  auto src = Make(8, 8, ie24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src->WriteRGBAt(x, y, IEMakeRGB(255, 255, 255));
  src->WriteRGBAt(5, 5, IEMakeRGB(0, 0, 0));
  src->WriteRGBAt(1, 1, IEMakeRGB(128, 128, 128));
  auto dst = Make(2, 2, ie24RGB);
  ResampleBitmap(src.get(), dst.get(), rfProjectBW, nullptr, nullptr);
  ASSERT_EQ(dst->GetPixelFormat(), ie1g);
  int black = 0;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) black += (dst->Scanline(y)[0] & (0x80 >> x)) == 0;
  EXPECT_EQ(black, 1);
}

TEST(AreaResample, WideChannelsClampAndBicubicReductionIsAnAverage) {
  auto src = Make(6, 6, ieRGB48);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      src->WriteRGB48At(x, y, TRGB48{static_cast<uint16_t>(x & 1 ? 65535 : 0), 65535, static_cast<uint16_t>(y * 1000)});
  auto big = Make(15, 15, ieRGB48);
  ResampleBitmap(src.get(), big.get(), rfBicubic, nullptr, nullptr);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 15; ++x) EXPECT_EQ(big->ReadRGB48At(x, y).g, 65535);

  auto c = Make(29, 17, ie24RGB);
  Pattern24(c.get());
  auto bl = Make(9, 5, ie24RGB), bc = Make(9, 5, ie24RGB);
  ResampleBitmap(c.get(), bl.get(), rfBilinear, nullptr, nullptr);
  ResampleBitmap(c.get(), bc.get(), rfBicubic, nullptr, nullptr);
  EXPECT_EQ(Pixels(bl.get()), Pixels(bc.get()));
}

TEST(OneBit, MitchellGivesGreyProjectionKeepsBits) {
  auto src = Make(16, 16, ie1g);
  for (int y = 0; y < 16; ++y) src->Scanline(y)[0] = src->Scanline(y)[1] = 0xAA;  // stripes
  auto grey = Make(8, 8, ie1g);
  ResampleBitmap(src.get(), grey.get(), rfMitchell, nullptr, nullptr);
  ASSERT_EQ(grey->GetPixelFormat(), ie24RGB);
  const TRGB p = grey->ReadRGBAt(3, 3);
  EXPECT_EQ(p.r, p.g);
  EXPECT_GT(p.r, 60);
  EXPECT_LT(p.r, 200);
  auto box = Make(8, 8, ie1g);
  ResampleBitmap(src.get(), box.get(), rfBilinear, nullptr, nullptr);  // both scales < 1: box reduction
  EXPECT_EQ(box->ReadRGBAt(3, 3).r, 85);  // 3 x 3 block, one set column of three
}

// The renderer hands the box reduction a source rectangle: any one, however
// far outside, stays inside the source without overflowing.
TEST(OneBit, BoxReductionOfAnyRectangle) {
  auto src = Make(64, 64, ie1g);
  src->Fill(1);
  struct Rect { int32_t x1, y1, x2, y2; } rects[] = {
      {0, 0, 63, 63}, {100, 100, -5, -5}, {-INT32_MAX, -INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX, 0, 0}};
  for (const Rect& r : rects) {
    auto dst = Make(5, 5, ie24RGB);
    ReduceOneBitBox(src.get(), r.x1, r.y1, dst.get(), r.y2, r.x2);
    for (uint8_t v : Pixels(dst.get())) ASSERT_EQ(v, 255) << r.x1 << "," << r.y1 << "-" << r.x2 << "," << r.y2;
  }
}

// Every kernel level the processor has, down to the scalar one.
constexpr TIESimdLevel kLevels[] = {TIESimdLevel::AVX2, TIESimdLevel::SSSE3, TIESimdLevel::SSE2, TIESimdLevel::None};

// The fast paths, SIMD and scalar, against the plain two-pass definition over
// the weight lists.
TEST(ResampleKernel, MatchesTheTwoPassDefinition) {
  struct Case { int32_t w, h, w2, h2; TResampleFilter f; } cases[] = {
      {41, 29, 17, 11, rfLanczos3}, {13, 7, 40, 23, rfMitchell}, {5, 9, 3, 30, rfBSpline},
      {64, 3, 9, 2, rfBell},        {7, 7, 7, 7, rfHermite},     {30, 20, 31, 19, rfNearest},
      {2, 50, 9, 6, rfLinear},      {100, 1, 7, 1, rfTriangle},  {333, 9, 100, 4, rfLanczos3},
      {50, 4, 173, 3, rfMitchell},
  };
  struct SimdRestore {
    bool saved = IEUseSimd;
    TIESimdLevel cap = IESimdCap;
    ~SimdRestore() { IEUseSimd = saved; IESimdCap = cap; }
  } restore;
  for (TIESimdLevel level : kLevels) {
    for (const auto& c : cases) {
      IEUseSimd = level != TIESimdLevel::None;
      IESimdCap = level;
      SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "->" << c.w2 << "x" << c.h2 << " f" << int(c.f)
                                        << " level " << int(IESimdLevel()));
      auto src = Make(c.w, c.h, ie24RGB);
      Pattern24(src.get());
      auto dst = Make(c.w2, c.h2, ie24RGB);
      ResampleBitmap(src.get(), dst.get(), c.f, nullptr, nullptr);
      const TIEResampleWeights wx = IEBuildResampleWeights(c.w, c.w2, c.f);
      const TIEResampleWeights wy = IEBuildResampleWeights(c.h, c.h2, c.f);
      std::vector<uint8_t> work(static_cast<size_t>(c.w2) * 3 * c.h);
      for (int32_t r = 0; r < c.h; ++r)
        for (int32_t x = 0; x < c.w2; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            int32_t t = 0;
            for (const Pair& p : WeightsAt(wx, x)) t += p.weight * src->Scanline(r)[3 * p.index + ch];
            work[(static_cast<size_t>(r) * c.w2 + x) * 3 + ch] = IEResampleFinish(t, wx.Sum[x], 0);
          }
      for (int32_t y = 0; y < c.h2; ++y)
        for (int32_t x = 0; x < c.w2; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            int32_t t = 0;
            for (const Pair& p : WeightsAt(wy, y)) t += p.weight * work[(static_cast<size_t>(p.index) * c.w2 + x) * 3 + ch];
            ASSERT_EQ(dst->Scanline(y)[3 * x + ch], IEResampleFinish(t, wy.Sum[y], 0)) << x << "," << y;
          }
    }
  }
}

// One-channel rows take their own kernels: both paths give the same bytes.
TEST(ResampleKernel, GreyRowsAreTheSameWithAndWithoutSimd) {
  struct SimdRestore {
    bool saved = IEUseSimd;
    TIESimdLevel cap = IESimdCap;
    ~SimdRestore() { IEUseSimd = saved; IESimdCap = cap; }
  } restore;
  struct Case { int32_t w, h, w2, h2; TResampleFilter f; } cases[] = {
      {41, 29, 17, 11, rfLanczos3}, {13, 7, 40, 23, rfMitchell}, {64, 3, 9, 2, rfBell}, {100, 5, 7, 3, rfTriangle},
      {333, 9, 100, 4, rfLanczos3}};
  for (const auto& c : cases) {
    auto src = Make(c.w, c.h, ie8g);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) src->Scanline(y)[x] = static_cast<uint8_t>((x * 37 + y * 91) & 0xFF);
    std::vector<uint8_t> out[std::size(kLevels)];
    for (size_t pass = 0; pass < std::size(kLevels); ++pass) {
      IEUseSimd = kLevels[pass] != TIESimdLevel::None;
      IESimdCap = kLevels[pass];
      auto dst = Make(c.w2, c.h2, ie8g);
      ResampleBitmap(src.get(), dst.get(), c.f, nullptr, nullptr);
      for (int32_t y = 0; y < dst->Height(); ++y)
        out[pass].insert(out[pass].end(), dst->Scanline(y), dst->Scanline(y) + dst->Width());
    }
    for (size_t pass = 1; pass < std::size(kLevels); ++pass)
      EXPECT_EQ(out[0], out[pass]) << c.w << "x" << c.h << " f" << int(c.f) << " level " << int(kLevels[pass]);
    EXPECT_EQ(out[0].size(), static_cast<size_t>(c.w2) * c.h2);
  }
}

// The area resampler's plain sum (both directions shrinking) has its own
// kernel: every level gives the same bytes, also where the last source pixel
// is read, where runs are a single piece and where a row takes several
// blocks of runs.
TEST(ResampleArea, ShrinkingIsTheSameWithAndWithoutSimd) {
  struct SimdRestore {
    bool saved = IEUseSimd;
    TIESimdLevel cap = IESimdCap;
    ~SimdRestore() { IEUseSimd = saved; IESimdCap = cap; }
  } restore;
  struct Case { int32_t w, h, w2, h2; } cases[] = {
      {53, 41, 20, 15}, {7, 5, 6, 4}, {301, 3, 17, 1}, {2, 9, 1, 2}, {700, 6, 301, 2}};
  for (const auto& c : cases)
    for (TResampleFilter f : {rfBilinear, rfBicubic}) {
      auto src = Make(c.w, c.h, ie24RGB);
      Pattern24(src.get());
      std::vector<uint8_t> out[std::size(kLevels)];
      for (size_t pass = 0; pass < std::size(kLevels); ++pass) {
        IEUseSimd = kLevels[pass] != TIESimdLevel::None;
        IESimdCap = kLevels[pass];
        auto dst = Make(c.w2, c.h2, ie24RGB);
        ResampleBitmap(src.get(), dst.get(), f, nullptr, nullptr);
        for (int32_t y = 0; y < dst->Height(); ++y)
          out[pass].insert(out[pass].end(), dst->Scanline(y), dst->Scanline(y) + 3 * dst->Width());
      }
      for (size_t pass = 1; pass < std::size(kLevels); ++pass)
        EXPECT_EQ(out[0], out[pass]) << c.w << "x" << c.h << " f" << int(f) << " level " << int(kLevels[pass]);
      EXPECT_EQ(out[0].size(), static_cast<size_t>(c.w2) * c.h2 * 3);
    }
}

// Writing the result over the source's own block gives the bytes of a
// resample into a second picture, in colour and grey, for the kernel filters
// and the box reduction, also where the result has more rows or wider ones;
// where the block is too small, far too large or the filter has no in-place
// path, the picture is left as it was.
TEST(ResampleInPlace, SameBytesAsIntoASecondPicture) {
  struct Case { int32_t w, h, w2, h2; TResampleFilter f; TIEBitmapPixelFormat fmt; bool inPlace; } cases[] = {
      {400, 300, 160, 120, rfLanczos3, ie24RGB, true}, {300, 400, 110, 150, rfMitchell, ie24RGB, true},
      {97, 61, 40, 25, rfFastLinear, ie24RGB, true},   {333, 101, 150, 40, rfTriangle, ie8g, true},
      {120, 90, 119, 89, rfLanczos3, ie24RGB, true},   // made from the last row up, a near copy fits
      {120, 90, 130, 80, rfLanczos3, ie24RGB, true},   // wider rows, fewer of them
      {100, 10, 10, 90, rfMitchell, ie24RGB, true},    // narrower rows, more of them
      {50, 40, 80, 60, rfLanczos3, ie24RGB, false},    // enlarging: the block is too small
      {60, 40, 30, 20, rfBilinear, ie24RGB, false},    // no in-place path
      {400, 300, 80, 60, rfLanczos3, ie24RGB, false},  // a thumbnail gets a block of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "->" << c.w2 << "x" << c.h2 << " f" << int(c.f));
    auto src = Make(c.w, c.h, c.fmt);
    if (c.fmt == ie24RGB) {
      Pattern24(src.get());
    } else {
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) src->Scanline(y)[x] = static_cast<uint8_t>((x * 37 + y * 91) & 0xFF);
    }
    auto reference = Make(c.w2, c.h2, c.fmt);
    ResampleBitmap(src.get(), reference.get(), c.f, nullptr, nullptr);
    const std::vector<uint8_t> before = Pixels(src.get());
    const uint8_t* block = src->Scanline(c.h - 1);
    ASSERT_EQ(IEResampleInPlace(src.get(), c.w2, c.h2, c.f, nullptr, nullptr), c.inPlace);
    if (c.inPlace) {
      ASSERT_EQ(src->GetWidth(), c.w2);
      ASSERT_EQ(src->GetHeight(), c.h2);
      EXPECT_EQ(src->Scanline(c.h2 - 1), block);
      EXPECT_EQ(Pixels(src.get()), Pixels(reference.get()));
    } else {
      EXPECT_EQ(src->GetWidth(), c.w);
      EXPECT_EQ(Pixels(src.get()), before);
    }
  }
}

// Rows pushed one at a time from the top give the bytes of the whole-picture
// resampler, for every kernel filter, reducing and enlarging, at every SIMD
// level (tiny sources and other filters do not stream).
TEST(ResampleStream, SameBytesAsTheWholePicture) {
  struct Case { int32_t w, h, w2, h2; TIEBitmapPixelFormat fmt; } cases[] = {
      {400, 300, 160, 120, ie24RGB}, {97, 61, 40, 25, ie24RGB}, {50, 40, 80, 61, ie24RGB},
      {333, 101, 150, 40, ie8g},     {100, 10, 10, 90, ie24RGB}, {120, 90, 120, 90, ie24RGB},
      {7, 3000, 5, 11, ie8g},
  };
  struct SimdRestore {
    bool saved = IEUseSimd;
    TIESimdLevel cap = IESimdCap;
    ~SimdRestore() { IEUseSimd = saved; IESimdCap = cap; }
  } restore;
  for (TIESimdLevel level : kLevels) {
    IEUseSimd = level != TIESimdLevel::None;
    IESimdCap = level;
    for (const auto& c : cases)
      for (int f = rfTriangle; f <= rfLinear; ++f) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "->" << c.w2 << "x" << c.h2 << " f" << f
                                          << " level " << int(IESimdLevel()));
        const auto filter = static_cast<TResampleFilter>(f);
        ASSERT_TRUE(TIEResampleStream::Streams(c.w, c.h, c.fmt, c.w2, c.h2, filter));
        auto src = Make(c.w, c.h, c.fmt);
        if (c.fmt == ie24RGB) {
          Pattern24(src.get());
        } else {
          for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) src->Scanline(y)[x] = static_cast<uint8_t>((x * 37 + y * 91) & 0xFF);
        }
        auto reference = Make(c.w2, c.h2, c.fmt);
        ResampleBitmap(src.get(), reference.get(), filter, nullptr, nullptr);
        auto streamed = Make(c.w2, c.h2, c.fmt);
        TIEResampleStream stream(c.w, c.h, streamed.get(), filter);
        for (int32_t y = 0; y < c.h; ++y) {
          EXPECT_FALSE(stream.Complete());
          stream.PushRow(src->Scanline(y));
        }
        EXPECT_TRUE(stream.Complete());
        EXPECT_EQ(Pixels(streamed.get()), Pixels(reference.get()));
      }
  }
  EXPECT_FALSE(TIEResampleStream::Streams(1, 1, ie24RGB, 10, 10, rfLanczos3));
  EXPECT_FALSE(TIEResampleStream::Streams(100, 100, ie24RGB, 10, 10, rfBilinear));
  EXPECT_FALSE(TIEResampleStream::Streams(100, 100, ieCMYK, 10, 10, rfLanczos3));
}

// A window of a result no larger than its source (or no larger one way) is
// made on its own, into a picture of the window's size: the bytes of those
// pixels of the whole result, in colour, grey and bits.
TEST(ResampleWindow, ResultsNoLargerThanTheSourceAreMadeWindowByWindow) {
  struct Case {
    TResampleFilter filter;
    TIEBitmapPixelFormat format;
    int32_t w, h, w2, h2, left, top, ww, wh;
  };
  const Case cases[] = {
      {rfFastLinear, ie24RGB, 61, 47, 23, 19, 5, 7, 11, 9},   // box engine
      {rfFastLinear, ie8g, 61, 47, 61, 20, 30, 0, 31, 20},    // as wide, fewer rows
      {rfFastLinear, ie8g, 40, 30, 40, 30, 3, 4, 20, 10},     // the size kept: a copy
      {rfFastLinear, ie24RGB, 200000, 2, 2, 1, 1, 0, 1, 1},   // boxes too wide for the engine
      {rfBilinear, ie24RGB, 61, 47, 23, 19, 0, 12, 23, 7},
      {rfBicubic, ie8g, 61, 47, 30, 47, 9, 20, 13, 27},
      {rfBicubic, ie24RGB, 40, 30, 40, 30, 7, 6, 5, 5},
      {rfBilinear, ie1g, 67, 45, 30, 20, 4, 5, 20, 11},       // 1-bit boxes
      {rfFastLinear, ie1g, 67, 45, 67, 20, 10, 3, 40, 15},    // 1-bit, fewer rows only
      {rfBicubic, ie1g, 67, 45, 30, 45, 1, 30, 28, 15},       // 1-bit, narrower only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "filter " << c.filter << ", format " << c.format << ", " << c.w << "x"
                                      << c.h << " to " << c.w2 << "x" << c.h2);
    auto src = Make(c.w, c.h, c.format);
    uint32_t seed = 99;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t i = 0; i < src->GetRowLength(); ++i)
        src->Scanline(y)[i] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    const TIEBitmapPixelFormat made = c.format == ie1g ? ie24RGB : c.format;
    auto whole = Make(c.w2, c.h2, made), window = Make(c.ww, c.wh, made);
    if (c.format == ie1g)
      ResampleOneBit(src.get(), whole.get(), c.filter);
    else
      ResampleKernel24(src.get(), whole.get(), c.filter, nullptr, nullptr);
    ASSERT_TRUE(IEResampleWindow(src.get(), window.get(), c.filter, c.w2, c.h2, c.left, c.top));
    ASSERT_EQ(window->GetWidth(), c.ww);
    ASSERT_EQ(window->GetHeight(), c.wh);
    ASSERT_EQ(window->GetPixelFormat(), made);
    auto cut = Make(c.ww, c.wh, made);
    whole->CopyRegionTo(cut.get(), c.left, c.top, 0, 0, c.ww, c.wh);
    EXPECT_EQ(Pixels(window.get()), Pixels(cut.get()));
  }
}

// A result wider than the column table's limit picks the same source
// columns as a narrow one does, in every format road of the plain stretch.
TEST(ResampleNoFilterWide, ColumnsPastTheTableLimitPickTheSameSource) {
  const int32_t wide = (1 << 22) + 16;
  auto value = [](TIEBitmap& b, int32_t x) -> int {
    const uint8_t* row = b.Scanline(0);
    switch (b.PixelFormat()) {
      case ie1g: return (row[x >> 3] >> (7 - (x & 7))) & 1;
      case ie24RGB: return row[3 * x + 1];
      default: return row[x];
    }
  };
  for (TIEBitmapPixelFormat fmt : {ie8g, ie1g, ie24RGB}) {
    SCOPED_TRACE(int(fmt));
    TIEBitmap src(10, 1, fmt);
    uint8_t* row = src.Scanline(0);
    std::memset(row, 0, static_cast<size_t>(src.GetRowLength()));
    for (int32_t x = 1; x < 10; x += 2) {
      if (fmt == ie1g) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      else if (fmt == ie24RGB) row[3 * x + 1] = static_cast<uint8_t>(20 * x);
      else row[x] = static_cast<uint8_t>(20 * x);
    }
    TIEBitmap dst(wide, 1, fmt);
    ResampleBitmap(&src, &dst, rfNone, nullptr, nullptr);
    for (int32_t x : {0, 1, wide / 10 - 1, wide / 10 + 1, wide / 2, wide - 1}) {
      const int32_t sx = std::min(static_cast<int32_t>(static_cast<double>(x) * 10 / wide), 9);
      EXPECT_EQ(value(dst, x), value(src, sx)) << x;
    }
  }
}

// A one-bit picture with an alpha channel, through every filter: the colour
// takes the filter's format, the channel follows at the new size with its
// transparent side kept, and both pictures get their row access back.
TEST(OneBit, EveryFilterCarriesTheAlphaChannel) {
  for (int filter = rfNone; filter <= rfProjectWB; ++filter) {
    SCOPED_TRACE(filter);
    auto src = Make(16, 12, ie1g);
    for (int y = 0; y < 12; ++y) src->Scanline(y)[0] = 0xF0;
    TIEBitmap* a = src->GetAlphaBitmap();
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) a->Scanline(y)[x] = x < 8 ? 0 : 255;
    a->SetAllOpaque(false);
    src->SetScanlineAccess(iesRead);
    auto dst = Make(32, 6, ie1g);
    ResampleBitmap(src.get(), dst.get(), static_cast<TResampleFilter>(filter), nullptr, nullptr);
    const bool bits = filter == rfNone || filter == rfProjectBW || filter == rfProjectWB;
    EXPECT_EQ(dst->GetPixelFormat(), bits ? ie1g : ie24RGB);
    EXPECT_EQ(src->GetScanlineAccess(), iesRead);
    EXPECT_EQ(dst->GetScanlineAccess(), iesReadWrite);
    ASSERT_TRUE(dst->HasAlpha());
    TIEBitmap* da = dst->AlphaChannel();
    ASSERT_EQ(da->GetWidth(), 32);
    ASSERT_EQ(da->GetHeight(), 6);
    EXPECT_FALSE(da->GetAllOpaque());
    EXPECT_EQ(da->Scanline(3)[0], 0);
    EXPECT_EQ(da->Scanline(3)[31], 255);
    // The colour of the set columns (0..3) and the clear ones (8..15).
    auto level = [&](int32_t x) { return bits ? ((dst->Scanline(3)[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0) : dst->ReadRGBAt(x, 3).r; };
    EXPECT_EQ(level(1), 255);
    EXPECT_EQ(level(24), 0);
  }
}

// The plain copy reports after each result row, Trunc(y x 100 / (H' + 0.5)),
// and only when the value changes.
TEST(ResampleNoFilterProgress, ReportsEachNewPercentOfTheRows) {
  for (int32_t h2 : {1, 3, 7, 250}) {
    auto src = Make(5, 9, ie8g);
    auto dst = Make(4, h2, ie8g);
    std::vector<int32_t> got, want;
    ResampleNoFilter(src.get(), dst.get(), nullptr, [&](TObject*, int32_t p) { got.push_back(p); });
    for (int32_t y = 0; y < h2; ++y) {
      const int32_t p = static_cast<int32_t>(y * 100 / (h2 + 0.5));
      if (want.empty() || want.back() != p) want.push_back(p);
    }
    EXPECT_EQ(got, want) << h2;
  }
}

// The progress each fast, projection and area resampler sends, row by row:
// the linear ones over both passes (every row, repeats included), projection
// after each result row, the area one after each row written.
TEST(FastResamplers, ProgressOfEveryRoutine) {
  const int32_t H = 11, H2 = 7;
  const double f = 100 / (H + H2 + 0.5);
  std::vector<int32_t> linear, projection, area;
  for (int32_t r = 0; r < H; ++r) linear.push_back(int32_t(f * r));
  for (int32_t y = 0; y < H2; ++y) linear.push_back(int32_t(f * (H + y)));
  for (int32_t y = 0; y < H2; ++y) projection.push_back(int32_t(y * 100 / (H2 + 0.5)));
  for (int32_t y = 1; y <= H2; ++y) area.push_back(int32_t(double(y) / H2 * 100));
  struct Case {
    const char* name;
    TIEBitmapPixelFormat format;
    void (*run)(TIEBitmap*, TIEBitmap*, const TIEProgressEvent&);
    const std::vector<int32_t>* want;
  } cases[] = {
      {"fast linear", ie24RGB, [](TIEBitmap* s, TIEBitmap* d, const TIEProgressEvent& e) { ResampleFastLinear(s, d, nullptr, e); }, &linear},
      {"fast linear 8", ie8g, [](TIEBitmap* s, TIEBitmap* d, const TIEProgressEvent& e) { ResampleFastLinear8(s, d, nullptr, e); }, &linear},
      {"one-bit linear", ie1g, [](TIEBitmap* s, TIEBitmap* d, const TIEProgressEvent& e) { ResampleOneBitLinear(s, d, nullptr, e); }, &linear},
      {"projection", ie24RGB, [](TIEBitmap* s, TIEBitmap* d, const TIEProgressEvent& e) { ResampleProjection(s, d, false, nullptr, e); }, &projection},
      {"one-bit projection", ie1g, [](TIEBitmap* s, TIEBitmap* d, const TIEProgressEvent& e) { ResampleProjectionOneBit(s, d, true, nullptr, e); }, &projection},
      {"area", ie24RGB, [](TIEBitmap* s, TIEBitmap* d, const TIEProgressEvent& e) { ResampleBilinearBicubic(s, d, false, nullptr, e); }, &area},
      {"area wide", ieRGB48, [](TIEBitmap* s, TIEBitmap* d, const TIEProgressEvent& e) { ResampleBilinearBicubicWide(s, d, true, nullptr, e); }, &area},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = Make(9, H, c.format);
    src->SetScanlineAccess(iesRead);
    const TIEBitmapPixelFormat out = c.format == ie1g && c.want == &linear ? ie24RGB
                                     : c.want == &projection                 ? ie1g
                                                                             : c.format;
    auto dst = Make(13, H2, out);
    std::vector<int32_t> got;
    c.run(src.get(), dst.get(), [&](TObject*, int32_t p) { got.push_back(p); });
    EXPECT_EQ(got, *c.want);
    EXPECT_EQ(src->GetScanlineAccess(), iesRead);
    EXPECT_EQ(dst->GetScanlineAccess(), iesReadWrite);
  }
  // A one-bit picture at its own size stays one bit under the linear filter.
  auto one = Make(9, 5, ie1g);
  one->Scanline(2)[0] = 0x81;
  auto same = Make(9, 5, ie1g);
  ResampleBitmap(one.get(), same.get(), rfFastLinear, nullptr, nullptr);
  EXPECT_EQ(same->GetPixelFormat(), ie1g);
  EXPECT_EQ(Pixels(same.get()), Pixels(one.get()));
}
