#include "imaging/core/video_frames.h"

#include <algorithm>
#include <cmath>

#include "imaging/core/dib.h"

namespace {

uint8_t roundByte(double v) {
  v = std::nearbyint(v);  // halves to even in the default rounding mode
  return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v);
}

void yuvToBGR(int32_t y, int32_t u, int32_t v, uint8_t* out) {
  const double d = (y - 16) * 1.164;
  out[0] = roundByte(d + (u - 128) * 2.018);
  out[1] = roundByte(d - (v - 128) * 0.813 - (u - 128) * 0.391);
  out[2] = roundByte(d + (v - 128) * 1.596);
}

// A packed layout: `pixels` pixels from every `bytes` bytes.
struct PackedLayout {
  uint32_t fourCC;
  int32_t pixels, bytes;
  bool topDownWhenNegative;  // TopDown is "height < 0" instead of "height > 0"
  void (*decode)(const uint8_t* g, uint8_t* out);
};

void decodeYUY2(const uint8_t* g, uint8_t* o) { yuvToBGR(g[0], g[1], g[3], o); yuvToBGR(g[2], g[1], g[3], o + 3); }
void decodeYVYU(const uint8_t* g, uint8_t* o) { yuvToBGR(g[0], g[3], g[1], o); yuvToBGR(g[2], g[3], g[1], o + 3); }
void decodeUYVY(const uint8_t* g, uint8_t* o) { yuvToBGR(g[1], g[0], g[2], o); yuvToBGR(g[3], g[0], g[2], o + 3); }
void decodeIYU1(const uint8_t* g, uint8_t* o) {
  const uint8_t y[4] = {g[1], g[2], g[4], g[5]};
  for (int i = 0; i < 4; ++i) yuvToBGR(y[i], g[0], g[3], o + 3 * i);
}
void decodeIYU2(const uint8_t* g, uint8_t* o) { yuvToBGR(g[1], g[0], g[2], o); }
void decodeY41P(const uint8_t* g, uint8_t* o) {
  const uint8_t y[8] = {g[1], g[3], g[5], g[7], g[8], g[9], g[10], g[11]};
  for (int i = 0; i < 4; ++i) yuvToBGR(y[i], g[0], g[2], o + 3 * i);
  for (int i = 4; i < 8; ++i) yuvToBGR(y[i], g[4], g[6], o + 3 * i);
}
void decodeY211(const uint8_t* g, uint8_t* o) {
  for (int i = 0; i < 4; ++i) yuvToBGR(i < 2 ? g[0] : g[2], g[1], g[3], o + 3 * i);
}
// Five-bit luma and six-bit chroma, widened to eight bits.
void decodeCLJR(const uint8_t* g, uint8_t* o) {
  const uint32_t w = uint32_t(g[0]) | (uint32_t(g[1]) << 8) | (uint32_t(g[2]) << 16) | (uint32_t(g[3]) << 24);
  const int32_t v = static_cast<int32_t>(w & 63) * 4, u = static_cast<int32_t>((w >> 6) & 63) * 4;
  for (int i = 0; i < 4; ++i) yuvToBGR(static_cast<int32_t>((w >> (12 + 5 * i)) & 31) * 8, u, v, o + 3 * i);
}

constexpr PackedLayout kPacked[] = {
    {IEFourCC("YUY2"), 2, 4, false, decodeYUY2}, {IEFourCC("YUNV"), 2, 4, false, decodeYUY2},
    {IEFourCC("YVYU"), 2, 4, false, decodeYVYU}, {IEFourCC("UYVY"), 2, 4, false, decodeUYVY},
    {IEFourCC("UYNV"), 2, 4, false, decodeUYVY}, {IEFourCC("cyuv"), 2, 4, true, decodeUYVY},
    {IEFourCC("IYU1"), 4, 6, false, decodeIYU1}, {IEFourCC("IYU2"), 1, 3, false, decodeIYU2},
    {IEFourCC("Y41P"), 8, 12, true, decodeY41P}, {IEFourCC("Y211"), 4, 4, false, decodeY211},
    {IEFourCC("CLJR"), 4, 4, false, decodeCLJR},
};

// A planar layout: the Y plane, then two chroma planes subsampled by `sub`
// both ways; `vFirst` when V comes before U.
struct PlanarLayout {
  uint32_t fourCC;
  int32_t sub;
  bool vFirst;
};
constexpr PlanarLayout kPlanar[] = {
    {IEFourCC("I420"), 2, false}, {IEFourCC("IYUV"), 2, false}, {IEFourCC("YV12"), 2, true}, {IEFourCC("YVU9"), 4, true},
};

int32_t containerRow(int32_t i, int32_t height, bool topDown) { return topDown ? i : height - 1 - i; }

// Bytes a w x h frame of the layout reads (w x h is within the pixel budget).
uint64_t packedBytes(const PackedLayout& p, int32_t w, int32_t h) {
  return static_cast<uint64_t>(w / p.pixels) * static_cast<uint64_t>(p.bytes) * static_cast<uint64_t>(h);
}

void decodePacked(const PackedLayout& p, std::span<const uint8_t> data, TIEBitmap& b, bool topDown) {
  const int32_t w = b.GetWidth(), h = b.GetHeight();
  const uint64_t groups = static_cast<uint64_t>(w / p.pixels);
  const uint8_t* src = data.data();
  for (int32_t i = 0; i < h; ++i) {
    uint8_t* out = b.Scanline(containerRow(i, h, topDown));
    for (uint64_t gi = 0; gi < groups; ++gi, src += p.bytes, out += 3 * p.pixels) p.decode(src, out);
  }
}

// The Y plane is w x h bytes; each chroma plane (w / sub) x (h / sub).
struct PlanarOffsets {
  uint64_t first, second, needed;
};
PlanarOffsets planarOffsets(const PlanarLayout& p, int32_t w, int32_t h) {
  const uint64_t groups = static_cast<uint64_t>(w / p.sub);
  const uint64_t lumaPlane = static_cast<uint64_t>(w) * h;
  const uint64_t chromaPlane = groups * static_cast<uint64_t>(h / p.sub);
  // Luma is read on without filler; chroma rows up to (h - 1) / sub are read,
  // one more than the plane holds when h is not a multiple of sub.
  const uint64_t chromaRead = (static_cast<uint64_t>(h - 1) / p.sub + 1) * groups;
  const uint64_t needed = std::max(groups * p.sub * h, lumaPlane + chromaPlane + chromaRead);
  return {lumaPlane, lumaPlane + chromaPlane, needed};
}

void decodePlanar(const PlanarLayout& p, std::span<const uint8_t> data, TIEBitmap& b, bool topDown) {
  const int32_t w = b.GetWidth(), h = b.GetHeight(), s = p.sub;
  const uint64_t groups = static_cast<uint64_t>(w / s);
  const PlanarOffsets o = planarOffsets(p, w, h);
  const uint8_t* luma = data.data();
  const uint8_t* u = data.data() + (p.vFirst ? o.second : o.first);
  const uint8_t* v = data.data() + (p.vFirst ? o.first : o.second);
  for (int32_t i = 0; i < h; ++i) {
    const uint8_t* rowU = u;
    const uint8_t* rowV = v;
    uint8_t* out = b.Scanline(containerRow(i, h, topDown));
    for (uint64_t gi = 0; gi < groups; ++gi, ++u, ++v)
      for (int32_t k = 0; k < s; ++k, ++luma, out += 3) yuvToBGR(*luma, *u, *v, out);
    if ((i + 1) % s != 0) {
      u = rowU;
      v = rowV;
    }
  }
}

}  // namespace

int32_t IEDecodeDIB(std::span<const uint8_t> dib, TIEBitmap* bitmap, std::span<const uint8_t> bits, std::string* why) {
  const auto refuse = [why](const char* reason) {
    if (why) *why = reason;
    return 0;
  };
  if (!bitmap) return refuse("no picture to decode into");
  bitmap->ReleaseStorage(true);
  TIEDibLayout l;
  if (!IEReadDibLayout(dib, l)) return refuse("the frame's header is damaged or of a layout that is not read");
  const std::span<const uint8_t> data = bits.empty() ? dib.subspan(l.PixelOffset) : bits;
  constexpr const char* kCut = "the frame's pixel data end before its rows do";
  if (l.IsRGB()) {
    const bool runLength = l.Compression == IEDibRLE8 || l.Compression == IEDibRLE4;
    if (!runLength && data.size() / static_cast<uint64_t>(l.RowBytes) < static_cast<uint64_t>(l.Height))
      return refuse(kCut);
    if (!bitmap->Allocate(l.Width, l.Height, l.BitCount == 1 ? ie1g : ie24RGB))
      return refuse("the frame's picture could not be allocated");
    if (runLength) {
      // Pixels the runs skip are black.
      bitmap->Fill(0);
      TIEScanlineAccessScope writing(*bitmap, iesReadWrite);
      if (IEDecodeDibRunLength(l, data, *bitmap)) return l.BitCount;
      bitmap->ReleaseStorage(true);
      return refuse(kCut);
    }
    TIEScanlineAccessScope writing(*bitmap, iesWrite);
    IEDecodeDibRows(l, data, *bitmap);
    return l.BitCount;
  }
  const PackedLayout* packed = nullptr;
  for (const auto& p : kPacked)
    if (p.fourCC == l.Compression) packed = &p;
  const PlanarLayout* planar = nullptr;
  for (const auto& p : kPlanar)
    if (p.fourCC == l.Compression) planar = &p;
  if (!packed && !planar) return refuse("frames of this compression are not read");
  // A frame narrower than one group holds no pixel; every other frame must
  // bring all the bytes its rows read.
  const int32_t group = packed ? packed->pixels : planar->sub;
  if (l.Width < group) return refuse("the frame is narrower than one group of its pixels");
  const uint64_t needed = packed ? packedBytes(*packed, l.Width, l.Height) : planarOffsets(*planar, l.Width, l.Height).needed;
  if (needed > data.size()) return refuse(kCut);
  if (!bitmap->Allocate(l.Width, l.Height, ie24RGB)) return refuse("the frame's picture could not be allocated");
  // Pixels past the last whole group of a row stay black.
  if (l.Width % group != 0) bitmap->Fill(0);
  TIEScanlineAccessScope writing(*bitmap, l.Width % group != 0 ? iesReadWrite : iesWrite);
  if (packed)
    decodePacked(*packed, data, *bitmap, packed->topDownWhenNegative ? l.RawHeight < 0 : l.RawHeight > 0);
  else
    decodePlanar(*planar, data, *bitmap, l.RawHeight > 0);
  return l.BitCount;
}
