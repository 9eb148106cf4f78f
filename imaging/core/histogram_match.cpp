/*
 * Remaps colour channels so that their cumulative distribution follows a reference.
 * IEMatchHistogram counts the reference's three channels and passes each histogram to
 * IEMatchChannel, which counts the target's channel, builds a 256-entry mapping and rewrites that
 * channel in place. Each call touches only its own channel's bytes, so the calls do not influence
 * one another.
 */
#include "imaging/core/histogram_match.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Byte offset of channel c (0 blue, 1 green, 2 red) in a pixel, and the pixel size.
int32_t channelOffset(TIEBitmapPixelFormat f, int32_t c) { return f == ieRGB48 ? 4 - 2 * c : c; }

}  // namespace

void IEMatchChannel(TIEBitmap* target, int32_t channel, const std::array<int32_t, 256>& referenceHistogram,
                    int64_t referenceCount) {
  if (!target || target->IsUnallocated() || channel < 0 || channel > 2 || referenceCount <= 0) return;
  const TIEBitmapPixelFormat f = target->GetPixelFormat();
  if (f != ie24RGB && f != ieRGB48) return;
  const int32_t W = target->GetWidth(), H = target->GetHeight();
  const bool wide = f == ieRGB48;
  const int32_t step = wide ? 6 : 3, at = channelOffset(f, channel);
  // Bins a 16-bit value by its high byte, so 0x1234 counts in bin 0x12.
  auto bin = [&](const uint8_t* p) -> int32_t {
    if (!wide) return p[at];
    uint16_t v;
    std::memcpy(&v, p + at, 2);
    return v >> 8;
  };

  std::array<int64_t, 256> hist{};
  {
    // This scope ends with the block, before the last pass writes to the rows.
    TIEScanlineAccessScope reading(*target, iesRead);
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* row = target->Scanline(y);
      for (int32_t x = 0; x < W; ++x) ++hist[bin(row + static_cast<size_t>(x) * step)];
    }
  }
  // Equalisation, then the inverse of the reference's cumulative distribution.
  std::array<int32_t, 256> equalised{}, inverse{};
  // Multiplying as double avoids a 32-bit overflow of W * H.
  const double scale = 255.0 / (static_cast<double>(W) * H);
  int64_t cumulative = 0;
  for (int i = 0; i < 256; ++i) {
    cumulative += hist[i];
    // For four pixels of 10, 10, 20 and 30, level 10 maps to 127, 20 to 191 and 30 to 255.
    equalised[i] = static_cast<int32_t>(std::trunc(static_cast<double>(cumulative) * scale));
  }
  std::array<double, 256> reference{};
  const double refScale = 255.0 / static_cast<double>(referenceCount);
  int64_t refCumulative = 0;
  for (int i = 0; i < 256; ++i) {
    refCumulative += referenceHistogram[i];
    reference[i] = refScale * static_cast<double>(refCumulative);
  }
  // Finds the reference level whose scaled cumulative count lies nearest to i; the strict
  // comparison keeps the lowest level on a tie. If every reference pixel is 50, i = 127 gives 0
  // and i = 128 gives 50.
  for (int i = 0; i < 256; ++i) {
    int32_t best = 0;
    double bestDistance = std::fabs(i - reference[0]);
    for (int j = 1; j < 256; ++j)
      if (const double d = std::fabs(i - reference[j]); d < bestDistance) {
        bestDistance = d;
        best = j;
      }
    inverse[i] = best;
  }
  // Both steps in one pass: v becomes inverse[equalised[v]].
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = target->Scanline(y);
    for (int32_t x = 0; x < W; ++x) {
      uint8_t* p = row + static_cast<size_t>(x) * step;
      const int32_t m = inverse[std::clamp(equalised[bin(p)], 0, 255)];
      if (wide) {
        // Times 257 repeats the byte in both halves, so 255 becomes 65535 and 128 becomes 0x8080.
        const uint16_t v = static_cast<uint16_t>(m * 257);
        std::memcpy(p + at, &v, 2);
      } else {
        p[at] = static_cast<uint8_t>(m);
      }
    }
  }
}

void IEMatchHistogram(TIEBitmap* reference, TIEBitmap* target) {
  if (!reference || !target || reference->GetPixelFormat() != ie24RGB) return;
  if (reference->IsUnallocated() || target->IsUnallocated()) return;
  std::array<std::array<int32_t, 256>, 3> hist{};
  const int32_t W = reference->GetWidth(), H = reference->GetHeight();
  {
    TIEScanlineAccessScope reading(*reference, iesRead);
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* row = reference->Scanline(y);
      for (int32_t x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) ++hist[c][row[3 * static_cast<size_t>(x) + c]];
    }
  }
  // Each pixel adds one to every channel's histogram, so one count serves all three.
  const int64_t count = static_cast<int64_t>(W) * H;
  for (int c = 0; c < 3; ++c) IEMatchChannel(target, c, hist[c], count);
}
