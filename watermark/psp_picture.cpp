/*
 * Loads a Paint Shop Pro picture by walking its tagged blocks and turning separate channel planes
 * into bitmap rows. LoadFromStream reads the attributes, sets up the colour manager and the plane
 * row size, then goes through the top-level blocks, passing layers to loadLayer, which has
 * readChannel fill planes_ and then merges them row by row. The format version in imageProperties_
 * decides how headers and chunks are laid out, so readAttributes must run before other blocks are
 * read. After each block the stream is set to the block's recorded end, however much of it was
 * consumed.
 */
#include "watermark/psp_picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include <zlib.h>

#include "platform/byte_reader.h"
#include "watermark/decoders.h"

namespace {

constexpr const char* kWord = "PSP";
constexpr const char kSignature[] = "Paint Shop Pro Image File";
constexpr size_t kSignatureLength = 25;
constexpr int kFileHeaderSize = 36;
// readAttributes uses the first 28 of these bytes; the remaining 14 are read but ignored.
constexpr int kAttributesSize = 42;
constexpr uint16_t kPaletteBlock = 2, kLayerStartBlock = 3, kLayerBlock = 4;
// Deflate cannot shrink data by more than about 1032:1.
constexpr double kDeflateRatio = 1032.0;

// The file header's signature and major version; 0 when it is not one.
uint16_t majorVersion(const uint8_t* header) {
  // Case is ignored in the comparison. The caller must supply at least 34 bytes, since the version
  // is taken from offsets 32 and 33.
  for (size_t i = 0; i < kSignatureLength; ++i)
    if (std::tolower(header[i]) != std::tolower(static_cast<unsigned char>(kSignature[i]))) return 0;
  return TByteReader(header + 32, 2).U16LE();
}

}  // namespace

bool TPSPGraphic::CanLoad(TStream& stream) const {
  const int64_t pos = stream.Position();
  bool ok = false;
  // A stream holding the 36-byte header and nothing more is refused, as no attribute block could
  // follow. The position is put back on either result, so another reader can probe the same
  // stream.
  if (stream.Size() - pos > kFileHeaderSize) {
    uint8_t b[kFileHeaderSize];
    ok = stream.Read(b, kFileHeaderSize) == kFileHeaderSize && majorVersion(b) >= 3;
  }
  stream.SetPosition(pos);
  return ok;
}

bool TPSPGraphic::readBlockHeader(TStream& stream, BlockHeader& header) {
  // Only a stream already at its end gives false, which is how the block loops finish normally.
  if (stream.Position() >= stream.Size()) return false;
  // Identifier, type, (version 3: the initial data length), total length.
  const bool v3 = imageProperties_.FormatVersion == 3;
  // Four identifier bytes, two of type and four of total length make 10; version 3 adds four for
  // the initial data length.
  const std::vector<uint8_t> record = ReadExactly(stream, v3 ? 14 : 10);
  TByteReader r(record);
  header.id0 = r.U8();
  r.Skip(3);
  header.type = r.U16LE();
  if (v3) r.Skip(4);
  header.totalLength = r.U32LE();
  // The total length counts from here, after the header. In version 5, a header at 100 with length
  // 50 has its data at 110 and ends at 160.
  header.dataStart = stream.Position();
  return true;
}

void TPSPGraphic::readAttributes(TStream& stream) {
  uint8_t b[kFileHeaderSize];
  stream.ReadBuffer(b, kFileHeaderSize);
  TImageProperties& p = imageProperties_;
  // Must be set before readBlockHeader is called, which chooses between the two header sizes by
  // it.
  p.FormatVersion = majorVersion(b);
  BlockHeader block;
  if (!readBlockHeader(stream, block)) throw EReadError(rtl_msg::ReadError);
  // After version 3 a chunk length comes first.
  const size_t lengthField = p.FormatVersion > 3 ? 4 : 0;
  const std::vector<uint8_t> a = ReadExactly(stream, lengthField + kAttributesSize);
  TByteReader r(a);
  r.Skip(lengthField);
  p.Width = r.I32LE();
  p.Height = r.I32LE();
  double resolution = 0;
  r.Bytes(&resolution, 8);
  const uint8_t unit = r.U8();
  const uint16_t compression = r.U16LE(), depth = r.U16LE();
  r.Skip(2 + 4);
  const uint8_t greyscale = r.U8();
  if (depth == 24) {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    p.Scheme = skRGB;
  } else {
    // The cap keeps a depth such as 256 from wrapping to 0 in the byte. Depths other than 1, 4 and
    // 8 are refused later, in LoadFromStream.
    p.BitsPerSample = static_cast<uint8_t>(std::min<uint16_t>(depth, 255));
    p.SamplesPerPixel = 1;
    p.Scheme = greyscale ? skGray : skIndexed;
  }
  p.BitsPerPixel = static_cast<uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
  switch (compression) {
    case 0: p.Compression = icNone; break;
    case 1: p.Compression = icRunLength; break;
    case 2: p.Compression = icDeflate; break;
    case 3: p.Compression = icJpeg; break;
    default: p.Compression = icUnset; break;
  }
  // Unit 2 is converted from centimetres to inches: 100 becomes 254.
  const double dpi = unit == 2 ? resolution * 2.54 : resolution;
  // Infinite or NaN values become 0, and the clamp keeps the rest within what a float can hold.
  p.ResolutionX = p.ResolutionY = std::isfinite(dpi) ? static_cast<float>(std::clamp(dpi, -1e30, 1e30)) : 0.0f;
  stream.SetPosition(block.end());
}

bool TPSPGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  const int64_t start = stream.Position();
  uint8_t b[kFileHeaderSize];
  stream.ReadBuffer(b, kFileHeaderSize);
  if (majorVersion(b) < 3) return false;
  // readAttributes reads the file header itself, so the stream goes back to its start once the
  // version is accepted.
  stream.SetPosition(start);
  readAttributes(stream);
  return true;
}

// Reads one channel block into the plane its type selects. planeRow_ and the compression must
// already be set by LoadFromStream, and the stream is left at the block's end.
void TPSPGraphic::readChannel(TStream& stream) {
  const TImageProperties& p = imageProperties_;
  BlockHeader block;
  if (!readBlockHeader(stream, block)) throw EReadError(rtl_msg::ReadError);
  // The information chunk: (after version 3) its length, the compressed and
  // uncompressed sizes, the bitmap and channel types.
  const bool sized = p.FormatVersion > 3;
  const int64_t infoStart = stream.Position();
  const std::vector<uint8_t> info = ReadExactly(stream, (sized ? 4 : 0) + 12);
  TByteReader r(info);
  // The length counts from its own first byte, so any fields beyond those read here are stepped
  // over. Version 3 has no length, and -1 means no jump.
  const int64_t infoEnd = sized ? infoStart + r.U32LE() : -1;
  const uint32_t compressedSize = r.U32LE(), uncompressedSize = r.U32LE();
  r.Skip(2);  // bitmap type
  const uint16_t channelType = r.U16LE();
  if (infoEnd >= 0) stream.SetPosition(infoEnd);
  // The type indexes planes_ directly, so the bound also protects the array. Channels of higher
  // types are skipped.
  if (channelType <= 3) {
    // Every plane the rows use holds all of them.
    const int64_t planeSize = planeRow_ * p.Height;
    // The declared size is only checked, never used to allocate. A larger one is accepted, since
    // the plane is sized from the picture.
    if (uncompressedSize < planeSize) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
    std::vector<uint8_t>& plane = planes_[channelType];
    plane.assign(static_cast<size_t>(planeSize), 0);
    if (p.Compression == icNone) {
      // Stored data shorter than the plane would leave its last rows blank.
      if (compressedSize < planeSize) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
      const std::vector<uint8_t> data = ReadExactly(stream, static_cast<uint64_t>(planeSize));
      std::copy(data.begin(), data.end(), plane.begin());
    } else {
      const std::vector<uint8_t> data = ReadExactly(stream, compressedSize);
      size_t written = 0;
      if (p.Compression == icRunLength) {
        TPSPRLEDecoder decoder;
        decoder.Decode(data, plane);
        written = decoder.Written();
      } else {
        TLZ77Decoder inflater(4, true);
        inflater.DecodeInit();
        inflater.Decode(data, plane);
        // The result and the byte count are taken before DecodeEnd. A zlib code outside the list
        // below is left to the byte count check, which catches output that stopped early.
        const int result = inflater.LastResult();
        written = inflater.Written();
        inflater.DecodeEnd();
        // Damaged deflate data are refused, not shown as an empty plane.
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR || result == Z_MEM_ERROR)
          GraphicErrorFmt(pic_msg::CompressionError, kWord);
      }
      // Data that give less than the plane are damaged, not a plane ending in zeros.
      if (written < plane.size()) GraphicErrorFmt(pic_msg::CompressionError, kWord);
    }
  }
  stream.SetPosition(block.end());
}

bool TPSPGraphic::loadLayer(TStream& stream, const BlockHeader& layer) {
  const TImageProperties& p = imageProperties_;
  const bool v3 = p.FormatVersion == 3;
  uint8_t layerType = 0;
  if (v3) {
    // Version 3 has a fixed 256 bytes ahead of the layer information; later versions have a chunk
    // length and a name with its own length.
    stream.Seek(256, soCurrent);
    uint8_t info[115];
    stream.ReadBuffer(info, 115);
    layerType = info[0];
  } else {
    const int64_t chunkStart = stream.Position();
    const std::vector<uint8_t> head = ReadExactly(stream, 6);
    TByteReader r(head);
    const uint32_t chunkLength = r.U32LE();
    stream.Seek(r.U16LE(), soCurrent);  // the layer's name
    uint8_t info[115];
    stream.ReadBuffer(info, 115);
    layerType = info[0];
    stream.SetPosition(chunkStart + chunkLength);
  }
  // Version 3 accepts only type 0, later versions 0 and 1. On false nothing of the picture has
  // changed, and the caller moves to the next layer.
  if (v3 ? layerType != 0 : layerType > 1) return false;
  // The bitmap information: (after version 3) its length, the bitmap and
  // channel counts.
  const int64_t bitmapStart = stream.Position();
  const std::vector<uint8_t> counts = ReadExactly(stream, v3 ? 4 : 8);
  TByteReader r(counts);
  const int64_t bitmapEnd = v3 ? -1 : bitmapStart + r.U32LE();
  r.Skip(2);  // bitmap count
  const uint16_t channels = r.U16LE();
  if (bitmapEnd >= 0) stream.SetPosition(bitmapEnd);
  TColorManager& cm = Converter();
  const bool colour = cm.TargetScheme() != skIndexed && cm.TargetScheme() != skGray;
  // A fourth channel is the picture's alpha.
  if (channels > 3 && colour) {
    // Switched before any row is converted, so that the colour manager and the rows from ScanLine
    // agree on four samples.
    cm.SetSourceScheme(skRGBA);
    cm.SetSourceSampleCount(4);
    cm.SetTargetSampleCount(4);
    cm.SetTargetScheme(skBGRA);
    SetPixelFormat(pf32bit);
  }
  // Emptied so that a channel this layer lacks is caught by the check below.
  for (auto& plane : planes_) plane.clear();
  for (uint16_t c = 0; c < channels && stream.Position() < layer.end(); ++c) readChannel(stream);
  EndProgress();
  StartProgress(pic_msg::Transfering);
  const bool alpha = cm.TargetScheme() == skBGRA;
  const size_t needed = colour ? (alpha ? 4 : 3) : 1;
  // Colour rows take red, green, blue and then plane 0 as alpha; grey and indexed pictures use
  // plane 0 alone.
  const int order[4] = {1, 2, 3, 0};
  const uint8_t* rows[4] = {};
  for (size_t k = 0; k < needed; ++k) {
    const int index = colour ? order[k] : 0;
    if (planes_[index].empty()) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
    rows[k] = planes_[index].data();
  }
  for (int32_t y = 0; y < p.Height; ++y) {
    if (colour) cm.ConvertRow(std::span<const uint8_t* const>(rows, needed), ScanLine(y), static_cast<uint32_t>(p.Width), 0xFF);
    else cm.ConvertRow(rows[0], ScanLine(y), static_cast<uint32_t>(p.Width), 0xFF);
    for (size_t k = 0; k < needed; ++k) rows[k] += planeRow_;
    RowProgress(y, p.Height);
  }
  EndProgress();
  return true;
}

void TPSPGraphic::LoadFromStream(TStream& stream) {
  const TKeepAlive::TScope keep;  // a handler may free this picture amid the load
  BeginPictureLoad(stream, kWord, pic_msg::Preparing);
  const TImageProperties& p = imageProperties_;
  // Empties the planes on every way out of the load, including an exception.
  struct Cleanup {
    TPSPGraphic* self;
    ~Cleanup() {
      for (auto& plane : self->planes_) plane = {};
    }
  } cleanup{this};
  readAttributes(stream);
  TColorManager& cm = Converter();
  cm.SetSourceFlags(0);
  cm.SetSourceSampleBits(p.BitsPerSample);
  cm.SetTargetSampleBits(p.BitsPerSample);
  cm.SetSourceSampleCount(p.SamplesPerPixel);
  cm.SetTargetSampleCount(p.SamplesPerPixel);
  cm.SetSourceScheme(p.Scheme);
  cm.SetTargetScheme(p.Scheme == skRGB ? skBGR : p.Scheme);
  SetPixelFormat(cm.PixelFormatFor(true));
  // Bytes in one plane row: a width of 10 gives 2 at one bit, 6 at four bits and 10 at eight.
  switch (p.BitsPerSample) {
    case 1: planeRow_ = (int64_t(p.Width) + 7) / 8; break;
    case 4: planeRow_ = int64_t(p.Width) / 2 + 1; break;
    case 8: planeRow_ = p.Width; break;
    default: GraphicErrorFmt(pic_msg::InvalidColorFormat, kWord);
  }
  // JPEG channels have no decoder here.
  if (p.Compression == icJpeg || p.Compression == icUnset)
    GraphicErrorFmt(pic_msg::NotSupported, pic_msg::CompressionScheme, kWord);
  // Checked before SetSize, so a tiny file claiming huge dimensions is refused before memory is
  // taken for them. A 24-bit pixel is expected to cost at least 24 / 1032, about 0.023 bits of
  // file.
  if (!IEPixelBudget(p.Width, p.Height, stream.Size() - basePosition_, p.BitsPerPixel / kDeflateRatio))
    GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  SetSize(p.Width, p.Height);
  EndProgress();

  // Every block is walked: a palette block may follow the layer it colours.
  bool loaded = false, layerStart = false, pastEnd = false;
  BlockHeader block;
  // The first block whose identifier does not begin with '~' ends the walk.
  while (readBlockHeader(stream, block) && block.id0 == '~') {
    pastEnd = pastEnd || block.end() > stream.Size();
    if (block.type == kPaletteBlock) {
      const size_t lengthField = p.FormatVersion > 3 ? 4 : 0;
      const std::vector<uint8_t> head = ReadExactly(stream, lengthField + 4);
      TByteReader r(head);
      r.Skip(lengthField);
      // The palette holds at most 256 entries.
      const uint32_t count = std::min<uint32_t>(r.U32LE(), 256);
      const std::vector<uint8_t> entries = ReadExactly(stream, uint64_t(count) * 4);
      const uint8_t* data[1] = {entries.data()};
      if (count > 0) SetPalette(cm.CreateColorPalette(data, pdlInterlaced8Quad, count, true));
    } else if (block.type == kLayerStartBlock && !loaded) {
      layerStart = true;
      BlockHeader sub;
      while (!loaded && stream.Position() < block.end() && readBlockHeader(stream, sub)) {
        StartProgress(pic_msg::LoadingData);
        // The first sub-block that is not a layer ends the search in this block.
        if (sub.type != kLayerBlock) break;
        loaded = loadLayer(stream, sub);
        stream.SetPosition(sub.end());
      }
    }
    stream.SetPosition(block.end());
  }
  // A whole file without a raster layer keeps its blank picture; one that
  // ends before its layers, or inside them, was cut short.
  if (!loaded && (pastEnd || (!layerStart && stream.Position() >= stream.Size())))
    GraphicErrorFmt(pic_msg::CutShort, kWord);
  // Left for a walk that met a block without '~' before any layer block and before the stream's
  // end.
  if (!loaded && !layerStart) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
}
