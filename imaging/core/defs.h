#pragma once
// Definitions shared across the imaging library: enumerations, the progress
// event, the library-wide defaults and the dialog word table.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/event_handler.h"
#include "platform/classes.h"

// Resampling filters.
enum TResampleFilter : uint8_t {
  rfNone = 0,
  rfTriangle = 1,
  rfHermite = 2,
  rfBell = 3,
  rfBSpline = 4,
  rfLanczos3 = 5,
  rfMitchell = 6,
  rfNearest = 7,
  rfLinear = 8,
  rfFastLinear = 9,
  rfBilinear = 10,
  rfBicubic = 11,
  rfProjectBW = 12,
  rfProjectWB = 13,
};

enum TMsgLanguage : uint8_t { msSystem = 0, msEnglish = 1 };
inline constexpr int IEMsgLanguageCount = 2;

// Progress: sender and percent done.
using TIEProgressEvent = TEventHandler<void(TObject* sender, int32_t per)>;

struct TIELANGUAGECHARINFO {
  int32_t CharacterSet = 1;
  std::string FaceName;
};
extern TIELANGUAGECHARINFO IELanguageInfo[IEMsgLanguageCount];

inline constexpr const char* IEVersion = "3.0.2";

// Gray weights (percent) for colour to 8-bit gray: (R*21 + G*71 + B*8) div 100.
extern int32_t IEGrayWeightRed;
extern int32_t IEGrayWeightGreen;
extern int32_t IEGrayWeightBlue;
extern uint8_t IEGrayWeightFlag;  // set with the weights; nothing reads it
void SetGrayWeights();
// The library's 8-bit gray of a colour with those weights. A loop takes one
// copy (`TIEGrayWeights gray;`) instead of reading the globals per pixel.
struct TIEGrayWeights {
  int32_t Red = IEGrayWeightRed, Green = IEGrayWeightGreen, Blue = IEGrayWeightBlue;
  uint8_t operator()(int32_t r, int32_t g, int32_t b) const {
    return static_cast<uint8_t>((r * Red + g * Green + b * Blue) / 100);
  }
};
inline uint8_t IEGray8(int32_t r, int32_t g, int32_t b) { return TIEGrayWeights{}(r, g, b); }

// Resolution given to pictures whose source carries none (300 after start-up).
extern int32_t IEDefaultDpiX;
extern int32_t IEDefaultDpiY;
// Screen metrics, written only by the view's start-up step.
extern int32_t IEScreenDpiX;
extern int32_t IEScreenDpiY;
extern int32_t IEScreenColorDepth;
extern bool IERemoteSession;
extern bool IEHasMMX;
extern int32_t IEEdgeWidth, IEEdgeHeight, IEBorderWidth, IEBorderHeight, IEHScrollHeight, IEVScrollWidth;

// When not -1, every new container takes it as its file threshold.
extern int64_t IEFileThresholdOverride;

// 64 - 64 * cos(i * pi / 255), rounded half to even; read by the blend kernels.
extern int32_t IECosineTable[256];
void IEComputeCosineTable();

// Dialog word table: 2 languages x 146 words (UTF-16).
inline constexpr int IEMessageWordCount = 146;
void IESetMessageWord(uint8_t language, uint8_t index, const std::u16string& text);
const std::u16string& IEGetMessageWord(uint8_t language, uint8_t index);
void FillEnglishWords();
void FillWordTable();
void ClearWordTable();
