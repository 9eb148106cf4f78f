#include "imaging/view/layers/layers_stream.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "imaging/core/streams.h"
#include "imaging/core/zlib_streams.h"
#include "imaging/io/format_registry.h"
#include "imaging/view/layers/layer_internal.h"
#include "platform/byte_reader.h"

namespace {

constexpr char kMagic[13] = {'D', 'U', 'D', 'A', 'R', 'E', 'Z', 'L', 'A', 'Y', 'E', 'R', 'S'};
constexpr size_t kHeaderSize = 25;
constexpr int32_t kTiffFormat = 1, kPngFormat = 8;

// Fixed bytes of a record before its name (by version), and the least bytes
// a whole record takes.
size_t LeadBytes(int32_t version) { return 26 + (version >= 3 ? 1 : 0) + 9 + (version >= 3 ? 2 : 0); }
size_t MinRecordBytes(int32_t version) {
  size_t n = LeadBytes(version) + 8;
  if (version >= 3) n += 4 + 4 + 1;
  if (version >= 4) n += 1;
  if (version >= 6) n += 1;
  return n;
}

// Up to n bytes from the stream's position into `buf`. Callers hold n to the
// bytes left, from the stream's end taken once: asking a file's size is a
// system call, and a file of many records would ask it for every field.
void ReadUpTo(TStream& s, int64_t n, std::vector<uint8_t>& buf) {
  buf.resize(size_t(std::max<int64_t>(n, 0)));
  int64_t got = 0;
  try {
    IEReadStreamUpTo(s, buf.data(), static_cast<int64_t>(buf.size()), got);
  } catch (...) {
  }
  buf.resize(size_t(std::max<int64_t>(got, 0)));
}

// Reads the next n bytes of the stream into a reader over `buf`; false when
// the stream ends first.
bool Take(TStream& s, size_t n, std::vector<uint8_t>& buf, TByteReader& r) {
  ReadUpTo(s, static_cast<int64_t>(n), buf);
  r = TByteReader(buf);
  return buf.size() == n;
}

int64_t BytesLeft(TStream& s, int64_t end) { return end - s.Position(); }

// The raw bitmap form inflated no further than the picture its header
// declares needs, then read into `bitmap`.
bool LoadRawPicture(const std::vector<uint8_t>& packed, TIEBitmap& bitmap, int64_t maxPixels, std::string& reason) {
  TIEMemStream source(packed.data(), static_cast<int64_t>(packed.size()));
  TZDecompressionStream z(&source);
  std::vector<uint8_t> raw;
  // Grows by what the data gives, never by what its header claims.
  auto pull = [&](size_t n) {
    size_t want = n;
    while (want > 0) {
      const size_t step = std::min<size_t>(want, size_t(1) << 20);
      const size_t at = raw.size();
      raw.resize(at + step);
      int64_t got = 0;
      try {
        IEReadStreamUpTo(z, raw.data() + at, static_cast<int64_t>(step), got);
      } catch (const Exception&) {
      }
      raw.resize(at + static_cast<size_t>(got));
      if (static_cast<size_t>(got) < step) return false;
      want -= step;
    }
    return true;
  };
  if (!pull(20)) {
    reason = "Layers: picture data ends inside its header";
    return false;
  }
  TByteReader head(raw);
  head.Skip(16);
  const int32_t palette = head.I32LE();
  if (std::memcmp(raw.data(), "TIEBITMAPRAW", 12) != 0 || palette < 0 || palette > 256) {
    reason = "Layers: picture data is not a raw bitmap";
    return false;
  }
  if (!pull(size_t(palette) * 3 + 55)) {
    reason = "Layers: picture data ends inside its header";
    return false;
  }
  TByteReader r(raw);
  r.Skip(20 + size_t(palette) * 3);
  const int32_t width = r.I32LE(), height = r.I32LE();
  const uint8_t format = r.U8();
  r.Skip(1 + 4 + 8 + 8 + 16 + 1 + 4);
  const int32_t alignment = r.I32LE();
  if (width < 0 || height < 0 || format >= IEPixelFormatCount ||
      (int64_t(width) * height > 0 && (int64_t(width) > maxPixels / std::max(height, 1)))) {
    reason = "Layers: picture of " + std::to_string(width) + " x " + std::to_string(height) + " refused";
    return false;
  }
  const int64_t rows = IERowLengthInline(width, IEBitsOfFormat(static_cast<TIEBitmapPixelFormat>(format)),
                                         alignment > 0 && alignment <= 64 ? alignment : 32) * height;
  const int64_t alpha = IERowLengthInline(width, 8, 32) * height;
  pull(static_cast<size_t>(rows + 1 + alpha + 1));
  TIEMemStream full(raw.data(), static_cast<int64_t>(raw.size()));
  if (!bitmap.LoadRaw(full)) {
    reason = "Layers: picture data is damaged or cut short";
    return false;
  }
  return true;
}

}  // namespace

bool IsLayersStream(TStream& stream) {
  const int64_t pos = stream.Position();
  std::vector<uint8_t> buf;
  ReadUpTo(stream, kHeaderSize, buf);
  stream.SetPosition(pos);
  if (buf.size() < 17 || std::memcmp(buf.data(), kMagic, sizeof kMagic) != 0) return false;
  TByteReader r(buf);
  r.Skip(13);
  return r.I32LE() > 0;
}

namespace {

// One record's fields into `layer`, and the offset of its picture; an empty
// answer, or what was wrong.
std::string ReadRecord(TStream& stream, int64_t end, int32_t version, int64_t maxPixels, TIELayer& layer,
                       int64_t& offset) {
  std::vector<uint8_t> buf;
  TByteReader r;
  if (!Take(stream, LeadBytes(version), buf, r)) return "record cut short";
  layer.SetVisible(r.U8() != 0);
  layer.SetShowFrame(r.U8() != 0);
  layer.SetTransparency(r.I32LE());
  layer.SetPosX(r.I32LE());
  layer.SetPosY(r.I32LE());
  layer.SetCropped(r.U8() != 0);
  layer.SetLocked(r.U8() != 0);
  TIEMagnify magnify = layer.GetMagnify();
  magnify.Enabled = r.U8() != 0;
  const uint64_t rate = uint64_t(r.U32LE()) | (uint64_t(r.U32LE()) << 32);
  std::memcpy(&magnify.Rate, &rate, 8);
  magnify.Shape = r.U8();
  if (version >= 3) magnify.Source = r.U8();
  layer.SetMagnify(magnify);
  layer.SetOperation(r.U8());
  layer.SetWidth(r.I32LE());
  layer.SetHeight(r.I32LE());
  // The size the layer is drawn at: a magnifier's picture is made that large.
  if (int64_t(layer.GetDrawnWidth()) * layer.GetDrawnHeight() > maxPixels)
    return "drawn size " + std::to_string(layer.GetDrawnWidth()) + " x " + std::to_string(layer.GetDrawnHeight()) +
           " beyond the pixel limit";
  if (version >= 3) {
    layer.SetResampleFilter(static_cast<TResampleFilter>(r.U8()));
    layer.SetUseResampleFilter(r.U8() != 0);
    if (!Take(stream, 4, buf, r)) return "record cut short";
    const int64_t nameLength = std::max(r.I32LE(), 0);
    if (nameLength > BytesLeft(stream, end)) return "name longer than the stream";
    if (!Take(stream, static_cast<size_t>(nameLength), buf, r)) return "record cut short";
    layer.SetName(std::string(buf.begin(), buf.end()));
    if (!Take(stream, 4, buf, r)) return "record cut short";
    const int64_t userLength = std::max(r.I32LE(), 0);
    if (userLength > BytesLeft(stream, end)) return "user data longer than the stream";
    if (!Take(stream, static_cast<size_t>(userLength), buf, r)) return "record cut short";
    if (userLength > 0) layer.SetOwnedUserData(buf);
    if (!Take(stream, 1, buf, r)) return "record cut short";
    layer.SetIsMask(r.U8() != 0);
  }
  const size_t tail = (version >= 4 ? 1 : 0) + (version >= 6 ? 1 : 0) + 8;
  if (!Take(stream, tail, buf, r)) return "record cut short";
  if (version >= 4) layer.SetSelectable(r.U8() != 0);
  if (version >= 6) layer.SetDrawOuter(r.U8() != 0);
  const uint32_t low = r.U32LE(), high = r.U32LE();
  offset = static_cast<int64_t>((uint64_t(high) << 32) | low);
  TIELayerDrawnState::ClientRect(layer) = {};
  if (offset < 0 || offset > end - 4) return "picture offset outside the stream";
  return {};
}

// The pixels a raw picture at `offset` declares, from the first bytes of its
// packed data; -1 when they do not tell (the load then finds out).
int64_t PeekRawPixels(TStream& stream, int64_t end, int64_t offset) {
  std::vector<uint8_t> buf;
  TByteReader r;
  stream.SetPosition(offset);
  if (!Take(stream, 4, buf, r)) return -1;
  const int64_t packed = r.I32LE();
  if (packed < 0 || packed > BytesLeft(stream, end)) return -1;
  // The header (at most 843 bytes) never takes more than this many packed
  // bytes from a writer that compresses at all.
  std::vector<uint8_t> head;
  ReadUpTo(stream, std::min<int64_t>(packed, 4096), head);
  TIEMemStream source(head.data(), static_cast<int64_t>(head.size()));
  TZDecompressionStream z(&source);
  uint8_t raw[20 + 256 * 3 + 8];
  try {
    if (IEReadStreamUpTo(z, raw, 20) < 20 || std::memcmp(raw, "TIEBITMAPRAW", 12) != 0) return -1;
    const int32_t palette = TByteReader(std::span<const uint8_t>(raw + 16, 4)).I32LE();
    if (palette < 0 || palette > 256) return -1;
    const int64_t more = int64_t(palette) * 3 + 8;
    if (IEReadStreamUpTo(z, raw + 20, more) < more) return -1;
    TByteReader size(std::span<const uint8_t>(raw + 20 + palette * 3, 8));
    const int64_t width = size.I32LE(), height = size.I32LE();
    return width < 0 || height < 0 ? -1 : width * height;
  } catch (const Exception&) {
    return -1;
  }
}

// Whether the block at `offset` is a raw picture without pixels; the
// position is left at the block.
bool EmptyRawBlockAt(TStream& stream, int64_t end, int64_t offset) {
  const bool empty = PeekRawPixels(stream, end, offset) == 0;
  stream.SetPosition(offset);
  return empty;
}

// A raw picture block (its packed length, then the packed bytes) from the
// stream's position into `bitmap`.
bool ReadRawBlock(TStream& stream, int64_t end, TIEBitmap& bitmap, int64_t maxPixels, std::string& reason) {
  std::vector<uint8_t> buf;
  TByteReader r;
  if (!Take(stream, 4, buf, r)) {
    reason = "Layers: picture cut short";
    return false;
  }
  const int64_t packed = r.I32LE();
  if (packed < 0 || packed > BytesLeft(stream, end)) {
    reason = "Layers: picture longer than the stream";
    return false;
  }
  std::vector<uint8_t> data;
  ReadUpTo(stream, packed, data);
  return LoadRawPicture(data, bitmap, maxPixels, reason);
}

void WriteRawBlock(TStream& stream, TIEBitmap& bitmap, size_t index) {
  TMemoryStream packed;
  {
    TZCompressionStream z(&packed, 2);
    bitmap.SaveRaw(z);
    z.Finish();
  }
  const int64_t m = packed.Size();
  if (m > INT32_MAX) throw EWriteError("Layers: picture of layer " + std::to_string(index) + " too large");
  TByteWriter len;
  len.U32LE(static_cast<uint32_t>(m));
  stream.WriteBuffer(len.Data().data(), 4);
  stream.WriteBuffer(packed.Memory(), m);
}

}  // namespace

TLayersReadResult ReadLayersStream(TStream& stream, TIELayersReadTarget& target, const TLayersReadOptions& options,
                                   std::string& reason) {
  std::vector<uint8_t> buf;
  TByteReader r;
  // The stream does not grow while it is read.
  const int64_t end = stream.Size();
  if (!Take(stream, kHeaderSize, buf, r) || std::memcmp(buf.data(), kMagic, sizeof kMagic) != 0) {
    reason = "Layers: no layers header";
    return lrNotLayers;
  }
  r.Skip(13);
  const int32_t version = r.I32LE();
  const int32_t format = r.I32LE();
  const int32_t declared = r.I32LE();
  if (version <= 0) {
    reason = "Layers: version " + std::to_string(version);
    return lrBadVersion;
  }
  const int64_t count = std::max(declared, 0);
  if (count > 0 && BytesLeft(stream, end) / static_cast<int64_t>(MinRecordBytes(version)) < count) {
    reason = "Layers: " + std::to_string(count) + " layers do not fit in the stream";
    return lrDamaged;
  }
  const int64_t maxSingle = std::min(options.MaxPixels, options.MaxTotalPixels);
  auto overBudget = [&](int64_t pixels) {
    reason = "Layers: the layers' pictures hold " + std::to_string(pixels) +
             " pixels or more together, past the budget of " + std::to_string(options.MaxTotalPixels);
    return lrDamaged;
  };
  // Every record may name the same picture block: the pixels of all layers
  // are summed from the raw headers before any picture is made. Damage found
  // here is reported by the reading pass, at its layer.
  const int64_t recordsAt = stream.Position();
  if (format == kLayersRawFormat) {
    TIELayer scratch;
    std::map<int64_t, int64_t> seen;  // pixels by picture offset
    int64_t total = 0;
    for (int64_t i = 0; i < count; ++i) {
      int64_t offset = 0;
      if (!ReadRecord(stream, end, version, maxSingle, scratch, offset).empty()) break;
      const int64_t back = stream.Position();
      auto known = seen.find(offset);
      if (known == seen.end()) known = seen.emplace(offset, PeekRawPixels(stream, end, offset)).first;
      const int64_t pixels = known->second;
      stream.SetPosition(back);
      // A picture too large on its own is refused by the reading pass, at its layer.
      if (pixels > maxSingle) break;
      if (pixels > 0) total += pixels;
      // A drawn size of its own is drawn from a picture of that size.
      if (scratch.GetDrawnWidth() > 0 && scratch.GetDrawnHeight() > 0)
        total += int64_t(scratch.GetDrawnWidth()) * scratch.GetDrawnHeight();
      if (total > options.MaxTotalPixels) return overBudget(total);
    }
    stream.SetPosition(recordsAt);
  }
  target.RemoveExtraLayers();
  auto damaged = [&](const std::string& why, int64_t i) {
    reason = "Layers: layer " + std::to_string(i) + ": " + why;
    return lrDamaged;
  };
  int64_t used = 0;
  // The merged canvas spans layer 0 and every uncropped layer from the
  // origin, widened by the furthest a layer lies left of or above it.
  int64_t right = 0, bottom = 0, shiftX = 0, shiftY = 0;
  for (int64_t i = 0; i < count; ++i) {
    TIELayer& layer = target.LayerFor(static_cast<int32_t>(i));
    int64_t offset = 0;
    const std::string why = ReadRecord(stream, end, version, maxSingle, layer, offset);
    if (!why.empty()) return damaged(why, i);
    const int64_t back = stream.Position();
    stream.SetPosition(offset);
    const int64_t left = options.MaxTotalPixels - used;
    if (format == kLayersRawFormat) {
      std::string pictureWhy;
      if (!ReadRawBlock(stream, end, *layer.Bitmap(), std::min(maxSingle, left), pictureWhy)) {
        reason = pictureWhy + " (layer " + std::to_string(i) + ")";
        return lrDamaged;
      }
    } else if (EmptyRawBlockAt(stream, end, offset)) {
      // A layer without pixels has no file of an image format: the writer
      // stores it in the raw form. Only an empty picture is taken so.
      std::string pictureWhy;
      if (!ReadRawBlock(stream, end, *layer.Bitmap(), 0, pictureWhy)) {
        reason = pictureWhy + " (layer " + std::to_string(i) + ")";
        return lrDamaged;
      }
    } else {
      // A picture that is itself a layers or objects stream would be read by
      // this reader again, as deep as the file nests it.
      if (format == ioftVectObjects || format == ioftLayers || format == ioftLayersObjects || IsLayersStream(stream))
        return damaged("picture is itself a layers or objects stream; nested streams are refused", i);
      bool ok = false;
      std::string pictureWhy;
      try {
        ok = options.LoadPicture && options.LoadPicture(stream, format, *layer.Bitmap(), layer.GetIsMask());
      } catch (const Exception& e) {
        ok = false;
        pictureWhy = ": " + e.Message;
      }
      if (!ok) return damaged("picture of format " + std::to_string(format) + " cannot be read" + pictureWhy, i);
    }
    // A drawn size of 0 takes the picture's own; either side alone can make
    // the drawn picture huge.
    const int64_t drawnW = layer.GetDrawnWidth() > 0 ? layer.GetDrawnWidth() : layer.Bitmap()->Width();
    const int64_t drawnH = layer.GetDrawnHeight() > 0 ? layer.GetDrawnHeight() : layer.Bitmap()->Height();
    if (drawnW * drawnH > maxSingle)
      return damaged("drawn size " + std::to_string(drawnW) + " x " + std::to_string(drawnH) + " beyond the pixel limit", i);
    const int64_t pictureW = layer.Bitmap()->Width(), pictureH = layer.Bitmap()->Height();
    used += pictureW * pictureH;
    // Drawn at another size, the layer is drawn from a picture of that size
    // (a magnifier's own picture grows to it): held with the others.
    if (drawnW != pictureW || drawnH != pictureH) used += drawnW * drawnH;
    if (used > options.MaxTotalPixels) return overBudget(used);
    if (i == 0 || !layer.GetCropped()) {
      right = std::max(right, int64_t(layer.GetPosX()) + drawnW);
      bottom = std::max(bottom, int64_t(layer.GetPosY()) + drawnH);
    }
    if (!layer.GetCropped())
      shiftX = std::max(shiftX, -int64_t(layer.GetPosX())), shiftY = std::max(shiftY, -int64_t(layer.GetPosY()));
    const int64_t canvasW = right + shiftX, canvasH = bottom + shiftY;
    if (canvasW > options.MaxCanvasSide || canvasH > options.MaxCanvasSide ||
        (canvasW > 0 && canvasH > 0 && canvasH > options.MaxCanvasPixels / canvasW))
      return damaged("placed at (" + std::to_string(layer.GetPosX()) + ", " + std::to_string(layer.GetPosY()) +
                         "), the layers need a canvas of " + std::to_string(canvasW) + " x " + std::to_string(canvasH) +
                         ", beyond the canvas budget",
                     i);
    stream.SetPosition(back);
  }
  return lrRead;
}

void WriteLayersStream(TStream& stream, std::span<TIELayer* const> layers, int32_t imageFormat,
                       const TLayersWriteOptions& options) {
  if (imageFormat == kTiffFormat) imageFormat = kPngFormat;
  if (imageFormat != kLayersRawFormat && !options.SavePicture)
    throw EWriteError("Layers: no writer for image format " + std::to_string(imageFormat));
  TByteWriter w;
  w.Bytes(kMagic, sizeof kMagic);
  w.U32LE(static_cast<uint32_t>(kLayersStreamVersion));
  w.U32LE(static_cast<uint32_t>(imageFormat));
  w.U32LE(static_cast<uint32_t>(layers.size()));
  stream.WriteBuffer(w.Data().data(), static_cast<int64_t>(w.Size()));

  std::vector<int64_t> offsetAt;
  for (TIELayer* layer : layers) {
    TByteWriter rec;
    rec.U8(layer->GetVisible());
    rec.U8(layer->GetShowFrame());
    rec.U32LE(static_cast<uint32_t>(layer->GetTransparency()));
    rec.U32LE(static_cast<uint32_t>(layer->GetPosX()));
    rec.U32LE(static_cast<uint32_t>(layer->GetPosY()));
    rec.U8(layer->GetCropped());
    rec.U8(layer->GetLocked());
    rec.U8(layer->GetMagnify().Enabled);
    rec.Bytes(&layer->GetMagnify().Rate, 8);
    rec.U8(layer->GetMagnify().Shape);
    rec.U8(layer->GetMagnify().Source);
    rec.U8(layer->GetOperation());
    rec.U32LE(static_cast<uint32_t>(layer->GetDrawnWidth()));
    rec.U32LE(static_cast<uint32_t>(layer->GetDrawnHeight()));
    rec.U8(layer->GetResampleFilter());
    rec.U8(layer->GetUseResampleFilter());
    rec.U32LE(static_cast<uint32_t>(layer->GetName().size()));
    rec.Bytes(layer->GetName().data(), layer->GetName().size());
    const int32_t userLength = std::max(layer->UserDataLen(), 0);
    rec.U32LE(static_cast<uint32_t>(userLength));
    if (userLength > 0) rec.Bytes(layer->UserData(), static_cast<size_t>(userLength));
    rec.U8(layer->GetIsMask());
    rec.U8(layer->GetSelectable());
    rec.U8(layer->GetDrawOuter());
    stream.WriteBuffer(rec.Data().data(), static_cast<int64_t>(rec.Size()));
    offsetAt.push_back(stream.Position());
    const uint8_t zeros[8] = {};
    stream.WriteBuffer(zeros, 8);
  }
  for (size_t i = 0; i < layers.size(); ++i) {
    const int64_t at = stream.Position();
    TByteWriter off;
    off.U32LE(static_cast<uint32_t>(uint64_t(at)));
    off.U32LE(static_cast<uint32_t>(uint64_t(at) >> 32));
    stream.SetPosition(offsetAt[i]);
    stream.WriteBuffer(off.Data().data(), 8);
    stream.SetPosition(at);
    TIEBitmap& bitmap = *layers[i]->Bitmap();
    // No image format holds a picture without pixels: such a layer keeps
    // its place and properties with its picture in the raw form.
    if (imageFormat == kLayersRawFormat || int64_t(bitmap.Width()) * bitmap.Height() == 0) {
      WriteRawBlock(stream, bitmap, i);
    } else {
      options.SavePicture(stream, imageFormat, bitmap);
    }
    stream.Seek(0, soEnd);
  }
}
