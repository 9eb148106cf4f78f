// End-to-end runs of the built program on temporary folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batch/program.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/formats/tiff_writer.h"
#include "imaging/io/image_io.h"
#include "platform/classes.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "unicode/synch.h"
#include "watermark/bitmap32.h"
#include "metafile_builder.h"
#include "png_builder.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/local_http_server.h"

namespace {

// The trailing slash lets file names be appended directly. One test also writes this path into a
// settings file for a program that runs in another folder, so TEST_DATA_DIR has to be an absolute
// path.
const std::string SamplesDir = std::string(TEST_DATA_DIR) + "/../../data/samples/";

// A file that is absent or cannot be opened gives an empty string, the same as an empty file. A
// comparison of two such results therefore proves something only when one side is known to exist;
// several tests check for a non-empty text or a picture size first.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Replaces any older content and does not create folders. The length comes from the string, so
// data with zero bytes in it are written whole, which the hand-made picture files below depend on.
void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// Goes through memory and creates the target as a new file, so permission bits do not come along
// with the bytes.
void copyFile(const std::string& from, const std::string& to) {
  writeFile(to, readFile(from));
}

// The outcome of one shell command. The status is the exit code, or -1 when the shell did not end
// by exiting; a program that dies from a signal thus shows as -1 or as a shell code above 128,
// never as one of the codes 0 to 3 that the tests expect.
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
  // Runs once after the last test of the suite, as the counterpart of StartupUnits. The library
  // state between the two is shared by the tests of one process, while files and folders are made
  // afresh for each test.
  static void TearDownTestSuite() { ShutdownUnits(); }
  void SetUp() override {
    // The process id and the test name keep runs side by side out of each other's folders. The
    // name comes from the running test, so this works in SetUp but not in a constructor of static
    // data.
    root = TempDirectory() + "brantoke_e2e_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    // Process ids come round again and a failed test keeps its folder, so one of the same name may
    // still be there. The path stands in single quotes in this and later shell commands and must
    // hold no single quote itself.
    std::system(("rm -rf '" + root + "'").c_str());
    ASSERT_TRUE(ForceDirectories(root + "bin/Data"));
    ASSERT_TRUE(ForceDirectories(root + "src"));
    ASSERT_TRUE(ForceDirectories(root + "out"));
    copyFile(BRANTOKE_CMD, root + "bin/BrantokeCmd");
    // copyFile left the program without its execute bit. Without this step the shell would refuse
    // to start it, and the tests would see the shell's status instead of the program's.
    ASSERT_EQ(chmod((root + "bin/BrantokeCmd").c_str(), 0755), 0);
  }
  void TearDown() override {
    // The folder of a failed test stays on disk, so its settings, outputs and the last stdout.txt
    // and stderr.txt can be looked at.
    if (!HasFailure()) std::system(("rm -rf '" + root + "'").c_str());
  }

  // Puts the section line in front of the body, because the program refuses a settings file
  // without it. A second call with the same name replaces the file, which is how the table tests
  // change settings from row to row.
  void settings(const std::string& name, const std::string& body) {
    writeFile(root + "bin/Data/" + name, "[Setup]\n" + body);
  }

  RunResult run(const std::string& args) { return runShell(command(args)); }

  // Only builds the text, with paths relative to the run's folder, so it must go through runShell
  // or follow a cd of its own. Being separate from run, it can be given a prefix such as an
  // environment setting or exec.
  static std::string command(const std::string& args) {
    return "./bin/BrantokeCmd " + args + " >stdout.txt 2>stderr.txt";
  }

  // Any shell command in the run's folder; what it leaves in stdout.txt and
  // stderr.txt is the result's text.
  RunResult runShell(const std::string& shellCommand) {
    // Both files go first, because a command may redirect just one of them or none. Otherwise the
    // text of the run before would be read as this one's.
    std::remove((root + "stdout.txt").c_str());
    std::remove((root + "stderr.txt").c_str());
    RunResult r;
    // With && the command is not started at all when the folder cannot be entered, and the cd's
    // own failure becomes the status.
    int rc = std::system(("cd '" + root + "' && " + shellCommand).c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = readFile(root + "stdout.txt");
    r.err = readFile(root + "stderr.txt");
    return r;
  }

  // Reads a written picture back; false when the library refuses it.
  static bool loadPicture(const std::string& path, TIEBitmap& bmp) {
    // A new reader for each call, so no parameter of an earlier picture can influence this load.
    // The reader only points at the caller's bitmap and is gone when the function returns; the
    // pixels stay with the caller.
    TDudarEzIO io;
    io.AttachBitmap(&bmp);
    io.LoadFromFile(path);
    return !io.Aborting();
  }
  // A picture that cannot be read gives an empty size, so a comparison with the expected size
  // covers existence, readability and dimensions in one check.
  static TSize pictureSize(const std::string& path) {
    TIEBitmap bmp;
    if (!loadPicture(path, bmp)) return {};
    return {bmp.Width(), bmp.Height()};
  }

  // Absolute path of this test's folder, ending in a slash. It is set in SetUp and everything a
  // test writes is named from it.
  std::string root;
};

// Opens the standard output of each run whose text is compared in full. The comparison is byte for
// byte, so the empty lines at its end count too.
const std::string Banner =
    "Brantoke for Command Line [Version 1.4]\n"
    "Copyright (c) the Brantoke developers. All rights reserved.\n"
    "Resize, watermark, rename and optimize pictures quickly and easily.\n\n\n";

// Follows the banner directly when no arguments are given, and follows the error line when the
// arguments do not fit together. The columns are tabs, not spaces.
const std::string Usage =
    "\nUsage: BrantokeCmd -s config-file -i source-files -o output-dir\n\n"
    "  -s\tSpecify the name of the configuration for processing\n"
    "  \te.g. -s demo.set. You can use 'Setloom' to create it easily\n"
    "  -i\tSpecify source folder and files of type\n"
    "  \te.g. -i /pics/photo??.jpg or -i /pics/*.*\n"
    "  -o\tSpecify processed files into destination folder\n"
    "  \te.g. -o /converted\n";

// Printed once before the first picture's line and once after the last, ahead of the total.
const std::string Separator = "----------------------------------------\n";

// Defined further down in other unnamed namespaces. In one source file these are all the same
// namespace, so the declarations here and the later definitions meet; moving one of them to
// another file would break the link.
std::string gifBomb();
std::vector<std::string> namesIn(const std::string& folder);

}  // namespace

// Asking for nothing is answered with the help text and status 0, whereas incomplete arguments
// print the same usage but end with status 2.
TEST_F(BatchRun, NoArgumentsPrintsBannerAndUsage) {
  RunResult r = run("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Banner + Usage);
}

// The settings files that come with the program do what the README says of
// them, on the bundled sample photos.
TEST_F(BatchRun, BundledSettingsFilesDoWhatTheReadmeSays) {
  const std::string settingsDir = std::string(TEST_DATA_DIR) + "/../../data/settings/";
  for (const char* name : {"web.set", "thumbs.set", "convert.set", "dontcopy.png"})
    copyFile(settingsDir + name, root + "bin/Data/" + name);
  for (const char* name : {"harbour.jpg", "meadow.jpg", "tower.jpg"}) copyFile(SamplesDir + name, root + "src/" + name);
  // Gives only tower.jpg a date, on the copy in src and not on the sample itself. The web.set
  // checks rely on this: that one photo must differ from its unmarked output and meadow.jpg must
  // not.
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -ModifyDate='2024:07:14 18:03:51' '" + root +
                         "src/tower.jpg'").c_str()),
            0);
  // The same work without the mark, to see where the mark went.
  auto unmarked = [&](const std::string& set) {
    std::string body = readFile(settingsDir + set);
    const size_t at = body.find("WatermarkChecked=1");
    // The text searched for is 18 characters long, and so is its replacement. If a settings file
    // no longer held it, the position would be npos and replace would throw, so the test fails
    // instead of comparing two marked pictures.
    body.replace(at, 18, "WatermarkChecked=0");
    writeFile(root + "bin/Data/plain_" + set, body);
    // The settings name is part of the folder's name, so the unmarked outputs of web.set and
    // thumbs.set lie apart while the file names inside match those of the marked run.
    ForceDirectories(root + "plain_" + set);
    return run("-s plain_" + set + " -i 'src/*.jpg' -o plain_" + set);
  };
  // Whether the bottom right corner (the mark's place) differs from the
  // unmarked output.
  auto markedBottomRight = [&](const std::string& marked, const std::string& plain) {
    TIEBitmap a, b;
    // Unreadable pictures or unequal sizes count as not marked, so a broken output fails the
    // expectation and the loop below never indexes past the smaller picture.
    if (!loadPicture(marked, a) || !loadPicture(plain, b) || a.Width() != b.Width() || a.Height() != b.Height())
      return false;
    // Counts colour channels, not pixels, that differ by more than 40 levels. JPEG noise stays
    // below such a step; more than 20 of them are taken as a mark. For an 800 x 1200 picture the
    // loop covers columns from 600 and rows from 900.
    int differing = 0;
    for (int y = a.Height() * 3 / 4; y < a.Height(); ++y)
      for (int x = a.Width() * 3 / 4; x < a.Width(); ++x)
        for (int c = 0; c < 3; ++c)
          differing += std::abs(int(a.Scanline(y)[x * 3 + c]) - int(b.Scanline(y)[x * 3 + c])) > 40;
    return differing > 20;
  };

  {
    SCOPED_TRACE("web.set");
    ASSERT_TRUE(ForceDirectories(root + "web"));
    RunResult r = run("-s web.set -i 'src/*.jpg' -o web");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(unmarked("web.set").status, 0);
    // The three sizes fit a frame of 1600 x 1200 with proportions kept. The 3:2 harbour is bound
    // by its width, 1600 * 2 / 3 = 1066.7, rounded to 1067; the 4:3 meadow fills the frame; the
    // 2:3 tower is bound by its height, 1200 * 2 / 3 = 800.
    EXPECT_EQ(pictureSize(root + "web/harbour_web.jpg"), (TSize{1600, 1067}));
    EXPECT_EQ(pictureSize(root + "web/meadow_web.jpg"), (TSize{1600, 1200}));
    EXPECT_EQ(pictureSize(root + "web/tower_web.jpg"), (TSize{800, 1200}));
    // Only the photo with a camera date gets a mark.
    EXPECT_TRUE(markedBottomRight(root + "web/tower_web.jpg", root + "plain_web.set/tower_web.jpg"));
    // Equal files, not just similar pixels: with no date to print, the run with the mark switched
    // on must write the very bytes of the run with it switched off.
    EXPECT_EQ(readFile(root + "web/meadow_web.jpg"), readFile(root + "plain_web.set/meadow_web.jpg"));
  }
  {
    SCOPED_TRACE("thumbs.set");
    ASSERT_TRUE(ForceDirectories(root + "thumbs"));
    RunResult r = run("-s thumbs.set -i 'src/*.jpg' -o thumbs");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(unmarked("thumbs.set").status, 0);
    // The numbers follow the name order of the sources, harbour, meadow, tower, so thumb_001.png
    // is the harbour photo that is examined below.
    for (const char* name : {"thumb_001.png", "thumb_002.png", "thumb_003.png"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(pictureSize(root + "thumbs/" + name), (TSize{320, 320}));
      EXPECT_TRUE(markedBottomRight(root + "thumbs/" + name, root + "plain_thumbs.set/" + name));
    }
    // The landscape photo is padded in white above and below.
    TIEBitmap harbour;
    ASSERT_TRUE(loadPicture(root + "thumbs/thumb_001.png", harbour));
    // Column 160 of the first row, the middle of 320, at three bytes per pixel. Three channels can
    // only add up to 765 when each of them is 255, which is white.
    const uint8_t* top = harbour.Scanline(0) + 160 * 3;
    EXPECT_EQ(top[0] + top[1] + top[2], 3 * 255);
  }
  {
    SCOPED_TRACE("convert.set");
    ASSERT_TRUE(ForceDirectories(root + "png"));
    RunResult r = run("-s convert.set -i 'src/*.jpg' -o png");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"harbour", "meadow"}) {
      TIEBitmap jpeg, png;
      ASSERT_TRUE(loadPicture(root + "src/" + name + ".jpg", jpeg));
      ASSERT_TRUE(loadPicture(root + "png/" + name + ".png", png)) << name;
      ASSERT_EQ(png.Width(), jpeg.Width());
      ASSERT_EQ(png.Height(), jpeg.Height());
      // PNG loses nothing, so its pixels must equal those the library decodes from the JPEG. Only
      // width * 3 bytes of a row are compared, because what may follow them in memory as padding
      // is not picture.
      for (int y = 0; y < png.Height(); ++y)
        ASSERT_EQ(std::memcmp(png.Scanline(y), jpeg.Scanline(y), size_t(png.Width()) * 3), 0) << name << " row " << y;
    }
  }
}

TEST_F(BatchRun, CommandLineErrorsEndTheRunWithStatusTwo) {
  settings("ok.set", "ResizeChecked=0\n");
  // The message is what must follow the banner, with nothing after it. The last two rows lack -o
  // and -s respectively, and there the usage text belongs to the message.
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
  // A file that is no settings file would run on every default and replace
  // the photos in place: refused before anything is processed.
  copyFile(SamplesDir + "harbour.jpg", root + "src/a.jpg");
  // The length is given because the bytes contain zeros; built from the literal alone, the string
  // would stop at the first of them. The 16 bytes are the start of a PNG file.
  writeFile(root + "bin/Data/garbage.set", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  // Written with writeFile on purpose, since settings() would add the section line whose absence
  // is tested here.
  writeFile(root + "bin/Data/nosection.set", "RsWidth=10\nRsHeight=10\n");
  for (const std::string name : {"garbage.set", "nosection.set"}) {
    RunResult r = run("-s " + name + " -i 'src/*.jpg' -o src");
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.out, Banner + "Configuration file: " + name + " is not a valid settings file!\n") << name;
    EXPECT_EQ(readFile(root + "src/a.jpg"), readFile(SamplesDir + "harbour.jpg")) << name;
  }
  // Now the folder exists but the mask matches nothing. That is an ordinary empty run with status
  // 0, in contrast to the mask in a folder that does not exist, which ended with 2 above.
  std::remove((root + "src/a.jpg").c_str());
  RunResult empty = run("-s ok.set -i 'src/*.jpg' -o out");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, Banner + "Searching and checking source file(s). Please wait...\n\nNo picture(s) need to process!\n");
}

TEST_F(BatchRun, SmallBatchReportsEachPictureAndTheTotal) {
  copyFile(SamplesDir + "harbour.jpg", root + "src/a.jpg");
  writeFile(root + "src/b.jpg", "this is not a picture at all");
  writeFile(root + "src/c.xyz", "whatever");
  copyFile(SamplesDir + "tower.jpg", root + "src/D.JPG");
  // The counter starts at 7 and ## pads it to two digits. It moves on only for pictures that are
  // written: a.jpg becomes pic_07, the two failures take no number and D.JPG becomes pic_08.
  settings("batch.set",
           "ResizeChecked=1\nRsMode=1\nRsType=3\nRsWidth=320\nRsHeight=240\nFilter=5\n"
           "RenameChecked=1\nRnMask=pic_##\nStartNo=7\nChangeCase=1\nOutputFormat=0\nJPEGQuality=80\n");
  RunResult r = run("-s batch.set -i 'src/*.*' -o out");
  EXPECT_EQ(r.status, 3);
  // The whole text is spelled out, so order counts as well. D.JPG stands after c.xyz, which means
  // the names are ordered without regard to case; in plain byte order the capital D would come
  // first.
  const std::string expected = Banner + "Searching and checking source file(s). Please wait...\n\n" + "Start processing...\n" +
                               Separator + "src/a.jpg\t\t -> out/pic_07.jpg\tOK!\n" +
                               "src/b.jpg\t\t -> Error reading b.jpg ...\n" +
                               "src/c.xyz\t\t -> .XYZ files are not supported ...\n" +
                               "src/D.JPG\t\t -> out/pic_08.jpg\tOK!\n" + Separator +
                               "Total 2 picture(s) have been processed!\n";
  EXPECT_EQ(r.out, expected);
  // One line of reason for each failed picture, the written ones have none.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  // rfind with position 0 looks at the start of the text only, so this asks whether the errors
  // begin with the line for b.jpg. The same form is used as a "starts with" test further down.
  EXPECT_EQ(r.err.rfind("src/b.jpg: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nsrc/c.xyz: "), std::string::npos) << r.err;
  // Proportions are kept inside 320 x 240: the 3:2 photo gives 320 * 2 / 3 = 213 rows, the 2:3
  // photo gives 240 * 2 / 3 = 160 columns.
  EXPECT_EQ(pictureSize(root + "out/pic_07.jpg"), (TSize{320, 213}));
  EXPECT_EQ(pictureSize(root + "out/pic_08.jpg"), (TSize{160, 240}));
  // The sources are untouched when the destination is another folder.
  EXPECT_EQ(readFile(root + "src/a.jpg"), readFile(SamplesDir + "harbour.jpg"));
}

TEST_F(BatchRun, SameFolderReplacesTheSourceOnlyWithACompleteOutput) {
  copyFile(SamplesDir + "meadow.jpg", root + "src/m.jpg");
  // RsType=0 takes width and height as they stand, so the 4:3 photo becomes exactly 200 x 100.
  // That odd shape also proves that src/m.jpg is the new file and not the source left in place.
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
  // The read and the drawing succeeded before the write failed, so an unchanged source shows that
  // nothing is removed or replaced until an output is complete.
  EXPECT_EQ(readFile(root + "src/m.jpg"), before);
  EXPECT_FALSE(FileExists(root + "src/m.wmf"));
}

TEST_F(BatchRun, MetafileSourcesAreDrawn) {
  metafile_builder::Wmf w(true, 120, 80, 96);
  w.Brush(0, 0x0000FF).Select(0).Rectangle(10, 10, 110, 70);
  const auto wmf = w.Build();
  writeFile(root + "src/m.wmf", std::string(wmf.begin(), wmf.end()));
  metafile_builder::Emf e(254, 127);
  e.Brush(1, 0, 0x00FF00).Select(1).Ellipse(0, 0, 254, 127);
  const auto emf = e.Build();
  writeFile(root + "src/e.emf", std::string(emf.begin(), emf.end()));
  writeFile(root + "src/j.wmf", "not a metafile");
  settings("png.set", "ResizeChecked=0\nOutputFormat=2\nChangeCase=1\n");
  RunResult r = run("-s png.set -i 'src/*' -o out");
  EXPECT_NE(r.out.find("src/e.emf\t\t -> out/e.png\tOK!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("src/j.wmf\t\t -> Error reading j.wmf ...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("src/m.wmf\t\t -> out/m.png\tOK!\n"), std::string::npos) << r.out;
  EXPECT_EQ(pictureSize(root + "out/m.png"), (TSize{120, 80}));
  // 254 x 127 becomes 96 x 48: read as tenths of a millimetre, 254 is one inch and 127 half an
  // inch, at 96 pixels to the inch.
  EXPECT_EQ(pictureSize(root + "out/e.png"), (TSize{96, 48}));
}

// A metafile mark is the drawing the batch makes of the same file as a
// source: the same size, the same colours where it draws and transparent
// where it does not; one whose drawing passes the budget is refused as a
// mark as it is as a source.
TEST_F(BatchRun, MetafileMarksAreDrawnAsTheSameFileAsASource) {
  const auto hole = metafile_builder::ExcludedClipWmf(96, 3);
  writeFile(root + "src/hole.wmf", std::string(hole.begin(), hole.end()));
  TIEBitmap source;
  TDudarEzIO io;
  io.AttachBitmap(&source);
  // The source side is loaded by the library inside the test process, through the same reader
  // class that loadPicture uses, so its alpha channel can be compared pixel by pixel with the
  // mark.
  io.LoadFromFile(root + "src/hole.wmf");
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  TBitmap32 mark;
  mark.LoadFromFile(root + "src/hole.wmf");
  ASSERT_EQ(mark.Width(), source.Width());
  ASSERT_EQ(mark.Height(), source.Height());
  ASSERT_TRUE(source.HasAlpha());
  int holes = 0;
  for (int y = 0; y < mark.Height(); ++y)
    for (int x = 0; x < mark.Width(); ++x) {
      // Picture rows hold blue, green, red in this order, while the mark keeps alpha in the top
      // byte and red, green, blue below it. Hence px[2] is shifted by 16 and px[0] not at all: the
      // bytes 10, 20, 30 must match 0x30201 0 written without the gap.
      const uint8_t* px = source.Scanline(y) + 3 * x;
      const uint32_t alpha = source.AlphaChannel()->Scanline(y)[x];
      ASSERT_EQ(mark.PixelAt(x, y) >> 24, alpha) << x << ", " << y;
      holes += alpha == 0;
      // Colours are compared only where something shows. The colour value under a fully
      // transparent pixel is not part of what is promised.
      if (alpha != 0) {
        ASSERT_EQ(mark.PixelAt(x, y) & 0xFFFFFF, uint32_t(px[2]) << 16 | px[1] << 8 | px[0]) << x << ", " << y;
      }
    }
  // Exactly 576 transparent pixels must be counted. Without this number the loop above would also
  // pass on two pictures that both ignore the excluded area.
  EXPECT_EQ(holes, 24 * 24);
  // 200 full gradients: refused by both, before any is drawn.
  const auto gradients = metafile_builder::GradientsEmf(2000, 200);
  writeFile(root + "src/gradients.emf", std::string(gradients.begin(), gradients.end()));
  io.LoadFromFile(root + "src/gradients.emf");
  EXPECT_TRUE(io.Aborting());
  EXPECT_NE(io.GetAbortReason().find("work budget"), std::string::npos) << io.GetAbortReason();
  // The two loaders report refusal differently: the picture reader sets its abort state, the mark
  // class throws. ADD_FAILURE is reached only if no exception came, and an exception of another
  // type leaves the test as a failure.
  try {
    mark.LoadFromFile(root + "src/gradients.emf");
    ADD_FAILURE() << "a drawing past its budget is no mark";
  } catch (const EInvalidGraphic& e) {
    EXPECT_NE(e.Message.find("work budget"), std::string::npos) << e.Message;
  }
}

TEST_F(BatchRun, CutAndWatermarkAreApplied) {
  copyFile(SamplesDir + "meadow.jpg", root + "src/m.jpg");
  // RsMode=0 cuts a 300 x 200 piece out of the photo, where RsMode=1 in the other tests scales it.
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
  // The two loads above are not checked themselves. A failed one shows here, before the lambda
  // below reads rows of pictures that might not be there.
  ASSERT_GT(plain.Width(), 0);
  ASSERT_EQ(plain.Width(), mark.Width());
  ASSERT_EQ(plain.Height(), mark.Height());
  // The mark sits in the bottom-right corner: the top-left quarter is the
  // same picture, the bottom-right quarter has red text on it.
  auto diff = [&](int x0, int y0, int x1, int y1) {
    // The result is the mean difference per pixel, summed over its three channels and rounded down
    // by the integer division. A mark that shifts one channel by 12 in each pixel of the area
    // would give 12. The sum is 64 bits wide so that large areas cannot overflow it.
    int64_t sum = 0;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* a = plain.Scanline(y);
      const uint8_t* b = mark.Scanline(y);
      for (int x = x0 * 3; x < x1 * 3; ++x) sum += std::abs(a[x] - b[x]);
    }
    return sum / ((x1 - x0) * (y1 - y0));
  };
  const int w = plain.Width(), h = plain.Height();
  // Below 2 allows for a trace of JPEG noise only. The second area takes the right half of the
  // lowest quarter, where the text is dense enough to raise the mean above 4.
  EXPECT_LT(diff(0, 0, w / 2, h / 2), 2);
  EXPECT_GT(diff(w / 2, h * 3 / 4, w, h), 4);
}

TEST_F(BatchRun, WatermarkPictureMissingOrUnreadable) {
  copyFile(SamplesDir + "meadow.jpg", root + "src/m.jpg");
  settings("missing.set", "ResizeChecked=0\nWatermarkChecked=1\nWmType=1\nWmImage=" + root + "nothere.bmp\n");
  RunResult r = run("-s missing.set -i 'src/*.jpg' -o out");
  // Written without the mark the settings ask for: a failure of the run.
  EXPECT_EQ(r.status, 3);
  // A watermark file that does not exist does not stop the run: the picture is written and
  // counted, but the status is 3. A file that exists and cannot be read is treated more strictly,
  // as the next test shows.
  EXPECT_NE(r.out.find("Image watermark file: " + root + "nothere.bmp does not exist!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total 1 picture(s) have been processed!"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "src/m.jpg: no watermark drawn: image watermark file " + root + "nothere.bmp does not exist\n");
  // Its line says why, never "OK!".
  EXPECT_EQ(r.out.find("OK!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("src/m.jpg\t\t -> out/m.jpg\tWritten without image watermarking ...\n"), std::string::npos)
      << r.out;

  // A "WmType" that loads no picture asks for a mark all the same: reported
  // the same way, with no watermark-file line at "-s".
  settings("other.set", "ResizeChecked=0\nWatermarkChecked=1\nWmType=2\n");
  r = run("-s other.set -i 'src/*.jpg' -o out");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out.find("Image watermark file"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "src/m.jpg: no watermark drawn: WmType 2 loads no watermark picture\n");
  EXPECT_NE(r.out.find("src/m.jpg\t\t -> out/m.jpg\tWritten without image watermarking ...\n"), std::string::npos)
      << r.out;
}

// A watermark picture that exists but cannot be read ends the run before any
// picture, as a settings error naming the picture and the reader's reason.
TEST_F(BatchRun, UnreadableWatermarkPictureIsASettingsError) {
  copyFile(SamplesDir + "meadow.jpg", root + "src/m.jpg");
  // A run-length Targa of 64 rows whose data end in row 63.
  std::string tga("\0\0\x0a\0\0\0\0\0\0\0\0\0\x40\0\x40\0\x18\x20", 18);
  // In a Targa run packet the low seven bits plus one are the length: 0xbf repeats its pixel 64
  // times, a whole row, and 0x9f only 32 times. So 63 rows are complete and the last one is half
  // filled.
  for (int row = 0; row < 63; ++row) tga += std::string("\xbf\x10\x20\x30", 4);
  tga += std::string("\x9f\x10\x20\x30", 4);
  const std::string garbage = "no reader knows these bytes";
  // An empty reason means that the program may word it freely; some reason must be given in either
  // case. A non-empty one has to match exactly.
  struct Case { std::string name, bytes, reason; };
  std::vector<Case> cases = {
      {"broken.bmp", "BM this is no bitmap", ""},
      {"garbage.jpg", garbage, ""},
      {"cut.tga", tga, "Cannot load image. The Targa file ends before its picture data do."},
      {"mark.xyz", garbage, "Unknown picture file extension (.xyz)"},
      {"bomb.gif", gifBomb(), ""},
      // A Targa header of no image data gives an empty picture.
      {"empty.tga", std::string("\0\0\0\0\0\0\0\0\0\0\0\0\x40\0\x40\0\x18\x20", 18), "the file holds no picture"},
  };
  // Files of other programs: JPEG files cut in their scan data, a tiled
  // TIFF (which the watermark reader leaves empty), and a PNG under a Targa
  // name.
  if (extools::Have("convert") && extools::Have("tiffcp")) {
    // A common prefix for the files the tools produce. They lie beside src, not in it, so the
    // batch never meets them as sources. Without the tools these cases are simply not added and
    // the ones above still run.
    const std::string made = root + "made";
    ASSERT_TRUE(extools::Run("convert -size 320x240 gradient:red-blue -quality 90 '" + made + ".jpg'"));
    ASSERT_TRUE(extools::Run("convert -size 320x240 gradient:red-blue -quality 90 -interlace JPEG '" + made + "p.jpg'"));
    ASSERT_TRUE(extools::Run("convert -size 64x64 gradient:red-blue '" + made + ".tif' && tiffcp -t -w 16 -l 16 '" + made +
                             ".tif' '" + made + "-tiled.tif'"));
    ASSERT_TRUE(extools::Run("convert -size 64x64 gradient:red-blue '" + made + ".png'"));
    const std::string baseline = readFile(made + ".jpg"), progressive = readFile(made + "p.jpg");
    for (int percent : {25, 91}) {
      // Cuts at 25 and 91 percent cover a file that loses most of its picture and one that loses
      // only its end. The progressive copy must name its own reason, while the baseline one may
      // use any.
      cases.push_back({"cut" + std::to_string(percent) + ".jpg", baseline.substr(0, baseline.size() * percent / 100), ""});
      cases.push_back({"cutp" + std::to_string(percent) + ".jpg", progressive.substr(0, progressive.size() * percent / 100),
                       "JPEG: progressive scan data cut short"});
    }
    // With restart markers, cut or with bytes damaged in the middle: the
    // library resynchronises and would fill grey or garbage rows.
    if (extools::Have("cjpeg") &&
        extools::Run("convert -size 320x240 gradient:red-blue ppm:- | cjpeg -quality 90 -restart 1 -outfile '" + made + "r.jpg'")) {
      const std::string restart = readFile(made + "r.jpg");
      // Makes sure the middle of the file lies well past the headers, so that the cut and the
      // damage below hit compressed picture data.
      ASSERT_GT(restart.size(), 1000u);
      std::string hurt = restart.substr(0, restart.size() / 2);
      // Sixteen bytes give way to 24 others, so what follows is shifted as well as damaged. The
      // mask 0x7F keeps the new bytes below 0x80, so none is 0xFF, which would start a marker: i =
      // 4 gives 159, stored as 31.
      for (size_t i = 0; i < 24; ++i) hurt += static_cast<char>((i * 37 + 11) & 0x7F);
      hurt += restart.substr(restart.size() / 2 + 16);
      cases.push_back({"cutr50.jpg", restart.substr(0, restart.size() / 2), ""});
      cases.push_back({"hurtr.jpg", hurt, ""});
    }
    cases.push_back({"tiled.tif", readFile(made + "-tiled.tif"), "the file holds no picture"});
    cases.push_back({"png.tga", readFile(made + ".png"), ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(root + c.name, c.bytes);
    settings("mark.set", "ResizeChecked=0\nWatermarkChecked=1\nWmType=1\nWmImage=" + root + c.name + "\n");
    RunResult r = run("-s mark.set -i 'src/*.jpg' -o out");
    // Status 2 and a standard output of the banner alone show that the run ended before the search
    // for sources began. The reason goes to the error output.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, Banner);
    const std::string head = "Image watermark file: " + root + c.name + " cannot be read: ";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    // The added 1 is for the line feed, so at least one character of reason must stand between it
    // and the fixed head.
    EXPECT_GT(r.err.size(), head.size() + 1) << r.err;
    if (!c.reason.empty()) {
      EXPECT_EQ(r.err, head + c.reason + "\n");
    }
    EXPECT_FALSE(FileExists(root + "out/m.jpg"));
  }
}

TEST_F(BatchRun, CameraRawSourceBecomesAJpeg) {
  // A headerless camera file known by its size: 1024 header bytes, then
  // 768 rows of 1024 sensor bytes.
  std::string raw(787456, '\0');
  // 787456 is 1024 + 768 * 1024. This first file is zeros throughout and must be refused; the
  // second keeps the zero header and gets a constant level in the sensor part, from offset 1024
  // on.
  writeFile(root + "src/none.raw", raw);
  std::fill(raw.begin() + 1024, raw.end(), '\x64');
  writeFile(root + "src/cam.raw", raw);
  settings("raw.set", "ResizeChecked=0\nOutputFormat=0\nJPEGQuality=80\n");
  RunResult r = run("-s raw.set -i 'src/*.raw' -o out");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("src/cam.raw\t\t -> out/cam.jpg\tOK!\n"), std::string::npos) << r.out;
  // Two columns and two rows fewer than the 1024 x 768 sensor values.
  EXPECT_EQ(pictureSize(root + "out/cam.jpg"), (TSize{1022, 766}));
  // Sensor data the decoder could not read is a failed picture, not a black one.
  EXPECT_NE(r.out.find("src/none.raw\t\t -> Error reading none.raw ...\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "src/none.raw: the camera's sensor data could not be read\n");
  EXPECT_FALSE(FileExists(root + "out/none.jpg"));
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
    // Two rows of the table share each output name. Without the removal, the size check of the
    // second could pass on the file of the first.
    std::remove((root + c.output).c_str());
  }
}

namespace {
// A 64 x 48 picture of grey levels written as a grey JPEG.
void writeGreyJpeg(const std::string& path) {
  TIEBitmap bmp(64, 48, ie24RGB);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // Runs from 60 at the top left to 60 + 63 + 47 = 170 at the bottom right, so the sum fits a
      // byte and the picture holds neither black nor white.
      const auto v = static_cast<uint8_t>(60 + x + y);
      bmp.WriteRGBAt(x, y, IEMakeRGB(v, v, v));
    }
  TDudarEzIO io;
  io.AttachBitmap(&bmp);
  // Has to be set before the save; 1 is the value that also comes back from lookAtJpeg for a grey
  // file.
  io.Params().JpegColorSpace = 1;
  io.SaveToFile(path);
}

void writeBmp(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(16, 16);
  for (int y = 0; y < 16; ++y) {
    // Pixels are stored as blue, green, red. The fixed size of 16 x 16 matters to callers:
    // lookAtJpeg reads a point inside it, and one test recognises this picture by its size.
    uint8_t* p = bmp.ScanLine(y);
    for (int x = 0; x < 16; ++x, p += 3) {
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
  bmp.SaveToFile(path);
}

// What lookAtJpeg found. A colour space of -1 means that the file could not be read or was too
// narrow to look at, so a check for a particular space fails then.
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
  if (io.Aborting() || bmp.Width() < 40) return look;
  look.colorSpace = io.Params().JpegColorSpace;
  // The marks are 16 x 16 and WmPosit=1 puts them in the top-left corner, so (6, 6) lies inside
  // the mark and (40, 30) well outside it, beyond the 8 or 16 pixel blocks that the mark's edge
  // can affect.
  look.mark = bmp.ReadRGBAt(6, 6);
  look.beside = bmp.ReadRGBAt(40, 30);
  return look;
}

bool has(const RunResult& r, const std::string& text) { return r.out.find(text) != std::string::npos; }

// A picture read back with the parameters its reader left.
struct Loaded {
  // The bitmap is declared before the reader that points at it. Members are destroyed in reverse
  // order, so the reader goes first and never holds a pointer to a dead bitmap.
  TIEBitmap bmp;
  TDudarEzIO io;
  explicit Loaded(const std::string& path) {
    io.AttachBitmap(&bmp);
    io.LoadFromFile(path);
    if (io.Aborting()) bmp.ReleaseStorage(true);
  }
  // A picture without an alpha channel is opaque everywhere, so callers can ask for the alpha of
  // any output without checking for a channel first.
  uint8_t alphaAt(int x, int y) { return bmp.HasAlpha() ? bmp.ReadAlphaAt(x, y) : 255; }
};

// A photo saved again with other parameters (CMYK colour, an EXIF orientation).
void resave(const std::string& from, const std::string& to, const std::function<void(TIOParamsVals&)>& change) {
  TIEBitmap bmp;
  TDudarEzIO io;
  io.AttachBitmap(&bmp);
  io.LoadFromFile(from);
  // The change sees the parameters the reader has just filled in and alters a few of them; the
  // rest are saved as they were read. It must stand between load and save, since a load sets the
  // parameters anew.
  change(io.Params());
  io.SaveToFile(to);
}

// 64 x 32 logos: a transparent red left half and an opaque blue right half,
// as RGBA and as a palette with a transparency table.
png_builder::Bytes rgbaLogo(uint32_t leftAlpha = 0, uint32_t rightAlpha = 255) {
  png_builder::PngSpec logo;
  logo.width = 64;
  logo.height = 32;
  logo.colorType = 6;
  logo.sample = [=](int x, int, int k) -> uint32_t {
    // k is the channel: 0 red, 1 green, 2 blue, 3 alpha. rgbaLogo(100, 200) thus gives (255, 0, 0,
    // 100) on the left and (0, 0, 255, 200) on the right. The lambda copies both alphas, so it
    // does not depend on the parameters staying alive.
    if (x < 32) return k == 0 ? 255 : k == 3 ? leftAlpha : 0;
    return k == 2 ? 255 : k == 3 ? rightAlpha : 0;
  };
  return png_builder::MakePng(logo);
}

png_builder::Bytes paletteLogo() {
  png_builder::PngSpec logo;
  logo.width = 64;
  logo.height = 32;
  logo.colorType = 3;
  // In a palette picture the sample is an index: 0 for the left half, 1 for the right.
  logo.sample = [](int x, int, int) -> uint32_t { return x < 32 ? 0 : 1; };
  // PLTE holds red and blue, three bytes each. tRNS has one byte, so only entry 0 is transparent;
  // PNG treats entries beyond the end of that table as opaque.
  logo.before = {{"PLTE", {255, 0, 0, 0, 0, 255}}, {"tRNS", {0}}};
  return png_builder::MakePng(logo);
}

void writePng(const std::string& path, const png_builder::Bytes& png) { writeFile(path, std::string(png.begin(), png.end())); }

// Whole seconds since the epoch, or -1 if the file is not there.
time_t modified(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Where a text mark differs from the unmarked picture, in the picture as a
// viewer shows it: EXIF orientation 6 turns the stored pixels a quarter
// clockwise, so viewed (vx, vy) is stored (vy, height - 1 - vx).
TRect markBoxAsViewedTurnedClockwise(TIEBitmap& plain, TIEBitmap& mark) {
  const int w = plain.Width(), h = plain.Height();
  // Starts as an impossible box, left and top past the far edges and right and bottom before the
  // near ones, so the first marked pixel sets all four sides. With no difference found it stays
  // that way. Width and height are swapped because the viewed picture is h wide and w high. All
  // sides are inclusive.
  TRect box{h, w, -1, -1};
  for (int y = 0; y < h; ++y) {
    const uint8_t* a = plain.Scanline(y);
    const uint8_t* b = mark.Scanline(y);
    for (int x = 0; x < w; ++x) {
      int d = 0;
      for (int k = 0; k < 3; ++k) d += std::abs(a[3 * x + k] - b[3 * x + k]);
      // The three channel differences together must reach 90, which keeps JPEG noise away from the
      // mark from widening the box.
      if (d < 90) continue;
      // For a stored height of 768, the stored pixel (0, 0) is viewed at (767, 0): the stored
      // top-left corner appears at the top right, as a quarter turn clockwise demands.
      const int vx = h - 1 - y, vy = x;
      box.Left = std::min(box.Left, vx);
      box.Top = std::min(box.Top, vy);
      box.Right = std::max(box.Right, vx);
      box.Bottom = std::max(box.Bottom, vy);
    }
  }
  return box;
}
}  // namespace

// Each row is a way a new user loses a file, a setting or a result; every
// row runs on fresh source and destination folders.
TEST_F(BatchRun, UserFilesNamesSettingsAndConsoleTable) {
  const std::string harbour = SamplesDir + "harbour.jpg", tower = SamplesDir + "tower.jpg";
  const std::string longName = std::string(246, 'n') + ".jpg";  // 250 bytes
  settings("plain.set", "ResizeChecked=0\nChangeCase=2\n");
  // The template has no counter, so each source of a run asks for the same output, b.jpg.
  settings("rename.set", "ResizeChecked=0\nChangeCase=2\nRenameChecked=1\nRnMask=b\n");
  settings("caf\xE9.set", "RsType=0\nRsWidth=100\nRsHeight=60\nChangeCase=2\n");
  // The largest value of a signed 32-bit counter, so the second picture already needs the step
  // past it.
  settings("count.set", "ResizeChecked=0\nChangeCase=2\nRenameChecked=1\nRnMask=n_#\nStartNo=2147483647\n");
  writeBmp(root + "red.bmp", 255, 0, 0);
  writeBmp(root + "white.bmp", 255, 255, 255);
  // The part that red.set and white.set share; only the watermark picture differs. Settings and
  // mark files are made once here, since the loop at the end empties just src and out.
  const std::string mark = "ResizeChecked=0\nChangeCase=2\nJPEGQuality=95\nWatermarkChecked=1\nWmType=1\nWmPosit=1\nWmTrans=100\n";
  settings("red.set", mark + "WmImage=" + root + "red.bmp\n");
  settings("white.set", mark + "WmImage=" + root + "white.bmp\n");
  settings("gif.set", "ResizeChecked=0\nChangeCase=2\nOutputFormat=4\nGIFColor=8\n");
  settings("fine.set", "ResizeChecked=0\nChangeCase=2\nJPEGQuality=95\n");
  settings("turnmark.set", "ResizeChecked=0\nChangeCase=2\nJPEGQuality=95\nWatermarkChecked=1\nWmType=0\nWmText=WATERMARK\n"
                           "WmPosit=9\nWmTrans=100\nFontName=DejaVu Sans\nFontSize=40\nFontColor=$0000FF\nFontStyle=1\n");
  ASSERT_TRUE(ForceDirectories(root + "conf"));
  writeFile(root + "conf/web.set", "[Setup]\nRsType=0\nRsWidth=100\nRsHeight=60\nChangeCase=2\n");
  // The read end of the pipe is closed before the program starts, so its output can reach nobody
  // from the first write on. The script passes the program's status through.
  writeFile(root + "closedpipe.py",
            "import os, subprocess, sys\nr, w = os.pipe()\nos.close(r)\n"
            "sys.exit(subprocess.call(sys.argv[1:], stdout=w))\n");
  // Taken from the sample, because one row compares it with a file that the run itself has
  // replaced.
  const TSize towerSize = pictureSize(tower);

  // The fixture fills src, the command runs in the test's folder, and the check looks at text and
  // files. The lambdas capture by reference, which holds because the table and its loop lie in
  // this same function.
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
         // a.jpg would have to take the name of b.jpg, a source still waiting to be read, and is
         // refused. b.jpg maps to its own name, which is allowed.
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
         // This output lies in the run's main folder, which the loop does not empty between rows.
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
         EXPECT_EQ(r.status, 3);
         EXPECT_TRUE(has(r, "src/a.jpg\t\t -> Error on writing file ...\n")) << r.out;
         // The rest of the line is the system's reason and may differ between machines, so only
         // its start is fixed.
         EXPECT_EQ(r.err.rfind("src/a.jpg: Cannot create file", 0), 0u) << r.err;
       }},
      {"a full console ends the run",
       [&] {
         copyFile(harbour, root + "src/a.jpg");
         copyFile(tower, root + "src/b.jpg");
       },
       "./bin/BrantokeCmd -s plain.set -i 'src/*.jpg' -o out >/dev/full 2>stderr.txt",
       [&](const RunResult& r) {
         // Every write to /dev/full fails as on a full disk. Status 1 is distinct from 2 for wrong
         // arguments and 3 for failed pictures.
         EXPECT_EQ(r.status, 1);
         EXPECT_NE(r.err.find("Console write error"), std::string::npos) << r.err;
         // Found before the first picture: none is written without its line.
         EXPECT_FALSE(FileExists(root + "out/a.jpg"));
         EXPECT_FALSE(FileExists(root + "out/b.jpg"));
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
         // "runtime error" is how the undefined-behaviour sanitizer opens its reports. Its absence
         // shows that in a sanitizer build the step from 2147483647 to -2147483648 is made without
         // a signed overflow.
         EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
       }},
      {"a grey JPEG keeps a red watermark red",
       [&] { writeGreyJpeg(root + "src/g.jpg"); },
       command("-s red.set -i 'src/*.jpg' -o out"),
       [&](const RunResult& r) {
         const JpegLook look = lookAtJpeg(root + "out/g.jpg");
         EXPECT_NE(look.colorSpace, 1) << r.out;
         // The mark must be truly red, high in red and low in green, while the photo beside it
         // still has near equal channels. A mark flattened to grey would have red and green alike.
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
      {"a CMYK source leaves the later JPEGs in colour",
       [&] {
         resave(harbour, root + "src/a.jpg", [](TIOParamsVals& p) { p.JpegColorSpace = 3; });
         writePng(root + "src/b.png", png_builder::MakePng({}));
         copyFile(tower, root + "src/c.jpg");
       },
       command("-s plain.set -i 'src/*.*' -o out"),
       [&](const RunResult& r) {
         EXPECT_EQ(r.status, 0) << r.out << r.err;
         // First proves that the fixture did make a CMYK source; without that, the two checks
         // after it would say nothing about what such a source leaves behind.
         EXPECT_EQ(Loaded(root + "src/a.jpg").io.Params().JpegColorSpace, 3);
         EXPECT_EQ(Loaded(root + "out/b.jpg").io.Params().JpegColorSpace, 2);
         EXPECT_EQ(Loaded(root + "out/c.jpg").io.Params().JpegColorSpace, 2);
       }},
      {"GIF output: transparency is the picture's own, below half opacity",
       [&] {
         writePng(root + "src/a.png", paletteLogo());
         copyFile(harbour, root + "src/b.jpg");
         writePng(root + "src/c.png", rgbaLogo(100, 200));  // soft: the left half mostly clear, the right mostly opaque
       },
       command("-s gif.set -i 'src/*.*' -o out"),
       [&](const RunResult& r) {
         EXPECT_EQ(r.status, 0) << r.out << r.err;
         Loaded logo(root + "out/a.gif"), photo(root + "out/b.gif"), soft(root + "out/c.gif");
         EXPECT_EQ(logo.alphaAt(10, 10), 0);
         EXPECT_EQ(logo.alphaAt(50, 10), 255);
         ASSERT_GT(photo.bmp.Width(), 0);
         EXPECT_FALSE(photo.io.Params().GifTransparent);
         EXPECT_FALSE(photo.bmp.HasAlpha());
         // GIF knows only clear or opaque. Alpha 100 lies below half of 255 and becomes 0, alpha
         // 200 lies above and becomes 255.
         EXPECT_EQ(soft.alphaAt(10, 10), 0);
         EXPECT_EQ(soft.alphaAt(50, 10), 255);
       }},
      {"a portrait photo gets its mark where the viewer shows the corner",
       [&] {
         resave(SamplesDir + "meadow.jpg", root + "src/m.jpg", [](TIOParamsVals& p) {
           p.HasExif = true;
           p.SetOrientation(6);
         });
       },
       command("-s turnmark.set -i 'src/*.jpg' -o out"),
       [&](const RunResult& r) {
         EXPECT_EQ(r.status, 0) << r.out << r.err;
         ASSERT_TRUE(ForceDirectories(root + "out/plain"));
         // The same photo with the same JPEG quality but no mark, as the picture to compare with.
         // It goes into a folder below out, made only now because each row starts with an empty
         // out.
         runShell(command("-s fine.set -i 'src/*.jpg' -o out/plain"));
         Loaded plain(root + "out/plain/m.jpg"), mark(root + "out/m.jpg");
         // The pixels stay stored as they were, and the tag with them.
         EXPECT_EQ(mark.io.Params().ExifOrientation, 6);
         ASSERT_EQ((TSize{mark.bmp.Width(), mark.bmp.Height()}), (TSize{1024, 768}));
         ASSERT_EQ((TSize{plain.bmp.Width(), plain.bmp.Height()}), (TSize{1024, 768}));
         // Upright the picture is 768 x 1024; the text lies level in its
         // bottom-right corner.
         const TRect box = markBoxAsViewedTurnedClockwise(plain.bmp, mark.bmp);
         // The viewed picture is 768 wide and 1024 high: the box must start right of column 256
         // and below row 768, and end within 20 pixels of both far edges.
         EXPECT_GT(box.Left, 768 / 3) << box.Left << "," << box.Top << " " << box.Right << "," << box.Bottom;
         EXPECT_GT(box.Top, 1024 * 3 / 4);
         EXPECT_GT(box.Right, 768 - 20);
         EXPECT_GT(box.Bottom, 1024 - 20);
         // Wider than three times its height as viewed. Text drawn along the stored rows would
         // fail here, since it would stand upright for the viewer.
         EXPECT_GT(box.Right - box.Left, 3 * (box.Bottom - box.Top));
       }},
      {"outputs of one run never replace each other",
       [&] {
         writeBmp(root + "src/a.bmp", 0, 255, 0);
         copyFile(harbour, root + "src/a.jpg");
         writePng(root + "src/a.png", png_builder::MakePng({}));
       },
       command("-s plain.set -i 'src/*.*' -o out"),
       [&](const RunResult& r) {
         EXPECT_EQ(r.status, 3);
         EXPECT_TRUE(has(r, "src/a.bmp\t\t -> out/a.jpg\tOK!\n")) << r.out;
         EXPECT_TRUE(has(r, "src/a.jpg\t\t -> Error on writing file ...\n")) << r.out;
         EXPECT_TRUE(has(r, "src/a.png\t\t -> Error on writing file ...\n")) << r.out;
         EXPECT_NE(r.err.find("src/a.png: out/a.jpg was written earlier in this run\n"), std::string::npos) << r.err;
         // The green bitmap of the fixture is 16 x 16, so this size shows that the first output
         // survived the two later ones that wanted its name.
         EXPECT_EQ(pictureSize(root + "out/a.jpg"), (TSize{16, 16}));
       }},
      {"-s takes a path to a settings file",
       [&] { copyFile(harbour, root + "src/a.jpg"); },
       command("-s '" + root + "conf/web.set' -i 'src/*.jpg' -o out"),
       [&](const RunResult& r) {
         EXPECT_EQ(r.status, 0) << r.out;
         EXPECT_EQ(pictureSize(root + "out/a.jpg"), (TSize{100, 60}));
         // Removed so that the size check after the relative path judges that run's own output.
         // The relative path counts from the working folder, not from the Data folder.
         std::remove((root + "out/a.jpg").c_str());
         RunResult relative = runShell(command("-s conf/web.set -i 'src/*.jpg' -o out"));
         EXPECT_EQ(relative.status, 0) << relative.out;
         EXPECT_EQ(pictureSize(root + "out/a.jpg"), (TSize{100, 60}));
         RunResult missing = runShell(command("-s conf/none.set -i 'src/*.jpg' -o out"));
         EXPECT_EQ(missing.status, 2);
         EXPECT_EQ(missing.out, Banner + "Configuration file: conf/none.set does not exist!\n");
       }},
      {"the output keeps the source's last write time",
       [&] {
         copyFile(harbour, root + "src/a.jpg");
         ASSERT_EQ(std::system(("touch -m -d '2019-05-06 07:08:09' '" + root + "src/a.jpg'").c_str()), 0);
       },
       command("-s plain.set -i 'src/*.jpg' -o out"),
       [&](const RunResult& r) {
         EXPECT_TRUE(has(r, "src/a.jpg\t\t -> out/a.jpg\tOK!\n")) << r.out;
         // The source's time ends in second 09. Kept in steps of two seconds it becomes 08, one
         // second earlier.
         EXPECT_EQ(modified(root + "out/a.jpg"), modified(root + "src/a.jpg") - 1);  // two-second steps
       }},
      {"a typed extension stays only when it is the output type's own",
       [&] {
         // JPEG data under a camera extension are still read. The output then takes .jpg, because
         // .nef is not a JPEG extension, while .JPEG of the second file is kept with its spelling.
         copyFile(harbour, root + "src/x.nef");
         copyFile(tower, root + "src/y.JPEG");
       },
       command("-s plain.set -i 'src/*.*' -o out"),
       [&](const RunResult& r) {
         EXPECT_EQ(r.status, 0) << r.out << r.err;
         EXPECT_TRUE(has(r, "src/x.nef\t\t -> out/x.jpg\tOK!\n")) << r.out;
         EXPECT_TRUE(has(r, "src/y.JPEG\t\t -> out/y.JPEG\tOK!\n")) << r.out;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the two picture folders are renewed; the settings, marks and conf files made before the
    // table stay for later rows.
    std::system(("rm -rf '" + root + "src' '" + root + "out'").c_str());
    ASSERT_TRUE(ForceDirectories(root + "src"));
    ASSERT_TRUE(ForceDirectories(root + "out"));
    c.fixture();
    // The command's result goes straight into the check, which may run further commands in the
    // same folders, as two of the rows do.
    c.check(runShell(c.command));
  }
}

// The usual watermark: a PNG logo with alpha, or a palette logo with a
// transparency table. Where the logo is transparent the photo stays as it
// was; where it is opaque the logo replaces it.
TEST_F(BatchRun, PngLogoWithAlphaAsWatermark) {
  copyFile(SamplesDir + "meadow.jpg", root + "src/m.jpg");
  // Equal to logo.set in everything but the watermark, so any difference between the two outputs
  // comes from the logo.
  settings("plain.set", "ResizeChecked=0\nChangeCase=1\nJPEGQuality=95\nKeepQuality=0\n");
  ASSERT_TRUE(ForceDirectories(root + "plain"));
  ASSERT_TRUE(ForceDirectories(root + "logo"));
  run("-s plain.set -i 'src/*.jpg' -o plain");
  TIEBitmap plain;
  ASSERT_TRUE(loadPicture(root + "plain/m.jpg", plain));
  // The logo is 64 pixels wide and has to fit with room to spare, and the rows compared below are
  // up to 64 pixels long.
  ASSERT_GT(plain.Width(), 64);

  const std::pair<const char*, png_builder::Bytes> logos[] = {{"RGBA", rgbaLogo()}, {"palette", paletteLogo()}};
  for (const auto& [kind, png] : logos) {
    SCOPED_TRACE(kind);
    writePng(root + "logo.png", png);
    settings("logo.set", "ResizeChecked=0\nChangeCase=1\nJPEGQuality=95\nKeepQuality=0\nWatermarkChecked=1\nWmType=1\n"
                         "WmImage=" + root + "logo.png\nWmPosit=1\nWmTrans=100\nRemoveBgChecked=0\n");
    RunResult r = run("-s logo.set -i 'src/*.jpg' -o logo");
    ASSERT_NE(r.out.find("OK!"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    TIEBitmap mark;
    ASSERT_TRUE(loadPicture(root + "logo/m.jpg", mark));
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
}

TEST_F(BatchRun, WritesPngBmpAndGifAtTheirColourSettings) {
  copyFile(SamplesDir + "harbour.jpg", root + "src/h.jpg");
  // A picture with transparency: PCX keeps its colour, 24-bit BMP drops the
  // alpha the setting has no room for.
  png_builder::PngSpec rgba;
  rgba.width = 80;
  rgba.height = 60;
  rgba.colorType = 6;
  // The left half has alpha 0 and the right 255. The colours change with position and channel
  // under both halves, so a dropped alpha does not leave a flat picture.
  rgba.sample = [](int x, int y, int k) {
    return k == 3 ? uint32_t(x < 40 ? 0 : 255) : uint32_t((x * 3 + y + k * 50) & 0xFF);
  };
  const png_builder::Bytes png = png_builder::MakePng(rgba);
  writeFile(root + "src/a.png", std::string(png.begin(), png.end()));
  struct Case {
    const char* settings;
    const char* output;
    int bits, samples;  // as the written file reads back
    // Most rows read the same photo, so they leave this out; the first two name the PNG with
    // transparency.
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
    ASSERT_FALSE(io.Aborting()) << c.settings;
    EXPECT_EQ((TSize{bmp.Width(), bmp.Height()}), (TSize{64, 48})) << c.settings;
    // One sample per pixel means a palette index of the given number of bits; three mean full
    // colour of 8 bits each.
    EXPECT_EQ(io.Params().BitsPerSample, c.bits) << c.settings;
    EXPECT_EQ(io.Params().SamplesPerPixel, c.samples) << c.settings;
    std::remove((root + c.output).c_str());
  }
  // The outputs are sources in turn.
  settings("back.set", "ResizeChecked=0\nChangeCase=1\nOutputFormat=1\nBmpColor=4\n");
  // fmt.set still holds the table's last row, GIFColor=8, so this writes src/h.gif, the source of
  // the next run.
  run("-s fmt.set -i 'src/h.jpg' -o src");
  RunResult r = run("-s back.set -i 'src/*.gif' -o out");
  EXPECT_NE(r.out.find(" -> out/h.bmp\tOK!\n"), std::string::npos) << r.out;
}

// Black and white sources (a one-bit PNG, a G4 fax TIFF of Pillow's) keep
// their depth in a PNG output. A resize or a grey mark makes them grey: they
// are written black where the same run's 24-bit output is dark and white
// where it is light, never dithered and never as two shades of white. A
// coloured mark keeps its colours.
TEST_F(BatchRun, OneBitSourcesStayBlackAndWhiteWhenResizedOrMarked) {
  if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow is not installed";
  // In Pillow's one-bit mode a fill of 1 is white and 0 black. The Targa mark is saved one folder
  // up, so that it is not among the sources. The black box covers 4000 of 36400 pixels, about 11
  // percent, to which the line adds a little.
  ASSERT_TRUE(extools::Run("cd '" + root + "src' && /usr/bin/python3 -c \"from PIL import Image, ImageDraw\n"
                           "im = Image.new('1', (260, 140), 1)\n"
                           "ImageDraw.Draw(im).rectangle([20, 20, 119, 59], fill=0)\n"
                           "ImageDraw.Draw(im).line([150, 10, 250, 120], fill=0, width=3)\n"
                           "im.save('text.png')\nim.save('fax.tif', compression='group4')\n"
                           "Image.new('1', (260, 140), 1).save('white.png')\n"
                           "Image.new('1', (1600, 1200), 1).save('big.png')\n"
                           "Image.new('RGB', (200, 32), (200, 40, 20)).save('../mark.tga')\""));
  ASSERT_TRUE(ForceDirectories(root + "wide"));
  // 260 x 140 does not divide evenly by 97 x 61, so pixels on edges mix black and white and the
  // writer has grey levels to decide on.
  const std::string resize = "ResizeChecked=1\nRsMode=1\nRsType=0\nRsWidth=97\nRsHeight=61\nChangeCase=1\n";
  const std::string mark = "ResizeChecked=0\nChangeCase=1\nWatermarkChecked=1\nWmType=1\nWmPosit=1\nWmTrans=60\n";
  struct Case {
    std::string name, source, settings, output;
  } cases[] = {
      {"text, Lanczos", "text.png", resize + "Filter=5\n", "text"},
      {"text, nearest", "text.png", resize + "Filter=7\n", "text"},
      {"fax, Mitchell", "fax.tif", resize + "Filter=6\n", "fax"},
      {"white, Lanczos", "big.png",
       "ResizeChecked=1\nRsMode=1\nRsType=0\nRsWidth=400\nRsHeight=300\nChangeCase=1\nFilter=5\n", "big"},
      {"bundled mark", "text.png", mark + "WmImage=" + SamplesDir + "../settings/dontcopy.png\n", "text"},
      {"Targa mark", "white.png", mark + "WmImage=" + root + "mark.tga\n", "white"},
  };
  // Pillow's mode and grey levels of a file.
  auto pillow = [](const std::string& file) -> std::pair<std::string, png_builder::Bytes> {
    // The script writes the mode, a bar, and one grey byte per pixel. If Pillow cannot open the
    // file there is no bar, the pair comes back empty, and the check for an empty picture stops
    // the row.
    const auto out = extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open('" +
                                      file + "'); sys.stdout.buffer.write(im.mode.encode() + b'|' + "
                                      "im.convert('L').tobytes())\"");
    // Only the first bar separates the parts. Pixel bytes may have the same value, but mode names
    // do not contain it.
    const auto bar = std::find(out.begin(), out.end(), '|');
    if (bar == out.end()) return {};
    return {std::string(out.begin(), bar), png_builder::Bytes(bar + 1, out.end())};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings("bw.set", c.settings + "OutputFormat=2\n");
    RunResult r = run("-s bw.set -i 'src/" + c.source + "' -o out");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The same work written as 24-bit BMP, which keeps the grey levels and serves as the measure
    // for the one-bit output.
    settings("wide.set", c.settings + "OutputFormat=1\nBmpColor=4\n");
    r = run("-s wide.set -i 'src/" + c.source + "' -o wide");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto [mode, bw] = pillow(root + "out/" + c.output + ".png");
    const auto [wideMode, levels] = pillow(root + "wide/" + c.output + ".bmp");
    // The loop below uses one index for both pictures, so their sizes have to agree first.
    ASSERT_EQ(bw.size(), levels.size());
    ASSERT_FALSE(bw.empty());
    // A picture left with exactly two colours (white and a plain mark) keeps
    // them in a one-bit palette; one a coloured mark left in colour is
    // written in colour; any other is black and white.
    const bool twoColours = mode == "P";
    const bool coloured = c.name == "Targa mark";
    if (coloured) {
      EXPECT_EQ(mode, "RGB");
    } else if (!twoColours) {
      EXPECT_EQ(mode, "1");
    }
    size_t dark = 0, wrong = 0;
    for (size_t i = 0; i < bw.size(); ++i) {
      if (twoColours || coloured) {
        // Here nothing was reduced to black and white, so the grey values of both outputs must be
        // equal one by one.
        wrong += bw[i] != levels[i];
        continue;
      }
      // Levels next to the middle are left to the weights' rounding.
      if (std::abs(levels[i] - 128) <= 2) continue;
      dark += levels[i] < 128;
      // With 128 as the border, a level of 90 demands 0 and one of 200 demands 255. Levels from
      // 126 to 130 were skipped above. Dithering would put white dots in dark areas and be counted
      // here.
      wrong += bw[i] != (levels[i] < 128 ? 0 : 255);
    }
    EXPECT_EQ(wrong, 0u) << "of " << bw.size() << " pixels, " << dark << " dark";
    if (c.source == "text.png" || c.source == "fax.tif") {
      // Guards against an output that is all white, which would otherwise pass if its 24-bit
      // partner were white as well.
      EXPECT_GT(dark, bw.size() / 10);
    } else {
      EXPECT_EQ(dark, 0u);
    }
    std::remove((root + "out/" + c.output + ".png").c_str());
    std::remove((root + "wide/" + c.output + ".bmp").c_str());
  }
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
    // The tag is looked at only where libtiff's tiffdump is installed. Elsewhere the size check
    // alone stands for the case.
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
  // The text consists of EXIF fields only, so what the mark shows depends on what was read from
  // the photo. The two settings differ in RemoveExif alone.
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
  // Three times -s makes exiftool print bare values, one per line, in the order in which the tags
  // were asked for.
  EXPECT_EQ(readFile(tags), "2021:02:03 04:05:06\nTest Owner\n5.6\n1/125\n");
  std::system(("exiftool -s -s -s -Copyright '" + root + "drop/m.jpg' > '" + tags + "'").c_str());
  EXPECT_EQ(readFile(tags), "");

  // The mark's text comes from the EXIF fields: without them it is shorter.
  TIEBitmap keep, drop;
  ASSERT_TRUE(loadPicture(root + "out/m.jpg", keep));
  ASSERT_TRUE(loadPicture(root + "drop/m.jpg", drop));
  ASSERT_EQ(keep.Width(), drop.Width());
  // Counts channels that differ by more than 40 in the top 60 rows, where WmPosit=1 and a font
  // size of 30 put the text. Equal marks in both outputs would leave this near zero.
  int64_t differing = 0;
  for (int y = 0; y < std::min(keep.Height(), 60); ++y)
    for (int x = 0; x < keep.Width() * 3; ++x) differing += std::abs(keep.Scanline(y)[x] - drop.Scanline(y)[x]) > 40;
  EXPECT_GT(differing, 200);
}

TEST_F(BatchRun, TiffSourcesBecomeJpegs) {
  // LZW strips and PackBits tiles, as libtiff's tools write them.
  const std::string src = root + "src/";
  // a.tif gets LZW with horizontal differencing; b.tiff gets PackBits in 16 x 16 tiles and
  // big-endian byte order. p.tif is only the step before them and is deleted, so that it does not
  // become a third source.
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

// Settings a hostile or careless file may hold: each fails its picture at
// once and leaves nothing outside or inside the destination.
TEST_F(BatchRun, HostileSizesAndNamesFailThePicture) {
  copyFile(SamplesDir + "harbour.jpg", root + "src/a.jpg");
  // The result is a piece of the program's own text, matched letter by letter with its spelling.
  // The second row shows that a long side alone is no reason to refuse: 30000 x 3 is only 90000
  // pixels, where the first row asks for ten thousand million.
  struct Case { const char* name; std::string settings, result; } cases[] = {
      {"huge resize", "RsMode=1\nRsType=3\nRsWidth=100000\nRsHeight=100000\n", "Error resizing pictuers ...\n"},
      {"wide but small resize", "RsMode=1\nRsType=0\nRsWidth=30000\nRsHeight=3\n", "OK!"},
      {"huge cut", "RsMode=0\nRsWidth=100000\nRsHeight=75000\n", "Error cutting pictures ...\n"},
      {"template leaving the destination", "ResizeChecked=0\nRenameChecked=1\nRnMask=../escaped_#\n",
       "Error on writing file ...\n"},
      {"template reaching the root", "ResizeChecked=0\nRenameChecked=1\nRnMask=../../../../../../../../tmp/esc_#\n",
       "Error on writing file ...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings("hostile.set", "ChangeCase=1\n" + c.settings);
    RunResult r = run("-s hostile.set -i 'src/*.jpg' -o out");
    EXPECT_EQ(r.status, c.result == "OK!" ? 0 : 3);  // a failed picture ends the run with 3
    EXPECT_TRUE(r.out.find("src/a.jpg\t\t -> ") != std::string::npos && r.out.find(c.result) != std::string::npos)
        << r.out;
    // The star stands outside the quotes so that the shell expands it.
    std::system(("rm -f '" + root + "out/'*").c_str());
  }
  // Where the template ../escaped_# would lead from out, with the counter at its first value of 1.
  EXPECT_FALSE(FileExists(root + "escaped_1.jpg"));
  EXPECT_FALSE(FileExists("/tmp/esc_1.jpg"));
}

// A write that fails says why, in the system's words where the system refused.
TEST_F(BatchRun, FailedWritesGiveTheirReason) {
  copyFile(SamplesDir + "harbour.jpg", root + "src/a.jpg");
  struct Case { const char* name; std::string settings, reason; } cases[] = {
      {"missing folder in the template", "RenameChecked=1\nRnMask=sub/x_#\n",
       "src/a.jpg: the output folder out/sub/ does not exist\n"},
      {"name too long", "RenameChecked=1\nRnMask=" + std::string(300, 'n') + "_#\n", "File name too long\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings("write.set", "ResizeChecked=0\nChangeCase=1\n" + c.settings);
    RunResult r = run("-s write.set -i 'src/*.jpg' -o out");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("src/a.jpg\t\t -> Error on writing file ...\n"), std::string::npos) << r.out;
    // Compares the end of the error text, since in the second row a long file name stands before
    // the reason. The length is checked first because compare would throw on a start beyond the
    // text.
    EXPECT_TRUE(r.err.size() >= c.reason.size() && r.err.compare(r.err.size() - c.reason.size(), c.reason.size(), c.reason) == 0)
        << r.err;
    // Neither an output nor a temporary file may be left by the failed write.
    EXPECT_EQ(namesIn(root + "out"), std::vector<std::string>{});
  }

  // A full disk: a file system of 64 KiB that the picture does not fit.
  ASSERT_TRUE(ForceDirectories(root + "small"));
  // Mounting usually needs root rights. The skip comes after the two rows above, so their results
  // count even where this part cannot run.
  if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + root + "small' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no small file system can be mounted here";
  settings("big.set", "ResizeChecked=0\nChangeCase=1\nOutputFormat=1\n");
  RunResult r = run("-s big.set -i 'src/*.jpg' -o small");
  // Unmounted before any check can end the test; otherwise the clean-up of the folder would meet a
  // mounted file system that it cannot remove.
  std::system(("umount '" + root + "small'").c_str());
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("src/a.jpg\t\t -> Error on writing file ...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("No space left on device\n"), std::string::npos) << r.err;
}

// Any bytes of one of the headerless camera sizes pass for a sensor dump:
// only a file whose extension no other reader claims is read as one.
TEST_F(BatchRun, CameraSizedFilesOfAnotherFormatAreNotRaw) {
  std::string noise(62464, '\0');
  // A fixed multiplication instead of random numbers, so each run tests the same bytes.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The same content under three names, so only the extension can explain why the last is decoded
  // and the others are refused.
  for (const char* name : {"x.jpg", "x.png", "x.raw"}) writeFile(root + "src/" + name, noise);
  settings("raw.set", "ResizeChecked=0\nChangeCase=1\nOutputFormat=2\n");
  RunResult r = run("-s raw.set -i 'src/*.*' -o out");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("src/x.jpg\t\t -> Error reading x.jpg ...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("src/x.png\t\t -> Error reading x.png ...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("src/x.raw\t\t -> out/x.png\tOK!\n"), std::string::npos) << r.out;
}

namespace {
// 35 bytes claiming 32767 x 32767 pixels: a two-colour table and one LZW
// block holding a clear code, one pixel and the end code.
std::string gifBomb() {
  std::string g = "GIF89a";
  // Width and height are stored low byte first: FF 7F is 0x7FFF, 32767. The lengths are given
  // because the pieces contain zero bytes; with the six letters before them they add up to 6 + 7 +
  // 6 + 10 + 6 = 35.
  g += std::string("\xFF\x7F\xFF\x7F\x80\x00\x00", 7);
  g += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  g += std::string("\x2C\x00\x00\x00\x00\xFF\x7F\xFF\x7F\x00", 10);
  g += std::string("\x02\x02\x44\x01\x00\x3B", 6);
  return g;
}

// Stores the value low byte first, as BMP headers want it: 32000 is 0x7D00 and becomes 00 7D 00
// 00. The four places must already exist in the string.
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// About 1 KB of run-length BMP claiming 32000 x 32000 pixels: end-of-line
// codes only, then the end of the bitmap.
std::string rleBmpBomb() {
  // A file header of 14 bytes, an info header of 40 and two palette entries of 4 bytes each, 62 in
  // all. The same sum is the offset at which the pixel data begin.
  std::string b(14 + 40 + 8, '\0');
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 10, 14 + 40 + 8);
  put32(b, 14, 40);
  put32(b, 18, 32000);
  put32(b, 22, 32000);
  b[26] = 1;
  b[28] = 8;
  put32(b, 30, 1);  // RLE8
  put32(b, 46, 2);  // two colours
  // 480 codes of two bytes, one more pair for the end and the 62 header bytes make 1024 bytes.
  for (int i = 0; i < 480; ++i) b += std::string("\0\0", 2);
  b += std::string("\0\1", 2);
  // The file size and the data size are known only now that the codes are appended: 1024 and 962.
  put32(b, 2, static_cast<uint32_t>(b.size()));
  put32(b, 34, static_cast<uint32_t>(b.size() - 62));
  return b;
}
}  // namespace

// A few bytes claiming a gigapixel picture are refused with a reason, as a
// source and as the watermark picture, before anything large is allocated.
TEST_F(BatchRun, AllocationBombsAreRefused) {
  const std::string gif = gifBomb(), bmp = rleBmpBomb();
  ASSERT_EQ(gif.size(), 35u);
  ASSERT_LT(bmp.size(), 1100u);
  writeFile(root + "src/bomb.gif", gif);
  writeFile(root + "src/bomb.bmp", bmp);
  settings("plain.set", "ResizeChecked=0\nChangeCase=1\n");
  // Under ASan an allocation above this size ends the run with a report.
  const std::string limit = "ASAN_OPTIONS=$ASAN_OPTIONS:max_allocation_size_mb=600 ";
  RunResult r = runShell(limit + command("-s plain.set -i 'src/*.*' -o out"));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("src/bomb.bmp\t\t -> Error reading bomb.bmp ...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("src/bomb.gif\t\t -> Error reading bomb.gif ...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total 0 picture(s)"), std::string::npos) << r.out;

  copyFile(SamplesDir + "harbour.jpg", root + "src/a.jpg");
  for (const std::string mark : {"bomb.gif", "bomb.bmp"}) {
    settings("mark.set", "ResizeChecked=0\nWatermarkChecked=1\nWmType=1\nWmImage=" + root + "src/" + mark + "\n");
    r = runShell(limit + command("-s mark.set -i 'src/*.jpg' -o out"));
    EXPECT_EQ(r.out.find("OK!"), std::string::npos) << mark << r.out;
    EXPECT_FALSE(r.err.empty()) << mark;
    // A refusal by the program gives a reason of its own. The sanitizer's name in the text would
    // mean that the large allocation was tried.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << mark << r.err;
  }
}

// A folder may be called "http:": its files are read from the disk, never
// fetched from the address their path happens to spell.
TEST_F(BatchRun, LocalPathThatLooksLikeAnAddressIsNeverDownloaded) {
  LocalHttpServer server;
  ASSERT_NE(server.Port(), 0);
  std::string jpeg = readFile(SamplesDir + "harbour.jpg");
  // The server offers a good picture under both names. If the program fetched them, x.jpg would
  // succeed and y.jpg would have the wrong size.
  server.Set("/x.jpg", {200, "image/jpeg", std::vector<uint8_t>(jpeg.begin(), jpeg.end()), true});
  server.Set("/y.jpg", {200, "image/jpeg", std::vector<uint8_t>(jpeg.begin(), jpeg.end()), true});
  const std::string folder = "http:/127.0.0.1:" + std::to_string(server.Port()) + "/";
  ASSERT_TRUE(ForceDirectories(root + folder));
  writeFile(root + folder + "x.jpg", "no reader knows these bytes");
  copyFile(SamplesDir + "tower.jpg", root + folder + "y.jpg");
  settings("plain.set", "ResizeChecked=0\nChangeCase=1\n");
  // The folder's name has one slash after the colon and the mask has two. The file system treats
  // repeated slashes as one, so the mask reaches the folder although it reads like a web address.
  const std::string mask = "http://127.0.0.1:" + std::to_string(server.Port()) + "/*.jpg";
  RunResult r = run("-s plain.set -i '" + mask + "' -o out");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("x.jpg\t\t -> Error reading x.jpg ...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("y.jpg\t\t -> out/y.jpg\tOK!\n"), std::string::npos) << r.out;
  EXPECT_FALSE(FileExists(root + "out/x.jpg"));
  // The disk holds the tower photo and the server the harbour photo, which have different
  // proportions, so the size tells which was used.
  EXPECT_EQ(pictureSize(root + "out/y.jpg"), pictureSize(SamplesDir + "tower.jpg"));
  EXPECT_TRUE(server.Requests().empty());
}

namespace {
// Whether the process holds a file open in the folder (an output being written).
bool writesInto(pid_t pid, const std::string& folder) {
  // On Linux this folder has one link for each file the process has open, and the link's target is
  // the file's path.
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd/";
  // No such folder exists once the process is gone, which counts as not writing.
  DIR* d = opendir(fdDir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    char target[PATH_MAX] = {};
    // readlink does not end its result with a zero, so the string is built from the returned
    // length.
    const ssize_t n = readlink((fdDir + e->d_name).c_str(), target, sizeof target - 1);
    // Compares the start of the path, so the folder must be given resolved and with its closing
    // slash.
    if (n > 0 && std::string(target, n).rfind(folder, 0) == 0) found = true;
  }
  closedir(d);
  return found;
}

// Sorted, because readdir gives no order. Names with a leading dot are kept apart from the two
// standard entries, so a hidden temporary file would be found too. A folder that cannot be opened
// gives an empty list.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

// A run killed while it writes an output leaves the destination as it was:
// no partial output, no temporary file, the older files untouched.
TEST_F(BatchRun, KilledWhileSavingLeavesNothingBehind) {
  copyFile(SamplesDir + "harbour.jpg", root + "src/h.jpg");
  writeFile(root + "out/h.png", "an older file of the output's name");
  writeFile(root + "out/keep.txt", "another older file");
  // A large output compressed hard: seconds of writing to catch.
  settings("big.set", "RsMode=1\nRsType=0\nRsWidth=6000\nRsHeight=6000\nOutputFormat=2\nPNGComp=9\nChangeCase=1\n");
  char real[PATH_MAX];
  // The links read by writesInto hold resolved paths. If the temporary folder were reached through
  // a symbolic link, the plain path would never match.
  ASSERT_NE(realpath((root + "out").c_str(), real), nullptr);
  const std::string outFolder = std::string(real) + "/";
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig);
    // With exec the program takes the place of the shell and keeps its process id. Without it the
    // signal and the look at open files would go to the shell and not to the program.
    const std::string shell = "cd '" + root + "' && exec " + command("-s big.set -i 'src/*.jpg' -o out");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", shell.c_str(), static_cast<char*>(nullptr));
      // Reached only if the shell could not be started. _exit leaves without running the exit
      // handlers of the test program that this child is a copy of.
      _exit(127);
    }
    bool caught = false;
    int status = 0;
    // Looks every 5 milliseconds, at most 24000 times, which is about two minutes.
    for (int i = 0; i < 24000 && !caught; ++i) {
      // The program has ended by itself, so it was not caught while writing. It is reaped here and
      // must not be waited for again.
      if (waitpid(child, &status, WNOHANG) == child) break;
      caught = writesInto(child, outFolder);
      if (!caught) usleep(5000);
    }
    if (caught) {
      kill(child, sig);
      // Waits until the process is really gone, so that the folder is looked at after its last
      // change.
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status)) << status;
      // A killed run cannot remove its named mutex and block, which the
      // system keeps: removed here so that test runs leave nothing behind.
      RemoveMutexName("MutexVIZ_UnitVersioning_" + std::to_string(child));
      RemoveSharedBlockName("ShmVIZ_UnitVersioning_" + std::to_string(child));
    }
    EXPECT_TRUE(caught) << "the run ended before its output was seen being written";
    // The older h.png has the very name the run wanted to write. Its presence with the old content
    // shows that an unfinished output does not touch the file it is to replace.
    EXPECT_EQ(namesIn(root + "out"), (std::vector<std::string>{"h.png", "keep.txt"}));
    EXPECT_EQ(readFile(root + "out/h.png"), "an older file of the output's name");
  }
}

// A picture cut short is damaged, whatever the format: the rows the file
// does not hold are never written out as black.
TEST_F(BatchRun, PicturesCutShortAreNotRead) {
  TIEBitmap bmp(96, 64, ie24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x)
      bmp.WriteRGBAt(x, y, IEMakeRGB(static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 3), static_cast<uint8_t>(x + y)));
  struct Case { const char* name; std::function<void(TDudarEzIO&)> params; } cases[] = {
      {"bmp.bmp", [](TDudarEzIO&) {}},
      {"raw_tga.tga", [](TDudarEzIO& io) { io.Params().TgaCompressed = false; }},
      {"rle_tga.tga", [](TDudarEzIO& io) { io.Params().TgaCompressed = true; }},
      {"ppm.ppm", [](TDudarEzIO&) {}},
      {"tif.tif", [](TDudarEzIO& io) { io.Params().TiffCompression = tcNone; }},
      {"gif.gif", [](TDudarEzIO&) {}},
      {"prog.jpg", [](TDudarEzIO& io) { io.Params().JpegProgressive = true; }},
      {"ico.ico", [](TDudarEzIO&) {}},
  };
  ASSERT_TRUE(ForceDirectories(root + "whole"));
  for (const auto& c : cases) {
    TDudarEzIO io;
    io.AttachBitmap(&bmp);
    // Parameters have to be set before the save that uses them.
    c.params(io);
    io.SaveToFile(root + "whole/" + c.name);
    ASSERT_FALSE(io.Aborting()) << c.name;
    const std::string whole = readFile(root + "whole/" + c.name);
    // Keeps the first three tenths, enough for the headers of most formats while the picture data
    // end early.
    writeFile(root + "src/" + c.name, whole.substr(0, whole.size() * 3 / 10));
  }
  // Our TIFF writer puts the directory last, where a cut takes it too: this
  // one has its directory first and one strip of grey rows after it.
  std::string tif = std::string("II*\0\x08\0\0\0", 8);
  auto u16 = [&](uint32_t v) {
    tif += static_cast<char>(v & 0xFF);
    tif += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](uint32_t v) {
    // Low half first, so that 32-bit values are little-endian as the leading "II" announces.
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // Tag, type and value; type 3 is a 16-bit number and type 4 a 32-bit one. The strip offset of
  // 122 is 8 bytes of header, 2 for the count, 9 entries of 12 bytes and 4 for the closing offset.
  // Adding an entry changes both the count and this offset.
  const uint32_t tags[][3] = {{256, 4, 96}, {257, 4, 64},       {258, 3, 8},   {259, 3, 1},        {262, 3, 1},
                              {273, 4, 122}, {277, 3, 1}, {278, 4, 64}, {279, 4, 96 * 64}};
  u16(9);
  for (const auto& t : tags) {
    u16(t[0]);
    u16(t[1]);
    u32(1);
    if (t[1] == 3) {
      // The value field is four bytes wide in either case. A 16-bit value fills its first half and
      // the rest is padding.
      u16(t[2]);
      u16(0);
    } else {
      u32(t[2]);
    }
  }
  // No further directory follows; the strip starts right after this.
  u32(0);
  for (int i = 0; i < 96 * 64; ++i) tif += static_cast<char>(i * 7);
  writeFile(root + "whole/ifd_first.tif", tif);
  // The file has 122 + 6144 = 6266 bytes, of which 1879 stay. The directory is whole, but only
  // 1757 bytes of pixels are left, 18 rows of 96 and a part of the next.
  writeFile(root + "src/ifd_first.tif", tif.substr(0, tif.size() * 3 / 10));

  settings("plain.set", "ResizeChecked=0\nChangeCase=1\nOutputFormat=1\n");
  RunResult r = run("-s plain.set -i 'whole/*.*' -o out");
  // The complete files must be readable first, eight from the table and the hand-made one.
  // Otherwise the refusals below could have another cause than the cut. Their base names differ,
  // so no output collides with another in this run.
  EXPECT_NE(r.out.find("Total 9 picture(s)"), std::string::npos) << r.out;
  r = run("-s plain.set -i 'src/*.*' -o out");
  for (const auto& c : cases)
    EXPECT_NE(r.out.find("src/" + std::string(c.name) + "\t\t -> Error reading " + c.name + " ...\n"), std::string::npos)
        << c.name << "\n" << r.out;
  EXPECT_NE(r.out.find("src/ifd_first.tif\t\t -> Error reading ifd_first.tif ...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total 0 picture(s)"), std::string::npos) << r.out;
}

// Nothing one picture's load leaves in the run's objects reaches the next:
// a plain PNG (no chunk but its pixels) that follows a picture of each
// format with every field its reader keeps (background colours, colour
// tables, transparency, resolution, positions, comments, text, EXIF, page
// facts) is written, in every output format, as it is written alone.
TEST_F(BatchRun, NothingOfOnePictureReachesTheNext) {
  TIEBitmap bmp(40, 30, ie24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      bmp.WriteRGBAt(x, y, IEMakeRGB(static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8), static_cast<uint8_t>(x ^ y)));
  // Fills the fields of all formats at once, whatever is being written, so one function serves
  // each file; a format stores those it has room for.
  auto rich = [](TDudarEzIO& io) {
    TIOParamsVals& p = io.Params();
    p.SetDpiX(300);
    p.SetDpiY(200);
    p.PngBackground = IEMakeRGB(200, 10, 20);
    p.PngTextKeys.Add("Comment");
    p.PngTextValues.Add("rich");
    p.GifBackground = IEMakeRGB(9, 200, 9);
    p.GifTransparent = true;
    p.GifTransparentColor = IEMakeRGB(0, 0, 0);
    p.GifComments.Add("rich");
    p.GifWinWidth = 64;
    p.GifWinHeight = 48;
    p.GifXPos = 5;
    p.GifYPos = 7;
    p.GifDelayTime = 50;
    p.TgaImageId = "rich";
    p.TgaAuthor = "someone";
    p.TgaImageName = "rich";
    p.TgaBackground = IEMakeRGB(1, 2, 3);
    p.TgaAspectRatio = 2.0;
    p.TgaGamma = 1.0;
    p.TgaXPos = 3;
    p.TgaYPos = 4;
    p.TiffDocumentName = "rich";
    p.TiffImageDescription = "rich";
    p.TiffPageName = "rich";
    p.TiffPageNumber = 1;
    p.TiffPageCount = 2;
    p.TiffXPos = 10;
    p.TiffYPos = 20;
    p.TiffCompression = tcLzw;
    p.ExifMake = "Maker";
    p.ExifArtist = "someone";
    p.HasExif = true;
    const std::string comment = "rich";
    // 0xFE is the JPEG comment marker. The length is passed separately from the bytes.
    p.JpegMarkers->AppendMarker(0xFE, comment.data(), static_cast<int64_t>(comment.size()));
  };
  // The first letters are in order and unique, because the plain file that follows each one is
  // named after its letter.
  const char* richNames[] = {"a.png", "b.gif", "c.tga", "d.tif", "e.jpg", "f.bmp", "g.pcx"};
  png_builder::PngSpec plainSpec;
  plainSpec.width = 23;
  plainSpec.height = 17;
  const auto plain = png_builder::MakePng(plainSpec);
  const std::string plainBytes(plain.begin(), plain.end());
  for (const char* name : richNames) {
    TDudarEzIO io;
    io.AttachBitmap(&bmp);
    rich(io);
    io.SaveToFile(root + "src/" + name);
    ASSERT_FALSE(io.Aborting()) << name;
    // The plain picture right after it, in name order.
    writeFile(root + "src/" + std::string(1, name[0]) + "z.png", plainBytes);
  }
  // The same bytes in a folder of their own, to be converted by a run that has seen no other
  // picture.
  ASSERT_TRUE(ForceDirectories(root + "alone"));
  writeFile(root + "alone/z.png", plainBytes);
  // The position is the OutputFormat number, so 0 is JPEG and 6 is Targa.
  const char* extensions[] = {".jpg", ".bmp", ".png", ".tif", ".gif", ".pcx", ".tga"};
  for (int format = 0; format < 7; ++format) {
    SCOPED_TRACE(extensions[format]);
    const std::string out = "out" + std::to_string(format), alone = "alone" + std::to_string(format);
    ASSERT_TRUE(ForceDirectories(root + out));
    ASSERT_TRUE(ForceDirectories(root + alone));
    settings("f.set", "ResizeChecked=0\nChangeCase=1\nRemoveExif=0\nJPEGQuality=90\nOutputFormat=" +
                          std::to_string(format) + "\n");
    // In name order a.png comes before az.png, since the dot sorts before z, then b.gif and
    // bz.png. So each plain file is loaded right after a rich one, in a single run.
    RunResult r = run("-s f.set -i 'src/*.*' -o " + out);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run("-s f.set -i 'alone/*.*' -o " + alone);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string expected = readFile(root + alone + "/z" + extensions[format]);
    // readFile gives an empty text for a file that is not there, and two absent outputs would
    // compare as equal.
    ASSERT_FALSE(expected.empty());
    for (const char* name : richNames) {
      const std::string after = readFile(root + out + "/" + std::string(1, name[0]) + "z" + extensions[format]);
      // Compared with == inside EXPECT_TRUE, so that a failure names the preceding picture and
      // does not print two binary files.
      EXPECT_TRUE(after == expected) << "after " << name;
    }
  }
}
