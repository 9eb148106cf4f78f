// Rules of the decoding pipeline that hold whatever the camera: what a load
// clears in the parameters and the options that cannot change the picture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/streams.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/raw/camera_raw.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

// A headerless file known by its size, a flat field of one value.
Bytes PcCam(uint8_t value) {
  Bytes b(787456, 0);
  std::memset(b.data() + 1024, value, 768 * 1024);
  return b;
}

TEST(RawPipelineRules, ParametersAndOptionsWithoutEffect) {
  Decode plain;
  plain.Run(PcCam(90));
  ASSERT_FALSE(plain.aborting);
  struct Case {
    const char* name;
    void (*set)(TIOParamsVals&);
    bool preview;
  };
  const Case cases[] = {
      // The interpolation is always the bilinear one.
      {"quick interpolation cleared", [](TIOParamsVals& p) { p.RawQuickInterpolate = false; }, false},
      {"quick interpolation set", [](TIOParamsVals& p) { p.RawQuickInterpolate = true; }, false},
      // A colour table left by an earlier load is dropped.
      {"a palette left behind",
       [](TIOParamsVals& p) {
         p.Palette.assign(16, TRGB{1, 2, 3});
         p.PaletteCount = 16;
       },
       false},
      {"a palette left behind, header only",
       [](TIOParamsVals& p) {
         p.Palette.assign(4, TRGB{1, 2, 3});
         p.PaletteCount = 4;
         p.OriginalWidth = 7;
         p.OriginalHeight = 9;
       },
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Decode d;
    k.set(d.io.Params());
    d.Run(PcCam(90), k.preview);
    ASSERT_FALSE(d.aborting);
    EXPECT_TRUE(d.io.Params().Palette.empty());
    EXPECT_EQ(d.io.Params().PaletteCount, 0);
    EXPECT_EQ(d.io.Params().OriginalWidth, 1022);
    EXPECT_EQ(d.io.Params().OriginalHeight, 766);
    if (k.preview) continue;
    ASSERT_EQ(d.bitmap.Width(), plain.bitmap.Width());
    for (int y : {0, 383, 765})
      for (int x : {0, 511, 1021}) EXPECT_EQ(d.bitmap.ReadRGBAt(x, y), plain.bitmap.ReadRGBAt(x, y));
  }
}

// A progress handler frees the caller's picture amid the decode, on the
// caller's thread or the component's own: the load ends with its reason and
// nothing is written into the freed picture.
TEST(RawPipelineRules, ProgressHandlerFreeingThePicture) {
  IERegisterCameraRawFormat();
  const Bytes file = PcCam(90);
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "queued" : "on the caller's thread");
    TIEMemStream s(file.data(), int64_t(file.size()));
    TDudarEzIO io;
    auto picture = std::make_unique<TIEBitmap>();
    io.AttachBitmap(picture.get());
    io.SetAsyncMode(async);
    std::atomic<bool> freed{false};
    io.SetOnProgress([&](TObject*, int32_t per) {
      if (per <= 0 || per >= 100 || freed.exchange(true)) return;
      picture.reset();
    });
    io.LoadFromStream(s);
    io.WaitForIOThreads(false);
    ASSERT_TRUE(freed) << "no progress amid the decode";
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(io.GetAbortReason().empty());
    EXPECT_EQ(io.GetIEBitmap(), nullptr);
  }
  IEUnregisterFormatOps(ioftCameraRaw);
  IESetDetectTest(idsCameraRaw, nullptr);
}

}  // namespace
