#include "imaging/io/formats/gif_filter.h"
#include "imaging/io/formats/picture_watch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/core/defs.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/quantizer.h"
#include "imaging/core/streams.h"
#include "platform/byte_reader.h"
#include "imaging/io/formats/writer_picture.h"

namespace {

constexpr uint8_t kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;
constexpr uint8_t kGraphicControl = 0xF9, kComment = 0xFE;

// A colour table as read (blue, green, red), and the 256 entries indexes are
// looked up in: entries the file did not give are black; a file without any
// table gets black and white.
struct ColourTable {
  std::vector<TRGB> entries;
  std::array<TRGB, 256> lookup{};
  int bits = 0;  // entries = 2^bits
  void Set(std::vector<TRGB> e, int b) {
    entries = std::move(e);
    bits = b;
    lookup.fill(TRGB{});
    std::copy_n(entries.begin(), std::min<size_t>(entries.size(), 256), lookup.begin());
  }
};

// The file's block structure, read from the stream as it stands; the bytes of
// each record are parsed with TByteReader. `size` is the stream's size.
bool atEnd(TStream& s, int64_t size) { return s.Position() >= size; }

// One byte; at or past the end, the trailer.
uint8_t nextByte(TStream& s) {
  uint8_t b = kTrailer;
  if (s.Read(&b, 1) != 1) b = kTrailer;
  return b;
}

// Skips data sub-blocks up to their terminator or the end.
void skipSubBlocks(TStream& s, int64_t size) {
  while (!atEnd(s, size)) {
    const uint8_t n = nextByte(s);
    if (n == 0 || atEnd(s, size)) return;
    s.Seek(n, 1);
  }
}

// Reads 2^bits entries of red, green, blue; entries the file does not hold
// are black.
std::vector<TRGB> readTable(TStream& s, int bits) {
  const size_t n = size_t(1) << bits;
  const std::vector<uint8_t> raw = IEReadStreamBytes(s, static_cast<int64_t>(n * 3));
  TByteReader r(raw);
  std::vector<TRGB> out(n);
  for (TRGB& entry : out) {
    if (r.Remaining() < 3) break;
    const uint8_t red = r.U8(), green = r.U8(), blue = r.U8();
    entry = IEMakeRGB(red, green, blue);
  }
  return out;
}

struct FrameDescriptor {
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  ColourTable local;
  bool hasLocal = false;
};

FrameDescriptor readDescriptor(TStream& stream) {
  FrameDescriptor d;
  const auto raw = IEReadStreamBytes(stream, 9);
  TByteReader b(raw);
  d.left = b.U16LE();
  d.top = b.U16LE();
  d.width = b.U16LE();
  d.height = b.U16LE();
  const uint8_t flags = b.U8();
  d.interlaced = flags & 0x40;
  if (flags & 0x80) {
    d.hasLocal = true;
    const int bits = (flags & 7) + 1;
    d.local.Set(readTable(stream, bits), bits);
  }
  return d;
}

// Whether the frame's data, from its code size byte on, ends with its
// terminator inside the file. Leaves the position where it was.
bool frameDataComplete(TStream& s) {
  const int64_t start = s.Position(), size = s.Size();
  int64_t at = start + 1;
  bool complete = false;
  while (at < size) {
    uint8_t n = 0;
    s.SetPosition(at);
    if (s.Read(&n, 1) != 1) break;
    if (n == 0) {
      complete = true;
      break;
    }
    at += 1 + n;
  }
  s.SetPosition(start);
  return complete;
}

// Decodes the frame's indexes and fills the picture. False: leave the loop.
// LZW gives at most about 4,094 pixels for a 12-bit code: a file cannot paint
// more than 4,096 pixels per bit of its data. A frame or screen beyond that is
// a header's claim no data stand behind.
constexpr double kGifMinBitsPerPixel = 1.0 / 4096;

bool decodeFrame(TStream& stream, const FrameDescriptor& d, const ColourTable& table, uint8_t transIndex,
                 TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                 std::unique_ptr<TIEMask>& alpha, const TGifReadOptions& options) {
  const int64_t w = d.width, h = d.height;
  // Sizes that are zero, beyond what may be allocated or beyond what the
  // rest of the file could paint are refused.
  if (!IEPixelBudget(w, h, stream.Size() - stream.Position(), kGifMinBitsPerPixel)) {
    progress.Abort("GIF: frame of " + std::to_string(w) + "x" + std::to_string(h) + " pixels refused");
    return false;
  }
  std::vector<uint8_t> indexes;
  try {
    indexes.assign(static_cast<size_t>(w * h), 0);
  } catch (const std::bad_alloc&) {
    progress.Abort("GIF: no memory for a frame of " + std::to_string(w) + "x" + std::to_string(h) + " pixels");
    return false;
  }
  // A file cut inside the frame would give its missing rows as index 0.
  if (!frameDataComplete(stream)) {
    progress.Abort("GIF: the file ends inside the frame's data");
    return false;
  }
  const TGifLzwDecodeProc decode = options.lzwDecode;
  if (!decode) {
    progress.Abort("GIF: no LZW decoder is installed");
    return false;
  }
  const int64_t before = stream.Position();
  decode(stream, d.height, d.width, d.interlaced, indexes.data());
  if (stream.Position() == before) {
    progress.Abort("GIF: the frame's data are damaged or end before its last pixel");
    return false;
  }
  progress.Report(70);
  if (progress.Aborted()) return false;

  const int colourBits = table.bits;
  const bool blackWhite = colourBits == 1 && table.entries.size() == 2 && table.entries[0] == TRGB{0, 0, 0} &&
                          table.entries[1] == TRGB{255, 255, 255};
  const TIEBitmapPixelFormat f = blackWhite ? ie1g : params.NativePixelFormat ? ie8p : ie24RGB;
  if (!bitmap.Allocate(d.width, d.height, f)) {
    progress.Abort("GIF: frame could not be allocated");
    return false;
  }
  const bool masked = !options.ignoreTransparency && params.GifTransparent;
  if (masked) {
    if (!alpha) alpha = std::make_unique<TIEMask>();
    alpha->Prepare(d.width, d.height, 8);
    alpha->FillAll(255);
  }
  if (f == ie8p) {
    for (int i = 0; i < 256; ++i) bitmap.SetPaletteEntry(i, table.lookup[i]);
    bitmap.SetPaletteEntriesUsed(1 << colourBits);
  }
  for (int32_t y = 0; y < d.height; ++y) {
    const uint8_t* src = indexes.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    uint8_t* out = bitmap.Scanline(y);
    if (f == ie8p) {
      std::memcpy(out, src, static_cast<size_t>(w));
    } else if (f == ie24RGB) {
      auto* px = reinterpret_cast<TRGB*>(out);
      for (int32_t x = 0; x < d.width; ++x) px[x] = table.lookup[src[x]];
    } else {
      std::memset(out, 0, static_cast<size_t>(IERowBytes(w, 1)));
      for (int32_t x = 0; x < d.width; ++x)
        if (src[x] == 1) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    if (masked)
      for (int32_t x = 0; x < d.width; ++x)
        if (src[x] == transIndex) alpha->SetValue(x, y, 0);
  }
  if (masked) {
    alpha->RecomputeFull();
    if (alpha->GetAllSet()) alpha.reset();
  }
  return true;
}

}  // namespace

void ReadGifStream(TStream& stream, TIEBitmap& bitmap, int32_t& frameCount, TIOParamsVals& params,
                   TIOProgressRecord& progress, std::unique_ptr<TIEMask>& alpha, const TGifReadOptions& options) {
  progress.Report(0);
  if (progress.Aborted()) return;
  const int64_t size = stream.Size();
  const auto head = IEReadStreamBytes(stream, 13);
  if (head.size() < 13 || head[0] != 'G' || head[1] != 'I' || head[2] != 'F')
    return progress.Abort("GIF: no GIF signature");
  TByteReader h(head);
  params.GifVersion = h.Text(6);
  params.GifWinWidth = h.U16LE();
  params.GifWinHeight = h.U16LE();
  const uint8_t flags = h.U8(), background = h.U8();
  params.GifRatio = h.U8();
  params.SetDpiX(options.defaultDpi.x);
  params.SetDpiY(options.defaultDpi.y);
  params.SamplesPerPixel = 1;
  ColourTable global;
  const bool hasGlobal = flags & 0x80;
  if (hasGlobal) {
    global.Set(readTable(stream, (flags & 7) + 1), (flags & 7) + 1);
    params.GifBackground = global.lookup[background];
  }
  if (atEnd(stream, size)) progress.Abort("GIF: file ends after the screen descriptor");
  // Every read collects the comments anew: composing reads the file once per frame.
  params.GifComments.Clear();
  frameCount = 0;
  std::array<uint8_t, 4> control{};  // packed flags, delay, transparent index of the frame read
  while (!progress.Aborted()) {
    const uint8_t b = nextByte(stream);
    if (b == kTrailer) break;
    if (b == kExtension) {
      const uint8_t label = nextByte(stream);
      if (label == kGraphicControl && frameCount == params.GifImageIndex && !atEnd(stream, size)) {
        const uint8_t n = nextByte(stream);
        const auto data = IEReadStreamBytes(stream, n);
        control.fill(0);
        std::copy_n(data.begin(), std::min<size_t>(4, data.size()), control.begin());
        skipSubBlocks(stream, size);
      } else if (label == kComment) {
        while (!atEnd(stream, size)) {
          const uint8_t n = nextByte(stream);
          if (n == 0) break;
          const auto text = IEReadStreamBytes(stream, n);
          const auto end = std::find(text.begin(), text.end(), uint8_t(0));
          if (end != text.begin()) params.GifComments.Add(std::string(text.begin(), end));
        }
      } else {
        skipSubBlocks(stream, size);
      }
      continue;
    }
    if (b != kImage) continue;
    FrameDescriptor d = readDescriptor(stream);
    if (frameCount == params.GifImageIndex) {
      progress.Report(30);
      if (progress.Aborted()) break;
      const ColourTable* table = d.hasLocal ? &d.local : hasGlobal ? &global : nullptr;
      ColourTable blackWhite;
      if (!table) {
        blackWhite.Set({TRGB{0, 0, 0}, TRGB{255, 255, 255}}, 1);
        table = &blackWhite;
      }
      const uint8_t transIndex = control[3];
      params.GifTransparentColor = table->lookup[transIndex];
      params.GifXPos = d.left;
      params.GifYPos = d.top;
      params.Width = params.OriginalWidth = d.width;
      params.Height = params.OriginalHeight = d.height;
      params.GifDelayTime = control[1] | (control[2] << 8);
      params.GifTransparent = control[0] & 1;
      params.GifInterlaced = d.interlaced;
      params.GifDisposal = static_cast<uint8_t>((control[0] >> 2) & 7);
      params.BitsPerSample = table->bits;
      params.Palette = table->entries;
      params.PaletteCount = static_cast<int32_t>(table->entries.size());
      if (options.headerOnly) {
        stream.Seek(1, 1);
        skipSubBlocks(stream, size);
      } else if (!decodeFrame(stream, d, *table, transIndex, bitmap, params, progress, alpha, options)) {
        ++frameCount;
        break;
      }
    } else {
      stream.Seek(1, 1);
      skipSubBlocks(stream, size);
    }
    ++frameCount;
  }
  params.SetImageCount(frameCount);
  if (!progress.Aborted()) progress.Report(100);
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
namespace {

// The format's 16-bit fields (sizes, positions, delay): a value beyond them is
// written as the nearest they hold, not as its low bits.
void putU16(TByteWriter& w, int32_t v) { w.U16LE(static_cast<uint16_t>(std::clamp(v, 0, 65535))); }

int32_t indexOfColour(TRGB colour, const std::vector<TRGB>& table, int32_t n, const TIEQuantizer* q, bool rgb) {
  if (q && rgb) {
    const int32_t i = q->MapColor(colour);
    if (i >= 0 && i < n) return i;
  }
  return IENearestPaletteIndex(table.data(), n, colour);
}

}  // namespace

namespace {

// GIF transparency is all or nothing: a pixel below half opacity becomes
// the transparent index, any other is drawn opaque. A picture with no such
// pixel gets no transparent index.
constexpr uint8_t kHalfOpaque = 128;

bool hasClearPixel(TIEBitmap& picture) {
  TIEBitmap* alpha = picture.FittedAlpha();
  if (!alpha) return false;
  const int32_t width = alpha->Width(), height = alpha->Height();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = alpha->Scanline(y);
    if (std::any_of(row, row + width, [](uint8_t a) { return a < kHalfOpaque; })) return true;
  }
  return false;
}

// The frame as written: its table of 2^bits entries and one index a pixel.
// With alpha the last quantized entry is left for the transparent index.
struct GifFrame {
  int bits = 8;
  int32_t n = 256;  // colours the picture is reduced to
  bool transparent = false, rgb = false;
  int32_t tableCount = 0;
  std::vector<TRGB> table;
  std::vector<uint8_t> indexes;
  int32_t width = 0, height = 0;  // of the picture the indexes were taken from
};

// A palette picture keeps its indexes when every one fits the table.
bool indexesFit(TIEBitmap& bitmap, int32_t n) {
  if (bitmap.PixelFormat() != ie8p) return false;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.Scanline(y);
    if (!std::all_of(row, row + bitmap.Width(), [&](uint8_t i) { return i < n; })) return false;
  }
  return true;
}

TWriterPictureRequest gifRequest(TIEBitmap& bitmap, int bits, int32_t n) {
  if (bits == 1) return {.depth = TWriterDepth::Bilevel};
  return {.depth = TWriterDepth::Indexed, .colours = n, .keepPalettePicture = indexesFit(bitmap, n)};
}

// One index a pixel, top row first (and 9 spare bytes for the encoder). A
// one-bit picture takes its transparency from the picture it was made from.
void buildIndexes(TWriterPicture& source, GifFrame& f, TIEBitmap* sourceAlpha) {
  TIEBitmap& picture = source.Picture();
  const int32_t width = picture.Width(), height = picture.Height();
  f.width = width, f.height = height;
  f.indexes.assign(static_cast<size_t>(width) * static_cast<size_t>(height) + 9, 0);
  if (picture.PixelFormat() == ie1g) {
    TIEBitmap* alpha = f.transparent && sourceAlpha && sourceAlpha->Width() == width &&
                               sourceAlpha->Height() == height
                           ? sourceAlpha
                           : nullptr;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = picture.Scanline(y);
      const uint8_t* alphaRow = alpha ? alpha->Scanline(y) : nullptr;
      uint8_t* out = f.indexes.data() + static_cast<size_t>(y) * width;
      for (int32_t x = 0; x < width; ++x)
        out[x] = alphaRow && alphaRow[x] < kHalfOpaque ? static_cast<uint8_t>(f.n) : (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
    return;
  }
  TIEBitmap* alphaChannel = !f.transparent ? nullptr : picture.IsAlphaChannel() ? &picture : picture.FittedAlpha();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* alphaRow = alphaChannel ? alphaChannel->Scanline(y) : nullptr;
    const std::span<uint8_t> out(f.indexes.data() + static_cast<size_t>(y) * width, static_cast<size_t>(width));
    source.RowIndexes(y, out);
    for (int32_t x = 0; x < width; ++x) {
      if (alphaRow && alphaRow[x] < kHalfOpaque)
        out[x] = static_cast<uint8_t>(f.n);
      else if (out[x] >= f.n)
        out[x] = static_cast<uint8_t>(f.n - 1);
    }
  }
}

// Screen descriptor, colour table, graphic control and image descriptor.
void writeHeader(TByteWriter& w, const TIOParamsVals& params, const GifFrame& f, const TIEQuantizer* quantizer,
                 int32_t width, int32_t height) {
  std::string version = params.GifVersion.substr(0, 6);
  version.resize(6, ' ');
  w.Bytes(version.data(), 6);
  putU16(w, width);
  putU16(w, height);
  w.U8(static_cast<uint8_t>(0x80 | ((f.bits - 1) << 4) | (f.bits - 1)));
  w.U8(static_cast<uint8_t>(indexOfColour(params.GifBackground, f.table, f.tableCount, quantizer, f.rgb)));
  w.U8(0);
  for (const TRGB& e : f.table) {
    w.U8(e.r);
    w.U8(e.g);
    w.U8(e.b);
  }
  const int32_t transIndex =
      f.transparent ? f.n : indexOfColour(params.GifTransparentColor, f.table, f.tableCount, quantizer, f.rgb);
  w.U8(kExtension);
  w.U8(kGraphicControl);
  w.U8(4);
  // The disposal is a 3-bit field: a larger value is written as 7, not spilt
  // into the reserved bits.
  w.U8(static_cast<uint8_t>((std::min<int>(params.GifDisposal, 7) << 2) | (params.GifTransparent ? 1 : 0)));
  putU16(w, params.GifDelayTime);
  w.U8(static_cast<uint8_t>(transIndex));
  w.U8(0);
  w.U8(kImage);
  putU16(w, params.GifXPos);
  putU16(w, params.GifYPos);
  putU16(w, width);
  putU16(w, height);
  w.U8(params.GifInterlaced ? 0x40 : 0);
}

// The comments (split into sub-blocks, empty ones left out) and the trailer.
void writeTrailer(TByteWriter& tail, const TIOParamsVals& params) {
  tail.U8(kExtension);
  tail.U8(kComment);
  for (int i = 0; i < params.GifComments.Count(); ++i) {
    const std::string& c = params.GifComments[i];
    for (size_t at = 0; at < c.size(); at += 255) {
      const size_t len = std::min<size_t>(255, c.size() - at);
      tail.U8(static_cast<uint8_t>(len));
      tail.Bytes(c.data() + at, len);
    }
  }
  tail.U8(0);
  tail.U8(kTrailer);
}

}  // namespace

void WriteGifStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress) {
  progress.Report(0);
  if (progress.Aborted()) return;
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  // A GIF holds sizes of 16 bits.
  if (width < 1 || height < 1 || width > 65535 || height > 65535)
    return progress.Abort("GIF: a " + std::to_string(width) + "x" + std::to_string(height) +
                          " picture does not fit the format's 16-bit sizes");
  GifFrame f;
  f.bits = std::clamp(IEWriterSamples(bitmap, params.BitsPerSample, params.SamplesPerPixel).bits, 1, 8);
  const bool clear = hasClearPixel(bitmap);
  f.n = (1 << f.bits) - (f.bits > 1 && clear ? 1 : 0);
  TWriterPicture source(bitmap, gifRequest(bitmap, f.bits, f.n));
  TIEBitmap& picture = source.Picture();
  f.transparent = f.bits > 1 && hasClearPixel(picture);
  if (f.bits == 1 && clear) {
    // The two colours and the transparent entry after them need two bits.
    f.bits = 2;
    f.n = 2;
    f.transparent = true;
  }
  if (f.transparent) params.GifTransparent = true;
  // Two colours of its own keep them; the table has room for all 2^bits.
  f.table.assign(size_t(1) << f.bits, TRGB{});
  std::copy(source.Table().begin(), source.Table().end(), f.table.begin());
  f.rgb = picture.PixelFormat() == ie24RGB;
  f.tableCount = picture.PixelFormat() == ie1g ? 2 : f.n;
  buildIndexes(source, f, bitmap.FittedAlpha());
  // The indexes must cover the picture the header describes: a picture that
  // could not be prepared (none came of it) or changed since leaves fewer.
  if (f.width != width || f.height != height)
    return progress.Abort("GIF: the picture to write could not be prepared at " + std::to_string(width) + "x" +
                          std::to_string(height));
  // The indexes are the picture's as the call found it; a handler that
  // changes it after they were made stops the write, as the other writers do.
  const TPictureWatch watch(bitmap, "GIF");
  if (!watch.Report(progress, 30)) return;

  TByteWriter head;
  writeHeader(head, params, f, source.Quantizer(), width, height);
  bool failed = false;
  IEStreamWriteChecked(stream, failed, head.Data().data(), static_cast<int64_t>(head.Size()));
  if (failed) return progress.Abort("GIF: the stream took fewer bytes than written");
  if (!watch.Report(progress, 70)) return;

  const TGifLzwEncodeProc encode = IEGifLzwEncoderOf(params);
  if (!encode) return progress.Abort("GIF: no LZW encoder is installed");
  encode(stream, height, width, params.GifInterlaced, f.indexes.data(), f.bits);

  TByteWriter tail;
  writeTrailer(tail, params);
  IEStreamWriteChecked(stream, failed, tail.Data().data(), static_cast<int64_t>(tail.Size()));
  if (failed) return progress.Abort("GIF: the stream took fewer bytes than written");
  progress.Report(100);
}

// ---------------------------------------------------------------------------
// The I/O component's calls
// ---------------------------------------------------------------------------
namespace {

TColor colourOf(TRGB c) { return IERGBToColor(IERGBToInt(c)); }

// Draws a frame on the canvas at (x, y). GIF transparency is all or nothing,
// so a pixel is copied whole where the frame is not transparent; blending
// would darken opaque pixels by its rounding.
void drawFrame(TIEBitmap& frame, TIEBitmap& canvas, int32_t x, int32_t y) {
  const int32_t fw = frame.Width(), fh = frame.Height();
  const int32_t cw = canvas.Width(), ch = canvas.Height();
  TIEBitmap* alpha = frame.FittedAlpha();
  std::vector<TRGB> colours(static_cast<size_t>(fw));
  for (int32_t fy = 0; fy < fh && y + fy < ch; ++fy) {
    IEReadRowColors(frame, fy, colours.data());
    const uint8_t* a = alpha ? alpha->Scanline(fy) : nullptr;
    auto* out = reinterpret_cast<TRGB*>(canvas.Scanline(y + fy));
    for (int32_t fx = 0; fx < fw && x + fx < cw; ++fx)
      if (!a || a[fx] != 0) out[x + fx] = colours[fx];
  }
}

// What a load of the component hands the reader: the settings as they stand.
TGifReadOptions ReadOptionsFor(const TIOParamsVals& params) {
  return {.defaultDpi = IECurrentDefaultDpi(), .lzwDecode = IEGifLzwDecoderOf(params)};
}

// Frames 0 to GifImageIndex, each drawn over those before it on the logical
// screen. The result goes into the component's container; a one-frame file
// keeps its frame's own format and hands its mask back.
bool blackAndWhiteOnly(TIEBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int64_t i = 0; i < int64_t{3} * b.Width(); i += 3)
      if ((row[i] != 0 && row[i] != 255) || row[i + 1] != row[i] || row[i + 2] != row[i]) return false;
  }
  return true;
}

void composeFrames(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, std::unique_ptr<TIEMask>& mask) {
  TIOParamsVals& p = io.Params();
  TIEBitmap& work = *io.GetIEBitmap();
  const int64_t start = stream.Position();
  const int32_t target = p.GifImageIndex;
  TIOProgressRecord frameProgress = progress;
  if (target != 0) frameProgress.OnProgress = nullptr;
  std::unique_ptr<TIEBitmap> canvas, result;
  std::unique_ptr<TIEMask> lastMask;
  TIEBitmapPixelFormat frameFormat = ie24RGB;
  int32_t frames = 0;
  uint8_t previousDisposal = 0;
  TRect previous{};
  const TGifReadOptions options = ReadOptionsFor(p);
  // The screen the frames are composed on is the header's claim: one larger
  // than the file's data could paint is left to the frames' own sizes (a
  // 50-byte file asked for a composed picture of 16384 x 16384).
  bool screenFits = true;
  for (int32_t i = 0;; ++i) {
    p.SetImageIndex(i);
    stream.SetPosition(start);
    auto frame = std::make_unique<TIEBitmap>();
    std::unique_ptr<TIEMask> frameMask;
    ReadGifStream(stream, *frame, frames, p, frameProgress, frameMask, options);
    // Another frame than the one asked for would pass for it.
    if (frames > 0 && (target < 0 || target >= frames)) {
      p.SetImageIndex(target);
      progress.Abort("GIF: no frame " + std::to_string(target) + " in a file of " + std::to_string(frames));
      return;
    }
    frameFormat = frame->PixelFormat();
    io.CheckDpi();
    if (i == 0)
      screenFits = p.GifWinWidth <= 0 || p.GifWinHeight <= 0 ||
                   IEPixelBudget(p.GifWinWidth, p.GifWinHeight, stream.Size() - start, kGifMinBitsPerPixel);
    const int32_t w = std::max(screenFits ? p.GifWinWidth : 0, frame->Width());
    const int32_t h = std::max(screenFits ? p.GifWinHeight : 0, frame->Height());
    if (frames > 1 && !frame->IsUnallocated()) {
      if (frameMask) frame->GetAlphaBitmap()->LoadFromMask(frameMask.get());
      const TColor background = colourOf(p.GifBackground);
      if (canvas && previousDisposal == 2) {
        canvas->FillRect(previous.Left, previous.Top, previous.Right - 1, previous.Bottom - 1, background);
        canvas->GetAlphaBitmap()->FillRect(previous.Left, previous.Top, previous.Right - 1, previous.Bottom - 1, 0);
      }
      if (!canvas) {
        canvas = std::make_unique<TIEBitmap>(w, h, ie24RGB);
        canvas->Fill(background);
        canvas->GetAlphaBitmap()->Fill(0);
      } else if (canvas->Width() < w || canvas->Height() < h) {
        canvas->ResizeCanvas(std::max(w, canvas->Width()), std::max(h, canvas->Height()), background, 255, 0, 0);
      }
      const int32_t fw = frame->Width(), fh = frame->Height();
      drawFrame(*frame, *canvas, p.GifXPos, p.GifYPos);
      frame->CombineAlphaRegionTo(canvas.get(), 0, 0, p.GifXPos, p.GifYPos, fw, fh);
      canvas->GetAlphaBitmap()->SetAllOpaque(false);
      previous = TRect{p.GifXPos, p.GifYPos, p.GifXPos + fw, p.GifYPos + fh};
      previousDisposal = p.GifDisposal;
      p.GifDisposal = 2;
      p.GifXPos = 0;
      p.GifYPos = 0;
    } else {
      result = std::move(frame);
      lastMask = std::move(frameMask);
    }
    progress.Report(frames > 0 ? static_cast<int32_t>(static_cast<int64_t>(i) * 100 / frames) : 0);
    if (progress.Aborted() || i + 1 >= frames || i >= target) break;
  }
  p.SetImageIndex(target);
  if (canvas) {
    work.Assign(canvas.get());
    // Back to the frame's format where that loses nothing: one bit when the
    // composed frames are black and white only (frames of other tables may
    // have put colours under it); a palette frame keeps the colours of the
    // frames before it in 24 bits rather than being quantised to its table.
    const bool oneBit = frameFormat == ie1g && blackAndWhiteOnly(*canvas);
    work.SetPixelFormat(oneBit ? ie1g : frameFormat == ie8p || frameFormat == ie1g ? ie24RGB : frameFormat);
  } else if (result && !result->IsUnallocated()) {
    work.Assign(result.get());
    mask = std::move(lastMask);
  } else if (!progress.Aborted()) {
    // Nothing to show is a failed load, never the picture held before.
    progress.Abort("GIF: the file holds no frame");
  }
  io.SetBackground(colourOf(p.GifTransparent ? p.GifTransparentColor : p.GifBackground));
}

}  // namespace

void ReadGifForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask) {
  if (preview || io.GetIEBitmap() == nullptr) {
    TIEBitmap scratch;
    int32_t frames = 0;
    TGifReadOptions options = ReadOptionsFor(io.Params());
    options.headerOnly = true;
    ReadGifStream(stream, scratch, frames, io.Params(), progress, mask, options);
    return;
  }
  composeFrames(io, stream, progress, mask);
}

void WriteGifForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("GIF: no picture is attached");
  WriteGifStream(stream, *io.GetIEBitmap(), io.Params(), progress);
}

void CompleteGifOps(TIOFormatOps& ops) {
  ops.LoadFromFile = [](TDudarEzIO& io, const std::string& fileName) {
    const TIOFormatOps* self = IEFormatOps(ioftGif);
    io.LoadFileFrame(ioftGif, *self, fileName);
    return static_cast<int>(io.Params().GifImageCount);
  };
  ops.LoadFromStream = [](TDudarEzIO& io, TStream& stream) {
    const TIOFormatOps* self = IEFormatOps(ioftGif);
    io.LoadStreamFrame(ioftGif, *self, stream);
    return static_cast<int>(io.Params().GifImageCount);
  };
}
