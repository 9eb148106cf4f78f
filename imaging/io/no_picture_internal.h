#pragma once
// The refusal of a load or save that has no picture to read into or write
// from: the abort flag with its reason, so the call never passes for done.
#include "imaging/io/image_io.h"

inline void RefuseNoPicture(TDudarEzIO& io) {
  io.SetAborting(true);
  io.SetAbortReason("no picture is attached");
}
