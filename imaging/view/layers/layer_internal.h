#pragma once
// Where the renderer records a layer's last drawing: the place hit tests and
// the mouse read. A host reads it through the layer's getters only.
#include "imaging/view/layers/layer.h"

struct TIELayerDrawnState {
  static TRect& ClientRect(TIELayer& layer) { return layer.clientRect_; }
  static std::array<int32_t, 8>& DrawnArea(TIELayer& layer) { return layer.drawnArea_; }
  static std::array<TPoint, 4>& RotatedCorners(TIELayer& layer) { return layer.rotatedCorners_; }
};
