#include "watermark/targa_picture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "watermark/decoders.h"

namespace {

constexpr int kHeaderSize = 18;

struct Header {
  uint8_t idLength = 0, mapType = 0, imageType = 0;
  uint16_t mapStart = 0, mapLength = 0;
  uint8_t mapEntrySize = 0;
  uint16_t width = 0, height = 0;
  uint8_t pixelSize = 0, descriptor = 0;

  explicit Header(const uint8_t* b) {
    TByteReader r(b, kHeaderSize);
    idLength = r.U8(), mapType = r.U8(), imageType = r.U8();
    mapStart = r.U16LE(), mapLength = r.U16LE(), mapEntrySize = r.U8();
    r.Skip(4);
    width = r.U16LE(), height = r.U16LE(), pixelSize = r.U8(), descriptor = r.U8();
  }
  bool compressed() const { return imageType >= 9 && imageType <= 11; }
  bool gray() const { return imageType == 3 || imageType == 11; }
  // A grey pixel of 16 bits is a grey byte and an alpha byte, not a 5-5-5 colour.
  bool grayAlpha() const { return gray() && pixelSize == 16; }
  bool topDown() const { return descriptor & 0x20; }
  bool rightToLeft() const { return descriptor & 0x10; }
};

// Bytes of one stored pixel; 0 for depths the format does not have.
size_t pixelBytes(uint8_t pixelSize) {
  switch (pixelSize) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

TPixelFormat formatFor(const Header& h) {
  if (h.grayAlpha()) return pf32bit;
  switch (h.pixelSize) {
    case 8: return pf8bit;
    case 15:
    case 16: return pf15bit;
    case 24: return pf24bit;
    default: return pf32bit;
  }
}

// The colour map as palette entries; 15- and 16-bit entries are 5-5-5 words.
std::vector<TRGBQuad> readColorMap(const TColorManager& cm, const Header& h, const std::vector<uint8_t>& map) {
  const uint8_t* data[1] = {map.data()};
  switch (h.mapEntrySize) {
    case 24: return cm.CreateColorPalette(data, pdlInterlaced8Triple, h.mapLength, true);
    case 32: return cm.CreateColorPalette(data, pdlInterlaced8Quad, h.mapLength, true);
    case 15:
    case 16: {
      std::vector<TRGBQuad> pal(std::min<size_t>(h.mapLength, 256));
      TByteReader r(map);
      for (TRGBQuad& q : pal) {
        const uint16_t w = r.U16LE();
        q.rgbBlue = static_cast<uint8_t>((w & 31) * 8);
        q.rgbGreen = static_cast<uint8_t>(((w >> 5) & 31) * 8);
        q.rgbRed = static_cast<uint8_t>(((w >> 10) & 31) * 8);
      }
      return pal;
    }
    default: return {};
  }
}

// Run-length packets read row by row: a packet that crosses a row end goes
// on in the next row. False when the data end before the row does (the rest
// of the row is then zero).
class PacketRows {
public:
  PacketRows(std::span<const uint8_t> data, size_t pixelBytes) : in_(data), bpp_(pixelBytes) {}

  bool Fill(uint8_t* row, size_t pixels) {
    while (pixels > 0) {
      if (left_ == 0 && !nextPacket()) {
        std::memset(row, 0, pixels * bpp_);
        return false;
      }
      const size_t n = std::min(left_, pixels);
      if (run_) {
        for (size_t k = 0; k < n; ++k) std::memcpy(row + k * bpp_, in_.data() + runAt_, bpp_);
      } else {
        const size_t have = std::min(n * bpp_, in_.size() - pos_);
        std::memcpy(row, in_.data() + pos_, have);
        std::memset(row + have, 0, n * bpp_ - have);
        pos_ += have;
        if (have < n * bpp_) return false;
      }
      row += n * bpp_;
      pixels -= n;
      left_ -= n;
    }
    return true;
  }
  // Input bytes taken so far.
  size_t Used() const { return pos_; }

private:
  bool nextPacket() {
    if (pos_ >= in_.size()) return false;
    const uint8_t h = in_[pos_++];
    left_ = (h & 0x7F) + 1u;
    run_ = h & 0x80;
    if (run_) {
      if (in_.size() - pos_ < bpp_) {
        pos_ = in_.size();
        left_ = 0;
        return false;
      }
      runAt_ = pos_;
      pos_ += bpp_;
    }
    return true;
  }

  std::span<const uint8_t> in_;
  size_t bpp_;
  size_t pos_ = 0, left_ = 0, runAt_ = 0;
  bool run_ = false;
};

}  // namespace

bool TTargaGraphic::CanLoad(TStream& stream) const {
  return PeekHeader<kHeaderSize>(stream, [](const uint8_t* b) {
    const Header h(b);
    const bool type = h.imageType <= 3 || h.compressed();
    const bool entry = h.mapEntrySize == 15 || h.mapEntrySize == 16 || h.mapEntrySize == 24 || h.mapEntrySize == 32;
    return type && h.mapType <= 1 && entry && pixelBytes(h.pixelSize) != 0;
  });
}

bool TTargaGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  uint8_t b[kHeaderSize];
  stream.ReadBuffer(b, kHeaderSize);
  const Header h(b);
  TImageProperties& p = imageProperties_;
  p.Width = h.width;
  p.Height = h.height;
  p.Compression = h.compressed() ? icRunLength : icNone;
  p.BitsPerSample = 8;
  switch (h.pixelSize) {
    case 8:
      p.Scheme = h.gray() ? skGray : skIndexed;
      p.SamplesPerPixel = 1;
      break;
    case 15:
    case 16:
      if (h.grayAlpha()) {
        p.Scheme = skGrayAlpha;
        p.SamplesPerPixel = 2;
        break;
      }
      p.Scheme = skRGB;
      p.BitsPerSample = 5;
      p.SamplesPerPixel = 3;
      break;
    case 24:
      p.Scheme = skRGB;
      p.SamplesPerPixel = 3;
      break;
    case 32:
      p.Scheme = skRGBA;
      p.SamplesPerPixel = 4;
      break;
    default:
      p.Scheme = skNone;
      p.SamplesPerPixel = 0;
      break;
  }
  p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
  return true;
}

void TTargaGraphic::LoadFromStream(TStream& stream) {
  const TKeepAlive::TScope keep;  // a handler may free this picture amid the load
  BeginPictureLoad(stream, "Targa", pic_msg::Preparing);
  const TImageProperties& p = imageProperties_;
  uint8_t b[kHeaderSize];
  stream.ReadBuffer(b, kHeaderSize);
  const Header h(b);
  stream.Seek(h.idLength, soCurrent);

  TColorManager& cm = Converter();
  cm.SetSourceScheme(p.Scheme);
  cm.SetTargetScheme(h.grayAlpha() ? skBGRA : skBGR);
  cm.SetSourceFlags(0);
  cm.SetSourceSampleCount(p.SamplesPerPixel);
  cm.SetTargetSampleCount(p.SamplesPerPixel);
  cm.SetSourceSampleBits(p.BitsPerSample);
  cm.SetTargetSampleBits(p.BitsPerSample);
  SetPixelFormat(formatFor(h));

  // A colour map is skipped in gray files too: the pixels start behind it.
  // Its entries take whole bytes: a 15-bit entry is a 16-bit word.
  const int64_t mapBytes = h.mapType == 1 ? int64_t(h.mapLength) * ((h.mapEntrySize + 7) / 8) : 0;
  if (h.grayAlpha()) {
    stream.Seek(mapBytes, soCurrent);
  } else if (h.gray()) {
    SetPalette(cm.CreateGrayPalette(false));
    stream.Seek(mapBytes, soCurrent);
  } else if (h.mapType == 1) {
    SetPalette(readColorMap(cm, h, ReadExactly(stream, static_cast<uint64_t>(mapBytes))));
  }

  const size_t bpp = pixelBytes(h.pixelSize);
  const int64_t w = h.width, height = h.height;
  const int64_t rowBytes = w * static_cast<int64_t>(bpp);
  const bool hasRows = h.imageType != 0 && w > 0 && height > 0;
  // A header may claim any size: the rows must fit in what the stream holds
  // (a run-length packet covers at most 128 pixels).
  const double minBits = h.compressed() ? (bpp + 1) * 8.0 / 128.0 : bpp * 8.0;
  if (hasRows && !IEPixelBudget(w, height, stream.Size() - stream.Position(), minBits))
    throw EReadError(rtl_msg::ReadError);
  // A file without image data gives no picture, whatever size it names.
  if (hasRows) SetSize(static_cast<int>(w), static_cast<int>(height));
  EndProgress();
  StartProgress(pic_msg::Transfering);
  if (hasRows) {
    // Grey and alpha pairs are read into a row of their own and spread to
    // blue, green, red and alpha when the row is done.
    std::vector<uint8_t> pairs(h.grayAlpha() ? static_cast<size_t>(rowBytes) : 0);
    auto bitmapRow = [&](int64_t i) { return ScanLine(static_cast<int>(h.topDown() ? i : height - 1 - i)); };
    auto target = [&](int64_t i) { return pairs.empty() ? bitmapRow(i) : pairs.data(); };
    auto rowDone = [&](int64_t i) {
      if (!pairs.empty()) {
        uint8_t* out = bitmapRow(i);
        for (int64_t x = 0; x < w; ++x, out += 4) {
          out[0] = out[1] = out[2] = pairs[static_cast<size_t>(2 * x)];
          out[3] = pairs[static_cast<size_t>(2 * x + 1)];
        }
      }
      // Rows stored right to left are turned round once they are whole.
      if (h.rightToLeft()) {
        const size_t step = pairs.empty() ? bpp : 4;
        uint8_t* row = bitmapRow(i);
        for (int64_t a = 0, b = w - 1; a < b; ++a, --b)
          std::swap_ranges(row + a * step, row + (a + 1) * step, row + b * step);
      }
      RowProgress(static_cast<int>(i), static_cast<int>(height));
    };
    if (h.compressed()) {
      // Literal packets are at most one byte a pixel longer than the pixels.
      const int64_t cap = (rowBytes + w + 1) * height;
      const int64_t start = stream.Position();
      const std::vector<uint8_t> data = IEReadStreamBytes(stream, cap);
      PacketRows packets(data, bpp);
      for (int64_t i = 0; i < height; ++i) {
        if (!packets.Fill(target(i), static_cast<size_t>(w))) GraphicErrorFmt(pic_msg::CutShort, "Targa");
        rowDone(i);
      }
      stream.SetPosition(start + static_cast<int64_t>(packets.Used()));
    } else {
      for (int64_t i = 0; i < height; ++i) {
        stream.ReadBuffer(target(i), rowBytes);
        rowDone(i);
      }
    }
  }
  EndProgress();
}

void TTargaGraphic::WriteToStream(TStream& stream, bool compressed) {
  const TKeepAlive::TScope keep;  // a handler may free this picture amid the write
  BeginWriteReports();
  progressRect_ = Rect(0, 0, Width(), 1);
  StartProgress(pic_msg::Preparing);
  size_t bpp = 4;
  switch (PixelFormat()) {
    case pf1bit:
    case pf4bit: SetPixelFormat(pf8bit); bpp = 1; break;
    case pf8bit: bpp = 1; break;
    case pf15bit:
    case pf16bit: bpp = 2; break;
    case pf24bit: bpp = 3; break;
    default: bpp = 4; break;  // the device format keeps 32 bits per pixel
  }
  if (Empty()) return;
  // The header holds 16-bit sizes: a wider or taller picture would be
  // written as another size, its rows read back wrong.
  if (Width() > 0xFFFF || Height() > 0xFFFF)
    GraphicError("Targa: a " + std::to_string(Width()) + "x" + std::to_string(Height()) +
                 " picture does not fit the format's 16-bit sizes");
  const bool indexed = bpp == 1;
  TByteWriter hw;
  hw.U8(0);
  hw.U8(indexed ? 1 : 0);
  hw.U8(compressed ? (indexed ? 9 : 10) : (indexed ? 1 : 2));
  hw.U16LE(0);
  hw.U16LE(256);
  hw.U8(24);
  hw.U16LE(0);
  hw.U16LE(0);
  hw.U16LE(static_cast<uint16_t>(Width()));
  hw.U16LE(static_cast<uint16_t>(Height()));
  hw.U8(static_cast<uint8_t>(bpp * 8));
  hw.U8(32);
  if (indexed) {
    const std::vector<TRGBQuad>& pal = Palette();
    for (size_t i = 0; i < 256; ++i) {
      const TRGBQuad q = i < pal.size() ? pal[i] : TRGBQuad{};
      hw.U8(q.rgbBlue);
      hw.U8(q.rgbGreen);
      hw.U8(q.rgbRed);
    }
  }
  stream.WriteBuffer(hw.Data().data(), static_cast<int64_t>(hw.Size()));
  EndProgress();
  StartProgress(pic_msg::Transfering);
  const size_t rowBytes = static_cast<size_t>(Width()) * bpp;
  // A literal packet adds one byte per 128 pixels; twice the row always holds it.
  std::vector<uint8_t> packed(2 * rowBytes + 2);
  TTargaRLEDecoder encoder(static_cast<uint32_t>(bpp * 8));
  for (int y = 0; y < Height(); ++y) {
    const uint8_t* row = ScanLine(y);
    if (compressed) {
      const size_t n = encoder.Encode(std::span<const uint8_t>(row, rowBytes), static_cast<uint32_t>(Width()), packed);
      stream.WriteBuffer(packed.data(), static_cast<int64_t>(n));
    } else {
      stream.WriteBuffer(row, static_cast<int64_t>(rowBytes));
    }
    ReportProgress(psRunning, 0, false, "");
    progressRect_.Top += 1;
    progressRect_.Bottom += 1;
  }
  EndProgress();
}
