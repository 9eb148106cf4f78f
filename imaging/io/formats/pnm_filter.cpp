/*
 * Reads P1 to P6 pictures into a bitmap and writes bitmaps as P4, P5 or P6. A read loads the rest
 * of the stream into one buffer; a token reader takes the header from it and goes on through text
 * samples, while binary rows are read from the exact byte where the header ended. Sizes are
 * checked against the data left before the bitmap is allocated, and most failures are reported
 * through the progress record's abort flag. A write picks the kind first, converts the picture to
 * the one layout that kind needs, then sends the header and the rows from top to bottom.
 */
#include "imaging/io/formats/pnm_filter.h"
#include "imaging/io/formats/picture_watch.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/defs.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/streams.h"
#include "platform/byte_reader.h"
#include "imaging/io/formats/scanline_convert.h"
#include "imaging/io/formats/writer_picture.h"

namespace {

// Comments count towards this limit as well as the header's own fields.
constexpr int kMaxHeaderTokens = 501;

// Tokens of the text parts: runs of letters and digits, or "#" and the rest
// of its line. The character that ends a run is consumed with it.
class TokenReader {
public:
  explicit TokenReader(std::span<const uint8_t> data) : data_(data) {}
  // An empty result means the end of the data, so a comment keeps its "#" even when nothing
  // follows it.
  std::string Next() {
    while (pos_ < data_.size() && !isWordChar(data_[pos_]) && data_[pos_] != '#') ++pos_;
    std::string token;
    if (pos_ >= data_.size()) return token;
    if (data_[pos_] == '#') {
      ++pos_;
      while (pos_ < data_.size() && data_[pos_] != '\r' && data_[pos_] != '\n') token += char(data_[pos_++]);
      const auto first = token.find_first_not_of(" \t");
      token = first == std::string::npos ? "" : token.substr(first, token.find_last_not_of(" \t") - first + 1);
      return "#" + token;
    }
    while (pos_ < data_.size() && isWordChar(data_[pos_])) token += char(data_[pos_++]);
    // Exactly one character is taken, because binary samples start right behind it: "P5 2 1 255\n"
    // leaves the position at 11. Skipping all white space here would swallow a first sample of
    // value 10 or 32.
    if (pos_ < data_.size()) ++pos_;  // the separator
    return token;
  }
  // The next token that is not a comment, as a number: -1 when it is none.
  int64_t Number() {
    std::string t;
    // Ends at the end of the data too: the empty token stops the loop and parse turns it into -1.
    do t = Next();
    while (!t.empty() && t[0] == '#');
    return parse(t);
  }
  // The next character, or -1 at the end.
  int Char() { return pos_ < data_.size() ? data_[pos_++] : -1; }
  size_t Position() const { return pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }

  static int64_t parse(const std::string& t) {
    // Twelve digits fit easily into 64 bits, so stoll cannot throw for a number out of range.
    if (t.empty() || t.size() > 12 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return -1;
    return std::stoll(t);
  }

private:
  // The unsigned parameter matters: isalnum is undefined for negative values other than EOF, which
  // a signed char above 127 would give.
  static bool isWordChar(uint8_t c) { return std::isalnum(c) != 0; }
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

struct PnmHeader {
  char kind = 0;  // '1' .. '6'
  // -1 marks a size not read. The maximum starts at 1 because P1 and P4 files carry none and must
  // still pass the reader's range check.
  int64_t width = -1, height = -1, maxValue = 1;
};

// True means that the fields were present, not that they are usable: a width of "abc" is stored as
// -1, so callers test the values themselves.
bool readHeader(TokenReader& t, PnmHeader& h, TStringList* comments) {
  int expected = 0;  // magic, width, height, maximum
  for (int n = 0; n < kMaxHeaderTokens && !t.AtEnd(); ++n) {
    const std::string token = t.Next();
    if (!token.empty() && token[0] == '#') {
      if (comments) comments->Add(token.substr(1));
      // `expected` stays as it is, which lets comments stand before, between and after the fields.
      continue;
    }
    if (expected == 0) {
      if (token.size() != 2 || token[0] != 'P' || token[1] < '1' || token[1] > '6') return false;
      h.kind = token[1];
    } else if (expected == 1) {
      h.width = TokenReader::parse(token);
    } else if (expected == 2) {
      h.height = TokenReader::parse(token);
      // One-bit kinds have no maximum. Reading another token here would take the first pixels for
      // it.
      if (h.kind == '1' || h.kind == '4') return true;
    } else {
      h.maxValue = TokenReader::parse(token);
      return true;
    }
    ++expected;
  }
  return false;
}

// Brings a sample to 0..255, rounding down: 7 of 15 gives 7 * 255 / 15 = 119, and 20 of 15 gives
// 255. The maximum must be above 0, which ReadPnmStream checks before it reads a row.
uint8_t scaled(int64_t v, int64_t maxValue) {
  // Samples above the maximum are clamped rather than wrapped.
  return static_cast<uint8_t>(std::min<int64_t>(v < 0 ? 0 : v, maxValue) * 255 / maxValue);
}

}  // namespace

bool IsPnmStream(TStream& stream) {
  const int64_t saved = stream.Position();
  bool ok = false;
  try {
    // Enough for the header and a page of comments.
    const auto bytes = IEReadStreamBytes(stream, 64 * 1024);
    TokenReader t(bytes);
    PnmHeader h;
    ok = readHeader(t, h, nullptr) && h.width > 0 && h.height > 0;
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
  }
  // Reached after a swallowed read failure as well, so the next format test starts from the same
  // place.
  stream.SetPosition(saved);
  return ok;
}

void ReadPnmStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   const TPnmReadOptions& options) {
  try {
    params.PnmComments.Clear();
    // Positions in the token reader count from the start of this buffer, not from the start of the
    // stream.
    const auto data = IEReadStreamBytes(stream, stream.Size() - stream.Position());
    TokenReader t(data);
    PnmHeader h;
    readHeader(t, h, &params.PnmComments);
    const bool text = h.kind >= '1' && h.kind <= '3';
    const bool bits = h.kind == '1' || h.kind == '4';
    // A maximum of 0 or less would divide by zero; above 65535 is no PNM.
    if (h.width <= 0 || h.height <= 0 || h.kind == 0 || h.maxValue <= 0 || h.maxValue > 65535) {
      progress.Abort(h.kind == 0 ? "PNM: no P1 to P6 signature" : "PNM: width, height or maximum value refused");
      return;
    }
    const int64_t dataBytes = static_cast<int64_t>(data.size() - t.Position());
    const int channels = (h.kind == '3' || h.kind == '6') ? 3 : 1;
    // Text samples take at least two characters, binary ones their bytes. A
    // short file is read as far as it goes, so an eighth of that is enough.
    const double fullBits = bits ? (text ? 16 : 1) : (text ? 16.0 : 8.0 * (h.maxValue > 255 ? 2 : 1)) * channels;
    // The last argument is the least number of bits a pixel may cost: P6 with a maximum of 255 has
    // 24 full bits and passes 3, P1 has 16 and passes 2, P4 has 1 and passes 0.125.
    if (!IEPixelBudget(h.width, h.height, dataBytes, fullBits / 8)) {
      progress.Abort("PNM: " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                     " pixels beyond what the file holds or may be allocated");
      return;
    }
    params.FreePalette();
    params.Width = params.OriginalWidth = static_cast<int32_t>(h.width);
    params.Height = params.OriginalHeight = static_cast<int32_t>(h.height);
    params.DpiX = options.defaultDpi.x;
    params.DpiY = options.defaultDpi.y;
    // Only binary colour keeps 16 bits. P5 and the text kinds are brought down to 8 bits a sample,
    // even with a maximum of 65535.
    const bool wide = h.kind == '6' && h.maxValue >= 256;
    params.BitsPerSample = bits ? 1 : (wide ? 16 : 8);
    params.SamplesPerPixel = channels;
    // A preview ends here with the parameters filled in and the bitmap untouched.
    if (options.headerOnly) return;

    const int32_t w = static_cast<int32_t>(h.width), hh = static_cast<int32_t>(h.height);
    const TIEBitmapPixelFormat format = bits ? ie1g : (wide && params.NativePixelFormat ? ieRGB48 : ie24RGB);
    // The row code below places bytes for exactly this layout, so a bitmap that came back in
    // another one is refused too.
    if (!bitmap.AllocateAsDecoded(w, hh, format) || bitmap.PixelFormat() != format) {
      progress.Abort("PNM: picture could not be allocated");
      return;
    }
    // When the file ends early the rows read are kept; this makes the remaining ones zero.
    bitmap.Fill(0);
    TByteReader binary(std::span<const uint8_t>(data).subspan(t.Position()));
    // The file's sample size follows the maximum alone, whatever depth the bitmap gets: from 256
    // on, each sample takes two bytes, high byte first.
    const int sampleBytes = h.maxValue > 255 ? 2 : 1;
    std::vector<uint8_t> line;
    bool cut = false;  // the text ran out before the picture's last sample
    const TPictureWatch watch(bitmap, "PNM");
    for (int32_t y = 0; y < hh; ++y) {
      uint8_t* row = bitmap.Scanline(y);
      switch (h.kind) {
        case '1':
          for (int32_t x = 0; x < w;) {
            // Single characters rather than tokens, since P1 digits may touch: "0110" is four
            // pixels, but would be one number to Number().
            const int c = t.Char();
            if (c < 0) {
              cut = true;
              break;
            }
            // `x` moves on only for a digit, so white space between pixels costs nothing. A set
            // bit is white in the bitmap, while the file writes white as 0.
            if (c == '0' || c == '1') IESetBit(row, x++, c == '0');
          }
          break;
        case '2':
        case '3':
          for (int32_t x = 0; x < w; ++x) {
            uint8_t v[3];
            for (int k = 0; k < channels; ++k) {
              const int64_t n = t.Number();
              // Number() gives -1 for a malformed token as well as at the end. Only the end counts
              // as a cut; a malformed sample in mid-file becomes 0. A last number without a line
              // break behind it is still accepted.
              cut |= n < 0 && t.AtEnd();
              v[k] = scaled(std::max<int64_t>(n, 0), h.maxValue);
            }
            // The 24-bit layout is blue, green, red, so the file's first sample goes to byte 2.
            // Grey repeats its one sample in all three bytes.
            row[3 * x + 2] = v[0];
            row[3 * x + 1] = channels == 3 ? v[1] : v[0];
            row[3 * x] = channels == 3 ? v[2] : v[0];
          }
          break;
        // Each P4 row fills whole bytes: 10 pixels take (10 + 7) / 8 = 2.
        case '4': binary.Bytes(row, static_cast<size_t>((w + 7) / 8)); break;
        default: {
          line.resize(static_cast<size_t>(w) * channels * sampleBytes);
          binary.Bytes(line.data(), line.size());
          if (format == ieRGB48) {
            for (size_t i = 0; i < line.size(); i += 2) {
              // The 48-bit layout keeps the file's red, green, blue order, so only the byte order
              // changes: bytes 0x12 0x34 become the native value 0x1234.
              const uint16_t v = static_cast<uint16_t>((line[i] << 8) | line[i + 1]);
              std::memcpy(row + i, &v, 2);
            }
            // Leaves the switch, passing over the 8-bit loop below.
            break;
          }
          for (int32_t x = 0; x < w; ++x) {
            uint8_t v[3];
            for (int k = 0; k < channels; ++k) {
              // With three channels of two bytes, green of pixel 2 lies at (2 * 3 + 1) * 2 = 14.
              const size_t at = (static_cast<size_t>(x) * channels + k) * sampleBytes;
              const int64_t s = sampleBytes == 2 ? (line[at] << 8) | line[at + 1] : line[at];
              // Sixteen-bit samples at full range keep their high byte.
              v[k] = h.maxValue == 255 ? static_cast<uint8_t>(s)
                     : h.maxValue == 65535 ? static_cast<uint8_t>(s >> 8)
                                           : scaled(s, h.maxValue);
            }
            row[3 * x + 2] = v[0];
            row[3 * x + 1] = channels == 3 ? v[1] : v[0];
            row[3 * x] = channels == 3 ? v[2] : v[0];
          }
        }
      }
      if (cut || binary.Failed()) {
        progress.Abort("PNM: the file ends in row " + std::to_string(y) + " of " + std::to_string(hh));
        return;
      }
      // The product is taken in 64 bits because 32 would overflow past 21 million rows.
      if (!watch.Report(progress, static_cast<int32_t>((static_cast<int64_t>(y) + 1) * 100 / hh))) return;
    }
    // Case '4' copied the rows as stored, with 1 for black. The bitmap has 1 for white, so the
    // finished picture is inverted in one go.
    if (h.kind == '4') IEInvertBitmapBits(&bitmap);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    progress.Abort("PNM: file could not be read");
  }
}

void WritePnmStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                    const TIEColourSettings& colour) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (w <= 0 || h <= 0) return progress.Abort("PNM: the picture is empty");
  bool failed = false;
  auto put = [&](const void* p, size_t n) {
    IEStreamWriteChecked(stream, failed, p, static_cast<int64_t>(n));
    if (failed) progress.Abort("PNM: the stream took fewer bytes than written");
  };
  const TIEBitmapPixelFormat format = bitmap.PixelFormat();
  char kind = 0;
  int maxValue = 255;
  // Every picture is written: one that the fields name no kind for is
  // colour.
  const TWriterSamples s = IEWriterSamples(bitmap, params.BitsPerSample, params.SamplesPerPixel);
  if ((s.bits == 1 && s.samples == 1) || format == ie1g) {
    kind = '4';
  } else if (s.samples == 1 && (s.bits == 8 || s.bits == 16)) {
    // Grey of 16 bits is written with 8: the maximum stays 255 and the row loop puts out one byte
    // a pixel.
    kind = '5';
  } else if ((s.bits == 16 && format == ie24RGB) || format == ieRGB48) {
    kind = '6';
    maxValue = 65535;
  } else {
    kind = '6';
  }
  // A bitmap is black and white: a picture of other colours asked for at one
  // bit is written in colour.
  if (kind == '4' && format != ie1g && TWriterPicture(bitmap, {.depth = TWriterDepth::Bilevel}).OwnColours())
    kind = '6';
  // The picture in the layout the kind needs.
  TIEBitmap* picture = &bitmap;
  // Owns the converted copy that `picture` may point to, so it has to live until the last row is
  // written. The caller's bitmap keeps its format.
  std::unique_ptr<TIEBitmap> converted;
  const TIEBitmapPixelFormat need = kind == '4' ? ie1g : (format == ieRGB48 && maxValue == 65535 ? ieRGB48 : ie24RGB);
  if (format != need) {
    picture = IEConvertedCopy(bitmap, need, converted);
  }

  std::string head = std::string("P") + kind + " ";
  // A comment ends at its line's end: a comment holding a line break is
  // written as one comment a line, or the rest would be read as the header.
  for (int i = 0; i < params.PnmComments.Count(); ++i) {
    const std::string& comment = params.PnmComments[i];
    size_t from = 0;
    // The body runs once even for an empty comment, which then reads back as an empty entry
    // instead of vanishing.
    do {
      const size_t to = std::min(comment.find_first_of("\r\n", from), comment.size());
      // Each piece gets a line of its own, so "a\nb" is written as "# a" and "# b" with a blank
      // line between, which the token reader skips.
      head += "\n# " + comment.substr(from, to - from) + "\n";
      from = to + 1;
    } while (from < comment.size());
  }
  head += std::to_string(w) + " " + std::to_string(h);
  head += kind == '4' ? "\n" : " " + std::to_string(maxValue) + "\n";
  put(head.data(), head.size());

  std::vector<uint8_t> out;
  const TPictureWatch watch(bitmap, "PNM");
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = picture->Scanline(y);
    if (kind == '4') {
      // Inverted in a copy, because the row may belong to the caller's picture.
      out.assign(row, row + (w + 7) / 8);
      for (auto& b : out) b = static_cast<uint8_t>(~b);
    } else if (kind == '5') {
      out.resize(static_cast<size_t>(w));
      colour.Convert(row, cslBGR, out.data(), &params, w, cslGray);
    } else if (need == ieRGB48) {
      out.resize(static_cast<size_t>(w) * 6);
      for (int32_t i = 0; i < w * 3; ++i) {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        out[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(v >> 8);
        out[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(v);
      }
    } else if (maxValue == 65535) {
      out.resize(static_cast<size_t>(w) * 6);
      for (int32_t x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) {
          // Multiplying by 257 spreads 0..255 over the whole 16-bit range: 255 becomes 65535 and
          // 128 becomes 0x8080. `2 - k` turns blue, green, red into the file's red, green, blue.
          const uint16_t v = static_cast<uint16_t>(row[3 * x + 2 - k] * 257);
          out[6 * static_cast<size_t>(x) + 2 * k] = static_cast<uint8_t>(v >> 8);
          out[6 * static_cast<size_t>(x) + 2 * k + 1] = static_cast<uint8_t>(v);
        }
    } else {
      out.resize(static_cast<size_t>(w) * 3);
      for (int32_t x = 0; x < w; ++x) {
        out[3 * static_cast<size_t>(x)] = row[3 * x + 2];
        out[3 * static_cast<size_t>(x) + 1] = row[3 * x + 1];
        out[3 * static_cast<size_t>(x) + 2] = row[3 * x];
      }
    }
    put(out.data(), out.size());
    if (!watch.Report(progress, static_cast<int32_t>((static_cast<int64_t>(y) + 1) * 100 / h))) return;
  }
}

void ReadPnmForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>&) {
  // Stands in when no picture is attached; the parameters are still filled and the pixels are
  // dropped.
  TIEBitmap scratch;
  ReadPnmStream(stream, io.GetIEBitmap() != nullptr ? *io.GetIEBitmap() : scratch, io.Params(), progress,
                {.headerOnly = preview, .defaultDpi = IECurrentDefaultDpi()});
}

void WritePnmForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("PNM: no picture is attached");
  WritePnmStream(stream, *io.GetIEBitmap(), io.Params(), progress, IECurrentColourSettings());
}
