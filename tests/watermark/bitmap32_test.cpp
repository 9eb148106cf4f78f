#include "watermark/bitmap32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "watermark/blend.h"
#include "watermark/interpolate.h"
#include "watermark/lowlevel.h"
#include "watermark/resamplers.h"
#include "watermark/transformers.h"

namespace {
struct Counter {
  int changes = 0, resizes = 0, areas = 0;
  TRect lastArea;
  void attach(TBitmap32& b) {
    b.OnChange = [this](TObject*) { ++changes; };
    b.OnResize = [this](TObject*) { ++resizes; };
    b.OnAreaChanged = [this](TObject*, const TRect& r, uint32_t) {
      ++areas;
      lastArea = r;
    };
  }
};
}  // namespace

TEST(Bitmap32, SizeChangesAndNotifications) {
  TBitmap32 b;
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.DrawMode(), dmOpaque);
  EXPECT_EQ(b.MasterAlpha(), 255u);
  EXPECT_EQ(b.CombineMode(), cmBlend);
  EXPECT_EQ(b.ResamplerClassName(), "TNearestResampler");
  Counter c;
  c.attach(b);
  EXPECT_TRUE(b.SetSize(-5, 10));
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 10);
  EXPECT_TRUE(b.Empty());
  c = {};
  c.attach(b);
  EXPECT_FALSE(b.SetSize(0, 10));
  EXPECT_TRUE(b.SetSize(3, 2));
  EXPECT_FALSE(b.SetSize(3, 2));
  EXPECT_EQ(c.changes, 1);
  EXPECT_EQ(c.resizes, 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b.Bits()[i], 0u);
  EXPECT_EQ(b.PixelAddress(2, 1), b.Bits() + 5);
}

TEST(Bitmap32, ImpossibleSizeLeavesBitmapEmpty) {
  TBitmap32 b;
  b.SetSize(4, 4);
  try {
    b.SetSize(70000, 70000);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Can't allocate the DIB handle");
  }
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Bits(), nullptr);
}

TEST(Bitmap32, UnpairedEndUpdateRaises) {
  TBitmap32 b;
  EXPECT_THROW(b.EndUpdate(), EAssertionFailed);
  b.BeginUpdate();
  EXPECT_NO_THROW(b.EndUpdate());
}

TEST(Bitmap32, SetAllAlphaTouchesOnlyAlpha) {
  for (int n : {1, 16, 17, 1000}) {
    TBitmap32 b;
    b.SetSize(n, 1);
    for (int i = 0; i < n; ++i) b.Bits()[i] = 0x00102030u + static_cast<uint32_t>(i);
    b.SetAllAlpha(255);
    for (int i = 0; i < n; ++i) ASSERT_EQ(b.Bits()[i], 0xFF102030u + static_cast<uint32_t>(i)) << n;
  }
}

TEST(Bitmap32, ClipOutsideFillsNothingButNotifies) {
  TBitmap32 b;
  b.SetSize(4, 4);
  b.SetClipArea({10, 10, 20, 20});
  EXPECT_EQ(b.ClipRect(), TRect{});
  EXPECT_TRUE(b.Clipping());
  Counter c;
  c.attach(b);
  b.FillWith(0xFFFFFFFFu);
  EXPECT_GE(c.changes, 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b.Bits()[i], 0u);
  b.SetSize(5, 5);
  EXPECT_FALSE(b.Clipping());
  EXPECT_EQ(b.ClipRect(), (TRect{0, 0, 5, 5}));
}

TEST(Bitmap32, Color32AndRects) {
  EXPECT_EQ(Color32(TColor(0x0000FF)), 0xFFFF0000u);
  EXPECT_EQ(Color32(TColor(0x123456)), 0xFF563412u);
  EXPECT_EQ(Color32(clBtnFace) & 0xFF000000u, 0xFF000000u);
  TRect r;
  EXPECT_TRUE(IntersectRects(r, {0, 0, 5, 5}, {5, 0, 9, 5}));  // zero width still meets
  EXPECT_EQ(r, (TRect{5, 0, 5, 5}));
  EXPECT_FALSE(IntersectRects(r, {0, 0, 5, 5}, {6, 0, 9, 5}));
  EXPECT_EQ(r, TRect{});
}

TEST(Bitmap32, AssignFromBitmapsFollowsTheAlphaRules) {
  TBitmap b24;
  b24.SetPixelFormat(pf24bit);
  b24.SetSize(2, 1);
  uint8_t* row = b24.ScanLine(0);
  const uint8_t px[6] = {1, 2, 3, 255, 255, 255};
  std::memcpy(row, px, 6);
  TBitmap32 t;
  t.Assign(&b24);
  ASSERT_EQ(t.Width(), 2);
  EXPECT_EQ(t.PixelAt(0, 0), 0xFF030201u);
  EXPECT_EQ(t.PixelAt(1, 0), 0xFFFFFFFFu);

  // A transparent bitmap: exactly the pixels of its transparent colour lose alpha.
  b24.SetTransparent(true);
  b24.SetTransparentColor(clWhite);
  t.Assign(&b24);
  EXPECT_EQ(t.PixelAt(0, 0), 0xFF030201u);
  EXPECT_EQ(t.PixelAt(1, 0), 0x00FFFFFFu);

  TBitmap b32;
  b32.SetPixelFormat(pf32bit);
  b32.SetSize(1, 1);
  const uint8_t p32[4] = {10, 20, 30, 77};
  std::memcpy(b32.ScanLine(0), p32, 4);
  t.Assign(&b32);
  EXPECT_EQ(t.PixelAt(0, 0), 0x4D1E140Au);

  // And back: a 32-bit bitmap with the same four bytes.
  TBitmap out;
  t.SetPixel(0, 0, 0x80112233u);
  out.Assign(&t);
  EXPECT_EQ(out.PixelFormat(), pf32bit);
  uint32_t v;
  std::memcpy(&v, out.ScanLine(0), 4);
  EXPECT_EQ(v, 0x80112233u);
}

TEST(Bitmap32, AssignNotifiesOnceAndCopiesSettings) {
  TBitmap32 src;
  src.SetSize(2, 2);
  src.FillWith(0x80FF0000u);
  src.SetDrawMode(dmBlend);
  src.SetCombineMode(cmMerge);
  src.SetWrapMode(wmMirror);
  src.SetMasterAlpha(153);
  src.SetOuterColor(0x12345678u);
  TBitmap32 dst;
  Counter c;
  c.attach(dst);
  dst.Assign(&src);
  EXPECT_EQ(c.changes, 1);
  EXPECT_EQ(c.resizes, 1);
  EXPECT_EQ(dst.PixelAt(1, 1), 0x80FF0000u);
  EXPECT_EQ(dst.DrawMode(), dmBlend);
  EXPECT_EQ(dst.CombineMode(), cmMerge);
  EXPECT_EQ(dst.WrapMode(), wmMirror);
  EXPECT_EQ(dst.MasterAlpha(), 153u);
  EXPECT_EQ(dst.OuterColor(), 0x12345678u);
  c = {};
  c.attach(dst);
  dst.Assign(nullptr);
  EXPECT_TRUE(dst.Empty());
  EXPECT_EQ(c.changes, 1);
  TStringList notAPicture;
  EXPECT_THROW(dst.Assign(&notAPicture), EConvertError);
}

// Copied into a host's class-library bitmap, the bitmap tells its handler
// once, when the copy is whole, and its font tells nothing; the handler may
// then free the bitmap.
TEST(Bitmap32, CopyIntoAHostBitmapTellsOnceWhenWhole) {
  TBitmap32 src;
  src.SetSize(3, 2);
  src.FillWith(0x80FF0000u);
  auto host = std::make_unique<TBitmap>();
  int told = 0, fontTold = 0, width = 0;
  host->OnChange = [&](TObject*) {
    ++told;
    width = host->Width();
    host.reset();
  };
  host->Canvas().Font().OnChange = [&](TObject*) { ++fontTold; };
  host->Assign(&src);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(fontTold, 0);
  EXPECT_FALSE(host);
}

TEST(Bitmap32, DataPropertyRoundTripAndHostileSizes) {
  TBitmap32 b;
  b.SetSize(2, 1);
  b.SetPixel(0, 0, 0x04030201u);
  b.SetPixel(1, 0, 0x08070605u);
  TMemoryStream m;
  b.WriteData(m);
  ASSERT_EQ(m.Size(), 16);
  const uint8_t expect[16] = {2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(m.Memory(), expect, 16), 0);
  m.SetPosition(0);
  TBitmap32 r;
  r.ReadData(m);
  EXPECT_TRUE(r.SameContent(b));

  // Sizes that the stream cannot hold are refused before any allocation.
  for (auto [w, h] : {std::pair{2, 2}, std::pair{0x7FFFFFFF, 0x7FFFFFFF}, std::pair{100000, 3}}) {
    TMemoryStream bad;
    bad.WriteValue<int32_t>(w);
    bad.WriteValue<int32_t>(h);
    bad.WriteBuffer(expect + 8, 8);
    bad.SetPosition(0);
    TBitmap32 x;
    x.SetSize(3, 3);
    try {
      x.ReadData(bad);
      FAIL() << w << "x" << h;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message, "Stream read error");
    }
    EXPECT_TRUE(x.Empty());
  }
}

TEST(Bitmap32, SubPixelReads) {
  EXPECT_EQ(GammaCurve[0], 0);
  EXPECT_EQ(GammaCurve[128], 157);
  EXPECT_EQ(GammaCurve[255], 255);

  TBitmap32 b;
  b.SetSize(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) b.SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(0x102030 * (x + 3 * y + 1)));
  b.SetOuterColor(0x11223344u);
  InterpolatePixels = InterpolatePixelsPlain;
  EXPECT_EQ(b.PixelAt256(256, 256), b.PixelAt(1, 1));
  // The MMX form weights a whole pixel by 255 without a rounding bias, once
  // per direction.
  const TColor32 pair[2] = {0xC8C8C8C8u, 0}, below[2] = {0, 0};
  EXPECT_EQ(InterpolatePixelsPlain(255, 255, pair, below), 0xC8C8C8C8u);
  EXPECT_EQ(InterpolatePixelsMMX(255, 255, pair, below), 0xC6C6C6C6u);
  InterpolatePixels = InterpolatePixelsMMX;
  EXPECT_EQ(b.PixelAt256Clipped(-1, 0), b.OuterColor());
  EXPECT_EQ(b.PixelAt256Clipped(0, -1), b.OuterColor());
  EXPECT_EQ(b.PixelAt256Clipped(512, 256), b.PixelAt(2, 1));
  EXPECT_EQ(b.PixelAt256Clipped(256, 512), b.PixelAt(1, 2));
  EXPECT_EQ(b.PixelAt256Clipped(513, 0), b.OuterColor());

  TBitmap32 wide;
  wide.SetSize(10, 1);
  for (int x = 0; x < 10; ++x) wide.SetPixel(x, 0, static_cast<uint32_t>(x));
  wide.SetWrapMode(wmRepeat);
  EXPECT_EQ(wide.PixelAtWrapped(10, 0), 0u);
  EXPECT_EQ(wide.PixelAtWrapped(-1, 0), 9u);
  EXPECT_EQ(wide.PixelAtWrapped(INT32_MIN, INT32_MIN), 2u);  // -2^31 mod 10 = 2
  wide.SetWrapMode(wmMirror);
  EXPECT_EQ(wide.PixelAtWrapped(10, 0), 9u);
  EXPECT_EQ(wide.PixelAtWrapped(INT32_MIN, INT32_MAX), 7u);  // period 20: 12 mirrors to 7

  // An empty clip rectangle or an empty bitmap reads the outer colour.
  wide.SetOuterColor(0xABCDEFu);
  wide.SetClipArea({20, 0, 30, 1});
  EXPECT_EQ(wide.PixelAtWrapped(3, 0), 0xABCDEFu);
  EXPECT_EQ(wide.PixelAtFixedWrapped(3 << 16, 0), 0xABCDEFu);
  EXPECT_EQ(wide.PixelAt256Clipped(0, 0), 0xABCDEFu);
  TBitmap32 empty;
  empty.SetOuterColor(5);
  EXPECT_EQ(empty.PixelAtWrapped(0, 0), 5u);
  EXPECT_EQ(empty.PixelAtFixedClipped(0, 0), 5u);
}

TEST(LowLevel, CoordinateAndFixedPointRoutines) {
  EXPECT_EQ(WrapInto(-1, 0, 9), 9);
  EXPECT_EQ(WrapInto(10, 0, 9), 0);
  EXPECT_EQ(WrapInto(25, 0, 9), 5);
  EXPECT_EQ(MirrorInto(10, 0, 9), 9);
  EXPECT_EQ(MirrorInto(-1, 0, 9), 0);
  EXPECT_EQ(MirrorInto(21, 0, 9), 1);
  // Extreme coordinates fold without overflow: {value, lo, hi, wrapped, mirrored}.
  const int extremes[][5] = {{INT32_MIN, 0, 3, 0, 0},       {INT32_MAX, 0, 3, 3, 0},
                             {INT32_MIN, 0, 2, 1, 1},       {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN},
                             {INT32_MAX, -5, INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MIN, -1, 0, 0, 0}};
  for (const auto& c : extremes) {
    EXPECT_EQ(WrapInto(c[0], c[1], c[2]), c[3]) << c[0] << " " << c[1] << " " << c[2];
    EXPECT_EQ(MirrorInto(c[0], c[1], c[2]), c[4]) << c[0] << " " << c[1] << " " << c[2];
  }
  EXPECT_EQ(LimitToMax(-3, 10), 0);
  EXPECT_EQ(LimitToMax(12, 10), 10);
  EXPECT_EQ(RoundFixed(0x18000), 1);
  EXPECT_EQ(RoundFixed(0x18001), 2);
  EXPECT_EQ(MultiplyFixed(0x20000, 0x18000), 0x30000);
  EXPECT_TRUE(HasMMX());  // every x86-64 processor
}

TEST(LowLevel, FillAndCopyWriteExactlyCountWords) {
  for (auto fill : {FillPixelsPlain, FillPixelsWide})
    for (int n : {0, 1, 2, 3}) {
      uint32_t buf[5] = {9, 9, 9, 9, 9};
      fill(buf, n, 7);
      for (int i = 0; i < 5; ++i) EXPECT_EQ(buf[i], i < n ? 7u : 9u) << n;
    }
  uint32_t buf[3] = {1, 2, 3};
  CopyPixels(buf, buf, 3);
  EXPECT_EQ(buf[2], 3u);
}

// A resize handler that sizes either bitmap again while the pixels are copied
// or read makes the copy refuse instead of running past the pixels.
TEST(Bitmap32, ResizeHandlerDuringAssignOrReadIsRefused) {
  enum Who { Source, TargetSmaller, TargetLarger };
  const struct {
    Who who;
    bool read;
  } cases[] = {{Source, false}, {TargetSmaller, false}, {TargetLarger, false}, {TargetSmaller, true},
               {TargetLarger, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.who << (c.read ? " read" : " assign"));
    TBitmap32 src, dst;
    src.SetSize(4, 4);
    src.FillWith(0xFF112233u);
    TMemoryStream data;
    src.WriteData(data);
    data.SetPosition(0);
    bool first = true;
    dst.OnResize = [&](TObject*) {
      if (!first) return;
      first = false;
      if (c.who == Source) src.SetSize(100, 100);
      else dst.SetSize(c.who == TargetSmaller ? 1 : 50, 1);
    };
    if (c.read)
      EXPECT_THROW(dst.ReadData(data), EReadError);
    else
      EXPECT_THROW(dst.Assign(&src), EBitmapException);
  }
  // Without a handler that interferes, both still copy.
  TBitmap32 src, dst, back;
  src.SetSize(3, 2);
  src.FillWith(0xFF445566u);
  dst.OnResize = [&](TObject*) {};
  dst.Assign(&src);
  EXPECT_TRUE(dst.SameContent(src));
  TMemoryStream data;
  src.WriteData(data);
  data.SetPosition(0);
  back.OnResize = [&](TObject*) {};
  back.ReadData(data);
  EXPECT_TRUE(back.SameContent(src));
}

// Handing an owner back the object it already holds (as a fresh owning
// pointer) must leave that object alive and in use.
TEST(Bitmap32, OwnedPartHandedBackStaysInUse) {
  struct Case {
    const char* name;
    std::function<void(TBitmap32&)> run;
  };
  const Case cases[] = {
      {"resampler", [](TBitmap32& b) {
         TCustomResampler* r = b.Resampler();
         b.SetResampler(std::unique_ptr<TCustomResampler>(r));
         EXPECT_EQ(b.Resampler(), r);
         EXPECT_FALSE(b.ResamplerClassName().empty());
         b.SetResamplerClassName("TLinearResampler");
         EXPECT_EQ(b.ResamplerClassName(), "TLinearResampler");
       }},
      {"kernel", [](TBitmap32& b) {
         b.SetResamplerClassName("TKernelResampler");
         auto* k = dynamic_cast<TKernelResampler*>(b.Resampler());
         ASSERT_NE(k, nullptr);
         TCustomKernel* kernel = k->Kernel();
         k->SetKernel(std::unique_ptr<TCustomKernel>(kernel));
         EXPECT_EQ(k->Kernel(), kernel);
         EXPECT_FALSE(k->KernelClassName().empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap32 b;
    b.SetSize(5, 5);
    c.run(b);
  }
}

// A change handler that frees the bitmap: the general change is not told
// and nothing of the freed bitmap is touched.
TEST(Bitmap32, AnAreaHandlerFreeingTheBitmap) {
  enum Call { WholeChange, AreaChange, Resize };
  for (Call call : {WholeChange, AreaChange, Resize}) {
    SCOPED_TRACE(call);
    auto* b = new TBitmap32;
    b->SetSize(4, 4);
    // What the bitmap's own end tells does not count.
    bool toldAfter = false, freeing = false;
    b->OnAreaChanged = [&](TObject*, const TRect&, uint32_t) {
      if (std::exchange(freeing, true)) return;
      delete b;
      b = nullptr;
    };
    b->OnChange = [&](TObject*) { toldAfter = toldAfter || !b; };
    b->OnResize = [&](TObject*) { toldAfter = toldAfter || !b; };
    if (call == WholeChange)
      b->Changed();
    else if (call == AreaChange)
      b->AreaChanged(Rect(0, 0, 2, 2), AREAINFO_RECT);
    else
      b->SetSize(8, 8);
    EXPECT_FALSE(toldAfter);
  }
}

// A change handler of the bitmap that replaces its resampler or kernel, or
// frees the bitmap, while a setter of that resampler or kernel tells it: the
// setter's object stays alive until the call returns.
TEST(Bitmap32, AHandlerReplacingTheResamplerOrKernelAmidItsSetter) {
  enum Handler { ReplaceResampler, ReplaceKernel, FreeBitmap };
  enum Setter { AccessMode, KernelMode, TableSize, KernelCoeff, KernelByName };
  for (Handler handler : {ReplaceResampler, ReplaceKernel, FreeBitmap})
    for (Setter setter : {AccessMode, KernelMode, TableSize, KernelCoeff, KernelByName}) {
      SCOPED_TRACE(testing::Message() << handler << " " << setter);
      auto* b = new TBitmap32;
      b->SetSize(2, 2);
      b->SetResamplerClassName("TKernelResampler");
      auto* r = dynamic_cast<TKernelResampler*>(b->Resampler());
      ASSERT_NE(r, nullptr);
      r->SetKernelClassName("TCubicKernel");
      int told = 0;
      b->OnChange = [&](TObject*) {
        if (told++) return;
        if (handler == ReplaceResampler) {
          b->SetResamplerClassName("TLinearResampler");
        } else if (handler == ReplaceKernel) {
          r->SetKernelClassName("TLanczosKernel");
        } else {
          delete b;
          b = nullptr;
        }
      };
      if (setter == AccessMode) r->SetPixelAccessMode(pamWrap);
      else if (setter == KernelMode) r->SetKernelMode(kmTableLinear);
      else if (setter == TableSize) r->SetTableSize(64);
      else if (setter == KernelCoeff) dynamic_cast<TCubicKernel*>(r->Kernel())->SetCoeff(-1);
      else r->SetKernelClassName("TMitchellKernel");
      EXPECT_GE(told, 1);
      if (b && handler == ReplaceResampler) {
        EXPECT_EQ(b->ResamplerClassName(), "TLinearResampler");
      }
      delete b;
    }
}

// Each setter tells one change when the value differs and none otherwise;
// the outer colour and unknown or empty resampler names tell nothing.
TEST(Bitmap32, SettersTellOnlyOnADifference) {
  const struct {
    const char* name;
    std::function<void(TBitmap32&)> set;
    int changes;
  } cases[] = {
      {"draw mode same", [](TBitmap32& b) { b.SetDrawMode(dmOpaque); }, 0},
      {"draw mode", [](TBitmap32& b) { b.SetDrawMode(dmTransparent); }, 1},
      {"combine mode same", [](TBitmap32& b) { b.SetCombineMode(cmBlend); }, 0},
      {"combine mode", [](TBitmap32& b) { b.SetCombineMode(cmMerge); }, 1},
      {"wrap mode same", [](TBitmap32& b) { b.SetWrapMode(wmClamp); }, 0},
      {"wrap mode", [](TBitmap32& b) { b.SetWrapMode(wmRepeat); }, 1},
      {"master alpha same", [](TBitmap32& b) { b.SetMasterAlpha(255); }, 0},
      {"master alpha", [](TBitmap32& b) { b.SetMasterAlpha(0); }, 1},
      {"outer colour", [](TBitmap32& b) { b.SetOuterColor(0x80FFFFFFu); }, 0},
      {"resampler same name", [](TBitmap32& b) { b.SetResamplerClassName("TNearestResampler"); }, 0},
      {"resampler empty name", [](TBitmap32& b) { b.SetResamplerClassName(""); }, 0},
      {"resampler other case", [](TBitmap32& b) { b.SetResamplerClassName("tlinearresampler"); }, 0},
      {"resampler unknown", [](TBitmap32& b) { b.SetResamplerClassName("TBoxKernel"); }, 0},
      {"resampler", [](TBitmap32& b) { b.SetResamplerClassName("TDraftResampler"); }, 1},
      {"resampler null", [](TBitmap32& b) { b.SetResampler(nullptr); }, 0},
      {"clip area", [](TBitmap32& b) { b.SetClipArea({1, 1, 2, 2}); }, 0},
      {"inside an update", [](TBitmap32& b) {
         b.BeginUpdate();
         b.SetDrawMode(dmBlend);
         b.FillArea(0, 0, 1, 1, 5);
         b.EndUpdate();
       }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap32 b;
    b.SetSize(3, 3);
    const std::string resampler = b.ResamplerClassName();
    Counter n;
    n.attach(b);
    c.set(b);
    EXPECT_EQ(n.changes, c.changes);
    EXPECT_EQ(n.areas, c.changes);
    EXPECT_EQ(n.resizes, 0);
    if (std::string(c.name).rfind("resampler", 0) == 0 && c.changes == 0) {
      EXPECT_EQ(b.ResamplerClassName(), resampler);
    }
  }
  // An unpaired EndUpdate leaves the count; the destructor tells the resize only.
  TBitmap32 b;
  b.BeginUpdate();
  b.EndUpdate();
  EXPECT_THROW(b.EndUpdate(), EAssertionFailed);
  EXPECT_EQ(b.UpdateCount(), 0);
  auto gone = std::make_unique<TBitmap32>();
  gone->SetSize(2, 2);
  Counter n;
  n.attach(*gone);
  gone.reset();
  EXPECT_EQ(n.changes, 0);
  EXPECT_EQ(n.resizes, 1);
}

// The area a fill reports is the one asked for; the clip rectangle in its
// three forms; lock counting.
TEST(Bitmap32, ClipFormsFillAreaAndLocks) {
  TBitmap32 b;
  b.SetSize(4, 3);
  b.SetClipArea({-2, 1, 3, 9});
  EXPECT_EQ(b.ClipRect(), (TRect{0, 1, 3, 3}));
  EXPECT_EQ(b.FixedClipRect(), (TRect{0, 1 << 16, 3 << 16, 3 << 16}));
  EXPECT_EQ(b.ClipRect256(), (TRect{0, 256, 768, 768}));
  EXPECT_TRUE(b.Clipping());
  b.ClearClipArea();
  EXPECT_FALSE(b.Clipping());
  Counter n;
  n.attach(b);
  b.FillArea(1, 1, 3, 2, 0xFF00FF00u);
  EXPECT_EQ(n.lastArea, (TRect{1, 1, 3, 2}));
  EXPECT_EQ(n.changes, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b.PixelAt(x, y), y == 1 && x >= 1 && x < 3 ? 0xFF00FF00u : 0u);
  b.Lock();
  b.Lock();
  EXPECT_EQ(b.LockCount(), 2);
  b.Unlock();
  b.Unlock();
  EXPECT_EQ(b.LockCount(), 0);
  // Copied out to anything but a class-library bitmap or picture: refused.
  TStringList notAPicture;
  EXPECT_THROW(notAPicture.Assign(&b), EConvertError);
}

TEST(Bitmap32, FloatAndFixedRectangles) {
  EXPECT_EQ(FixedFromFloat(1.5f), 0x18000);
  EXPECT_EQ(FixedFromFloat(0.5f / 65536), 0);  // half to even
  EXPECT_EQ(FixedFromFloat(1.5f / 65536), 2);
  EXPECT_EQ(FixedFromInt(-1), -65536);
  const TFloatRect f{0.5f, 1.5f, 2.5f, 2.2f};
  EXPECT_EQ(RectFromFloatRect(f, 0), (TRect{0, 2, 2, 2}));
  EXPECT_EQ(RectFromFloatRect(f, 1), (TRect{0, 1, 3, 3}));
  EXPECT_EQ(RectFromFloatRect({3.2f, 4.5f, 1.1f, 1.0f}, 2), (TRect{4, 5, 4, 5}));
  EXPECT_EQ(FixedRectFromRect({1, -2, 3, 4}), (TRect{1 << 16, -(2 << 16), 3 << 16, 4 << 16}));
  const TFloatRect back = FloatRectFromRect({1, -2, 3, 4});
  EXPECT_EQ(back.Top, -2.0f);
  TRect r{1, 2, 3, 4};
  InflateRectBy(r, 1, 2);
  EXPECT_EQ(r, (TRect{0, 0, 4, 6}));
  OffsetRectBy(r, -1, 3);
  EXPECT_EQ(r, (TRect{-1, 3, 3, 9}));
  EXPECT_TRUE(RectIsEmpty({0, 0, 0, 5}));
  EXPECT_FALSE(RectIsEmpty({0, 0, 1, 1}));
  EXPECT_TRUE(IntersectRects(r, r, {0, 0, 2, 4}));  // the target may be an input
  EXPECT_EQ(r, (TRect{0, 3, 2, 4}));
}

// The processor tests read the bits their table names; the clamps, the
// signed division and the (absent) theme binding.
TEST(LowLevel, FeatureBitsClampsAndDivision) {
  const bool family5 = HasCPUID() && ((ProcessorSignature() >> 8) & 0xF) >= 5;
  const uint32_t standard = StandardFeatures(), extended = HasExtendedLeaves() ? ExtendedFeatures() : 0;
  const bool want[6] = {(standard & 0x00800000u) != 0, (standard & 0x02000000u) || (extended & 0x00400000u),
                        (standard & 0x02000000u) != 0, (standard & 0x04000000u) != 0,
                        (extended & 0x80000000u) != 0, (extended & 0x40000000u) != 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(CpuHasFeature(i), family5 && want[i]) << i;
  EXPECT_EQ(HasExtendedMMX(), CpuHasFeature(1));
  EXPECT_EQ(Has3DNow(), CpuHasFeature(4));
  EXPECT_GE(CountProcessors(), 1);
  EXPECT_FALSE(LoadThemeLibrary());
  EXPECT_FALSE(ThemesActive());

  const int clamps[][2] = {{-1, 0}, {0, 0}, {128, 128}, {255, 255}, {256, 255}, {INT32_MIN, 0}, {INT32_MAX, 255}};
  for (const auto& c : clamps) EXPECT_EQ(ClampChannel(c[0]), c[1]) << c[0];
  EXPECT_EQ(LimitTo(-5, -2, 3), -2);
  EXPECT_EQ(LimitTo(9, -2, 3), 3);
  EXPECT_EQ(LimitTo(1, -2, 3), 1);
  const int divisions[][4] = {{7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {INT32_MIN, 1, INT32_MIN, 0}};
  for (const auto& d : divisions) {
    int r = 99;
    EXPECT_EQ(DivideWithRemainder(d[0], d[1], r), d[2]) << d[0] << "/" << d[1];
    EXPECT_EQ(r, d[3]) << d[0] << "/" << d[1];
  }
  int r = 0;
  EXPECT_THROW(DivideWithRemainder(5, 0, r), EDivByZero);
  EXPECT_THROW(DivideWithRemainder(INT32_MIN, -1, r), EIntOverflow);
  // A target inside the source run repeats words, as a forward copy does.
  uint32_t run[4] = {1, 2, 3, 4};
  CopyPixels(run, run + 1, 3);
  EXPECT_EQ(run[3], 1u);
}

// The 16.16 readers round to 8.8 and the wrapped one mixes across the wrap;
// the gamma curve follows its exponent.
TEST(Bitmap32, FixedPointReadsAndGamma) {
  TBitmap32 b;
  b.SetSize(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) b.SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(0x400000 * x + 0x40 * y));
  for (const TFixed x : {0x10000, 0x10080, 0x1807F, 0x18080, 0x2FF00, 0x2FFFF, 0x30000, -0x80})
    for (const TFixed y : {0x0, 0x8000, 0x1FF80}) {
      EXPECT_EQ(b.PixelAtFixedClipped(x, y), b.PixelAt256Clipped((x + 127) >> 8, (y + 127) >> 8)) << x << "," << y;
      // The unchecked form needs a pixel right of and below the one it reads.
      if (x >= 0 && ((x + 127) >> 16) < 3) {
        EXPECT_EQ(b.PixelAtFixed(x, y), b.PixelAt256((x + 127) >> 8, (y + 127) >> 8)) << x << "," << y;
      }
    }
  for (TWrapMode mode : {wmClamp, wmRepeat, wmMirror}) {
    SCOPED_TRACE(int(mode));
    b.SetWrapMode(mode);
    EXPECT_EQ(b.PixelAtFixedWrapped(FixedFromInt(2), FixedFromInt(1)), b.PixelAt(2, 1));
    // Half way between the last column and the one the mode puts after it.
    const int after = mode == wmRepeat ? 0 : 3;
    EXPECT_EQ(b.PixelAtFixedWrapped(FixedFromInt(3) + 0x8000, FixedFromInt(1)),
              CombineColor(b.PixelAt(after, 1), b.PixelAt(3, 1), 128));
  }
  BuildGammaCurve(1.0f);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(GammaCurve[i], i);
  BuildGammaCurve(2.0f);
  EXPECT_EQ(GammaCurve[128], 64);  // 64.25
  BuildGammaCurve(0.7f);
  EXPECT_EQ(GammaCurve[128], 157);
}

// The copies between a picture and the bitmap in every pixel format, one bit
// included: colours arrive opaque and go back to the same pixel values.
TEST(Bitmap32, CopiesThroughEveryPixelFormat) {
  for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    SCOPED_TRACE(int(pf));
    TBitmap pic;
    pic.SetPixelFormat(pf);
    pic.SetSize(9, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 9; ++x) pic.SetPixelColor(x, y, (x + y) % 2 ? clWhite : clBlack);
    TBitmap32 part;
    part.SetSize(8, 2);
    CopyBitmapToBitmap32(pic, part, 1, 0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x) {
        // The picture's own colour, white at full scale in every format.
        const TColor32 want = Color32(pic.PixelColor(x + 1, y));
        ASSERT_EQ(part.PixelAt(x, y) | (pf == pf32bit ? 0xFF000000u : 0u), want) << x << "," << y;
        ASSERT_EQ(want, (x + 1 + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
      }
    // Inverted and copied back at the same place: each pixel holds what the
    // picture holds for the other colour.
    const TColor held[2] = {pic.PixelColor(0, 0), pic.PixelColor(1, 0)};
    for (int i = 0; i < 16; ++i)
      part.Bits()[i] = ((part.Bits()[i] ^ Color32(held[0])) & 0xFFFFFFu) == 0 ? Color32(held[1]) : Color32(held[0]);
    CopyBitmap32ToBitmap(part, pic, 1, 0);
    EXPECT_EQ(pic.PixelColor(0, 0), held[0]);
    for (int y = 0; y < 2; ++y)
      for (int x = 1; x < 9; ++x) ASSERT_EQ(pic.PixelColor(x, y), held[(x + y + 1) % 2]) << x << "," << y;
  }
}

// A resize handler of the target that frees it while Assign or ReadData
// sizes it: the call ends without touching the freed bitmap.
TEST(Bitmap32, AResizeHandlerFreeingTheTargetAmidACopy) {
  enum Source { FromBitmap32, FromClassBitmap, FromNothing, FromStream };
  for (Source source : {FromBitmap32, FromClassBitmap, FromNothing, FromStream}) {
    SCOPED_TRACE(source);
    TBitmap32 src;
    src.SetSize(3, 2);
    src.FillWith(0xFF112233u);
    TBitmap host;
    host.SetPixelFormat(pf24bit);
    host.SetSize(3, 2);
    TMemoryStream data;
    src.WriteData(data);
    data.SetPosition(0);
    auto* dst = new TBitmap32;
    dst->SetSize(1, 1);
    int told = 0;
    bool freeing = false;
    dst->OnResize = [&](TObject*) {
      if (std::exchange(freeing, true)) return;  // the one its own end tells
      ++told;
      delete dst;
      dst = nullptr;
    };
    if (source == FromBitmap32) dst->Assign(&src);
    else if (source == FromClassBitmap) dst->Assign(&host);
    else if (source == FromNothing) dst->Assign(nullptr);
    else dst->ReadData(data);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(dst, nullptr);
  }
}

// The target's resize handler frees the source being copied: the copy is
// refused and the target is left whole.
TEST(Bitmap32, AResizeHandlerFreeingTheSourceAmidACopy) {
  auto* src = new TBitmap32;
  src->SetSize(3, 2);
  TBitmap32 dst;
  dst.OnResize = [&](TObject*) {
    delete src;
    src = nullptr;
  };
  EXPECT_THROW(dst.Assign(src), EBitmapException);
  EXPECT_EQ(src, nullptr);
  EXPECT_EQ(dst.Width(), 3);
  EXPECT_EQ(dst.UpdateCount(), 0);
}

// A handle handler that frees the bitmap while its size changes: nothing of
// it is told or touched afterwards.
TEST(Bitmap32, AHandleHandlerFreeingTheBitmap) {
  for (int size : {4, 0}) {
    SCOPED_TRACE(size);
    auto* b = new TBitmap32;
    b->SetSize(2, 2);
    bool freeing = false, toldAfter = false;
    b->OnHandleChanged = [&](TObject*) {
      if (std::exchange(freeing, true)) return;
      delete b;
      b = nullptr;
    };
    b->OnChange = [&](TObject*) { toldAfter = toldAfter || !b; };
    b->OnResize = [&](TObject*) { toldAfter = toldAfter || !b; };
    EXPECT_TRUE(b->SetSize(size, size));
    EXPECT_EQ(b, nullptr);
    EXPECT_FALSE(toldAfter);
  }
}

namespace {
// A graphic of a host's own class: its drawing runs the host's code.
class HostGraphic : public TGraphic {
public:
  int Width() const override { return 3; }
  int Height() const override { return 2; }
  void Draw(TCanvas& canvas, const TRect& dest) override {
    canvas.Brush().Color = clRed;
    canvas.FillRect(dest);
    if (OnDraw) OnDraw();
  }
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&) override {}
  std::function<void()> OnDraw;
};
}  // namespace

// Handlers (and a host graphic's drawing) that free the bitmap, the other
// bitmap or the source amid a copy, a settings copy or a clipped fill: the
// call ends without touching what is gone, and a copy whose source is gone
// or whose target changed size refuses.
TEST(Bitmap32, HandlersFreeingWhatACallWorksOn) {
  enum Outcome { Ends, Refuses };
  const struct {
    const char* name;
    Outcome outcome;
    std::function<void(TBitmap32*& dst, bool& freed)> run;
  } cases[] = {
      {"host bitmap freed by the target's resize handler", Refuses,
       [](TBitmap32*& dst, bool&) {
         auto* src = new TBitmap;
         src->SetPixelFormat(pf24bit);
         src->SetSize(3, 2);
         dst->OnResize = [src](TObject*) mutable { delete std::exchange(src, nullptr); };
         dst->Assign(src);
       }},
      {"picture freed by the target's resize handler", Refuses,
       [](TBitmap32*& dst, bool&) {
         auto* pic = new TPicture;
         pic->Bitmap().SetPixelFormat(pf8bit);
         pic->Bitmap().SetSize(3, 2);
         dst->OnResize = [pic](TObject*) mutable { delete std::exchange(pic, nullptr); };
         dst->Assign(pic);
       }},
      {"graphic freed by the target's resize handler", Refuses,
       [](TBitmap32*& dst, bool&) {
         auto* g = new HostGraphic;
         dst->OnResize = [g](TObject*) mutable { delete std::exchange(g, nullptr); };
         dst->Assign(g);
       }},
      {"graphic drawing frees the target", Ends,
       [](TBitmap32*& dst, bool& freed) {
         HostGraphic g;
         g.OnDraw = [&] { delete std::exchange(dst, nullptr); freed = true; };
         dst->Assign(&g);
       }},
      {"graphic drawing resizes the target", Refuses,
       [](TBitmap32*& dst, bool&) {
         HostGraphic g;
         g.OnDraw = [&] { dst->SetSize(1, 1); };
         dst->Assign(&g);
       }},
      {"area handler frees the bitmap amid a clipped fill", Ends,
       [](TBitmap32*& dst, bool& freed) {
         dst->SetSize(4, 4);
         dst->SetClipArea(TRect{1, 1, 3, 3});
         dst->OnAreaChanged = [&](TObject*, const TRect&, uint32_t) { delete std::exchange(dst, nullptr); freed = true; };
         dst->FillWith(0xFF00FF00u);
       }},
      {"target's change handler frees the target amid a settings copy", Ends,
       [](TBitmap32*& dst, bool& freed) {
         TBitmap32 src;
         src.SetDrawMode(dmBlend);
         src.SetCombineMode(cmMerge);
         dst->OnChange = [&](TObject*) { delete std::exchange(dst, nullptr); freed = true; };
         src.CopySettingsTo(*dst);
       }},
      {"target's change handler frees the source amid a settings copy", Ends,
       [](TBitmap32*& dst, bool&) {
         auto* src = new TBitmap32;
         src->SetDrawMode(dmBlend);
         src->SetCombineMode(cmMerge);
         src->SetResamplerClassName("TKernelResampler");
         dst->OnChange = [&](TObject*) { delete std::exchange(src, nullptr); };
         src->CopySettingsTo(*dst);
         EXPECT_EQ(src, nullptr);
         EXPECT_EQ(dst->DrawMode(), dmBlend);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* dst = new TBitmap32;
    bool freed = false;
    if (c.outcome == Refuses)
      EXPECT_THROW(c.run(dst, freed), EBitmapException);
    else
      EXPECT_NO_THROW(c.run(dst, freed));
    EXPECT_EQ(dst == nullptr, freed);
    if (!dst) continue;
    EXPECT_EQ(dst->UpdateCount(), 0);
    dst->OnResize = nullptr;
    dst->OnChange = nullptr;
    delete dst;
  }
}

// The combine mode picks the row routine from a table of two: a value beyond
// the enumeration is ignored, and drawing still blends.
TEST(Bitmap32, CombineModeBeyondItsValuesIsIgnored) {
  TBitmap32 src, dst;
  src.SetSize(2, 1);
  src.FillWith(0x80FF0000u);
  dst.SetSize(2, 1);
  dst.FillWith(0xFF0000FFu);
  src.SetDrawMode(dmBlend);
  src.SetCombineMode(cmMerge);
  int told = 0;
  src.OnChange = [&](TObject*) { ++told; };
  for (int v : {2, 7, 255}) src.SetCombineMode(static_cast<TCombineMode>(v));
  EXPECT_EQ(src.CombineMode(), cmMerge);
  EXPECT_EQ(told, 0);
  src.DrawTo(dst, 0, 0);
  EXPECT_EQ(dst.PixelAt(1, 0), MergeColor(0x80FF0000u, 0xFF0000FFu));
}

// The texts of the bitmap's own failures.
TEST(Bitmap32, FailureTexts) {
  const struct {
    const char* name;
    std::function<void()> run;
    const char* text;
  } cases[] = {
      {"unpaired end", [] { TBitmap32().EndUpdate(); }, "Unpaired TThreadPersistent.EndUpdate"},
      {"assign from", [] {
         TBitmap32 b;
         TStringList list;
         b.Assign(&list);
       }, "Cannot assign a TStringList to a TBitmap32"},
      {"assign to", [] {
         TBitmap32 b;
         TStringList list;
         list.Assign(&b);
       }, "Cannot assign a TBitmap32 to a TStringList"},
      {"forward", [] { TTransformation().ForwardPoint({1, 1}); }, "Forward transformation is not implemented in TTransformation."},
  };
  for (const auto& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, c.text) << c.name;
    }
  }
}

// A size change tells the handle, the area and the change, then the resize;
// a failed one tells the handle only.
TEST(Bitmap32, SizeChangeTellsInOrder) {
  TBitmap32 b;
  std::string told;
  b.OnHandleChanged = [&](TObject*) { told += 'H'; };
  b.OnAreaChanged = [&](TObject*, const TRect&, uint32_t) { told += 'A'; };
  b.OnChange = [&](TObject*) { told += 'C'; };
  b.OnResize = [&](TObject*) { told += 'R'; };
  b.SetSize(2, 2);
  EXPECT_EQ(told, "HACR");
  told.clear();
  EXPECT_THROW(b.SetSize(70000, 70000), Exception);
  EXPECT_EQ(told, "H");
  EXPECT_EQ(b.Width(), 0);
}
