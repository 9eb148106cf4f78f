// The bytes every resampling path writes, pinned: faster engines must give
// exactly what the reference engines gave, for every filter and source format,
// reducing, enlarging and both at once.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "imaging/core/bitmap.h"
#include "imaging/core/resample.h"

namespace {

// Folds the visible bytes of a bitmap into one 64-bit number, row by row from the top. Each byte
// is xored in before the multiply, so its position counts as well as its value: two swapped bytes
// normally change the result. Changing the start value, the multiplier or the order makes every
// recorded digest useless.
uint64_t Digest(TIEBitmap &b) {
  uint64_t h = 1469598103934665603ull;
  // Bytes that hold pixels, rounded up, so row padding stays out of the digest. A 1-bit row 20
  // wide gives (20 + 7) / 8 = 3 bytes; the last 4 bits of the third byte belong to no pixel but
  // are hashed too. The cast comes first so that the product is formed in size_t.
  const size_t n = (static_cast<size_t>(b.GetWidth()) * b.GetBitsPerPixel() + 7) / 8;
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    // The row pointer is fetched anew for each y, because rows of a file-backed bitmap are valid
    // only one at a time.
    const uint8_t *row = b.Scanline(y);
    for (size_t i = 0; i < n; ++i) h = (h ^ row[i]) * 1099511628211ull;
  }
  return h;
}

// Noise over smooth gradients and hard edges: every weight shows in the sum.
void Fill(TIEBitmap &b) {
  // A fixed seed that runs on from row to row gives the same picture for the same size and format
  // on each call. The recorded digests depend on it.
  uint32_t seed = 7;
  const size_t n = (static_cast<size_t>(b.GetWidth()) * b.GetBitsPerPixel() + 7) / 8;
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    uint8_t *row = b.Scanline(y);
    for (size_t i = 0; i < n; ++i) {
      // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
      seed = seed * 1664525u + 1013904223u;
      // A checkerboard of blocks 9 bytes wide and 5 rows high. It counts bytes, not pixels, so an
      // edge can fall between the channels of one pixel.
      const int edge = ((i / 9 + y / 5) & 1) ? 90 : 0;
      // The top four bits of the seed add noise of 0 to 15. The first byte has no gradient and no
      // edge, and its seed 1025555898 >> 28 gives 3, so it is 3. Sums above 255 wrap, which adds
      // further hard steps.
      row[i] = static_cast<uint8_t>((static_cast<int>(i) * 3 + y * 5 + edge + static_cast<int>(seed >> 28)) & 255);
    }
  }
}

// Source width and height, then destination width and height.
struct Size {
  int32_t w, h, w2, h2;
};

}  // namespace

TEST(ResampleBytes, EveryFilterFormatAndDirectionGivesThePinnedBytes) {
  // In order: both sides reduced, both enlarged, and width reduced while height grows. The
  // position in this list is the second half of the table key, so new sizes go at the end.
  const Size sizes[] = {{53, 41, 20, 15}, {13, 11, 31, 29}, {40, 9, 17, 22}};
  // The table is keyed by the numeric values of these enumerators, so renumbering the enum breaks
  // the lookup even when the pixels are unchanged.
  const TIEBitmapPixelFormat formats[] = {ie24RGB, ie8g, ie1g, ieRGB48};
  // {format, size index} -> digest for filters 0..13, recorded from the
  // reference engines.
  const std::map<std::pair<int, int>, std::array<uint64_t, 14>> expected = {
      {{5, 0},
       {0x5d3fabb8f057e54cull, 0x8dd2c5f8d86f0a40ull, 0x9c9d8e6cbcc63f79ull, 0xdfb8cc1111405937ull,
        0xe1b7e3256264ab76ull, 0x63cb1888cef9f660ull, 0xe19cb1b2fffabeecull, 0x469731eab09a430aull,
        0x8dd2c5f8d86f0a40ull, 0x893ce571b556c83full, 0xf453934b86b76138ull, 0xf453934b86b76138ull,
        0xdc1ff1f2b782afa6ull, 0x525fac1002079288ull}},
      {{5, 1},
       {0x5923d59fb41ccb1cull, 0x188d66173120224dull, 0x522ed01d5ca0e2a3ull, 0x22954d23a9a750afull,
        0xdc54024127e07ca6ull, 0xfc79bbf74526ffa9ull, 0xb1b0d9f25ac8b89bull, 0xd7f348db47d7ce0bull,
        0x188d66173120224dull, 0x2793e9d5f7702f93ull, 0x84271f659efbfaefull, 0x33cdbb0fb2946665ull,
        0x2d081c2226c765c9ull, 0x1ce8de58d3d0b5bcull}},
      {{5, 2},
       {0x047864b8830c5990ull, 0xc59631d3e9ad93cfull, 0xf83ee127d030ca52ull, 0xf981d61c309f0e3eull,
        0x72d78b1fa218ffdeull, 0xdd9027e75943483full, 0x115adb5a8e641318ull, 0x78c15014bd37cbeeull,
        0xc59631d3e9ad93cfull, 0xf980e81d1d247205ull, 0x2d7f7d2f4db66a3dull, 0x447161fa270ed2c9ull,
        0x2b3b897b73be8067ull, 0xc160e6169bbe742dull}},
      {{3, 0},
       {0x80ff537af00b09c7ull, 0x98e52e294322762full, 0x28ab620121cd5dc6ull, 0xb86968c7702bb88cull,
        0x949f75b4912bf0a1ull, 0xbb1889b484e13196ull, 0xd0c5ad8670cf293eull, 0x647e825e9d703a57ull,
        0x98e52e294322762full, 0x9cd5d5e27d1a9167ull, 0x339375839371b37full, 0x339375839371b37full,
        0x9cd5d5e27d1a9167ull, 0x9cd5d5e27d1a9167ull}},
      {{3, 1},
       {0xde34bf6e3a04d4c0ull, 0xe1db9439c433964full, 0x801278282a390a3cull, 0xf558af5aaa2eeab8ull,
        0x7139ef4c0f563defull, 0xb741bf89e2f88538ull, 0xca98da54485f65f7ull, 0x8588a9259e57b07dull,
        0xe1db9439c433964full, 0xffc1c504aa93d816ull, 0xf40cbb6e9666e101ull, 0xc878ebc3b659a900ull,
        0xffc1c504aa93d816ull, 0xffc1c504aa93d816ull}},
      {{3, 2},
       {0x87d17ba772be9907ull, 0x00bb25d8dcdeb830ull, 0xaafd5f4996d680c4ull, 0x7c5d0722a4cb18ccull,
        0xcc8b74287bd71dd0ull, 0xb42e5504aa91671eull, 0x0c765caf851b7cefull, 0xdb61457533ef0ac9ull,
        0x00bb25d8dcdeb830ull, 0x67d50f89338c6abeull, 0x162669e0edb78540ull, 0xb2f1df14921228d8ull,
        0x67d50f89338c6abeull, 0x67d50f89338c6abeull}},
      {{1, 0},
       {0x91de3a361977cde3ull, 0x40349fa5e3489c34ull, 0xf4ad760db56043f3ull, 0xa88eac8d0a2bffc2ull,
        0x69ce7170248667faull, 0xade1c1e41226fc84ull, 0x67bdad1c1c458573ull, 0x8251f8b054bd0204ull,
        0x40349fa5e3489c34ull, 0xe2c9a34dba506cedull, 0xe2c9a34dba506cedull, 0xe2c9a34dba506cedull,
        0x0146ddc8bee20726ull, 0x7b59f10371d2be33ull}},
      {{1, 1},
       {0xe6a249abc35c6b19ull, 0x59dc450905f7d52bull, 0x75b6e919a73afca3ull, 0xaff6f94e48d0a2ccull,
        0x8208772beb406505ull, 0xae140f25ad4937afull, 0x2b722d98635b8a2dull, 0xbf506c9713d7ca82ull,
        0x59dc450905f7d52bull, 0x2e8a6697f15f1ed8ull, 0x2e8a6697f15f1ed8ull, 0x2e8a6697f15f1ed8ull,
        0x3056465afcb61946ull, 0xa21b69c5df4ac831ull}},
      {{1, 2},
       {0x887c660e53ceeb09ull, 0x802379a21bfc18bbull, 0xa4e45261e50815e3ull, 0x77e272e29fe99f73ull,
        0x9d04e060e254c667ull, 0x369e044c342acc53ull, 0xf57bb5b06c9134ccull, 0xce95ae76062d8752ull,
        0x802379a21bfc18bbull, 0x6b94adea4fabc5feull, 0x6b94adea4fabc5feull, 0x6b94adea4fabc5feull,
        0xae881acd1a039aedull, 0x3befc8094622ec3cull}},
      {{8, 0},
       {0xbc2e5121fedd91d0ull, 0xbc2e5121fedd91d0ull, 0xbc2e5121fedd91d0ull, 0xbc2e5121fedd91d0ull,
        0xbc2e5121fedd91d0ull, 0xbc2e5121fedd91d0ull, 0xbc2e5121fedd91d0ull, 0xbc2e5121fedd91d0ull,
        0xbc2e5121fedd91d0ull, 0xbc2e5121fedd91d0ull, 0x89142444358b98a4ull, 0x89142444358b98a4ull,
        0xbc2e5121fedd91d0ull, 0xbc2e5121fedd91d0ull}},
      {{8, 1},
       {0x6d4f7224fc0a8fd9ull, 0x6d4f7224fc0a8fd9ull, 0x6d4f7224fc0a8fd9ull, 0x6d4f7224fc0a8fd9ull,
        0x6d4f7224fc0a8fd9ull, 0x6d4f7224fc0a8fd9ull, 0x6d4f7224fc0a8fd9ull, 0x6d4f7224fc0a8fd9ull,
        0x6d4f7224fc0a8fd9ull, 0x6d4f7224fc0a8fd9ull, 0x31b7960c976e0fe1ull, 0xc339e4fa3c65ceb6ull,
        0x6d4f7224fc0a8fd9ull, 0x6d4f7224fc0a8fd9ull}},
      {{8, 2},
       {0xbaa018ca906fd8cbull, 0xbaa018ca906fd8cbull, 0xbaa018ca906fd8cbull, 0xbaa018ca906fd8cbull,
        0xbaa018ca906fd8cbull, 0xbaa018ca906fd8cbull, 0xbaa018ca906fd8cbull, 0xbaa018ca906fd8cbull,
        0xbaa018ca906fd8cbull, 0xbaa018ca906fd8cbull, 0xd7fa9a920c1e9d4eull, 0xe1e25f5006c76dbfull,
        0xbaa018ca906fd8cbull, 0xbaa018ca906fd8cbull}},
  };
  // Mismatches are gathered instead of stopping at the first, so one run shows every combination
  // that changed.
  std::string missing;
  for (TIEBitmapPixelFormat f : formats)
    for (int s = 0; s < 3; ++s)
      for (int filter = 0; filter <= 13; ++filter) {
        // Fresh bitmaps for each filter keep one result from leaking into the next.
        TIEBitmap src, dst;
        ASSERT_TRUE(src.Allocate(sizes[s].w, sizes[s].h, f));
        Fill(src);
        ASSERT_TRUE(dst.Allocate(sizes[s].w2, sizes[s].h2, f));
        ResampleBitmap(&src, &dst, static_cast<TResampleFilter>(filter), nullptr, {});
        // Size and bit depth are read from the destination after the call, so a change to either
        // would normally show up in the digest too.
        const uint64_t d = Digest(dst);
        const auto it = expected.find({static_cast<int>(f), s});
        char line[96];
        // Zero padding to 16 digits keeps leading zeros, as in 0x047864b8830c5990, so a printed
        // value compares directly with the table. The cast matches %llx where uint64_t is a
        // different type.
        std::snprintf(line, sizeof line, "format %d, size %d, filter %d: 0x%016llx\n", static_cast<int>(f), s, filter,
                      static_cast<unsigned long long>(d));
        // A combination without a table entry counts as a mismatch, not as a skip. The end test
        // must come first, since the iterator may not be dereferenced there.
        if (it == expected.end() || it->second[filter] != d) missing += line;
      }
  EXPECT_TRUE(missing.empty()) << "bytes differ from the pinned ones:\n" << missing;
}
