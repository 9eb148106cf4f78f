/*
 * Recognises PNG streams, reads their header into the picture's properties and turns the image
 * data into bitmap rows. A load scans the header first, returns to just behind the signature,
 * reads the header chunk again for its colour type and hands the rest to a loader that walks the
 * chunks up to the end mark. The walk and the row inflater share one chunk reader, which stands
 * one chunk start ahead of the data being inflated. Palette, gamma and the single transparent
 * colour must be known before the first image data chunk; a palette's alpha table is applied once
 * the rows are complete.
 */
#include "watermark/png_picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <zlib.h>

#include "platform/byte_reader.h"
#include "watermark/decoders.h"

namespace {

constexpr const char* kWord = "PNG";
constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Deflate cannot shrink data by more than about 1032:1; a header claiming
// more pixels than its file can hold is refused before anything is allocated.
constexpr double kDeflateRatio = 1032.0;

// A pass takes columns colStart, colStart + colStep and so on, from rows picked the same way. The
// mask names those columns within each group of eight, highest bit leftmost: start 2 and step 4
// give columns 2 and 6, so 0x20 | 0x02 = 0x22. Both must agree, since the steps size the stored
// row and the mask places its pixels.
struct Adam7Pass {
  int colStart, colStep, rowStart, rowStep;
  uint8_t mask;
};
constexpr Adam7Pass kAdam7[7] = {{0, 8, 0, 8, 0x80}, {4, 8, 0, 8, 0x08}, {0, 4, 4, 8, 0x88}, {2, 4, 0, 4, 0x22},
                                 {0, 2, 2, 4, 0xAA}, {1, 2, 0, 2, 0x55}, {0, 1, 1, 2, 0xFF}};

// Chunks read one at a time from the stream: a chunk start (length and type)
// and, when asked for, its body with the checksum tested.
class ChunkReader {
public:
  explicit ChunkReader(TStream& stream) : s_(stream) {}

  // Leaves the stream at the chunk's data, so ReadBody or Skip has to follow before the next start
  // is read.
  void ReadStart() {
    uint8_t start[8];
    s_.ReadBuffer(start, 8);
    TByteReader r(start, 8);
    length_ = r.U32BE();
    std::memcpy(type_, start + 4, 4);
    if (length_ >= 0x80000000u) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
    // The checksum covers the type letters and the data but not the length, so it is begun here
    // and carried on in ReadBody.
    crc_ = crc32(crc32(0, nullptr, 0), start + 4, 4);
  }
  // Reads the data and the checksum; a length the stream cannot hold fails
  // before anything is allocated.
  void ReadBody() {
    if (static_cast<int64_t>(length_) + 4 > s_.Size() - s_.Position()) throw EReadError(rtl_msg::ReadError);
    data_.resize(length_);
    if (length_) s_.ReadBuffer(data_.data(), length_);
    uint8_t stored[4];
    s_.ReadBuffer(stored, 4);
    // zlib's crc32 returns its initial value when given a null buffer, which an empty vector may
    // hand out; an empty chunk therefore keeps the sum over its type.
    const uint32_t crc = length_ ? crc32(crc_, data_.data(), length_) : crc_;
    if (crc != TByteReader(stored, 4).U32BE()) GraphicErrorFmt(pic_msg::CrcError, kWord);
  }
  // Passes over the data and the 4 checksum bytes without testing them.
  void Skip() { s_.Seek(static_cast<int64_t>(length_) + 4, soCurrent); }
  // Letters compared with their case bit ignored.
  bool Is(const char* type) const {
    for (int i = 0; i < 4; ++i)
      if ((type_[i] | 0x20) != (type[i] | 0x20)) return false;
    return true;
  }
  // PNG marks a chunk that a reader must understand by a capital first letter, which has bit 0x20
  // clear.
  bool Critical() const { return (type_[0] & 0x20) == 0; }
  uint32_t Length() const { return length_; }
  // The span points into the reader's own buffer and holds only until the next ReadBody.
  std::span<const uint8_t> Data() const { return data_; }

private:
  TStream& s_;
  uint32_t length_ = 0;
  char type_[4] = {};
  uint32_t crc_ = 0;
  std::vector<uint8_t> data_;
};

// Predicts a byte from its left (a), upper (b) and upper left (c) neighbours: the one nearest to a
// + b - c wins, and ties go to a, then b. With a = 10, b = 20, c = 12 the estimate is 18, the
// distances are 8, 2 and 6, and the result is 20.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Restores one row in place. Byte 0 of both rows is the filter type, so samples start at 1; `prev`
// must be the row above already restored, or zeros for a first row. bpp is the distance to the
// same byte of the pixel on the left, 1 where pixels are smaller than a byte.
void undoRowFilter(std::span<uint8_t> row, std::span<const uint8_t> prev, size_t bpp) {
  if (row.empty()) return;
  const uint8_t type = row[0];
  uint8_t* x = row.data() + 1;
  const uint8_t* b = prev.data() + 1;
  const size_t n = row.size() - 1;
  switch (type) {
    case 1:
      // The first pixel has no left neighbour and stays as stored. Going upwards matters, as x[i -
      // bpp] must be restored before it is added.
      for (size_t i = bpp; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + b[i]);
      break;
    case 3:
      // The sum is taken as int, so it is halved before anything wraps: stored 10, left 7 and
      // above 4 give 10 + 11 / 2 = 15.
      for (size_t i = 0; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((i >= bpp ? x[i - bpp] : 0) + b[i]) / 2);
      break;
    case 4:
      for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<uint8_t>(x[i] + (i >= bpp ? paeth(x[i - bpp], b[i], b[i - bpp]) : paeth(0, b[i], 0)));
      break;
    default: break;
  }
}

// One load: the chunk walk, the inflater across the image data chunks and the
// row conversion.
class PngLoader {
public:
  // Keeps references to the picture, stream, converter and properties, so these must outlive the
  // loader.
  PngLoader(TPNGGraphic& g, TStream& s, TColorManager& cm, TImageProperties& p)
      : g_(g), s_(s), cm_(cm), p_(p), chunk_(s), inflater_(Z_PARTIAL_FLUSH, false) {}

  // Expects the stream just behind the header chunk. The two colours are written through the
  // references as their chunks are met, and the values known at the first image data chunk are the
  // ones the bitmap gets.
  void Run(uint8_t colorType, TColor& background, TColor& transparent) {
    colorType_ = colorType;
    // Started once per load, because the image data chunks are pieces of a single zlib stream and
    // not streams of their own.
    inflater_.DecodeInit();
    chunk_.ReadStart();
    for (;;) {
      if (chunk_.Is("IDAT")) {
        readPixelData(background, transparent);
        pixelsRead_ = true;
        // readPixelData has already read the start of the chunk that follows the image data, so
        // reading another start here would lose it.
        continue;
      }
      if (chunk_.Is("IEND")) break;
      if (chunk_.Is("PLTE")) {
        if (chunk_.Length() % 3 != 0) GraphicErrorFmt(pic_msg::InvalidPalette, kWord);
        chunk_.ReadBody();
        // In the other colour types a palette is not needed to show the pixels; its body is still
        // read, which tests the checksum.
        if (colorType_ == 3) {
          prepareColorManager();
          const uint8_t* data[1] = {chunk_.Data().data()};
          palette_ = cm_.CreateColorPalette(data, pdlInterlaced8Triple, chunk_.Length() / 3, false);
        }
      } else if (chunk_.Is("gAMA")) {
        chunk_.ReadBody();
        // The chunk stores gamma times 100000: 45455 stands for 0.45455.
        const float gamma = static_cast<float>(TByteReader(chunk_.Data()).U32BE()) / 100000.0f;
        cm_.SetGammaValues(gamma, 2.2f);
        cm_.SetTargetFlags(cm_.TargetFlags() | cfUseGamma);
        p_.Flags |= ifGammaApplied;
      } else if (chunk_.Is("bKGD")) {
        chunk_.ReadBody();
        background = readBackground();
      } else if (chunk_.Is("tRNS")) {
        chunk_.ReadBody();
        if (colorType_ == 3)
          paletteAlpha_.assign(chunk_.Data().begin(), chunk_.Data().begin() + std::min<size_t>(chunk_.Length(), 256));
        else
          transparent = readTransparency(transparent);
      } else if (chunk_.Critical()) {
        GraphicError(pic_msg::CriticalChunk);
      } else {
        chunk_.Skip();
      }
      chunk_.ReadStart();
    }
    // A file without image data is not a picture.
    if (!pixelsRead_) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
    inflater_.DecodeEnd();
    // Done after the rows are in, since it reads the indexes back from the bitmap. A table with
    // nothing but 255 leaves the picture in its palette format.
    if (std::any_of(paletteAlpha_.begin(), paletteAlpha_.end(), [](uint8_t a) { return a < 255; })) applyPaletteAlpha();
  }

private:
  // Checks the depth against those PNG allows for the colour type, then sets the converter, the
  // bitmap format and the filter distance. Runs at the palette chunk of an indexed picture,
  // otherwise at the first image data; prepared_ keeps the second place from repeating it.
  void prepareColorManager() {
    const uint8_t depth = p_.BitsPerSample;
    auto valid = [&](std::initializer_list<int> depths) {
      if (std::find(depths.begin(), depths.end(), depth) == depths.end())
        GraphicErrorFmt(pic_msg::InvalidColorFormat, kWord);
    };
    cm_.SetSourceSampleBits(depth);
    switch (colorType_) {
      case 0:
        valid({1, 2, 4, 8, 16});
        // Two-bit samples are widened to four bits and 16-bit ones cut to eight; the other depths
        // go through unchanged.
        setup(skGray, skGray, 1, depth == 2 ? 4 : depth == 16 ? 8 : depth);
        format_ = cm_.PixelFormatFor(true);
        palette_ = cm_.CreateGrayPalette(false);
        // Rounded up, so depths 1 to 8 give 1 and depth 16 gives 2.
        pixelBytes_ = (depth + 7u) / 8;
        break;
      case 2:
        valid({8, 16});
        setup(skRGB, skBGR, 3, 8);
        format_ = pf24bit;
        pixelBytes_ = depth * 3u / 8;
        break;
      case 3:
        valid({1, 2, 4, 8});
        setup(skIndexed, skIndexed, 1, depth == 2 ? 4 : depth);
        format_ = cm_.PixelFormatFor(true);
        pixelBytes_ = 1;
        break;
      case 4:
        valid({8, 16});
        // The target is an 8-bit picture over a gray palette, which has no channel for alpha. The
        // filters still step over whole file pixels, 2 bytes at depth 8 and 4 at depth 16.
        setup(skGrayAlpha, skIndexed, 1, 8);
        format_ = pf8bit;
        palette_ = cm_.CreateGrayPalette(false);
        pixelBytes_ = depth * 2u / 8;
        break;
      case 6:
        valid({8, 16});
        setup(skRGBA, skBGRA, 4, 8);
        format_ = pf32bit;
        pixelBytes_ = depth * 4u / 8;
        break;
      default: GraphicErrorFmt(pic_msg::InvalidColorFormat, kWord);
    }
    prepared_ = true;
  }

  // A palette picture with a transparency table becomes 32-bit with the
  // table's alpha per palette entry, as an RGBA picture is read (entries
  // past the table are opaque).
  void applyPaletteAlpha() {
    const int w = g_.Width(), h = g_.Height();
    const int bits = TBitmap::BitsPerPixel(g_.PixelFormat());
    if (bits != 1 && bits != 4 && bits != 8) return;
    // The indexes are copied out first, because the change to 32 bits replaces the rows they are
    // read from.
    std::vector<uint8_t> indexes(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = g_.ScanLine(y);
      uint8_t* out = indexes.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
      for (int x = 0; x < w; ++x)
        out[x] = bits == 8   ? row[x]
                 : bits == 4 ? static_cast<uint8_t>((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F)
                             : static_cast<uint8_t>((row[x >> 3] >> (7 - (x & 7))) & 1);
    }
    // Two-bit files are held at four bits, their indexes spread over the
    // wider range (1 becomes 5): back to the file's index for its table.
    const uint32_t fileMax = (1u << p_.BitsPerSample) - 1, heldMax = (1u << bits) - 1;
    // With file depth 2 held at 4 bits the maxima are 3 and 15, so a held 10 becomes 10 * 3 / 15 =
    // 2.
    if (fileMax != heldMax)
      for (uint8_t& i : indexes) i = static_cast<uint8_t>(i * fileMax / heldMax);
    g_.SetPixelFormat(pf32bit);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = g_.ScanLine(y);
      const uint8_t* in = indexes.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
      // Only the fourth byte of each pixel is written; the colour bytes stay as the format change
      // left them.
      for (int x = 0; x < w; ++x) row[4 * x + 3] = in[x] < paletteAlpha_.size() ? paletteAlpha_[in[x]] : 255;
    }
  }

  void setup(TColorSchemeKind source, TColorSchemeKind target, uint8_t samples, uint8_t targetBits) {
    cm_.SetSourceScheme(source);
    cm_.SetTargetScheme(target);
    cm_.SetSourceSampleCount(samples);
    cm_.SetTargetSampleCount(samples);
    cm_.SetTargetSampleBits(targetBits);
  }

  // Rows of the colour type's samples; `pixels` wide.
  size_t rowBytes(int64_t pixels) const {
    // pixelBytes_ counts bytes, so at 16 bits it is halved to get samples per pixel. The final 1
    // is the filter byte: ten RGB pixels at 16 bits take 20 * 3 + 1 = 61 bytes, ten gray ones at 1
    // bit take 2 + 1 = 3.
    const int64_t units = p_.BitsPerSample == 16 ? pixelBytes_ / 2 : pixelBytes_;
    return static_cast<size_t>((pixels * p_.BitsPerSample + 7) / 8 * units + 1);
  }

  // Takes over at the first image data chunk, whose start has been read but not its body, and
  // returns with chunk_ at the first chunk of another type.
  void readPixelData(TColor background, TColor transparent) {
    g_.EndProgress();
    g_.StartProgress(pic_msg::Transfering);
    if (!prepared_) prepareColorManager();
    const int64_t w = p_.Width, h = p_.Height;
    const int64_t available = s_.Size() - g_.BasePosition();
    // The least a pixel can cost is its raw bits over the best ratio: 24-bit colour needs about
    // 0.023 bits of file per pixel.
    if (!IEPixelBudget(w, h, available, p_.BitsPerPixel / kDeflateRatio) || IERowBytes(w, 64) < 0)
      GraphicErrorFmt(pic_msg::InvalidImage, kWord);
    g_.SetPixelFormat(format_);
    // palette_ is empty for true colour, and for an indexed file that brought no palette chunk.
    if (!palette_.empty()) g_.SetPalette(palette_);
    g_.SetSize(static_cast<int>(w), static_cast<int>(h));
    if (transparent != clNone) {
      g_.SetTransparentColor(transparent);
      g_.SetTransparent(true);
    }
    // A full-width row is the longest, so interlace passes use the front part of the same buffers.
    // Both start as zeros, which is what the filters expect above the first row.
    std::vector<uint8_t> cur(rowBytes(w)), prev(cur.size());
    // One stored row of `size` bytes into bitmap row y, at the columns of `mask`.
    auto decodeRow = [&](size_t size, int64_t y, uint8_t mask) {
      std::span<uint8_t> row(cur.data(), size);
      inflateRow(row);
      // A filter type no encoder writes: the row is garbage, not pixels.
      if (row[0] > 4) GraphicErrorFmt(pic_msg::CompressionError, kWord);
      undoRowFilter(row, std::span<const uint8_t>(prev.data(), size), pixelBytes_);
      cm_.ConvertRow(row.data() + 1, g_.ScanLine(static_cast<int>(y)), static_cast<uint32_t>(w), mask);
      // Filters refer to the restored file bytes, not the converted pixels, so this row is kept as
      // the one above the next.
      std::swap(cur, prev);
    };
    if (p_.IsInterlaced) {
      // Passes cover every pixel; the background is under them while they
      // are drawn.
      g_.Canvas().Brush().Color = background;
      g_.Canvas().FillRect(Rect(0, 0, static_cast<int>(w), static_cast<int>(h)));
      for (int pass = 0; pass < 7; ++pass) {
        const Adam7Pass& a = kAdam7[pass];
        // A pass without columns has no bytes in the stream, not even filter bytes; reading a row
        // for it would shift everything after it.
        if (a.colStart >= w) continue;
        // Counts the pass's columns, rounded up: at width 10, start 2 and step 4 give (10 + 4 - 2
        // - 1) / 4 = 2, columns 2 and 6.
        const size_t size = rowBytes((w + a.colStep - a.colStart - 1) / a.colStep);
        // Each pass is filtered as a picture of its own, so its first row must not see the last
        // row of the pass before.
        std::fill(prev.begin(), prev.begin() + static_cast<std::ptrdiff_t>(size), uint8_t(0));
        for (int64_t y = a.rowStart; y < h; y += a.rowStep) {
          decodeRow(size, y, a.mask);
          if (pass == 6) g_.RowProgress(static_cast<int>(y), static_cast<int>(h));
        }
      }
    } else {
      for (int64_t y = 0; y < h; ++y) {
        decodeRow(cur.size(), y, 0xFF);
        g_.RowProgress(static_cast<int>(y), static_cast<int>(h));
      }
    }
    // Chunks left over once the rows are full are read for their checksum and dropped. This also
    // moves chunk_ to the chunk Run goes on with.
    while (chunk_.Is("IDAT")) {
      chunk_.ReadBody();
      chunk_.ReadStart();
    }
  }

  // Fills the whole row or raises an error. Unused input stays in data_ between calls, from
  // cursor_ on and left_ bytes long, because chunk borders fall anywhere within a row.
  void inflateRow(std::span<uint8_t> row) {
    size_t done = 0;
    while (done < row.size()) {
      // A loop and not a single test, since an image data chunk may be empty.
      while (left_ == 0) {
        // The image data end before the rows do: a file cut short and
        // closed again, with nothing to show below.
        if (!chunk_.Is("IDAT")) GraphicErrorFmt(pic_msg::CutShort, kWord);
        chunk_.ReadBody();
        data_.assign(chunk_.Data().begin(), chunk_.Data().end());
        cursor_ = 0;
        left_ = data_.size();
        chunk_.ReadStart();
      }
      const size_t consumed = inflater_.Decode(std::span<const uint8_t>(data_.data() + cursor_, left_), row.subspan(done));
      // Of a 61-byte row with 20 done, 11 left over means that 30 were produced by this call.
      const size_t produced = row.size() - done - inflater_.OutputLeft();
      cursor_ += consumed;
      left_ -= consumed;
      done += produced;
      const int result = inflater_.LastResult();
      if (result == Z_STREAM_END) {
        // The stream may end only with this row full and the chunk's input used up.
        if (done < row.size() || left_ > 0) GraphicErrorFmt(pic_msg::ExtraData, kWord);
        return;
      }
      // A call that neither takes input nor gives output would otherwise repeat for ever.
      if (result != Z_OK || (consumed == 0 && produced == 0)) GraphicErrorFmt(pic_msg::CompressionError, kWord);
    }
  }

  TColor readBackground() const {
    TByteReader r(chunk_.Data());
    const uint8_t depth = p_.BitsPerSample;
    // Brings 16-bit values to eight by proportion, 65535 to 255 and 32768 to 127; at lower depths
    // the low byte is the value.
    auto channel = [&](uint16_t v) -> uint32_t { return depth == 16 ? v * 255u / 65535u : v & 0xFFu; };
    if (colorType_ == 0 || colorType_ == 4) {
      const uint16_t v = r.U16BE();
      if (depth == 2) return v * 15 / 3;
      return static_cast<TColor>(channel(v));
    }
    if (colorType_ == 2 || colorType_ == 6) {
      const uint32_t red = channel(r.U16BE()), green = channel(r.U16BE()), blue = channel(r.U16BE());
      return static_cast<TColor>(red + green * 256 + blue * 65536);
    }
    return r.U8();
  }

  // A gray transparent value is taken to the 8-bit gray its pixels show, so
  // it matches them at every bit depth.
  TColor readTransparency(TColor current) const {
    TByteReader r(chunk_.Data());
    const uint8_t depth = p_.BitsPerSample;
    if (colorType_ == 0) {
      // The chunk comes before the image data, where the depth is checked:
      // a grey of a depth PNG has none for is refused here already.
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        GraphicErrorFmt(pic_msg::InvalidColorFormat, kWord);
      const uint32_t max = (1u << depth) - 1;
      // At depth 2 a value of 1 becomes 1 * 255 / 3 = 85, and the multiplication below copies it
      // into the three channels as 0x555555. Capping at max keeps stray high bits from overflowing
      // a channel.
      const uint32_t g = std::min<uint32_t>(r.U16BE(), max) * 255u / max;
      return static_cast<TColor>(g * 0x010101u);
    }
    if (colorType_ == 2) {
      auto channel = [&](uint16_t v) -> uint32_t { return depth == 16 ? v * 255u / 65535u : v & 0xFFu; };
      const uint32_t red = channel(r.U16BE()), green = channel(r.U16BE()), blue = channel(r.U16BE());
      return static_cast<TColor>(red + green * 256 + blue * 65536);
    }
    // The remaining colour types have no single transparent colour here, so the caller's value
    // stands.
    return current;
  }

  TPNGGraphic& g_;
  TStream& s_;
  TColorManager& cm_;
  TImageProperties& p_;
  ChunkReader chunk_;
  TLZ77Decoder inflater_;
  uint8_t colorType_ = 0;
  bool prepared_ = false, pixelsRead_ = false;
  TPixelFormat format_ = pf24bit;
  std::vector<TRGBQuad> palette_;
  std::vector<uint8_t> paletteAlpha_;  // tRNS of a palette picture
  size_t pixelBytes_ = 1;
  std::vector<uint8_t> data_;
  size_t cursor_ = 0, left_ = 0;
};

}  // namespace

// Puts the stream back where it was, whatever the answer, so that other readers can be tried on
// it.
bool TPNGGraphic::CanLoad(TStream& stream) const {
  const int64_t pos = stream.Position();
  bool ok = false;
  if (stream.Size() - pos > 8) {
    uint8_t sig[8];
    ok = stream.Read(sig, 8) == 8 && std::memcmp(sig, kSignature, 8) == 0;
  }
  stream.SetPosition(pos);
  return ok;
}

// Returns false where the signature, the header chunk or the size does not fit, and the load turns
// that into an error. Colour type and depth are only recorded; prepareColorManager judges them
// later.
bool TPNGGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  uint8_t sig[8];
  stream.ReadBuffer(sig, 8);
  if (std::memcmp(sig, kSignature, 8) != 0) return false;
  ChunkReader chunk(stream);
  chunk.ReadStart();
  if (!chunk.Is("IHDR") || chunk.Length() != 13) return false;
  chunk.ReadBody();
  TByteReader r(chunk.Data());
  const uint32_t width = r.U32BE(), height = r.U32BE();
  // The declarators are evaluated from left to right, so their order is the order of the bytes in
  // the file.
  const uint8_t depth = r.U8(), colorType = r.U8(), compression = r.U8(), filter = r.U8(), interlace = r.U8();
  // The sizes go into signed 32-bit fields, and an empty picture is not valid PNG.
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return false;
  TImageProperties& p = imageProperties_;
  p.Flags = ifBigEndian;
  p.Width = static_cast<int32_t>(width);
  p.Height = static_cast<int32_t>(height);
  p.Compression = compression == 0 ? icDeflate : icUnset;
  p.BitsPerSample = depth;
  switch (colorType) {
    case 0: p.Scheme = skGray, p.SamplesPerPixel = 1; break;
    case 2: p.Scheme = skRGB, p.SamplesPerPixel = 3; break;
    case 3: p.Scheme = skIndexed, p.SamplesPerPixel = 1; break;
    case 4: p.Scheme = skGrayAlpha, p.SamplesPerPixel = 1; break;
    case 6: p.Scheme = skRGBA, p.SamplesPerPixel = 4; break;
    default: p.Scheme = skNone, p.SamplesPerPixel = 1; break;
  }
  p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * depth);
  p.FilterMethod = filter;
  p.IsInterlaced = interlace != 0;
  p.HasAlphaChannel = p.Scheme == skGrayAlpha || p.Scheme == skRGBA || p.Scheme == skBGRA;
  // Looks on for the gamma alone and stops at it or at the end chunk; the chunks between are
  // passed over unread.
  for (;;) {
    chunk.ReadStart();
    if (chunk.Is("IEND")) break;
    if (chunk.Is("gAMA")) {
      chunk.ReadBody();
      p.Gamma = static_cast<float>(TByteReader(chunk.Data()).U32BE()) / 100000.0f;
      break;
    }
    chunk.Skip();
  }
  return true;
}

void TPNGGraphic::LoadFromStream(TStream& stream) {
  const TKeepAlive::TScope keep;  // a handler may free this picture amid the load
  BeginLoad(stream);
  if (!ReadImageProperties(stream, 0)) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  // The property scan has moved the stream on, so it is set back to the header chunk behind the 8
  // signature bytes.
  stream.SetPosition(basePosition_ + 8);
  progressRect_ = Rect(0, 0, imageProperties_.Width, 1);
  StartProgress(pic_msg::Preparing);
  const ProgressEnd guard{this};
  // Reset for each load, so that colours of an earlier picture do not remain when this file names
  // none.
  transparentColorValue_ = clNone;
  backgroundColorValue_ = clWhite;
  ChunkReader header(stream);
  header.ReadStart();
  header.ReadBody();
  // The colour type follows width (4), height (4) and depth (1). The index is in range because
  // ReadImageProperties accepted only a 13-byte header.
  const uint8_t colorType = header.Data()[9];
  Converter().SetSourceFlags(cfSwapBytes);
  if (imageProperties_.Compression != icDeflate)
    GraphicErrorFmt(pic_msg::NotSupported, pic_msg::CompressionScheme, kWord);
  PngLoader(*this, stream, Converter(), imageProperties_).Run(colorType, backgroundColorValue_, transparentColorValue_);
}
