#include "imaging/io/formats/png_filter.h"
#include "imaging/io/progress_percent.h"
#include "imaging/io/formats/picture_watch.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "imaging/core/defs.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/quantizer.h"
#include "imaging/core/utils.h"
#include "imaging/io/formats/writer_picture.h"
#include "imaging/io/png_text.h"
#include "platform/byte_reader.h"
#include "platform/codepage.h"
#include "platform/runtime.h"

// The PNG library is C: its errors leave through longjmp to the setjmp of the
// function that called into it. Those functions keep only trivially
// destructible locals, and every C++ object they use lives in a context that
// the caller owns, so a jump destroys nothing; no exception ever crosses the
// library's frames (the callbacks catch what the stream raises).

namespace {

constexpr uint8_t kSignature[4] = {137, 80, 78, 71};
constexpr const char* kWriteError = "Error on creating PNG";

// Shared by both directions: the stream, the jump target's message, the
// abort flag of the caller.
struct PngIo {
  TStream* stream = nullptr;
  std::atomic<bool>* aborting = nullptr;
  bool shortWrite = false;
  std::string message;  // the library's own text of its last error
  std::string lostData;  // the first warning that pixel data were lost
  std::string warning;   // the first warning: the library says why before it fails
};

PngIo& ioOf(png_structp png) { return *static_cast<PngIo*>(png_get_error_ptr(png)); }

void pngError(png_structp png, png_const_charp message) {
  ioOf(png).message = message ? message : "";
  png_longjmp(png, 1);
}
// The library only warns of damage it finds in the compressed pixel data
// after the last row it needed (a bad checksum, data that end early or do not
// decode): the rows may hold garbage, so the read is damaged.
void pngWarning(png_structp png, png_const_charp message) {
  if (!message) return;
  const std::string_view m(message);
  PngIo& io = ioOf(png);
  if (io.warning.empty()) io.warning = m;
  for (const char* lost : {"ADLER32", "Decompression error", "damaged LZ", "Truncated compressed", "Not enough compressed"})
    if (m.find(lost) != std::string_view::npos && io.lostData.empty()) io.lostData = m;
}

void pngRead(png_structp png, png_bytep data, size_t length) {
  PngIo& io = ioOf(png);
  bool shortRead = false;
  try {
    shortRead = IEReadStreamUpTo(*io.stream, data, static_cast<int64_t>(length)) != static_cast<int64_t>(length);
  } catch (...) {
    shortRead = true;
  }
  if (shortRead) png_error(png, "read past the end of the stream");
}

void pngWrite(png_structp png, png_bytep data, size_t length) {
  PngIo& io = ioOf(png);
  bool failed = false;
  try {
    failed = io.stream->Write(data, static_cast<int64_t>(length)) != static_cast<int64_t>(length);
  } catch (...) {
    failed = true;
  }
  // A short write only stops the rows; the writer checks the flag.
  if (failed) io.shortWrite = true;
  if (failed && io.aborting) *io.aborting = true;
}
void pngFlush(png_structp) {}

std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  for (const unsigned char ch : text) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | ch >> 6);
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

// The Latin-1 bytes of UTF-8 text; none when a character lies beyond Latin-1
// or the bytes are no UTF-8 at all.
std::optional<std::string> utf8ToLatin1(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8CharAt(text, at, &cp);
    if (n == 0 || cp > 0xFF) return std::nullopt;
    out += static_cast<char>(cp);
    at += n;
  }
  return out;
}

bool isUtf8(std::string_view text) {
  for (size_t at = 0, n = 0; at < text.size(); at += n)
    if ((n = Utf8CharAt(text, at)) == 0) return false;
  return true;
}

// A keyword as the file holds it: 1 to 79 Latin-1 characters, printable,
// with no space at either end and no two in a row. The library changes any
// other one (a character beyond Latin-1 became a few spaced-out letters).
bool writableKeyword(std::string_view key) {
  if (key.empty() || key.size() > 79 || key.front() == ' ' || key.back() == ' ') return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto ch = static_cast<unsigned char>(key[i]);
    if (!((ch >= 32 && ch <= 126) || ch >= 161) || (ch == ' ' && key[i + 1] == ' ')) return false;
  }
  return true;
}

}  // namespace

bool PngKeywordWritable(const std::string& key) {
  const std::optional<std::string> latin = utf8ToLatin1(key);
  return !(!latin && isUtf8(key)) && writableKeyword(latin.value_or(key));
}

namespace {

// Owns the library's structures for one read or write.
struct PngHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool writing = false;
  ~PngHandles() {
    if (!png) return;
    if (writing)
      png_destroy_write_struct(&png, info ? &info : nullptr);
    else
      png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
struct ReadContext {
  TIEBitmap* bitmap = nullptr;
  TIOParamsVals* params = nullptr;
  TIOProgressRecord* progress = nullptr;
  bool headerOnly = false;
  TIEDefaultDpi defaultDpi;
  // Decided by the header step.
  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0, passes = 1, channels = 0;
  bool native = false;
  bool direct = false;  // the library's rows have the bitmap's own layout
  size_t rowBytes = 0;
  std::vector<uint8_t> rows;  // one row, or the whole picture for several passes
  std::vector<TRGB> palette;  // 256 entries, unread ones black
  // Rows resampled as they come, in place of the whole picture.
  std::unique_ptr<TIEResampleStream> resize;
  std::vector<uint8_t> streamRow;  // a row in the bitmap's layout
};

// Header, metadata and transformations. Returns false after a library error.
bool readHeader(PngHandles& h, ReadContext& c) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_read_info(h.png, h.info);
  png_get_IHDR(h.png, h.info, &c.width, &c.height, &c.depth, &c.colourType, &c.interlace, nullptr, nullptr);
  return true;
}

void readMetadata(PngHandles& h, ReadContext& c) {
  TIOParamsVals& p = *c.params;
  png_textp text = nullptr;
  int count = 0;
  png_get_text(h.png, h.info, &text, &count);
  p.PngTextKeys.Clear();
  p.PngTextValues.Clear();
  for (int i = 0; i < count; ++i) {
    // Keywords are Latin-1 in every kind of chunk; only international text
    // holds UTF-8 (and keeps its length elsewhere: every kind ends in a NUL).
    p.PngTextKeys.Add(latin1ToUtf8(text[i].key ? text[i].key : ""));
    const char* value = text[i].text ? text[i].text : "";
    p.PngTextValues.Add(text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? std::string(value) : latin1ToUtf8(value));
  }
  png_color_16p bg = nullptr;
  if (png_get_bKGD(h.png, h.info, &bg) && bg) {
    const int shift = c.depth == 16 ? 8 : 0;
    p.PngBackground = IEMakeRGB(static_cast<uint8_t>(bg->red >> shift), static_cast<uint8_t>(bg->green >> shift),
                                static_cast<uint8_t>(bg->blue >> shift));
    if (c.colourType == PNG_COLOR_TYPE_GRAY || c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
      const auto g = static_cast<uint8_t>(bg->gray >> shift);
      p.PngBackground = IEMakeRGB(g, g, g);
    }
  }
  p.Width = p.OriginalWidth = static_cast<int32_t>(c.width);
  p.Height = p.OriginalHeight = static_cast<int32_t>(c.height);
  p.BitsPerSample = c.depth;
  switch (c.colourType) {
    case PNG_COLOR_TYPE_RGB: p.SamplesPerPixel = 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: p.SamplesPerPixel = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: p.SamplesPerPixel = 4; break;
    default: p.SamplesPerPixel = 1; break;
  }
  p.SetDpiX(IEDpiOfPixelsPerMetre(png_get_x_pixels_per_meter(h.png, h.info), c.defaultDpi.x));
  p.SetDpiY(IEDpiOfPixelsPerMetre(png_get_y_pixels_per_meter(h.png, h.info), c.defaultDpi.y));
  p.FreePalette();
  c.palette.assign(256, TRGB{});
  if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp plte = nullptr;
    int n = 0;
    if (png_get_PLTE(h.png, h.info, &plte, &n) && plte && n > 0) {
      n = std::min(n, 256);
      p.Palette.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) p.Palette[i] = c.palette[i] = IEMakeRGB(plte[i].red, plte[i].green, plte[i].blue);
      p.PaletteCount = n;
    }
  }
  p.PngInterlaced = c.interlace != PNG_INTERLACE_NONE;
}

bool setTransformations(PngHandles& h, ReadContext& c) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  const int d = c.depth, t = c.colourType;
  c.native = c.params->NativePixelFormat && (d == 8 || d == 16) &&
             (t == PNG_COLOR_TYPE_GRAY || t == PNG_COLOR_TYPE_PALETTE);
  if (!c.native) {
    // A one-bit picture with transparent entries comes as colour and alpha,
    // like the deeper ones; without, as its bits.
    const bool expand = d > 1 || png_get_valid(h.png, h.info, PNG_INFO_tRNS);
    if (t == PNG_COLOR_TYPE_PALETTE && expand) png_set_expand(h.png);
    if (t == PNG_COLOR_TYPE_GRAY && expand && d <= 7) png_set_expand(h.png);
    if (d == 16) png_set_strip_16(h.png);
    if (d >= 2 && d <= 7) png_set_packing(h.png);
    if ((t == PNG_COLOR_TYPE_GRAY || t == PNG_COLOR_TYPE_GRAY_ALPHA) && expand) png_set_gray_to_rgb(h.png);
    if (expand) png_set_bgr(h.png);
    if (expand) png_set_tRNS_to_alpha(h.png);
  } else if (d == 16) {
    png_set_swap(h.png);
  }
  c.passes = png_set_interlace_handling(h.png);
  png_read_update_info(h.png, h.info);
  c.channels = png_get_channels(h.png, h.info);
  c.rowBytes = png_get_rowbytes(h.png, h.info);
  return true;
}

TIEBitmapPixelFormat formatOf(const ReadContext& c) {
  if (c.depth == 1 && c.colourType != PNG_COLOR_TYPE_PALETTE && c.channels != 4) return ie1g;
  if (c.native && c.colourType == PNG_COLOR_TYPE_PALETTE) return ie8p;
  if (c.native && c.depth == 8) return ie8g;
  if (c.native && c.depth == 16) return ieGray16;
  return ie24RGB;
}

// Moves one delivered row into the bitmap (or the resampler).
void storeRow(ReadContext& c, int32_t y, const uint8_t* src) {
  TIEBitmap& b = *c.bitmap;
  const int32_t w = static_cast<int32_t>(c.width);
  if (c.resize) {
    if (c.depth == 1 && c.colourType == PNG_COLOR_TYPE_PALETTE) {
      auto* px = reinterpret_cast<TRGB*>(c.streamRow.data());
      for (int32_t x = 0; x < w; ++x) px[x] = c.palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
      src = c.streamRow.data();
    }
    c.resize->PushRow(src);
    return;
  }
  uint8_t* row = b.Scanline(y);
  if (c.channels == 4) {
    for (int32_t x = 0; x < w; ++x) std::memcpy(row + 3 * x, src + 4 * x, 3);
    uint8_t* a = b.GetAlphaBitmap()->Scanline(y);
    for (int32_t x = 0; x < w; ++x) a[x] = src[4 * x + 3];
  } else if (c.depth == 1 && c.colourType == PNG_COLOR_TYPE_PALETTE) {
    auto* px = reinterpret_cast<TRGB*>(row);
    for (int32_t x = 0; x < w; ++x) px[x] = c.palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
  } else {
    std::memcpy(row, src, std::min<size_t>(c.rowBytes, static_cast<size_t>(b.GetRowLength())));
  }
}

// The rows of every pass. Returns false after a library error.
bool decodeRows(PngHandles& h, ReadContext& c) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  TIOProgressRecord& progress = *c.progress;
  const bool whole = c.passes > 1 && !c.direct;
  const int32_t height = static_cast<int32_t>(c.height);
  // Rows handed to a resampler are the resampler's.
  const TPictureWatch watch(*c.bitmap, "PNG");
  for (int pass = 0; pass < c.passes && !progress.Aborted(); ++pass) {
    int32_t last = -1;
    for (int32_t y = 0; y < height && !progress.Aborted(); ++y) {
      // Interlace passes add their pixels to what the row already holds.
      uint8_t* target = c.direct ? c.bitmap->Scanline(y)
                        : whole  ? c.rows.data() + static_cast<size_t>(y) * c.rowBytes
                                 : c.rows.data();
      png_read_row(h.png, target, nullptr);
      if (!c.direct && pass == c.passes - 1) storeRow(c, y, target);
      ++progress.Counter;
      if (progress.OnProgress) {
        const int32_t percent = ProgressPercent(progress.Counter, progress.Step);
        if (percent != last) {
          progress.Report(percent);
          if (!c.resize && !watch.Kept(progress)) return true;
        }
        last = percent;
      }
    }
  }
  if (!progress.Aborted()) png_read_end(h.png, nullptr);
  return true;
}

// Hands the rows to the caller's resampler where they come once, in order
// and in a layout it takes (colour or 8-bit grey, no alpha). True when a
// resampler took the picture (allocated at its target size).
bool streamTarget(ReadContext& c, const TIEStreamedResize* hook) {
  if (!hook || !*hook || c.passes != 1 || c.channels == 4) return false;
  const TIEBitmapPixelFormat f = formatOf(c);
  const bool expanded = c.depth == 1 && c.colourType == PNG_COLOR_TYPE_PALETTE;
  const size_t pixelBytes = f == ie24RGB ? 3 : 1;
  if (!(f == ie24RGB || f == ie8g) || (!expanded && c.rowBytes != pixelBytes * c.width)) return false;
  if (!IEPixelBudget(c.width, c.height)) return false;
  try {
    c.resize = (*hook)(static_cast<int32_t>(c.width), static_cast<int32_t>(c.height), f, 1, *c.bitmap);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    c.resize.reset();
  }
  if (!c.resize) return false;
  // The resampler may read a little past a row's last pixel.
  c.rows.assign(c.rowBytes + 16, 0);
  if (expanded) c.streamRow.assign(pixelBytes * c.width + 16, 0);
  c.direct = false;
  return true;
}

bool allocateTarget(ReadContext& c) {
  TIEBitmap& b = *c.bitmap;
  // The library refuses sizes beyond its own limits; the pixel budget keeps
  // what is allocated here within the library's limit on memory.
  if (!IEPixelBudget(c.width, c.height)) return false;
  const TIEBitmapPixelFormat f = formatOf(c);
  if (!b.AllocateAsDecoded(static_cast<int32_t>(c.width), static_cast<int32_t>(c.height), f) || b.PixelFormat() != f)
    return false;
  if (f == ie8p) {
    for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, c.palette[i]);
  }
  if (c.channels == 4) {
    TIEBitmap* a = b.GetAlphaBitmap();
    if (!a) return false;
    a->SetAllOpaque(false);
  }
  c.direct = c.channels != 4 && !(c.depth == 1 && c.colourType == PNG_COLOR_TYPE_PALETTE) &&
             c.rowBytes <= static_cast<size_t>(b.GetRowLength());
  if (!c.direct) c.rows.assign(c.rowBytes * (c.passes > 1 ? c.height : 1), 0);
  return true;
}

}  // namespace

bool IsPngStream(TStream& stream) {
  uint8_t sig[8] = {};
  const int64_t start = stream.Position();
  int64_t got = 0;
  try {
    got = stream.Read(sig, 8);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    got = 0;
  }
  stream.SetPosition(start);
  return got >= 4 && std::memcmp(sig, kSignature, 4) == 0;
}

void ReadPngStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   const TPngReadOptions& options) {
  PngIo io;
  io.stream = &stream;
  io.aborting = progress.Aborting;
  ReadContext c;
  c.bitmap = &bitmap;
  c.params = &params;
  c.progress = &progress;
  c.headerOnly = options.headerOnly;
  c.defaultDpi = options.defaultDpi;
  // The library's own text when it gave up, else what the filter refused.
  auto refuse = [&](const char* why) {
    progress.Abort("PNG: " + (io.message.empty() ? std::string(why) : io.message));
  };
  try {
    PngHandles h;
    h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, pngError, pngWarning);
    if (!h.png) return refuse("no library read structure");
    h.info = png_create_info_struct(h.png);
    if (!h.info) return refuse("no library info structure");
    png_set_read_fn(h.png, &io, pngRead);
    if (!readHeader(h, c)) return refuse("unreadable header");
    readMetadata(h, c);
    if (c.headerOnly) return;
    if (!setTransformations(h, c)) return refuse("unsupported pixel layout");
    if (!streamTarget(c, options.streamedResize) && !allocateTarget(c))
      return refuse("picture too large to allocate");
    progress.Counter = 0;
    progress.Step = 100.0 / (static_cast<double>(c.height) * c.passes);
    if (!decodeRows(h, c)) return refuse("damaged rows");
    if (!io.lostData.empty()) return progress.Abort("PNG: " + io.lostData);
    if (c.resize && !c.resize->Complete() && !progress.Aborted()) return refuse("data cut short");
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    refuse("read failed");
  }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
namespace {

struct WriteContext {
  TIEBitmap* picture = nullptr;  // the working picture
  TIEBitmap* source = nullptr;   // the caller's picture, which handlers reach
  TIOParamsVals* params = nullptr;
  TIOProgressRecord* progress = nullptr;
  TIEMask* alpha = nullptr;  // null unless alpha is written
  int colourType = 0, depth = 8;
  TWriterSamples samples;
  bool paletteAlpha = false;
  bool twoColours = false;  // one bit a pixel through a palette of two colours
  // An exact palette is written at the fewest bits a pixel that hold it.
  bool packIndexes = false;
  // Exact palette of a picture with transparency: (alpha << 24 | colour) of
  // each visible pixel to its entry; entry 0 stands for fully transparent.
  std::unordered_map<uint32_t, uint8_t> exact;
  std::vector<png_byte> trns;
  std::unique_ptr<TIEQuantizer> quantizer;
  std::optional<TIEQuantizerCache> cache;
  std::vector<png_color> plte;
  std::vector<png_text> text;
  std::vector<std::string> textBytes;  // the keys and values the entries point to
  std::vector<uint8_t> row;
  std::vector<TRGB> colours;
  png_color_16 background{};
  int filter = -1;
};

uint32_t exactKey(TRGB c, uint8_t alpha) { return uint32_t(alpha) << 24 | IERGBToInt(c); }

void buildRow(WriteContext& c, int32_t y) {
  TIEBitmap& b = *c.picture;
  const int32_t w = b.Width();
  const uint8_t* src = b.Scanline(y);
  uint8_t* out = c.row.data();
  const TIEBitmapPixelFormat f = b.PixelFormat();
  auto colours = [&]() -> const TRGB* {
    IEReadRowColors(b, y, c.colours.data());
    return c.colours.data();
  };
  if (c.colourType == PNG_COLOR_TYPE_RGB_ALPHA) {
    const uint8_t* a = c.alpha->RowAddress(y);
    for (int32_t x = 0; x < w; ++x) {
      std::memcpy(out + 4 * x, src + 3 * x, 3);
      out[4 * x + 3] = a[x];
    }
  } else if (c.paletteAlpha && !c.exact.empty()) {
    const TRGB* px = colours();
    const uint8_t* a = c.alpha->RowAddress(y);
    for (int32_t x = 0; x < w; ++x) out[x] = a[x] == 0 ? 0 : c.exact.at(exactKey(px[x], a[x]));
  } else if (c.paletteAlpha) {
    const TRGB* px = colours();
    const uint8_t* a = c.alpha->RowAddress(y);
    for (int32_t x = 0; x < w; ++x) out[x] = a[x] < 255 ? 0 : static_cast<uint8_t>(c.cache->Map(px[x]) + 1);
  } else if (c.colourType == PNG_COLOR_TYPE_GRAY && c.depth == 16) {
    // Whole samples, most significant byte first.
    const TRGB* px = (f == ieGray16 || f == ie8g) ? nullptr : colours();
    for (int32_t x = 0; x < w; ++x) {
      uint16_t v;
      if (f == ieGray16) {
        std::memcpy(&v, src + 2 * x, 2);
      } else if (f == ie8g) {
        v = static_cast<uint16_t>(src[x] * 257);
      } else {
        v = static_cast<uint16_t>(c.cache->Map(px[x]) * 257);  // 255 is white: 65535
      }
      out[2 * x] = static_cast<uint8_t>(v >> 8);
      out[2 * x + 1] = static_cast<uint8_t>(v);
    }
  } else if (c.colourType == PNG_COLOR_TYPE_GRAY && f == ie8g) {
    std::memcpy(out, src, static_cast<size_t>(w));
  } else if (c.colourType == PNG_COLOR_TYPE_GRAY && f == ieGray16) {
    for (int32_t x = 0; x < w; ++x) out[x] = src[2 * x + 1];
  } else if (c.colourType == PNG_COLOR_TYPE_PALETTE && f == ie8p) {
    std::memcpy(out, src, static_cast<size_t>(w));
  } else {
    const TRGB* px = colours();
    for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(c.cache->Map(px[x]));
  }
}

// Everything between the info chunks and the end. Returns false after a
// library error; its message is in io.message.
bool writeAll(PngHandles& h, WriteContext& c) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  TIEBitmap& b = *c.picture;
  TIOParamsVals& p = *c.params;
  TIOProgressRecord& progress = *c.progress;
  png_set_IHDR(h.png, h.info, static_cast<png_uint_32>(b.Width()), static_cast<png_uint_32>(b.Height()), c.depth,
               c.colourType, p.PngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The format's pixels per metre go to 2^31-1: held there, not wrapped.
  png_set_pHYs(h.png, h.info, static_cast<png_uint_32>(RoundClamp(p.DpiX * 100.0L / 2.54L, 0, INT32_MAX)),
               static_cast<png_uint_32>(RoundClamp(p.DpiY * 100.0L / 2.54L, 0, INT32_MAX)),
               PNG_RESOLUTION_METER);
  if (c.filter >= 0) png_set_filter(h.png, PNG_FILTER_TYPE_BASE, c.filter);
  if (!c.plte.empty()) png_set_PLTE(h.png, h.info, c.plte.data(), static_cast<int>(c.plte.size()));
  if (c.paletteAlpha) png_set_tRNS(h.png, h.info, c.trns.data(), static_cast<int>(c.trns.size()), nullptr);
  png_set_bKGD(h.png, h.info, &c.background);
  png_set_compression_level(h.png, std::clamp(p.PngCompression, -1, 9));  // -1: zlib's default
  png_set_bgr(h.png);
  if (!c.text.empty()) png_set_text(h.png, h.info, c.text.data(), static_cast<int>(c.text.size()));
  png_write_info(h.png, h.info);
  // Rows of one index a byte, packed by the library.
  if (c.paletteAlpha && c.depth < 8) png_set_packing(h.png);
  const int passes = png_set_interlace_handling(h.png);
  progress.Counter = 0;
  progress.Step = 100.0 / (static_cast<double>(b.Height()) * passes);
  const bool direct = c.colourType == PNG_COLOR_TYPE_RGB || (c.depth == 1 && !c.paletteAlpha);
  const TPictureWatch watch(*c.source, "PNG");
  for (int pass = 0; pass < passes && !progress.Aborted(); ++pass) {
    for (int32_t y = 0; y < b.Height() && !progress.Aborted(); ++y) {
      if (direct) {
        png_write_row(h.png, b.Scanline(y));
      } else {
        buildRow(c, y);
        png_write_row(h.png, c.row.data());
      }
      ++progress.Counter;
      if (!watch.ReportCounter(progress)) return true;
    }
  }
  if (!progress.Aborted()) png_write_end(h.png, nullptr);
  return true;
}

// The picture the rows come from, and the colour type and depth.
void chooseOutput(WriteContext& c, TIEBitmap& bitmap, std::unique_ptr<TIEBitmap>& copy,
                  std::optional<TWriterPicture>& oneBit) {
  auto convertedCopy = [&](TIEBitmapPixelFormat f) { return IEConvertedCopy(bitmap, f, copy); };
  c.picture = &bitmap;
  if (c.samples.bits == 1 && c.alpha) {
    // Transparency is kept: a palette with its tRNS entries, at the fewest
    // bits a pixel that hold the picture's colours.
    if (bitmap.PixelFormat() != ie24RGB) c.picture = convertedCopy(ie24RGB);
    c.colourType = PNG_COLOR_TYPE_PALETTE;
    c.depth = 8;
    c.paletteAlpha = true;
    c.packIndexes = true;
    return;
  }
  if (c.samples.bits == 1) {
    c.colourType = PNG_COLOR_TYPE_GRAY;
    if (bitmap.PixelFormat() != ie1g) {
      const TWriterPicture& picture = oneBit.emplace(bitmap, TWriterPictureRequest{.depth = TWriterDepth::Bilevel});
      c.picture = &picture.Picture();
      const TRGB first = picture.Table()[0], second = picture.Table()[1];
      // Colours other than black and white are kept through a palette.
      if (picture.OwnColours()) {
        c.colourType = PNG_COLOR_TYPE_PALETTE;
        c.twoColours = true;
        c.plte = {png_color{first.r, first.g, first.b}, png_color{second.r, second.g, second.b}};
        const TRGB bg = c.params->PngBackground;
        auto distance = [&](TRGB e) { return std::abs(e.r - bg.r) + std::abs(e.g - bg.g) + std::abs(e.b - bg.b); };
        c.background.index = distance(second) < distance(first) ? 1 : 0;
      }
    }
    c.depth = 1;
    c.alpha = nullptr;
    return;
  }
  const TIEBitmapPixelFormat f = bitmap.PixelFormat();
  if (c.samples.samples == 1) {
    // The rows below read these formats; others become colour first.
    const bool readable = f == ie24RGB || f == ie8g || f == ieGray16 || (f == ie8p && !c.alpha);
    if (!readable) c.picture = convertedCopy(ie24RGB);
    c.colourType = PNG_COLOR_TYPE_PALETTE;
    c.depth = c.alpha ? 8 : c.samples.bits;
    c.paletteAlpha = c.alpha != nullptr;
    return;
  }
  if (f != ie24RGB) c.picture = convertedCopy(ie24RGB);
  c.colourType = c.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  c.depth = 8;
}

// The palette of a picture with transparency whose visible (colour, alpha)
// pairs fit 255 entries: entry 0 is the background, fully transparent; the
// partly transparent pairs follow, then the opaque colours, so the tRNS chunk
// ends at the last partly transparent entry. False (nothing set) when they
// do not fit.
bool buildExactAlphaPalette(WriteContext& c) {
  TIEBitmap& b = *c.picture;
  std::unordered_map<uint32_t, uint8_t> pairs;
  std::vector<uint32_t> partial, opaque;
  std::vector<TRGB> row(static_cast<size_t>(b.Width()) + 1);
  for (int32_t y = 0; y < b.Height(); ++y) {
    IEReadRowColors(b, y, row.data());
    const uint8_t* a = c.alpha->RowAddress(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      if (a[x] == 0) continue;
      const uint32_t key = exactKey(row[x], a[x]);
      if (!pairs.emplace(key, 0).second) continue;
      (a[x] == 255 ? opaque : partial).push_back(key);
      if (partial.size() + opaque.size() > 255) return false;
    }
  }
  const TRGB bg = c.params->PngBackground;
  c.plte = {png_color{bg.r, bg.g, bg.b}};
  c.trns = {0};
  for (const std::vector<uint32_t>* group : {&partial, &opaque})
    for (uint32_t key : *group) {
      c.exact[key] = static_cast<uint8_t>(c.plte.size());
      c.plte.push_back(png_color{static_cast<png_byte>(key >> 16), static_cast<png_byte>(key >> 8),
                                 static_cast<png_byte>(key)});
      if (group == &partial) c.trns.push_back(static_cast<png_byte>(key >> 24));
    }
  c.background.index = 0;
  return true;
}

void buildPalette(WriteContext& c) {
  TIOParamsVals& p = *c.params;
  TIEBitmap& b = *c.picture;
  std::vector<TRGB> table(256, TRGB{});
  if (c.paletteAlpha && buildExactAlphaPalette(c)) return;
  if (c.paletteAlpha) {
    c.trns = {0};
    const int32_t n = 255;
    c.quantizer = std::make_unique<TIEQuantizer>(&b, std::span<TRGB>(table.data() + 1, 255), n);
    table[0] = p.PngBackground;
    c.plte.resize(256);
  } else {
    c.quantizer = std::make_unique<TIEQuantizer>(&b, std::span<TRGB>(table), 256);
    if (c.quantizer->IsGray())
      c.colourType = PNG_COLOR_TYPE_GRAY;
    else
      c.plte.resize(256);
  }
  for (size_t i = 0; i < c.plte.size(); ++i) c.plte[i] = png_color{table[i].r, table[i].g, table[i].b};
  c.cache.emplace(*c.quantizer);
  // Entry 0 of a palette with transparency is the background colour itself.
  c.background.index = c.paletteAlpha ? 0 : static_cast<png_byte>(std::max(0, c.cache->Map(p.PngBackground)));
  const int g = c.quantizer->IsGray() ? std::max(0, c.cache->Map(p.PngBackground)) : 0;
  c.background.gray = static_cast<png_uint_16>(c.depth == 16 ? g * 257 : g);
}

}  // namespace

void WritePngStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEMask* alpha,
                    TIOProgressRecord& progress) {
  PngIo io;
  io.stream = &stream;
  io.aborting = progress.Aborting;
  PngHandles h;
  h.writing = true;
  h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, pngError, pngWarning);
  if (!h.png) throw EInvalidGraphic(kWriteError);
  h.info = png_create_info_struct(h.png);
  if (!h.info) throw EInvalidGraphic(kWriteError);
  png_set_write_fn(h.png, &io, pngWrite, pngFlush);

  WriteContext c;
  c.samples = IEWriterSamples(bitmap, params.BitsPerSample, params.SamplesPerPixel);
  if (c.samples.samples == 1 && c.samples.bits != 1 && c.samples.bits != 8 && c.samples.bits != 16)
    params.BitsPerSample = c.samples.bits = 8;
  c.params = &params;
  c.progress = &progress;
  c.source = &bitmap;
  c.alpha = alpha && !alpha->GetAllSet() && alpha->GetBitsPerPixel() == 8 && alpha->GetWidth() == bitmap.Width() &&
                    alpha->GetHeight() == bitmap.Height()
                ? alpha
                : nullptr;
  std::unique_ptr<TIEBitmap> copy;
  std::optional<TWriterPicture> oneBit;
  chooseOutput(c, bitmap, copy, oneBit);
  if (c.twoColours) {
    // The palette and background were chosen with the picture.
  } else if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
    buildPalette(c);
    if (c.packIndexes && !c.exact.empty()) {
      const size_t entries = c.plte.size();
      c.depth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
    }
  } else if (c.colourType != PNG_COLOR_TYPE_GRAY) {
    c.background.red = params.PngBackground.r;
    c.background.green = params.PngBackground.g;
    c.background.blue = params.PngBackground.b;
  }
  switch (params.PngFilter) {
    case 0: c.filter = PNG_FILTER_NONE; break;
    case 1: c.filter = PNG_FILTER_SUB; break;
    case 2: c.filter = PNG_FILTER_PAETH; break;
    default: break;
  }
  // Text that Latin-1 holds is a plain text chunk, other UTF-8 text an
  // international one; bytes that are no UTF-8 go out as they are.
  const int n = std::min(params.PngTextKeys.Count(), params.PngTextValues.Count());
  c.textBytes.reserve(2 * static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const std::string& key = params.PngTextKeys[i];
    const std::string& value = params.PngTextValues[i];
    const std::optional<std::string> latinValue = utf8ToLatin1(value);
    png_text t{};
    t.compression = !latinValue && isUtf8(value) ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
    const std::optional<std::string> latinKey = utf8ToLatin1(key);
    if (!PngKeywordWritable(key))
      throw EInvalidGraphic(std::string(kWriteError) + ": the text keyword \"" + key +
                            "\" is not 1 to 79 printable Latin-1 characters without leading, trailing or double spaces");
    c.textBytes.push_back(latinKey.value_or(key));
    c.textBytes.push_back(latinValue.value_or(value));
    t.key = c.textBytes[c.textBytes.size() - 2].data();
    t.text = c.textBytes.back().data();
    t.text_length = c.textBytes.back().size();
    c.text.push_back(t);
  }
  const int32_t w = c.picture->Width();
  c.row.assign(static_cast<size_t>(w) * 4 + 8, 0);
  c.colours.assign(static_cast<size_t>(w) + 1, TRGB{});
  // The library's own words say what it refused ("Invalid IHDR data", after
  // a warning of the size beyond its limit).
  if (!writeAll(h, c)) {
    std::string why = io.message;
    if (!io.warning.empty()) why += (why.empty() ? "" : ": ") + io.warning;
    throw EInvalidGraphic(why.empty() ? kWriteError : kWriteError + (": " + why));
  }
  if (io.shortWrite) progress.Abort("PNG: the stream took fewer bytes than written");
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------
void ReadPngForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>&) {
  TIEBitmap scratch;
  TIEBitmap& target = io.GetIEBitmap() != nullptr ? *io.GetIEBitmap() : scratch;
  io.Params().PngBackground = IEColorToRGB(io.Background());
  // A DPI adjustment changes the picture after the read: it keeps it whole.
  // Held for the read: the hook may set another one.
  const auto resize = io.GetStreamedResize();
  const bool streams = resize && !preview && !io.GetAutoAdjustDPI();
  ReadPngStream(stream, target, io.Params(), progress,
                {.headerOnly = preview,
                 .defaultDpi = IECurrentDefaultDpi(),
                 .streamedResize = streams ? resize.get() : nullptr});
  if (!preview) io.SetBackground(IERGBToColor(IERGBToInt(io.Params().PngBackground)));
}

void WritePngForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("PNG: no picture is attached");
  std::unique_ptr<TIEMask> mask;
  if (TIEBitmap* a = io.GetIEBitmap()->FittedAlpha()) {
    mask = std::make_unique<TIEMask>();
    a->StoreToMask(mask.get());
    mask->RecomputeFull();
  }
  WritePngStream(stream, *io.GetIEBitmap(), io.Params(), mask.get(), progress);
}
