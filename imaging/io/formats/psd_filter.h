#pragma once
// Photoshop documents: the merged picture, the layers and the image
// resources (resolution, IPTC, thumbnail, ICC profile, XMP), read and written.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/defs.h"
#include "imaging/core/mask.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "platform/classes.h"

// One layer of a document as the filter reads and writes it. The view turns
// these into its own layers (the I/O library does not know the view).
struct TPsdLayer {
  int32_t posX = 0, posY = 0;
  uint8_t opacity = 255;
  std::string name;
  bool visible = true;
  bool cropped = false;  // clipped to the layer below
  bool isMask = false;   // the user mask of the layer before it
  // The layer's size when it differs from its bitmap's (-1: the bitmap's);
  // the writer resamples the bitmap to it with `resampleFilter`.
  int32_t width = -1, height = -1;
  TResampleFilter resampleFilter = rfNone;
  // Owned, or borrowed from the caller (`shared`) when it stands for the picture.
  std::unique_ptr<TIEBitmap> ownBitmap;
  TIEBitmap* bitmap = nullptr;
};

struct TPsdReadOptions {
  bool headerOnly = false;
  // Layers go into the list even when the file has more than one.
  bool loadLayers = false;
  bool nativePixelFormat = false;
  bool getThumbnail = false;
  bool enableCms = false;
  // Layers read beside the merged picture (loadLayers not set) serve only
  // for their transparency: their colour channels are not decoded and each
  // layer's bitmap is a gray picture whose alpha channel is the layer's.
  bool layerAlphaOnly = false;
};

// "8BPS", version 1, 1 to 24 channels, 1 to 16 bits, a colour mode below 10.
// The position is left unchanged.
bool IsPsdStream(TStream& stream);

// Reads from the position. The merged picture goes into `bitmap` unless
// layers are read into `layers` with loadLayers set; with `layers` given and
// one layer in the file, that layer is read as well. Never raises: a damaged
// or cut file, or a colour mode and depth it cannot decode, sets the abort
// flag with a reason (the rows read stay in the picture). Layers read beside
// the merged picture never fail it: a layer channel that cannot be decoded is
// passed over.
void ReadPsdStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, std::vector<TPsdLayer>* layers,
                   TIOProgressRecord& progress, const TPsdReadOptions& options = {});

// Writes the picture, and the layers (mask layers after the layer they
// belong to), at the position. With no layers the picture is its own single
// layer. A picture without a colour mode (no format, float gray) sets the
// abort flag and writes nothing. Layer bitmaps are converted to the
// picture's mode and resampled to their size where they differ.
void WritePsdStream(TStream& stream, TIOParamsVals& params, TIOProgressRecord& progress,
                    std::vector<TPsdLayer>& layers, TIEBitmap& bitmap);

// What a view does with a document's layers. The view installs these (the I/O
// library never includes it); without them layers are neither loaded into
// nor saved from a view.
struct TPsdLayerHooks {
  // Whether the view attached to io takes layers (a view with layers).
  std::function<bool(TDudarEzIO& io)> ViewTakesLayers;
  // Gives the layers read to the attached view (it honours PsdReplaceLayers
  // and places a first layer that is not at the origin); called only when
  // PsdLoadLayers is set, the view takes layers and the file had some.
  std::function<void(TDudarEzIO& io, std::vector<TPsdLayer>& layers)> LoadLayers;
  // The attached view's layers (borrowed bitmaps) and their merged picture
  // in the pixel format of its first layer; false when it has none.
  std::function<bool(TDudarEzIO& io, std::vector<TPsdLayer>& layers, TIEBitmap& merged)> GatherLayers;
  // Empties the attached view's layers before a read that replaces them
  // (PsdLoadLayers and PsdReplaceLayers set, the view takes layers), so that
  // a document without layers lands in a view of one layer.
  std::function<void(TDudarEzIO& io)> RemoveLayers;
};
void IESetPsdLayerHooks(TPsdLayerHooks hooks);

// A document save queued on a thread must not read the view (the host zooms,
// scrolls and paints it meanwhile): its layers and merged picture are taken
// on the host's thread as the save is queued, copied, and owned by the
// queued operation. Null unless io saves to `type` (a document) on a thread,
// its view having layers.
struct TPsdQueuedLayers;
std::shared_ptr<TPsdQueuedLayers> IETakeQueuedPsdLayers(TDudarEzIO& io, TIOFileType type);
// Runs the queued save with those layers given to the document writer.
void IEWithQueuedPsdLayers(const std::shared_ptr<TPsdQueuedLayers>& layers, const std::function<void()>& save);

// The filter as the I/O component calls it (its row of the format table).
void ReadPsdForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask);
void WritePsdForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
