// The built-in CMYK profile and the CMYK <-> RGB conversions through it.
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "imaging/core/bitmap.h"
#include "imaging/core/zlib_streams.h"
#include "imaging/io/formats/cmyk_profile_data.h"
#include "imaging/io/formats/scanline_convert.h"
#include "imaging/io/image_io.h"
#include "imaging/io/metadata/icc_profile.h"

namespace {

// The stored profile inflates to about 150 KB; a little room above that, and
// no more, is what a damaged store may ask for.
constexpr int64_t kProfileMaxBytes = int64_t(1) << 20;

// Failed is kept apart from Untried so that a build that went wrong is not tried again for each
// pixel or row.
enum class TProfileState { Untried, Ready, Failed };

// Built on first use. The handles are written under the lock and then published through state, so
// a thread that reads Ready with acquire order can use both transforms without locking.
struct TCmykProfile {
  std::mutex lock;
  std::atomic<TProfileState> state{TProfileState::Untried};
  std::unique_ptr<TIEICC> cmyk;
  std::unique_ptr<TIEICC> srgb;
  cmsHTRANSFORM toRgb = nullptr;
  cmsHTRANSFORM toCmyk = nullptr;

  // Copes with a half-built set, and leaves every handle null so a second call does nothing. It
  // does not touch state or take the lock; callers that share the object do both.
  void Free() {
    if (toRgb != nullptr) cmsDeleteTransform(toRgb);
    if (toCmyk != nullptr) cmsDeleteTransform(toCmyk);
    toRgb = toCmyk = nullptr;
    cmyk.reset();
    srgb.reset();
  }
  ~TCmykProfile() { Free(); }
};

TCmykProfile& Profile() {
  static TCmykProfile profile;
  return profile;
}

std::atomic<bool> gConvertersInstalled{false};

// The profile path applies only while the converters are installed (the I/O
// unit is started) and the setting asks for it.
bool ProfileWanted() { return gConvertersInstalled.load(std::memory_order_acquire) && UseCmykProfile; }

// Stored bytes are 255 minus each ink; the engine takes ink amounts.
inline uint16_t InkOfStored(uint8_t stored) { return static_cast<uint16_t>(257 * (255 - stored)); }

// Returns false with rgb untouched when the profile path does not apply. Otherwise the 16-bit
// results are cut to their high bytes. A stored 155 means ink 100 and enters the engine as 25700.
bool ProfileCmykToRgb(TCMYK cmyk, TRGB& rgb) {
  if (!ProfileWanted() || !InitCmykProfile()) return false;
  const std::array<uint16_t, 4> in = {InkOfStored(cmyk.c), InkOfStored(cmyk.m), InkOfStored(cmyk.y),
                                      InkOfStored(cmyk.k)};
  std::array<uint16_t, 3> out{};
  cmsDoTransform(Profile().toRgb, in.data(), out.data(), 1);
  rgb = IEMakeRGB(static_cast<uint8_t>(out[0] >> 8), static_cast<uint8_t>(out[1] >> 8),
                  static_cast<uint8_t>(out[2] >> 8));
  return true;
}

bool ProfileRgbToCmyk(TRGB rgb, TCMYK& cmyk) {
  if (!ProfileWanted() || !InitCmykProfile()) return false;
  const std::array<uint16_t, 3> in = {static_cast<uint16_t>(rgb.r * 257), static_cast<uint16_t>(rgb.g * 257),
                                      static_cast<uint16_t>(rgb.b * 257)};
  std::array<uint16_t, 4> out{};
  cmsDoTransform(Profile().toCmyk, in.data(), out.data(), 1);
  // Inverse of InkOfStored: ink 25700 has the high byte 100, which flips to 155; full ink, 65535,
  // is stored as 0.
  const auto stored = [](uint16_t ink) { return static_cast<uint8_t>((ink >> 8) ^ 0xFF); };
  cmyk = TCMYK{stored(out[0]), stored(out[1]), stored(out[2]), stored(out[3])};
  return true;
}

}  // namespace

// An inflate error comes back as an empty vector, so no exception leaves here.
std::vector<uint8_t> IEBuiltInCmykProfile() {
  try {
    return InflateBuffer(kCoatedCmykProfileZ, static_cast<int64_t>(kCoatedCmykProfileZSize), 0,
                         kProfileMaxBytes);
  } catch (const std::exception&) {
    return {};
  }
}

// Cheap enough to call before each conversion: once the outcome is known, it costs one atomic
// load. A failure stays in force until IEFreeCmykProfile resets the state.
bool InitCmykProfile() {
  TCmykProfile& p = Profile();
  TProfileState state = p.state.load(std::memory_order_acquire);
  if (state != TProfileState::Untried) return state == TProfileState::Ready;
  const std::lock_guard<std::mutex> guard(p.lock);
  // Another thread may have finished the build while this one waited. The mutex already orders the
  // memory, so a relaxed load is enough.
  state = p.state.load(std::memory_order_relaxed);
  if (state != TProfileState::Untried) return state == TProfileState::Ready;

  const std::vector<uint8_t> bytes = IEBuiltInCmykProfile();
  p.cmyk = std::make_unique<TIEICC>();
  p.cmyk->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // The transforms below read four channels per pixel, so a profile of another colour space must
  // be refused here.
  bool ok = p.cmyk->HasProfile() && p.cmyk->ColorSpace() == cmsSigCmykData;
  if (ok) {
    p.srgb = std::make_unique<TIEICC>();
    ok = p.srgb->OpenDefaultProfile();
  }
  if (ok) {
    // No one-pixel cache: the transforms are shared by every thread.
    const cmsUInt32Number flags = cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_NOCACHE;
    auto* cmyk = static_cast<cmsHPROFILE>(p.cmyk->GetSystemProfile());
    auto* srgb = static_cast<cmsHPROFILE>(p.srgb->GetSystemProfile());
    p.toRgb = cmsCreateTransform(cmyk, TYPE_CMYK_16, srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, flags);
    p.toCmyk = cmsCreateTransform(srgb, TYPE_RGB_16, cmyk, TYPE_CMYK_16, INTENT_RELATIVE_COLORIMETRIC, flags);
    ok = p.toRgb != nullptr && p.toCmyk != nullptr;
  }
  // One transform may exist without the other; neither is kept unless both were made.
  if (!ok) p.Free();
  // Must come last: the release store is what makes the handles visible to threads that skip the
  // lock.
  p.state.store(ok ? TProfileState::Ready : TProfileState::Failed, std::memory_order_release);
  return ok;
}

// Going back to Untried lets the next conversion rebuild the profile, even after a failed attempt.
void IEFreeCmykProfile() {
  TCmykProfile& p = Profile();
  const std::lock_guard<std::mutex> guard(p.lock);
  p.Free();
  p.state.store(TProfileState::Untried, std::memory_order_release);
}

// The flag goes up first, because the converters test it and would return false if called before
// it was set.
void IEInstallCmykProfileConverters() {
  gConvertersInstalled.store(true, std::memory_order_release);
  IESetCmykConverters(TIECmykConverters{.toRgb = ProfileCmykToRgb, .toCmyk = ProfileRgbToCmyk});
}

// Reverse order of installing. The built profile stays in memory until IEFreeCmykProfile.
void IERemoveCmykProfileConverters() {
  IESetCmykConverters(TIECmykConverters{});
  gConvertersInstalled.store(false, std::memory_order_release);
}

// Stride 4 holds inverted bytes; stride 6 holds plain ink amounts in its first four bytes, and the
// other two are skipped. On false, dst is untouched.
bool IECmykRowToBgrThroughProfile(const uint8_t* src, int stride, uint8_t* dst, int count) {
  if (count <= 0 || (stride != 4 && stride != 6)) return false;
  if (!ProfileWanted() || !InitCmykProfile()) return false;
  // A row at a time in pieces, so a wide row needs no large buffer.
  constexpr int kPiece = 512;
  std::array<uint16_t, 4 * kPiece> in;
  std::array<uint16_t, 3 * kPiece> out;
  for (int done = 0; done < count;) {
    // A row of 1200 pixels goes through as 512, 512 and 176; only the filled part of the buffers
    // is converted.
    const int n = std::min(count - done, kPiece);
    for (int i = 0; i < n; ++i, src += stride)
      for (int c = 0; c < 4; ++c)
        in[4 * i + c] = stride == 4 ? InkOfStored(src[c]) : static_cast<uint16_t>(257 * src[c]);
    cmsDoTransform(Profile().toRgb, in.data(), out.data(), static_cast<cmsUInt32Number>(n));
    for (int i = 0; i < n; ++i, dst += 3) {
      // The engine delivers red first, while the target row wants blue first.
      dst[0] = static_cast<uint8_t>(out[3 * i + 2] >> 8);
      dst[1] = static_cast<uint8_t>(out[3 * i + 1] >> 8);
      dst[2] = static_cast<uint8_t>(out[3 * i] >> 8);
    }
    done += n;
  }
  return true;
}
