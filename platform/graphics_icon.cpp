// Icons: ICO files decoded to 32-bit pixels with alpha.
#include <algorithm>
#include <cstring>

#include "platform/byte_reader.h"
#include "platform/graphics.h"
#include "platform/graphics_rows.h"

using namespace gfx;

namespace {

// Turns an ICO file into one 32-bit bitmap with alpha, and writes icons back out. Loading walks
// the directory, has each image checked against the bytes it may use, picks the best one and
// decodes it; the icon itself changes only once decoding is done. The file's bytes are kept beside
// the bitmap, so saving a loaded icon gives them back unchanged, with the images that were not
// decoded. An icon without such bytes is encoded anew from its bitmap.
constexpr const char* kInvalidIcon = "Icon image is not valid";
[[noreturn]] void Invalid() { throw EInvalidGraphic(kInvalidIcon); }


// One directory entry's image, checked against the bytes it may use.
struct IconImage {
  // Points into the buffer of the file being loaded, which must outlive this record.
  const uint8_t* data = nullptr;
  size_t size = 0;
  int width = 0, height = 0, bpp = 0;
  uint32_t headerSize = 0, colors = 0;
};

// Fills `out` only when it returns true. The loader passes over a refused entry, so one bad image
// does not spoil a file that also holds a good one.
bool Inspect(const uint8_t* data, size_t size, IconImage& out) {
  if (size < 40) return false;
  if (size >= 8 && std::memcmp(data, "\x89PNG", 4) == 0) return false;  // stored as PNG
  TByteReader r(data, size);
  const uint32_t hs = r.U32LE();
  if (hs < 40 || hs > size) return false;
  const int32_t w = r.I32LE(), h2 = r.I32LE();
  r.Skip(2);  // planes
  const int bpp = r.U16LE();
  const uint32_t comp = r.U32LE();
  r.Skip(12);  // image size, resolution
  const uint32_t clrUsed = r.U32LE();
  // The stated height counts colour rows and mask rows together, hence the doubled limit, and 1
  // would leave no row once halved.
  if (w <= 0 || h2 <= 1 || w > 4096 || h2 > 8192) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (comp != 0 && !(comp == 3 && bpp == 32)) return false;
  int h = h2 / 2;
  // A count of 0, or one past the depth's range, means a full palette: at 4 bits, 0 and 200 both
  // give 16 colours, while 10 gives 10.
  uint32_t colors = bpp <= 8 ? (clrUsed && clrUsed < (1u << bpp) ? clrUsed : (1u << bpp)) : 0;
  // The AND mask is left out of the sum, so an image that ends after its colour rows is still
  // accepted; Decode copes with the lack.
  uint64_t need = uint64_t(hs) + uint64_t(colors) * 4 + uint64_t(IERowBytes(w, bpp, 4)) * h;
  // The masks follow a 40-byte header; a longer one holds them itself and has counted them
  // already.
  if (comp == 3) need += 12 * (hs == 40);
  if (need > size) return false;
  out = {data, size, w, h, bpp, hs, colors};
  return true;
}

// Relies on Inspect for the bounds of the palette and colour rows; only the mask is checked here.
std::unique_ptr<TBitmap> Decode(const IconImage& im, bool& hasAlpha) {
  const uint8_t* p = im.data + im.headerSize;
  TByteReader header(im.data, im.headerSize);
  header.Skip(16);
  if (header.U32LE() == 3 && im.headerSize == 40) p += 12;  // bit-field masks
  std::vector<TRGBQuad> pal(im.colors);
  for (uint32_t k = 0; k < im.colors; ++k, p += 4) pal[k] = {p[0], p[1], p[2], 0};
  const size_t xorRow = size_t(IERowBytes(im.width, im.bpp, 4));
  const size_t andRow = size_t(IERowBytes(im.width, 1, 4));
  const uint8_t* xorBits = p;
  const uint8_t* andBits = p + xorRow * im.height;
  const uint8_t* end = im.data + im.size;
  const bool haveAnd = andBits + andRow * im.height <= end;

  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf32bit);
  bmp->SetSize(im.width, im.height);
  TPixelFormat src = im.bpp == 1 ? pf1bit : im.bpp == 4 ? pf4bit : im.bpp == 8 ? pf8bit
                   : im.bpp == 16 ? pf15bit : im.bpp == 24 ? pf24bit : pf32bit;
  bool anyAlpha = false;
  for (int y = 0; y < im.height; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(bmp->ScanLine(im.height - 1 - y));
    DecodeRow(xorBits + xorRow * y, src, pal, 0, im.width, out);
    // A single nonzero alpha byte makes the whole image count as having alpha. When all are zero
    // they are taken as unused, since obeying them would make the icon invisible.
    if (im.bpp == 32)
      for (int x = 0; x < im.width; ++x) anyAlpha |= (out[x] >> 24) != 0;
  }
  hasAlpha = im.bpp == 32 && anyAlpha;
  if (!hasAlpha) {
    // Older depths (and 32-bit images without alpha) take it from the AND mask.
    for (int y = 0; y < im.height; ++y) {
      auto* out = reinterpret_cast<uint32_t*>(bmp->ScanLine(im.height - 1 - y));
      const uint8_t* m = haveAnd ? andBits + andRow * y : nullptr;
      for (int x = 0; x < im.width; ++x) {
        // The leftmost pixel is the top bit: x = 10 tests bit 5 of byte 1.
        bool transparent = m && ((m[x >> 3] >> (7 - (x & 7))) & 1);
        out[x] = (out[x] & 0xFFFFFF) | (transparent ? 0u : 0xFF000000u);
      }
    }
  }
  return bmp;
}

}  // namespace

TIcon::TIcon() = default;
TIcon::~TIcon() = default;

int TIcon::Width() const { return image_ ? image_->Width() : 0; }
int TIcon::Height() const { return image_ ? image_->Height() : 0; }

void TIcon::Assign(const TPersistent* source) {
  if (source == this) return;
  if (source == nullptr) {
    image_.reset();
    raw_.clear();
    hasAlpha_ = false;
    Changed();
    return;
  }
  if (auto ic = dynamic_cast<const TIcon*>(source)) {
    std::unique_ptr<TBitmap> copy;
    if (ic->image_) {
      copy = std::make_unique<TBitmap>();
      copy->Assign(ic->image_.get());
    }
    image_ = std::move(copy);
    // The copy takes the file bytes too, so it saves the same file as its source.
    raw_ = ic->raw_;
    hasAlpha_ = ic->hasAlpha_;
    transparent_ = ic->transparent_;
    Changed();
    return;
  }
  TGraphic::Assign(source);
}

void TIcon::Draw(TCanvas& canvas, const TRect& dest) {
  if (image_) AlphaBlendToCanvas(canvas, dest, *image_);
}

void TIcon::LoadFromStream(TStream& stream) {
  const int64_t avail = stream.Size() - stream.Position();
  if (avail < 6 || avail > (int64_t(1) << 28)) Invalid();
  std::vector<uint8_t> raw(static_cast<size_t>(avail));
  if (stream.Read(raw.data(), avail) != avail) Invalid();
  TByteReader dir(raw.data(), raw.size());
  const uint16_t reserved = dir.U16LE(), type = dir.U16LE();
  if (reserved != 0 || type != 1) Invalid();
  const int count = dir.U16LE();
  if (count == 0 || 6 + size_t(count) * 16 > raw.size()) Invalid();

  IconImage best;
  bool found = false;
  for (int i = 0; i < count; ++i) {
    TByteReader entry = dir.Sub(16);
    entry.Skip(8);  // size, colours, planes, depth
    const uint32_t bytes = entry.U32LE(), offset = entry.U32LE();
    // Compared by subtraction, since offset + bytes could wrap in 32 bits.
    if (offset >= raw.size() || bytes > raw.size() - offset) continue;
    IconImage im;
    if (!Inspect(&raw[offset], bytes, im)) continue;
    // Sizes come from the image headers, not the directory. The largest area wins, then the
    // greater depth; on a full tie the earlier entry stays.
    int64_t area = int64_t(im.width) * im.height, bestArea = int64_t(best.width) * best.height;
    if (!found || area > bestArea || (area == bestArea && im.bpp > best.bpp)) {
      best = im;
      found = true;
    }
  }
  if (!found) Invalid();
  bool alpha = false;
  std::unique_ptr<TBitmap> image = Decode(best, alpha);
  image_ = std::move(image);
  raw_ = std::move(raw);
  hasAlpha_ = alpha;
  Changed();
}

void TIcon::SaveToStream(TStream& stream) {
  if (!raw_.empty()) {
    stream.WriteBuffer(raw_.data(), int64_t(raw_.size()));
    return;
  }
  if (!image_) return;
  // A single 32-bit image with its AND mask taken from the alpha bytes.
  const int w = image_->Width(), h = image_->Height();
  // Mask rows are padded to four bytes: a width of 16 takes 4, a width of 33 takes 8.
  const size_t andRow = size_t((w + 31) / 32 * 4);
  const uint32_t bytes = uint32_t(40 + size_t(w) * 4 * h + andRow * h);
  TByteWriter out;
  out.U16LE(0);
  out.U16LE(1);
  out.U16LE(1);
  // One byte cannot hold 256, so 0 stands for it; the image header carries the true size.
  out.U8(uint8_t(w >= 256 ? 0 : w));
  out.U8(uint8_t(h >= 256 ? 0 : h));
  out.U8(0);
  out.U8(0);
  out.U16LE(1);
  out.U16LE(32);
  out.U32LE(bytes);
  // The image starts after the 6-byte file header and one 16-byte entry.
  out.U32LE(22);
  out.U32LE(40);
  out.U32LE(uint32_t(w));
  out.U32LE(uint32_t(h * 2));
  out.U16LE(1);
  out.U16LE(32);
  out.Zeros(24);
  for (int y = h - 1; y >= 0; --y) out.Bytes(image_->ScanLine(y), size_t(w) * 4);
  for (int y = h - 1; y >= 0; --y) {
    const uint8_t* row = image_->ScanLine(y);
    std::vector<uint8_t> m(andRow, 0);
    for (int x = 0; x < w; ++x)
      if (row[size_t(x) * 4 + 3] == 0) m[x >> 3] |= uint8_t(0x80 >> (x & 7));
    out.Bytes(m.data(), m.size());
  }
  stream.WriteBuffer(out.Data().data(), int64_t(out.Size()));
}
