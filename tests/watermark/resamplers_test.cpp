#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/sysutils.h"
#include "watermark/bitmap32.h"
#include "watermark/blend.h"
#include "watermark/integer_map.h"
#include "watermark/interpolate.h"
#include "watermark/kernel_resample.h"
#include "watermark/kernels.h"
#include "watermark/picture_formats.h"
#include "watermark/resamplers.h"
#include "watermark/transfer.h"
#include "watermark/transformers.h"

namespace {

struct Resampling : ::testing::Test {
  void SetUp() override { WatermarkLibraryStartup(); }
  void TearDown() override { WatermarkLibraryShutdown(); }
};

void fillPattern(TBitmap32& b, int w, int h) {
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, Color32(static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(x * 5 + y * 71),
                               static_cast<uint8_t>(x * y * 3), static_cast<uint8_t>(200 + x + y)));
}

std::unique_ptr<TCustomKernel> kernelNamed(const std::string& name) {
  const auto* e = KernelClassList().Find(name);
  return e ? e->Create() : nullptr;
}

}  // namespace

TEST(Kernels, ValuesAndParameterRules) {
  struct Case {
    const char* kernel;
    float x, expected;
  };
  const Case cases[] = {
      {"TBoxKernel", -0.5f, 1}, {"TBoxKernel", 0.5f, 1}, {"TBoxKernel", 0.5001f, 0},
      {"TLinearKernel", 0, 1}, {"TLinearKernel", 0.5f, 0.5f}, {"TLinearKernel", -0.5f, 0.5f},
      {"TLinearKernel", -1, 0}, {"TLinearKernel", 1, 0},
      {"TCubicKernel", 0, 1}, {"TCubicKernel", 1, 0}, {"TCubicKernel", -2, 0},
      {"THermiteKernel", 0, 1}, {"THermiteKernel", 1, 0}, {"THermiteKernel", -1, 0},
      {"TLanczosKernel", 0, 1}, {"TLanczosKernel", 2, 0}, {"TLanczosKernel", 3, 0}, {"TLanczosKernel", -3.5f, 0},
      {"TSplineKernel", 0, 2.0f / 3.0f}, {"TMitchellKernel", 2, 0}, {"TSinshKernel", 0, 1},
  };
  for (const auto& c : cases) {
    auto k = kernelNamed(c.kernel);
    ASSERT_TRUE(k) << c.kernel;
    EXPECT_NEAR(k->Evaluate(c.x), c.expected, 1e-6) << c.kernel << " at " << c.x;
  }
  EXPECT_EQ(kernelNamed("TLanczosKernel")->Evaluate(3.0f), 0.0f);

  // Names in registration order, case-sensitive lookup.
  const char* order[] = {"TBoxKernel",      "TLinearKernel",   "TCosineKernel", "TSplineKernel", "TCubicKernel",
                         "TMitchellKernel", "TLanczosKernel",  "TGaussianKernel", "TBlackmanKernel", "THannKernel",
                         "THammingKernel",  "TSinshKernel",    "THermiteKernel"};
  ASSERT_EQ(KernelClassList().Count(), 13);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(KernelClassList()[i].Name, order[i]);
  EXPECT_EQ(KernelClassList().Find("tboxkernel"), nullptr);

  // Setters notify only on a change; widths are capped at 4, zero sigma and
  // non-positive widths are refused.
  TNotifiablePersistent observer;
  int changes = 0;
  observer.OnChange = [&](TObject*) { ++changes; };
  TLanczosKernel lanczos;
  lanczos.SetObserver(&observer);
  lanczos.SetWidth(6);
  EXPECT_EQ(lanczos.Width(), 4.0f);
  lanczos.SetWidth(4);
  lanczos.SetWidth(0);
  lanczos.SetWidth(-2);
  EXPECT_EQ(lanczos.Width(), 4.0f);
  EXPECT_EQ(changes, 1);
  TGaussianKernel gauss;
  gauss.SetObserver(&observer);
  gauss.SetSigma(0);
  EXPECT_FLOAT_EQ(gauss.Sigma(), 1.33f);
  EXPECT_EQ(changes, 1);
  TSinshKernel sinsh;
  for (float w : {1e9f, 1e10f, HUGE_VALF}) {
    sinsh.SetWidth(w);
    EXPECT_EQ(sinsh.Width(), 4.0f) << w;
  }
  sinsh.SetWidth(std::nanf(""));
  sinsh.SetWidth(-1);
  EXPECT_EQ(sinsh.Width(), 4.0f);

  TWindowedSincKernel abstractKernel;
  EXPECT_THROW(abstractKernel.Evaluate(0.5f), EAbstractError);
  TBitmap32 notAKernel;
  EXPECT_THROW(notAKernel.Assign(&gauss), EConvertError);
}

TEST(KernelResample, MappingTables) {
  TLanczosKernel lanczos;
  TBoxKernel box;
  // A one-pixel source maps everything to that pixel.
  for (const auto& c : MakeMappingTable(0, 7, 0, 7, 5, 6, lanczos)) {
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].Pos, 5);
    EXPECT_EQ(c[0].Weight, 256);
  }
  // Every cluster adds up to 256 and stays inside the source, for reductions
  // and enlargements alike.
  for (auto [dst, src] : {std::pair{3, 17}, std::pair{17, 3}, std::pair{100, 7}, std::pair{5, 5}})
    for (const TCustomKernel* k : {static_cast<const TCustomKernel*>(&lanczos), static_cast<const TCustomKernel*>(&box)}) {
      const auto t = MakeMappingTable(0, dst, 0, dst, 2, 2 + src, *k);
      ASSERT_EQ(static_cast<int>(t.size()), dst);
      for (const auto& c : t) {
        int sum = 0;
        for (const auto& e : c) {
          sum += e.Weight;
          EXPECT_GE(e.Pos, 2);
          EXPECT_LT(e.Pos, 2 + src);
        }
        EXPECT_EQ(sum, 256) << dst << " from " << src;
      }
    }
  // An enlargement whose kernel gives no weight anywhere still maps each pixel.
  TGaussianKernel narrow;
  narrow.SetWidth(0.01f);
  for (const auto& c : MakeMappingTable(0, 9, 0, 9, 0, 4, narrow)) EXPECT_FALSE(c.empty());
}

TEST_F(Resampling, KernelResampleStretchAndDraft) {
  TBitmap32 src;
  fillPattern(src, 6, 5);
  // Box kernel at equal size reproduces the source.
  TBitmap32 same;
  same.SetSize(6, 5);
  TBoxKernel box;
  KernelResample(same, {0, 0, 6, 5}, {0, 0, 6, 5}, src, {0, 0, 6, 5}, box, dmOpaque, nullptr);
  EXPECT_TRUE(same.SameContent(src));

  // A clamping kernel never leaves 0..255, whatever the overshoot.
  TBitmap32 sharp;
  sharp.SetSize(4, 1);
  sharp.SetPixel(0, 0, clBlack32);
  sharp.SetPixel(1, 0, clBlack32);
  sharp.SetPixel(2, 0, clWhite32);
  sharp.SetPixel(3, 0, clWhite32);
  TBitmap32 big;
  big.SetSize(16, 1);
  TLanczosKernel lanczos;
  KernelResample(big, {0, 0, 16, 1}, {0, 0, 16, 1}, sharp, {0, 0, 4, 1}, lanczos, dmOpaque, nullptr);
  // Undershoot beside the step is clamped to 0, not wrapped round to 255.
  for (int x = 0; x < 6; ++x) EXPECT_LE(RedComponent(big.PixelAt(x, 0)), 0x40) << x;
  for (int x = 10; x < 16; ++x) EXPECT_GE(RedComponent(big.PixelAt(x, 0)), 0xC0) << x;

  // The linear stretch ends exactly on the source's edge pixels.
  TBitmap32 wide;
  wide.SetSize(17, 13);
  StretchLinear(wide, {0, 0, 17, 13}, {0, 0, 17, 13}, src, {0, 0, 6, 5}, dmOpaque, nullptr);
  EXPECT_EQ(wide.PixelAt(16, 12), src.PixelAt(5, 4));
  EXPECT_EQ(wide.PixelAt(16, 0), src.PixelAt(5, 0));
  EXPECT_EQ(wide.PixelAt(0, 12), src.PixelAt(0, 4));

  // Draft: a 4 x 4 checkerboard averages to $FF7F7F7F; an enlargement is the
  // linear stretch.
  TBitmap32 checker;
  checker.SetSize(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) checker.SetPixel(x, y, ((x + y) & 1) ? clWhite32 : clBlack32);
  TBitmap32 half;
  half.SetSize(2, 2);
  TLinearKernel linear;
  DraftResample(half, {0, 0, 2, 2}, {0, 0, 2, 2}, checker, {0, 0, 4, 4}, linear, dmOpaque, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(half.PixelAt(i & 1, i >> 1), 0xFF7F7F7Fu);
  TBitmap32 viaDraft;
  viaDraft.SetSize(17, 13);
  DraftResample(viaDraft, {0, 0, 17, 13}, {0, 0, 17, 13}, src, {0, 0, 6, 5}, linear, dmOpaque, nullptr);
  EXPECT_TRUE(viaDraft.SameContent(wide));
  // Block averages of more than 257 pixels a row do not wrap.
  TBitmap32 white;
  white.SetSize(600, 2);
  white.FillWith(clWhite32);
  TBitmap32 one;
  one.SetSize(1, 1);
  DraftResample(one, {0, 0, 1, 1}, {0, 0, 1, 1}, white, {0, 0, 600, 2}, linear, dmOpaque, nullptr);
  EXPECT_EQ(one.PixelAt(0, 0), 0xFEFEFEFEu);  // (255 * 1200 * (2^24 div 1200)) >> 24
}

TEST_F(Resampling, ResamplerClassesAndProperties) {
  TBitmap32 b;
  auto* nearest = dynamic_cast<TNearestResampler*>(b.Resampler());
  ASSERT_TRUE(nearest);
  EXPECT_EQ(nearest->PixelAccessMode(), pamSafe);
  b.SetResamplerClassName("TKernelResampler");
  auto* kr = dynamic_cast<TKernelResampler*>(b.Resampler());
  ASSERT_TRUE(kr);
  EXPECT_EQ(kr->KernelClassName(), "TBoxKernel");
  EXPECT_EQ(kr->KernelMode(), kmDynamic);
  EXPECT_EQ(kr->TableSize(), 32);
  kr->SetTableSize(1);
  EXPECT_EQ(kr->TableSize(), 2);
  b.SetResamplerClassName("TNoSuchResampler");
  EXPECT_EQ(b.ResamplerClassName(), "TKernelResampler");
  const char* names[] = {"TNearestResampler", "TLinearResampler", "TDraftResampler", "TKernelResampler"};
  ASSERT_EQ(ResamplerClassList().Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ResamplerClassList()[i].Name, names[i]);

  // Copying settings carries the kernel's class and parameters, the modes and
  // the table size.
  kr->SetKernelClassName("TCubicKernel");
  static_cast<TCubicKernel*>(kr->Kernel())->SetCoeff(-0.75f);
  kr->SetKernelMode(kmTableLinear);
  kr->SetTableSize(64);
  kr->SetPixelAccessMode(pamWrap);
  TBitmap32 copy;
  copy.Assign(&b);
  auto* kc = dynamic_cast<TKernelResampler*>(copy.Resampler());
  ASSERT_TRUE(kc);
  EXPECT_EQ(kc->KernelClassName(), "TCubicKernel");
  EXPECT_FLOAT_EQ(static_cast<TCubicKernel*>(kc->Kernel())->Coeff(), -0.75f);
  EXPECT_EQ(kc->KernelMode(), kmTableLinear);
  EXPECT_EQ(kc->TableSize(), 64);
  EXPECT_EQ(kc->PixelAccessMode(), pamWrap);
}

// A resampler samples and notifies the bitmap that holds it: one made for
// another bitmap (freed since) or for none follows the bitmap it is put in.
TEST_F(Resampling, InstalledResamplerBindsToItsBitmap) {
  TBitmap32 b;
  fillPattern(b, 4, 3);
  int changes = 0;
  b.OnAreaChanged = [&](TObject*, const TRect&, uint32_t) { ++changes; };
  {
    auto a = std::make_unique<TBitmap32>();
    a->SetSize(1, 1);
    b.SetResampler(std::make_unique<TKernelResampler>(a.get()));
  }
  auto* kr = static_cast<TKernelResampler*>(b.Resampler());
  EXPECT_EQ(kr->Bitmap(), &b);
  kr->BeginSampling();
  EXPECT_EQ(kr->SampleFloat(2, 1), b.PixelAt(2, 1));  // box kernel: the pixel itself
  kr->EndSampling();
  changes = 0;
  kr->SetTableSize(40);
  EXPECT_EQ(changes, 1);

  b.SetResampler(std::make_unique<TLinearResampler>());
  auto* lin = static_cast<TLinearResampler*>(b.Resampler());
  EXPECT_EQ(lin->Bitmap(), &b);
  EXPECT_EQ(lin->SampleFloat(1, 2), b.PixelAt(1, 2));
  b.SetResampler(std::make_unique<TNearestResampler>());
  EXPECT_EQ(b.Resampler()->SampleFloat(3, 0), b.PixelAt(3, 0));

  // Held by no bitmap, a resampler samples nothing.
  TNearestResampler loose;
  EXPECT_EQ(loose.SampleInteger(0, 0), 0u);
  TLinearResampler looseLinear;
  EXPECT_EQ(looseLinear.SampleFloat(0, 0), 0u);
}

// A coordinate that is no number, or no finite one, samples no pixel: the
// outer colour in every access mode; a far one stays in the integer range.
TEST_F(Resampling, KernelSampleAtNonFiniteAndFarCoordinates) {
  TBitmap32 b;
  fillPattern(b, 4, 3);
  b.SetOuterColor(0x12345678);
  b.SetWrapMode(wmRepeat);
  b.SetResamplerClassName("TKernelResampler");
  auto* kr = static_cast<TKernelResampler*>(b.Resampler());
  kr->SetKernelClassName("TCubicKernel");
  const float nan = std::nanf(""), inf = HUGE_VALF;
  for (TPixelAccessMode mode : {pamSafe, pamTransparentEdge, pamWrap}) {
    kr->SetPixelAccessMode(mode);
    kr->BeginSampling();
    for (float v : {nan, inf, -inf}) {
      EXPECT_EQ(kr->SampleFloat(v, 1), 0x12345678u) << mode << " " << v;
      EXPECT_EQ(kr->SampleFloat(1, v), 0x12345678u) << mode << " " << v;
    }
    for (float v : {1e10f, -1e10f}) (void)kr->SampleFloat(v, -v);
    kr->EndSampling();
  }
}

TEST_F(Resampling, PixelAccessModes) {
  TBitmap32 b;
  fillPattern(b, 4, 3);
  b.SetOuterColor(0x12345678);
  auto* nearest = static_cast<TNearestResampler*>(b.Resampler());
  nearest->SetPixelAccessMode(pamTransparentEdge);
  nearest->BeginSampling();
  EXPECT_EQ(nearest->SampleInteger(4, 1), b.PixelAt(3, 1) & 0x00FFFFFFu);
  EXPECT_EQ(nearest->SampleInteger(2, 1), b.PixelAt(2, 1));
  nearest->SetPixelAccessMode(pamSafe);
  nearest->BeginSampling();
  EXPECT_EQ(nearest->SampleInteger(-1, 0), 0x12345678u);
  b.SetWrapMode(wmRepeat);
  nearest->SetPixelAccessMode(pamWrap);
  nearest->BeginSampling();
  EXPECT_EQ(nearest->SampleInteger(4, 0), b.PixelAt(0, 0));
  EXPECT_EQ(nearest->SampleFloat(-0.6f, 0), b.PixelAt(3, 0));

  for (TKernelMode mode : {kmDynamic, kmTableNearest, kmTableLinear}) {
    b.SetResamplerClassName("TKernelResampler");
    auto* kr = static_cast<TKernelResampler*>(b.Resampler());
    kr->SetKernelMode(mode);
    kr->SetPixelAccessMode(pamSafe);
    kr->BeginSampling();
    EXPECT_EQ(kr->SampleFloat(5.5f, 1), 0x12345678u) << mode;  // rounded up past the clip rectangle
    EXPECT_EQ(kr->SampleFloat(1, 1), b.PixelAt(1, 1)) << mode;  // a box kernel on a whole pixel
    if (mode != kmDynamic) {
      const TIntegerMap* t = kr->WeightTable();
      ASSERT_TRUE(t);
      for (int row = 0; row < t->Height(); ++row) {
        int sum = 0;
        for (int col = 0; col < t->Width(); ++col) sum += *const_cast<TIntegerMap*>(t)->ValueAddress(col, row);
        EXPECT_EQ(sum, 256);
      }
    }
    kr->EndSampling();
    b.SetResamplerClassName("TNearestResampler");
  }

  b.SetResamplerClassName("TLinearResampler");
  auto* lin = static_cast<TLinearResampler*>(b.Resampler());
  lin->SetPixelAccessMode(pamTransparentEdge);
  lin->BeginSampling();
  EXPECT_EQ(lin->SampleFixed(FixedFromInt(-3), 0), 0u);
  EXPECT_EQ(lin->SampleFixed(FixedFromInt(1), FixedFromInt(1)), b.PixelAt(1, 1));
}

// Far coordinates and table sizes a host may set: the table is held to its
// greatest size (20,000,000 rows took seconds to fill, the greatest int
// overflowed), and a far sample wraps without leaving the integer range.
TEST_F(Resampling, FarSamplesAndTableSizes) {
  TBitmap32 b;
  fillPattern(b, 4, 3);
  b.SetWrapMode(wmRepeat);
  b.SetResamplerClassName("TKernelResampler");
  auto* kr = static_cast<TKernelResampler*>(b.Resampler());
  kr->SetTableSize(INT32_MAX);
  EXPECT_EQ(kr->TableSize(), TKernelResampler::kMaxTableSize);
  kr->SetKernelClassName("TCubicKernel");
  for (TKernelMode mode : {kmDynamic, kmTableNearest, kmTableLinear}) {
    kr->SetKernelMode(mode);
    kr->SetPixelAccessMode(pamWrap);
    kr->BeginSampling();
    for (float x : {3e9f, -3e9f, 1e30f, -std::numeric_limits<float>::infinity()}) {
      (void)kr->SampleFloat(x, 1);
      (void)kr->SampleFloat(1, x);
    }
    kr->EndSampling();
  }
}

TEST_F(Resampling, NestedSamplersAndTransformations) {
  TNestedSampler empty;
  try {
    empty.BeginSampling();
    FAIL();
  } catch (const ENestedException& e) {
    EXPECT_STREQ(e.Message.c_str(), "Nested sampler is nil");
  }
  TBitmap32 b;
  fillPattern(b, 3, 3);
  TTransformation plain;
  TTransformer t(b.Resampler(), &plain);
  t.BeginSampling();
  EXPECT_EQ(t.HasBounds(), true);
  try {
    t.SampleInteger(1, 1);
    FAIL();
  } catch (const ETransformNotImplemented& e) {
    EXPECT_EQ(e.Message, "Reverse transformation is not implemented in TTransformation.");
  }
  EXPECT_THROW(plain.ForwardPoint({1, 1}), ETransformNotImplemented);
  TNestedSampler through(b.Resampler());
  through.BeginSampling();
  EXPECT_EQ(through.SampleInteger(2, 1), b.PixelAt(2, 1));
}

TEST(Containers, IntegerMapAndLogicalRows) {
  TIntegerMap m;
  m.SetSize(3, 2);
  for (int i = 0; i < 6; ++i) m.Bits()[static_cast<size_t>(i)] = i + 1;
  m.SetSize(2, 3);
  EXPECT_EQ(m.Values(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m.Value(1, 2), 6);
  // Bounded as the 32-bit bitmap is; a refused size leaves the map as it was.
  for (auto [w, h] : {std::pair{INT32_MAX, INT32_MAX}, std::pair{65536, 65536}, std::pair{46341, 46341}}) {
    EXPECT_THROW(m.SetSize(w, h), Exception) << w << "x" << h;
    EXPECT_EQ(m.Width(), 2);
    EXPECT_EQ(m.Height(), 3);
    EXPECT_EQ(m.Values(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  }

  for (bool blocks : {false, true}) {
    ChooseLogicalRowRoutines(blocks);
    std::vector<uint32_t> src(19, 0x80112233u), dst(19, 7);
    XorRowTo(src.data(), dst.data(), 17, 0xFF000000u);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(dst[static_cast<size_t>(i)], 0x7F112233u);
    EXPECT_EQ(dst[17], 7u);
    AndRowTo(src.data(), dst.data(), 0, 0);
    EXPECT_EQ(dst[0], 0x7F112233u);
    OrRow(dst.data(), 0x0F, 2);
    EXPECT_EQ(dst[1], 0x7F11223Fu);
  }
  ChooseLogicalRowRoutines(true);
}

// A pixel-combine handler that resizes or frees either bitmap ends the pass
// after it returns: nothing is read from or written to the pixels it replaced.
TEST_F(Resampling, CombineHandlerResizingABitmapEndsThePass) {
  using Pass = void (*)(TBitmap32& dst, TBitmap32& src, const TPixelCombineEvent& cb);
  static const TBoxKernel box;
  const struct {
    const char* name;
    int srcSize, dstSize;
    Pass pass;
  } passes[] = {
      {"DrawTo", 4, 4, [](TBitmap32& d, TBitmap32& s, const TPixelCombineEvent& cb) {
         s.OnPixelCombine = cb;
         s.DrawTo(d, 0, 0);
       }},
      {"StretchPointSample same size", 4, 4,
       [](TBitmap32& d, TBitmap32& s, const TPixelCombineEvent& cb) {
         StretchPointSample(d, d.WholeRect(), d.WholeRect(), s, s.WholeRect(), dmCustom, cb);
       }},
      {"StretchPointSample enlarging", 4, 8,
       [](TBitmap32& d, TBitmap32& s, const TPixelCombineEvent& cb) {
         StretchPointSample(d, d.WholeRect(), d.WholeRect(), s, s.WholeRect(), dmCustom, cb);
       }},
      {"KernelResample", 4, 8,
       [](TBitmap32& d, TBitmap32& s, const TPixelCombineEvent& cb) {
         KernelResample(d, d.WholeRect(), d.WholeRect(), s, s.WholeRect(), box, dmCustom, cb);
       }},
      {"StretchLinear", 4, 8,
       [](TBitmap32& d, TBitmap32& s, const TPixelCombineEvent& cb) {
         StretchLinear(d, d.WholeRect(), d.WholeRect(), s, s.WholeRect(), dmCustom, cb);
       }},
      {"DraftResample", 8, 4,
       [](TBitmap32& d, TBitmap32& s, const TPixelCombineEvent& cb) {
         DraftResample(d, d.WholeRect(), d.WholeRect(), s, s.WholeRect(), box, dmCustom, cb);
       }},
  };
  for (const auto& p : passes)
    for (const bool resizeTarget : {true, false})
      for (const int newSize : {1, 64, 0}) {  // 0: the handler frees the bitmap
        SCOPED_TRACE(std::string(p.name) + (resizeTarget ? " target " : " source ") + std::to_string(newSize));
        auto src = std::make_unique<TBitmap32>(), dst = std::make_unique<TBitmap32>();
        fillPattern(*src, p.srcSize, p.srcSize);
        src->SetDrawMode(dmCustom);
        dst->SetSize(p.dstSize, p.dstSize);
        std::unique_ptr<TBitmap32>& changed = resizeTarget ? dst : src;
        int calls = 0;
        p.pass(*dst, *src, [&](TColor32 f, TColor32& b, TColor32) {
          if (++calls == 1) {
            if (newSize)
              changed->SetSize(newSize, newSize);
            else
              changed.reset();
          }
          b = f;
        });
        EXPECT_EQ(calls, 1);
        if (newSize) {
          EXPECT_EQ(changed->Width(), newSize);
        } else {
          EXPECT_FALSE(changed);
        }
      }
}

// Shape settings that would make a kernel infinite, NaN or large enough to
// overflow the resampling sums are refused or held to their range.
TEST_F(Resampling, KernelSettingsStayFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* kernel;
    const char* property;
    float value;
  } cases[] = {
      {"TCubicKernel", "Coeff", 1e30f},     {"TCubicKernel", "Coeff", nan},      {"TCubicKernel", "Coeff", 1e6f},
      {"TCubicKernel", "Coeff", -inf},      {"THermiteKernel", "Bias", 1e30f},   {"THermiteKernel", "Bias", nan},
      {"THermiteKernel", "Tension", -1e9f}, {"THermiteKernel", "Tension", inf},  {"TGaussianKernel", "Sigma", -1e-30f},
      {"TGaussianKernel", "Sigma", nan},    {"TGaussianKernel", "Sigma", 1e-40f}, {"TSinshKernel", "Coeff", 1e-44f},
      {"TSinshKernel", "Coeff", -inf},      {"TSinshKernel", "Coeff", 1e30f},
  };
  TBitmap32 src, dst;
  fillPattern(src, 4, 4);
  dst.SetSize(8, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kernel) + "." + c.property + " = " + std::to_string(c.value));
    auto k = kernelNamed(c.kernel);
    ASSERT_TRUE(k);
    TPublishedProperty const* prop = nullptr;
    const auto props = k->PublishedProperties();
    for (const auto& p : props)
      if (p.Name == c.property) prop = &p;
    ASSERT_TRUE(prop);
    prop->Set(TPropertyValue(static_cast<double>(c.value)));
    const float held = static_cast<float>(std::get<double>(prop->Get()));
    EXPECT_TRUE(std::isfinite(held));
    EXPECT_LE(std::fabs(held), 1024.0f);
    for (float x = -4; x <= 4; x += 0.125f) ASSERT_TRUE(std::isfinite(k->Evaluate(x))) << x;
    // Enlarging and reducing through the kernel stay within the sums.
    KernelResample(dst, {0, 0, 8, 8}, {0, 0, 8, 8}, src, {0, 0, 4, 4}, *k, dmOpaque, {});
    KernelResample(src, {0, 0, 4, 4}, {0, 0, 4, 4}, dst, {0, 0, 8, 8}, *k, dmOpaque, {});
  }
}

// Target rectangles spanning most of the coordinate range map without
// overflow; the clipped part shows the (uniform) source.
TEST_F(Resampling, WideTargetRectanglesMapWithoutOverflow) {
  static const TLanczosKernel lanczos;
  static const TBoxKernel box;
  using Pass = void (*)(TBitmap32& d, const TRect& r, TBitmap32& s);
  const struct {
    const char* name;
    TRect dstRect;
    Pass pass;
  } cases[] = {
      {"StretchLinear", {-2000000000, 0, 2000000000, 4},
       [](TBitmap32& d, const TRect& r, TBitmap32& s) { StretchLinear(d, r, {0, 0, 4, 4}, s, {0, 0, 8, 8}, dmOpaque, {}); }},
      {"KernelResample", {INT32_MIN, 0, INT32_MAX, 4},
       [](TBitmap32& d, const TRect& r, TBitmap32& s) {
         KernelResample(d, r, {0, 0, 4, 4}, s, {0, 0, 8, 8}, lanczos, dmOpaque, {});
       }},
      {"KernelResample tall", {0, INT32_MIN, 4, INT32_MAX},
       [](TBitmap32& d, const TRect& r, TBitmap32& s) {
         KernelResample(d, r, {0, 0, 4, 4}, s, {0, 0, 8, 8}, box, dmOpaque, {});
       }},
      {"DraftResample", {-2000000000, -2000000000, 2000000000, 2000000000},
       [](TBitmap32& d, const TRect& r, TBitmap32& s) {
         DraftResample(d, r, {0, 0, 4, 4}, s, {0, 0, 8, 8}, box, dmOpaque, {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap32 src, dst;
    src.SetSize(8, 8);
    src.FillWith(0xFFFFFFFFu);
    dst.SetSize(4, 4);
    c.pass(dst, c.dstRect, src);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) ASSERT_EQ(dst.PixelAt(x, y), 0xFFFFFFFFu) << x << "," << y;
  }
}

// Fixed-point points left of or above 0 read the pixel below them, as whole
// points do: column -1 of a wrapped 10-wide bitmap is column 9.
TEST_F(Resampling, NearestTransformerFixedPointsLeftOfZero) {
  TBitmap32 b;
  b.SetSize(10, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) b.SetPixel(x, y, 0xFF000000u | static_cast<TColor32>(x) << 16 | static_cast<TColor32>(y));
  b.SetWrapMode(wmRepeat);
  b.SetResamplerClassName("TNearestResampler");
  auto* r = dynamic_cast<TBitmap32Resampler*>(b.Resampler());
  ASSERT_TRUE(r);
  r->SetPixelAccessMode(pamWrap);
  r->BeginSampling();
  TNearestTransformer t(r, nullptr);
  const struct {
    TFixed x, y;
    int column, row;
  } cases[] = {{-65536, 0, 9, 0}, {-1, 0, 9, 0}, {-65537, -65536 * 3, 8, 7}, {65536 * 3 + 5, 65536, 3, 1}};
  for (const auto& c : cases) {
    const TColor32 p = t.SampleFixed(c.x, c.y);
    EXPECT_EQ(static_cast<int>((p >> 16) & 255), c.column) << c.x;
    EXPECT_EQ(static_cast<int>(p & 255), c.row) << c.y;
  }
  EXPECT_EQ((t.SampleInteger(-1, 0) >> 16) & 255, 9u);
  r->EndSampling();
}

// A nested sampler or transformer never reaches what was destroyed after it
// was linked; a copied transformer keeps its transformation.
TEST_F(Resampling, NestedLinksFollowWhatTheyReferTo) {
  TBitmap32 b;
  fillPattern(b, 3, 3);
  {
    TNestedSampler n(b.Resampler());
    b.SetResamplerClassName("TLinearResampler");  // frees the sampler n was given
    EXPECT_EQ(n.Sampler(), nullptr);
    try {
      n.SampleInteger(1, 1);
      FAIL();
    } catch (const ENestedException& e) {
      EXPECT_EQ(e.Message, "Nested sampler is nil");
    }
  }
  TTransformer copy;
  {
    auto plain = std::make_unique<TTransformation>();
    TTransformer t(b.Resampler(), plain.get());
    copy.Assign(&t);
    EXPECT_EQ(copy.Sampler(), b.Resampler());
    EXPECT_EQ(copy.Transformation(), plain.get());
    plain.reset();
    EXPECT_EQ(copy.Transformation(), nullptr);
  }
  // With its transformation gone the transformer passes points unchanged.
  b.Resampler()->BeginSampling();
  EXPECT_EQ(copy.SampleInteger(2, 1), b.Resampler()->SampleInteger(2, 1));
  b.Resampler()->EndSampling();
}

// Every registered kernel: its support, whether it clamps, its values at
// half steps, and the default parameters that a copy carries over.
TEST(Kernels, EveryClassByItsTable) {
  const struct {
    const char* kernel;
    float support;
    bool clamps;
    float at[3];  // at 0.5, 1 and 1.5
  } cases[] = {
      {"TBoxKernel", 1, false, {1, 0, 0}},
      {"TLinearKernel", 1, false, {0.5f, 0, 0}},
      {"TCosineKernel", 1, false, {0.5f, 0, 0}},
      {"TSplineKernel", 2, true, {0.479167f, 1.0f / 6, 0.0208333f}},
      {"TCubicKernel", 2, true, {0.5625f, 0, -0.0625f}},
      {"TMitchellKernel", 2, true, {0.5347222f, 0.0555556f, -0.0347222f}},
      {"TLanczosKernel", 3, true, {0.6079271f, 0, -0.1350949f}},
      {"TGaussianKernel", 3, true, {0.5588504f, 0, -0.0656897f}},
      {"TBlackmanKernel", 3, true, {0.5685095f, 0, -0.0721502f}},
      {"THannKernel", 3, true, {0.5939743f, 0, -0.1061033f}},
      {"THammingKernel", 3, true, {0.5973860f, 0, -0.1145916f}},
      {"TSinshKernel", 3, true, {0.5755919f, 0, -0.0956394f}},
      {"THermiteKernel", 2, true, {0.5625f, 0, -0.0625f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kernel);
    auto k = kernelNamed(c.kernel);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->Support(), c.support);
    EXPECT_EQ(k->NeedsClamping(), c.clamps);
    for (int i = 0; i < 3; ++i) {
      const float x = 0.5f * static_cast<float>(i + 1);
      EXPECT_NEAR(k->Evaluate(x), c.at[i], 2e-6) << x;
      EXPECT_NEAR(k->Evaluate(-x), k->Evaluate(x), 2e-6) << -x;
    }
    // A copy onto a fresh kernel of the class keeps every parameter.
    auto copy = kernelNamed(c.kernel);
    copy->Assign(k.get());
    for (float x = -4; x <= 4; x += 0.25f) EXPECT_EQ(copy->Evaluate(x), k->Evaluate(x)) << x;
  }
  // Parameters travel with a copy; same values tell nothing.
  TNotifiablePersistent observer;
  int changes = 0;
  observer.OnChange = [&](TObject*) { ++changes; };
  TCubicKernel a, b;
  THermiteKernel h;
  TSinshKernel s;
  for (TCustomKernel* k : std::initializer_list<TCustomKernel*>{&b, &h, &s}) k->SetObserver(&observer);
  a.SetCoeff(-1);
  b.Assign(&a);
  EXPECT_EQ(b.Coeff(), -1.0f);
  b.SetCoeff(-1);
  h.SetBias(0.25f);
  h.SetBias(0.25f);
  h.SetTension(-0.5f);
  s.SetCoeff(0);
  s.SetCoeff(0.75f);
  s.SetWidth(2);
  s.SetWidth(2);
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(s.Coeff(), 0.75f);
  EXPECT_EQ(s.Support(), 2.0f);
}

// Class lists keep duplicates and find the first; a copy of published
// properties carries no event and survives a handler that replaces the
// resampler it copies onto.
TEST_F(Resampling, ClassListsAndPropertyCopies) {
  TResamplerClassList list;
  EXPECT_EQ(list.Add("TKernelResampler", [](TBitmap32* b) { return std::make_unique<TKernelResampler>(b); }), 0);
  EXPECT_EQ(list.Add("TKernelResampler", [](TBitmap32* b) { return std::make_unique<TLinearResampler>(b); }), 1);
  EXPECT_EQ(list.Find("TKernelResampler")->Create(nullptr)->ClassName(), std::string("TKernelResampler"));
  EXPECT_EQ(list.Find("TKernelresampler"), nullptr);

  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    TBitmap32 b;
    b.SetResamplerClassName("TKernelResampler");
    auto* target = static_cast<TKernelResampler*>(b.Resampler());
    int targetTold = 0;
    target->OnChange = [&](TObject*) { ++targetTold; };
    TKernelResampler source;
    int sourceTold = 0;
    source.OnChange = [&](TObject*) { ++sourceTold; };
    source.SetPixelAccessMode(pamWrap);
    source.SetKernelClassName("TGaussianKernel");
    static_cast<TGaussianKernel*>(source.Kernel())->SetSigma(0.5f);
    source.SetKernelMode(kmTableNearest);
    source.SetTableSize(100);
    bool done = false;
    b.OnChange = [&](TObject*) {
      if (replace && !std::exchange(done, true)) b.SetResamplerClassName("TDraftResampler");
    };
    target->Assign(&source);
    if (replace) {
      EXPECT_EQ(b.ResamplerClassName(), "TDraftResampler");
      continue;
    }
    EXPECT_EQ(target->PixelAccessMode(), pamWrap);
    EXPECT_EQ(target->KernelClassName(), "TGaussianKernel");
    EXPECT_EQ(static_cast<TGaussianKernel*>(target->Kernel())->Sigma(), 0.5f);
    EXPECT_EQ(target->KernelMode(), kmTableNearest);
    EXPECT_EQ(target->TableSize(), 100);
    EXPECT_GE(targetTold, 1);
    EXPECT_EQ(sourceTold, 5);  // the source's own settings, nothing of the copy
    EXPECT_FALSE(source.OnChange == nullptr);
  }
}

// A source rectangle of one column or row reads no pixel beside the bitmap;
// on the bitmap's first column or row it stretches to that column or row
// exactly, and the target's last pixel is the rectangle's last.
TEST_F(Resampling, LinearStretchOfOnePixelWideSources) {
  TBitmap32 src;
  fillPattern(src, 5, 4);
  const TRect rects[] = {{0, 0, 1, 1}, {4, 3, 5, 4}, {0, 0, 1, 4}, {2, 3, 5, 4}, {4, 1, 5, 3}};
  for (bool mmx : {false, true}) {
    ChooseResampleRoutines(mmx);
    for (const TRect& r : rects) {
      SCOPED_TRACE(testing::Message() << mmx << " " << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom);
      TBitmap32 dst;
      dst.SetSize(7, 6);
      StretchLinear(dst, dst.WholeRect(), dst.WholeRect(), src, r, dmOpaque, {});
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) {
          if (r.Right == 1) {
            EXPECT_EQ(dst.PixelAt(x, y), dst.PixelAt(0, y)) << x << "," << y;
          }
          if (r.Bottom == 1) {
            EXPECT_EQ(dst.PixelAt(x, y), dst.PixelAt(x, 0)) << x << "," << y;
          }
        }
      EXPECT_EQ(dst.PixelAt(6, 5), src.PixelAt(r.Right - 1, r.Bottom - 1));
      if (r.Right == 1 && r.Bottom == 1) {
        EXPECT_EQ(dst.PixelAt(0, 0), src.PixelAt(0, 0));
      }
    }
  }
  ChooseResampleRoutines(true);
}

// The mapping of a single target pixel without edge mapping, the kernel
// resample's master-alpha blend at 255, and uneven draft blocks.
TEST_F(Resampling, MappingBlendAndDraftBlocksByCase) {
  const TBoxKernel box;
  EdgeMapping = false;
  const TMappingTable single = MakeMappingTable(0, 1, 0, 1, 0, 4, box);
  EdgeMapping = true;
  ASSERT_EQ(single.size(), 1u);
  ASSERT_EQ(single[0].size(), 1u);
  EXPECT_EQ(single[0][0].Pos, 2);
  EXPECT_EQ(single[0][0].Weight, 256);

  TBitmap32 src;
  fillPattern(src, 3, 3);
  src.SetMasterAlpha(255);
  for (bool mmx : {false, true}) {
    ChooseBlendRoutines(mmx, mmx);
    TBitmap32 dst;
    dst.SetSize(3, 3);
    dst.FillWith(0xFF204060u);
    KernelResample(dst, dst.WholeRect(), dst.WholeRect(), src, src.WholeRect(), box, dmBlend, {});
    TColor32 want = 0xFF204060u;
    BlendColorIntoMaster(src.PixelAt(1, 2), want, 255);
    EXPECT_EQ(dst.PixelAt(1, 2), want) << mmx;
  }
  ChooseBlendRoutines(true, true);

  // 5 columns into 2: blocks of 2 and 3 columns (boundaries 2, then 2 * 2.5).
  TBitmap32 row;
  row.SetSize(5, 1);
  const TColor32 grey[5] = {0xFF000000u, 0xFF020202u, 0xFF030303u, 0xFF060606u, 0xFF090909u};
  for (int x = 0; x < 5; ++x) row.SetPixel(x, 0, grey[x]);
  TBitmap32 two;
  two.SetSize(2, 1);
  const TLinearKernel linear;
  DraftResample(two, two.WholeRect(), two.WholeRect(), row, row.WholeRect(), linear, dmOpaque, {});
  EXPECT_EQ(two.PixelAt(0, 0), 0xFF010101u);  // (2 * 0x800000) >> 24 = 1
  EXPECT_EQ(two.PixelAt(1, 0), 0xFE050505u);  // 18 * 0x555555 >> 24 = 5; alpha 765 * 0x555555 >> 24 = 254
}

// Each resampler class: its support, bounds, transformer class and the
// setters that tell the bitmap once on a difference only.
TEST_F(Resampling, ResamplerClassesBySupportBoundsAndSetters) {
  const struct {
    const char* name;
    float support;
    const char* transformer;
  } classes[] = {{"TNearestResampler", 1, "TNearestTransformer"},
                 {"TLinearResampler", 1, "TTransformer"},
                 {"TDraftResampler", 1, "TTransformer"},
                 {"TKernelResampler", 1, "TTransformer"}};
  for (const auto& c : classes) {
    SCOPED_TRACE(c.name);
    TBitmap32 b;
    fillPattern(b, 6, 5);
    b.SetResamplerClassName(c.name);
    auto* r = dynamic_cast<TBitmap32Resampler*>(b.Resampler());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->SupportWidth(), c.support);
    EXPECT_TRUE(r->HasBounds());
    b.SetClipArea({1, 1, 4, 3});
    EXPECT_EQ(r->SampleBounds(), (TRect{1, 1, 4, 3}));
    int told = 0;
    b.OnChange = [&](TObject*) { ++told; };
    r->SetPixelAccessMode(pamSafe);
    EXPECT_EQ(told, 0);
    r->SetPixelAccessMode(pamTransparentEdge);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(r->SampleBounds(), (TRect{0, 0, 5, 4}));
    EXPECT_EQ(std::string(r->NewTransformer(r)->ClassName()), c.transformer);
  }

  TBitmap32 b;
  b.SetResamplerClassName("TKernelResampler");
  auto* kr = static_cast<TKernelResampler*>(b.Resampler());
  int told = 0;
  b.OnChange = [&](TObject*) { ++told; };
  const struct {
    const char* name;
    std::function<void()> set;
    int told;
  } setters[] = {
      {"mode same", [&] { kr->SetKernelMode(kmDynamic); }, 0},
      {"mode", [&] { kr->SetKernelMode(kmTableNearest); }, 1},
      {"table below 2", [&] { kr->SetTableSize(-7); }, 1},
      {"table 2 again", [&] { kr->SetTableSize(2); }, 0},
      {"kernel null", [&] { kr->SetKernel(nullptr); }, 0},
      {"kernel empty name", [&] { kr->SetKernelClassName(""); }, 0},
      {"kernel same name", [&] { kr->SetKernelClassName("TBoxKernel"); }, 0},
      {"kernel unknown", [&] { kr->SetKernelClassName("TKernelResampler"); }, 0},
      {"kernel", [&] { kr->SetKernel(std::make_unique<TSplineKernel>()); }, 1},
      {"kernel parameter", [&] { kr->SetKernelClassName("TLanczosKernel"); }, 1},
      {"kernel width", [&] { static_cast<TLanczosKernel*>(kr->Kernel())->SetWidth(2); }, 1},
  };
  for (const auto& s : setters) {
    told = 0;
    s.set();
    EXPECT_EQ(told, s.told) << s.name;
  }
  EXPECT_EQ(kr->TableSize(), 2);
  EXPECT_EQ(kr->SupportWidth(), 2.0f);
  EXPECT_EQ(kr->KernelClassName(), "TLanczosKernel");

  // The linear resampler stretches bilinearly when enlarging on both axes,
  // otherwise through its linear kernel.
  TBitmap32 src, viaResampler, direct;
  fillPattern(src, 4, 3);
  src.SetResamplerClassName("TLinearResampler");
  for (const TRect& target : {TRect{0, 0, 9, 7}, TRect{0, 0, 9, 2}, TRect{0, 0, 2, 2}}) {
    SCOPED_TRACE(target.Right * 10 + target.Bottom);
    viaResampler.SetSize(target.Right, target.Bottom);
    direct.SetSize(target.Right, target.Bottom);
    src.Resampler()->Resample(viaResampler, target, target, src, src.WholeRect(), dmOpaque, {});
    if (target.Right > 4 && target.Bottom > 3) {
      StretchLinear(direct, target, target, src, src.WholeRect(), dmOpaque, {});
    } else {
      const TLinearKernel linear;
      KernelResample(direct, target, target, src, src.WholeRect(), linear, dmOpaque, {});
    }
    EXPECT_TRUE(viaResampler.SameContent(direct));
  }
}

// How the samplers round and what a window cut at the clip edge reads.
TEST_F(Resampling, SamplerRoundingAndCutWindows) {
  TBitmap32 b;
  fillPattern(b, 4, 3);
  b.SetOuterColor(0x80102030u);
  auto* nearest = static_cast<TNearestResampler*>(b.Resampler());
  nearest->BeginSampling();
  EXPECT_EQ(nearest->SampleFixed(0x18000, 0), b.PixelAt(1, 0));  // 1.5 rounds down in 16.16
  EXPECT_EQ(nearest->SampleFixed(0x18001, 0), b.PixelAt(2, 0));
  EXPECT_EQ(nearest->SampleFloat(1.5f, 0), b.PixelAt(2, 0));  // half to even
  EXPECT_EQ(nearest->SampleFloat(2.5f, 0), b.PixelAt(2, 0));
  EXPECT_EQ(nearest->SampleInteger(3, 2), b.PixelAt(3, 2));
  nearest->EndSampling();

  b.SetResamplerClassName("TKernelResampler");
  auto* kr = static_cast<TKernelResampler*>(b.Resampler());
  // A box tap left of the clip rectangle takes all the weight at -0.5.
  const struct {
    TPixelAccessMode mode;
    TColor32 want;
  } cases[] = {{pamSafe, b.OuterColor()}, {pamTransparentEdge, b.PixelAt(0, 1) & 0x00FFFFFFu}};
  for (const auto& c : cases) {
    kr->SetPixelAccessMode(c.mode);
    kr->BeginSampling();
    EXPECT_EQ(kr->SampleFloat(-0.5f, 1), c.want) << c.mode;
    EXPECT_EQ(kr->SampleFloat(-1.5f, 1), c.mode == pamSafe ? b.OuterColor() : 0u) << c.mode;
    kr->EndSampling();
  }
}

namespace {
// Moves every point right by a quarter pixel and down by one; counts how
// often it is prepared.
class TShiftTransformation : public TTransformation {
public:
  int prepared = 0;
  void PrepareTransform() override {
    ++prepared;
    transformValid_ = true;
  }
  void ReverseFloat(float x, float y, float& sx, float& sy) override {
    sx = x - 0.25f;
    sy = y - 1;
  }
  void ForwardFloat(float x, float y, float& dx, float& dy) override {
    dx = x + 0.25f;
    dy = y + 1;
  }
};
}  // namespace

// A transformation is prepared once until it changes; the integer and fixed
// forms derive from the float one; a transformer maps points and bounds.
TEST_F(Resampling, TransformationsPrepareMapAndBound) {
  TShiftTransformation shift;
  EXPECT_FALSE(shift.TransformValid());
  EXPECT_EQ(shift.ForwardPoint({2, 3}), (TPoint{2, 4}));  // 2.25 rounds to 2
  EXPECT_EQ(shift.prepared, 1);
  const TFloatPoint back = shift.ReverseFloatPoint({1.5f, 1});
  EXPECT_EQ(back.X, 1.25f);
  EXPECT_EQ(shift.prepared, 1);
  int told = 0;
  shift.OnChange = [&](TObject*) { ++told; };
  shift.Changed();
  EXPECT_FALSE(shift.TransformValid());
  EXPECT_EQ(told, 1);
  int sx = 0, sy = 0;
  shift.ReverseInt(5, 5, sx, sy);  // 4.75 rounds to 5
  EXPECT_EQ(sx, 5);
  EXPECT_EQ(sy, 4);
  TFixed fx = 0, fy = 0;
  shift.ForwardFixed(0x10000, 0, fx, fy);
  EXPECT_EQ(fx, 0x14000);
  EXPECT_EQ(fy, 0x10000);
  EXPECT_EQ(shift.TransformedBounds({0.5f, 1.5f, 2.5f, 3.4f}), (TRect{0, 2, 2, 3}));

  TBitmap32 b;
  fillPattern(b, 4, 4);
  TTransformer t(b.Resampler(), &shift);
  t.BeginSampling();
  EXPECT_EQ(shift.prepared, 2);
  t.BeginSampling();
  EXPECT_EQ(shift.prepared, 2);
  EXPECT_EQ(t.SampleInteger(2, 3), b.PixelAt(2, 2));  // nearest: 1.75 -> 2
  EXPECT_TRUE(t.HasBounds());
  EXPECT_EQ(t.SampleBounds(), (TRect{0, 0, 4, 4}));  // the bounds pass the rounding transform of the base
  TNearestTransformer n(b.Resampler(), &shift);
  EXPECT_EQ(n.SampleFloat(2.2f, 3), b.PixelAt(2, 2));  // 1.95 rounds to 2
  EXPECT_EQ(n.SampleFixed(0x24000, 0x30000), b.PixelAt(2, 2));
  TTransformer copy;
  copy.Assign(&t);
  EXPECT_EQ(copy.Transformation(), &shift);
  EXPECT_EQ(copy.Sampler(), b.Resampler());

  // A kernel's observer is a link: once it is gone, changes tell nothing.
  TCubicKernel k;
  {
    TNotifiablePersistent gone;
    k.SetObserver(&gone);
    EXPECT_EQ(k.Observer(), &gone);
  }
  EXPECT_EQ(k.Observer(), nullptr);
  k.SetCoeff(-1);
}

// A pixel-combine handler that replaces the source's resampler while that
// resampler's pass runs: the pass ends with the resampler it started with.
TEST_F(Resampling, CombineHandlerReplacingTheRunningResampler) {
  for (const char* name : {"TNearestResampler", "TLinearResampler", "TDraftResampler", "TKernelResampler"}) {
    SCOPED_TRACE(name);
    TBitmap32 src, dst;
    fillPattern(src, 4, 4);
    dst.SetSize(9, 9);
    src.SetResamplerClassName(name);
    int calls = 0;
    const TPixelCombineEvent replace = [&](TColor32 f, TColor32& b, TColor32) {
      if (calls++ == 0) src.SetResamplerClassName(std::string(name) == "TLinearResampler" ? "TKernelResampler"
                                                                                          : "TLinearResampler");
      b = f;
    };
    src.Resampler()->Resample(dst, dst.WholeRect(), dst.WholeRect(), src, src.WholeRect(), dmCustom, replace);
    EXPECT_GE(calls, 1);
    EXPECT_NE(src.ResamplerClassName(), name);
  }
}

// Sampling an empty bitmap, or one whose clip rectangle is empty, in the
// checked modes reads no pixel.
TEST_F(Resampling, CheckedModesOnEmptyBitmapsAndClips) {
  for (const char* name : {"TNearestResampler", "TLinearResampler", "TKernelResampler"})
    for (TPixelAccessMode mode : {pamSafe, pamWrap, pamTransparentEdge})
      for (bool emptyClip : {false, true}) {
        SCOPED_TRACE(testing::Message() << name << " " << mode << " " << emptyClip);
        TBitmap32 b;
        if (emptyClip) {
          fillPattern(b, 3, 3);
          b.SetClipArea({5, 5, 9, 9});
        }
        b.SetOuterColor(0x11223344u);
        b.SetResamplerClassName(name);
        auto* r = static_cast<TBitmap32Resampler*>(b.Resampler());
        r->SetPixelAccessMode(mode);
        for (TWrapMode wrap : {wmClamp, wmRepeat, wmMirror}) {
          b.SetWrapMode(wrap);
          r->BeginSampling();
          for (float v : {0.0f, 0.5f, -0.5f, -1.0f, 2.0f}) {
            const TColor32 c = r->SampleFloat(v, v);
            EXPECT_EQ(c, mode == pamTransparentEdge ? 0u : b.OuterColor()) << wrap << " " << v;
          }
          r->EndSampling();
        }
      }
}

// Between BeginSampling and the samples the host may resize the bitmap or
// change the kernel or its table: every checked mode reads only pixels the
// bitmap still has (as a fresh BeginSampling would), and a weight table that
// no longer fits is not read.
TEST_F(Resampling, SettingsAndSizeChangedAmidSampling) {
  const std::vector<std::pair<float, float>> points = {{0.5f, 0.5f}, {1.2f, 0.7f}, {6.5f, 6.5f}, {1.9f, -0.4f}};
  for (const char* cls : {"TNearestResampler", "TLinearResampler", "TKernelResampler"}) {
    for (TPixelAccessMode mode : {pamSafe, pamWrap, pamTransparentEdge}) {
      SCOPED_TRACE(testing::Message() << cls << " mode " << int(mode));
      TBitmap32 b;
      fillPattern(b, 8, 8);
      b.SetResamplerClassName(cls);
      auto* r = static_cast<TBitmap32Resampler*>(b.Resampler());
      r->SetPixelAccessMode(mode);
      if (auto* k = dynamic_cast<TKernelResampler*>(r)) k->SetKernelClassName("TLanczosKernel");
      r->BeginSampling();
      fillPattern(b, 2, 2);
      std::vector<TColor32> amid, fresh;
      for (auto [x, y] : points) amid.push_back(r->SampleFloat(x, y));
      r->EndSampling();
      r->BeginSampling();
      for (auto [x, y] : points) fresh.push_back(r->SampleFloat(x, y));
      r->EndSampling();
      EXPECT_EQ(amid, fresh);
    }
  }
  const struct {
    const char* name;
    TKernelMode mode;
    std::function<void(TKernelResampler&)> change;
  } changes[] = {
      {"larger table", kmTableLinear, [](TKernelResampler& k) { k.SetTableSize(4000); }},
      {"larger table, nearest rows", kmTableNearest, [](TKernelResampler& k) { k.SetTableSize(4000); }},
      {"wider kernel", kmTableLinear, [](TKernelResampler& k) { k.SetKernelClassName("TLanczosKernel"); }},
      {"wider kernel, nearest rows", kmTableNearest, [](TKernelResampler& k) { k.SetKernelClassName("TLanczosKernel"); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    TBitmap32 b;
    fillPattern(b, 8, 8);
    b.SetResamplerClassName("TKernelResampler");
    auto& k = *static_cast<TKernelResampler*>(b.Resampler());
    k.SetKernelMode(c.mode);
    k.BeginSampling();
    c.change(k);
    const TColor32 amid = k.SampleFloat(3.3f, 4.6f);
    k.EndSampling();
    k.SetKernelMode(kmDynamic);
    EXPECT_EQ(amid, k.SampleFloat(3.3f, 4.6f));
  }
}

// A nested sampler linked back to itself, directly or through others, would
// sample without end: the link is refused and the one before stays.
TEST_F(Resampling, NestedSamplersRefuseACycle) {
  TBitmap32 b;
  fillPattern(b, 4, 4);
  TNestedSampler a(b.Resampler());
  TTransformer t(&a, nullptr);
  TNearestTransformer n(&t, nullptr);
  const struct {
    const char* name;
    TNestedSampler* at;
    TCustomSampler* value;
  } cases[] = {{"itself", &a, &a}, {"through one", &a, &t}, {"through two", &a, &n}, {"transformer itself", &t, &t}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCustomSampler* before = c.at->Sampler();
    EXPECT_THROW(c.at->SetSampler(c.value), ENestedException);
    EXPECT_EQ(c.at->Sampler(), before);
  }
  n.BeginSampling();
  EXPECT_EQ(n.SampleInteger(2, 1), b.PixelAt(2, 1));
  n.EndSampling();
  // A chain that only passes through the others is no cycle.
  TNestedSampler other(&n);
  EXPECT_EQ(other.Sampler(), &n);
}

// The three rectangle workers are public: a source rectangle leaving the
// source is refused as the point stretch refuses it, and a clip rectangle
// reaching past the target draws only inside it.
TEST_F(Resampling, WorkersKeepToBothBitmaps) {
  TBitmap32 src;
  fillPattern(src, 4, 4);
  TLanczosKernel lanczos;
  TBoxKernel box;
  using Worker = std::function<void(TBitmap32&, const TRect&, const TRect&, const TRect&)>;
  const struct {
    const char* name;
    Worker run;
  } workers[] = {
      {"kernel", [&](TBitmap32& d, const TRect& dr, const TRect& dc, const TRect& sr) {
         KernelResample(d, dr, dc, src, sr, lanczos, dmOpaque, {});
       }},
      {"linear", [&](TBitmap32& d, const TRect& dr, const TRect& dc, const TRect& sr) {
         StretchLinear(d, dr, dc, src, sr, dmOpaque, {});
       }},
      {"draft reducing", [&](TBitmap32& d, const TRect&, const TRect& dc, const TRect& sr) {
         DraftResample(d, TRect{0, 0, 2, 2}, dc, src, sr, box, dmOpaque, {});
       }},
      {"draft enlarging", [&](TBitmap32& d, const TRect& dr, const TRect& dc, const TRect& sr) {
         DraftResample(d, dr, dc, src, sr, box, dmOpaque, {});
       }},
  };
  for (const auto& w : workers) {
    SCOPED_TRACE(w.name);
    TBitmap32 dst;
    dst.SetSize(10, 10);
    for (TRect bad : {TRect{0, 0, 40, 4}, TRect{-1, 0, 4, 4}, TRect{0, 0, 4, 5}, TRect{0, -3, 2, 2}}) {
      SCOPED_TRACE(testing::Message() << bad.Left << "," << bad.Top << "," << bad.Right << "," << bad.Bottom);
      try {
        w.run(dst, TRect{0, 0, 10, 10}, dst.ClipRect(), bad);
        ADD_FAILURE() << "accepted";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid SrcRect");
      }
    }
    // A clip rectangle past the target, and one wholly outside it.
    TBitmap32 a, b;
    a.SetSize(10, 10);
    b.SetSize(10, 10);
    w.run(a, TRect{-5, -5, 30, 30}, TRect{-100, -100, 100, 100}, TRect{0, 0, 4, 4});
    w.run(b, TRect{-5, -5, 30, 30}, b.ClipRect(), TRect{0, 0, 4, 4});
    EXPECT_TRUE(a.SameContent(b));
    w.run(a, TRect{0, 0, 10, 10}, TRect{20, 20, 40, 40}, TRect{0, 0, 4, 4});
    EXPECT_TRUE(a.SameContent(b));
  }
}
