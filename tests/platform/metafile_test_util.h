/*
 * Renders a metafile's bytes into a fresh 24-bit bitmap and checks the outcome by exact pixel
 * counts or by probes with a tolerance. Colours are compared as plain integers with red in the low
 * byte. Both checks read pixels through the same accessor, so they share that layout.
 */
#pragma once
// Playing test metafiles onto a white bitmap and reading its pixels back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/metafile_player.h"
#include "tests/metafile_builder.h"

namespace metafile_test {

using metafile_builder::Bytes;
using metafile_builder::Emf;
using metafile_builder::Wmf;

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0;

inline std::unique_ptr<TBitmap> Play(const Bytes& data, TRect dest = Rect(0, 0, 100, 100), int w = 100, int h = 100,
                                     TMetafilePlayResult* result = nullptr) {
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf24bit);
  bmp->SetSize(w, h);
  bmp->Canvas().Brush().Color = clWhite;
  // Painted before playback, so pixels the metafile leaves alone read as kWhite.
  bmp->Canvas().FillRect(Rect(0, 0, w, h));
  const TMetafilePlayResult r = PlayMetafile(bmp->Canvas(), data, dest);
  if (result) *result = r;
  return bmp;
}

inline std::unique_ptr<TBitmap> Play(const Bytes& data, TMetafilePlayResult* result) {
  return Play(data, Rect(0, 0, 100, 100), 100, 100, result);
}

inline uint32_t At(const TBitmap& b, int x, int y) { return ColorToRGB(b.PixelColor(x, y)); }

inline int Count(const TBitmap& b, const TRect& r, uint32_t colour) {
  int n = 0;
  // Right and Bottom are excluded: Rect(0, 0, 100, 100) visits 10,000 pixels.
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) n += At(b, x, y) == colour;
  return n;
}

// A red brush and no pen, selected.
inline Emf RedNoPen() {
  Emf e;
  // Select(1) picks the brush just created in slot 1; stock object 8 is the null pen, so shapes
  // get no outline.
  e.Brush(1, 0, kRed).Select(1).Select(Emf::kStock | 8);
  return e;
}

struct Probe {
  int x, y;
  uint32_t colour;
};

// Every channel within `tolerance` of the expected colour.
inline void ExpectProbes(const TBitmap& b, const std::vector<Probe>& probes, const std::string& what,
                         int tolerance = 0) {
  for (const Probe& p : probes) {
    const uint32_t got = At(b, p.x, p.y);
    bool near = true;
    // Compared byte by byte, since one step of green changes the whole integer by 256. With
    // tolerance 2, 0x0000FD passes for kRed and 0x0000FC fails.
    for (int k = 0; k < 3; ++k)
      near = near && std::abs(int((got >> (8 * k)) & 0xFF) - int((p.colour >> (8 * k)) & 0xFF)) <= tolerance;
    EXPECT_TRUE(near) << what << " at " << p.x << "," << p.y << ": " << std::hex << got << " for " << p.colour;
  }
}

}  // namespace metafile_test
