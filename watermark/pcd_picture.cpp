/*
 * Recognises a Photo-CD image pack, fills in its properties and decodes the 768 x 512 Base image
 * to 24-bit BGR. Loading reads the header through ReadImageProperties, goes back to the start of
 * the pack and skips to the image data. Luma and the two half-size chroma planes are read in full,
 * the chroma is enlarged, and the rows are then converted one by one, turned if needed. The stream
 * is therefore finished with before the bitmap gets its size.
 */
#include "watermark/pcd_picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/byte_reader.h"

namespace {

constexpr const char* kWord = "PCD";
constexpr int64_t kSector = 2048;
constexpr int kHeaderSize = 6144;
constexpr int kBaseWidth = 768, kBaseHeight = 512;
constexpr uint32_t kBaseIndex = 2;

bool isOverview(const uint8_t* b) { return std::memcmp(b, "PCD_OPA", 7) == 0; }
// The second mark lies at byte 2048, so the buffer must hold at least 2051 bytes; both callers
// pass a whole header.
bool isPack(const uint8_t* b) { return isOverview(b) || std::memcmp(b + 2048, "PCD", 3) == 0; }

}  // namespace

bool TPCDGraphic::CanLoad(TStream& stream) const {
  const int64_t pos = stream.Position();
  bool ok = false;
  if (stream.Size() - pos > kHeaderSize) {
    std::vector<uint8_t> b(kHeaderSize);
    ok = stream.Read(b.data(), kHeaderSize) == kHeaderSize && isPack(b.data());
  }
  // The position is put back whatever the answer, so another reader can test the same stream.
  stream.SetPosition(pos);
  return ok;
}

bool TPCDGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  std::vector<uint8_t> b(kHeaderSize);
  stream.ReadBuffer(b.data(), kHeaderSize);
  if (!isPack(b.data())) return false;
  TImageProperties& p = ImageProperties();
  p.OverviewMode = isOverview(b.data());
  // An overview pack is described at the smallest size whatever index was asked for; larger
  // indexes stop at 5. Index 2 gives 192 << 2 = 768 by 128 << 2 = 512.
  const uint32_t i = p.OverviewMode ? 0 : std::min<uint32_t>(imageIndex, 5);
  p.Rotation = b[3586] & 3;
  p.Width = 192 << i;
  p.Height = 128 << i;
  // Quarter turns exchange the sides, so the properties give the size as shown, not as stored.
  if (p.Rotation == 1 || p.Rotation == 3) std::swap(p.Width, p.Height);
  p.Scheme = skPhotoYCC;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  p.BitsPerPixel = 24;
  p.Compression = i <= 2 ? icNone : icPhotoCdHuffman;
  p.ImageTotal = static_cast<uint16_t>(b[10] << 8 | b[11]);
  return true;
}

void TPCDGraphic::LoadFromStream(TStream& stream) {
  BeginLoad(stream);
  // A file that is no image pack is refused, not shown as an empty picture.
  if (!ReadImageProperties(stream, kBaseIndex)) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  TImageProperties& p = ImageProperties();
  // The header read moved the stream, and the seek below counts from the start of the pack.
  stream.SetPosition(BasePosition());
  ProgressRect() = Rect(0, 0, p.Width, 1);
  StartProgress(pic_msg::Preparing);
  const ProgressEnd guard{this};
  p.Width = kBaseWidth;
  p.Height = kBaseHeight;
  stream.Seek((p.OverviewMode ? 5 : 96) * kSector, soCurrent);
  // The Base image: two luma rows and a row of each chroma plane per pair.
  constexpr int64_t kBaseBytes = int64_t(kBaseWidth) * kBaseHeight * 3 / 2;
  // 768 * 512 * 3 / 2 = 589824 bytes are needed; checking now refuses a short file before the
  // planes are allocated.
  if (stream.Size() - stream.Position() < kBaseBytes) throw EReadError(rtl_msg::ReadError);
  const size_t planeSize = size_t(kBaseWidth) * kBaseHeight;
  // The chroma planes get full size although a quarter is read, since the enlarged samples end up
  // in the same buffers.
  std::vector<uint8_t> luma(planeSize), chroma1(planeSize), chroma2(planeSize);
  TColorManager& cm = ColorManager();
  cm.SetSourceScheme(skPhotoYCC);
  cm.SetSourceSampleBits(8);
  cm.SetSourceSampleCount(3);
  cm.SetTargetScheme(skBGR);
  cm.SetTargetSampleBits(8);
  cm.SetTargetSampleCount(3);
  SetPixelFormat(pf24bit);
  const float weights[3] = {0.2125f, 0.7154f, 0.0721f};
  cm.SetChromaParameters(weights, 2, 2);
  EndProgress();

  StartProgress(pic_msg::LoadingData);
  for (int y = 0; y < kBaseHeight; y += 2) {
    NotifyProgress(psRunning, static_cast<uint8_t>((y * 100 + kBaseHeight / 2) / kBaseHeight), false);
    stream.ReadBuffer(luma.data() + size_t(y) * kBaseWidth, 2 * kBaseWidth);
    // Chroma rows hold 384 samples but are placed 768 apart, the row distance passed to
    // UpsamplePlane. Luma rows y and y + 1 share chroma row y / 2.
    stream.ReadBuffer(chroma1.data() + size_t(y / 2) * kBaseWidth, kBaseWidth / 2);
    stream.ReadBuffer(chroma2.data() + size_t(y / 2) * kBaseWidth, kBaseWidth / 2);
  }
  EndProgress();
  StartProgress(pic_msg::Upsampling);
  NotifyProgress(psRunning, 80, false);
  UpsamplePlane(kBaseWidth / 2, kBaseHeight / 2, kBaseWidth, chroma1);
  NotifyProgress(psRunning, 100, false);
  UpsamplePlane(kBaseWidth / 2, kBaseHeight / 2, kBaseWidth, chroma2);
  EndProgress();

  const bool turned = p.Rotation == 1 || p.Rotation == 3;
  ProgressRect() = Rect(0, 0, turned ? kBaseHeight : kBaseWidth, 1);
  StartProgress(pic_msg::Transfering);
  SetSize(turned ? kBaseHeight : kBaseWidth, turned ? kBaseWidth : kBaseHeight);
  std::vector<uint8_t> row(size_t(kBaseWidth) * 3);
  for (int y = 0; y < kBaseHeight; ++y) {
    const size_t at = size_t(y) * kBaseWidth;
    const uint8_t* planes[3] = {luma.data() + at, chroma1.data() + at, chroma2.data() + at};
    if (!turned) {
      cm.ConvertRow(planes, ScanLine(y), kBaseWidth, 0xFF);
    } else {
      cm.ConvertRow(planes, row.data(), kBaseWidth, 0xFF);
      for (int x = 0; x < kBaseWidth; ++x) {
        uint8_t* out = p.Rotation == 1 ? ScanLine(kBaseWidth - 1 - x) + 3 * y : ScanLine(x) + 3 * (kBaseHeight - 1 - y);
        std::memcpy(out, row.data() + 3 * x, 3);
      }
    }
    RowProgress(y, kBaseHeight);
  }
}
