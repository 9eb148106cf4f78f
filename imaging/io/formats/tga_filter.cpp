/*
 * Reads and writes Targa pictures. The reader takes the trailer at the end of the stream first,
 * goes back for the header, identification and colour map, then loads the remaining bytes and
 * expands them row by row into a one-bit or 24-bit picture, with transparency going to a separate
 * mask. The writer settles a layout from the parameters, obtains the picture in that form, and
 * writes header, rows and trailer in that order, because the trailer stores its own offset. The
 * parameters carry the settings both ways: the writer also updates them to match what it wrote.
 */
#include "imaging/io/formats/tga_filter.h"
#include "imaging/io/formats/picture_watch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imaging/core/defs.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/quantizer.h"
#include "imaging/core/streams.h"
#include "platform/byte_reader.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/formats/writer_picture.h"
#include "platform/runtime.h"
#include "platform/sysutils.h"

namespace {

constexpr int kHeaderSize = 18;
constexpr int kFooterSize = 26;
constexpr int kExtensionSize = 495;
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // and its zero: 18 bytes

// The fields stand in file order, but they are filled one at a time from the reader, so the
// struct's padding and the machine's byte order do not matter.
struct TgaHeader {
  uint8_t idLength = 0, mapType = 0, imageType = 0;
  uint16_t mapFirst = 0, mapLength = 0;
  uint8_t mapEntrySize = 0;
  uint16_t xOrigin = 0, yOrigin = 0, width = 0, height = 0;
  uint8_t depth = 0, descriptor = 0;
};

// Fills h even when it answers false, so the fields are to be used only after a true result.
bool parseHeader(std::span<const uint8_t> bytes, TgaHeader& h) {
  TByteReader r(bytes);
  h.idLength = r.U8();
  h.mapType = r.U8();
  h.imageType = r.U8();
  h.mapFirst = r.U16LE();
  h.mapLength = r.U16LE();
  h.mapEntrySize = r.U8();
  h.xOrigin = r.U16LE();
  h.yOrigin = r.U16LE();
  h.width = r.U16LE();
  h.height = r.U16LE();
  h.depth = r.U8();
  h.descriptor = r.U8();
  if (r.Failed()) return false;
  const uint8_t t = h.imageType;
  // Types 1, 2 and 3 are mapped, colour and grey pictures; 9, 10 and 11 are the same three with
  // run-length packets.
  const bool typeOk = t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11;
  const uint8_t d = h.depth;
  const bool depthOk = d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32;
  // These range checks are all that tells a Targa header from other data, since no signature is
  // looked for here. Loosening them makes IsTgaStream accept more foreign files.
  return typeOk && depthOk && h.mapType <= 1 && h.width != 0 && h.height != 0;
}

TRGB from555(uint16_t v) {
  // Repeats the top bits in the low ones so that the full range is reached: 0 stays 0, 16 becomes
  // 132 and 31 becomes 255. Blue sits in the lowest five bits, and the top bit of the word is
  // ignored.
  auto expand = [](int c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); };
  return {expand(v & 31), expand((v >> 5) & 31), expand((v >> 10) & 31)};
}

// Pixel values of one or more bytes, with the remainder of a run-length
// packet carried from one row into the next.
class PixelSource {
public:
  PixelSource(std::span<const uint8_t> data, int bytesPerPixel, bool rle)
      : r_(data), bpp_(bytesPerPixel), rle_(rle) {}
  // Reads the next pixel's bytes into out; zeros past the end of the data.
  void Next(uint8_t* out) {
    if (!rle_) {
      r_.Bytes(out, static_cast<size_t>(bpp_));
      return;
    }
    if (left_ == 0) {
      // The low seven bits hold the pixel count less one and the top bit marks a repeat: 0x83 is
      // one value used four times, 0x03 is four separate values.
      const uint8_t h = r_.U8();
      left_ = (h & 127) + 1;
      repeat_ = (h & 128) != 0;
      // A repeated value is read once here and handed out from value_; the pixels of a literal
      // packet are read one by one below.
      if (repeat_) r_.Bytes(value_, static_cast<size_t>(bpp_));
    }
    --left_;
    if (repeat_)
      std::memcpy(out, value_, static_cast<size_t>(bpp_));
    else
      r_.Bytes(out, static_cast<size_t>(bpp_));
  }
  // Raw packed bytes of a one-bit row.
  void Packed(uint8_t* out, size_t n) { r_.Bytes(out, n); }
  // Whether a pixel was asked for past the end of the data.
  bool Failed() const { return r_.Failed(); }

private:
  TByteReader r_;
  int bpp_;
  bool rle_;
  // Pixels still owed by the current packet. One source must serve the whole picture, or a packet
  // that spans two rows would lose its remainder.
  int left_ = 0;
  bool repeat_ = false;
  // Four bytes hold the widest pixel the header check admits, 32 bits.
  uint8_t value_[4] = {};
};

// The tables have a full 256 entries, so an index byte from the file cannot run outside them
// however short the colour map is. The alpha values have no initial value and must be filled
// before use.
struct WorkPalette {
  TRGB colour[256];
  uint8_t alpha[256];
  bool hasAlpha = false;
};

// Reads the colour map into entries first .. first + length - 1 (entries
// past 255 are consumed but not kept). Unknown entry sizes are skipped.
void readColourMap(TByteReader& r, const TgaHeader& h, WorkPalette& pal) {
  const int size = h.mapEntrySize;
  // Entries of 15 and 16 bits both take two bytes; 0 marks a size that is not understood.
  const int bytes = (size == 15 || size == 16) ? 2 : size == 24 ? 3 : size == 32 ? 4 : 0;
  if (bytes == 0) {
    // Rounds the entry size up to whole bytes, as the caller does when it works out how much to
    // read: 12 bits count as 2 bytes.
    r.Skip(static_cast<size_t>(h.mapLength) * ((size + 7) / 8));
    return;
  }
  for (int i = 0; i < h.mapLength; ++i) {
    TRGB c{};
    uint8_t a = 255;
    if (bytes == 2) {
      c = from555(r.U16LE());
    } else {
      c.b = r.U8();
      c.g = r.U8();
      c.r = r.U8();
      if (bytes == 4) a = r.U8();
    }
    // With a first index of 250 and a length of 10, entries 250 to 255 are stored and the last
    // four are read and dropped.
    const int index = h.mapFirst + i;
    if (index > 255) continue;
    pal.colour[index] = c;
    pal.alpha[index] = a;
  }
  if (bytes == 4) pal.hasAlpha = true;
}

// Looks for the footer in the last 26 bytes of the stream and, through it, the extension area.
// Parameters are changed only for values found there, so the caller sets defaults beforehand. The
// stream position is left wherever reading stopped, and the caller has to restore it.
void readExtension(TStream& stream, int64_t start, TIOParamsVals& params) {
  const int64_t size = stream.Size();
  if (size - start < kFooterSize) return;
  stream.SetPosition(size - kFooterSize);
  const auto footerBytes = IEReadStreamBytes(stream, kFooterSize);
  TByteReader footer(footerBytes);
  // The footer is a 4-byte extension offset, 4 bytes not used here, and the 18-byte signature, 26
  // in all.
  const uint32_t extOffset = footer.U32LE();
  footer.Skip(4);
  const auto sig = footer.Bytes(18);
  // The comparison covers 18 bytes, so the zero after the text must be present too.
  if (sig.size() != 18 || std::memcmp(sig.data(), kSignature, 18) != 0) return;
  // An extension offset of 0 or one that runs past the file means none.
  if (extOffset == 0 || start + extOffset + kExtensionSize > size) return;
  // Offsets count from the start of the picture, which need not be the start of the stream.
  stream.SetPosition(start + extOffset);
  const auto extBytes = IEReadStreamBytes(stream, kExtensionSize);
  TByteReader e(extBytes);
  e.Skip(2);
  // Text fields take 41 bytes in the file, of which at most 40 characters are kept.
  params.TgaAuthor = e.Text(41).substr(0, 40);
  e.Seek(367);
  const int month = e.U16LE(), day = e.U16LE(), year = e.U16LE();
  const int hour = e.U16LE(), minute = e.U16LE(), second = e.U16LE();
  TDateTime date = 0, time = 0;
  // A date with a zero or out-of-range part is ignored and the caller's default stays. The
  // encoding calls catch what the ranges let through, such as 31 February.
  if (month && day && year && year < 2500 && month < 13 && day < 32 && hour < 24 && minute < 60 && second < 60 &&
      TryEncodeDate(year, month, day, date) && TryEncodeTime(hour, minute, second, 0, time))
    params.TgaDate = date + time;
  params.TgaImageName = e.Text(41).substr(0, 40);
  e.Seek(471);
  params.TgaBackground.r = e.U8();
  params.TgaBackground.g = e.U8();
  params.TgaBackground.b = e.U8();
  const uint16_t an = e.U16LE(), ad = e.U16LE(), gn = e.U16LE(), gd = e.U16LE();
  // A zero on either side means no ratio was given; this also keeps the division away from zero.
  if (an && ad) params.TgaAspectRatio = static_cast<double>(an) / ad;
  if (gn && gd) params.TgaGamma = static_cast<double>(gn) / gd;
}

}  // namespace

// Tests the header only and puts the position back whatever the outcome. A read error counts as
// "not Targa", except for TComponentGone, which must reach the caller.
bool IsTgaStream(TStream& stream) {
  const int64_t saved = stream.Position();
  TgaHeader h;
  bool ok = false;
  try {
    ok = parseHeader(IEReadStreamBytes(stream, kHeaderSize), h);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
  }
  stream.SetPosition(saved);
  return ok;
}

// Fills the parameters first and the pixels afterwards, so a header-only read returns with the
// complete description. Failures set the abort flag instead of raising, apart from TComponentGone.
void ReadTgaStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   std::unique_ptr<TIEMask>& alpha, const TTgaReadOptions& options) {
  try {
    const int64_t start = stream.Position();
    // Values from an earlier file are cleared first, because the extension area that would
    // overwrite them is optional.
    params.TgaImageId.clear();
    params.TgaAuthor.clear();
    params.TgaImageName.clear();
    params.TgaDate = Now();
    params.TgaBackground = {};
    params.TgaAspectRatio = 1.0;
    params.TgaGamma = 2.2;
    readExtension(stream, start, params);
    // The trailer search moved the position, so it goes back to the header here.
    stream.SetPosition(start);

    // Header, identification and colour map are small: read them whole, then
    // the pixel data.
    TgaHeader h;
    const auto head = IEReadStreamBytes(stream, kHeaderSize);
    if (!parseHeader(head, h)) {
      progress.Abort("Targa: header missing, or its type, depth or size refused");
      return;
    }
    params.TgaXPos = h.xOrigin;
    params.TgaYPos = h.yOrigin;
    // This length must agree with what readColourMap consumes. The prefix read below takes exactly
    // these bytes, which leaves the stream on the first pixel byte.
    const int64_t mapBytes = h.mapType == 1 ? static_cast<int64_t>(h.mapLength) * ((h.mapEntrySize + 7) / 8) : 0;
    const auto prefix = IEReadStreamBytes(stream, h.idLength + mapBytes);
    TByteReader r(prefix);
    // The identification comes before the colour map, so it has to be taken from the reader first
    // even when it is empty.
    params.TgaImageId = r.Text(h.idLength);

    // Grey pictures of 16 bits a pixel are a grey byte and an alpha byte.
    const bool greyAlpha = (h.imageType == 3 || h.imageType == 11) && h.depth == 16;
    WorkPalette pal;
    // Opaque by default, so entries the colour map does not cover do not turn transparent.
    std::fill(std::begin(pal.alpha), std::end(pal.alpha), 255);
    // A default palette for indexes no colour map defines: two low bits of blue, three of green,
    // three of red. Index 255 gives 252 in each channel, index 0 gives blue 60 with green and red
    // 28. Grey and one-bit pictures replace the entries they use below.
    for (int i = 0; i < 256; ++i)
      pal.colour[i] = {static_cast<uint8_t>((i & 3) * 64 + 60), static_cast<uint8_t>(((i >> 2) & 7) * 32 + 28),
                       static_cast<uint8_t>((i >> 5) * 32 + 28)};
    params.TgaGrayLevel = false;
    if (h.mapType == 1) {
      readColourMap(r, h, pal);
      const int n = std::min<int>(h.mapLength, 256);
      params.Palette.assign(pal.colour, pal.colour + n);
      params.PaletteCount = n;
    } else if (h.depth == 8 || greyAlpha) {
      // Without a colour map an 8-bit pixel is taken as a grey level, whatever the image type
      // says. The grey ramp lets the pixel loop use the same table lookup for both.
      for (int i = 0; i < 256; ++i) pal.colour[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
      params.TgaGrayLevel = true;
    } else if (h.depth == 1) {
      pal.colour[0] = {0, 0, 0};
      pal.colour[1] = {255, 255, 255};
    }
    params.TgaCompressed = h.imageType >= 9;
    params.Width = params.OriginalWidth = h.width;
    params.Height = params.OriginalHeight = h.height;
    params.DpiX = options.defaultDpi.x;
    params.DpiY = options.defaultDpi.y;
    switch (h.depth) {
      case 1: params.BitsPerSample = 1, params.SamplesPerPixel = 1; break;
      case 4:
      case 8: params.BitsPerSample = h.depth, params.SamplesPerPixel = 1; break;
      case 16:
        // Two samples, as a grey picture with alpha from any other format:
        // writers that take one sample for a palette would lose the alpha.
        if (greyAlpha)
          params.BitsPerSample = 8, params.SamplesPerPixel = 2;
        else
          params.BitsPerSample = 5, params.SamplesPerPixel = 3;
        break;
      case 24: params.BitsPerSample = 8, params.SamplesPerPixel = 3; break;
      default: params.BitsPerSample = 8, params.SamplesPerPixel = 4; break;
    }
    // A preview ends here: the parameters are complete, while bitmap and mask are untouched.
    if (options.headerOnly) return;

    const int64_t dataBytes = stream.Size() - stream.Position();
    // Run-length packets of 128 pixels cost 1 + bytes per pixel (a whole byte
    // below 8 bits); a plain file cut short is still read as far as it goes,
    // so the same bound serves.
    const double minBits = (8.0 + std::max<int>(h.depth, 8)) / 128.0;
    // For 24-bit pixels the smallest packet is 8 + 24 = 32 bits for 128 pixels, or 0.25 bits a
    // pixel. The check comes before the allocation, so a tiny file claiming huge dimensions is
    // refused without the memory being taken.
    if (!IEPixelBudget(h.width, h.height, dataBytes, minBits)) {
      progress.Abort("Targa: " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                     " pixels beyond what the file holds or may be allocated");
      return;
    }
    const bool oneBit = h.depth == 1;
    // Mapped, grey and 16-bit pixels are all expanded to 24 bits; only one-bit pictures keep their
    // depth.
    if (!bitmap.Allocate(h.width, h.height, oneBit ? ie1g : ie24RGB)) {
      progress.Abort("Targa: picture could not be allocated");
      return;
    }
    // Rows a cut file never reaches stay zero.
    bitmap.Fill(0);
    // Transparency comes from one of three places: the fourth byte of a 32-bit pixel, the second
    // byte of a grey and alpha pair, or 32-bit colour map entries.
    const bool wantAlpha =
        !options.noAlpha && (h.depth == 32 || greyAlpha || (h.mapType == 1 && h.mapEntrySize == 32));
    if (wantAlpha) {
      if (!alpha) alpha = std::make_unique<TIEMask>();
      alpha->Prepare(h.width, h.height, 8);
      // Rows that are never reached stay opaque. The all-set mark is then taken off, since the
      // rows are about to be written directly.
      alpha->FillAll(255);
      alpha->SetAllSet(false);
    }

    // Takes everything left in the stream, a trailer included; decoding is bounded by the row
    // count, not by the end of this buffer.
    const std::vector<uint8_t> data = IEReadStreamBytes(stream, dataBytes);
    // Depths of 1 and 4 bits also go through the source a whole byte at a time.
    const int bytesPerPixel = h.depth <= 8 ? 1 : h.depth / 8;
    PixelSource src(data, bytesPerPixel, h.imageType >= 9);
    const int32_t w = h.width;
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3), alphaRow(static_cast<size_t>(w), 255);
    // Bit 0x20 says the first stored row is the top one, bit 0x10 that each row starts at its
    // right end.
    const bool topDown = (h.descriptor & 0x20) != 0, rightToLeft = (h.descriptor & 0x10) != 0;
    progress.Counter = 0;
    progress.Step = 100.0 / h.height;
    const TPictureWatch watch(bitmap, "Targa");
    for (int32_t k = 0; k < h.height && !progress.Aborted(); ++k) {
      // Without the top-down bit the rows are stored from the bottom: in a picture of 10 rows the
      // first one read goes to row 9.
      const int32_t y = topDown ? k : h.height - 1 - k;
      // Plain one-bit rows are already packed as the bitmap holds them, so they are copied without
      // the pixel loop.
      if (oneBit && h.imageType < 9) {
        std::fill(row.begin(), row.end(), 0);
        src.Packed(row.data(), static_cast<size_t>((w + 7) / 8));
      } else {
        for (int32_t x = 0; x < w; ++x) {
          uint8_t px[4] = {0, 0, 0, 0};
          uint8_t a = 255;
          TRGB c{};
          if (h.depth == 4) {
            // Two indexes a byte, high nibble first.
            src.Next(px);
            const uint8_t hi = px[0] >> 4, lo = px[0] & 15;
            c = pal.colour[hi];
            if (pal.hasAlpha) a = pal.alpha[hi];
            std::memcpy(&row[3 * static_cast<size_t>(x)], &c, 3);
            alphaRow[static_cast<size_t>(x)] = a;
            // The loop counter moves on inside the body because one byte gives two pixels. At an
            // odd width the last low nibble is dropped and the next row begins with a fresh byte:
            // 3 pixels use 2 bytes.
            if (++x >= w) break;
            c = pal.colour[lo];
            a = pal.hasAlpha ? pal.alpha[lo] : 255;
          } else {
            src.Next(px);
            switch (h.depth) {
              case 1:
              case 8:
                c = pal.colour[px[0]];
                if (pal.hasAlpha) a = pal.alpha[px[0]];
                break;
              case 16:
                if (greyAlpha) {
                  c = pal.colour[px[0]];
                  a = px[1];
                } else {
                  // The low byte comes first, independent of the machine's byte order.
                  c = from555(static_cast<uint16_t>(px[0] | (px[1] << 8)));
                }
                break;
              default:
                // The file stores blue, green, red, which is also the order of TRGB.
                c = {px[0], px[1], px[2]};
                if (h.depth == 32) a = px[3];
                break;
            }
          }
          std::memcpy(&row[3 * static_cast<size_t>(x)], &c, 3);
          alphaRow[static_cast<size_t>(x)] = a;
        }
        if (oneBit) {
          // A run-length one-bit picture: the indexes 0 and 1 pack into bits.
          std::vector<uint8_t> packed(static_cast<size_t>((w + 7) / 8), 0);
          // Testing one channel is enough, as the entries are black or white when there is no
          // colour map. The leftmost pixel takes the highest bit: x = 10 sets 0x20 in byte 1.
          for (int32_t x = 0; x < w; ++x)
            if (row[3 * static_cast<size_t>(x)] != 0) packed[static_cast<size_t>(x >> 3)] |= uint8_t(0x80 >> (x & 7));
          std::copy(packed.begin(), packed.end(), row.begin());
        }
      }
      if (rightToLeft && !oneBit) {
        // Colour and alpha are mirrored together so they stay matched. At an odd width the middle
        // pixel keeps its place.
        for (int32_t x = 0; x < w / 2; ++x) {
          std::swap_ranges(&row[3 * static_cast<size_t>(x)], &row[3 * static_cast<size_t>(x) + 3],
                           &row[3 * static_cast<size_t>(w - 1 - x)]);
          std::swap(alphaRow[static_cast<size_t>(x)], alphaRow[static_cast<size_t>(w - 1 - x)]);
        }
      }
      std::memcpy(bitmap.Scanline(y), row.data(), oneBit ? static_cast<size_t>((w + 7) / 8) : row.size());
      if (wantAlpha) std::memcpy(alpha->RowAddress(y), alphaRow.data(), alphaRow.size());
      // Tested after the row is stored, so the part of a cut row that was read is kept. The number
      // in the message counts rows in file order.
      if (src.Failed()) {
        progress.Abort("Targa: the file ends in row " + std::to_string(k) + " of " + std::to_string(h.height));
        break;
      }
      ++progress.Counter;
      if (!watch.ReportCounter(progress)) break;
    }
    if (alpha) {
      // The rows were written straight into the mask's memory, so its bounds must be worked out
      // again before HasNoSelection can be relied on.
      alpha->RecomputeBounds();
      // A file whose alpha is 0 everywhere did not mean it.
      if (alpha->HasNoSelection()) alpha.reset();
    }
    // When the alpha was dropped or not wanted, the picture is described as plain grey with one
    // sample again.
    if (greyAlpha && !(wantAlpha && alpha)) params.SamplesPerPixel = 1;
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    progress.Abort("Targa: file could not be read");
  }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
namespace {

// A mask that is not opaque everywhere; masks made from alpha channels do
// not always know that they are.
bool alphaInUse(const TIEMask* alpha) {
  // A missing mask, one marked all set, or one that is not 8 bits deep counts as opaque, so a true
  // result also tells the caller that the pointer is not null.
  if (!alpha || alpha->GetAllSet() || alpha->GetBitsPerPixel() != 8) return false;
  for (int32_t y = 0; y < alpha->GetHeight(); ++y) {
    const uint8_t* row = alpha->RowAddress(y);
    if (std::any_of(row, row + alpha->GetWidth(), [](uint8_t v) { return v != 255; })) return true;
  }
  return false;
}

// Run-length packets of one row; they never cross its end.
void encodeRow(const uint8_t* pixels, int count, int bpp, TByteWriter& out) {
  // Compares whole pixels of bpp bytes, so a run in a 24-bit row needs all three channels equal.
  auto same = [&](int a, int b) { return std::memcmp(pixels + a * bpp, pixels + b * bpp, static_cast<size_t>(bpp)) == 0; };
  int i = 0;
  while (i < count) {
    // Counts equal pixels from i, up to the 128 a packet can hold. The pixels A A A B C C become
    // 0x82 A, 0x00 B, 0x81 C.
    int run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      out.U8(static_cast<uint8_t>((run - 1) | 128));
      out.Bytes(pixels + i * bpp, static_cast<size_t>(bpp));
      i += run;
      continue;
    }
    // Collects pixels that differ from their neighbour, stopping where two equal ones meet. In the
    // example it first takes B and the first C, then gives C back so that the pair becomes a run.
    int n = 1;
    while (i + n < count && n < 127 && !same(i + n - 1, i + n)) ++n;
    if (i + n < count && n > 1 && same(i + n - 1, i + n)) --n;  // leave the pair to the next run
    // Takes a single leftover pixel into the full packet, which saves the header byte of a packet
    // of its own.
    if (i + n == count - 1 && n == 127) ++n;                      // 128 when it reaches the row end
    out.U8(static_cast<uint8_t>(n - 1));
    out.Bytes(pixels + i * bpp, static_cast<size_t>(n * bpp));
    i += n;
  }
}

}  // namespace

namespace {

// What the file holds: 1 bit (grey), a table of 16 or 256 colours (or 256
// grey levels), 24-bit colour, or 32 bits with the alpha mask.
struct TgaLayout {
  int depth = 24;
  int colours = 256;  // entries of the colour map
  // gray is set only together with mapped: the picture is still fetched as indexes, but its levels
  // are written and no colour map goes into the file.
  bool mapped = false, gray = false, compressed = false;
};

// Settles the depth from the parameters, and the parameters from what the
// depth allows (no run-length code for 1 and 32 bits, nor for 16 colours).
TgaLayout tgaLayout(TIEBitmap& bitmap, TIOParamsVals& params, const TIEMask* alpha) {
  // Changes params.TgaCompressed as well as returning the layout, so a caller that may need to
  // choose again has to save the setting first.
  TgaLayout l;
  const TWriterSamples s = IEWriterSamples(bitmap, params.BitsPerSample, params.SamplesPerPixel);
  if (s.samples == 1 && s.bits == 1) {
    l.depth = 1;
    params.TgaCompressed = false;
  } else if (s.samples == 1 && (s.bits == 4 || s.bits == 8)) {
    // Sixteen colours are indexes of a byte: Targa pixels have no four-bit
    // size other programs read.
    l.depth = 8;
    // 4 bits give 16 entries and 8 bits give 256.
    l.colours = 1 << s.bits;
    l.mapped = true;
    l.gray = s.bits == 8 && params.TgaGrayLevel;
    if (s.bits == 4) params.TgaCompressed = false;
  } else if (alphaInUse(alpha)) {
    // The mask is consulted only after the one-bit and indexed cases, so it turns colour pictures
    // into 32-bit ones and leaves indexed pictures at 8 bits.
    l.depth = 32;
    params.TgaCompressed = false;
  }
  l.compressed = params.TgaCompressed && (l.depth == 8 || l.depth == 24);
  return l;
}

// A 32-bit layout asks for plain colour too, as the alpha is merged in only when the rows are
// written.
TWriterPictureRequest tgaRequest(const TgaLayout& l) {
  if (l.depth == 1) return {.depth = TWriterDepth::Bilevel};
  if (l.mapped) return {.depth = TWriterDepth::Indexed, .colours = l.colours};
  return {.depth = TWriterDepth::Colour};
}

// Carries the stream and its failure state through the writing steps. Once a write falls short,
// later ones do nothing, so the abort reason is set once.
struct TgaWriter {
  TStream& stream;
  TIOProgressRecord& progress;
  bool failed = false;
  void put(const TByteWriter& b) {
    if (failed) return;
    IEStreamWriteChecked(stream, failed, b.Data().data(), static_cast<int64_t>(b.Size()));
    if (failed) progress.Abort("Targa: the stream took fewer bytes than written");
  }
};

void writeHeader(TgaWriter& out, const TIOParamsVals& params, const TgaLayout& l, int32_t w, int32_t h,
                 std::span<const TRGB> table) {
  // The length byte counts the text and the zero after it: 254 + 1 = 255, the most a byte can say.
  const std::string id = params.TgaImageId.substr(0, 254);
  const bool colourMap = l.mapped && !l.gray;
  TByteWriter head;
  head.U8(static_cast<uint8_t>(id.size() + 1));
  head.U8(colourMap ? 1 : 0);
  // Grey and one-bit pictures are type 3, mapped ones 1, colour ones 2. Adding 8 marks run-length
  // data, so compressed grey is 11.
  uint8_t type = l.depth == 1 ? 3 : (l.mapped ? (l.gray ? 3 : 1) : 2);
  if (l.compressed) type += 8;
  head.U8(type);
  head.U16LE(0);
  // The table written at the end of the header must have exactly this many entries, or a reader
  // would look for the pixels in the wrong place.
  head.U16LE(colourMap ? static_cast<uint16_t>(l.colours) : 0);
  head.U8(colourMap ? 24 : 0);
  // The origins are unsigned 16-bit fields: a value beyond them is written as
  // the nearest they hold, not as its low bits.
  head.U16LE(static_cast<uint16_t>(std::clamp(params.TgaXPos, 0, 65535)));
  head.U16LE(static_cast<uint16_t>(std::clamp(params.TgaYPos, 0, 65535)));
  head.U16LE(static_cast<uint16_t>(w));
  head.U16LE(static_cast<uint16_t>(h));
  head.U8(static_cast<uint8_t>(l.depth));
  // 0x20 marks the top row as first, matching the order in which writeRows goes through the
  // picture. The 8 added for 32-bit pixels is the number of alpha bits.
  head.U8(l.depth == 32 ? 0x28 : 0x20);
  head.Bytes(id.data(), id.size());
  head.U8(0);
  if (colourMap)
    for (const TRGB& e : table) head.Bytes(&e, 3);
  out.put(head);
}

void writeRows(TgaWriter& out, TWriterPicture& source, const TgaLayout& l, const TIEMask* alpha,
               const TPictureWatch& watch) {
  TIEBitmap& picture = source.Picture();
  const int32_t w = picture.Width(), h = picture.Height();
  const int rowBytes = l.depth == 1 ? (w + 7) / 8 : w * (l.depth / 8);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes)), indexes(static_cast<size_t>(w));
  const std::span<const TRGB> table = source.Table();
  TByteWriter packets;
  TIOProgressRecord& progress = out.progress;
  progress.Counter = 0;
  progress.Step = 100.0 / h;
  for (int32_t y = 0; y < h && !progress.Aborted(); ++y) {
    const uint8_t* src = picture.Scanline(y);
    std::fill(row.begin(), row.end(), 0);
    if (l.depth == 1 || l.depth == 24) {
      std::memcpy(row.data(), src, static_cast<size_t>(rowBytes));
    } else if (l.depth == 32) {
      // alpha cannot be null here: the 32-bit layout is chosen only after alphaInUse has seen a
      // mask.
      const uint8_t* a = alpha->RowAddress(y);
      for (int32_t x = 0; x < w; ++x) {
        std::memcpy(&row[4 * static_cast<size_t>(x)], src + 3 * x, 3);
        row[4 * static_cast<size_t>(x) + 3] = a[x];
      }
    } else {
      // The index buffer is filled for the whole row at once. For a grey file each index is then
      // replaced by the luminance of its colour, because no table will be there to explain it.
      source.RowIndexes(y, indexes);
      for (int32_t x = 0; x < w; ++x) {
        uint8_t index = indexes[static_cast<size_t>(x)];
        if (l.gray) index = static_cast<uint8_t>(IERGBLuminance(table[index]));
        row[static_cast<size_t>(x)] = index;
      }
    }
    // The buffer is emptied for each row and its storage reused; without this every row would
    // write the earlier ones again.
    packets.Data().clear();
    if (l.compressed)
      encodeRow(row.data(), w, l.depth / 8, packets);
    else
      packets.Bytes(row.data(), row.size());
    out.put(packets);
    ++progress.Counter;
    if (!watch.ReportCounter(progress)) return;
  }
}

// The extension area (author, date, name, background, aspect, gamma) and
// the footer that points to it.
void writeTrailer(TgaWriter& out, const TIOParamsVals& params, int64_t extOffset) {
  // Each field must land on the offset readExtension uses, so padding is worked out from the size
  // written so far.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(params.TgaDate, year, month, day);
  DecodeTime(params.TgaDate, hour, minute, second, msec);
  TByteWriter ext;
  ext.U16LE(kExtensionSize);
  ext.Text(params.TgaAuthor.substr(0, 40), 41);
  // The size word and the author take 2 + 41 = 43 bytes, so 324 zeros lead up to the date at 367.
  ext.Zeros(367 - ext.Size());
  for (int v : {month, day, year, hour, minute, second}) ext.U16LE(static_cast<uint16_t>(v));
  ext.Text(params.TgaImageName.substr(0, 40), 41);
  // The date's six words and the name end at 420; 50 zeros and the single byte below put the
  // background colour at 471.
  ext.Zeros(470 - ext.Size());
  ext.U8(0);
  ext.U8(params.TgaBackground.r);
  ext.U8(params.TgaBackground.g);
  ext.U8(params.TgaBackground.b);
  // A ratio that is no number is written as none (0), as the reader takes it.
  auto ratio = [](double v) { return static_cast<uint16_t>(TruncClamp(v * 10000, 0, 65535)); };
  // Ratios are stored as a fraction over 10000, so 1.5 becomes 15000 / 10000. Values above 6.5535
  // are held at 65535, and further decimals are cut off.
  ext.U16LE(ratio(params.TgaAspectRatio));
  ext.U16LE(10000);
  ext.U16LE(ratio(params.TgaGamma));
  ext.U16LE(10000);
  ext.Zeros(kExtensionSize - ext.Size());
  // An offset the 32-bit field cannot hold points nowhere: 0 says "no extension".
  ext.U32LE(extOffset <= 0xFFFFFFFF ? static_cast<uint32_t>(extOffset) : 0);
  ext.U32LE(0);
  // The text's closing zero is part of the 18 bytes, and the reader compares it.
  ext.Bytes(kSignature, 18);
  out.put(ext);
}

}  // namespace

// Writes at the current position, and params may come back changed: depth, compression and palette
// then describe the file as written.
void WriteTgaStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEMask* alpha,
                    TIOProgressRecord& progress) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535)
    return progress.Abort("Targa: a " + std::to_string(w) + "x" + std::to_string(h) +
                          " picture does not fit the format's 16-bit sizes");
  // A mask of another size cannot be matched to the pixels, so the picture is written as if it had
  // none.
  if (alpha && (alpha->GetWidth() != w || alpha->GetHeight() != h)) alpha = nullptr;
  // Kept because tgaLayout clears the setting for one-bit pictures, while the fallback to colour
  // below may still use it.
  const bool compressed = params.TgaCompressed;
  TgaLayout layout = tgaLayout(bitmap, params, alpha);
  // Optional so that the prepared picture can be replaced in place if the layout changes.
  std::optional<TWriterPicture> source(std::in_place, bitmap, tgaRequest(layout));
  if (layout.depth == 1 && (source->OwnColours() || alphaInUse(alpha))) {
    // A one-bit Targa is black and white and opaque: a picture of other
    // colours, or with transparency, is written at its own depth instead.
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.TgaCompressed = compressed;
    // With 8 bits and 3 samples this second choice gives 24 bits, or 32 when the mask is in use.
    layout = tgaLayout(bitmap, params, alpha);
    source.emplace(bitmap, tgaRequest(layout));
  }
  if (layout.mapped) {
    params.Palette.assign(source->Table().begin(), source->Table().end());
    params.PaletteCount = static_cast<int32_t>(source->Table().size());
  }
  TgaWriter out{stream, progress};
  // The extension offset is measured from here, as the reader adds it to the picture's start.
  const int64_t start = stream.Position();
  writeHeader(out, params, layout, w, h, source->Table());
  writeRows(out, *source, layout, alpha, TPictureWatch(bitmap, "Targa"));
  // After a failed or cancelled write no trailer is added, since its footer would point into an
  // incomplete picture.
  if (progress.Aborted()) return;
  writeTrailer(out, params, stream.Position() - start);
}

void ReadTgaForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask) {
  // Takes the pixels when no picture is attached, so the parameters and the mask are still read.
  TIEBitmap scratch;
  TIEBitmap& target = io.GetIEBitmap() != nullptr ? *io.GetIEBitmap() : scratch;
  ReadTgaStream(stream, target, io.Params(), progress, mask, {.headerOnly = preview, .defaultDpi = IECurrentDefaultDpi()});
}

void WriteTgaForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("Targa: no picture is attached");
  // An alpha channel travels as a mask.
  std::unique_ptr<TIEMask> mask;
  if (TIEBitmap* a = io.GetIEBitmap()->FittedAlpha()) {
    mask = std::make_unique<TIEMask>();
    // The mask belongs to this function and lasts until the write returns; without an alpha
    // channel the writer is given null.
    a->StoreToMask(mask.get());
  }
  WriteTgaStream(stream, *io.GetIEBitmap(), io.Params(), mask.get(), progress);
}
