#pragma once
// Playing test metafiles onto a white 24-bit bitmap and reading it back.
#include <cstdint>
#include <memory>

#include "platform/metafile_player.h"
#include "tests/metafile_builder.h"

namespace metafile_play {

inline std::unique_ptr<TBitmap> Play(const metafile_builder::Bytes& data, TRect dest = Rect(0, 0, 100, 100),
                                     int w = 100, int h = 100) {
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf24bit);
  bmp->SetSize(w, h);
  bmp->Canvas().Brush().Color = clWhite;
  bmp->Canvas().FillRect(Rect(0, 0, w, h));
  PlayMetafile(bmp->Canvas(), data, dest);
  return bmp;
}

// A pixel as 0xBBGGRR (red low, as TColor).
inline uint32_t At(const TBitmap& b, int x, int y) { return ColorToRGB(b.PixelColor(x, y)); }

inline int Count(const TBitmap& b, const TRect& r, uint32_t colour) {
  int n = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) n += At(b, x, y) == colour;
  return n;
}

}  // namespace metafile_play
