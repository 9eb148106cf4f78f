/*
 * Holds the storage and start-up values of the library-wide settings, with one routine that
 * restores the gray weights and one that computes the cosine table. The table is all zeros until
 * IEComputeCosineTable has run, so that call must come before the first read.
 */
#include "imaging/core/defs.h"

#include <cmath>

#include "platform/runtime.h"

TIELANGUAGECHARINFO IELanguageInfo[IEMsgLanguageCount];

// Constant-initialised to the start-up values so that code running before
// (or without) the library start-up sees the same defaults.
int32_t IEGrayWeightRed = 21;
int32_t IEGrayWeightGreen = 71;
int32_t IEGrayWeightBlue = 8;
uint8_t IEGrayWeightFlag = 0;

int32_t IEDefaultDpiX = 300;
int32_t IEDefaultDpiY = 300;
int32_t IEScreenDpiX = 96;
int32_t IEScreenDpiY = 96;
int32_t IEScreenColorDepth = 32;
bool IERemoteSession = false;
bool IEHasMMX = false;
int32_t IEEdgeWidth = 2, IEEdgeHeight = 2, IEBorderWidth = 1, IEBorderHeight = 1, IEHScrollHeight = 17,
        IEVScrollWidth = 17;

int64_t IEFileThresholdOverride = -1;

int32_t IECosineTable[256];

// The weights sum to 100, which keeps white at 255 after the division by 100.
void SetGrayWeights() {
  IEGrayWeightRed = 21;
  IEGrayWeightGreen = 71;
  IEGrayWeightBlue = 8;
  IEGrayWeightFlag = 0;
}

// Entries climb from 0 at i = 0 to 128 at i = 255.
void IEComputeCosineTable() {
  const long double pi = 3.14159265358979323846264338327950288L;
  for (int i = 0; i < 256; ++i)
    IECosineTable[i] = static_cast<int32_t>(Round(64.0L - 64.0L * std::cos(static_cast<long double>(i) * pi / 255.0L)));
}
