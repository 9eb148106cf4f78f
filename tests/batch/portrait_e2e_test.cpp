// Photos stored turned, with an EXIF orientation for viewers: boxes, outputs
// without the tag and marks work on the picture as it is viewed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "batch/program.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "platform/files.h"
#include "tests/batch/program_copy.h"
#include "platform/graphics.h"

namespace {

namespace fs = std::filesystem;

// The viewed scene: 80 x 120, a quadrant each of red, green (top) and blue,
// white (bottom).
constexpr int SceneW = 80, SceneH = 120;
enum Colour { Red, Green, Blue, White, Black, Other };

Colour sceneAt(int x, int y) {
  if (y < SceneH / 2) return x < SceneW / 2 ? Red : Green;
  return x < SceneW / 2 ? Blue : White;
}

// The stored pixel a viewer shows at viewed (vx, vy), for a stored picture of
// w x h, from the meaning of the EXIF orientation tag (where row 0 and
// column 0 of the stored picture are seen).
TPoint storedOf(int orientation, int vx, int vy, int w, int h) {
  switch (orientation) {
    case 5: return {vy, vx};                  // row 0 left, column 0 top
    case 6: return {vy, h - 1 - vx};          // row 0 right, column 0 top
    case 7: return {w - 1 - vy, h - 1 - vx};  // row 0 right, column 0 bottom
    case 8: return {w - 1 - vy, vx};          // row 0 left, column 0 bottom
    default: return {vx, vy};
  }
}

bool sideways(int orientation) { return orientation >= 5 && orientation <= 8; }

Colour classify(const uint8_t* bgr) {
  const int b = bgr[0], g = bgr[1], r = bgr[2];
  auto hi = [](int v) { return v > 180; };
  auto lo = [](int v) { return v < 80; };
  if (hi(r) && lo(g) && lo(b)) return Red;
  if (lo(r) && hi(g) && lo(b)) return Green;
  if (lo(r) && lo(g) && hi(b)) return Blue;
  if (hi(r) && hi(g) && hi(b)) return White;
  if (lo(r) && lo(g) && lo(b)) return Black;
  return Other;
}

// A written picture as a viewer shows it: its stored pixels and the
// orientation its file states.
struct Viewed {
  TIEBitmap bmp;
  int orientation = 1;
  bool loaded = false;
  explicit Viewed(const std::string& path) {
    TDudarEzIO io;
    io.AttachBitmap(&bmp);
    io.LoadFromFile(path);
    loaded = !io.Aborting() && bmp.Width() > 0;
    if (io.Params().HasExif) orientation = io.Params().TiffOrientation;
    if (loaded && bmp.PixelFormat() != ie24RGB) bmp.SetPixelFormat(ie24RGB);
  }
  TSize size() {
    return sideways(orientation) ? TSize{bmp.Height(), bmp.Width()} : TSize{bmp.Width(), bmp.Height()};
  }
  Colour at(int vx, int vy) {
    const TPoint s = storedOf(orientation, vx, vy, bmp.Width(), bmp.Height());
    return classify(bmp.Scanline(s.Y) + 3 * s.X);
  }
  // The viewed box of black pixels, its right and bottom inclusive.
  TRect blackBox() {
    const TSize v = size();
    TRect box{v.cx, v.cy, -1, -1};
    for (int y = 0; y < v.cy; ++y)
      for (int x = 0; x < v.cx; ++x)
        if (at(x, y) == Black) box = {std::min<int>(box.Left, x), std::min<int>(box.Top, y),
                                      std::max<int>(box.Right, x), std::max<int>(box.Bottom, y)};
    return box;
  }
};

class PhotoRun : public ::testing::Test {
protected:
  static void SetUpTestSuite() { StartupUnits(); }
  static void TearDownTestSuite() { ShutdownUnits(); }
  void SetUp() override {
    root_ = fs::path(TempDirectory()) / ("brantoke_portrait_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin" / "Data");
    PlaceProgram(BRANTOKE_CMD, root_ / "bin" / "BrantokeCmd");
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root_);
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }
  void settings(const std::string& name, const std::string& body) {
    std::ofstream(path("bin/Data/" + name)) << "[Setup]\nChangeCase=1\n" << body;
  }
  void fresh(const std::string& folder) {
    fs::remove_all(root_ / folder);
    fs::create_directories(root_ / folder);
  }
  // Status of a run; its console lines in `out`.
  int run(const std::string& args, std::string& out) {
    const int rc = std::system(("cd '" + root_.string() + "' && ./bin/BrantokeCmd " + args + " >stdout.txt 2>&1").c_str());
    std::ifstream f(path("stdout.txt"));
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  // The scene stored turned for `orientation`, as a JPEG whose EXIF tells
  // viewers how to turn it back.
  void writePhoto(const std::string& file, int orientation) {
    const int w = sideways(orientation) ? SceneH : SceneW, h = sideways(orientation) ? SceneW : SceneH;
    TIEBitmap bmp(w, h, ie24RGB);
    for (int vy = 0; vy < SceneH; ++vy)
      for (int vx = 0; vx < SceneW; ++vx) {
        const TPoint s = storedOf(orientation, vx, vy, w, h);
        const Colour c = sceneAt(vx, vy);
        uint8_t* p = bmp.Scanline(s.Y) + 3 * s.X;
        p[0] = c == Blue || c == White ? 255 : 0;
        p[1] = c == Green || c == White ? 255 : 0;
        p[2] = c == Red || c == White ? 255 : 0;
      }
    TDudarEzIO io;
    io.AttachBitmap(&bmp);
    io.Params().JpegQuality = 95;
    io.Params().HasExif = true;
    io.Params().SetOrientation(orientation);
    io.SaveToFile(path(file));
  }

  fs::path root_;
};

}  // namespace

// Orientations 5 to 8 against fit (with a mark at position 9) and cut, to a
// JPEG (pixels and tag as stored) and to a PNG or a JPEG without metadata
// (no tag: pixels upright).
TEST_F(PhotoRun, BoxesAndMarksApplyToThePictureAsViewed) {
  TBitmap mark;  // 8 x 8 black
  mark.SetPixelFormat(pf24bit);
  mark.SetSize(8, 8);
  for (int y = 0; y < 8; ++y) std::fill_n(mark.ScanLine(y), 24, 0);
  mark.SaveToFile(path("mark.bmp"));
  // A landscape box over a portrait photo: 80 x 120 viewed fits as 66 x 100
  // (its stored 120 x 80 would fill the box, and show 100 x 150).
  const std::string fit = "ResizeChecked=1\nRsMode=1\nRsType=3\nRsWidth=150\nRsHeight=100\nFilter=5\n"
                          "WatermarkChecked=1\nWmType=1\nWmPosit=9\nWmTrans=100\nWmImage=" + path("mark.bmp") + "\n";
  // The viewed bottom-left 30 x 50, all blue.
  const std::string cut = "ResizeChecked=1\nRsMode=0\nRsWidth=30\nRsHeight=50\nRsAlign=0\nRsValign=2\n";
  settings("fitjpg.set", fit + "JPEGQuality=95\n");
  settings("fitpng.set", fit + "OutputFormat=2\n");
  settings("cutjpg.set", cut + "JPEGQuality=95\n");
  settings("cutpng.set", cut + "OutputFormat=2\n");
  // A JPEG stripped of its metadata carries no orientation either.
  settings("fitstrip.set", fit + "JPEGQuality=95\nRemoveExif=1\n");

  fresh("src");
  for (int o = 1; o <= 8; ++o)
    if (o == 1 || sideways(o)) writePhoto("src/o" + std::to_string(o) + ".jpg", o);

  struct Run { const char* set; const char* ext; bool tagKept; bool isFit; };
  for (const Run& r : {Run{"fitjpg.set", ".jpg", true, true}, Run{"fitpng.set", ".png", false, true},
                       Run{"cutjpg.set", ".jpg", true, false}, Run{"cutpng.set", ".png", false, false},
                       Run{"fitstrip.set", ".jpg", false, true}}) {
    SCOPED_TRACE(r.set);
    fresh("out");
    std::string out;
    ASSERT_EQ(run(std::string("-s ") + r.set + " -i 'src/*.jpg' -o out", out), 0) << out;
    for (int o : {1, 5, 6, 7, 8}) {
      SCOPED_TRACE("orientation " + std::to_string(o));
      Viewed v(path("out/o" + std::to_string(o) + r.ext));
      ASSERT_TRUE(v.loaded);
      EXPECT_EQ(v.orientation, r.tagKept ? o : 1);
      if (r.isFit) {
        ASSERT_EQ(v.size(), (TSize{66, 100}));
        EXPECT_EQ(v.at(16, 25), Red);
        EXPECT_EQ(v.at(50, 25), Green);
        EXPECT_EQ(v.at(16, 75), Blue);
        EXPECT_EQ(v.at(40, 90), White);
        // The mark sits in the bottom-right corner of the picture as viewed.
        const TRect box = v.blackBox();
        EXPECT_GE(box.Left, 66 - 8 - 1) << box.Left << "," << box.Top << " " << box.Right << "," << box.Bottom;
        EXPECT_GE(box.Top, 100 - 8 - 1);
        EXPECT_EQ(box.Right, 65);
        EXPECT_EQ(box.Bottom, 99);
      } else {
        ASSERT_EQ(v.size(), (TSize{30, 50}));
        for (TPoint p : {TPoint{1, 1}, TPoint{28, 1}, TPoint{1, 48}, TPoint{28, 48}})
          EXPECT_EQ(v.at(p.X, p.Y), Blue) << p.X << "," << p.Y;
      }
    }
  }
}

// PNG and TIFF sources are resampled as their rows are decoded; a BMP source
// of the same pixels is resized whole. The outputs hold the same pixels.
TEST_F(PhotoRun, StreamedSourcesResizeAsWholeOnes) {
  TIEBitmap picture(640, 900, ie24RGB);
  for (int y = 0; y < picture.Height(); ++y) {
    uint8_t* row = picture.Scanline(y);
    for (int x = 0; x < picture.Width() * 3; ++x) row[x] = static_cast<uint8_t>((x * 7 + y * 3 + (x * y) % 29) & 0xFF);
  }
  fresh("src");
  for (const char* name : {"a.bmp", "b.png", "c.tif"}) {
    TDudarEzIO io;
    io.AttachBitmap(&picture);
    io.SaveToFile(path(std::string("src/") + name));
  }
  settings("web.set", "ResizeChecked=1\nRsMode=1\nRsType=3\nRsWidth=300\nRsHeight=300\nFilter=5\nOutputFormat=1\n");
  fresh("out");
  std::string out;
  ASSERT_EQ(run("-s web.set -i 'src/*.*' -o out", out), 0) << out;
  TIEBitmap whole;
  {
    TDudarEzIO io;
    io.AttachBitmap(&whole);
    io.LoadFromFile(path("out/a.bmp"));
    ASSERT_FALSE(io.Aborting());
  }
  ASSERT_EQ(whole.Width(), 213);
  ASSERT_EQ(whole.Height(), 300);
  for (const char* name : {"out/b.bmp", "out/c.bmp"}) {
    SCOPED_TRACE(name);
    TIEBitmap streamed;
    TDudarEzIO io;
    io.AttachBitmap(&streamed);
    io.LoadFromFile(path(name));
    ASSERT_FALSE(io.Aborting());
    ASSERT_EQ(streamed.Width(), whole.Width());
    ASSERT_EQ(streamed.Height(), whole.Height());
    for (int y = 0; y < whole.Height(); ++y)
      ASSERT_EQ(std::memcmp(streamed.Scanline(y), whole.Scanline(y), static_cast<size_t>(whole.Width()) * 3), 0) << y;
  }
}

// A baseline JPEG cut in half fails with the reason, whether it is read whole
// or resampled as its rows come.
TEST_F(PhotoRun, JpegCutInHalfNamesItsReason) {
  fresh("src");
  writePhoto("src/half.jpg", 1);
  const std::string whole = path("src/half.jpg");
  ASSERT_EQ(::truncate(whole.c_str(), static_cast<off_t>(fs::file_size(whole) / 2)), 0);
  settings("plain.set", "ResizeChecked=0\n");
  settings("fit.set", "ResizeChecked=1\nRsMode=1\nRsType=3\nRsWidth=40\nRsHeight=40\nFilter=5\n");
  for (const char* set : {"plain.set", "fit.set"}) {
    SCOPED_TRACE(set);
    fresh("out");
    std::string out;
    EXPECT_EQ(run(std::string("-s ") + set + " -i 'src/*.jpg' -o out", out), 3) << out;
    EXPECT_NE(out.find("Error reading half.jpg ..."), std::string::npos) << out;
    EXPECT_NE(out.find("cut short"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(path("out/half.jpg")));
  }
}
