#pragma once
// One ICC colour profile kept as the raw bytes of the file, opened through the
// colour-management engine (LittleCMS 2) and able to translate pixels into the
// colour space of another profile.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes.h"

class TIEBitmap;

// Pixel layouts of TIEICC::Transform (the top bit of a code is ignored).
enum : int {
  iccRGB8 = 0,        // red, green, blue
  iccBGR8 = 1,        // blue, green, red (the library's 24-bit rows)
  iccCMYKInv8 = 2,    // C, M, Y, K each stored as 255 minus its value
  iccCMYK8 = 3,       // C, M, Y, K
  iccLab8 = 4,        // the library's Lab bytes: L x 2.5, signed a, signed b
  iccGray8 = 5,       // gray
  iccRGB16 = 6,       // red, green, blue 16-bit, machine order
  iccRGB16BE = 7,     // red, green, blue 16-bit, big-endian
  iccThreeChannel8 = 8,
};

class TIEICC : public TObject {
public:
  TIEICC() = default;
  ~TIEICC() override;
  TIEICC(const TIEICC&) = delete;
  TIEICC& operator=(const TIEICC&) = delete;
  const char* ClassName() const override { return "TIEICC"; }

  // Copies the raw bytes (and the applied mark) and opens them again.
  void Assign(const TIEICC& source);

  // Clear, copy the bytes, open them.
  void LoadFromBuffer(const void* data, int64_t length);
  // Opens the raw bytes; the text tags are read whether or not that succeeds.
  bool OpenRawProfile();
  // Clears and opens the engine's sRGB profile.
  bool OpenDefaultProfile();
  void Clear();
  void CloseProfile();
  bool HasProfile() const { return systemProfile_ != nullptr; }
  bool HasTransform() const { return systemTransform_ != nullptr; }
  // Releasing a transform means the pixels have been converted: Applied.
  void FreeTransform();
  void SaveToStream(TStream& stream, bool withoutLength) const;

  // Converts count pixels from input (inputFormat) into output (outputFormat)
  // in the colour space of dest. Output is written for iccBGR8 and
  // iccCMYKInv8 only. True when a transform exists. intent and flags only key
  // the cached transform.
  bool Transform(TIEICC& dest, int inputFormat, int64_t count, void* output, const void* input, int flags,
                 int intent, int outputFormat);
  // Converts the whole bitmap in place into the target pixel format (ie8g,
  // ie24RGB, ieCMYK, ieRGB48, ieCIELab for both); false for other formats.
  bool ConvertBitmap(TIEBitmap& bitmap, int targetPixelFormat, TIEICC& dest);

  void ReadTextTags();

  // The profile's colour space signature (LittleCMS cmsColorSpaceSignature),
  // 0 when no profile is open.
  uint32_t ColorSpace() const;

  const uint8_t* RawProfile() const { return raw_.empty() ? nullptr : raw_.data(); }
  int32_t RawLength() const { return static_cast<int32_t>(raw_.size()); }
  // The profile bytes as stored in the file.
  const std::vector<uint8_t>& GetRawProfile() const { return raw_; }
  // The engine's profile handle (cmsHPROFILE), nullptr when none is open.
  void* GetSystemProfile() const { return systemProfile_; }
  // Set when a transform of this profile was released (the pixels were
  // converted through it); only Clear takes it back.
  bool GetApplied() const { return applied_; }
  // The texts of the profile's "cprt" and "desc" tags.
  const std::string& GetCprtText() const { return cprtText_; }
  const std::string& GetDescText() const { return descText_; }

private:
  std::vector<uint8_t> raw_;
  void* systemProfile_ = nullptr;  // cmsHPROFILE
  bool applied_ = false;
  int cachedInputFormat_ = -1;
  int cachedOutputFormat_ = -1;
  int cachedIntent_ = -1;
  int cachedFlags_ = -1;
  void* systemTransform_ = nullptr;  // cmsHTRANSFORM
  std::string cprtText_;
  std::string descText_;
};

// The colour-management engine is linked in; always true.
bool IELoadColorManagement();
