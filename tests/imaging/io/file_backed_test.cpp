// Every reader gives the same pixels whether the picture lives in memory or in
// a temporary file (where only the row last returned stays valid): a reader
// that went back to an earlier row through Scanline would differ here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/defs.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "imaging/io/image_io.h"
#include "platform/classes.h"

namespace {

// Puts the global threshold back on every way out of the scope, including the early return of a
// failed ASSERT, so later tests don't inherit a forced setting.
struct ThresholdGuard {
  int64_t saved = IEFileThresholdOverride;
  ~ThresholdGuard() { IEFileThresholdOverride = saved; }
};

// Copies each row before asking for the next, since a file-backed bitmap keeps only the last one
// valid. Row padding is left out of the result.
std::vector<uint8_t> Rows(TIEBitmap& b) {
  std::vector<uint8_t> out;
  // Rounds up to whole bytes: 37 pixels take 111 bytes at 24 bits and 5 at 1 bit.
  const size_t n = (static_cast<size_t>(b.Width()) * b.GetBitsPerPixel() + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    out.insert(out.end(), row, row + n);
  }
  return out;
}

}  // namespace

TEST(FileBackedReads, EveryFormatReadsTheSamePixels) {
  IERegisterFormatFilters();
  ThresholdGuard guard;
  struct Case {
    const char* name;
    TIOFileType type;
    bool interlaced;
  } cases[] = {{"GIF", ioftGif, false}, {"GIF interlaced", ioftGif, true}, {"PCX", ioftPcx, false},
               {"DCX", ioftDcx, false}, {"Targa", ioftTga, false},        {"PNM", ioftPnm, false},
               {"ICO", ioftIco, false}, {"WBMP", ioftWbmp, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case ends with the threshold at 0, so the source picture needs it reset to stay
    // in memory.
    IEFileThresholdOverride = -1;
    TIEBitmap picture;
    ASSERT_TRUE(picture.Allocate(37, 23, ie24RGB));
    for (int32_t y = 0; y < 23; ++y)
      for (int32_t x = 0; x < 37; ++x) {
        uint8_t* p = picture.Scanline(y) + 3 * x;
        p[0] = static_cast<uint8_t>(x * 7);
        p[1] = static_cast<uint8_t>(y * 11);
        // Blocks 4 wide and 3 high alternate between 10 and 250, beside two ramps that peak at 252
        // and 242 without wrapping.
        p[2] = static_cast<uint8_t>((x / 4 + y / 3) % 2 ? 250 : 10);
      }
    TMemoryStream file;
    {
      TDudarEzIO io;
      io.AttachBitmap(&picture);
      io.Params().GifInterlaced = c.interlaced;
      io.Params().GifLzwEncoder = GifLzwEncode;
      io.SaveToStreamFormat(c.type, file);
      ASSERT_FALSE(io.Aborting());
    }
    std::vector<uint8_t> rows[2];
    for (int fileBacked = 0; fileBacked < 2; ++fileBacked) {
      IEFileThresholdOverride = fileBacked ? 0 : -1;
      TIEBitmap read;
      TDudarEzIO io;
      io.AttachBitmap(&read);
      io.Params().GifLzwDecoder = GifLzwDecode;
      // Saving and the first read both move the position, so each pass rewinds.
      file.SetPosition(0);
      io.LoadFromStreamFormat(c.type, file);
      ASSERT_FALSE(io.Aborting()) << fileBacked;
      ASSERT_GT(read.Width(), 0);
      if (fileBacked) {
        // Without this check the second pass could stay in memory and the comparison would prove
        // nothing.
        EXPECT_EQ(read.Location(), ieTempFile);
      }
      rows[fileBacked] = Rows(read);
    }
    // The two reads are compared with each other, not with the source, because a format may reduce
    // its colours.
    EXPECT_EQ(rows[0], rows[1]);
  }
}
