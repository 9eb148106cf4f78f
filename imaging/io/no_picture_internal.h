#pragma once
// The refusal of a load or save that has no picture to read into or write
// from: the abort flag with its reason, so the call never passes for done.
#include "imaging/io/image_io.h"

inline void RefuseNoPicture(TDudarEzIO& io) {
  io.SetAborting(true);
  io.SetAbortReason("no picture is attached");
}

// A save of a picture without pixels (a side of 0, or a size still waiting
// for its format) makes no file: a header of sizes with no rows after it is
// a damaged file, never one passed for saved. True when it refused.
inline bool RefuseEmptyPicture(TDudarEzIO& io) {
  if (!io.GetIEBitmap()->IsUnallocated()) return false;
  io.SetAborting(true);
  io.SetAbortReason("the picture to save is empty");
  return true;
}
