// Inputs that once broke a container reader under the fuzzer
// (tests/data/fuzz/<reader>/): each must now fail cleanly.
#include <gtest/gtest.h>

#include "fuzz_fixtures.h"

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/video_frames.h"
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

// Video frames narrower than one pixel group claimed millions of rows from a
// few bytes: refused from the header, the container left empty.
TEST(CoreFuzzRegression, DibFramesRefusedFromTheirHeader) {
  const auto files = FuzzFixtures("dib_decode");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TMemoryStream ms;
    ms.LoadFromFile(f.string());
    const auto* p = static_cast<const uint8_t*>(ms.Memory());
    // The fuzz input's first byte chooses the layout; these keep the bits in the block.
    const std::span<const uint8_t> block(p + 1, static_cast<size_t>(ms.Size()) - 1);
    TIEBitmap bitmap(3, 2, ie24RGB);
    EXPECT_EQ(IEDecodeDIB(block, &bitmap), 0);
    EXPECT_TRUE(bitmap.IsUnallocated());
  }
}
