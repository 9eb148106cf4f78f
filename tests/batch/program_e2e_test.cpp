// End-to-end runs of the built program on temporary folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "batch/program.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "platform/classes.h"
#include "platform/files.h"
#include "png_builder.h"

namespace {

const std::string SamplesDir = std::string(TEST_DATA_DIR) + "/../../data/samples/";

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

void copyFile(const std::string& from, const std::string& to) {
  writeFile(to, readFile(from));
}

struct RunResult {
  int status = -1;
  std::string out, err;
};

// A private copy of the program with its own Data/ folder, a source folder
// and a destination folder.
class BatchRun : public ::testing::Test {
protected:
  // The test reads the written pictures back with the library itself.
  static void SetUpTestSuite() { StartupUnits(); }
  static void TearDownTestSuite() { ShutdownUnits(); }
  void SetUp() override {
    root = TempDirectory() + "brantoke_e2e_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::system(("rm -rf '" + root + "'").c_str());
    ASSERT_TRUE(ForceDirectories(root + "bin/Data"));
    ASSERT_TRUE(ForceDirectories(root + "src"));
    ASSERT_TRUE(ForceDirectories(root + "out"));
    copyFile(BRANTOKE_CMD, root + "bin/BrantokeCmd");
    ASSERT_EQ(chmod((root + "bin/BrantokeCmd").c_str(), 0755), 0);
  }
  void TearDown() override {
    if (!HasFailure()) std::system(("rm -rf '" + root + "'").c_str());
  }

  void settings(const std::string& name, const std::string& body) {
    writeFile(root + "bin/Data/" + name, "[Setup]\n" + body);
  }

  RunResult run(const std::string& args) {
    RunResult r;
    std::string cmd = "cd '" + root + "' && ./bin/BrantokeCmd " + args + " >stdout.txt 2>stderr.txt";
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = readFile(root + "stdout.txt");
    r.err = readFile(root + "stderr.txt");
    return r;
  }

  // Reads a written picture back; false when the library refuses it.
  static bool loadPicture(const std::string& path, TIEBitmap& bmp) {
    TDudarEzIO io;
    io.AttachBitmap(&bmp);
    io.LoadFromFile(path);
    return !io.Aborting;
  }
  static TSize pictureSize(const std::string& path) {
    TIEBitmap bmp;
    if (!loadPicture(path, bmp)) return {};
    return {bmp.Width(), bmp.Height()};
  }

  std::string root;
};

const std::string Banner =
    "Brantoke for Command Line [Version 1.4]\n"
    "Copyright (c) the Brantoke developers. All rights reserved.\n"
    "Resize, watermark, rename and optimize pictures quickly and easily.\n\n\n";

const std::string Usage =
    "\nUsage: BrantokeCmd -s config-file -i source-files -o output-dir\n\n"
    "  -s\tSpecify the name of the configuration for processing\n"
    "  \te.g. -s demo.set. You can use 'Setloom' to create it easily\n"
    "  -i\tSpecify source folder and files of type\n"
    "  \te.g. -i /pics/photo??.jpg or -i /pics/*.*\n"
    "  -o\tSpecify processed files into destination folder\n"
    "  \te.g. -o /converted\n";

const std::string Separator = "----------------------------------------\n";

}  // namespace

TEST_F(BatchRun, NoArgumentsPrintsBannerAndUsage) {
  RunResult r = run("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Banner + Usage);
}

TEST_F(BatchRun, CommandLineErrorsEndTheRunWithStatusTwo) {
  settings("ok.set", "ResizeChecked=0\n");
  struct Case { std::string args, message; };
  const Case cases[] = {
      {"-s missing.set -i src/ -o out", "Configuration file: missing.set does not exist!\n"},
      {"-s ok.set -i nowhere/*.jpg -o out", "Source file: nowhere/*.jpg does not exist!\n"},
      {"-s ok.set -i src/ -o nowhere", "Destination folder: nowhere does not exist!\n"},
      {"-S ok.set -I src/", "Incorrect command line parameters!\n" + Usage},
      {"/i src/ --o out", "Incorrect command line parameters!\n" + Usage},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, Banner + c.message) << c.args;
  }
  RunResult empty = run("-s ok.set -i 'src/*.jpg' -o out");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, Banner + "Searching and checking source file(s). Please wait...\n\nNo picture(s) need to process!\n");
}

TEST_F(BatchRun, SmallBatchReportsEachPictureAndTheTotal) {
  copyFile(SamplesDir + "harbour.jpg", root + "src/a.jpg");
  writeFile(root + "src/b.jpg", "this is not a picture at all");
  writeFile(root + "src/c.xyz", "whatever");
  copyFile(SamplesDir + "tower.jpg", root + "src/D.JPG");
  settings("batch.set",
           "ResizeChecked=1\nRsMode=1\nRsType=3\nRsWidth=320\nRsHeight=240\nFilter=5\n"
           "RenameChecked=1\nRnMask=pic_##\nStartNo=7\nChangeCase=1\nOutputFormat=0\nJPEGQuality=80\n");
  RunResult r = run("-s batch.set -i 'src/*.*' -o out");
  EXPECT_EQ(r.status, 0);
  const std::string expected = Banner + "Searching and checking source file(s). Please wait...\n\n" + "Start processing...\n" +
                               Separator + "src/a.jpg\t\t -> out/pic_07.jpg\tOK!\n" +
                               "src/b.jpg\t\t -> Error reading b.jpg ...\n" +
                               "src/c.xyz\t\t -> .XYZ files are not supported ...\n" +
                               "src/D.JPG\t\t -> out/pic_08.jpg\tOK!\n" + Separator +
                               "Total 2 picture(s) have been processed!\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(pictureSize(root + "out/pic_07.jpg"), (TSize{320, 213}));
  EXPECT_EQ(pictureSize(root + "out/pic_08.jpg"), (TSize{160, 240}));
  // The sources are untouched when the destination is another folder.
  EXPECT_EQ(readFile(root + "src/a.jpg"), readFile(SamplesDir + "harbour.jpg"));
}

TEST_F(BatchRun, SameFolderReplacesTheSourceOnlyWithACompleteOutput) {
  copyFile(SamplesDir + "meadow.jpg", root + "src/m.jpg");
  settings("shrink.set", "ResizeChecked=1\nRsMode=1\nRsType=0\nRsWidth=200\nRsHeight=100\nChangeCase=2\n");
  RunResult r = run("-s shrink.set -i 'src/m.jpg' -o src");
  EXPECT_EQ(r.out.find("src/m.jpg\t\t -> src/m.jpg\tOK!\n") != std::string::npos, true) << r.out;
  EXPECT_EQ(pictureSize(root + "src/m.jpg"), (TSize{200, 100}));

  // A format without a writer fails and leaves the existing file as it was.
  const std::string before = readFile(root + "src/m.jpg");
  settings("wmf.set", "ResizeChecked=0\nOutputFormat=7\nChangeCase=2\n");
  copyFile(root + "src/m.jpg", root + "src/m.wmf");
  std::remove((root + "src/m.wmf").c_str());
  r = run("-s wmf.set -i 'src/m.jpg' -o src");
  EXPECT_NE(r.out.find("src/m.jpg\t\t -> Error on writing file ...\n"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(root + "src/m.jpg"), before);
  EXPECT_FALSE(FileExists(root + "src/m.wmf"));
}

TEST_F(BatchRun, CutAndWatermarkAreApplied) {
  copyFile(SamplesDir + "meadow.jpg", root + "src/m.jpg");
  settings("cut.set", "ResizeChecked=1\nRsMode=0\nRsWidth=300\nRsHeight=200\nRsAlign=1\nRsValign=1\nChangeCase=1\n");
  RunResult r = run("-s cut.set -i 'src/*.jpg' -o out");
  EXPECT_NE(r.out.find("OK!"), std::string::npos) << r.out;
  EXPECT_EQ(pictureSize(root + "out/m.jpg"), (TSize{300, 200}));

  settings("plain.set", "ResizeChecked=0\nChangeCase=1\nJPEGQuality=95\nKeepQuality=0\n");
  settings("mark.set",
           "ResizeChecked=0\nChangeCase=1\nJPEGQuality=95\nWatermarkChecked=1\nWmType=0\nWmText=WATERMARK\n"
           "WmPosit=9\nWmTrans=100\nFontName=DejaVu Sans\nFontSize=40\nFontColor=$0000FF\nFontStyle=1\n");
  ASSERT_TRUE(ForceDirectories(root + "plain"));
  ASSERT_TRUE(ForceDirectories(root + "mark"));
  run("-s plain.set -i 'src/*.jpg' -o plain");
  r = run("-s mark.set -i 'src/*.jpg' -o mark");
  ASSERT_NE(r.out.find("OK!"), std::string::npos) << r.out;

  TIEBitmap plain, mark;
  loadPicture(root + "plain/m.jpg", plain);
  loadPicture(root + "mark/m.jpg", mark);
  ASSERT_GT(plain.Width(), 0);
  ASSERT_EQ(plain.Width(), mark.Width());
  ASSERT_EQ(plain.Height(), mark.Height());
  // The mark sits in the bottom-right corner: the top-left quarter is the
  // same picture, the bottom-right quarter has red text on it.
  auto diff = [&](int x0, int y0, int x1, int y1) {
    int64_t sum = 0;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* a = plain.Scanline(y);
      const uint8_t* b = mark.Scanline(y);
      for (int x = x0 * 3; x < x1 * 3; ++x) sum += std::abs(a[x] - b[x]);
    }
    return sum / ((x1 - x0) * (y1 - y0));
  };
  const int w = plain.Width(), h = plain.Height();
  EXPECT_LT(diff(0, 0, w / 2, h / 2), 2);
  EXPECT_GT(diff(w / 2, h * 3 / 4, w, h), 4);
}

TEST_F(BatchRun, WatermarkPictureMissingOrUnreadable) {
  copyFile(SamplesDir + "meadow.jpg", root + "src/m.jpg");
  settings("missing.set", "ResizeChecked=0\nWatermarkChecked=1\nWmType=1\nWmImage=" + root + "nothere.bmp\n");
  RunResult r = run("-s missing.set -i 'src/*.jpg' -o out");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Image watermark file: " + root + "nothere.bmp does not exist!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total 1 picture(s) have been processed!"), std::string::npos) << r.out;

  writeFile(root + "broken.bmp", "BM this is no bitmap");
  settings("broken.set", "ResizeChecked=0\nWatermarkChecked=1\nWmType=1\nWmImage=" + root + "broken.bmp\n");
  r = run("-s broken.set -i 'src/*.jpg' -o out");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Banner);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
}

// The usual watermark: a PNG logo with alpha. Where the logo is transparent
// the photo stays as it was; where it is opaque the logo replaces it.
TEST_F(BatchRun, PngLogoWithAlphaAsWatermark) {
  copyFile(SamplesDir + "meadow.jpg", root + "src/m.jpg");
  png_builder::PngSpec logo;
  logo.width = 64;
  logo.height = 32;
  logo.colorType = 6;
  // Left half fully transparent red, right half opaque blue.
  logo.sample = [](int x, int, int k) -> uint32_t {
    if (x < 32) return k == 0 ? 255 : 0;
    return k == 2 || k == 3 ? 255 : 0;
  };
  const png_builder::Bytes png = png_builder::MakePng(logo);
  writeFile(root + "logo.png", std::string(png.begin(), png.end()));
  settings("plain.set", "ResizeChecked=0\nChangeCase=1\nJPEGQuality=95\nKeepQuality=0\n");
  settings("logo.set", "ResizeChecked=0\nChangeCase=1\nJPEGQuality=95\nKeepQuality=0\nWatermarkChecked=1\nWmType=1\n"
                       "WmImage=" + root + "logo.png\nWmPosit=1\nWmTrans=100\nRemoveBgChecked=0\n");
  ASSERT_TRUE(ForceDirectories(root + "plain"));
  ASSERT_TRUE(ForceDirectories(root + "logo"));
  run("-s plain.set -i 'src/*.jpg' -o plain");
  RunResult r = run("-s logo.set -i 'src/*.jpg' -o logo");
  ASSERT_NE(r.out.find("OK!"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  TIEBitmap plain, mark;
  ASSERT_TRUE(loadPicture(root + "plain/m.jpg", plain));
  ASSERT_TRUE(loadPicture(root + "logo/m.jpg", mark));
  ASSERT_GT(plain.Width(), 64);
  ASSERT_EQ(plain.Width(), mark.Width());
  // The transparent half covers whole JPEG blocks: byte for byte the photo
  // (away from the edge, where the decoder's chroma upsampling reaches over).
  for (int y = 0; y < 24; ++y)
    ASSERT_EQ(std::memcmp(plain.Scanline(y), mark.Scanline(y), 24 * 3), 0) << "row " << y;
  // The opaque half is blue.
  const uint8_t* p = mark.Scanline(16) + 48 * 3;
  EXPECT_GT(p[0], 230);
  EXPECT_LT(p[1], 30);
  EXPECT_LT(p[2], 30);
  // Below the logo the photo is untouched again.
  for (int y = 48; y < 64; ++y)
    ASSERT_EQ(std::memcmp(plain.Scanline(y), mark.Scanline(y), 64 * 3), 0) << "row " << y;
}
