/*
 * Checks watermark placement, macro text, text drawing and image blending, first by calling the
 * library directly and then by running the built program. The drawing checks take the expected
 * position from WatermarkPositionIn, so the position table is the base they rest on. Pictures come
 * from one helper that makes solid 24-bit bitmaps, and pixels are read back as 0xRRGGBB. Settings
 * such as FontName and WmImage are globals shared between tests, so the tests that set them reset
 * them before and after. The program runs share nothing with this process except a temporary
 * folder holding the binary, its settings, the source and the output.
 */
#include "batch/watermark.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "batch/settings.h"
#include "batch/text_renderer.h"
#include "platform/runtime.h"
#include "watermark/jpeg_picture.h"
#include "watermark/picture_formats.h"
#include "tests/batch/program_copy.h"

namespace {
// Googletest runs SetUp once before the first test and TearDown after the last. The text renderer
// starts after the watermark library and is shut down before it, so the two calls in TearDown must
// stay in reverse order.
class WatermarkEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    WatermarkLibraryStartup();
    TextRendererStartup();
  }
  void TearDown() override {
    TextRendererShutdown();
    WatermarkLibraryShutdown();
  }
};
// Registration happens during static initialisation, ahead of RUN_ALL_TESTS. Googletest takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new WatermarkEnvironment);

// Gives a solid w x h bitmap owned by the caller. The colour arguments come in the byte order of a
// 24-bit row, blue first, so picture(4, 2, 0, 0, 255) is red.
std::unique_ptr<TBitmap> picture(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  auto out = std::make_unique<TBitmap>();
  TBitmap& bmp = *out;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = bmp.ScanLine(y) + 3 * x;
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  return out;
}

// Turns the blue, green, red bytes into 0xRRGGBB. It steps 3 bytes per pixel, so it holds only for
// a 24-bit bitmap and does no bounds check.
uint32_t rgbAt(const TBitmap& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// Models the generator that WatermarkPositionIn draws from: advance the seed modulo 2^32, then
// scale it to 0..range-1 by keeping the high half of a 64-bit product. The seed is updated in
// place, so successive calls continue the sequence. From 12345 the seed becomes 1655067934, and
// range 800 gives 308.
uint32_t lcg(uint32_t& seed, uint32_t range) {
  seed = seed * 134775813u + 1u;
  return static_cast<uint32_t>((static_cast<uint64_t>(seed) * range) >> 32);
}
}  // namespace

// Positions 1 to 9 run left to right, then top to bottom. The free space is picture minus mark:
// 1000 - 200 = 800 and 800 - 100 = 700, and the middle cell takes half of each, 400 and 350. With
// a mark 131 wide on 100 the space is -31; its half is cut towards zero to -15, while the right
// column takes the whole -31.
TEST(WatermarkPosition, GridTable) {
  struct Case {
    int w, h, mw, mh, pos, x, y;
  } cases[] = {
      {1000, 800, 200, 100, 1, 0, 0},    {1000, 800, 200, 100, 2, 400, 0},   {1000, 800, 200, 100, 3, 800, 0},
      {1000, 800, 200, 100, 4, 0, 350},  {1000, 800, 200, 100, 5, 400, 350}, {1000, 800, 200, 100, 6, 800, 350},
      {1000, 800, 200, 100, 7, 0, 700},  {1000, 800, 200, 100, 8, 400, 700}, {1000, 800, 200, 100, 9, 800, 700},
      // Larger than the picture: overhangs both edges, the odd pixel on the right.
      {100, 50, 131, 20, 5, -15, 15},    {100, 50, 131, 70, 9, -31, -20},
  };
  for (const auto& c : cases) {
    const TPoint p = WatermarkPositionIn(c.w, c.h, c.mw, c.mh, c.pos);
    EXPECT_EQ(p, (TPoint{c.x, c.y})) << c.pos << " " << c.mw;
  }
}

TEST(WatermarkPosition, RandomPositionFromTheGenerator) {
  // Values outside 1..9 on either side ask for a random position. The seed is set again for each,
  // so all three must give the same point.
  for (int pos : {0, -1, 10}) {
    RandSeed() = 12345;
    uint32_t seed = 12345;
    // The order matters: x is drawn first from the 800 free columns, then y from the 700 free
    // rows. Seed 12345 gives (308, 202); swapping the draws would give another point.
    const uint32_t ex = lcg(seed, 800), ey = lcg(seed, 700);
    const TPoint p = WatermarkPositionIn(1000, 800, 200, 100, pos);
    EXPECT_EQ(p, (TPoint{static_cast<int>(ex), static_cast<int>(ey)}));
  }
  // As wide as the picture: x is 0, y within 0..dy-1.
  RandSeed() = 99;
  TPoint p = WatermarkPositionIn(200, 300, 200, 100, 0);
  EXPECT_EQ(p.X, 0);
  EXPECT_GE(p.Y, 0);
  EXPECT_LT(p.Y, 200);
  // Larger than the picture on an axis: centred on that axis.
  RandSeed() = 7;
  // The free width is 100 - 161 = -61, and half of it cut towards zero is -30. The height still
  // has 200 free rows, so y stays random and only its range can be checked.
  p = WatermarkPositionIn(100, 300, 161, 100, 0);
  EXPECT_EQ(p.X, -30);
  EXPECT_GE(p.Y, 0);
  EXPECT_LT(p.Y, 200);
  // Both axes are too small here, -61 and -40, so neither coordinate depends on the generator and
  // the exact point can be expected.
  p = WatermarkPositionIn(100, 50, 161, 90, 0);
  EXPECT_EQ(p, (TPoint{-30, -20}));
}

TEST(WatermarkText, MacroReplacement) {
  TWatermarkMacroValues v;
  v.FileName = "Photo_01.jpg";
  v.ExifCopyright = "Me";
  v.ExifApertureValue = 2.8;
  // Only the first occurrence of a macro is replaced; the second {$FU} stays as literal text.
  EXPECT_EQ(ExpandWatermarkMacros(u"{$FU} {$FU} {$FL}", v), u"PHOTO_01.JPG {$FU} photo_01.jpg");
  // Macro names are case-sensitive, so the lower-case forms pass through unchanged.
  EXPECT_EQ(ExpandWatermarkMacros(u"{$fu}{$dn}", v), u"{$fu}{$dn}");
  // Values that were not set still expand: {$ES} becomes 0 and {$ED} becomes nothing, leaving the
  // brackets empty.
  EXPECT_EQ(ExpandWatermarkMacros(u"(c) {$EC} f{$EX} {$ES} [{$ED}]", v), u"(c) Me f2.8 0 []");
  // The expanded value is not fixed by the test, so it is only required to be non-empty and to
  // have lost the macro.
  const std::u16string date = ExpandWatermarkMacros(u"{$DN}", v);
  EXPECT_FALSE(date.empty());
  EXPECT_EQ(date.find(u"{$DN}"), std::u16string::npos);
  // Non-ASCII names keep their characters; only ASCII letters change case.
  v.FileName = "caf\xC3\xA9.jpg";
  EXPECT_EQ(ExpandWatermarkMacros(u"{$FU}", v), u"CAF\u00E9.JPG");
}

TEST(WatermarkText, DrawnOnlyInsideTheGridCell) {
  ResetSettings();
  FontName = "DejaVu Sans";
  FontSize = 14;
  FontColor = clBlack;
  const int W = 300, H = 200;
  // The mark's size as the renderer measures it, shadow included.
  auto probe = picture(W, H, 255, 255, 255);
  probe->Canvas().Font().SetName(FontName);
  probe->Canvas().Font().SetSize(FontSize);
  TIAFontEx measure(&probe->Canvas());
  measure.SetQuality(0);
  measure.Effect().Shadow().SetEnabled(true);
  // The extent must be taken with the same font, size and shadow as the drawing. Without the
  // shadow the box would be too small, and shadow pixels would count as drawn outside the cell.
  const TSize size = measure.TextExtent(u"Mark");
  ASSERT_GT(size.cx, 10);
  for (int pos = 1; pos <= 9; ++pos) {
    auto pbmp = picture(W, H, 255, 255, 255);
    TBitmap& bmp = *pbmp;
    ASSERT_TRUE(DrawTextWatermark(bmp, u"Mark", pos, 0, 100, {}));
    const TPoint at = WatermarkPositionIn(W, H, size.cx, size.cy, pos);
    // Counting the changed pixels keeps the containment check from passing on a picture where
    // nothing was drawn.
    int changed = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool inside = x >= at.X && x < at.X + size.cx && y >= at.Y && y < at.Y + size.cy;
        const bool diff = rgbAt(bmp, x, y) != 0xFFFFFF;
        ASSERT_TRUE(inside || !diff) << pos << ": " << x << "," << y;
        changed += diff;
      }
    EXPECT_GT(changed, 20) << pos;
  }
  // Opacity outside 0..100: negative draws nothing, above 100 as 100.
  auto none = picture(W, H, 255, 255, 255);
  // Nothing to draw is still success: the call returns true and the picture stays white.
  ASSERT_TRUE(DrawTextWatermark(*none, u"Mark", 5, 0, -20, {}));
  auto full = picture(W, H, 255, 255, 255), over = picture(W, H, 255, 255, 255);
  ASSERT_TRUE(DrawTextWatermark(*full, u"Mark", 5, 0, 100, {}));
  ASSERT_TRUE(DrawTextWatermark(*over, u"Mark", 5, 0, 300, {}));
  for (int y = 0; y < H; ++y) {
    ASSERT_EQ(std::memcmp(full->ScanLine(y), over->ScanLine(y), W * 3), 0) << y;
    for (int x = 0; x < W; ++x) ASSERT_EQ(rgbAt(*none, x, y), 0xFFFFFFu);
  }
  ResetSettings();
}

// The text mark is the renderer's text with the fixed soft shadow (black,
// no blur, 2 pixels right and down, half the text's opacity), turned by the
// low 16 bits of the angle as a signed number, in the font's style of the
// setting's low bits: the same pixels as that drawing made by hand.
TEST(WatermarkText, DrawnWithTheFixedShadowAngleAndStyleBits) {
  // Each row pairs raw settings with what they reduce to. 65536 + 30 keeps 30 in its low 16 bits,
  // 0x1FFFF keeps 0xFFFF, which is -1 as a signed number, and 0x100 | fsBold keeps just fsBold.
  const struct {
    int angle, style, opacity;
    TAngle turn;
    TFontStyles styles;
  } cases[] = {
      {65536 + 30, 0x100 | fsBold, 60, 30, fsBold},
      {-30, fsItalic, 100, -30, fsItalic},
      {0x1FFFF, 0, 45, -1, 0},
  };
  for (const auto& k : cases) {
    ResetSettings();
    FontName = "DejaVu Sans";
    FontSize = 16;
    FontColor = static_cast<int32_t>(RGB(200, 30, 10));
    FontStyle = k.style;
    auto drawn = picture(220, 160, 250, 250, 250);
    TWatermarkMacroValues values;
    values.FileName = "A.JPG";
    ASSERT_TRUE(DrawTextWatermark(*drawn, u"Mark {$FL}", 5, k.angle, k.opacity, values));

    auto want = picture(220, 160, 250, 250, 250);
    TCanvas& c = want->Canvas();
    c.Font().SetName(FontName);
    c.Font().SetColor(FontColor);
    c.Font().SetSize(FontSize);
    c.Font().SetStyle(k.styles);
    // A clear brush leaves the background behind the glyphs unpainted, so only text and shadow
    // change pixels.
    c.Brush().Style = bsClear;
    TIAFontEx font(&c);
    font.SetQuality(0);
    font.Effect().Shadow().SetEnabled(true);
    font.Effect().Shadow().SetBlur(0);
    font.Effect().Shadow().SetColor(clBlack);
    font.Effect().Shadow().SetAlpha(50);
    font.Effect().SetAngle(k.turn);
    font.Effect().SetAlpha(static_cast<TAlpha>(k.opacity));
    // The text is the expanded form of "Mark {$FL}" with A.JPG. It is measured after the shadow
    // and angle are set, and the position is derived from that size.
    const TSize size = font.TextExtent(u"Mark a.jpg");
    const TPoint at = WatermarkPositionIn(220, 160, size.cx, size.cy, 5);
    font.TextOutEx(at.X, at.Y, u"Mark a.jpg");
    int inked = 0;
    for (int y = 0; y < 160; ++y) {
      ASSERT_EQ(std::memcmp(drawn->ScanLine(y), want->ScanLine(y), 220 * 3), 0) << k.angle << " row " << y;
      // 0xFAFAFA is the untouched background of 250 per channel. The count shows that the two
      // equal pictures are not both blank.
      for (int x = 0; x < 220; ++x) inked += rgbAt(*drawn, x, y) != 0xFAFAFAu;
    }
    EXPECT_GT(inked, 50) << k.angle;
  }
  ResetSettings();
}

// ---------------------------------------------------------------------------
// Image watermark
// ---------------------------------------------------------------------------
namespace {
namespace fs = std::filesystem;
// Gives each test an empty settings state and a folder named after the process id, so test
// processes running at the same time do not share files.
class ImageWatermark : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wm_image_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ResetSettings();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ResetSettings();
  }
  std::string path(const std::string& n) const { return (dir_ / n).string(); }
  fs::path dir_;
};
}  // namespace

TEST_F(ImageWatermark, MakeColorTransparentTouchesPureWhiteOnly) {
  TBitmap32 b;
  b.SetSize(4, 1);
  // Values are 0xAARRGGBB. The first two are pure white with different alpha and must both match;
  // the last two miss white by one in blue and in green. A match loses its alpha but keeps its
  // colour bits.
  const TColor32 px[4] = {0xFFFFFFFFu, 0x80FFFFFFu, 0xFFFFFFFEu, 0xFFFEFFFFu};
  for (int i = 0; i < 4; ++i) b.SetPixel(i, 0, px[i]);
  MakeColorTransparent(b, Color32(TColor(0xFFFFFF)));
  EXPECT_EQ(b.PixelAt(0, 0), 0x00FFFFFFu);
  EXPECT_EQ(b.PixelAt(1, 0), 0x00FFFFFFu);
  EXPECT_EQ(b.PixelAt(2, 0), 0xFFFFFFFEu);
  EXPECT_EQ(b.PixelAt(3, 0), 0xFFFEFFFFu);
}

TEST_F(ImageWatermark, MasterAlphaOfTheOpacity) {
  // The percentage is scaled to 0..255, so 60 gives 60 * 255 / 100 = 153. Input outside 0..100 is
  // held to the nearer end.
  EXPECT_EQ(WatermarkMasterAlpha(60), 153u);
  EXPECT_EQ(WatermarkMasterAlpha(100), 255u);
  EXPECT_EQ(WatermarkMasterAlpha(0), 0u);
  EXPECT_EQ(WatermarkMasterAlpha(250), 255u);
  EXPECT_EQ(WatermarkMasterAlpha(-5), 0u);

  // An opaque red mark with a white background removed, on a blue picture.
  auto mark = picture(4, 2, 0, 0, 255);
  // Whitens columns 2 and 3 of row 1, the mark's lower right corner.
  for (int x = 2; x < 4; ++x) std::memset(mark->ScanLine(1) + 3 * x, 255, 3);
  mark->SaveToFile(path("mark.bmp"));
  for (int trans : {100, 60, 0}) {
    auto wm = LoadWatermarkPicture(path("mark.bmp"), true, clWhite, trans);
    EXPECT_EQ(wm->DrawMode(), dmBlend);
    auto ppic = picture(10, 6, 255, 0, 0);
    TBitmap& pic = *ppic;
    // Position 9 puts the 4 x 2 mark at (10 - 4, 6 - 2) = (6, 4). Picture pixel (8, 5) is
    // therefore mark pixel (2, 1), one of the white ones.
    ASSERT_TRUE(DrawImageWatermark(pic, *wm, 9));
    EXPECT_EQ(pic.PixelFormat(), pf24bit);
    // At 60 the red sum is 39143 >> 8 = 152, or 0x98, and the blue sum is 26393 >> 8 = 103, or
    // 0x67.
    const uint32_t ink = rgbAt(pic, 6, 4);
    // Weight 153 at 60: red (255 * 153 + 128) >> 8, blue (255 * 103 + 128) >> 8.
    const uint32_t expected = trans == 100 ? 0xFF0000u : trans == 60 ? 0x980067u : 0x0000FFu;
    EXPECT_EQ(ink, expected) << trans;
    EXPECT_EQ(rgbAt(pic, 8, 5), 0x0000FFu);  // the removed background
    EXPECT_EQ(rgbAt(pic, 5, 4), 0x0000FFu);  // outside the mark
    EXPECT_EQ(rgbAt(pic, 9, 3), 0x0000FFu);
  }
}

TEST_F(ImageWatermark, DrawnOnlyUnderTheMarkAndPictureBecomes24Bit) {
  TBitmap32 mark;
  mark.SetSize(30, 20);
  mark.FillWith(0xFF00FF00u);
  mark.SetDrawMode(dmBlend);
  for (int pos = 1; pos <= 9; ++pos) {
    auto ppic = picture(50, 40, 0, 0, 0);
    TBitmap& pic = *ppic;
    pic.SetPixelFormat(pf32bit);
    ASSERT_TRUE(DrawImageWatermark(pic, mark, pos));
    // This has to stop the test before the pixel loop, because rgbAt would misread the rows of a
    // 32-bit bitmap.
    ASSERT_EQ(pic.PixelFormat(), pf24bit);
    const TPoint at = WatermarkPositionIn(50, 40, 30, 20, pos);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 50; ++x) {
        const bool inside = x >= at.X && x < at.X + 30 && y >= at.Y && y < at.Y + 20;
        ASSERT_EQ(rgbAt(pic, x, y), inside ? 0x00FF00u : 0u) << pos;
      }
  }
}

// LoadWatermarkFromSettings has three outcomes: no value when there is nothing to report, a
// message when the file is missing, and EInvalidGraphic when the file exists but gives no usable
// picture. The same holder goes through all the steps, which shows that only a successful load
// replaces its picture.
TEST_F(ImageWatermark, PictureFromTheSettings) {
  std::unique_ptr<TBitmap32> held;
  WmType = 0;
  WmImage = path("missing.png");
  EXPECT_FALSE(LoadWatermarkFromSettings(held).has_value());  // text watermark: nothing to say

  WmType = 1;
  auto line = LoadWatermarkFromSettings(held);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "Image watermark file: " + WmImage + " does not exist!");
  EXPECT_EQ(held, nullptr);

  picture(3, 3, 1, 2, 3)->SaveToFile(path("mark.bmp"));
  WmImage = path("mark.bmp");
  WmTrans = 60;
  EXPECT_FALSE(LoadWatermarkFromSettings(held).has_value());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->MasterAlpha(), 153u);
  // A later settings file naming a missing picture keeps the loaded one.
  WmImage = path("gone.bmp");
  EXPECT_TRUE(LoadWatermarkFromSettings(held).has_value());
  ASSERT_NE(held, nullptr);

  // A picture that exists but cannot be read: the error reaches the caller.
  std::ofstream(path("broken.jpg")) << "not a picture";
  WmImage = path("broken.jpg");
  EXPECT_THROW(LoadWatermarkFromSettings(held), EInvalidGraphic);
  std::ofstream(path("mark.wmf")) << "metafile";
  WmImage = path("mark.wmf");
  EXPECT_THROW(LoadWatermarkFromSettings(held), EInvalidGraphic);
  // One that loads as an empty picture (a Targa header without image data)
  // is no mark either; the loaded one is kept.
  std::ofstream(path("empty.tga"), std::ios::binary) << std::string("\0\0\0\0\0\0\0\0\0\0\0\0\4\0\4\0\x18\x20", 18);
  WmImage = path("empty.tga");
  EXPECT_THROW(LoadWatermarkFromSettings(held), EInvalidGraphic);
  ASSERT_NE(held, nullptr);
  // Width 3 identifies the mark loaded from mark.bmp, which has survived one missing file and
  // three failed loads.
  EXPECT_EQ(held->Width(), 3);
}

// ---------------------------------------------------------------------------
// The watermark picture in a run of the program
// ---------------------------------------------------------------------------
namespace {
// Builds a small installation in a temporary folder and runs the program there as a child process,
// so exit codes, both output streams and written files can be checked.
class WatermarkRun : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("wm_run_" + std::to_string(::getpid()));
    // Clears anything left by an earlier process with the same id, so a stale output picture
    // cannot satisfy or break a check.
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin" / "Data");
    fs::create_directories(root_ / "src");
    fs::create_directories(root_ / "out");
    PlaceProgram(BRANTOKE_CMD, root_ / "bin" / "BrantokeCmd");
    // A 64 x 48 grey source picture.
    TJPEGImage jpeg;
    // The temporary bitmap lives until the end of this full expression, so the raw pointer is
    // valid for the Assign call and no longer.
    jpeg.Assign(picture(64, 48, 128, 128, 128).get());
    jpeg.SaveToFile((root_ / "src" / "photo.jpg").string());
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes the common keys and then appends body, so its lines must be plain key=value pairs
  // belonging to the [Setup] section. It must be called before run().
  void settings(const std::string& body) {
    std::ofstream((root_ / "bin" / "Data" / "wm.set").string())
        << "[Setup]\nResizeChecked=0\nRenameChecked=0\nOutputFormat=0\nJPEGQuality=100\nChangeCase=1\nWatermarkChecked=1\nWmType=1\n" << body;
  }
  // Runs the program from the root folder, which the relative paths depend on, and fills out and
  // err from the redirected streams. Returns the exit code, or -1 if the program did not exit
  // normally, for instance when a signal ended it.
  int run(std::string& out, std::string& err) {
    const std::string cmd = "cd '" + root_.string() + "' && ./bin/BrantokeCmd -s wm.set -i src/ -o out >o.txt 2>e.txt";
    const int rc = std::system(cmd.c_str());
    auto slurp = [](const fs::path& p) {
      std::ifstream f(p);
      return std::string((std::istreambuf_iterator<char>(f)), {});
    };
    out = slurp(root_ / "o.txt");
    err = slurp(root_ / "e.txt");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  fs::path root_;
};
}  // namespace

TEST_F(WatermarkRun, BlendsTheLoadedPicture) {
  // A 32 x 32 red mark with a white square in its middle made transparent.
  auto mark = picture(32, 32, 0, 0, 255);
  // Byte 24 is column 8 and 48 bytes are 16 pixels, so columns 8 to 23 of rows 8 to 23 turn white.
  for (int y = 8; y < 24; ++y) std::memset(mark->ScanLine(y) + 24, 255, 48);
  mark->SaveToFile((root_ / "mark.bmp").string());
  // Position 1 puts the mark in the top left corner, over columns and rows 0 to 31 of the 64 x 48
  // source.
  settings("WmImage=" + (root_ / "mark.bmp").string() + "\nRemoveBgChecked=1\nWmBgColor=$FFFFFF\nWmPosit=1\nWmTrans=100\n");
  std::string out, err;
  ASSERT_EQ(run(out, err), 0) << out << err;
  EXPECT_NE(out.find("OK!"), std::string::npos) << out;
  TBitmap32 result;
  result.LoadFromFile((root_ / "out" / "photo.jpg").string());
  ASSERT_EQ(result.Width(), 64);
  // The written picture is lossy: compare with some slack.
  auto near = [](TColor32 c, uint32_t rgb) {
    // Compares blue, green and red in turn and ignores alpha; a channel may differ by up to 24.
    for (int s = 0; s < 24; s += 8)
      if (std::abs(int((c >> s) & 0xFF) - int((rgb >> s) & 0xFF)) > 24) return false;
    return true;
  };
  // (3, 3) lies in the red border around the removed square.
  EXPECT_TRUE(near(result.PixelAt(3, 3), 0xFF0000u));
  EXPECT_TRUE(near(result.PixelAt(16, 16), 0x808080u));  // the removed background
  EXPECT_TRUE(near(result.PixelAt(50, 40), 0x808080u));  // beside the mark
}

TEST_F(WatermarkRun, MissingPictureIsReportedAndTheRunGoesOn) {
  const std::string missing = (root_ / "nowhere.bmp").string();
  settings("WmImage=" + missing + "\n");
  std::string out, err;
  // The picture is written without the mark the settings ask for: the run failed it.
  EXPECT_EQ(run(out, err), 3);
  // The failure is told on the error stream, while the missing-file message and the total go to
  // standard output.
  EXPECT_NE(err.find("no watermark drawn"), std::string::npos) << err;
  EXPECT_NE(out.find("Image watermark file: " + missing + " does not exist!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Total 1 picture(s) have been processed!"), std::string::npos) << out;
}

TEST_F(WatermarkRun, UnreadablePictureEndsTheRunAsASettingsError) {
  std::ofstream((root_ / "mark.jpg").string()) << "this is no picture";
  settings("WmImage=" + (root_ / "mark.jpg").string() + "\n");
  std::string out, err;
  // Unlike a missing picture, which gives 3 after the photo has been processed, an unreadable one
  // gives 2 before processing starts, so no output file exists.
  EXPECT_EQ(run(out, err), 2);
  // rfind with start 0 can match only at the beginning, so the message must be the first thing on
  // the error stream.
  EXPECT_EQ(err.rfind("Image watermark file: " + (root_ / "mark.jpg").string() + " cannot be read: ", 0), 0u) << err;
  EXPECT_EQ(out.find("Start processing"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(root_ / "out" / "photo.jpg"));
}
