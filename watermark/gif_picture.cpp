/*
 * Recognises GIF streams, reads their basic properties and decodes the first image into an 8-bit
 * palette bitmap. CanLoad only peeks at the signature, while ReadImageProperties walks the headers
 * up to the first image descriptor. LoadFromStream walks the same bytes again, now keeping the
 * colour tables, then gathers the image data, runs it through TGIFLZWDecoder and copies the rows
 * into place. It takes size and interlacing from the image properties instead of the descriptors
 * it passes, so these must be filled in before they are used.
 */
#include "watermark/gif_picture.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/sysutils.h"
#include "watermark/decoders.h"

namespace {

constexpr const char* kWord = "GIF";
constexpr uint8_t kExtension = '!', kImage = ',', kTrailer = ';';
// A code of at least two bits can stand for a string of up to 4096 bytes.
constexpr double kLzwMinBitsPerPixel = 8.0 / (4 * 4096);

uint8_t readByte(TStream& s) {
  uint8_t b = 0;
  s.ReadBuffer(&b, 1);
  return b;
}

void skipSubBlocks(TStream& s) {
  for (uint8_t size = readByte(s); size != 0; size = readByte(s)) s.Seek(size, soCurrent);
}

// Reads up to the next image separator or the trailer and answers it. Every
// extension, whatever its label, is skipped by its sub-blocks.
uint8_t skipGifExtensions(TStream& s) {
  // A byte that is none of the three markers is passed over, so stray bytes between blocks do no
  // harm to the search.
  for (;;) {
    const uint8_t b = readByte(s);
    if (b == kImage || b == kTrailer) return b;
    if (b == kExtension) {
      readByte(s);  // label
      skipSubBlocks(s);
    }
  }
}

// The low three bits of flags give the size: 7 means 2 << 7, that is 256 entries in 768 bytes. The
// file stores red, green, blue; the entries are filled in the order blue, green, red.
std::vector<TRGBQuad> readColorTable(TStream& s, uint8_t flags) {
  const size_t n = size_t(2) << (flags & 7);
  std::vector<uint8_t> raw(3 * n);
  s.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
  std::vector<TRGBQuad> pal(n);
  for (size_t i = 0; i < n; ++i) pal[i] = TRGBQuad{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i], 0};
  return pal;
}

// Needs three readable bytes. Case is ignored and the version is not looked at.
bool isGif(const uint8_t* b) {
  return std::toupper(b[0]) == 'G' && std::toupper(b[1]) == 'I' && std::toupper(b[2]) == 'F';
}

}  // namespace

bool TGIFGraphic::CanLoad(TStream& stream) const {
  const int64_t pos = stream.Position();
  bool ok = false;
  if (stream.Size() - pos > 22) {
    uint8_t b[3];
    ok = stream.Read(b, 3) == 3 && isGif(b);
  }
  // The position is put back whatever the answer, so that the stream can be loaded or tried by
  // another format.
  stream.SetPosition(pos);
  return ok;
}

bool TGIFGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  uint8_t sig[6];
  stream.ReadBuffer(sig, 6);
  if (!isGif(sig)) return false;
  TImageProperties& p = ImageProperties();
  // Takes the two digits only: "89a" gives 89.
  p.FormatVersion = static_cast<uint32_t>(StrToInt(std::string(reinterpret_cast<const char*>(sig + 3), 2)));
  uint8_t screen[7];
  stream.ReadBuffer(screen, 7);
  TByteReader r(screen, 7);
  const uint16_t screenWidth = r.U16LE(), screenHeight = r.U16LE();
  const uint8_t flags = r.U8();
  p.Scheme = skIndexed;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.Compression = icLzw;
  if (flags & 0x80) {
    p.BitsPerSample = static_cast<uint8_t>((flags & 7) + 1);
    // Steps over the global colour table, which only LoadFromStream needs. A size field of 2 means
    // 8 entries, thus 24 bytes.
    stream.Seek(3 * (int64_t(2) << (flags & 7)), soCurrent);
  }
  // If the trailer comes first, size and interlacing are not set here and the answer is still
  // true.
  if (skipGifExtensions(stream) == kImage) {
    uint8_t d[9];
    stream.ReadBuffer(d, 9);
    TByteReader dr(d, 9);
    // The image's left and top offsets are not used.
    dr.Skip(4);
    const uint16_t w = dr.U16LE(), h = dr.U16LE();
    const uint8_t imageFlags = dr.U8();
    // A size of 0 in the image descriptor falls back to that of the logical screen.
    p.Width = w ? w : screenWidth;
    p.Height = h ? h : screenHeight;
    p.LocalPalette = imageFlags & 0x80;
    if (p.LocalPalette) p.BitsPerSample = static_cast<uint8_t>((imageFlags & 7) + 1);
    p.IsInterlaced = imageFlags & 0x40;
  }
  p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
  return true;
}

void TGIFGraphic::LoadFromStream(TStream& stream) {
  BeginPictureLoad(stream, kWord, pic_msg::Preparing);
  const TImageProperties& p = ImageProperties();
  const ProgressEnd guard{this};
  stream.Seek(6, soCurrent);
  SetPixelFormat(pf8bit);
  uint8_t screen[7];
  stream.ReadBuffer(screen, 7);
  if (screen[4] & 0x80) SetPalette(readColorTable(stream, screen[4]));
  if (skipGifExtensions(stream) != kImage) return;
  EndProgress();
  StartProgress(pic_msg::LoadingData);
  uint8_t d[9];
  stream.ReadBuffer(d, 9);
  // Set after the global table, so a local one replaces it.
  if (d[8] & 0x80) SetPalette(readColorTable(stream, d[8]));
  const uint8_t codeSize = readByte(stream);
  // The code table holds 4096 entries: wider first codes cannot be decoded.
  if (codeSize > 11) GraphicErrorFmt(pic_msg::CompressionError, kWord);
  // The image data: sub-blocks up to a size of 0 or the end of the stream.
  std::vector<uint8_t> data;
  bool endedEarly = false;
  for (;;) {
    uint8_t size = 0;
    if (stream.Read(&size, 1) != 1) {
      endedEarly = true;
      break;
    }
    if (size == 0) break;
    const size_t at = data.size();
    data.resize(at + size);
    const int64_t got = stream.Read(data.data() + at, size);
    // Trims the buffer to the bytes that really came: a sub-block of 255 with only 100 left in the
    // stream adds 100. What was read up to there is still decoded.
    data.resize(at + static_cast<size_t>(std::max<int64_t>(got, 0)));
    if (got < size) {
      endedEarly = true;
      break;
    }
  }
  const int64_t w = p.Width, h = p.Height;
  if (w == 0 || h == 0) return;
  // Checked before the bitmap and the pixel buffer are allocated, as a few header bytes can claim
  // a huge picture.
  if (!IEPixelBudget(w, h, static_cast<int64_t>(data.size()), kLzwMinBitsPerPixel))
    GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  SetSize(static_cast<int>(w), static_cast<int>(h));
  std::vector<uint8_t> pixels(static_cast<size_t>(w * h));
  TGIFLZWDecoder decoder(codeSize);
  decoder.Decode(data, pixels);
  // A file that lacks only its terminator is whole when its pixels are;
  // codes that end (by the end code or by running out) before the last
  // pixel leave a picture that is not all there.
  if (decoder.Written() < pixels.size())
    GraphicErrorFmt(endedEarly ? pic_msg::CutShort : pic_msg::CompressionError, kWord);
  EndProgress();
  StartProgress(pic_msg::Transfering);
  const uint8_t* row = pixels.data();
  if (p.IsInterlaced) {
    // Rows arrive in four passes while row moves straight through the pixels. For a height of 10
    // the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int64_t y = kStart[pass]; y < h; y += kStep[pass], row += w) {
        std::memcpy(ScanLine(static_cast<int>(y)), row, static_cast<size_t>(w));
        // Reported in the last pass only, so that the progress does not start over with each pass.
        if (pass == 3) RowProgress(static_cast<int>(y), static_cast<int>(h));
      }
  } else {
    for (int64_t y = 0; y < h; ++y, row += w) {
      std::memcpy(ScanLine(static_cast<int>(y)), row, static_cast<size_t>(w));
      RowProgress(static_cast<int>(y), static_cast<int>(h));
    }
  }
}
