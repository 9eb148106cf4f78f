#pragma once
// The layers stream: every layer of a view (its drawing properties and its
// picture) in one stream. A 25-byte header ("DUDAREZLAYERS", version, image
// format, layer count), one record per layer with the offset of its picture,
// then the pictures, each zlib-compressed raw bitmap (format -1) or a file of
// the image format; a picture without pixels is in the raw form whatever the
// format.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "imaging/view/layers/layer.h"
#include "platform/byte_reader.h"
#include "platform/classes.h"

inline constexpr int32_t kLayersStreamVersion = 6;
inline constexpr int32_t kLayersRawFormat = -1;

// Whether the stream starts with the magic and a version above 0; the
// position is left where it was.
bool IsLayersStream(TStream& stream);

// Where the reader puts the layers it reads.
class TIELayersReadTarget {
public:
  virtual ~TIELayersReadTarget() = default;
  // Removes every layer but layer 0 (before the first record).
  virtual void RemoveExtraLayers() = 0;
  // Layer 0 for index 0, else a new layer appended for the index.
  virtual TIELayer& LayerFor(int32_t index) = 0;
};

struct TLayersReadOptions {
  // Loads a picture of an image format (not the raw form) from the stream's
  // position into `bitmap`; false when it cannot. Mask layers ask for their
  // own pixel format. Without it such pictures cannot be read.
  std::function<bool(TStream& stream, int32_t format, TIEBitmap& bitmap, bool isMask)> LoadPicture;
  // The largest picture a layer may hold, in pixels.
  int64_t MaxPixels = kIEMaxPixels;
  // The pixels all layers may hold together: records may share one picture
  // block, and each layer gets a copy of it.
  int64_t MaxTotalPixels = kIEMaxPixels;
  // The canvas the layers are merged onto, as their places and drawn sizes
  // make it: its pixels and its longest side.
  int64_t MaxCanvasPixels = kIEMaxPixels;
  int64_t MaxCanvasSide = int64_t(1) << 20;
};

enum TLayersReadResult : uint8_t {
  lrNotLayers,   // the magic does not match; nothing changed
  lrBadVersion,  // version 0 or below; the layers were not touched
  lrRead,        // every layer was read (also none)
  lrDamaged,     // a count, size or offset does not fit the bytes, or a picture failed; layers read stay
};

// Reads a layers stream from its position. `reason` names what was wrong.
TLayersReadResult ReadLayersStream(TStream& stream, TIELayersReadTarget& target, const TLayersReadOptions& options,
                                   std::string& reason);

struct TLayersWriteOptions {
  // Writes a layer's picture in an image format at the stream's position;
  // needed for formats other than the raw form.
  std::function<void(TStream& stream, int32_t format, TIEBitmap& bitmap)> SavePicture;
};

// Writes the layers at the stream's position. Image format 1 (TIFF) is
// written as 8 (PNG). Picture offsets count from the stream's first byte.
void WriteLayersStream(TStream& stream, std::span<TIELayer* const> layers, int32_t imageFormat,
                       const TLayersWriteOptions& options = {});
