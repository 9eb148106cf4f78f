#include "imaging/core/simd.h"

bool IEUseSimd = kIESimdBuilt;
