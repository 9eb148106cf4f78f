// Device-independent bitmaps: storage, pixel formats, palettes and pixels.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/bitmap_free_hook.h"
#include "platform/graphics.h"
#include "platform/graphics_rows.h"
#include "platform/huge_pages.h"

namespace gfx {

// The keys start as 0xFFFFFFFF, which no lookup can match because Index clears the fourth byte
// first, so an untouched slot never passes for a hit. The palette is copied into entries_, so
// changing it later does not reach an existing mapper.
PaletteMapper::PaletteMapper(const std::vector<TRGBQuad>& palette)
    : keys_(kCache, 0xFFFFFFFFu), values_(kCache, 0) {
  entries_.reserve(palette.size());
  for (const auto& q : palette) entries_.push_back(QuadToPixel(q));
}

namespace {
// Weighted distance, so that the nearest entry looks nearest; an exact entry
// always wins, the first of equal ones.
int NearestOf(const uint32_t* entries, size_t n, uint32_t px) {
  int best = 0;
  // The largest distance is 255 * 255 * (30 + 59 + 11) = 6502500, far below INT_MAX, so any first
  // entry replaces the start value. With no entries the result stays 0.
  int bestD = INT_MAX;
  const int b = px & 0xFF, g = (px >> 8) & 0xFF, r = (px >> 16) & 0xFF;
  for (size_t i = 0; i < n; ++i) {
    uint32_t e = entries[i];
    int db = int(e & 0xFF) - b, dg = int((e >> 8) & 0xFF) - g, dr = int((e >> 16) & 0xFF) - r;
    int d = dr * dr * 30 + dg * dg * 59 + db * db * 11;
    // The strict comparison keeps the lower index when two entries are equally far away.
    if (d < bestD) {
      bestD = d;
      best = static_cast<int>(i);
      if (d == 0) break;
    }
  }
  return best;
}
}  // namespace

// Scans without a cache, for single lookups where filling a PaletteMapper would cost more than it
// saves. Entries past the 256th are ignored, which bounds the stack array.
int NearestPaletteEntry(const std::vector<TRGBQuad>& palette, uint32_t px) {
  uint32_t entries[256];
  size_t n = std::min<size_t>(palette.size(), 256);
  for (size_t i = 0; i < n; ++i) entries[i] = QuadToPixel(palette[i]);
  return NearestOf(entries, n, px & 0xFFFFFF);
}

int PaletteMapper::search(uint32_t px) const { return NearestOf(entries_.data(), entries_.size(), px); }

// A direct-mapped cache in front of search: the multiplicative hash picks one slot, and the full
// pixel stored there decides whether it is a hit. Two colours sharing a slot evict each other,
// which costs a new search but never gives a wrong index. Since a lookup writes to the cache,
// threads must not share a mapper without a lock.
int PaletteMapper::Index(uint32_t px) {
  px &= 0xFFFFFF;
  uint32_t h = (px * 2654435761u) >> 20;  // 12 bits
  if (keys_[h] == px) return values_[h];
  int idx = search(px);
  keys_[h] = px;
  values_[h] = static_cast<int16_t>(idx);
  return idx;
}

// A 5- or 6-bit channel widened to a byte with its high bits repeated below:
// full scale reads 255 (white stays white), and the encoder's top bits give
// the stored value back.
namespace {
// Example: 16 becomes 128 | 4 = 132, and 132 >> 3 gives 16 again; 31 becomes 248 | 7 = 255.
uint32_t Expand5(uint32_t c) { return (c << 3) | (c >> 2); }
// Example: 32 becomes 128 | 2 = 130, and 130 >> 2 gives 32 again.
uint32_t Expand6(uint32_t c) { return (c << 2) | (c >> 4); }
}  // namespace

// Turns n pixels from pixel x0 (not byte x0) into 32-bit values with blue in the low byte, then
// green and red. There is no bounds check: the caller must keep x0 + n within the row.
void DecodeRow(const uint8_t* row, TPixelFormat pf, const std::vector<TRGBQuad>& palette, int x0, int n,
               uint32_t* out) {
  // An index past the end of the palette reads as 0, black, instead of reaching outside the
  // vector.
  auto pal = [&](unsigned i) -> uint32_t { return i < palette.size() ? QuadToPixel(palette[i]) : 0u; };
  switch (pf) {
    case pf1bit:
      for (int i = 0; i < n; ++i) {
        int x = x0 + i;
        // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 shifted right by 7 - 2 =
        // 5.
        out[i] = pal((row[x >> 3] >> (7 - (x & 7))) & 1);
      }
      break;
    case pf4bit:
      for (int i = 0; i < n; ++i) {
        int x = x0 + i;
        uint8_t v = row[x >> 1];
        // Even pixels are in the high half of the byte, odd ones in the low half.
        out[i] = pal((x & 1) ? (v & 0x0F) : (v >> 4));
      }
      break;
    case pf8bit: {
      // The table covers every possible byte, so the pixel loop needs no range check. It is
      // rebuilt on each call, even for a single pixel.
      uint32_t lut[256];
      for (unsigned i = 0; i < 256; ++i) lut[i] = pal(i);
      const uint8_t* s = row + x0;
      for (int i = 0; i < n; ++i) out[i] = lut[s[i]];
      break;
    }
    case pf15bit: {
      const uint8_t* s = row + size_t(x0) * 2;
      for (int i = 0; i < n; ++i) {
        uint32_t v = s[2 * i] | (s[2 * i + 1] << 8);
        out[i] = Expand5(v & 0x1F) | (Expand5((v >> 5) & 0x1F) << 8) | (Expand5((v >> 10) & 0x1F) << 16);
      }
      break;
    }
    case pf16bit: {
      const uint8_t* s = row + size_t(x0) * 2;
      for (int i = 0; i < n; ++i) {
        uint32_t v = s[2 * i] | (s[2 * i + 1] << 8);
        out[i] = Expand5(v & 0x1F) | (Expand6((v >> 5) & 0x3F) << 8) | (Expand5((v >> 11) & 0x1F) << 16);
      }
      break;
    }
    case pf24bit: {
      const uint8_t* s = row + size_t(x0) * 3;
      for (int i = 0; i < n; ++i, s += 3) out[i] = s[0] | (s[1] << 8) | (uint32_t(s[2]) << 16);
      break;
    }
    default:
      // 32-bit rows already have the output layout on a little-endian machine, so the fourth byte
      // comes along unchanged. pfDevice takes this branch too.
      std::memcpy(out, row + size_t(x0) * 4, size_t(n) * 4);
      break;
  }
}

// The reverse of DecodeRow. Just the n pixels from x0 on are changed: in the packed formats,
// neighbours sharing a byte keep their bits. With keep32 false, the fourth byte already in a
// 32-bit row survives.
void EncodeRow(const uint32_t* in, int n, TPixelFormat pf, PaletteMapper* mapper, uint8_t* row, int x0,
               bool keep32) {
  // Palette formats need the mapper; callers without one pass only direct formats.
  switch (pf) {
    case pf1bit:
      // Without a mapper the row is left as it was, with no error.
      if (!mapper) break;
      for (int i = 0; i < n; ++i) {
        int x = x0 + i;
        uint8_t bit = uint8_t(0x80 >> (x & 7));
        if (mapper->Index(in[i]) & 1) row[x >> 3] |= bit;
        else row[x >> 3] &= uint8_t(~bit);
      }
      break;
    case pf4bit:
      if (!mapper) break;
      for (int i = 0; i < n; ++i) {
        int x = x0 + i;
        uint8_t v = uint8_t(mapper->Index(in[i]) & 0x0F);
        uint8_t& d = row[x >> 1];
        d = (x & 1) ? uint8_t((d & 0xF0) | v) : uint8_t((d & 0x0F) | (v << 4));
      }
      break;
    case pf8bit: {
      if (!mapper) break;
      uint8_t* d = row + x0;
      for (int i = 0; i < n; ++i) d[i] = uint8_t(mapper->Index(in[i]));
      break;
    }
    case pf15bit: {
      uint8_t* d = row + size_t(x0) * 2;
      for (int i = 0; i < n; ++i) {
        uint32_t p = in[i];
        // Each channel drops its low three bits. Red 255, green 128, blue 64 give (31 << 10) | (16
        // << 5) | 8 = 0x7E08, stored as 08 7E.
        uint32_t v = ((p >> 3) & 0x1F) | (((p >> 11) & 0x1F) << 5) | (((p >> 19) & 0x1F) << 10);
        d[2 * i] = uint8_t(v);
        d[2 * i + 1] = uint8_t(v >> 8);
      }
      break;
    }
    case pf16bit: {
      uint8_t* d = row + size_t(x0) * 2;
      for (int i = 0; i < n; ++i) {
        uint32_t p = in[i];
        // Green keeps six bits, so its shift is 10 rather than 11. Red 255, green 128, blue 64
        // give (31 << 11) | (32 << 5) | 8 = 0xFC08.
        uint32_t v = ((p >> 3) & 0x1F) | (((p >> 10) & 0x3F) << 5) | (((p >> 19) & 0x1F) << 11);
        d[2 * i] = uint8_t(v);
        d[2 * i + 1] = uint8_t(v >> 8);
      }
      break;
    }
    case pf24bit: {
      uint8_t* d = row + size_t(x0) * 3;
      for (int i = 0; i < n; ++i, d += 3) {
        uint32_t p = in[i];
        d[0] = uint8_t(p);
        d[1] = uint8_t(p >> 8);
        d[2] = uint8_t(p >> 16);
      }
      break;
    }
    default:
      if (keep32) {
        std::memcpy(row + size_t(x0) * 4, in, size_t(n) * 4);
      } else {
        uint8_t* d = row + size_t(x0) * 4;
        for (int i = 0; i < n; ++i, d += 4) {
          uint32_t p = in[i];
          d[0] = uint8_t(p);
          d[1] = uint8_t(p >> 8);
          d[2] = uint8_t(p >> 16);
        }
      }
      break;
  }
}

}  // namespace gfx

using namespace gfx;

// ---------------------------------------------------------------------------
void TBitmap::FreeDeleter::operator()(void* p) const { std::free(p); }

// Width, height and row length are zeroed here, so a caller needing them to read the block must
// fetch them first. Format and palette stay, and OnChange is not told.
TBitmap::PixelBlock TBitmap::TakePixels() {
  width_ = height_ = rowLength_ = 0;
  return std::move(pixels_);
}

uint64_t TBitmap::MaxPixelBytes() {
  // Worked out once, on the first call: the machine's physical memory, or 4 GiB when the system
  // does not report it, capped at 1 TiB.
  static const uint64_t limit = [] {
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    uint64_t phys = (pages > 0 && size > 0) ? uint64_t(pages) * uint64_t(size) : (uint64_t(4) << 30);
    return std::min<uint64_t>(phys, uint64_t(1) << 40);
  }();
  return limit;
}

int TBitmap::BitsPerPixel(TPixelFormat pf) {
  switch (pf) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
  }
}

// Direct formats get an empty palette. The order matters because pixels store indices, and
// NearestOf prefers the lower index where a colour occurs twice: white is both entry 15 and entry
// 231, and 15 is found.
std::vector<TRGBQuad> TBitmap::DefaultPalette(TPixelFormat pf) {
  auto q = [](int r, int g, int b) { return TRGBQuad{uint8_t(b), uint8_t(g), uint8_t(r), 0}; };
  static const TRGBQuad vga[16] = {q(0, 0, 0),       q(128, 0, 0),   q(0, 128, 0),   q(128, 128, 0),
                                   q(0, 0, 128),     q(128, 0, 128), q(0, 128, 128), q(192, 192, 192),
                                   q(128, 128, 128), q(255, 0, 0),   q(0, 255, 0),   q(255, 255, 0),
                                   q(0, 0, 255),     q(255, 0, 255), q(0, 255, 255), q(255, 255, 255)};
  std::vector<TRGBQuad> pal;
  switch (pf) {
    case pf1bit:
      pal = {q(0, 0, 0), q(255, 255, 255)};
      break;
    case pf4bit:
      pal.assign(std::begin(vga), std::end(vga));
      break;
    case pf8bit:
      // The sixteen standard colours, a 6x6x6 colour cube and a grey ramp.
      pal.assign(std::begin(vga), std::end(vga));
      // Steps of 51 run from 0 to 255. A cube colour has index 16 + 36r + 6g + b, so pure red (5,
      // 0, 0) is 196.
      for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
          for (int b = 0; b < 6; ++b) pal.push_back(q(r * 51, g * 51, b * 51));
      // 24 greys from 8 to 238 bring the total to 16 + 216 + 24 = 256.
      for (int i = 0; i < 24; ++i) {
        int v = 8 + i * 10;
        pal.push_back(q(v, v, v));
      }
      break;
    default:
      break;
  }
  return pal;
}

// Touches no member, so callers can allocate first and change the bitmap after success. rowLength
// is written once the size checks have passed. Ten pixels at 24 bits need 240 bits, rounded up to
// 32 bytes.
TBitmap::PixelBlock TBitmap::allocateBlock(int w, int h, TPixelFormat pf, int& rowLength) {
  if (w < 0 || h < 0) throw EInvalidGraphic("Invalid bitmap size");
  int64_t rl = RowLengthFor(w, pf);
  // Row lengths are kept in an int. The limit also keeps the product with h below 2^62, so it
  // cannot wrap.
  if (rl > INT_MAX) throw EInvalidGraphic("Invalid bitmap size");
  uint64_t total = uint64_t(rl) * uint64_t(h);
  if (total > MaxPixelBytes() || total > uint64_t(PTRDIFF_MAX)) throw EOutOfMemory(rtl_msg::OutOfMemory);
  rowLength = static_cast<int>(rl);
  // A bitmap with one side zero has no block but does have a row length, so a null block is a
  // regular state that callers must handle.
  if (total == 0) return PixelBlock();
  // calloc: large blocks come zeroed from the system without being touched;
  // a picture's rows are written right after, in huge pages where possible.
  auto* p = static_cast<uint8_t*>(std::calloc(total, 1));
  if (!p) throw EOutOfMemory(rtl_msg::OutOfMemory);
  AdviseHugePages(p, static_cast<size_t>(total));
  return PixelBlock(p);
}

namespace {
// Constant initialisation makes the hook valid before any static object is constructed, including
// static bitmaps.
constinit std::atomic<TBitmapFreeHook> bitmapFreeHook{nullptr};
}  // namespace

void SetBitmapFreeHook(TBitmapFreeHook hook) { bitmapFreeHook.store(hook); }

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
  // Runs while the pixels and palette still exist, so the hook may read them. Loading into a local
  // keeps the test and the call on the same value if another thread changes the hook in between.
  if (const TBitmapFreeHook hook = bitmapFreeHook.load(std::memory_order_acquire)) hook(this);
}

// Drops the old pixels rather than copying them. Allocation comes first, so a throw leaves the
// members as they were. Palette and change notice are up to the caller.
void TBitmap::reallocate(int w, int h, TPixelFormat pf) {
  int rl = 0;
  PixelBlock block = allocateBlock(w, h, pf, rl);
  width_ = w;
  height_ = h;
  format_ = pf;
  rowLength_ = rl;
  pixels_ = std::move(block);
}

void TBitmap::SetWidth(int w) { SetSize(w, height_); }
void TBitmap::SetHeight(int h) { SetSize(width_, h); }

void TBitmap::SetSize(int w, int h) {
  if (w < 0 || h < 0) throw EInvalidGraphic("Invalid bitmap size");
  // An unchanged size returns without calling OnChange.
  if (w == width_ && h == height_) return;
  int rl = 0;
  PixelBlock block;
  try {
    block = allocateBlock(w, h, format_, rl);
  } catch (...) {
    width_ = height_ = rowLength_ = 0;
    pixels_.reset();
    throw;
  }
  // The overlapping part keeps its pixels; padding and bits past the old
  // width of packed rows are not carried into the new pixels.
  if (block && pixels_) {
    int rows = std::min(h, height_);
    // Rounds up to whole bytes: five pixels at 4 bits are 20 bits, so 3 bytes are copied.
    size_t bytes = static_cast<size_t>((int64_t(std::min(w, width_)) * BitsPerPixel(format_) + 7) / 8);
    for (int y = 0; y < rows; ++y) std::memcpy(block.get() + size_t(y) * rl, pixels_.get() + size_t(y) * rowLength_, bytes);
    // Clear the bits beyond the old width in the last copied byte of packed rows.
    int bpp = BitsPerPixel(format_);
    // Unused bits at the end of an old row may hold anything, and growing the width would turn
    // them into visible pixels. Going from five 4-bit pixels to more, usedBits is 4, the mask 0xF0
    // and the byte cleaned number 2.
    if (bpp < 8 && w > width_ && width_ > 0) {
      int usedBits = (width_ * bpp) % 8;
      if (usedBits) {
        uint8_t mask = uint8_t(0xFF << (8 - usedBits));
        size_t last = size_t(width_ * bpp) / 8;
        for (int y = 0; y < rows; ++y) block[size_t(y) * rl + last] &= mask;
      }
    }
  }
  width_ = w;
  height_ = h;
  rowLength_ = rl;
  pixels_ = std::move(block);
  if (IsPaletted(format_) && palette_.empty()) palette_ = DefaultPalette(format_);
  Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat pf) {
  if (pf == format_) return;
  if (pf == pfCustom) throw EInvalidGraphic("Invalid pixel format");
  std::vector<TRGBQuad> newPal;
  bool keepIndices = false;
  if (IsPaletted(pf)) {
    // A palette that fits lets the pixels keep their indices, so no colour is matched again. From
    // pf1bit to pf8bit the 2 entries grow to 256, the added ones black; from pf8bit to pf4bit, 256
    // entries exceed 16 and colours are matched to the default palette.
    if (IsPaletted(format_) && palette_.size() <= size_t(PaletteCapacity(pf))) {
      keepIndices = true;
      newPal = palette_;
      newPal.resize(PaletteCapacity(pf));
    } else {
      newPal = DefaultPalette(pf);
    }
  }
  if (width_ == 0 || height_ == 0 || !pixels_) {
    format_ = pf;
    rowLength_ = static_cast<int>(RowLengthFor(width_, pf));
    palette_ = std::move(newPal);
    pixels_.reset();
    if (width_ && height_) reallocate(width_, height_, pf);
    Changed();
    return;
  }
  int rl = 0;
  // The new block is filled completely before any member changes, so a failed allocation leaves
  // the bitmap as it was.
  PixelBlock block = allocateBlock(width_, height_, pf, rl);
  std::vector<uint32_t> tmp(width_);
  // One mapper serves all rows, so colours found in one row are cached for the next.
  PaletteMapper mapper(newPal);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* src = pixels_.get() + size_t(y) * rowLength_;
    uint8_t* dst = block.get() + size_t(y) * rl;
    if (keepIndices) {
      // Indices stay, only their width changes.
      int sb = BitsPerPixel(format_), db = BitsPerPixel(pf);
      for (int x = 0; x < width_; ++x) {
        unsigned idx;
        if (sb == 1) idx = (src[x >> 3] >> (7 - (x & 7))) & 1;
        else if (sb == 4) idx = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
        else idx = src[x];
        // The packed cases OR their bits in, which relies on allocateBlock returning zeroed
        // memory.
        if (db == 1) dst[x >> 3] |= uint8_t((idx & 1) << (7 - (x & 7)));
        else if (db == 4) dst[x >> 1] |= uint8_t((x & 1) ? (idx & 0x0F) : ((idx & 0x0F) << 4));
        else dst[x] = uint8_t(idx);
      }
    } else {
      DecodeRow(src, format_, palette_, 0, width_, tmp.data());
      // A source without a fourth byte of its own gives zero there.
      if (Is32(pf) && !Is32(format_)) {
        for (auto& p : tmp) p &= 0xFFFFFF;
      }
      EncodeRow(tmp.data(), width_, pf, &mapper, dst, 0);
    }
  }
  format_ = pf;
  rowLength_ = rl;
  pixels_ = std::move(block);
  palette_ = std::move(newPal);
  Changed();
}

// The pointer lasts until the block is replaced or given away, as by SetSize, SetPixelFormat,
// Assign or TakePixels. Writing through it does not trigger OnChange.
uint8_t* TBitmap::ScanLine(int y) {
  if (y < 0 || y >= height_ || !pixels_) throw ERangeError("Scan line index out of range");
  return pixels_.get() + size_t(y) * rowLength_;
}

const uint8_t* TBitmap::ScanLine(int y) const {
  if (y < 0 || y >= height_ || !pixels_) throw ERangeError("Scan line index out of range");
  return pixels_.get() + size_t(y) * rowLength_;
}

// Pixels keep their indices, so those using a replaced entry change colour without being
// rewritten. Entries beyond the format's capacity are ignored.
void TBitmap::SetPalette(const std::vector<TRGBQuad>& pal) {
  if (!IsPaletted(format_)) return;
  palette_.resize(PaletteCapacity(format_));
  std::copy_n(pal.begin(), std::min(pal.size(), palette_.size()), palette_.begin());
  Changed();
}

int TBitmap::NearestPaletteIndex(uint32_t rgb) const {
  if (palette_.empty()) return 0;
  // The argument has red in the low byte while palette pixels have blue there, hence the
  // conversion.
  return NearestPaletteEntry(palette_, RGBToPixel(rgb));
}

// Outside the bitmap the result is -1, which no 24-bit colour can equal. For pf8bit each call
// rebuilds DecodeRow's 256-entry table, so loops over many pixels are better served by whole rows.
TColor TBitmap::PixelColor(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || !pixels_) return -1;
  uint32_t px;
  DecodeRow(pixels_.get() + size_t(y) * rowLength_, format_, palette_, x, 1, &px);
  return static_cast<TColor>(PixelToRGB(px));
}

// Points outside are ignored, and OnChange is not called. System colours are resolved before the
// nearest entry is sought.
void TBitmap::SetPixelColor(int x, int y, TColor c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || !pixels_) return;
  uint32_t px = RGBToPixel(ColorToRGB(c));
  uint8_t* row = pixels_.get() + size_t(y) * rowLength_;
  if (IsPaletted(format_)) {
    unsigned idx = unsigned(NearestPaletteEntry(palette_, px));
    if (format_ == pf8bit) {
      row[x] = uint8_t(idx);
    } else if (format_ == pf4bit) {
      uint8_t& d = row[x >> 1];
      d = (x & 1) ? uint8_t((d & 0xF0) | (idx & 0x0F)) : uint8_t((d & 0x0F) | ((idx & 0x0F) << 4));
    } else {
      uint8_t bit = uint8_t(0x80 >> (x & 7));
      row[x >> 3] = (idx & 1) ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
    }
  } else {
    // No mapper is needed, as paletted formats were handled above. The false leaves the fourth
    // byte of a 32-bit pixel as it was.
    EncodeRow(&px, 1, format_, nullptr, row, x, false);
  }
}

TColor TBitmap::TransparentColor() const {
  // tmFixed with the colour still at clDefault falls through to the corner pixel, as in tmAuto.
  if (TransparentMode == tmFixed && transparentColor_ != clDefault) return static_cast<TColor>(ColorToRGB(transparentColor_));
  if (width_ == 0 || height_ == 0) return clWhite;
  if (format_ == pf1bit && palette_.empty()) return clWhite;
  // Rows run top-down, so the last row holds the bottom-left pixel.
  return PixelColor(0, height_ - 1);
}

void TBitmap::SetTransparentColor(TColor c) {
  transparentColor_ = c;
  // Setting a colour also chooses the mode, overriding a TransparentMode assigned earlier;
  // clDefault returns to tmAuto.
  TransparentMode = (c == clDefault) ? tmAuto : tmFixed;
  Changed();
}

void TBitmap::Assign(const TPersistent* source) {
  if (source == this) return;
  // Assigning null empties the bitmap but keeps its format and palette.
  if (source == nullptr) {
    width_ = height_ = rowLength_ = 0;
    pixels_.reset();
    Changed();
    return;
  }
  if (auto b = dynamic_cast<const TBitmap*>(source)) {
    int rl = 0;
    // Allocated before any member changes, so a failure leaves the target intact. Equal width and
    // format give equal row lengths, which lets a single memcpy copy all rows. The canvas and the
    // event handlers are not copied.
    PixelBlock block = allocateBlock(b->width_, b->height_, b->format_, rl);
    if (block && b->pixels_) std::memcpy(block.get(), b->pixels_.get(), size_t(rl) * size_t(b->height_));
    width_ = b->width_;
    height_ = b->height_;
    format_ = b->format_;
    rowLength_ = rl;
    pixels_ = std::move(block);
    palette_ = b->palette_;
    transparent_ = b->transparent_;
    transparentColor_ = b->transparentColor_;
    TransparentMode = b->TransparentMode;
    HandleType = b->HandleType;
    Changed();
    return;
  }
  TGraphic::Assign(source);
}

// Created on first use and kept, so pen, brush and font settings persist between calls. The canvas
// points back to this bitmap, which cannot be copied or moved away from under it.
TCanvas& TBitmap::Canvas() {
  if (!canvas_) canvas_ = std::make_unique<TCanvas>(this);
  return *canvas_;
}
