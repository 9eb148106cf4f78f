#include <gtest/gtest.h>

#include "platform/metafile_player.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/formats/wmf2gd_compare.h"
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
    io_.GetIEBitmap()->Allocate(5, 4, ie24RGB);
    io_.GetIEBitmap()->Fill(0x112233);
    io_.SetBackground(clBlue);
  }
  void TearDown() override {
    MetafileMaxSize = 8000;
    IOTest::TearDown();
  }
  // Blue, green, red bytes of a pixel of the working container.
  uint32_t Pixel(int x, int y) {
    const uint8_t* p = io_.GetIEBitmap()->Scanline(y) + 3 * x;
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
  EXPECT_FALSE(io_.Aborting());
  EXPECT_EQ(log_.Finish, 1);
  ASSERT_EQ(io_.GetIEBitmap()->Width(), 200);
  ASSERT_EQ(io_.GetIEBitmap()->Height(), 100);
  EXPECT_EQ(io_.GetIEBitmap()->PixelFormat(), ie24RGB);
  EXPECT_EQ(Pixel(100, 50), 0x0000FFu);  // red
  EXPECT_EQ(Pixel(5, 5), 0xFF0000u);     // the component's background, blue
  ASSERT_TRUE(io_.GetIEBitmap()->HasAlpha());
  EXPECT_EQ(io_.GetIEBitmap()->ReadAlphaAt(100, 50), 255);
  EXPECT_EQ(io_.GetIEBitmap()->ReadAlphaAt(5, 5), 0);
  EXPECT_FALSE(io_.GetIEBitmap()->AlphaChannel()->GetAllOpaque());
  EXPECT_EQ(io_.Params().FileType, ioftWmf);
  EXPECT_EQ(io_.Params().FileName, Utf8ToUtf16(Path("a.wmf")));
  EXPECT_EQ(io_.Params().Width, 200);
  EXPECT_EQ(io_.Params().BitsPerSample, 8);
  EXPECT_EQ(io_.Params().SamplesPerPixel, 3);
  EXPECT_EQ(io_.Params().DpiX, 300);

  // Without alpha: no alpha channel, even one left from before.
  io_.LoadFromFileMetafile(Path("a.wmf"), 20, 10, false);
  EXPECT_FALSE(io_.GetIEBitmap()->HasAlpha());
  EXPECT_EQ(io_.GetIEBitmap()->Width(), 20);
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
    EXPECT_FALSE(io_.Aborting());
    EXPECT_EQ(io_.GetIEBitmap()->Width(), c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(io_.GetIEBitmap()->Height(), c.wantH) << c.w << "x" << c.h;
    EXPECT_EQ(io_.Params().Height, c.wantH);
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
    io_.GetIEBitmap()->Allocate(5, 4, ie24RGB);
    c.load();
    EXPECT_FALSE(io_.Aborting());
    EXPECT_EQ(log_.Finish, ++finish);
    EXPECT_EQ(io_.Params().FileType, c.type);
    EXPECT_GT(io_.GetIEBitmap()->Width(), 5);
    EXPECT_EQ(Pixel(io_.GetIEBitmap()->Width() / 2, io_.GetIEBitmap()->Height() / 2), 0x0000FFu);
  }
}

TEST_F(MetafileLoad, EmptyAndDamagedMetafilesFail) {
  // No size (no unit an inch): Aborting, and the picture stays.
  WriteFile("empty.wmf", RedMiddleWmf(200, 100, 0));
  io_.LoadFromFileMetafile(Path("empty.wmf"));
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(log_.Finish, 1);
  EXPECT_EQ(io_.GetIEBitmap()->Width(), 5);
  EXPECT_EQ(io_.GetIEBitmap()->Scanline(0)[0], 0x11);

  // No metafile at all: the picture's error reaches the caller.
  WriteFile("junk.wmf", std::vector<uint8_t>(100, 0));
  WriteFile("junk.emf", {1, 0, 0, 0, 88, 0, 0, 0});
  for (const auto& load : std::vector<std::function<void()>>{
           [&] { io_.LoadFromFileMetafile(Path("junk.wmf")); },
           [&] { io_.LoadFromFile(Path("junk.emf")); },
       })
    EXPECT_THROW(load(), EInvalidGraphic);
  EXPECT_EQ(log_.Finish, 1);
  EXPECT_EQ(io_.GetIEBitmap()->Width(), 5);

  // A size of 0 asks for nothing.
  WriteFile("a.wmf", RedMiddleWmf());
  io_.LoadFromFileMetafile(Path("a.wmf"), 0, 100, true);
  EXPECT_FALSE(io_.Aborting());
  EXPECT_EQ(log_.Finish, 1);
  EXPECT_EQ(io_.GetIEBitmap()->Width(), 5);
}

// Cut anywhere, a metafile is damaged: refused as no metafile while its
// header is incomplete, aborted with a reason after that.
TEST_F(MetafileLoad, CutMetafilesAreDamaged) {
  Emf e(80, 40);
  e.Brush(1, 0, 0x0000FF).Select(1).Rectangle(0, 0, 80, 40).Rectangle(10, 10, 20, 20);
  for (const auto& [name, whole] : {std::pair{"a.wmf", RedMiddleWmf()}, std::pair{"b.emf", e.Build()}}) {
    WriteFile(name, whole);
    io_.LoadFromFile(Path(name));
    EXPECT_FALSE(io_.Aborting()) << name;
    for (size_t n = 0; n < whole.size(); ++n) {
      WriteFile(name, std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
      try {
        io_.LoadFromFile(Path(name));
      } catch (const EInvalidGraphic&) {
        continue;
      }
      EXPECT_TRUE(io_.Aborting()) << name << " cut at " << n;
      EXPECT_NE(io_.GetAbortReason().find(name[0] == 'a' ? "WMF: " : "EMF: "), std::string::npos) << io_.GetAbortReason();
    }
  }
}

TEST_F(MetafileLoad, EmptyEmfFrameNamesTheFrame) {
  Emf e(80, 40);
  e.Rectangle(0, 0, 10, 10);
  std::vector<uint8_t> data = e.Build();
  for (size_t at = 8; at < 40; ++at) data[at] = 0;  // bounds and frame
  WriteFile("empty.emf", data);
  io_.LoadFromFile(Path("empty.emf"));
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(io_.GetAbortReason(), "EMF: the picture's frame is empty");
}

// Drawings of a few bytes that would cover the picture thousands of times,
// or lay out millions of points: refused with the budget's reason, while
// one fill of the largest picture draws.
TEST_F(MetafileLoad, DrawingsPastTheWorkBudgetAreRefused) {
  namespace mb = metafile_builder;
  // The hundred fills are drawn at a smaller size: the budget's floor then
  // stops them as it stops them at the largest, at a sixteenth of the work.
  const struct {
    const char* file;
    std::vector<uint8_t> bytes;
    int32_t limit;
    const char* reason;  // null: drawn
  } cases[] = {
      {"fill1.wmf", mb::FullFillsWmf(8000, 1), 8000, nullptr},
      {"fill100.wmf", mb::FullFillsWmf(8000, 100), 2000, "WMF: the drawing passes its work budget of"},
      {"poly.wmf", mb::ZigzagWmf(8000, 20, 65535), 8000, "WMF: the drawing passes its work budget of"},
      {"poly.emf", mb::ZigzagEmf(8000, 10, 200000), 8000, "EMF: the drawing passes its work budget of"},
  };
  for (const auto& c : cases) {
    WriteFile(c.file, c.bytes);
    MetafileMaxSize = c.limit;
    io_.LoadFromFile(Path(c.file));
    if (!c.reason) {
      EXPECT_FALSE(io_.Aborting()) << c.file << ": " << io_.GetAbortReason();
      ASSERT_EQ(io_.GetIEBitmap()->Width(), 8000);
      EXPECT_EQ(Pixel(0, 0), 0x0000FFu);
      EXPECT_EQ(Pixel(7999, 7999), 0x0000FFu);
      EXPECT_EQ(io_.GetIEBitmap()->ReadAlphaAt(7999, 0), 255);
    } else {
      EXPECT_TRUE(io_.Aborting()) << c.file;
      EXPECT_EQ(io_.GetAbortReason().rfind(c.reason, 0), 0u) << c.file << ": " << io_.GetAbortReason();
    }
  }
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
  EXPECT_EQ(io_.Params().FileName, u"");
  EXPECT_EQ(log_.Finish, 0);  // no event of its own
  EXPECT_EQ(io_.GetIEBitmap()->ReadAlphaAt(20, 10), 255);
}

// Whole drawings next to another player's (libwmf's wmf2gd): each pixel is
// taken as the nearest of the few colours drawn, and nearly all must agree.
// Each drawing covers its whole frame with a background, as that player
// fits the picture to what is drawn. Ellipses without a pen and rectangles
// whose mapping turns them upside down are left out: that player leaves
// them undrawn, where the format's own system draws them.
TEST_F(MetafileLoad, WholeDrawingsAgreeWithAnotherPlayer) {
  if (!extools::Have("wmf2gd") || !extools::Have("convert")) GTEST_SKIP() << "wmf2gd or ImageMagick is not installed";
  const struct {
    const char* name;
    std::function<void(Wmf&)> draw;
  } cases[] = {
      {"shapes",
       [](Wmf& w) {
         w.Rectangle(0, 0, 1000, 1000).Select(2).Rectangle(250, 250, 500, 500).Select(3).Polygon({500, 100, 900, 100, 900, 400});
         w.Select(4).Polygon({100, 900, 500, 550, 900, 900});
       }},
      {"window origin and extent",
       [](Wmf& w) {
         w.WindowOrg(-500, -500).WindowExt(1000, 1000).Rectangle(-500, -500, 500, 500).Select(2);
         w.Rectangle(-400, -400, 0, 0).Select(3).Rectangle(0, 0, 400, 300);
       }},
      {"y upwards",
       [](Wmf& w) {
         w.Rec(0x0103, {8}).WindowOrg(0, 1000).WindowExt(1000, -1000).Rectangle(0, 0, 1000, 1000).Select(2);
         w.Polygon({100, 100, 400, 100, 400, 300, 100, 300}).Select(4).Polygon({500, 900, 900, 900, 700, 600});
       }},
  };
  for (const auto& c : cases) {
    Wmf w(true, 1000, 1000, 720);
    w.Pen(5, 0, 0).Brush(0, 0xFFFFFF).Brush(0, 0x0000FF).Brush(0, 0xFF0000).Brush(0, 0x00FF00).Select(0).Select(1);
    c.draw(w);
    WriteFile("cmp.wmf", w.Build());
    io_.LoadFromFileMetafile(Path("cmp.wmf"), 100, 100, false);
    ASSERT_FALSE(io_.Aborting()) << c.name;
    const int agree = wmf2gd_compare::Agreement(Path("cmp.wmf"), Path("cmp.png"), *io_.GetIEBitmap());
    EXPECT_GT(agree, 9700) << c.name;
  }
}

}  // namespace
