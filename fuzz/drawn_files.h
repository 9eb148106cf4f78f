#pragma once
// Start-up of the targets that read drawn files (layers and objects) as the
// batch reads them: the library with the view registered, and a drawing
// budget small enough that every input finishes quickly. With
// `programBudget` the work budget is the program's own, so that the files
// whose drawing costs the most are drawn as they are in a run; only the
// canvas is held to what the fuzzer's default memory limit holds. With
// FUZZ_PROGRAM_BUDGET set (fuzz::ProgramBudget) every limit is the
// program's, the canvas included.
#include <cstdint>

#include "fuzz/fuzz_common.h"
#include "imaging/core/library_startup.h"
#include "imaging/core/processing.h"
#include "imaging/io/image_io.h"
#include "imaging/view/view/view_startup.h"

namespace fuzz {

inline void StartDrawnFiles(bool programBudget = false) {
  IERegisterProcessingStartup();
  IERegisterImageIOStartup();
  IERegisterViewStartup();
  StaticInitialize();
  if (ProgramBudget()) return;
  TDrawBudget::TLimits& budget = TDrawBudget::ObjectLimits();
  if (programBudget) {
    budget.CanvasPixels = int64_t(1) << 22;
    return;
  }
  budget.CanvasPixels = int64_t(1) << 18;
  budget.MinCoverPixels = int64_t(1) << 20;
  budget.Glyphs = budget.Points = 1 << 14;
  budget.Objects = 1 << 12;
  // Metafiles among the pictures draw under the budget the player's own
  // target uses.
  LowerMetafileBudget();
}

}  // namespace fuzz
