/*
 * Reads the flattened image of a Photoshop document into a bitmap. The property scan takes size,
 * depth, colour scheme and compression from the header and the word behind three length-prefixed
 * sections; the load then walks the same sections again, this time keeping the palette. Channels
 * are stored as whole planes one after another, so the planes needed are first gathered in one
 * buffer and then combined row by row. The converter's settings, the number of planes and the
 * bitmap format all follow from the scheme and must be fixed before pixel data are read.
 */
#include "watermark/psd_picture.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/byte_reader.h"
#include "watermark/decoders.h"

namespace {

constexpr const char* kWord = "PSD or PDD";
constexpr int kHeaderSize = 26;
// Three 256-entry planes of red, green and blue.
constexpr uint32_t kMaxPaletteBytes = 768;

// A section's length: its first 4 bytes, big-endian.
uint32_t sectionLength(TStream& s) {
  const std::vector<uint8_t> length = ReadExactly(s, 4);
  return TByteReader(length).U32BE();
}

// The length is read before the seek starts, so the jump counts from behind the 4 length bytes.
void skipSection(TStream& s) { s.Seek(sectionLength(s), soCurrent); }

}  // namespace

bool TPSDGraphic::CanLoad(TStream& stream) const {
  const int64_t pos = stream.Position();
  bool ok = false;
  // Asks for more than a bare header; the position is restored whatever the answer.
  if (stream.Size() - pos > kHeaderSize) {
    uint8_t b[6];
    if (stream.Read(b, 6) == 6) {
      ok = std::toupper(b[0]) == '8' && std::toupper(b[1]) == 'B' && std::toupper(b[2]) == 'P' &&
           std::toupper(b[3]) == 'S' && b[4] == 0 && b[5] == 1;
    }
  }
  stream.SetPosition(pos);
  return ok;
}

bool TPSDGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  uint8_t b[kHeaderSize];
  stream.ReadBuffer(b, kHeaderSize);
  if (std::memcmp(b, "8BPS", 4) != 0) return false;
  TByteReader r(b, kHeaderSize);
  // Passes the signature (4), the version (2) and the reserved bytes (6). The fields after it fill
  // the header exactly: 12 + 2 + 4 + 4 + 2 + 2 = 26, with height ahead of width.
  r.Skip(12);
  const uint16_t channels = r.U16BE();
  const uint32_t height = r.U32BE(), width = r.U32BE();
  const uint16_t depth = r.U16BE(), mode = r.U16BE();
  TImageProperties& p = imageProperties_;
  p.Flags = ifBigEndian | (mode == 0 ? ifMinIsWhite : 0);
  // Clamped and not just cast: a depth of 264 would wrap to 8 and pass as valid, while 255 is
  // refused by the loader's depth test.
  p.BitsPerSample = static_cast<uint8_t>(std::min<uint16_t>(depth, 255));
  p.ChannelCount = static_cast<uint8_t>(std::min<uint16_t>(channels, 255));
  p.SamplesPerPixel = static_cast<uint8_t>(std::min<uint16_t>(channels, 4));
  p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
  switch (mode) {
    case 0:
    case 1:
    case 8: p.Scheme = skGray; break;
    case 2: p.Scheme = skIndexed; break;
    case 3:
    // Anything but three channels counts as RGBA, so a file with one or two ends up short of the
    // four planes the loader asks for and is refused.
    case 7: p.Scheme = channels == 3 ? skRGB : skRGBA; break;
    case 4: p.Scheme = skCMYK; break;
    case 9: p.Scheme = skCIELab; break;
    default: p.Scheme = skNone; break;
  }
  // Sizes beyond 31 bits are refused by the loader's budget.
  p.Width = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
  p.Height = static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX));
  skipSection(stream);
  skipSection(stream);
  skipSection(stream);
  uint8_t c[2];
  stream.ReadBuffer(c, 2);
  // Any word other than 1 is noted as uncompressed here; the loader reads the word again and
  // refuses those above 1.
  p.Compression = (c[0] << 8 | c[1]) == 1 ? icPackBits : icNone;
  return true;
}

void TPSDGraphic::LoadFromStream(TStream& stream) {
  const TKeepAlive::TScope keep;  // a handler may free this picture amid the load
  BeginPictureLoad(stream, kWord, pic_msg::Preparing);
  const TImageProperties& p = imageProperties_;
  const ProgressEnd guard{this};
  // Modes without a conversion leave the picture empty.
  if (p.Scheme == skNone) return;
  // Relies on BeginPictureLoad having filled the properties and left the stream at the start of
  // the header.
  stream.Seek(kHeaderSize, soCurrent);

  // A grey document's second channel is its transparency (bitmap mode has
  // none): the grey plane goes through the colour manager alone and both
  // planes make a 32-bit picture.
  const bool grayAlpha = p.Scheme == skGray && p.BitsPerSample != 1 && p.ChannelCount >= 2;
  TColorManager& cm = Converter();
  cm.SetSourceFlags(cfSwapBytes);
  cm.SetSourceSampleBits(p.BitsPerSample);
  cm.SetTargetSampleBits(p.BitsPerSample == 16 ? 8 : p.BitsPerSample);
  cm.SetSourceSampleCount(grayAlpha ? 1 : p.SamplesPerPixel);
  cm.SetTargetSampleCount(grayAlpha ? 1 : p.SamplesPerPixel);
  cm.SetSourceScheme(p.Scheme);
  const bool single = p.Scheme == skIndexed || p.Scheme == skGray;
  // Counts the planes read from the file, which may be fewer than its channels; extra channels are
  // ignored.
  size_t planes = grayAlpha ? 2 : 1;
  switch (p.Scheme) {
    case skRGB: cm.SetTargetScheme(skBGR), planes = 3; break;
    case skRGBA: cm.SetTargetScheme(skBGRA), planes = 4; break;
    // Four ink planes go in and three colour samples come out, so the target count set above is
    // replaced.
    case skCMYK:
      cm.SetTargetScheme(skBGR);
      cm.SetTargetSampleCount(3);
      planes = 4;
      break;
    case skCIELab:
      cm.SetTargetScheme(skBGR);
      cm.SetSourceFlags(cm.SourceFlags() | (cfLabByteL | cfLabOffsetChroma));
      planes = 3;
      break;
    default: cm.SetTargetScheme(p.Scheme); break;
  }
  // Depths the rows can be read at: bitmap mode and 8- or 16-bit gray, 8-bit
  // indices, 8- or 16-bit colour planes; and enough channels for the planes.
  const uint8_t depth = p.BitsPerSample;
  const bool depthOk = p.Scheme == skGray      ? (depth == 1 || depth == 8 || depth == 16)
                       : p.Scheme == skIndexed ? depth == 8
                                               : (depth == 8 || depth == 16);
  if (!depthOk) GraphicErrorFmt(pic_msg::InvalidColorFormat, kWord);
  // Also keeps the row counts and plane offsets below within the data, as they are worked out from
  // `planes`.
  if (p.ChannelCount < planes) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  SetPixelFormat(grayAlpha ? pf32bit : cm.PixelFormatFor(true));

  // Colour mode data.
  const uint32_t modeLength = sectionLength(stream);
  if (p.Scheme == skIndexed) {
    // At most 768 bytes are used, and the seek below passes the rest so that the next section is
    // found. With 768, n is 256 and the planes start at 0, 256 and 512.
    const uint32_t kept = std::min(modeLength, kMaxPaletteBytes);
    const std::vector<uint8_t> data = ReadExactly(stream, kept);
    stream.Seek(modeLength - kept, soCurrent);
    const uint32_t n = kept / 3;
    const uint8_t* planes3[3] = {data.data(), data.data() + n, data.data() + 2 * n};
    if (n > 0) SetPalette(cm.CreateColorPalette(planes3, pdlPlanar8Triple, n, false));
  } else {
    // The flag selects the palette for files whose lowest value is white, so the rows can be
    // copied without inverting them. Gray with alpha becomes a 32-bit picture and needs no
    // palette.
    if (p.Scheme == skGray && !grayAlpha) SetPalette(cm.CreateGrayPalette(p.Flags & ifMinIsWhite));
    stream.Seek(modeLength, soCurrent);
  }
  skipSection(stream);
  skipSection(stream);
  // Only raw and PackBits data are read; any other word would have its
  // compressed bytes shown as pixels.
  const std::vector<uint8_t> compression = ReadExactly(stream, 2);
  if (TByteReader(compression).U16BE() > 1) GraphicErrorFmt(pic_msg::NotSupported, pic_msg::CompressionScheme, kWord);

  const int64_t w = p.Width, h = p.Height;
  const bool packed = p.Compression == icPackBits;
  // Rounded up to whole bytes: ten pixels take 2 bytes at depth 1 and 20 at depth 16. Held in 64
  // bits, as is the plane size.
  const int64_t rowBytes = (w * depth + 7) / 8;
  const int64_t planeSize = rowBytes * h;
  std::vector<uint32_t> counts;
  if (packed) {
    // The table has a two-byte count for each row of every channel, used or not, and must be read
    // whole to reach the packed data behind it.
    const uint64_t n = uint64_t(h) * p.ChannelCount;
    const std::vector<uint8_t> raw = ReadExactly(stream, 2 * n);
    counts.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = uint32_t(raw[2 * i]) << 8 | raw[2 * i + 1];
  }
  // A PackBits run covers at most 128 bytes in two.
  const double minBits = (packed ? 2.0 / 128.0 : 1.0) * depth * static_cast<double>(planes);
  if (w == 0 || h == 0) return;
  // For packed 8-bit RGB the least is 2 / 128 * 8 * 3 = 0.375 bits a pixel, for raw data 24. The
  // test comes before the bitmap and the plane buffer are allocated.
  if (!IEPixelBudget(w, h, stream.Size() - stream.Position(), minBits)) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  SetSize(static_cast<int>(w), static_cast<int>(h));
  EndProgress();

  // The planes used, decoded or read in one piece.
  std::vector<uint8_t> pixels;
  if (packed) {
    // The used planes come first, so the sum of their counts is the length to read; packed data of
    // further channels stay in the stream.
    const uint64_t size = std::accumulate(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(planes * h),
                                          uint64_t(0));
    const std::vector<uint8_t> data = ReadExactly(stream, size);
    pixels.resize(static_cast<size_t>(planeSize * static_cast<int64_t>(planes)));
    // Each row decodes from its own count, so a damaged row cannot shift the others.
    TPackbitsRLEDecoder decoder;
    size_t at = 0;
    // Runs through the rows of one plane after the other: with h = 100, row 250 is row 50 of the
    // third plane. As `data` is exactly the sum of these counts, no slice passes its end.
    for (size_t r = 0; r < planes * static_cast<size_t>(h); ++r) {
      decoder.Decode(std::span<const uint8_t>(data).subspan(at, counts[r]),
                     std::span<uint8_t>(pixels).subspan(r * static_cast<size_t>(rowBytes), static_cast<size_t>(rowBytes)));
      // A row whose packets end before its pixels do lost the rest.
      if (decoder.Written() < static_cast<size_t>(rowBytes)) GraphicErrorFmt(pic_msg::CompressionError, kWord);
      at += counts[r];
    }
  } else {
    pixels = ReadExactly(stream, static_cast<uint64_t>(planeSize) * planes);
  }
  StartProgress(single ? pic_msg::Transfering : pic_msg::LoadingData);
  if (!single) {
    EndProgress();
    StartProgress(pic_msg::Transfering);
  }
  // Photoshop stores ink inverted, 0 being full ink. Working byte by byte is right for 16-bit
  // samples too: 0x1234 becomes 0xEDCB, which is 65535 less the value.
  if (p.Scheme == skCMYK)
    for (uint8_t& v : pixels) v = static_cast<uint8_t>(255 - v);
  // Room for one row of gray followed by one row of alpha, both at 8 bits; empty for other
  // pictures.
  std::vector<uint8_t> levels(grayAlpha ? static_cast<size_t>(2 * w) : 0);
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* row = pixels.data() + y * rowBytes;
    uint8_t* out = ScanLine(static_cast<int>(y));
    if (grayAlpha) {
      uint8_t* gray = levels.data();
      uint8_t* alpha = gray + w;
      for (int plane = 0; plane < 2; ++plane) {
        const uint8_t* src = row + plane * planeSize;
        uint8_t* dst = plane == 0 ? gray : alpha;
        // The converter brings 16-bit samples down to eight, for alpha in the same way as for
        // gray; 8-bit planes need no change.
        if (depth == 16)
          cm.ConvertRow(std::span<const uint8_t* const>(&src, 1), dst, static_cast<uint32_t>(w), 0xFF);
        else
          std::memcpy(dst, src, static_cast<size_t>(w));
      }
      for (int64_t x = 0; x < w; ++x, out += 4) {
        out[0] = out[1] = out[2] = gray[x];
        out[3] = alpha[x];
      }
    } else if (single && depth != 16) {
      // Rows of 1 or 8 bits already have the bitmap's layout, and the palette supplies their
      // colours.
      std::memcpy(out, row, static_cast<size_t>(rowBytes));
    } else {
      // The same row in each plane lies planeSize bytes further on. Only the first `planes`
      // pointers are handed over, one for 16-bit gray.
      const uint8_t* src[4] = {row, row + planeSize, row + 2 * planeSize, row + 3 * planeSize};
      cm.ConvertRow(std::span<const uint8_t* const>(src, planes), out, static_cast<uint32_t>(w), 0xFF);
    }
    RowProgress(static_cast<int>(y), static_cast<int>(h));
  }
}
