// Inputs that once broke a container reader under the fuzzer
// (tests/data/fuzz/<reader>/): each must now fail cleanly.
#include <gtest/gtest.h>

#include "fuzz_fixtures.h"

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "platform/classes.h"


// Each fixture claims more pixels than it holds: the load is refused from the
// header alone and the bitmap keeps what it had.
TEST(CoreFuzzRegression, RawStreamRefusedFromItsHeader) {
  const auto files = FuzzFixtures("bitmap_raw");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TMemoryStream ms;
    ms.LoadFromFile(f.string());
    TIEBitmap bitmap;
    ASSERT_TRUE(bitmap.Allocate(3, 2, ie24RGB));
    EXPECT_FALSE(bitmap.LoadRaw(ms));
    EXPECT_EQ(bitmap.GetWidth(), 3);
    EXPECT_EQ(bitmap.GetHeight(), 2);
  }
}
