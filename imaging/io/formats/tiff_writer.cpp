#include "imaging/io/formats/tiff_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>

#include "imaging/core/pixel_utils.h"
#include "imaging/core/quantizer.h"
#include "imaging/core/zlib_streams.h"
#include "platform/byte_reader.h"
#include "imaging/io/codecs/ccitt_codec.h"
#include "imaging/io/load_settings.h"
#include "imaging/io/metadata/exif_block.h"
#include "imaging/io/metadata/annotations.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/scanline_convert.h"
#include "imaging/io/formats/tiff_directory.h"
#include "imaging/io/formats/tiff_fax_internal.h"
#include "imaging/io/formats/tiff_tag_list_internal.h"
#include "imaging/io/metadata/tiff_exif.h"
#include "imaging/io/codecs/tiff_lzw_encoder.h"
#include "imaging/io/formats/tiff_reader.h"
#include "imaging/io/formats/writer_picture.h"

// ---------------------------------------------------------------------------
// Rationals and the tag list
// ---------------------------------------------------------------------------
TTiffRational FloatToTiffRational(double value) {
  if (!(value > 0)) return {0, 1};
  constexpr double kLimit = 2147483640.0;
  uint32_t den = 1000000;
  while (den > 1 && static_cast<double>(den) * value > kLimit) den /= 10;
  const double num = std::nearbyint(static_cast<double>(den) * value);  // halves to even
  return {static_cast<uint32_t>(std::min(num, kLimit)), den};
}

TTiffSRational FloatToTiffSRational(double value) {
  const TTiffRational r = FloatToTiffRational(std::fabs(value));
  // The magnitude is at most 2,147,483,640, so it fits a signed numerator.
  const auto n = static_cast<int32_t>(r.Numerator);
  return {value < 0 ? -n : n, static_cast<int32_t>(r.Denominator)};
}

void TTiffTagList::Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  entries_.push_back(TTIFFEntry{tag, type, count, value});
}

void TTiffTagList::Remove(uint16_t tag) {
  std::erase_if(entries_, [tag](const TTIFFEntry& e) { return e.Tag == tag; });
}

uint32_t TTiffTagList::Align() {
  if (Offset() & 1) {
    const uint8_t zero = 0;
    stream_.WriteBuffer(&zero, 1);
  }
  return Offset();
}

void TTiffTagList::Data(uint16_t tag, uint16_t type, uint32_t count, std::span<const uint8_t> bytes) {
  if (bytes.size() <= 4) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes.size(); ++i) v |= uint32_t(bytes[i]) << (8 * i);
    Entry(tag, type, count, v);
    return;
  }
  const uint32_t at = Align();
  stream_.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  Entry(tag, type, count, at);
}

void TTiffTagList::Long(uint16_t tag, uint32_t v) { Entry(tag, tftLong, 1, v); }
void TTiffTagList::Short(uint16_t tag, uint16_t v) { Entry(tag, tftShort, 1, v); }
void TTiffTagList::Byte(uint16_t tag, uint8_t v) { Entry(tag, tftByte, 1, v); }

void TTiffTagList::InlineAscii(uint16_t tag, const std::string& text) {
  const std::string t = text.substr(0, 4);
  Data(tag, tftAscii, static_cast<uint32_t>(t.size()), {reinterpret_cast<const uint8_t*>(t.data()), t.size()});
}

void TTiffTagList::InlineBytes(uint16_t tag, std::span<const uint8_t> bytes) {
  const auto b = bytes.first(std::min<size_t>(bytes.size(), 4));
  Data(tag, tftByte, static_cast<uint32_t>(b.size()), b);
}

void TTiffTagList::Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
  TByteWriter w;
  w.U32LE(numerator);
  w.U32LE(denominator);
  Data(tag, tftRational, 1, w.Data());
}

void TTiffTagList::Rationals(uint16_t tag, std::span<const double> values) {
  TByteWriter w;
  for (double v : values) {
    const TTiffRational r = FloatToTiffRational(v);
    w.U32LE(r.Numerator);
    w.U32LE(r.Denominator);
  }
  Data(tag, tftRational, static_cast<uint32_t>(values.size()), w.Data());
}

void TTiffTagList::SRational(uint16_t tag, double value) {
  const TTiffSRational r = FloatToTiffSRational(value);
  TByteWriter w;
  w.U32LE(static_cast<uint32_t>(r.Numerator));
  w.U32LE(static_cast<uint32_t>(r.Denominator));
  Data(tag, tftSRational, 1, w.Data());
}

void TTiffTagList::Ascii(uint16_t tag, const std::string& text) {
  if (text.empty()) return;
  // Readers expect every ASCII value to end in a zero, short ones too.
  std::vector<uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  Data(tag, tftAscii, static_cast<uint32_t>(b.size()), b);
}

void TTiffTagList::Undefined(uint16_t tag, std::span<const uint8_t> bytes) {
  Data(tag, tftUndefined, static_cast<uint32_t>(bytes.size()), bytes);
}

void TTiffTagList::Shorts(uint16_t tag, std::span<const uint16_t> values) {
  TByteWriter w;
  for (uint16_t v : values) w.U16LE(v);
  Data(tag, tftShort, static_cast<uint32_t>(values.size()), w.Data());
}

void TTiffTagList::Longs(uint16_t tag, std::span<const uint32_t> values) {
  TByteWriter w;
  for (uint32_t v : values) w.U32LE(v);
  if (values.size() == 1) {
    Entry(tag, tftLong, 1, values[0]);
    return;
  }
  Data(tag, tftLong, static_cast<uint32_t>(values.size()), w.Data());
}

void TTiffTagList::Wide(uint16_t tag, const std::u16string& text) {
  TByteWriter w;
  for (char16_t c : text) w.U16LE(c);
  w.U16LE(0);
  // A text of one character fits the value field, where readers look for
  // four bytes or fewer.
  Data(tag, tftByte, static_cast<uint32_t>(w.Size()), w.Data());
}

uint32_t TTiffTagList::WriteDirectory(uint32_t nextOffset) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const TTIFFEntry& a, const TTIFFEntry& b) { return a.Tag < b.Tag; });
  const uint32_t at = Align();
  TByteWriter w;
  w.U16LE(static_cast<uint16_t>(entries_.size()));
  for (const auto& e : entries_) {
    w.U16LE(e.Tag);
    w.U16LE(e.FieldType);
    w.U32LE(e.Count);
    w.U32LE(e.Value);
  }
  w.U32LE(nextOffset);
  stream_.WriteBuffer(w.Data().data(), static_cast<int64_t>(w.Size()));
  return at;
}

// ---------------------------------------------------------------------------
// PackBits
// ---------------------------------------------------------------------------
void EncodePackBitsRow(std::span<const uint8_t> row, TByteWriter& out) {
  std::vector<uint8_t> literal;
  auto flush = [&] {
    if (literal.empty()) return;
    out.U8(static_cast<uint8_t>(literal.size() - 1));
    out.Bytes(literal.data(), literal.size());
    literal.clear();
  };
  size_t i = 0;
  while (i < row.size()) {
    size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 4) {
      flush();
      out.U8(static_cast<uint8_t>(1 - static_cast<int>(run)));
      out.U8(row[i]);
      i += run;
      continue;
    }
    for (size_t k = 0; k < run; ++k) {
      literal.push_back(row[i + k]);
      if (literal.size() == 128) flush();
    }
    i += run;
  }
  flush();
}

// ---------------------------------------------------------------------------
// The writer
// ---------------------------------------------------------------------------
namespace {

enum : uint16_t {
  kCompNone = 1, kCompHuffman = 2, kCompG3 = 3, kCompG4 = 4, kCompLzw = 5, kCompOldJpeg = 6, kCompJpeg = 7,
  kCompPackBits = 32773, kCompDeflate = 32946
};

struct TStripSettings {
  uint16_t compression = kCompNone;
  bool twoDimensional = false;
  int32_t fillOrder = 1;
  bool predictor = false;
  int32_t bitsPerSample = 8;
  int32_t photometric = 2;  // the TiffPhotometric meaning (0..7)
  const TIEQuantizer* quantizer = nullptr;
  TIEBitmap* alpha = nullptr;  // written as an extra sample when set
  TIEBitmap* alphaOwner = nullptr;  // the picture whose alpha channel that is
  // Grey levels of fewer bits than written: each index is the level it
  // stands for, spread to 8 bits.
  int32_t greyLevels = 0;
  int32_t zipLevel = 2;
  TIOParamsVals* params = nullptr;
  TTiffLzwEncodeProc lzw = nullptr;
  TIEColourSettings colour;
};

bool alphaInUse(TIEBitmap* bitmap) {
  TIEBitmap* a = bitmap->FittedAlpha();
  if (!a) return false;
  a->RecheckAllOpaque();
  return !a->GetAllOpaque();
}

// Packs values of `bits` bits, most significant first.
void packValues(const std::vector<uint16_t>& values, int32_t bits, std::vector<uint8_t>& out) {
  out.assign((values.size() * bits + 7) / 8, 0);
  size_t bit = 0;
  for (uint16_t v : values) {
    for (int b = bits - 1; b >= 0; --b, ++bit)
      if ((v >> b) & 1) out[bit >> 3] |= static_cast<uint8_t>(0x80 >> (bit & 7));
  }
}

// One-sample values of row y (indexes or grey levels of s.bitsPerSample
// bits) each followed by the pixel's alpha at the same depth, as the file
// holds them.
void withAlpha(const std::vector<uint16_t>& values, int32_t y, const TStripSettings& s, std::vector<uint8_t>& out) {
  const int32_t bits = s.bitsPerSample;
  const uint32_t max = bits >= 16 ? 65535u : (1u << bits) - 1;
  const uint8_t* a = s.alpha->Scanline(y);
  std::vector<uint16_t> pairs(2 * values.size());
  for (size_t x = 0; x < values.size(); ++x) {
    pairs[2 * x] = values[x];
    pairs[2 * x + 1] = static_cast<uint16_t>((a[x] * max + 127) / 255);
  }
  if (bits == 16) {
    out.resize(pairs.size() * 2);
    for (size_t i = 0; i < pairs.size(); ++i) {
      out[2 * i] = static_cast<uint8_t>(pairs[i]);
      out[2 * i + 1] = static_cast<uint8_t>(pairs[i] >> 8);
    }
  } else if (bits == 8) {
    out.assign(pairs.begin(), pairs.end());
  } else {
    packValues(pairs, bits, out);
  }
}

// The file bytes of row y of the working bitmap.
void buildRow(TIEBitmap& work, int32_t y, const TStripSettings& s, std::optional<TIEQuantizerCache>& cache,
              std::vector<uint8_t>& out) {
  const int32_t w = work.Width();
  const uint8_t* row = work.Scanline(y);
  switch (work.PixelFormat()) {
    case ie1g:
      out.assign(row, row + (w + 7) / 8);
      return;
    case ie8g:
    case ieGray16: {
      const int32_t bytes = work.PixelFormat() == ie8g ? w : 2 * w;
      out.assign(row, row + bytes);
      if (s.alpha) {
        const bool wide = work.PixelFormat() == ieGray16;
        std::vector<uint16_t> values(static_cast<size_t>(w));
        for (int32_t x = 0; x < w; ++x)
          values[x] = wide ? static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8) : row[x];
        withAlpha(values, y, s, out);
      }
      return;
    }
    case ie24RGB: {
      if (s.photometric == 5) {
        out.resize(static_cast<size_t>(w) * 4);
        s.colour.Convert(row, cslBGR, out.data(), s.params, w, cslCMYKInv);
        for (auto& b : out) b = static_cast<uint8_t>(255 - b);
        return;
      }
      if (s.photometric == 7) {
        out.resize(static_cast<size_t>(w) * 3);
        s.colour.Convert(row, cslBGR, out.data(), s.params, w, cslLab);
        return;
      }
      if ((s.photometric == 1 || s.photometric == 3) && cache) {
        std::vector<uint16_t> idx(static_cast<size_t>(w));
        for (int32_t x = 0; x < w; ++x) {
          TRGB c;
          std::memcpy(&c, row + 3 * x, 3);
          idx[x] = static_cast<uint16_t>(std::max(cache->Map(c), 0));
        }
        if (s.greyLevels > 1)
          for (uint16_t& v : idx) v = static_cast<uint16_t>(v * 255 / (s.greyLevels - 1));
        if (s.alpha) {
          withAlpha(idx, y, s, out);
        } else if (s.bitsPerSample == 8) {
          out.assign(idx.begin(), idx.end());
        } else if (s.bitsPerSample == 16) {
          out.resize(static_cast<size_t>(w) * 2);
          for (int32_t x = 0; x < w; ++x) {
            const uint16_t v = static_cast<uint16_t>(idx[x] * 257);
            out[2 * x] = static_cast<uint8_t>(v);
            out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
          }
        } else {
          packValues(idx, s.bitsPerSample, out);
        }
        return;
      }
      const int spp = s.alpha ? 4 : 3;
      out.resize(static_cast<size_t>(w) * spp);
      for (int32_t x = 0; x < w; ++x) {
        out[spp * x] = row[3 * x + 2];
        out[spp * x + 1] = row[3 * x + 1];
        out[spp * x + 2] = row[3 * x];
        if (s.alpha) out[spp * x + 3] = s.alpha->Scanline(y)[x];
      }
      if (s.predictor)
        for (int64_t i = static_cast<int64_t>(out.size()) - 1; i >= spp; --i)
          out[i] = static_cast<uint8_t>(out[i] - out[i - spp]);
      return;
    }
    case ieCMYK:
      out.assign(row, row + static_cast<size_t>(w) * 4);
      for (auto& b : out) b = static_cast<uint8_t>(255 - b);
      return;
    case ieRGB48:
      out.resize(static_cast<size_t>(w) * 6);
      for (int32_t x = 0; x < w; ++x) {
        TRGB48 p;
        std::memcpy(&p, row + 6 * x, 6);
        const uint16_t v[3] = {p.r, p.g, p.b};
        for (int k = 0; k < 3; ++k) {
          out[6 * x + 2 * k] = static_cast<uint8_t>(v[k]);
          out[6 * x + 2 * k + 1] = static_cast<uint8_t>(v[k] >> 8);
        }
      }
      return;
    default:
      out.clear();
  }
}

// One strip's coder: rows in, bytes to the stream.
class TStripCoder {
public:
  TStripCoder(TStream& stream, const TStripSettings& s, int32_t width) : stream_(stream), s_(s), width_(width) {
    if (s.compression == kCompDeflate) zip_ = std::make_unique<TZCompressionStream>(&stream, s.zipLevel);
  }
  void row(std::vector<uint8_t>& bytes) {
    switch (s_.compression) {
      case kCompHuffman:
      case kCompG3:
      case kCompG4:
        // Fax data codes black as 1; the picture keeps white as 1.
        for (auto& b : bytes) b = static_cast<uint8_t>(~b);
        if (s_.compression == kCompHuffman)
          EncodeCcittHuffmanRow(bytes.data(), width_, stream_, s_.fillOrder);
        else if (s_.compression == kCompG4)
          EncodeCcittG4Row(bytes.data(), width_, stream_, s_.fillOrder, fax_);
        else if (s_.twoDimensional)
          EncodeCcittG3Row(bytes.data(), width_, stream_, s_.fillOrder, fax_);
        else
          EncodeCcittRow1D(bytes.data(), width_, stream_, s_.fillOrder, fax_, true);
        break;
      case kCompLzw:
        s_.lzw(bytes.data(), static_cast<int32_t>(bytes.size()), stream_, lzw_);
        break;
      case kCompPackBits: {
        TByteWriter w;
        EncodePackBitsRow(bytes, w);
        stream_.WriteBuffer(w.Data().data(), static_cast<int64_t>(w.Size()));
        break;
      }
      case kCompDeflate:
        zip_->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        break;
      default:
        stream_.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
  }
  void finish() {
    if (s_.compression == kCompG4) EncodeCcittG4Row(nullptr, width_, stream_, s_.fillOrder, fax_);
    if (s_.compression == kCompG3) {
      if (s_.twoDimensional)
        EncodeCcittG3Row(nullptr, width_, stream_, s_.fillOrder, fax_);
      else
        FlushCcittPending(stream_, s_.fillOrder, fax_);
    }
    if (s_.compression == kCompLzw) s_.lzw(nullptr, 0, stream_, lzw_);
    if (zip_) {
      zip_->Finish();
      zip_.reset();
    }
  }
  ~TStripCoder() {
    if (lzw_) {
      // An interrupted strip: free the encoder state into a scratch stream.
      TMemoryStream scratch;
      s_.lzw(nullptr, 0, scratch, lzw_);
    }
  }

private:
  TStream& stream_;
  const TStripSettings& s_;
  int32_t width_;
  TCcittEncodeState fax_;
  TTiffLzwEncodeState* lzw_ = nullptr;
  std::unique_ptr<TZCompressionStream> zip_;
};

// Whether a progress handler left the rows' picture and alpha channel as the
// strips found them; when not, the page stops unwritten instead of reading
// rows the picture no longer has.
bool keptByHandler(TIEBitmap& work, int32_t w, int32_t h, TIEBitmapPixelFormat pf, uint64_t storage,
                   const TStripSettings& s, TIOProgressRecord& progress) {
  std::string what;
  if (s.alpha && (s.alphaOwner->AlphaChannel() != s.alpha || s.alpha->Width() != w || s.alpha->Height() != h ||
                  s.alpha->PixelFormat() != ie8g))
    what = "alpha channel";
  else if (work.Width() != w || work.Height() != h || work.PixelFormat() != pf || work.StorageGeneration() != storage)
    what = "picture";
  if (what.empty()) return true;
  progress.Abort("TIFF: the " + what + " was changed by an event handler");
  return false;
}

void writeImageData(TTiffTagList& tags, TIEBitmap& work, const TStripSettings& s, TIOProgressRecord& progress) {
  const int32_t h = work.Height(), w = work.Width();
  const TIEBitmapPixelFormat pf = work.PixelFormat();
  const uint64_t storage = work.StorageGeneration();
  const int64_t rowLength = work.GetRowLength();
  int64_t rowsPerStrip = h;
  if (s.compression != kCompJpeg && s.compression != kCompDeflate)
    rowsPerStrip = h / std::max<int64_t>(1, static_cast<int64_t>(h) * rowLength / 524288);
  rowsPerStrip = std::max<int64_t>(rowsPerStrip, 1);
  tags.Long(278, static_cast<uint32_t>(rowsPerStrip));

  std::optional<TIEQuantizerCache> cache;
  if (s.quantizer) cache.emplace(*s.quantizer);
  std::vector<uint32_t> offsets, counts;
  std::vector<uint8_t> bytes;
  std::unique_ptr<TStripCoder> coder;
  int64_t stripStart = 0;
  int lastPercent = -1;
  TStream& stream = tags.Stream();
  for (int32_t y = 0; y < h; ++y) {
    if (progress.Aborted()) return;
    if (!coder) {
      stripStart = stream.Position();
      offsets.push_back(static_cast<uint32_t>(stripStart - tags.Base()));
      coder = std::make_unique<TStripCoder>(stream, s, w);
    }
    buildRow(work, y, s, cache, bytes);
    coder->row(bytes);
    if ((y + 1) % rowsPerStrip == 0 || y + 1 == h) {
      coder->finish();
      coder.reset();
      counts.push_back(static_cast<uint32_t>(stream.Position() - stripStart));
    }
    const int percent = static_cast<int>(static_cast<int64_t>(y + 1) * 100 / h);
    if (percent != lastPercent) {
      progress.Report(percent);
      lastPercent = percent;
      if (!keptByHandler(work, w, h, pf, storage, s, progress)) return;
    }
  }
  tags.Longs(273, offsets);
  tags.Longs(279, counts);
}

// Compression 6 and 7: one JPEG datastream as the single strip.
void writeJpegData(TTiffTagList& tags, TIEBitmap& work, int32_t jpegColorSpace, bool oldStyle,
                   TIOParamsVals& params, TIOProgressRecord& progress, const TIEColourSettings& colour) {
  TIOParamsVals jp(params.Owner);
  jp.JpegQuality = params.TiffJpegQuality;
  jp.JpegColorSpace = static_cast<uint8_t>(jpegColorSpace);
  TMemoryStream jpeg;
  // The strip carries no resolution of its own: the library's default, as
  // a JPEG file would.
  WriteJpegStream(jpeg, work, jp, progress, {.colour = colour, .defaultDpi = IECurrentDefaultDpi()});
  if (progress.Aborted()) return;
  const auto* p = static_cast<const uint8_t*>(jpeg.Memory());
  const int64_t size = jpeg.Size();
  const uint32_t at = tags.Align();
  tags.Stream().WriteBuffer(p, size);
  tags.Long(278, static_cast<uint32_t>(work.Height()));
  if (!oldStyle) {
    tags.Long(273, at);
    tags.Long(279, static_cast<uint32_t>(size));
    return;
  }
  int64_t sos = 0;
  for (int64_t i = 2; i + 1 < size; ++i)
    if (p[i] == 0xFF && p[i + 1] == 0xDA) {
      sos = i;
      break;
    }
  tags.Long(513, at);
  tags.Long(514, static_cast<uint32_t>(size));
  tags.Long(273, static_cast<uint32_t>(at + sos));
  tags.Long(279, static_cast<uint32_t>(size - sos));
  tags.Short(512, 1);
  const uint16_t sub[2] = {2, 2};
  tags.Shorts(530, sub);
}

// Where the new directory is linked in: the link's position and the
// directory it pointed to. False when the stream holds no Intel-order TIFF or
// its chain leaves the stream.
struct TInsertPoint {
  int64_t link = 4;
  uint32_t successor = 0;
  int32_t pages = 0;  // directories before the insertion
};
bool findInsertPoint(TStream& stream, int32_t index, TInsertPoint& ip) {
  const int64_t size = stream.Size();
  stream.SetPosition(0);
  uint8_t head[8] = {};
  if (stream.Read(head, 8) != 8 || head[0] != 'I' || head[1] != 'I') return false;
  // The `count` bytes at `at`; fewer when the stream ends before them.
  auto bytesAt = [&](int64_t at, int64_t count) {
    if (at < 0 || at + count > size) return std::vector<uint8_t>{};
    stream.SetPosition(at);
    return IEReadStreamBytes(stream, count);
  };
  std::set<uint32_t> seen;
  int64_t link = 4;
  bool found = false;
  int32_t count = 0;
  for (;;) {
    const std::vector<uint8_t> linkBytes = bytesAt(link, 4);
    TByteReader linkReader(linkBytes);
    const uint32_t next = linkReader.U32LE();
    if (linkReader.Failed()) return false;
    const bool valid = next != 0 && next + 2 <= size && !seen.contains(next);
    if (!found && (count == index || !valid)) {
      ip.link = link;
      ip.successor = valid ? next : 0;
      found = true;
    }
    if (!valid) break;
    // Each directory is visited once, so a chain that loops ends here.
    seen.insert(next);
    ++count;
    const std::vector<uint8_t> countBytes = bytesAt(next, 2);
    TByteReader countReader(countBytes);
    const uint16_t entries = countReader.U16LE();
    if (countReader.Failed()) return false;
    link = int64_t(next) + 2 + 12 * int64_t(entries);
  }
  ip.pages = count;
  return true;
}

void writePageMetadata(TTiffTagList& tags, TIOParamsVals& params) {
  if (params.Iptc && params.Iptc->GetCount() > 0) {
    const std::vector<uint8_t> iptc = params.Iptc->BuildBlock(false);
    if (!iptc.empty()) {
      std::vector<uint8_t> padded(iptc);
      padded.resize((padded.size() + 3) / 4 * 4, 0);
      tags.Data(33723, tftLong, static_cast<uint32_t>(padded.size() / 4), padded);
    }
  }
  if (!params.XmpData.empty())
    tags.Data(700, tftByte, static_cast<uint32_t>(params.XmpData.size()),
              {reinterpret_cast<const uint8_t*>(params.XmpData.data()), params.XmpData.size()});
  if (params.ImagingAnnot) {
    const std::vector<uint8_t> annot = params.ImagingAnnot->SaveToTiffBlock();
    if (!annot.empty()) tags.Data(32932, tftByte, static_cast<uint32_t>(annot.size()), annot);
  }
  if (params.InputICC && params.InputICC->RawLength() > 0 && !params.InputICC->GetApplied())
    tags.Data(34675, tftUndefined, static_cast<uint32_t>(params.InputICC->RawLength()),
              params.InputICC->GetRawProfile());
}

// The page as it is written: the working picture and the choices its tags
// record, all settled before a byte of the page is written.
struct TTiffPage {
  std::optional<TWriterPicture> prepared;  // when the picture had to change
  TIEBitmap* work = nullptr;
  std::unique_ptr<TIEQuantizer> quantizer;
  std::vector<TRGB> palette = std::vector<TRGB>(256);
  int32_t nColors = 0;
  int32_t bps = 8, photometric = 2;
  uint16_t compression = kCompNone;
  bool faxData = false, predictor = false;
  TIEBitmap* alpha = nullptr;  // written as an extra sample when set
  TIEBitmap* alphaOwner = nullptr;
  int32_t greyLevels = 0;
  int32_t jpegColorSpace = 2;
  TTiffLzwEncodeProc lzw = nullptr;
  // One bit a pixel through a colour map of the picture's own two colours.
  bool ownColours = false;
};

// The working picture in a layout the rows are built from: one bit when one
// 1-bit sample is asked for; the picture itself when its rows are written as
// they are; otherwise 24-bit colour.
void prepareWorkingPicture(TIEBitmap& bitmap, const TIOParamsVals& params, TWriterSamples samples, TTiffPage& page) {
  const TIEBitmapPixelFormat fmt = bitmap.PixelFormat();
  const int32_t spp = samples.samples, tc = params.TiffCompression;
  page.work = &bitmap;
  if (samples.bits == 1 && spp == 1) {
    if (fmt != ie1g) page.prepared.emplace(bitmap, TWriterPictureRequest{.depth = TWriterDepth::Bilevel});
  } else {
    const bool jpeg = tc == tcOldJpeg || tc == tcJpeg;
    // 16-bit grey with transparency goes down to 8 bits (see preparePage).
    const bool alpha16 = fmt == ieGray16 && spp == 1 && alphaInUse(&bitmap);
    const bool keep = fmt == ie24RGB || (!jpeg && (fmt == ieCMYK || fmt == ieRGB48)) ||
                      (!jpeg && (fmt == ie8g || (fmt == ieGray16 && !alpha16)) && spp == 1);
    if (!keep) page.prepared.emplace(bitmap, TWriterPictureRequest{.depth = TWriterDepth::Colour});
  }
  if (page.prepared) page.work = &page.prepared->Picture();
}

uint16_t compressionTag(int32_t tc) {
  switch (tc) {
    case tcCcittHuffman: return kCompHuffman;
    case tcG3Fax1D:
    case tcG3Fax2D: return kCompG3;
    case tcG4Fax: return kCompG4;
    case tcLzw: return kCompLzw;
    case tcOldJpeg: return kCompOldJpeg;
    case tcJpeg: return kCompJpeg;
    case tcPackBits: return kCompPackBits;
    case tcZip:
    case tcDeflate: return kCompDeflate;
    default: return kCompNone;
  }
}

// Depth, photometric interpretation, compression, alpha and predictor of the
// page; the parameters are brought to what is written.
TTiffPage preparePage(TIEBitmap& bitmap, TIOParamsVals& params) {
  TTiffPage page;
  // One bit holds no transparency: a picture with it keeps it in colour.
  if (params.BitsPerSample == 1 && params.SamplesPerPixel == 1 && alphaInUse(&bitmap)) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.TiffPhotometric = 2;
  }
  TWriterSamples fields = IEWriterSamples(bitmap, params.BitsPerSample, params.SamplesPerPixel);
  // A table index or grey level with an alpha sample is written in bytes:
  // readers take the alpha of two samples of 8 bits (this system's own
  // among them), not of other depths. The table keeps the colours asked for.
  const bool oneSampleAlpha = fields.samples == 1 && fields.bits >= 2 && alphaInUse(&bitmap);
  prepareWorkingPicture(bitmap, params, fields, page);
  TIEBitmap* work = page.work;
  const TIEBitmapPixelFormat wf = work->PixelFormat();
  int32_t bps = fields.bits, spp = fields.samples;
  int32_t tc = params.TiffCompression;
  int32_t p = params.TiffPhotometric;
  // One sample of several bits: the quantizer's table, or grey levels.
  if (spp == 1 && ((bps >= 2 && bps <= 8) || bps == 16) && wf != ie1g) {
    if (tc != tcLzw && tc != tcPackBits && tc != tcZip) tc = tcNone;
    if (wf == ie24RGB) {
      page.nColors = std::min(1 << bps, 256);
      page.quantizer = std::make_unique<TIEQuantizer>(work, std::span<TRGB>(page.palette), page.nColors);
      p = page.quantizer->IsGray() ? 1 : 3;
      if (p == 3 && bps == 16) bps = 8;
    } else {
      p = 1;
      bps = wf == ie8g ? 8 : 16;
    }
    if (oneSampleAlpha && bps != 8) {
      if (p == 1 && page.quantizer && page.nColors < 256) page.greyLevels = page.nColors;
      bps = 8;
    }
  }
  if (p == 3 && spp > 1) p = 2;
  if (wf == ieRGB48) spp = 3, bps = 16, p = 2;
  if (bps > 8 && spp != 1) spp = 3, bps = 8, p = 2;
  if ((p == 0 || p == 1) && bps == 8 && spp == 3) p = 2;
  if (p == 2 && spp == 1 && bps == 1) p = 1;
  if (p == 6 && tc != tcJpeg) p = 2;
  if (p == 2 && spp > 3) spp = 3;
  if (wf == ieCMYK) spp = 4, bps = 8, p = 5;
  // Palette and gray rows of a colour picture need the quantizer.
  if (wf == ie24RGB && (p == 0 || p == 1 || p == 3) && !page.quantizer) p = 2;
  if (wf == ie24RGB && p == 2) bps = 8;
  if (p != 0 && p != 1 && p != 3 && p != 5 && p != 6 && p != 7) p = 2;

  uint16_t compression = compressionTag(tc);
  const bool ccitt = compression >= kCompHuffman && compression <= kCompG4;
  if (ccitt && wf != ie1g) compression = kCompNone;
  // Fax data, asked for by name, is black and white; any other one-bit page
  // keeps the picture's own two colours in a colour map.
  page.ownColours = page.prepared && wf == ie1g && page.prepared->OwnColours() && !ccitt;
  page.lzw = IETiffLzwEncoderOf(params);
  if (compression == kCompLzw && !page.lzw) compression = kCompNone;
  if (compression == kCompOldJpeg || compression == kCompJpeg) {
    if (wf != ie24RGB) {
      compression = kCompNone;
    } else {
      static constexpr int32_t kPhotometricOfJpeg[] = {2, 1, 6, 5, 2};
      const int32_t cs = std::clamp<int32_t>(params.TiffJpegColorSpace, 0, 4);
      p = kPhotometricOfJpeg[cs];
      page.jpegColorSpace = cs == 4 ? 0 : cs;
      bps = 8;
    }
  }
  page.faxData = compression >= kCompHuffman && compression <= kCompG4;
  if (page.faxData) p = 0;
  if (page.ownColours) p = 3;
  params.BitsPerSample = bps;
  params.SamplesPerPixel = p == 1 || p == 3 ? 1 : p == 5 ? 4 : 3;
  if (wf == ie1g) params.SamplesPerPixel = 1;
  params.TiffPhotometric = static_cast<uint8_t>(p);

  const int32_t samples = p == 0 || p == 1 || p == 3 || p == 4 ? 1 : p == 5 ? 4 : 3;
  // Transparency goes with the pixels as an extra sample: after red, green
  // and blue, or after a table index or grey level at its depth.
  const bool extraSample = (wf == ie24RGB && samples == 3 && p == 2) ||
                           (samples == 1 && (p == 1 || p == 3) && !page.ownColours &&
                            (wf == ie8g || wf == ieGray16 || (wf == ie24RGB && page.quantizer)));
  if (extraSample && alphaInUse(&bitmap) &&
      (compression == kCompNone || compression == kCompLzw || compression == kCompPackBits ||
       compression == kCompDeflate)) {
    page.alpha = bitmap.FittedAlpha();
    page.alphaOwner = &bitmap;
  }
  // Differences to the pixel on the left make colour LZW-friendly, with or
  // without an alpha sample (each sample from its own kind).
  page.predictor = compression == kCompLzw && bps == 8 && (samples == 1 || samples == 3) && p != 3 && p != 1 &&
                   wf == ie24RGB;
  page.bps = bps;
  page.photometric = p;
  page.compression = compression;
  return page;
}

// The tags of the picture's layout, written before its data.
void writeLayoutTags(TTiffTagList& tags, const TTiffPage& page, const TIOParamsVals& params) {
  TIEBitmap& work = *page.work;
  const int32_t p = page.photometric;
  tags.Long(256, static_cast<uint32_t>(work.Width()));
  tags.Long(257, static_cast<uint32_t>(work.Height()));
  switch (work.PixelFormat()) {
    case ie1g: tags.Short(258, 1); break;
    case ie8g:
    case ieGray16: {
      const uint16_t bits = work.PixelFormat() == ie8g ? 8 : 16, b[2] = {bits, bits};
      tags.Shorts(258, std::span<const uint16_t>(b, page.alpha ? 2 : 1));
      break;
    }
    case ieCMYK: {
      const uint16_t b[4] = {8, 8, 8, 8};
      tags.Shorts(258, b);
      break;
    }
    case ieRGB48: {
      const uint16_t b[3] = {16, 16, 16};
      tags.Shorts(258, b);
      break;
    }
    default:
      if (p == 1 || p == 3) {
        const uint16_t b[2] = {static_cast<uint16_t>(page.bps), static_cast<uint16_t>(page.bps)};
        tags.Shorts(258, std::span<const uint16_t>(b, page.alpha ? 2 : 1));
      } else {
        const uint16_t b[4] = {8, 8, 8, 8};
        tags.Shorts(258, std::span<const uint16_t>(b, p == 5 || page.alpha ? 4 : 3));
      }
  }
  tags.Short(259, page.compression);
  int32_t photoTag = 2;
  if (work.PixelFormat() == ie1g) photoTag = page.faxData ? 0 : page.ownColours ? 3 : 1;
  else if (p == 1 || p == 3 || p == 5 || p == 6) photoTag = p;
  else if (p == 7) photoTag = 8;
  tags.Short(262, static_cast<uint16_t>(photoTag));
  tags.Ascii(269, params.TiffDocumentName);
  if (page.faxData) {
    tags.Short(266, static_cast<uint16_t>(params.TiffFillOrder == 2 ? 2 : 1));
    tags.Short(284, 1);
    tags.Short(327, 0);
  }
}

// The strips (or the JPEG data) and their tags.
void writePageData(TTiffTagList& tags, TTiffPage& page, TIOParamsVals& params, TIOProgressRecord& progress,
                   const TIEColourSettings& colour) {
  TStripSettings s;
  s.compression = page.compression;
  s.twoDimensional = params.TiffCompression == tcG3Fax2D;
  s.fillOrder = params.TiffFillOrder == 2 ? 2 : 1;
  s.predictor = page.predictor;
  s.bitsPerSample = page.bps;
  s.photometric = page.photometric;
  s.quantizer = page.quantizer.get();
  s.alpha = page.alpha;
  s.alphaOwner = page.alphaOwner;
  s.greyLevels = page.greyLevels;
  s.zipLevel = params.TiffZipLevel == 0 ? 1 : params.TiffZipLevel == 2 ? 3 : 2;
  s.params = &params;
  s.lzw = page.lzw;
  s.colour = colour;
  TIEScanlineAccessScope readOnly(*page.work, iesRead);
  if (page.compression == kCompOldJpeg || page.compression == kCompJpeg)
    writeJpegData(tags, *page.work, page.jpegColorSpace, page.compression == kCompOldJpeg, params, progress, colour);
  else
    writeImageData(tags, *page.work, s, progress);
}

// A full table of 2^bits entries per channel, so that readers find the green
// and blue blocks where they expect them.
std::vector<uint16_t> colorMapOf(const TTiffPage& page) {
  if (page.ownColours) {
    const std::span<const TRGB> t = page.prepared->Table();
    return {uint16_t(t[0].r * 257), uint16_t(t[1].r * 257), uint16_t(t[0].g * 257),
            uint16_t(t[1].g * 257), uint16_t(t[0].b * 257), uint16_t(t[1].b * 257)};
  }
  if (page.photometric != 3 || !page.quantizer) return {};
  const size_t n = size_t(1) << page.bps;
  std::vector<uint16_t> colorMap(3 * n, 0);
  for (int32_t i = 0; i < page.nColors && static_cast<size_t>(i) < n; ++i) {
    colorMap[i] = static_cast<uint16_t>(page.palette[i].r * 257);
    colorMap[n + i] = static_cast<uint16_t>(page.palette[i].g * 257);
    colorMap[2 * n + i] = static_cast<uint16_t>(page.palette[i].b * 257);
  }
  return colorMap;
}

// The tags after the data: samples, page fields, fax options, metadata.
void writeClosingTags(TTiffTagList& tags, const TTiffPage* page, TIOParamsVals& params) {
  const uint16_t compression = page ? page->compression : uint16_t{kCompNone};
  if (page) {
    const int32_t p = params.TiffPhotometric;
    uint16_t spp = page->work->PixelFormat() == ie1g || p == 1 || p == 3 || p == 0 ? 1 : p == 5 ? 4 : 3;
    if (page->alpha) {
      spp = static_cast<uint16_t>(spp + 1);
      tags.Short(338, 2);
    }
    tags.Short(277, spp);
    if (page->predictor) tags.Short(317, 2);
  }
  tags.Ascii(285, params.TiffPageName);
  // Positions in ten-thousandths where that fits in 31 bits, else in whole
  // units: either way the value read back is the one stored.
  auto position = [&](uint16_t tag, int32_t value) {
    const int64_t v = std::abs(static_cast<int64_t>(value));
    if (v * 10000 <= std::numeric_limits<int32_t>::max())
      tags.Rational(tag, static_cast<uint32_t>(v * 10000), 10000);
    else
      tags.Rational(tag, static_cast<uint32_t>(v), 1);
  };
  if (params.TiffXPos != 0) position(286, params.TiffXPos);
  if (params.TiffYPos != 0) position(287, params.TiffYPos);
  // Each fax scheme has its own options tag; the other one is unknown to
  // readers of that scheme.
  if (compression == kCompG3) tags.Long(292, params.TiffCompression == tcG3Fax2D ? 1 : 0);
  if (compression == kCompG4) tags.Long(293, 0);
  tags.Long(254, 0);
  if (params.TiffPageNumber >= 0 || params.TiffPageCount >= 0) {
    // 16-bit fields: a larger number is written as the largest they hold.
    const uint16_t pn[2] = {static_cast<uint16_t>(std::clamp(params.TiffPageNumber, 0, 65535)),
                            static_cast<uint16_t>(std::clamp(params.TiffPageCount, 0, 65535))};
    tags.Shorts(297, pn);
  }
  // IPTC, XMP, annotations and the profile belong to a page: the EXIF block
  // of a JPEG file (no bitmap) leaves them to the file's own segments.
  if (page) writePageMetadata(tags, params);
  if (page) {
    const std::vector<uint16_t> colorMap = colorMapOf(*page);
    if (!colorMap.empty()) tags.Shorts(320, colorMap);
  }
}

int32_t writeTiff(TStream& stream, bool insert, TIEBitmap* bitmap, TIOProgressRecord& progress,
                  TIOParamsVals& params, const TTiffWriteOptions& options) {
  TInsertPoint ip;
  int64_t base = 0, headerAt = 0;
  if (insert) {
    if (!findInsertPoint(stream, params.TiffImageIndex, ip)) {
      progress.Abort("TIFF: the stream holds no Intel-order TIFF to add a page to");
      return 0;
    }
    stream.Seek(0, soEnd);
  } else {
    headerAt = stream.Position();
    base = options.absoluteOffsets ? 0 : headerAt;
    const uint8_t zeros[8] = {};
    stream.WriteBuffer(zeros, 8);
  }
  TTiffTagList tags(stream, base);

  const bool hasPage = bitmap && bitmap->Width() > 0 && bitmap->Height() > 0;
  if (params.HasExif) {
    if (hasPage) params.UpdateExifPixelDimensions(bitmap->Width(), bitmap->Height());
    WriteExifDirectory(tags, params, !hasPage);
  } else {
    tags.Ascii(270, params.TiffImageDescription);
    tags.Rational(282, static_cast<uint32_t>(std::max(params.DpiX, 0)), 1);
    tags.Rational(283, static_cast<uint32_t>(std::max(params.DpiY, 0)), 1);
    tags.Short(296, 2);
  }

  std::optional<TTiffPage> page;
  if (hasPage) {
    page.emplace(preparePage(*bitmap, params));
    writeLayoutTags(tags, *page, params);
    writePageData(tags, *page, params, progress, options.colour);
  }
  if (progress.Aborted()) return 0;
  writeClosingTags(tags, page ? &*page : nullptr, params);

  const uint32_t ifd = tags.WriteDirectory(insert ? ip.successor : 0);
  const int64_t end = stream.Position();
  if (insert) {
    TByteWriter link;
    link.U32LE(ifd);
    stream.SetPosition(ip.link);
    stream.WriteBuffer(link.Data().data(), 4);
  } else {
    TByteWriter head;
    head.Bytes("II", 2);
    head.U16LE(42);
    head.U32LE(ifd);
    stream.SetPosition(headerAt);
    stream.WriteBuffer(head.Data().data(), 8);
  }
  stream.SetPosition(end);
  return insert ? ip.pages + 1 : 1;
}

}  // namespace

int32_t WriteTiffStream(TStream& stream, bool insert, TIEBitmap* bitmap, TIOProgressRecord& progress,
                        TIOParamsVals& params, const TTiffWriteOptions& options) {
  try {
    return writeTiff(stream, insert, bitmap, progress, params, options);
  } catch (const Exception& e) {
    // A refused write or a codec failure: the file has no directory.
    progress.Abort("TIFF: " + e.Message);
    return 0;
  }
}

void WriteTiffForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) {
    progress.Abort("TIFF: no picture is attached");
    return;
  }
  WriteTiffStream(stream, false, io.GetIEBitmap(), progress, io.Params(),
                  {.absoluteOffsets = io.GetStreamHeaders(), .colour = IECurrentColourSettings()});
}

namespace {

// One row of fax data for the TIFF reader, in the decoder's layout (1 = white):
// the reader's row conversion applies the photometric interpretation.
bool decodeFaxRow(std::span<const uint8_t> block, const TTiffFaxParams& fax, TTiffFaxState& st,
                  std::span<uint8_t> row) {
  const int32_t width = fax.width;
  if (width <= 0 || row.size() * 8 < static_cast<size_t>(width)) return false;
  if (st.reference.size() < row.size()) st.reference.assign(row.size(), 0xFF);
  const int64_t pos = static_cast<int64_t>(st.bitPos);
  int64_t end = -1;
  switch (fax.compression) {
    case kCompHuffman: {
      const size_t byte = static_cast<size_t>(std::min<int64_t>(pos / 8 + (pos % 8 != 0), block.size()));
      const int64_t used = DecodeCcittHuffmanRow(row, block.subspan(byte), fax.fillOrder, width);
      if (used < 0) return false;
      st.bitPos = (byte + static_cast<uint64_t>(used)) * 8;
      return true;
    }
    case kCompG3:
      // Where the rows start with an end of line, every row does: a row
      // without one was read from the wrong bits (a damaged end of line, or
      // a row before it that damage ended early or late).
      if (pos == 0) st.endOfLineLed = CcittEndOfLineAt(block, fax.fillOrder, 0);
      else if (st.endOfLineLed && !CcittEndOfLineAt(block, fax.fillOrder, pos)) return false;
      end = (fax.t4Options & 1) ? DecodeCcittRow2D(row, block, true, fax.fillOrder, pos, st.reference, width)
                                : DecodeCcittRow1D(row, block, fax.fillOrder, pos, width);
      break;
    case kCompG4:
      end = DecodeCcittRow2D(row, block, false, fax.fillOrder, pos, st.reference, width);
      break;
    default:
      return false;
  }
  // A bad code word loses the row, and with it the picture.
  if (end < 0) return false;
  st.bitPos = static_cast<uint64_t>(end);
  return true;
}

}  // namespace

void IEInstallTiffHooks() {
  if (!TiffLzwEncodeProc) TiffLzwEncodeProc = TiffLzwEncode;
  if (!TiffFaxDecodeRowProc) TiffFaxDecodeRowProc = decodeFaxRow;
  if (!TiffReadExifFieldsProc)
    TiffReadExifFieldsProc = [](const TTIFFDirectory& main, const TTIFFDirectory* exif, const TTIFFDirectory* gps,
                                TIOParamsVals& params) {
      ReadTiffExifFields(main, exif, gps, params);
      // The annotations of the page travel with its parameters.
      const std::vector<uint8_t> annot = GetTiffTagData(main, 32932);
      if (!annot.empty())
        if (TIEImagingAnnot* a = params.GetImagingAnnot()) {
          a->Clear();
          a->LoadFromTiffBlock(annot);
        }
    };
  if (!IEReadExifBlockProc)
    IEReadExifBlockProc = [](const uint8_t* data, int64_t length, TIOParamsVals& params) {
      return ReadExifBlock(data, length, params);
    };
  if (!IEBuildExifBlockProc) IEBuildExifBlockProc = [](TIOParamsVals& params) { return BuildExifBlock(params); };
}
