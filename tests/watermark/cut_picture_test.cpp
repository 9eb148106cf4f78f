// The watermark library's CUT reader and its companion palette files.
#include <gtest/gtest.h>

#include <fstream>

#include "reader_test_util.h"
#include "watermark/cut_picture.h"
#include "watermark/picture_formats.h"

namespace {

using namespace reader_test;

// Rows as literal packets of the given indices.
Bytes MakeCut(uint16_t w, const std::vector<Bytes>& rows) {
  Bytes b = {uint8_t(w), uint8_t(w >> 8), uint8_t(rows.size()), uint8_t(rows.size() >> 8), 0, 0};
  for (const Bytes& r : rows) {
    Bytes packets;
    if (!r.empty()) packets.push_back(static_cast<uint8_t>(r.size())), packets = packets + r;
    packets.push_back(0);
    b.insert(b.end(), {uint8_t(packets.size()), uint8_t(packets.size() >> 8)});
    b = b + packets;
  }
  return b;
}

// Highest index `last`; entry i is (i, 2 i, 255 - i) as 16-bit values.
Bytes MakePal(uint16_t last, size_t entries) {
  Bytes b(40, 0);
  b[12] = uint8_t(last), b[13] = uint8_t(last >> 8);
  for (size_t i = 0; i < entries; ++i) {
    if (b.size() % 512 > 506) b.resize((b.size() / 512 + 1) * 512, 0xEE);
    for (uint16_t v : {uint16_t(i), uint16_t(2 * i), uint16_t(255 - i)}) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  return b;
}

void write(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

uint32_t px(const TBitmap& b, int x, int y) { return static_cast<uint32_t>(b.PixelColor(x, y)); }

}  // namespace

TEST(CutPicture, RowsAndGrayPalette) {
  auto g = Load<TCUTGraphic>(MakeCut(3, {{1, 2, 3}, {}, {200, 201, 202}}));
  ASSERT_EQ(g->PixelFormat(), pf8bit);
  ASSERT_EQ(g->Height(), 3);
  EXPECT_EQ(px(*g, 0, 0), RGB(1, 1, 1));
  EXPECT_EQ(px(*g, 2, 0), RGB(3, 3, 3));
  // A row whose first packet byte is 0 stays as allocated.
  EXPECT_EQ(g->ScanLine(1)[0], 0);
  EXPECT_EQ(px(*g, 2, 2), RGB(202, 202, 202));
  // Runs: 0x80 | count, then the value.
  g = Load<TCUTGraphic>(Bytes{4, 0, 1, 0, 0, 0, 4, 0, 0x84, 9, 0, 0});
  EXPECT_EQ(g->ScanLine(0)[3], 9);
}

TEST(CutPicture, CompanionPaletteFile) {
  TempDir dir("cut_pal");
  write(dir.path + "Picture.CUT", MakeCut(2, {{0, 255}, {100, 101}}));
  // The full 256 entries cross into the second block after position 506.
  write(dir.path + "picture.pal", MakePal(255, 256));
  TCUTGraphic g;
  g.LoadFromFile(dir.path + "Picture.CUT");
  EXPECT_EQ(g.PaletteFileName(), dir.path + "picture.pal");
  EXPECT_EQ(px(g, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(px(g, 1, 0), RGB(255, 254, 0));
  EXPECT_EQ(px(g, 0, 1), RGB(100, 200, 155));

  // Through the picture registry, which chooses the reader by extension.
  WatermarkLibraryStartup();
  TPicture picture;
  picture.LoadFromFile(dir.path + "Picture.CUT");
  EXPECT_EQ(static_cast<uint32_t>(dynamic_cast<TBitmap&>(*picture.Graphic()).PixelColor(0, 1)), RGB(100, 200, 155));
  WatermarkLibraryShutdown();

  // A palette announcing more than 256 entries gives the first 256.
  write(dir.path + "picture.pal", MakePal(999, 256));
  TCUTGraphic many;
  many.LoadFromFile(dir.path + "Picture.CUT");
  EXPECT_EQ(px(many, 1, 0), RGB(255, 254, 0));
  // A palette file shorter than its entries is a read error.
  write(dir.path + "picture.pal", MakePal(20, 3));
  TCUTGraphic shortPal;
  EXPECT_THROW(shortPal.LoadFromFile(dir.path + "Picture.CUT"), EReadError);
  // Without a palette file: grays.
  std::filesystem::remove(dir.path + "picture.pal");
  TCUTGraphic gray;
  gray.LoadFromFile(dir.path + "Picture.CUT");
  EXPECT_EQ(px(gray, 0, 1), RGB(100, 100, 100));

  // A load from a stream takes the palette file set beforehand, a file name
  // of any extension; the progress is one stage with a report a row.
  write(dir.path + "colours.dat", MakePal(255, 256));
  const Bytes bytes = extools::FileBytes(dir.path + "Picture.CUT");
  TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  TCUTGraphic fromStream;
  fromStream.SetPaletteFileName(dir.path + "colours.dat");
  std::vector<std::string> stages;
  fromStream.OnProgress = [&](TObject*, TProgressStage stage, uint8_t pct, bool, const TRect&, const std::string& m) {
    stages.push_back(stage == psStarting ? m : stage == psRunning ? std::to_string(pct) : "");
  };
  fromStream.LoadFromStream(ms);
  EXPECT_EQ(px(fromStream, 0, 1), RGB(100, 200, 155));
  EXPECT_EQ(stages, (std::vector<std::string>{"Transfering...", "0", "50", ""}));
}

TEST(CutPicture, HostileFiles) {
  Bytes cut = MakeCut(3, {{1, 2, 3}, {4, 5, 6}});
  cut.erase(cut.end() - 4, cut.end());
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {"cut in the header", {1, 0, 1}, "EReadError: Stream read error"},
      {"cut in a row", cut, CutShort("CUT")},
      {"no rows", MakeCut(3, {}), "loaded"},
      {"huge size", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0, 0x81, 1, 0},
       "EInvalidGraphic: Cannot load image. Invalid or unexpected CUT image format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError<TCUTGraphic>(c.bytes), c.expected);
  }
}

TEST(CutPicture, CutShortIsDamaged) {
  const Bytes whole = MakeCut(16, std::vector<Bytes>(16, Bytes(16, 7)));
  ASSERT_EQ(LoadError<TCUTGraphic>(whole), "loaded");
  EXPECT_EQ(CutsThatLoad<TCUTGraphic>(whole), std::vector<int>{});
}
