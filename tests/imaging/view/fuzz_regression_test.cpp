// Inputs that once broke the layers or objects reader under the fuzzer
// (tests/data/fuzz/<reader>/), loaded as the batch loads them: each must now
// be refused with a reason, never raise or crash. Those that are pictures
// after all (<reader>/drawn/: a cropped layer at the far end of the
// coordinate range) load whole.
#include <gtest/gtest.h>

#include "tests/fuzz_fixtures.h"
#include "tests/imaging/view/view_test_support.h"

#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"

TEST(ViewFuzzRegression, DrawnFilesAreRefusedCleanlyOrDrawnWhole) {
  const struct {
    const char* folder;
    bool drawn;
  } sets[] = {{"layers_reader", false}, {"objects_reader", false}, {"layers_reader/drawn", true}};
  for (const auto& set : sets) {
    const auto files = FuzzFixtures(set.folder);
    ASSERT_FALSE(files.empty()) << set.folder;
    for (const auto& f : files) {
      SCOPED_TRACE(f.filename().string());
      TIEBitmap picture;
      TDudarEzIO io;
      io.AttachBitmap(&picture);
      EXPECT_NO_THROW(io.LoadFromFile(f.string()));
      EXPECT_EQ(io.Aborting(), !set.drawn) << io.GetAbortReason();
      if (set.drawn)
        EXPECT_GT(int64_t(picture.Width()) * picture.Height(), 0);
      else
        EXPECT_FALSE(io.GetAbortReason().empty());
    }
  }
}

// Layers placed far apart merge into a picture near the pixel limit: the
// program draws them within its time and memory (the merged picture is held
// once), which is too much for a test; with the canvas held to a megapixel
// each is refused with a reason before anything of that size is made.
TEST(ViewFuzzRegression, LayersMergedIntoTheLargestCanvasAreBoundedByTheCanvasBudget) {
  DrawBudgetScope budget;
  budget->CanvasPixels = int64_t(1) << 20;
  const auto files = FuzzFixtures("layers_reader/costly");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TIEBitmap picture;
    TDudarEzIO io;
    io.AttachBitmap(&picture);
    EXPECT_NO_THROW(io.LoadFromFile(f.string()));
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(io.GetAbortReason().empty());
  }
}
