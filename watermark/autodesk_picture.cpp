/*
 * Recognises and decodes uncompressed 8-bit pictures: a 32-byte header, a 768-byte palette, then
 * one byte per pixel, row by row. CanLoad just peeks at the header, while ReadImageProperties
 * consumes it and records the size. LoadFromStream takes width and height from those properties,
 * so they must be filled before it sizes the bitmap.
 */
#include "watermark/autodesk_picture.h"

#include <vector>

#include "platform/byte_reader.h"

namespace {

constexpr const char* kWord = "Autodesk";
constexpr uint16_t kMagic = 0x9119;
constexpr int kHeaderSize = 32;
constexpr int kPaletteSize = 768;

}  // namespace

bool TAutodeskGraphic::CanLoad(TStream& stream) const {
  const int64_t pos = stream.Position();
  bool ok = false;
  if (stream.Size() - pos > kHeaderSize) {
    uint8_t b[12];
    if (stream.Read(b, 12) == 12) ok = TByteReader(b, 2).U16LE() == kMagic && b[10] == 8 && b[11] == 0;
  }
  // Put back whatever the answer, so the next read starts at the header again.
  stream.SetPosition(pos);
  return ok;
}

bool TAutodeskGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  uint8_t b[kHeaderSize];
  // A wrong magic leaves the stream two bytes on; success leaves it at the palette.
  stream.ReadBuffer(b, 2);
  if (TByteReader(b, 2).U16LE() != kMagic) return false;
  stream.ReadBuffer(b + 2, kHeaderSize - 2);
  TByteReader r(b + 2, kHeaderSize - 2);
  TImageProperties& p = ImageProperties();
  p.Width = r.U16LE();
  p.Height = r.U16LE();
  p.Scheme = skIndexed;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.BitsPerPixel = 8;
  p.Compression = icNone;
  return true;
}

void TAutodeskGraphic::LoadFromStream(TStream& stream) {
  BeginPictureLoad(stream, kWord, pic_msg::Transfering);
  const ProgressEnd guard{this};
  // Relative skip: the stream must stand at the header's start here, or palette and pixels are
  // read shifted.
  stream.Seek(kHeaderSize, soCurrent);
  uint8_t raw[kPaletteSize];
  stream.ReadBuffer(raw, kPaletteSize);
  // Components run from 0 to 63.
  std::vector<TRGBQuad> palette(256);
  // Stored red first, kept blue first; 63 becomes 252, which still fits a byte.
  for (int i = 0; i < 256; ++i)
    palette[i] = TRGBQuad{static_cast<uint8_t>(raw[3 * i + 2] * 4), static_cast<uint8_t>(raw[3 * i + 1] * 4),
                          static_cast<uint8_t>(raw[3 * i] * 4), 0};
  SetPixelFormat(pf8bit);
  SetPalette(palette);
  const int64_t w = ImageProperties().Width, h = ImageProperties().Height;
  if (w == 0 || h == 0) return;
  // A file far shorter than its rows is no picture; one a little short was cut.
  if (!IEPixelBudget(w, h, stream.Size() - stream.Position(), 1.0 / 8.0))
    GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  SetSize(static_cast<int>(w), static_cast<int>(h));
  for (int64_t y = 0; y < h; ++y) {
    // Rows are packed to w bytes, without padding.
    if (stream.Read(ScanLine(static_cast<int>(y)), w) < w) GraphicErrorFmt(pic_msg::CutShort, kWord);
    RowProgress(static_cast<int>(y), static_cast<int>(h));
  }
}
