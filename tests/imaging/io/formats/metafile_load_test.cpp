#include <gtest/gtest.h>

#include "platform/metafile_player.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/metafile_builder.h"

namespace {

using metafile_builder::Emf;
using metafile_builder::Wmf;

class MetafileLoad : public IOTest {
protected:
  void SetUp() override {
    IOTest::SetUp();
    log_.Attach(io_);
    io_.IEBitmap->Allocate(5, 4, ie24RGB);
    io_.IEBitmap->Fill(0x112233);
    io_.SetBackground(clBlue);
  }
  void TearDown() override {
    MetafileMaxSize = 8000;
    IOTest::TearDown();
  }
  // Blue, green, red bytes of a pixel of the working container.
  uint32_t Pixel(int x, int y) {
    const uint8_t* p = io_.IEBitmap->Scanline(y) + 3 * x;
    return p[0] << 16 | p[1] << 8 | p[2];
  }
  TDudarEzIO io_;
  EventLog log_;
};

// A red rectangle in the middle of a 200 x 100 picture (1 unit = 1 pixel).
std::vector<uint8_t> RedMiddleWmf(int w = 200, int h = 100, int inch = 96) {
  Wmf m(true, w, h, inch);
  m.Pen(5, 0, 0).Brush(0, 0x0000FF).Select(0).Select(1).Rectangle(w / 4, h / 4, w * 3 / 4, h * 3 / 4);
  return m.Build();
}

TEST_F(MetafileLoad, DrawsOverTheBackgroundWithAlphaWhereNothingWasDrawn) {
  WriteFile("a.wmf", RedMiddleWmf());
  io_.LoadFromFileMetafile(Path("a.wmf"));
  EXPECT_FALSE(io_.Aborting);
  EXPECT_EQ(log_.Finish, 1);
  ASSERT_EQ(io_.IEBitmap->Width(), 200);
  ASSERT_EQ(io_.IEBitmap->Height(), 100);
  EXPECT_EQ(io_.IEBitmap->PixelFormat(), ie24RGB);
  EXPECT_EQ(Pixel(100, 50), 0x0000FFu);  // red
  EXPECT_EQ(Pixel(5, 5), 0xFF0000u);     // the component's background, blue
  ASSERT_TRUE(io_.IEBitmap->HasAlpha());
  EXPECT_EQ(io_.IEBitmap->ReadAlphaAt(100, 50), 255);
  EXPECT_EQ(io_.IEBitmap->ReadAlphaAt(5, 5), 0);
  EXPECT_FALSE(io_.IEBitmap->AlphaChannel()->AllOpaque);
  EXPECT_EQ(io_.Params.FileType, ioftWmf);
  EXPECT_EQ(io_.Params.FileName, Utf8ToUtf16(Path("a.wmf")));
  EXPECT_EQ(io_.Params.Width, 200);
  EXPECT_EQ(io_.Params.BitsPerSample, 8);
  EXPECT_EQ(io_.Params.SamplesPerPixel, 3);
  EXPECT_EQ(io_.Params.DpiX, 300);

  // Without alpha: no alpha channel, even one left from before.
  io_.LoadFromFileMetafile(Path("a.wmf"), 20, 10, false);
  EXPECT_FALSE(io_.IEBitmap->HasAlpha());
  EXPECT_EQ(io_.IEBitmap->Width(), 20);
  EXPECT_EQ(Pixel(10, 5), 0x0000FFu);
}

TEST_F(MetafileLoad, SizesFollowTheArgumentsAndTheLimit) {
  WriteFile("a.wmf", RedMiddleWmf());
  const struct {
    int32_t w, h, limit, wantW, wantH;
  } cases[] = {
      {-1, -1, 8000, 200, 100}, {50, -1, 8000, 50, 25}, {-1, 50, 8000, 100, 50}, {30, 40, 8000, 30, 40},
      {-1, -1, 150, 150, 75},   {-5, 1000, 150, 150, 75}, {1, 100000, 150, 1, 150},  // the thin side keeps a pixel
      {2000000000, -1, 150, 150, 75},                                                 // products past 32 bits
  };
  for (const auto& c : cases) {
    MetafileMaxSize = c.limit;
    io_.LoadFromFileMetafile(Path("a.wmf"), c.w, c.h, false);
    EXPECT_FALSE(io_.Aborting);
    EXPECT_EQ(io_.IEBitmap->Width(), c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(io_.IEBitmap->Height(), c.wantH) << c.w << "x" << c.h;
    EXPECT_EQ(io_.Params.Height, c.wantH);
  }
}

TEST_F(MetafileLoad, EveryRoadToAMetafileDrawsIt) {
  WriteFile("a.wmf", RedMiddleWmf());
  Emf e(80, 40);
  e.Brush(1, 0, 0x0000FF).Select(1).Rectangle(0, 0, 80, 40);
  WriteFile("b.emf", e.Build());
  WriteFile("wmf.dat", RedMiddleWmf());  // found by its content
  const struct {
    std::function<void()> load;
    TIOFileType type;
  } cases[] = {
      {[&] { io_.LoadFromFile(Path("a.wmf")); }, ioftWmf},
      {[&] { io_.LoadFromFile(Path("wmf.dat")); }, ioftWmf},
      {[&] { io_.LoadFromFileByExtension(Path("b.emf")); }, ioftEmf},
      {[&] { io_.LoadFromFileAs(Path("b.emf"), ioftEmf); }, ioftEmf},
  };
  int finish = 0;
  for (const auto& c : cases) {
    io_.IEBitmap->Allocate(5, 4, ie24RGB);
    c.load();
    EXPECT_FALSE(io_.Aborting);
    EXPECT_EQ(log_.Finish, ++finish);
    EXPECT_EQ(io_.Params.FileType, c.type);
    EXPECT_GT(io_.IEBitmap->Width(), 5);
    EXPECT_EQ(Pixel(io_.IEBitmap->Width() / 2, io_.IEBitmap->Height() / 2), 0x0000FFu);
  }
}

TEST_F(MetafileLoad, EmptyAndDamagedMetafilesFail) {
  // No size (no unit an inch): Aborting, and the picture stays.
  WriteFile("empty.wmf", RedMiddleWmf(200, 100, 0));
  io_.LoadFromFileMetafile(Path("empty.wmf"));
  EXPECT_TRUE(io_.Aborting);
  EXPECT_EQ(log_.Finish, 1);
  EXPECT_EQ(io_.IEBitmap->Width(), 5);
  EXPECT_EQ(io_.IEBitmap->Scanline(0)[0], 0x11);

  // No metafile at all: the picture's error reaches the caller.
  WriteFile("junk.wmf", std::vector<uint8_t>(100, 0));
  WriteFile("junk.emf", {1, 0, 0, 0, 88, 0, 0, 0});
  for (const auto& load : std::vector<std::function<void()>>{
           [&] { io_.LoadFromFileMetafile(Path("junk.wmf")); },
           [&] { io_.LoadFromFile(Path("junk.emf")); },
       })
    EXPECT_THROW(load(), EInvalidGraphic);
  EXPECT_EQ(log_.Finish, 1);
  EXPECT_EQ(io_.IEBitmap->Width(), 5);

  // A size of 0 asks for nothing.
  WriteFile("a.wmf", RedMiddleWmf());
  io_.LoadFromFileMetafile(Path("a.wmf"), 0, 100, true);
  EXPECT_FALSE(io_.Aborting);
  EXPECT_EQ(log_.Finish, 1);
  EXPECT_EQ(io_.IEBitmap->Width(), 5);
}

TEST_F(MetafileLoad, ImportSetsTheMetafilesSize) {
  TMetafile m;
  TMemoryStream s;
  const auto bytes = RedMiddleWmf();
  s.Write(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  m.LoadFromStream(s);
  io_.ImportMetafile(m, 40, -1, true);
  EXPECT_EQ(m.Width(), 40);
  EXPECT_EQ(m.Height(), 20);
  EXPECT_EQ(io_.Params.FileName, u"");
  EXPECT_EQ(log_.Finish, 0);  // no event of its own
  EXPECT_EQ(io_.IEBitmap->ReadAlphaAt(20, 10), 255);
}

}  // namespace
