#pragma once
// Video frames and the pictures embedded in annotations: a packed DIB
// (header, optional colour table, pixel bits) of uncompressed RGB rows or of
// one of the packed and planar YUV layouts named by their FourCC codes,
// decoded into an image container.
#include <cstdint>
#include <span>
#include <string>

#include "imaging/core/bitmap.h"

// Decodes `dib` into `bitmap` (ie1g for 1-bit DIBs, ie24RGB otherwise); the
// pixel data is `bits` when given, else what follows the header and colour
// table. The container is emptied first. Returns the header's bit count, or 0
// when the header or the pixel data does not fit what was given, or the
// compression is none of the known ones (the container then stays empty, and
// `why`, when given, receives the reason).
int32_t IEDecodeDIB(std::span<const uint8_t> dib, TIEBitmap* bitmap, std::span<const uint8_t> bits = {},
                    std::string* why = nullptr);

// The FourCC of four characters as the header's compression field holds it.
constexpr uint32_t IEFourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}
