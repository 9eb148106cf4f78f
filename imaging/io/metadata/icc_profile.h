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
  bool HasProfile() const { return SystemProfile != nullptr; }
  bool HasTransform() const { return SystemTransform != nullptr; }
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

  const uint8_t* RawProfile() const { return Raw.empty() ? nullptr : Raw.data(); }
  int32_t RawLength() const { return static_cast<int32_t>(Raw.size()); }

  std::vector<uint8_t> Raw;
  void* SystemProfile = nullptr;  // cmsHPROFILE
  bool Applied = false;
  int CachedInputFormat = -1;
  int CachedOutputFormat = -1;
  int CachedIntent = -1;
  int CachedFlags = -1;
  void* SystemTransform = nullptr;  // cmsHTRANSFORM
  std::string CprtText;
  std::string DescText;
};

// The colour-management engine is linked in; always true.
bool IELoadColorManagement();
