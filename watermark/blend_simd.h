#pragma once
// The vector forms of the MMX-family row blends, which blend_mmx::BlendRow and
// BlendRowMaster use while IEUseSimd is set (imaging/core/simd.h); without
// SSE2 they are the scalar forms.
#include <cstdint>

#include "watermark/blend.h"

namespace blend_mmx {
void BlendRowSimd(const TColor32* src, TColor32* dst, int count);
void BlendRowMasterSimd(const TColor32* src, TColor32* dst, int count, uint32_t m);
}  // namespace blend_mmx
