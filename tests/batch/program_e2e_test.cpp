// End-to-end runs of the built program on temporary folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "batch/program.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "platform/classes.h"
#include "platform/files.h"
#include "platform/graphics.h"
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

  RunResult run(const std::string& args) { return runShell(command(args)); }

  static std::string command(const std::string& args) {
    return "./bin/BrantokeCmd " + args + " >stdout.txt 2>stderr.txt";
  }

  // Any shell command in the run's folder; what it leaves in stdout.txt and
  // stderr.txt is the result's text.
  RunResult runShell(const std::string& shellCommand) {
    std::remove((root + "stdout.txt").c_str());
    std::remove((root + "stderr.txt").c_str());
    RunResult r;
    int rc = std::system(("cd '" + root + "' && " + shellCommand).c_str());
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

TEST_F(BatchRun, CameraRawSourceBecomesAJpeg) {
  // A headerless camera file known by its size: 1024 header bytes, then
  // 768 rows of 1024 sensor bytes.
  std::string raw(787456, '\0');
  std::fill(raw.begin() + 1024, raw.end(), '\x64');
  writeFile(root + "src/cam.raw", raw);
  settings("raw.set", "ResizeChecked=0\nOutputFormat=0\nJPEGQuality=80\n");
  RunResult r = run("-s raw.set -i 'src/*.raw' -o out");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("src/cam.raw\t\t -> out/cam.jpg\tOK!\n"), std::string::npos) << r.out;
  EXPECT_EQ(pictureSize(root + "out/cam.jpg"), (TSize{1022, 766}));
}

TEST_F(BatchRun, WritesPcxAndTargaAtTheirColourSettings) {
  copyFile(SamplesDir + "harbour.jpg", root + "src/h.jpg");
  struct Case {
    const char* settings;
    const char* output;
  } cases[] = {{"OutputFormat=5\nPCXColor=1\n", "out/h.pcx"}, {"OutputFormat=5\nPCXColor=2\n", "out/h.pcx"},
               {"OutputFormat=6\nTGAColor=1\n", "out/h.tga"}, {"OutputFormat=6\nTGAColor=2\n", "out/h.tga"}};
  for (const auto& c : cases) {
    settings("fmt.set", std::string("ResizeChecked=1\nRsMode=1\nRsType=0\nRsWidth=64\nRsHeight=48\nChangeCase=1\n") +
                            c.settings);
    RunResult r = run("-s fmt.set -i 'src/h.jpg' -o out");
    EXPECT_NE(r.out.find(std::string(" -> ") + c.output + "\tOK!\n"), std::string::npos) << c.settings << r.out;
    EXPECT_EQ(pictureSize(root + c.output), (TSize{64, 48})) << c.settings;
    std::remove((root + c.output).c_str());
  }
}

namespace {
// A 64 x 48 picture of grey levels written as a grey JPEG.
void writeGreyJpeg(const std::string& path) {
  TIEBitmap bmp(64, 48, ie24RGB);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const auto v = static_cast<uint8_t>(60 + x + y);
      bmp.WriteRGBAt(x, y, IEMakeRGB(v, v, v));
    }
  TDudarEzIO io;
  io.AttachBitmap(&bmp);
  io.Params.JpegColorSpace = 1;
  io.SaveToFile(path);
}

void writeBmp(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(16, 16);
  for (int y = 0; y < 16; ++y) {
    uint8_t* p = bmp.ScanLine(y);
    for (int x = 0; x < 16; ++x, p += 3) {
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
  bmp.SaveToFile(path);
}

struct JpegLook {
  int colorSpace = -1;
  TRGB mark{}, beside{};
};

JpegLook lookAtJpeg(const std::string& path) {
  TIEBitmap bmp;
  TDudarEzIO io;
  io.AttachBitmap(&bmp);
  io.LoadFromFile(path);
  JpegLook look;
  if (io.Aborting || bmp.Width() < 40) return look;
  look.colorSpace = io.Params.JpegColorSpace;
  look.mark = bmp.ReadRGBAt(6, 6);
  look.beside = bmp.ReadRGBAt(40, 30);
  return look;
}

bool has(const RunResult& r, const std::string& text) { return r.out.find(text) != std::string::npos; }
}  // namespace

// Each row is a way a new user loses a file, a setting or a result; every
// row runs on fresh source and destination folders.
TEST_F(BatchRun, UserFilesNamesSettingsAndConsoleTable) {
  const std::string harbour = SamplesDir + "harbour.jpg", tower = SamplesDir + "tower.jpg";
  const std::string longName = std::string(246, 'n') + ".jpg";  // 250 bytes
  settings("plain.set", "ResizeChecked=0\nChangeCase=2\n");
  settings("rename.set", "ResizeChecked=0\nChangeCase=2\nRenameChecked=1\nRnMask=b\n");
  settings("caf\xE9.set", "RsType=0\nRsWidth=100\nRsHeight=60\nChangeCase=2\n");
  settings("count.set", "ResizeChecked=0\nChangeCase=2\nRenameChecked=1\nRnMask=n_#\nStartNo=2147483647\n");
  writeBmp(root + "red.bmp", 255, 0, 0);
  writeBmp(root + "white.bmp", 255, 255, 255);
  const std::string mark = "ResizeChecked=0\nChangeCase=2\nJPEGQuality=95\nWatermarkChecked=1\nWmType=1\nWmPosit=1\nWmTrans=100\n";
  settings("red.set", mark + "WmImage=" + root + "red.bmp\n");
  settings("white.set", mark + "WmImage=" + root + "white.bmp\n");
  writeFile(root + "closedpipe.py",
            "import os, subprocess, sys\nr, w = os.pipe()\nos.close(r)\n"
            "sys.exit(subprocess.call(sys.argv[1:], stdout=w))\n");
  const TSize towerSize = pictureSize(tower);

  struct Case {
    const char* name;
    std::function<void()> fixture;
    std::string command;
    std::function<void(const RunResult&)> check;
  };
  const Case cases[] = {
      {"renaming into the source folder replaces no other source",
       [&] {
         copyFile(harbour, root + "src/a.jpg");
         copyFile(tower, root + "src/b.jpg");
       },
       command("-s rename.set -i 'src/*.jpg' -o src"),
       [&](const RunResult& r) {
         EXPECT_TRUE(has(r, "src/a.jpg\t\t -> Error on writing file ...\n")) << r.out;
         EXPECT_TRUE(has(r, "src/b.jpg\t\t -> src/b.jpg\tOK!\n")) << r.out;
         EXPECT_EQ(readFile(root + "src/a.jpg"), readFile(harbour));
         EXPECT_EQ(pictureSize(root + "src/b.jpg"), towerSize);  // its own picture, written safely
       }},
      {"-o as the last argument is the current folder",
       [&] { copyFile(harbour, root + "src/a.jpg"); },
       command("-s plain.set -i 'src/*.jpg' -o"),
       [&](const RunResult& r) {
         EXPECT_TRUE(has(r, "src/a.jpg\t\t -> ./a.jpg\tOK!\n")) << r.out;
         EXPECT_TRUE(FileExists(root + "a.jpg"));
         std::remove((root + "a.jpg").c_str());
       }},
      {"a settings name with a Latin-1 byte is read",
       [&] { copyFile(harbour, root + "src/a.jpg"); },
       command("-s 'caf\xE9.set' -i 'src/*.jpg' -o out"),
       [&](const RunResult& r) { EXPECT_EQ(pictureSize(root + "out/a.jpg"), (TSize{100, 60})) << r.out; }},
      {"a 250-byte output name is written",
       [&] { copyFile(harbour, root + "src/" + longName); },
       command("-s plain.set -i 'src/*.jpg' -o out"),
       [&](const RunResult& r) {
         EXPECT_TRUE(has(r, " -> out/" + longName + "\tOK!\n")) << r.out;
         EXPECT_TRUE(FileExists(root + "out/" + longName));
       }},
      {"a destination that refuses creation is a write error",
       [&] { copyFile(harbour, root + "src/a.jpg"); },
       command("-s plain.set -i 'src/*.jpg' -o /proc"),
       [&](const RunResult& r) {
         EXPECT_EQ(r.status, 0);
         EXPECT_TRUE(has(r, "src/a.jpg\t\t -> Error on writing file ...\n")) << r.out;
       }},
      {"a full console ends the run",
       [&] {
         copyFile(harbour, root + "src/a.jpg");
         copyFile(tower, root + "src/b.jpg");
       },
       "./bin/BrantokeCmd -s plain.set -i 'src/*.jpg' -o out >/dev/full 2>stderr.txt",
       [&](const RunResult& r) {
         EXPECT_EQ(r.status, 1);
         EXPECT_NE(r.err.find("Console write error"), std::string::npos) << r.err;
         EXPECT_FALSE(FileExists(root + "out/b.jpg"));  // nothing more after the failed line
       }},
      {"a closed pipe ends the run",
       [&] { copyFile(harbour, root + "src/a.jpg"); },
       "python3 closedpipe.py ./bin/BrantokeCmd -s plain.set -i 'src/*.jpg' -o out 2>stderr.txt",
       [&](const RunResult& r) {
         EXPECT_EQ(r.status, 1);
         EXPECT_NE(r.err.find("Console write error"), std::string::npos) << r.err;
       }},
      {"the counter wraps at its maximum",
       [&] {
         copyFile(harbour, root + "src/a.jpg");
         copyFile(tower, root + "src/b.jpg");
       },
       command("-s count.set -i 'src/*.jpg' -o out"),
       [&](const RunResult& r) {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(has(r, "src/a.jpg\t\t -> out/n_2147483647.jpg\tOK!\n")) << r.out;
         EXPECT_TRUE(has(r, "src/b.jpg\t\t -> out/n_-2147483648.jpg\tOK!\n")) << r.out;
         EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
       }},
      {"a grey JPEG keeps a red watermark red",
       [&] { writeGreyJpeg(root + "src/g.jpg"); },
       command("-s red.set -i 'src/*.jpg' -o out"),
       [&](const RunResult& r) {
         const JpegLook look = lookAtJpeg(root + "out/g.jpg");
         EXPECT_NE(look.colorSpace, 1) << r.out;
         EXPECT_GT(look.mark.r, 200);
         EXPECT_LT(look.mark.g, 60);
         EXPECT_NEAR(look.beside.r, look.beside.g, 4);
       }},
      {"a grey JPEG with a white watermark stays grey",
       [&] { writeGreyJpeg(root + "src/g.jpg"); },
       command("-s white.set -i 'src/*.jpg' -o out"),
       [&](const RunResult& r) {
         const JpegLook look = lookAtJpeg(root + "out/g.jpg");
         EXPECT_EQ(look.colorSpace, 1) << r.out;
         EXPECT_GT(look.mark.r, 240);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -rf '" + root + "src' '" + root + "out'").c_str());
    ASSERT_TRUE(ForceDirectories(root + "src"));
    ASSERT_TRUE(ForceDirectories(root + "out"));
    c.fixture();
    c.check(runShell(c.command));
  }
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

TEST_F(BatchRun, WritesPngBmpAndGifAtTheirColourSettings) {
  copyFile(SamplesDir + "harbour.jpg", root + "src/h.jpg");
  // A picture with transparency: PCX keeps its colour, 24-bit BMP drops the
  // alpha the setting has no room for.
  png_builder::PngSpec rgba;
  rgba.width = 80;
  rgba.height = 60;
  rgba.colorType = 6;
  rgba.sample = [](int x, int y, int k) {
    return k == 3 ? uint32_t(x < 40 ? 0 : 255) : uint32_t((x * 3 + y + k * 50) & 0xFF);
  };
  const png_builder::Bytes png = png_builder::MakePng(rgba);
  writeFile(root + "src/a.png", std::string(png.begin(), png.end()));
  struct Case {
    const char* settings;
    const char* output;
    int bits, samples;  // as the written file reads back
    const char* source = "src/h.jpg";
  } cases[] = {{"OutputFormat=5\nPCXColor=0\n", "out/a.pcx", 8, 3, "src/a.png"},
               {"OutputFormat=1\nBmpColor=4\n", "out/a.bmp", 8, 3, "src/a.png"},
               {"OutputFormat=2\nPNGComp=9\n", "out/h.png", 8, 3},
               {"OutputFormat=1\nBmpColor=1\n", "out/h.bmp", 1, 1},
               {"OutputFormat=1\nBmpColor=2\n", "out/h.bmp", 4, 1},
               {"OutputFormat=1\nBmpColor=3\n", "out/h.bmp", 8, 1},
               {"OutputFormat=1\nBmpColor=4\n", "out/h.bmp", 8, 3},
               {"OutputFormat=4\nGIFColor=1\n", "out/h.gif", 1, 1},
               {"OutputFormat=4\nGIFColor=4\n", "out/h.gif", 4, 1},
               {"OutputFormat=4\nGIFColor=8\n", "out/h.gif", 8, 1}};
  for (const auto& c : cases) {
    settings("fmt.set", std::string("ResizeChecked=1\nRsMode=1\nRsType=0\nRsWidth=64\nRsHeight=48\nChangeCase=1\n") +
                            c.settings);
    RunResult r = run("-s fmt.set -i '" + std::string(c.source) + "' -o out");
    EXPECT_NE(r.out.find(std::string(" -> ") + c.output + "\tOK!\n"), std::string::npos) << c.settings << r.out;
    TIEBitmap bmp;
    TDudarEzIO io;
    io.AttachBitmap(&bmp);
    io.LoadFromFile(root + c.output);
    ASSERT_FALSE(io.Aborting) << c.settings;
    EXPECT_EQ((TSize{bmp.Width(), bmp.Height()}), (TSize{64, 48})) << c.settings;
    EXPECT_EQ(io.Params.BitsPerSample, c.bits) << c.settings;
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples) << c.settings;
    std::remove((root + c.output).c_str());
  }
  // The outputs are sources in turn.
  settings("back.set", "ResizeChecked=0\nChangeCase=1\nOutputFormat=1\nBmpColor=4\n");
  run("-s fmt.set -i 'src/h.jpg' -o src");
  RunResult r = run("-s back.set -i 'src/*.gif' -o out");
  EXPECT_NE(r.out.find(" -> out/h.bmp\tOK!\n"), std::string::npos) << r.out;
}

TEST_F(BatchRun, WritesTiffWithEachCompressionSetting) {
  copyFile(SamplesDir + "harbour.jpg", root + "src/h.jpg");
  // TIFFComp: 0 none, 1 to 4 fax codes (a colour picture is written
  // uncompressed), 5 LZW, 6 PackBits.
  const int compressionTag[] = {1, 1, 1, 1, 1, 5, 32773};
  for (int comp = 0; comp <= 6; ++comp) {
    SCOPED_TRACE(comp);
    settings("tif.set", "ResizeChecked=1\nRsMode=1\nRsType=0\nRsWidth=64\nRsHeight=48\nChangeCase=1\nOutputFormat=3\n"
                        "TIFFComp=" + std::to_string(comp) + "\n");
    RunResult r = run("-s tif.set -i 'src/h.jpg' -o out");
    EXPECT_NE(r.out.find(" -> out/h.tif\tOK!\n"), std::string::npos) << r.out;
    EXPECT_EQ(pictureSize(root + "out/h.tif"), (TSize{64, 48}));
    if (std::system("command -v tiffdump >/dev/null 2>&1") == 0) {
      const std::string dump = root + "dump.txt";
      ASSERT_EQ(std::system(("tiffdump '" + root + "out/h.tif' > '" + dump + "' 2>&1").c_str()), 0);
      EXPECT_NE(readFile(dump).find("Compression (259) SHORT (3) 1<" + std::to_string(compressionTag[comp]) + ">"),
                std::string::npos)
          << readFile(dump);
    }
    std::remove((root + "out/h.tif").c_str());
  }
}

TEST_F(BatchRun, PhotoKeepsItsExifAndTheMarkDrawsIt) {
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool missing";
  copyFile(SamplesDir + "meadow.jpg", root + "src/m.jpg");
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -ModifyDate='2021:02:03 04:05:06' "
                         "-DateTimeOriginal='2021:02:03 04:05:06' -Copyright='Test Owner' -FNumber=5.6 "
                         "-ExposureTime=1/125 -ApertureValue=5.6 -ShutterSpeedValue=1/125 '" +
                         root + "src/m.jpg'")
                            .c_str()),
            0);
  const std::string mark =
      "ResizeChecked=0\nChangeCase=1\nJPEGQuality=95\nKeepQuality=0\nWatermarkChecked=1\nWmType=0\n"
      "WmText={$ED} {$EC} {$EX} {$ES}\nWmPosit=1\nWmTrans=100\nFontName=DejaVu Sans\nFontSize=30\n"
      "FontColor=$0000FF\nFontStyle=1\n";
  settings("keep.set", mark + "RemoveExif=0\n");
  settings("drop.set", mark + "RemoveExif=1\n");
  ASSERT_TRUE(ForceDirectories(root + "drop"));
  RunResult r = run("-s keep.set -i 'src/*.jpg' -o out");
  ASSERT_NE(r.out.find("OK!"), std::string::npos) << r.out;
  r = run("-s drop.set -i 'src/*.jpg' -o drop");
  ASSERT_NE(r.out.find("OK!"), std::string::npos) << r.out;

  const std::string tags = root + "tags.txt";
  std::system(("exiftool -s -s -s -DateTimeOriginal -Copyright -FNumber -ExposureTime '" + root + "out/m.jpg' > '" +
               tags + "'")
                  .c_str());
  EXPECT_EQ(readFile(tags), "2021:02:03 04:05:06\nTest Owner\n5.6\n1/125\n");
  std::system(("exiftool -s -s -s -Copyright '" + root + "drop/m.jpg' > '" + tags + "'").c_str());
  EXPECT_EQ(readFile(tags), "");

  // The mark's text comes from the EXIF fields: without them it is shorter.
  TIEBitmap keep, drop;
  ASSERT_TRUE(loadPicture(root + "out/m.jpg", keep));
  ASSERT_TRUE(loadPicture(root + "drop/m.jpg", drop));
  ASSERT_EQ(keep.Width(), drop.Width());
  int64_t differing = 0;
  for (int y = 0; y < std::min(keep.Height(), 60); ++y)
    for (int x = 0; x < keep.Width() * 3; ++x) differing += std::abs(keep.Scanline(y)[x] - drop.Scanline(y)[x]) > 40;
  EXPECT_GT(differing, 200);
}

TEST_F(BatchRun, TiffSourcesBecomeJpegs) {
  // LZW strips and PackBits tiles, as libtiff's tools write them.
  const std::string src = root + "src/";
  if (std::system(("convert -size 40x30 plasma:fractal -depth 8 '" + src + "p.tif' && tiffcp -c lzw:2 '" + src +
                   "p.tif' '" + src + "a.tif' && tiffcp -B -c packbits -t -w 16 -l 16 '" + src + "p.tif' '" + src +
                   "b.tiff' && rm '" + src + "p.tif'")
                      .c_str()) != 0)
    GTEST_SKIP() << "ImageMagick or libtiff tools missing";
  settings("tif.set", "ResizeChecked=0\nOutputFormat=0\nJPEGQuality=80\n");
  RunResult r = run("-s tif.set -i 'src/*.*' -o out");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("src/a.tif\t\t -> out/a.jpg\tOK!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("src/b.tiff\t\t -> out/b.jpg\tOK!\n"), std::string::npos) << r.out;
  EXPECT_EQ(pictureSize(root + "out/b.jpg"), (TSize{40, 30}));
}
