// How a Kodak DC120 JPEG stream may end: without its end marker the data
// are whole (as for any JPEG the reader loads); cut anywhere in its scans,
// whatever the coding, the rows the library would make up are no picture.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/sysutils.h"
#include "imaging/raw/raw_decoder.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

// A JPEG stored the DC120 way: the bytes of every pair swapped.
Bytes Dc120Data(Bytes jpeg) {
  if (jpeg.size() & 1) jpeg.push_back(0);
  for (size_t i = 0; i + 1 < jpeg.size(); i += 2) std::swap(jpeg[i], jpeg[i + 1]);
  return jpeg;
}

// The reason the loader gives for the first len bytes of the data of a
// w x h JPEG, "" when it loads.
std::string Dc120Reason(const Bytes& data, size_t len, int w, int h) {
  Ctx x(Bytes(data.begin(), data.begin() + long(len)));
  x.Area(w, 2 * h, 0x94949494);
  x.c.Stream->ClearPastEnd();
  try {
    kodak_dc120_jpeg_load_raw(x.c);
  } catch (const Exception& e) {
    return e.Message.empty() ? "?" : std::string(e.Message);
  }
  RawNoteCutShort(x.c);
  return x.c.Damaged;
}

TEST(RawDc120Endings, WithoutTheEndMarkerOrCutInTheScans) {
  if (!extools::Have("convert") || !extools::Have("cjpeg")) GTEST_SKIP() << "no ImageMagick or cjpeg";
  const std::string noise = "convert -seed 7 -size 48x32 xc: +noise Random -depth 8 ppm:- | cjpeg -quality 90 -sample 1x1 ";
  struct Case {
    const char* name;
    std::string options;
    // An arithmetic decoder reads past the end of a whole sequential scan
    // with zeros and no sign: a lost end marker cannot be told from a cut
    // there (as for the reader's own JPEG files).
    bool loadsWithoutEndMarker;
    // A Huffman scan cut with one stray byte after it (an odd cut of the
    // byte pairs) can decode to its end without a word from the library.
    bool everyCutTold;
  };
  const Case cases[] = {
      {"baseline", "", true, false},
      {"arithmetic", "-arithmetic", false, true},
      {"progressive", "-progressive", true, true},
      {"progressive, arithmetic", "-progressive -arithmetic", true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes jpeg = extools::Capture(noise + k.options + " 2>/dev/null");
    ASSERT_GT(jpeg.size(), 200u);
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    const Bytes data = Dc120Data(jpeg);
    EXPECT_EQ(Dc120Reason(data, data.size(), 48, 32), "");
    const Bytes noEnd = Dc120Data(Bytes(jpeg.begin(), jpeg.end() - 2));
    EXPECT_EQ(Dc120Reason(noEnd, noEnd.size(), 48, 32).empty(), k.loadsWithoutEndMarker);
    // Cut anywhere from the first scan on: refused.
    size_t firstScan = 2;
    while (firstScan + 1 < jpeg.size() && !(jpeg[firstScan] == 0xFF && jpeg[firstScan + 1] == 0xDA)) ++firstScan;
    std::string loaded;
    for (size_t len = firstScan; len + 2 < data.size(); ++len)
      if ((k.everyCutTold || len % 2 == 0) && Dc120Reason(data, len, 48, 32).empty()) loaded += std::to_string(len) + " ";
    EXPECT_EQ(loaded, "") << "of " << data.size();
  }
}

}  // namespace
