/*
 * Reads PCX pictures of one plane with 1 to 8 bits, four one-bit planes or three 8-bit planes into
 * a bitmap. ReadImageProperties turns the header into image properties; LoadFromStream sets up the
 * colour manager from them, picks a palette, checks the sizes against the stream, gathers the
 * pixel bytes and converts them row by row. The palette step must come before the pixel data are
 * measured, because a closing palette shortens them. Sizes are computed in 64 bits, since they
 * come straight from the header.
 */
#include "watermark/pcx_picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/byte_reader.h"
#include "watermark/decoders.h"

namespace {

constexpr const char* kWord = "PCX or SCR";
constexpr int kHeaderSize = 128;
// The closing 256-colour palette: a marker byte and 768 bytes.
constexpr int64_t kPaletteTail = 769;
constexpr uint8_t kPaletteMarker = 12;

struct Header {
  uint8_t manufacturer = 0, version = 0, encoding = 0, bitsPerPixel = 0;
  int32_t width = 0, height = 0;
  uint16_t resX = 0, resY = 0;
  uint8_t planes = 0;
  uint16_t bytesPerLine = 0, paletteInfo = 0;
  const uint8_t* palette16 = nullptr;

  // palette16 points into b, so the buffer must outlive the header object. The corners are
  // inclusive, hence the + 1: 0 to 639 is 640 wide. Corners in the wrong order give a width or
  // height of 0 or less, which the loader has to cope with.
  explicit Header(const uint8_t* b) : palette16(b + 16) {
    TByteReader r(b, kHeaderSize);
    manufacturer = r.U8(), version = r.U8(), encoding = r.U8(), bitsPerPixel = r.U8();
    const uint16_t xMin = r.U16LE(), yMin = r.U16LE(), xMax = r.U16LE(), yMax = r.U16LE();
    width = int32_t(xMax) - xMin + 1;
    height = int32_t(yMax) - yMin + 1;
    resX = r.U16LE(), resY = r.U16LE();
    // Steps from byte 16 over the 48 palette bytes and one more, to the plane count at byte 65.
    r.Skip(49);
    planes = r.U8();
    bytesPerLine = r.U16LE();
    paletteInfo = r.U16LE();
  }
  bool known() const { return manufacturer == 10 || manufacturer == 205; }
};

}  // namespace

bool TPCXGraphic::CanLoad(TStream& stream) const {
  return PeekHeader<kHeaderSize>(stream, [](const uint8_t* b) {
    const Header h(b);
    // Stricter than the loader, which tests the manufacturer byte alone and takes an encoding
    // other than 1 as plain data.
    return h.known() && (h.version == 0 || h.version == 2 || h.version == 3 || h.version == 5) && h.encoding <= 1;
  });
}

bool TPCXGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  uint8_t b[kHeaderSize];
  stream.ReadBuffer(b, kHeaderSize);
  const Header h(b);
  if (!h.known()) return false;
  TImageProperties& p = imageProperties_;
  p.Width = h.width;
  p.Height = h.height;
  p.SamplesPerPixel = h.planes;
  p.BitsPerSample = h.bitsPerPixel;
  p.BitsPerPixel = static_cast<uint8_t>(h.planes * h.bitsPerPixel);
  p.Scheme = h.planes * h.bitsPerPixel <= 8 ? skIndexed : skRGB;
  p.Compression = h.encoding == 1 ? icRunLength : icNone;
  p.ResolutionX = h.resX;
  p.ResolutionY = h.resY;
  return true;
}

void TPCXGraphic::LoadFromStream(TStream& stream) {
  const TKeepAlive::TScope keep;  // a handler may free this picture amid the load
  BeginPictureLoad(stream, kWord, pic_msg::Preparing);
  const ProgressEnd guard{this};
  uint8_t b[kHeaderSize];
  // Read again because the line size, the palette kind and the 16-colour palette are not among the
  // properties filled in by ReadImageProperties.
  stream.ReadBuffer(b, kHeaderSize);
  const Header h(b);
  const TImageProperties& p = imageProperties_;
  const int64_t streamSize = stream.Size(), dataStart = stream.Position();

  TColorManager& cm = Converter();
  cm.SetSourceFlags(0);
  cm.SetSourceScheme(p.Scheme);
  cm.SetSourceSampleBits(p.BitsPerSample);
  cm.SetSourceSampleCount(p.SamplesPerPixel);
  cm.SetTargetScheme(p.Scheme == skIndexed ? skIndexed : skBGR);
  // 2-bit pixels are widened to 4 bits; other depths keep theirs.
  cm.SetTargetSampleBits(p.BitsPerPixel == 2 ? 4 : p.BitsPerSample);
  cm.SetTargetSampleCount(p.SamplesPerPixel);
  const bool fourPlanes = h.planes == 4 && h.bitsPerPixel == 1;
  // The layouts the rows can be converted from: one plane of 1, 2, 4 or 8
  // bits, four one-bit planes, three 8-bit planes.
  const bool onePlane = h.planes == 1 && (h.bitsPerPixel == 1 || h.bitsPerPixel == 2 || h.bitsPerPixel == 4 ||
                                          h.bitsPerPixel == 8);
  const bool rgb = h.planes == 3 && h.bitsPerPixel == 8;
  if (!onePlane && !rgb && !fourPlanes) GraphicErrorFmt(pic_msg::InvalidColorFormat, "PCX");
  // Four one-bit planes are joined into 4-bit pixels by the loop at the end, not by the colour
  // manager, so their format is set directly.
  SetPixelFormat(fourPlanes ? pf4bit : cm.PixelFormatFor(true));

  bool closingPalette = false;
  if (PixelFormat() != pf24bit) {
    // Version 3 takes the default palette before the header or the end of the file is looked at,
    // so closingPalette stays false for it.
    if (h.version == 3 && PixelFormat() != pf1bit) {
      SetPalette(TBitmap::DefaultPalette(pf4bit));
    } else if (PixelFormat() == pf1bit) {
      SetPalette(cm.CreateGrayPalette(false));
    } else if (PixelFormat() == pf4bit) {
      const uint8_t* data[1] = {h.palette16};
      SetPalette(h.paletteInfo == 2 ? cm.CreateGrayPalette(false)
                                    : cm.CreateColorPalette(data, pdlInterlaced8Triple, 16, false));
    } else if (PixelFormat() == pf8bit) {
      // The tail must lie wholly behind the header; a shorter file cannot hold a closing palette.
      if (streamSize - kPaletteTail >= dataStart) {
        stream.SetPosition(streamSize - kPaletteTail);
        uint8_t tail[kPaletteTail];
        stream.ReadBuffer(tail, kPaletteTail);
        closingPalette = tail[0] == kPaletteMarker;
        // Back to the pixel data, whether or not the marker was found; the reads below start from
        // here.
        stream.SetPosition(dataStart);
        if (closingPalette) {
          const uint8_t* data[1] = {tail + 1};
          SetPalette(cm.CreateColorPalette(data, pdlInterlaced8Triple, 256, false));
        }
      }
      if (!closingPalette && h.paletteInfo == 2) SetPalette(cm.CreateGrayPalette(false));
    }
  }

  const int64_t w = p.Width, height = p.Height;
  // Each plane's line must hold the row's pixels.
  if (w > 0 && int64_t(h.bytesPerLine) < (w * h.bitsPerPixel + 7) / 8) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  const int64_t rowBytes = int64_t(h.planes) * h.bytesPerLine;
  // The closing palette is no pixel data; without its marker the bytes are.
  const int64_t dataSize = streamSize - dataStart - (closingPalette ? kPaletteTail : 0);
  // A run of the encoding covers at most 63 bytes in two. Plain data may end
  // early, but a file holding not even a 64th of its rows is no picture.
  const bool encoded = p.Compression == icRunLength;
  // Both ratios are bits of file for each byte of picture: two bytes, 16 bits, for 63, or 8 bits
  // for 64. The test stands before SetSize and the pixel buffer, as both take their size from the
  // header.
  if (!IEPixelBudget(w, height) || !IEPixelBudget(rowBytes, height, dataSize, encoded ? 16.0 / 63.0 : 8.0 / 64.0))
    GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  SetSize(static_cast<int>(w), static_cast<int>(height));

  // The pixel area is as large as the header says; data that end before it
  // is filled were cut short.
  std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes * height));
  // Plain data are read up to the picture's size, so they fit into pixels and the stream stops at
  // the first byte behind them. Encoded data are taken whole, as their packed length is not known
  // beforehand.
  std::vector<uint8_t> data = IEReadStreamBytes(stream, encoded ? dataSize : std::min<int64_t>(dataSize, rowBytes * height));
  size_t filled = data.size(), used = data.size();
  if (encoded) {
    TPCXRLEDecoder decoder;
    // Decode tells how many input bytes were used, Written how many picture bytes came out; the
    // two checks below need one each.
    used = decoder.Decode(data, pixels);
    filled = decoder.Written();
  } else {
    std::copy(data.begin(), data.end(), pixels.begin());
  }
  if (filled < pixels.size()) GraphicErrorFmt(pic_msg::CutShort, kWord);
  // A palette marker right behind the pixels with less than a palette after
  // it: the closing palette was cut short.
  const int64_t rest = streamSize - dataStart - static_cast<int64_t>(used);
  if (PixelFormat() == pf8bit && !closingPalette && rest > 0 && rest < kPaletteTail) {
    uint8_t marker = 0;
    // The index is within data: without a closing palette all the remaining bytes were requested,
    // and rest > 0 means some were not used. In the plain case the marker is the next unread byte.
    if (encoded) marker = data[used];
    else stream.ReadBuffer(&marker, 1);
    if (marker == kPaletteMarker) GraphicErrorFmt(pic_msg::CutShort, kWord);
  }
  EndProgress();
  StartProgress(pic_msg::Transfering);
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels.data() + y * rowBytes;
    uint8_t* out = ScanLine(static_cast<int>(y));
    if (fourPlanes) {
      const int64_t q = rowBytes / 4;
      for (int64_t x = 0; x < w; ++x) {
        const int shift = 7 - static_cast<int>(x & 7);
        const int64_t at = x >> 3;
        uint8_t v = 0;
        // Plane 3 gives the highest bit: a pixel set in planes 0 and 2 becomes binary 0101, colour
        // 5. For x = 10 the bit is in byte 1 of each plane, shifted down by 5.
        for (int k = 3; k >= 0; --k) v = static_cast<uint8_t>((v << 1) | ((row[k * q + at] >> shift) & 1));
        // The even pixel comes first and overwrites the whole byte, clearing the low half; the odd
        // one is then added to it. Going through x in another order would lose pixels.
        out[x / 2] = (x & 1) ? static_cast<uint8_t>(out[x / 2] | v) : static_cast<uint8_t>(v << 4);
      }
    } else if (rgb) {
      // The planes of a row follow one another, each bytesPerLine long, padding included.
      const int64_t q = rowBytes / 3;
      const uint8_t* planes[3] = {row, row + q, row + 2 * q};
      cm.ConvertRow(planes, out, static_cast<uint32_t>(w), 0xFF);
    } else {
      cm.ConvertRow(row, out, static_cast<uint32_t>(w), 0xFF);
    }
    RowProgress(static_cast<int>(y), static_cast<int>(height));
  }
}
