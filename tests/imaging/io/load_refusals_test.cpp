// Loads the component cannot carry out as asked fail with a reason and leave
// the picture as it was; the older PCX stream tag loads like the newer one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/core/streams.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "imaging/io/format_table.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

class LoadRefusals : public IOTest {
protected:
  void SetUp() override {
    IOTest::SetUp();
    IERegisterFormatFilters();
    io_.Params().GifLzwDecoder = GifLzwDecode;
    log_.Attach(io_);
  }
  // The picture a failed load must leave as it is.
  void Before() {
    io_.GetIEBitmap()->Allocate(5, 3, ie24RGB);
    io_.GetIEBitmap()->Fill(clGreen);
    io_.SetAborting(false);
    io_.SetAbortReason("");
  }
  void ExpectUntouched() {
    EXPECT_EQ(io_.GetIEBitmap()->Width(), 5);
    EXPECT_EQ(io_.GetIEBitmap()->Height(), 3);
    EXPECT_EQ(io_.GetIEBitmap()->ReadColorAt(4, 2), IEMakeRGB(0, 128, 0));
  }
  TDudarEzIO io_;
  EventLog log_;
};

// A page or frame index outside the file names no picture: neither an empty
// one nor another page passes for it.
TEST_F(LoadRefusals, PageOutsideTheFile) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick missing";
  for (const char* ext : {"tif", "gif", "dcx"}) {
    const std::string file = Path(std::string("pages.") + ext);
    ASSERT_TRUE(extools::Run("convert -size 6x4 xc:red xc:blue '" + file + "'")) << ext;
    for (int32_t index : {-1, 2, 1}) {
      SCOPED_TRACE(std::string(ext) + " page " + std::to_string(index));
      Before();
      io_.Params().TiffImageIndex = io_.Params().GifImageIndex = io_.Params().DcxImageIndex = index;
      io_.LoadFromFile(file);
      if (index == 1) {
        ASSERT_FALSE(io_.Aborting()) << io_.GetAbortReason();
        EXPECT_EQ(io_.GetIEBitmap()->Width(), 6);
        EXPECT_EQ(io_.GetIEBitmap()->ReadColorAt(2, 2), IEMakeRGB(0, 0, 255));
        continue;
      }
      EXPECT_TRUE(io_.Aborting());
      EXPECT_NE(io_.GetAbortReason().find("no " + std::string(std::string(ext) == "gif" ? "frame " : "page ") +
                                     std::to_string(index)),
                std::string::npos)
          << io_.GetAbortReason();
      ExpectUntouched();
    }
  }
}

// A type with no registry entry, a type without a reader and content no
// test recognises: nothing is read, the picture stays, and the flag says so.
TEST_F(LoadRefusals, TypesWithoutAReader) {
  const std::vector<uint8_t> junk(64, 0xEE);
  WriteFile("a.bin", junk);
  for (TIOFileType type : {TIOFileType(777), ioftAvi, ioftRawPixels, ioftUnknown}) {
    SCOPED_TRACE(type);
    for (bool fromFile : {true, false}) {
      Before();
      const int finish = log_.Finish;
      TIEMemStream s(junk.data(), static_cast<int64_t>(junk.size()));
      if (fromFile && type != ioftUnknown)
        io_.LoadFromFileAs(Path("a.bin"), type);
      else
        io_.LoadFromStreamAs(s, type);
      EXPECT_TRUE(io_.Aborting());
      EXPECT_FALSE(io_.GetAbortReason().empty());
      EXPECT_EQ(log_.Finish, finish);
      ExpectUntouched();
    }
  }
}

// A PCX behind either stream tag loads as ImageMagick reads the file, and
// the newer tag's length places the stream after the picture.
TEST_F(LoadRefusals, PcxStreamTags) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick missing";
  const std::string file = Path("a.pcx");
  ASSERT_TRUE(extools::Run("convert -size 7x5 gradient:red-blue -type TrueColor '" + file + "'"));
  const std::vector<uint8_t> pcx = extools::FileBytes(file), rgb = extools::MagickRgb(file);
  ASSERT_EQ(rgb.size(), 7u * 5 * 3);
  const uint32_t n = static_cast<uint32_t>(pcx.size());
  const std::vector<uint8_t> tagged[] = {
      {'P', 'C', 'X', '2', 0, 0, 0, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)},
      {'P', 'C', 'X', 0}};
  for (const auto& head : tagged) {
    SCOPED_TRACE(head.size());
    std::vector<uint8_t> bytes = head;
    bytes.insert(bytes.end(), pcx.begin(), pcx.end());
    const size_t end = bytes.size();
    bytes.insert(bytes.end(), {1, 2, 3});  // whatever follows the picture
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    Before();
    io_.SetStreamHeaders(true);
    io_.LoadFromStream(s);
    ASSERT_FALSE(io_.Aborting()) << io_.GetAbortReason();
    EXPECT_EQ(io_.Params().FileType, ioftPcx);
    TIEBitmap& b = *io_.GetIEBitmap();
    ASSERT_EQ(b.Width(), 7);
    ASSERT_EQ(b.Height(), 5);
    int wrong = 0;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const TRGB c = b.ReadColorAt(x, y);
        const uint8_t* m = &rgb[(size_t(y) * 7 + x) * 3];
        wrong += c.r != m[0] || c.g != m[1] || c.b != m[2];
      }
    EXPECT_EQ(wrong, 0);
    if (head.size() == 12) {
      EXPECT_EQ(s.Position(), static_cast<int64_t>(end));
    }
  }
}

}  // namespace
