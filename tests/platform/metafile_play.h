/*
 * Plays metafile bytes onto a white 24-bit bitmap and reads single pixels or whole areas back for
 * comparison. Play makes the bitmap, and Count and ExpectProbes read it through At, so they
 * compare colours after ColorToRGB.
 */
#pragma once
// Test metafiles played onto a white bitmap, and looks at its pixels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/metafile_player.h"
#include "tests/metafile_builder.h"

namespace metafile_play {

using metafile_builder::Bytes;
using metafile_builder::Emf;
using metafile_builder::Wmf;

// Red sits in the low byte here, the reverse of the 0xRRGGBB pixels given to Dib24.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0;

inline std::unique_ptr<TBitmap> Play(const Bytes& data, TRect dest = Rect(0, 0, 100, 100), int w = 100,
                                     int h = 100) {
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf24bit);
  bmp->SetSize(w, h);
  bmp->Canvas().Brush().Color = clWhite;
  bmp->Canvas().FillRect(Rect(0, 0, w, h));
  // The play's result is dropped, so a refused drawing shows only as pixels left white.
  PlayMetafile(bmp->Canvas(), data, dest);
  return bmp;
}

inline uint32_t At(const TBitmap& b, int x, int y) { return ColorToRGB(b.PixelColor(x, y)); }

// Right and Bottom are excluded: Rect(0, 4, 100, 5) is one row of 100 pixels.
inline int Count(const TBitmap& b, const TRect& r, uint32_t colour) {
  int n = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) n += At(b, x, y) == colour;
  return n;
}

// A red brush and no pen, selected.
inline Emf RedNoPen() {
  Emf e;
  e.Brush(1, 0, kRed).Select(1).Select(Emf::kStock | 8);
  return e;
}

struct Probe {
  int x, y;
  uint32_t colour;
};

inline void ExpectProbes(const TBitmap& b, const std::vector<Probe>& probes, const std::string& what) {
  for (const Probe& p : probes)
    EXPECT_EQ(At(b, p.x, p.y), p.colour) << what << " at " << p.x << "," << p.y;
}

}  // namespace metafile_play
