// Inputs that once broke the layers or objects reader under the fuzzer
// (tests/data/fuzz/<reader>/), loaded as the batch loads them: each must now
// be refused with a reason, never raise or crash.
#include <gtest/gtest.h>

#include "tests/fuzz_fixtures.h"

#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"

TEST(ViewFuzzRegression, DrawnFilesAreRefusedCleanly) {
  for (const char* reader : {"layers_reader", "objects_reader"}) {
    const auto files = FuzzFixtures(reader);
    ASSERT_FALSE(files.empty()) << reader;
    for (const auto& f : files) {
      SCOPED_TRACE(f.filename().string());
      TIEBitmap picture;
      TDudarEzIO io;
      io.AttachBitmap(&picture);
      EXPECT_NO_THROW(io.LoadFromFile(f.string()));
      EXPECT_TRUE(io.Aborting);
      EXPECT_FALSE(io.AbortReason.empty());
    }
  }
}

// Inputs that are pictures after all (tests/data/fuzz/<reader>/drawn/): a
// cropped layer placed at the far end of the coordinate range merges whole.
TEST(ViewFuzzRegression, DrawnFilesAtTheEndsOfTheRangeMerge) {
  const auto files = FuzzFixtures("layers_reader/drawn");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TIEBitmap picture;
    TDudarEzIO io;
    io.AttachBitmap(&picture);
    EXPECT_NO_THROW(io.LoadFromFile(f.string()));
    EXPECT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_GT(int64_t(picture.Width()) * picture.Height(), 0);
  }
}
