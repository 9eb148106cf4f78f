#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <jpeglib.h>
#include <vector>

#include "platform/classes.h"
#include "platform/graphics.h"
#include "platform/metafile_player.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/jpeg_test_util.h"
#include "watermark/bitmap32.h"
#include "watermark/jpeg_picture.h"
#include "watermark/metafile.h"
#include "tests/metafile_builder.h"

namespace {
namespace fs = std::filesystem;

class PictureLoad : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wm_load_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // A 4 x 2 picture: left half red, right half blue.
  static void paint(TBitmap& b) {
    b.SetPixelFormat(pf24bit);
    b.SetSize(4, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        uint8_t* p = b.ScanLine(y) + 3 * x;
        p[0] = x < 2 ? 0 : 255;
        p[2] = x < 2 ? 255 : 0;
        p[1] = 0;
      }
  }
  fs::path dir_;
};

void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(x & 0xFF);
  v.push_back(x >> 8);
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xFF);
}
}  // namespace

TEST_F(PictureLoad, BitmapFilesGiveOpaquePixels) {
  TBitmap b;
  paint(b);
  b.SaveToFile(path("mark.bmp"));
  fs::copy_file(path("mark.bmp"), path("MARK.DIB"));
  for (const char* name : {"mark.bmp", "MARK.DIB"}) {
    TBitmap32 t;
    t.LoadFromFile(path(name));
    ASSERT_EQ(t.Width(), 4) << name;
    ASSERT_EQ(t.Height(), 2);
    EXPECT_EQ(t.PixelAt(0, 0), 0xFFFF0000u);
    EXPECT_EQ(t.PixelAt(3, 1), 0xFF0000FFu);
  }
}

TEST_F(PictureLoad, JpegPictures) {
  TBitmap b;
  paint(b);
  TJPEGImage jpeg;
  jpeg.Assign(&b);
  jpeg.SaveToFile(path("mark.jpg"));
  for (const char* name : {"mark.jpg", "mark.jpeg", "mark.JPE", "mark.jfif"}) {
    if (std::string(name) != "mark.jpg") fs::copy_file(path("mark.jpg"), path(name));
    TBitmap32 t;
    t.LoadFromFile(path(name));
    ASSERT_EQ(t.Width(), 4) << name;
    // Lossy: colours come back close, alpha is always opaque.
    const TColor32 c = t.PixelAt(0, 0);
    EXPECT_EQ(c >> 24, 255u);
    EXPECT_GT(RedComponent(c), 180);
    EXPECT_LT(BlueComponent(c), 80);
  }

  // Damaged data: the picture error, the bitmap keeps what it held.
  std::ifstream in(path("mark.jpg"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 20);
  write("cut.jpg", cut);
  write("junk.jpg", {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
  write("empty.jpg", {});
  for (const char* name : {"cut.jpg", "junk.jpg", "empty.jpg"}) {
    TBitmap32 t;
    t.SetSize(1, 1);
    EXPECT_THROW(t.LoadFromFile(path(name)), EInvalidGraphic) << name;
    EXPECT_EQ(t.Width(), 1);
  }
}

// JPEG files of ImageMagick's, baseline and progressive, cut anywhere in
// their scans: damaged, with the reason, never a mark with grey rows. A file
// lacking only its end marker is whole.
TEST_F(PictureLoad, JpegCutShortIsDamaged) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  for (const char* options : {"", "-interlace JPEG"}) {
    SCOPED_TRACE(options);
    const std::string whole = path("whole.jpg");
    ASSERT_TRUE(extools::Run(std::string("convert -size 320x240 gradient:red-blue -quality 90 ") + options + " '" +
                             whole + "'"));
    const std::vector<uint8_t> bytes = extools::FileBytes(whole);
    ASSERT_GT(bytes.size(), 200u);
    for (int percent : {9, 25, 50, 75, 91}) {
      SCOPED_TRACE(percent);
      write("cut.jpg", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() * percent / 100));
      TBitmap32 t;
      EXPECT_THROW(t.LoadFromFile(path("cut.jpg")), EInvalidGraphic);
      EXPECT_TRUE(t.Empty());
    }
    write("noend.jpg", std::vector<uint8_t>(bytes.begin(), bytes.end() - 2));
    TBitmap32 t;
    t.LoadFromFile(path("noend.jpg"));
    EXPECT_EQ(t.Width(), 320);
  }
}

// Lost data of every kind fail the mark as they fail a source: cut with
// restart markers (the library resynchronises and fills grey) and bytes
// damaged in the scan (garbage rows), baseline and progressive.
TEST_F(PictureLoad, JpegLostDataIsDamagedInEveryMode) {
  // Restart -1: arithmetic-coded, which meets the end of the file without a
  // warning of its own.
  for (int restart : {0, 1, -1})
    for (bool progressive : {false, true}) {
      jpegtest::Spec s;
      s.width = 256;
      s.height = 192;
      s.progressive = progressive;
      s.restartRows = std::max(restart, 0);
      s.arithmetic = restart < 0;
      s.pixel = [](int x, int y, int c) { return static_cast<uint8_t>((x + y * 2 + c * 50) & 0xFF); };
      for (const jpegtest::Damaged& d : jpegtest::DamagedForms(jpegtest::MakeJpeg(s), "restart " + std::to_string(restart) + (progressive ? " progressive" : ""))) {
        SCOPED_TRACE(d.name);
        write("lost.jpg", d.bytes);
        TBitmap32 t;
        try {
          t.LoadFromFile(path("lost.jpg"));
          ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& e) {
          EXPECT_EQ(std::string(e.what()).rfind("JPEG: ", 0), 0u) << e.what();
        }
        EXPECT_TRUE(t.Empty());
      }
    }
}

TEST_F(PictureLoad, UnknownExtensionsAndDamagedMetafilesRaise) {
  write("mark.xyz", {1, 2, 3});
  write("mark", {1, 2, 3});
  write("mark.wmf", {0xD7, 0xCD, 0xC6, 0x9A, 0, 0});
  write("mark.emf", {1, 0, 0, 0});
  TBitmap32 t;
  try {
    t.LoadFromFile(path("mark.xyz"));
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message, "Unknown picture file extension (.xyz)");
  }
  try {
    t.LoadFromFile(path("mark"));
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message, "Unknown picture file extension (.)");
  }
  EXPECT_THROW(t.LoadFromFile(path("mark.wmf")), EInvalidGraphic);
  EXPECT_THROW(t.LoadFromFile(path("mark.emf")), EInvalidGraphic);
  EXPECT_TRUE(t.Empty());
}

TEST_F(PictureLoad, IconsAreOpaqueWhereTheyDrawAlikeOverWhiteAndRed) {
  // 2 x 1 icon, 32 bits: an opaque red pixel and a fully transparent one.
  std::vector<uint8_t> ico;
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, 1);
  ico.insert(ico.end(), {2, 1, 0, 0});
  put16(ico, 1);
  put16(ico, 32);
  put32(ico, 52);
  put32(ico, 22);
  put32(ico, 40);
  put32(ico, 2);
  put32(ico, 2);
  put16(ico, 1);
  put16(ico, 32);
  for (int i = 0; i < 6; ++i) put32(ico, 0);
  ico.insert(ico.end(), {0, 0, 255, 255, 0, 0, 0, 0});  // blue, green, red, alpha
  ico.insert(ico.end(), {0x40, 0, 0, 0});               // AND mask row
  write("mark.ico", ico);
  TBitmap32 t;
  t.LoadFromFile(path("mark.ico"));
  ASSERT_EQ(t.Width(), 2);
  ASSERT_EQ(t.Height(), 1);
  EXPECT_EQ(t.PixelAt(0, 0), 0xFFFF0000u);
  EXPECT_EQ(t.PixelAt(1, 0), 0x00FFFFFFu);
}

// A metafile is drawn over white and over red: what it drew is opaque, the
// rest transparent.
TEST_F(PictureLoad, MetafilesAreOpaqueWhereTheyDraw) {
  metafile_builder::Wmf m(true, 4, 2, 96);
  m.Pen(5, 0, 0).Brush(0, 0x0000FF).Select(0).Select(1).Rectangle(0, 0, 2, 2);
  write("mark.wmf", m.Build());
  TBitmap32 t;
  t.LoadFromFile(path("mark.wmf"));
  ASSERT_EQ(t.Width(), 4);
  ASSERT_EQ(t.Height(), 2);
  EXPECT_EQ(t.PixelAt(0, 0), 0xFFFF0000u);
  EXPECT_EQ(t.PixelAt(1, 1), 0xFFFF0000u);
  EXPECT_EQ(t.PixelAt(3, 1), 0x00FFFFFFu);
}

// A watermark metafile is drawn once, by the drawing that makes source
// pictures of metafiles (its budget and savings): its pixels are that
// drawing's, those it leaves transparent white. One it cannot draw whole
// is a damaged mark, with the reason.
TEST_F(PictureLoad, MetafilesAreDrawnAsSourceMetafilesAre) {
  const std::vector<uint8_t> hole = metafile_builder::ExcludedClipWmf(64, 3);
  write("hole.wmf", hole);
  TBitmap32 t;
  t.LoadFromFile(path("hole.wmf"));
  TBitmap drawn;
  ASSERT_TRUE(DrawMetafilePicture(hole, drawn, 64, 64, clWhite, true).Ok());
  ASSERT_EQ(t.Width(), 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(t.PixelAt(x, y), reinterpret_cast<const uint32_t*>(drawn.ScanLine(y))[x]) << x << ", " << y;
  EXPECT_EQ(t.PixelAt(32, 32), 0x00FFFFFFu) << "the hole";
  EXPECT_EQ(t.PixelAt(8, 8), 0xFFFF0000u);
  write("tall.wmf", metafile_builder::TallTextWmf(64, -20000));
  TBitmap32 tall;
  try {
    tall.LoadFromFile(path("tall.wmf"));
    ADD_FAILURE() << "a text it cannot draw is no mark";
  } catch (const EInvalidGraphic& e) {
    EXPECT_NE(e.Message.find("pixels tall"), std::string::npos) << e.Message;
  }
}

// A header of a few bytes may declare any size: a watermark metafile is held
// to the longest side the source pictures are drawn at, keeping its shape.
TEST_F(PictureLoad, MetafilesAreHeldToTheSourcesLongestSide) {
  metafile_builder::Wmf m(true, 16000, 400, 96);
  m.Pen(5, 0, 0).Brush(0, 0x0000FF).Select(0).Select(1).Rectangle(0, 0, 16000, 400);
  write("mark.wmf", m.Build());
  TBitmap32 t;
  t.LoadFromFile(path("mark.wmf"));
  EXPECT_EQ(t.Width(), kMetafileMaxSide);
  EXPECT_EQ(t.Height(), kMetafileMaxSide / 40);
  EXPECT_EQ(t.PixelAt(kMetafileMaxSide - 1, kMetafileMaxSide / 40 - 1), 0xFFFF0000u);
}

// A watermark metafile cut anywhere is damaged, as it is as a source: it
// never becomes a mark of whatever records came before the cut.
TEST_F(PictureLoad, MetafilesCutShortAreDamaged) {
  metafile_builder::Wmf m(true, 4, 2, 96);
  m.Pen(5, 0, 0).Brush(0, 0x0000FF).Select(0).Select(1).Rectangle(0, 0, 2, 2).Rectangle(2, 0, 4, 2);
  const auto whole = m.Build();
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    write("cut.wmf", std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    TBitmap32 t;
    EXPECT_THROW(t.LoadFromFile(path("cut.wmf")), Exception);
  }
  write("whole.wmf", whole);
  TBitmap32 t;
  t.LoadFromFile(path("whole.wmf"));
  EXPECT_EQ(t.PixelAt(3, 1), 0xFFFF0000u);
}

TEST(JpegPicture, DamagedStreamsLoadOrRaiseThePictureError) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(24, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 72; ++x) b.ScanLine(y)[x] = static_cast<uint8_t>(x * 7 + y * 13);
  TJPEGImage jpeg;
  jpeg.Assign(&b);
  TMemoryStream good;
  jpeg.SaveToStream(good);
  const auto bytes = good.Bytes();
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  auto attempt = [](const std::vector<uint8_t>& d) {
    TMemoryStream m;
    if (!d.empty()) m.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
    m.SetPosition(0);
    TJPEGImage j;
    try {
      j.LoadFromStream(m);
      EXPECT_GT(j.Width(), 0);  // a damaged header may claim another size
    } catch (const EInvalidGraphic&) {
      EXPECT_EQ(j.Bitmap(), nullptr);
    }
  };
  for (size_t cut = 0; cut < data.size(); cut += 7) attempt({data.begin(), data.begin() + cut});
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    auto d = data;
    for (int k = 0; k < 4; ++k) d[rng() % d.size()] = static_cast<uint8_t>(rng());
    attempt(d);
  }
}

// An arithmetic-coded scan reads zeros in place of data that end inside it,
// without a warning of its own: cut at any length, even where only the end
// marker is lost (which cannot be told from a cut inside the last row of
// blocks), the mark is refused.
TEST(JpegPicture, ArithmeticScansCutAtEveryLength) {
  jpegtest::Spec s;
  s.width = 48;
  s.height = 40;
  s.arithmetic = true;
  const std::vector<uint8_t> whole = jpegtest::MakeJpeg(s);
  auto load = [](const std::vector<uint8_t>& d) -> std::unique_ptr<TJPEGImage> {
    TMemoryStream m;
    if (!d.empty()) m.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
    m.SetPosition(0);
    auto j = std::make_unique<TJPEGImage>();
    try {
      j->LoadFromStream(m);
    } catch (const EInvalidGraphic&) {
      return nullptr;
    }
    return j;
  };
  ASSERT_NE(load(whole), nullptr);
  for (size_t n = 0; n + 1 < whole.size(); ++n)
    EXPECT_EQ(load({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)}), nullptr)
        << "cut at " << n << " of " << whole.size();
  // A file of another program cut inside its last row of blocks.
  std::ifstream f(std::string(TEST_DATA_DIR) + "/damaged/arith_cut82.jpg", std::ios::binary);
  const std::vector<uint8_t> cut82((std::istreambuf_iterator<char>(f)), {});
  ASSERT_EQ(cut82.size(), 1171u);
  EXPECT_EQ(load(cut82), nullptr);
}

TEST(JpegPicture, AdobeCmykComesOutAsColours) {
  // 2 x 1 CMYK written with an Adobe marker, which stores ink inverted:
  // (0, 255, 255, 255) is full cyan, (255, 255, 0, 255) full yellow.
  static constexpr uint8_t kRow[8] = {0, 255, 255, 255, 255, 255, 0, 255};
  const std::vector<uint8_t> file =
      jpegtest::MakeJpeg({.width = 2, .height = 1, .in = JCS_CMYK, .jfif = false, .quality = 100,
                          .pixel = [](int x, int, int c) { return kRow[x * 4 + c]; }});
  TMemoryStream m;
  m.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  m.SetPosition(0);
  TJPEGImage jpeg;
  jpeg.LoadFromStream(m);
  ASSERT_EQ(jpeg.Width(), 2);
  const uint8_t* p = jpeg.Bitmap()->ScanLine(0);  // blue, green, red
  EXPECT_GT(p[0], 230);
  EXPECT_GT(p[1], 230);
  EXPECT_LT(p[2], 25);
  EXPECT_LT(p[3], 25);
  EXPECT_GT(p[4], 230);
  EXPECT_GT(p[5], 230);
}

// Paletted bitmaps of one and four bits as ImageMagick writes them: every
// pixel comes out in the colour ImageMagick reads, opaque.
TEST_F(PictureLoad, OtherProgramsPalettedBitmapsGiveTheirColours) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is missing";
  const char* twoColours = "P3 4 2 255  255 0 0 255 0 0 0 0 255 0 0 255  255 0 0 255 0 0 0 0 255 0 0 255\n";
  const char* threeColours = "P3 4 2 255  255 0 0 0 255 0 0 0 255 0 0 255  255 0 0 255 0 0 0 0 255 0 0 255\n";
  const struct {
    const char* source;
    const char* options;
    uint8_t bits;
  } cases[] = {{twoColours, "-type Palette", 1}, {twoColours, "-monochrome", 1}, {threeColours, "-type Palette", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << " " << int(c.bits));
    std::ofstream(path("in.ppm")) << c.source;
    ASSERT_TRUE(extools::Run("convert '" + path("in.ppm") + "' " + c.options + " 'BMP3:" + path("mark.bmp") + "'"));
    const std::vector<uint8_t> file = extools::FileBytes(path("mark.bmp"));
    ASSERT_GT(file.size(), 29u);
    ASSERT_EQ(file[28], c.bits);
    const std::vector<uint8_t> rgb = extools::MagickRgb(path("mark.bmp"));
    ASSERT_EQ(rgb.size(), 24u);
    TBitmap32 t;
    t.LoadFromFile(path("mark.bmp"));
    ASSERT_EQ(t.Width(), 4);
    ASSERT_EQ(t.Height(), 2);
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(t.PixelAt(i % 4, i / 4), Color32(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2])) << i;
  }
}
