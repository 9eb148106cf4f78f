#include "watermark/tiff_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/utils.h"
#include "platform/byte_reader.h"
#include "watermark/decoders.h"

namespace {

constexpr const char* kWord = "TIF/TIFF";

enum : uint16_t {
  tagWidth = 256, tagHeight = 257, tagBitsPerSample = 258, tagCompression = 259, tagPhotometric = 262,
  tagFillOrder = 266, tagStripOffsets = 273, tagSamplesPerPixel = 277, tagRowsPerStrip = 278,
  tagStripByteCounts = 279, tagXResolution = 282, tagYResolution = 283, tagPlanar = 284, tagT4Options = 292,
  tagResolutionUnit = 296, tagPredictor = 317, tagColorMap = 320, tagTileWidth = 322, tagTileLength = 323,
  tagExtraSamples = 338, tagJpegTables = 347, tagYCbCrCoefficients = 529, tagYCbCrSubSampling = 530,
  tagYCbCrPositioning = 531
};

enum : uint16_t {
  ftByte = 1, ftAscii, ftShort, ftLong, ftRational, ftSByte, ftUndefined, ftSShort, ftSLong, ftSRational, ftFloat,
  ftDouble
};

// Bytes of one value; types the reader does not know count as one byte.
uint32_t typeSize(uint16_t type) {
  switch (type) {
    case ftShort:
    case ftSShort: return 2;
    case ftLong:
    case ftSLong:
    case ftFloat: return 4;
    case ftRational:
    case ftSRational:
    case ftDouble: return 8;
    default: return 1;
  }
}

bool isInteger(uint16_t type) {
  return type == ftByte || type == ftShort || type == ftSShort || type == ftLong || type == ftSLong;
}

TImageCompression compressionOf(uint32_t tag) {
  switch (tag) {
    case 1: return icNone;
    case 2: return icCcittHuffman;
    case 3: return icCcittGroup3;
    case 4: return icCcittGroup4;
    case 5: return icLzw;
    case 6: return icOldJpeg;
    case 7: return icJpeg;
    case 8:
    case 32946: return icDeflate;
    case 32766: return icNeXT2Bit;
    case 32771: return icCcittHuffmanWord;
    case 32773: return icPackBits;
    case 32809: return icThunderScan;
    case 32895: return icIT8CtPadding;
    case 32896: return icIT8LineWork;
    case 32897: return icIT8Monochrome;
    case 32898: return icIT8BiLevel;
    case 32908: return icPixarFilm;
    case 32909: return icPixarLog;
    case 32947: return icKodakDcs;
    case 34661: return icJbig;
    default: return icUnset;
  }
}

// Reads `size` bytes at `offset` from the picture's start; a stream that ends
// early raises the stream read error before anything is allocated.
std::vector<uint8_t> readAt(TStream& s, int64_t base, uint64_t offset, uint64_t size) {
  const int64_t total = s.Size();
  if (offset > static_cast<uint64_t>(std::max<int64_t>(total - base, 0)) ||
      size > static_cast<uint64_t>(total - base) - offset)
    throw EReadError(rtl_msg::ReadError);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  s.SetPosition(base + static_cast<int64_t>(offset));
  if (size) s.ReadBuffer(out.data(), static_cast<int64_t>(size));
  return out;
}

}  // namespace

// Values of the sorted directory, in machine order.
class TTIFFGraphic::TagReader {
public:
  TagReader(TStream& s, int64_t base, bool bigEndian, const std::vector<TEntry>& dir)
      : s_(s), base_(base), be_(bigEndian), dir_(dir) {}

  const TEntry* Find(uint16_t tag) const {
    auto it = std::lower_bound(dir_.begin(), dir_.end(), tag, [](const TEntry& e, uint16_t t) { return e.Tag < t; });
    return it != dir_.end() && it->Tag == tag ? &*it : nullptr;
  }
  uint32_t Integer(uint16_t tag, uint32_t def) const {
    const TEntry* e = Find(tag);
    if (!e) return def;
    if (e->Count != 1) return e->Value;
    switch (e->Type) {
      case ftByte: return e->Value & 0xFF;
      case ftShort:
      case ftSShort: return e->Value & 0xFFFF;
      case ftLong:
      case ftSLong: return e->Value;
      default: return def;
    }
  }
  float Float(uint16_t tag, float def) const {
    const TEntry* e = Find(tag);
    if (!e || e->Count != 1) return def;
    if (isInteger(e->Type)) return static_cast<float>(Integer(tag, 0));
    if (e->Type == ftFloat) {
      float f = 0;
      std::memcpy(&f, &e->Value, 4);
      return std::isfinite(f) ? f : def;
    }
    if (e->Type == ftRational || e->Type == ftSRational) return rational(e->Value);
    return def;
  }
  std::vector<uint32_t> Cardinals(uint16_t tag) const {
    std::vector<uint32_t> out;
    const TEntry* e = Find(tag);
    if (!e || e->Count == 0 || !isInteger(e->Type)) return out;
    const std::vector<uint8_t> bytes = values(*e);
    TByteReader r(bytes);
    const uint32_t size = typeSize(e->Type);
    const bool be = fileOrder(*e);
    out.reserve(e->Count);
    for (uint32_t i = 0; i < e->Count; ++i) out.push_back(size == 1 ? r.U8() : size == 2 ? r.U16(be) : r.U32(be));
    return out;
  }
  std::vector<uint8_t> Bytes(uint16_t tag) const {
    std::vector<uint8_t> out;
    const TEntry* e = Find(tag);
    if (!e || e->Count == 0) return out;
    if (e->Type == ftByte || e->Type == ftAscii || e->Type == ftSByte || e->Type == ftUndefined) {
      const std::vector<uint8_t> bytes = values(*e);
      TByteReader r(bytes);
      out.resize(e->Count);
      r.Bytes(out.data(), out.size());
      return out;
    }
    for (uint32_t v : Cardinals(tag)) out.push_back(static_cast<uint8_t>(v));
    return out;
  }
  std::vector<float> Floats(uint16_t tag) const {
    std::vector<float> out;
    const TEntry* e = Find(tag);
    if (!e || e->Count == 0) return out;
    if (isInteger(e->Type)) {
      for (uint32_t v : Cardinals(tag)) out.push_back(static_cast<float>(v));
      return out;
    }
    if (e->Type != ftRational && e->Type != ftSRational && e->Type != ftFloat) return out;
    const std::vector<uint8_t> bytes = values(*e);
    TByteReader r(bytes);
    const bool be = fileOrder(*e);
    for (uint32_t i = 0; i < e->Count; ++i) {
      if (e->Type == ftFloat) {
        const uint32_t bits = r.U32(be);
        float f = 0;
        std::memcpy(&f, &bits, 4);
        out.push_back(std::isfinite(f) ? f : 0.0f);
      } else {
        const uint32_t num = r.U32(be), den = r.U32(be);
        out.push_back(den ? static_cast<float>(static_cast<double>(num) / den) : 0.0f);
      }
    }
    return out;
  }
  // Raw bytes of a value list at its offset (for the colour map).
  std::vector<uint8_t> RawAt(const TEntry& e, uint64_t size) const { return readAt(s_, base_, e.Value, size); }
  bool BigEndian() const { return be_; }

private:
  // Values at an offset are in the file's order; values held in the entry
  // were brought to machine order (little-endian) with the directory.
  bool fileOrder(const TEntry& e) const { return be_ && uint64_t(e.Count) * typeSize(e.Type) > 4; }
  // The bytes of an entry's values. Values held in the entry are in machine
  // order already, so they are read back little-endian.
  std::vector<uint8_t> values(const TEntry& e) const {
    const uint64_t size = uint64_t(e.Count) * typeSize(e.Type);
    if (size > 4) return readAt(s_, base_, e.Value, size);
    return {static_cast<uint8_t>(e.Value), static_cast<uint8_t>(e.Value >> 8), static_cast<uint8_t>(e.Value >> 16),
            static_cast<uint8_t>(e.Value >> 24)};
  }
  float rational(uint32_t offset) const {
    std::vector<uint8_t> bytes = readAt(s_, base_, offset, 8);
    TByteReader r(bytes);
    const uint32_t num = r.U32(be_), den = r.U32(be_);
    return den ? static_cast<float>(static_cast<double>(num) / den) : 0.0f;
  }

  TStream& s_;
  int64_t base_;
  bool be_;
  const std::vector<TEntry>& dir_;
};

// ---------------------------------------------------------------------------
bool TTIFFGraphic::CanLoad(TStream& stream) const {
  const int64_t pos = stream.Position();
  const int64_t left = stream.Size() - pos;
  bool ok = false;
  if (left > 8) {
    uint8_t h[8];
    if (stream.Read(h, 8) == 8 && ((h[0] == 'M' && h[1] == 'M') || (h[0] == 'I' && h[1] == 'I'))) {
      TByteReader r(h, 8);
      r.Skip(2);
      const bool be = h[0] == 'M';
      const uint16_t version = r.U16(be);
      const uint32_t offset = r.U32(be);
      ok = version == 42 && offset < left;
    }
  }
  stream.SetPosition(pos);
  return ok;
}

bool TTIFFGraphic::readDirectory(TStream& stream, uint32_t offset, uint32_t imageIndex) {
  const bool be = imageProperties_.Flags & ifBigEndian;
  for (;;) {
    const std::vector<uint8_t> countBytes = readAt(stream, basePosition_, offset, 2);
    const uint16_t count = TByteReader(countBytes).U16(be);
    if (imageIndex == 0) {
      const std::vector<uint8_t> raw = readAt(stream, basePosition_, uint64_t(offset) + 2, uint64_t(count) * 12);
      TByteReader r(raw);
      directory_.assign(count, TEntry{});
      for (TEntry& e : directory_) {
        e.Tag = r.U16(be);
        e.Type = r.U16(be);
        e.Count = r.U32(be);
        const uint64_t size = uint64_t(e.Count) * typeSize(e.Type);
        if (!be || size > 4) {
          e.Value = r.U32(be);
        } else if (typeSize(e.Type) == 2) {
          const uint16_t a = r.U16BE(), b = r.U16BE();
          e.Value = a | (uint32_t(b) << 16);
        } else if (typeSize(e.Type) == 4) {
          e.Value = r.U32BE();
        } else {
          e.Value = r.U32LE();
        }
      }
      std::stable_sort(directory_.begin(), directory_.end(),
                       [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
      return true;
    }
    const std::vector<uint8_t> next = readAt(stream, basePosition_, uint64_t(offset) + 2 + uint64_t(count) * 12, 4);
    offset = TByteReader(next).U32(be);
    if (offset == 0) return false;
    --imageIndex;
  }
}

bool TTIFFGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  directory_.clear();
  TImageProperties& p = imageProperties_;
  const std::vector<uint8_t> header = readAt(stream, basePosition_, 0, 8);
  TByteReader h(header);
  const bool be = header[0] == 'M' && header[1] == 'M';
  h.Skip(2);
  if (be) p.Flags |= ifBigEndian;
  p.FormatVersion = h.U16(be);
  p.FirstDirectoryOffset = h.U32(be);
  if (p.FormatVersion != 42) return false;
  if (!readDirectory(stream, p.FirstDirectoryOffset, imageIndex)) return false;

  TagReader tags(stream, basePosition_, be, directory_);
  const uint32_t width = tags.Integer(tagWidth, 0), height = tags.Integer(tagHeight, 0);
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return false;
  p.Width = static_cast<int32_t>(width);
  p.Height = static_cast<int32_t>(height);
  p.StripRows = tags.Cardinals(tagRowsPerStrip);
  if (p.StripRows.empty() || p.StripRows[0] == 0xFFFFFFFFu) p.StripRows = {height};
  // Out-of-range counts saturate, so the colour manager refuses them.
  p.SamplesPerPixel = static_cast<uint8_t>(std::min<uint32_t>(tags.Integer(tagSamplesPerPixel, 1), 255));
  const std::vector<uint32_t> bits = tags.Cardinals(tagBitsPerSample);
  p.BitsPerSample = static_cast<uint8_t>(std::min<uint32_t>(bits.empty() ? 1 : bits[0], 255));
  p.TileWidth = tags.Integer(tagTileWidth, 0);
  p.TileLength = tags.Integer(tagTileLength, 0);
  if (p.TileWidth && p.TileLength) p.Flags |= ifTiled;
  const uint32_t photometric = tags.Integer(tagPhotometric, 0);
  const std::vector<uint32_t> extra = tags.Cardinals(tagExtraSamples);
  p.HasAlphaChannel = !extra.empty() && std::all_of(extra.begin(), extra.end(), [](uint32_t v) { return v <= 2; });
  // A file without the tag is uncompressed, as TIFF has it.
  p.Compression = compressionOf(tags.Integer(tagCompression, 1));
  switch (photometric) {
    case 0: p.Scheme = skGray, p.Flags |= ifMinIsWhite; break;
    case 1: p.Scheme = skGray; break;
    case 2: p.Scheme = p.SamplesPerPixel < 4 ? skRGB : skRGBA; break;
    case 3: p.Scheme = skIndexed; break;
    case 5: p.Scheme = skCMYK; break;
    case 6: {
      p.Scheme = skYCbCr;
      ycbcrCoefficients_ = tags.Floats(tagYCbCrCoefficients);
      p.ChromaSubsampling = tags.Bytes(tagYCbCrSubSampling);
      ycbcrPositioning_ = tags.Integer(tagYCbCrPositioning, 1);
      break;
    }
    case 8: p.Scheme = skCIELab; break;
    default: p.Scheme = skNone; break;
  }
  if (ycbcrCoefficients_.empty()) ycbcrCoefficients_ = {0.299f, 0.587f, 0.114f};
  if (p.Scheme == skYCbCr && p.ChromaSubsampling.empty()) p.ChromaSubsampling = {2, 2};
  p.JpegColorConversion = 0;
  p.JpegTableFlags = 3;
  // A missing PlanarConfiguration means TIFF's default, samples interleaved.
  p.PlanarLayout = tags.Integer(tagPlanar, 1);
  p.ResolutionX = tags.Float(tagXResolution, 0);
  p.ResolutionY = tags.Float(tagYResolution, 0);
  if (tags.Integer(tagResolutionUnit, 2) == 3) {
    p.ResolutionX *= 2.54f;
    p.ResolutionY *= 2.54f;
  }
  p.Predictor = tags.Integer(tagPredictor, 0);
  if (tags.Integer(tagFillOrder, 1) == 2) p.Flags |= ifReversedBitOrder;
  faxOptions_ = tags.Integer(tagT4Options, 0);
  p.BitsPerPixel = static_cast<uint8_t>(std::min<uint32_t>(uint32_t(p.BitsPerSample) * p.SamplesPerPixel, 255));
  return true;
}

void TTIFFGraphic::LoadFromStream(TStream& stream) {
  const TKeepAlive::TScope keep;  // a handler may free this picture amid the load
  BeginLoad(stream);
  if (!ReadImageProperties(stream, 0)) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  TImageProperties& p = imageProperties_;
  progressRect_ = Rect(0, 0, 0, 1);
  if (p.Flags & ifTiled) {
    EndProgress();
    return;
  }
  StartProgress(pic_msg::Preparing);
  const ProgressEnd guard{this};
  TagReader tags(stream, basePosition_, p.Flags & ifBigEndian, directory_);
  loadStrips(stream, tags);
}

void TTIFFGraphic::loadStrips(TStream& stream, TagReader& tags) {
  TImageProperties& p = imageProperties_;
  const std::vector<uint32_t> offsets = tags.Cardinals(tagStripOffsets);
  const std::vector<uint32_t> byteCounts = tags.Cardinals(tagStripByteCounts);

  // Colour manager from the header.
  TColorManager& cm = Converter();
  cm.SetSourceFlags((p.Flags & ifBigEndian) ? cfSwapBytes : 0);
  cm.SetSourceSampleBits(p.BitsPerSample);
  const bool jpeg = p.Compression == icJpeg || p.Compression == icOldJpeg;
  // JPEG strips come out of the library as blue-green-red rows; one-component
  // JPEG stays gray.
  TColorSchemeKind source = jpeg && p.Scheme != skGray ? skBGR : p.Scheme;
  TColorSchemeKind target = source;
  switch (source) {
    case skIndexed:
      if (p.HasAlphaChannel) source = skGrayAlpha;
      break;
    // Grey with its alpha beside it, as other programs write a grey picture
    // that has transparency: the grey is read, the alpha dropped, as for
    // indices with alpha. Read as plain grey the rows had two samples a pixel
    // and no bitmap of that layout, so valid files were refused.
    case skGray:
      if (p.HasAlphaChannel && p.SamplesPerPixel == 2) source = skGrayAlpha;
      break;
    case skRGB: target = skBGR; break;
    case skRGBA: target = skBGRA; break;
    case skCMY:
    case skCMYK:
    case skCIELab:
    case skYCbCr: target = skBGR; break;
    default: break;
  }
  // Rows are read as the scheme's samples: a header whose sample count does
  // not match would make the conversion read past its rows.
  int needed = 0;
  switch (source) {
    case skGray:
    case skIndexed: needed = 1; break;
    case skGrayAlpha: needed = 2; break;
    case skRGB:
    case skBGR:
    case skYCbCr:
    case skCIELab: needed = 3; break;
    case skRGBA:
    case skCMYK: needed = 4; break;
    default: break;
  }
  if (needed != 0 && p.SamplesPerPixel != needed) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  if (p.PlanarLayout == 2 && p.SamplesPerPixel > 1)
    GraphicErrorFmt(pic_msg::NotSupported, "Separate sample planes are", kWord);
  // Rows land in a bitmap of 1, 4 or 8 bits a pixel, so samples of other
  // depths below 8 are widened to the next of these: 2 bits to 4, 3, 5, 6
  // and 7 to 8 (16-bit samples become 8). Widened indices keep their colours
  // only where the wider index is a whole multiple of the narrower (2 to 4);
  // palettes of 3, 5, 6 and 7 bits have no such widening.
  const uint8_t bits = p.BitsPerSample;
  const bool oddDepth = bits == 3 || bits == 5 || bits == 6 || bits == 7;
  if (oddDepth && target == skIndexed) GraphicErrorFmt(pic_msg::InvalidColorFormat, kWord);
  cm.SetTargetSampleBits(bits == 16 || oddDepth ? 8 : bits == 2 ? 4 : bits);
  cm.SetSourceScheme(source);
  cm.SetTargetScheme(target);
  cm.SetSourceSampleCount(p.SamplesPerPixel);
  cm.SetTargetSampleCount(source == skCMYK ? 3 : p.SamplesPerPixel);
  if (source == skCIELab) cm.SetSourceFlags(cm.SourceFlags() | cfLabByteL);

  // YCbCr subsampled h x v is stored in blocks: h x v lumas, then one Cb and
  // one Cr for the whole block; each block is spread to its pixels.
  uint8_t subH = 1, subV = 1;
  if (source == skYCbCr) {
    subH = p.ChromaSubsampling.size() > 0 ? p.ChromaSubsampling[0] : 2;
    subV = p.ChromaSubsampling.size() > 1 ? p.ChromaSubsampling[1] : 2;
    cm.SetChromaParameters(YCbCrCoefficients(), subH, subV);
  }
  const bool blocks = subH > 1 || subV > 1;
  const size_t blockLumas = size_t(subH) * subV, blockBytes = blockLumas + 2;
  if (blocks && p.BitsPerSample != 8)
    GraphicErrorFmt(pic_msg::NotSupported, "Subsampled YCbCr samples of other than 8 bits are", kWord);
  if (blocks && p.Compression != icNone && p.Predictor == 2)
    GraphicErrorFmt(pic_msg::NotSupported, "Subsampled YCbCr samples with a predictor are", kWord);

  // Picture size against what the file can hold.
  const int64_t rowBytes = IERowBytes(p.Width, int64_t(p.BitsPerSample) * p.SamplesPerPixel);
  const double storedBits = blocks ? 8.0 * double(blockBytes) / double(blockLumas) : p.BitsPerPixel;
  const double minBits = p.Compression == icNone ? storedBits : storedBits / 4096.0;
  if (rowBytes < 0 || !IEPixelBudget(p.Width, p.Height, stream.Size() - basePosition_, minBits))
    GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  p.BytesPerRow = static_cast<uint32_t>(rowBytes);
  SetPixelFormat(source == skGrayAlpha ? pf8bit : cm.PixelFormatFor(true));
  SetSize(p.Width, p.Height);
  progressRect_.Right = p.Width;

  // Palette.
  if (target == skIndexed) {
    if (const TEntry* map = tags.Find(tagColorMap); map && map->Count > 0) {
      if (map->Count > 768 || map->Type != ftShort) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
      const uint32_t n = map->Count / 3;
      if (n > 0) {
        const std::vector<uint8_t> raw = tags.RawAt(*map, uint64_t(map->Count) * 2);
        const uint8_t* planes[3] = {raw.data(), raw.data() + 2 * n, raw.data() + 4 * n};
        SetPalette(cm.CreateColorPalette(planes, pdlPlanar16Triple, n, false));
      }
    }
  } else if (target == skGray || source == skGrayAlpha) {
    SetPalette(cm.CreateGrayPalette(p.Flags & ifMinIsWhite));
  }

  // Decoder.
  std::unique_ptr<TDecoder> decoder;
  const bool reversed = p.Flags & ifReversedBitOrder;
  switch (p.Compression) {
    case icNone: break;
    case icPackBits: decoder = std::make_unique<TPackbitsRLEDecoder>(); break;
    case icLzw: decoder = std::make_unique<TTIFFLZWDecoder>(); break;
    case icCcittGroup3:
      // Two-dimensional and uncompressed-mode rows have no decoder here.
      if (faxOptions_ & 3) GraphicErrorFmt(pic_msg::NotSupported, pic_msg::CompressionScheme, kWord);
      decoder = std::make_unique<TCCITTFax3Decoder>(faxOptions_, reversed, false, p.Width);
      break;
    case icCcittHuffman: decoder = std::make_unique<TCCITTMHDecoder>(faxOptions_, reversed, false, p.Width); break;
    case icCcittHuffmanWord: decoder = std::make_unique<TCCITTMHDecoder>(faxOptions_, reversed, true, p.Width); break;
    case icDeflate: decoder = std::make_unique<TLZ77Decoder>(1, true); break;
    case icJpeg:
      p.JpegTablesData = tags.Bytes(tagJpegTables);
      decoder = std::make_unique<TTIFFJPEGDecoder>(p);
      break;
    case icThunderScan: decoder = std::make_unique<TThunderDecoder>(p.Width); break;
    default: GraphicErrorFmt(pic_msg::NotSupported, pic_msg::CompressionScheme, kWord);
  }
  if (decoder && byteCounts.size() < offsets.size()) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  if (decoder) decoder->DecodeInit();
  // The JPEG decoder raises its own errors; every other one counts what it
  // wrote.
  const bool countsWritten = p.Compression != icJpeg;
  EndProgress();
  StartProgress(pic_msg::Transfering);

  // Strips.
  const bool predictor = p.Compression != icNone && p.Predictor == 2;
  // Bytes stored least significant bit first (FillOrder 2) are turned round
  // before they are decoded; the fax decoders read such bytes themselves, and
  // JPEG data are never stored so.
  const bool fax = p.Compression == icCcittGroup3 || p.Compression == icCcittHuffman ||
                   p.Compression == icCcittHuffmanWord;
  const bool reverseBits = (p.Flags & ifReversedBitOrder) && !fax && p.Compression != icJpeg;
  const size_t bpr = p.BytesPerRow;
  const int64_t available = stream.Size() - basePosition_;
  std::vector<uint8_t> encoded, decoded;
  const int64_t blocksAcross = (int64_t(p.Width) + subH - 1) / subH;
  // The rows of one band of blocks as pixels of three samples.
  std::vector<uint8_t> band(blocks ? bpr * subV : 0);
  p.RowCounter = 0;
  p.StripIndex = 0;
  p.StripTotal = static_cast<uint32_t>(offsets.size());
  for (size_t si = 0; si < offsets.size() && p.RowCounter < p.Height; ++si) {
    const uint32_t stripRows = p.StripRows[std::min(si, p.StripRows.size() - 1)];
    // Rows past the picture's height are never used.
    const int64_t rows = std::min<int64_t>(stripRows, p.Height - p.RowCounter);
    const size_t size = blocks ? static_cast<size_t>(blocksAcross * ((rows + subV - 1) / subV)) * blockBytes
                               : static_cast<size_t>(rows) * bpr;
    // A strip of no rows gives nothing to read or decode.
    if (size == 0) {
      ++p.StripIndex;
      continue;
    }
    if (decoder) {
      if (byteCounts[si] > available || offsets[si] > available - byteCounts[si])
        throw EReadError(rtl_msg::ReadError);
      encoded = readAt(stream, basePosition_, offsets[si], byteCounts[si]);
      if (reverseBits)
        for (uint8_t& b : encoded) IEReverseBitsInByte(b);
      decoded.resize(size);
      decoder->Decode(encoded, decoded);
      if (decoder->Damaged()) GraphicErrorFmt(pic_msg::CompressionError, kWord);
      // Compressed data that end before the strip's rows lose them.
      if (countsWritten && decoder->Written() < size) GraphicErrorFmt(pic_msg::CutShort, kWord);
    } else {
      decoded = readAt(stream, basePosition_, offsets[si], size);
      if (reverseBits)
        for (uint8_t& b : decoded) IEReverseBitsInByte(b);
    }
    if (blocks) {
      for (int64_t first = 0; first < rows && p.RowCounter < p.Height; first += subV) {
        const uint8_t* unit = decoded.data() + static_cast<size_t>(first / subV * blocksAcross) * blockBytes;
        for (int64_t bx = 0; bx < blocksAcross; ++bx, unit += blockBytes)
          for (size_t j = 0; j < subV; ++j)
            for (size_t i = 0; i < subH; ++i) {
              const int64_t x = bx * subH + int64_t(i);
              if (x >= p.Width) continue;
              uint8_t* px = band.data() + j * bpr + static_cast<size_t>(x) * 3;
              px[0] = unit[j * subH + i];
              px[1] = unit[blockLumas];
              px[2] = unit[blockLumas + 1];
            }
        for (int64_t j = 0; j < subV && first + j < rows && p.RowCounter < p.Height; ++j) {
          cm.ConvertRow(band.data() + static_cast<size_t>(j) * bpr, ScanLine(p.RowCounter),
                        static_cast<uint32_t>(p.Width), 0xFF);
          ++p.RowCounter;
          RowProgress(p.RowCounter, p.Height);
        }
      }
      ++p.StripIndex;
      continue;
    }
    for (size_t cursor = 0; p.RowCounter < p.Height && cursor + bpr <= decoded.size(); cursor += bpr) {
      std::span<uint8_t> row(decoded.data() + cursor, bpr);
      if (predictor) {
        if (p.BitsPerSample == 16) {
          // Differences of 16-bit samples, in the file's byte order.
          const bool be = p.Flags & ifBigEndian;
          const size_t step = 2u * p.SamplesPerPixel;
          for (size_t i = step; i + 1 < row.size(); i += 2) {
            const uint16_t a = be ? (row[i - step] << 8 | row[i - step + 1]) : (row[i - step] | row[i - step + 1] << 8);
            const uint16_t b = be ? (row[i] << 8 | row[i + 1]) : (row[i] | row[i + 1] << 8);
            const uint16_t v = static_cast<uint16_t>(a + b);
            row[i] = static_cast<uint8_t>(be ? v >> 8 : v);
            row[i + 1] = static_cast<uint8_t>(be ? v : v >> 8);
          }
        } else if (p.SamplesPerPixel == 2) {
          // Grey and alpha: each sample adds to the same sample of the next pixel.
          for (size_t i = 2; i < row.size(); ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - 2]);
        } else if (p.SamplesPerPixel == 3) {
          UndoDifference24(row, p.Width - 1);
        } else if (p.SamplesPerPixel == 4) {
          UndoDifference32(row, p.Width - 1);
        } else {
          UndoDifference8(row, p.Width - 1);
        }
      }
      cm.ConvertRow(row.data(), ScanLine(p.RowCounter), static_cast<uint32_t>(p.Width), 0xFF);
      ++p.RowCounter;
      RowProgress(p.RowCounter, p.Height);
    }
    ++p.StripIndex;
  }
  if (decoder) decoder->DecodeEnd();
  // Strips that end before the picture does leave rows never written.
  if (p.RowCounter < p.Height) GraphicErrorFmt(pic_msg::CutShort, kWord);
}

// ---------------------------------------------------------------------------
bool TEPSGraphic::CanLoad(TStream& stream) const {
  const int64_t pos = stream.Position();
  bool ok = false;
  if (stream.Size() - pos > 30) {
    uint8_t h[30];
    if (stream.Read(h, 30) == 30) {
      TByteReader r(h, 30);
      const uint32_t magic = r.U32LE();
      r.Skip(16);
      const int32_t tiffOffset = r.I32LE(), tiffLength = r.I32LE();
      ok = magic == 0xC6D3D0C5u && pos + 30 < tiffOffset && tiffLength > 0;
    }
  }
  stream.SetPosition(pos);
  return ok;
}

void TEPSGraphic::LoadFromStream(TStream& stream) {
  const TKeepAlive::TScope keep;  // a handler may free this picture amid the load
  uint8_t h[30];
  stream.ReadBuffer(h, 30);
  TByteReader r(h, 30);
  const uint32_t magic = r.U32LE();
  r.Skip(16);
  const int32_t tiffOffset = r.I32LE(), tiffLength = r.I32LE();
  // An offset inside the header would move before it.
  if (magic != 0xC6D3D0C5u || tiffOffset < 30 || tiffLength <= 0) GraphicErrorFmt(pic_msg::InvalidImage, "EPS");
  // A preview the file holds only part of was cut off with the file.
  if (int64_t(tiffOffset) + tiffLength > stream.Size() - (stream.Position() - 30))
    GraphicErrorFmt(pic_msg::CutShort, "EPS");
  stream.Seek(tiffOffset - 30, soCurrent);
  TTIFFGraphic::LoadFromStream(stream);
}
