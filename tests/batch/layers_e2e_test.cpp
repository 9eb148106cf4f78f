// Layers files, objects files and layers-and-objects files given as sources
// are flattened and converted like any picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "batch/program.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "imaging/view/vect/objects.h"
#include "imaging/view/view/image_view.h"
#include "platform/files.h"
#include "tests/batch/program_copy.h"

namespace {

namespace fs = std::filesystem;

// Each test works in a directory tree of its own: it writes source files into src, calls run() to
// start the copied program on them, then reads the pictures from out. The sources come from the
// view classes in the test process, so the files cross from one process to the other only through
// the disk.
class LayersBatchRun : public ::testing::Test {
protected:
  // The tests use views and bitmaps in their own process as well, so the units are started once
  // before the first test and shut down after the last.
  static void SetUpTestSuite() { StartupUnits(); }
  static void TearDownTestSuite() { ShutdownUnits(); }
  void SetUp() override {
    // The process id and the test name keep test processes running side by side, and the tests
    // within one process, out of each other's directories.
    root_ = fs::path(TempDirectory()) / ("brantoke_lyr_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "bin" / "Data");
    fs::create_directories(root_ / "src");
    fs::create_directories(root_ / "out");
    PlaceProgram(BRANTOKE_CMD, root_ / "bin" / "BrantokeCmd");
    // The unnamed stream is destroyed at the end of the statement, so the settings are on disk
    // before run() is called. Resizing, renaming and the watermark are off, which lets the tests
    // find outputs by source name and compare pixels at source coordinates.
    std::ofstream((root_ / "bin" / "Data" / "lyr.set").string())
        << "[Setup]\nResizeChecked=0\nRenameChecked=0\nWatermarkChecked=0\nOutputFormat=1\nBmpColor=4\nChangeCase=1\n";
  }
  void TearDown() override {
    // After a failure the tree stays on disk, with o.txt, e.txt and the outputs for inspection.
    if (!HasFailure()) fs::remove_all(root_);
  }
  // Returns the program's exit status, or -1 if the shell did not exit normally. The command
  // changes into root_ first because its paths are relative. Standard output replaces whatever
  // `out` held, while error output stays in e.txt and is not returned.
  int run(std::string& out) {
    const std::string cmd = "cd '" + root_.string() + "' && ./bin/BrantokeCmd -s lyr.set -i src/ -o out >o.txt 2>e.txt";
    const int rc = std::system(cmd.c_str());
    std::ifstream f(root_ / "o.txt");
    out.assign(std::istreambuf_iterator<char>(f), {});
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  fs::path root_;
};

TEST_F(LayersBatchRun, LayersFileIsFlattenedAndConverted) {
  {
    TDudarEzView view;
    view.SetBackground(clWhite);
    view.GetIEBitmap()->Allocate(40, 30, ie24RGB);
    view.GetIEBitmap()->Fill(clBlue);
    // AddLayer makes the new layer current, so the GetIEBitmap and CurrentLayer calls that follow
    // act on it and no longer on the blue background.
    view.AddLayer();
    view.GetIEBitmap()->Allocate(10, 10, ie24RGB);
    view.GetIEBitmap()->Fill(clRed);
    // The red layer covers x 5 to 14 and y 8 to 17, so the pixel read at (7, 10) lies inside it
    // and the one at (1, 1) shows the background.
    view.CurrentLayer().SetPosX(5);
    view.CurrentLayer().SetPosY(8);
    view.AddLayer();
    view.GetIEBitmap()->Allocate(10, 10, ie24RGB);
    view.GetIEBitmap()->Fill(clLime);
    view.CurrentLayer().SetPosX(20);
    view.CurrentLayer().SetTransparency(128);
    // The stream ends with this block, which closes the file before the program opens it.
    TFileStream f((root_ / "src" / "stack.lyr").string(), fmCreate);
    view.WriteLayersStream(f, -1);
  }
  std::ofstream((root_ / "src" / "broken.lyr").string(), std::ios::binary) << "DUDAREZLAYERS\x06";
  std::string out;
  run(out);
  EXPECT_NE(out.find("broken.lyr"), std::string::npos) << out;
  // A missing picture ends the test here, as the size and pixel checks below would have nothing to
  // read.
  ASSERT_TRUE(fs::exists(root_ / "out" / "stack.bmp")) << out;
  EXPECT_FALSE(fs::exists(root_ / "out" / "broken.bmp")) << out;
  TIEBitmap bmp;
  TDudarEzIO io;
  io.AttachBitmap(&bmp);
  io.LoadFromFile((root_ / "out" / "stack.bmp").string());
  ASSERT_FALSE(io.Aborting());
  ASSERT_EQ(bmp.Width(), 40);
  ASSERT_EQ(bmp.Height(), 30);
  EXPECT_EQ(bmp.ReadRGBAt(1, 1), IEMakeRGB(0, 0, 255));
  EXPECT_EQ(bmp.ReadRGBAt(7, 10), IEMakeRGB(255, 0, 0));
  const TRGB mixed = bmp.ReadRGBAt(25, 5);
  // The lime layer lies over blue at 128 of 255: green is 255 * 128 / 255 = 128 and blue is 255 *
  // 127 / 255 = 127. The margin of 2 leaves room for rounding in the blend.
  EXPECT_NEAR(mixed.g, 128, 2);
  EXPECT_NEAR(mixed.b, 127, 2);
}

// The reader leaves the last layer current; when that layer is empty, the
// others are flattened all the same. ImageMagick reads the result.
TEST_F(LayersBatchRun, AnEmptyLastLayerKeepsTheOthers) {
  {
    TDudarEzView view;
    view.SetBackground(clWhite);
    view.GetIEBitmap()->Allocate(100, 80, ie24RGB);
    view.GetIEBitmap()->Fill(clBlue);
    view.AddLayer();
    view.GetIEBitmap()->Allocate(30, 30, ie24RGB);
    view.GetIEBitmap()->Fill(clRed);
    view.CurrentLayer().SetPosX(10);
    view.CurrentLayer().SetPosY(20);
    view.AddLayer();
    // The layer without pixels is added last, so it is the current one when the file is written.
    view.GetIEBitmap()->Allocate(0, 0, ie24RGB);
    TFileStream f((root_ / "src" / "emptylast.lyr").string(), fmCreate);
    view.WriteLayersStream(f, -1);
  }
  std::string out;
  run(out);
  EXPECT_NE(out.find("OK!"), std::string::npos) << out;
  const fs::path bmp = root_ / "out" / "emptylast.bmp";
  ASSERT_TRUE(fs::exists(bmp)) << out;
  // Crops the output to one pixel and has ImageMagick print it as text, from which the seven
  // characters of "#RRGGBB" are cut. If convert cannot run, the text is empty and the comparisons
  // fail instead of being skipped.
  auto pixel = [&](int x, int y) {
    const std::string cmd = "/usr/bin/convert '" + bmp.string() + "' -crop 1x1+" + std::to_string(x) + "+" +
                            std::to_string(y) + " -depth 8 txt:- 2>/dev/null";
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p)) text += buf;
      pclose(p);
    }
    const size_t hash = text.rfind('#');  // the pixel's line follows the header line
    return hash == std::string::npos ? text : text.substr(hash, 7);
  };
  EXPECT_EQ(pixel(15, 25), "#FF0000");
  // The red layer starts at (10, 20) and is 30 pixels each way, so (39, 49) is its last pixel.
  EXPECT_EQ(pixel(39, 49), "#FF0000");
  EXPECT_EQ(pixel(60, 60), "#0000FF");
  EXPECT_EQ(pixel(5, 5), "#0000FF");
}

TEST_F(LayersBatchRun, ObjectsFilesAreDrawnAndConverted) {
  {
    TDudarEzVect view;
    TIEVObject box;
    box.Kind = ievkBox;
    box.X1 = 0, box.Y1 = 0, box.X2 = 19, box.Y2 = 9;
    box.PenColor = clRed;
    box.BrushColor = clRed;
    box.BrushStyle = bsSolid;
    view.AddObjectRecord(box);
    // The copy takes over the box's pen and brush, so only the kind and the coordinates need
    // setting.
    TIEVObject line = box;
    line.Kind = ievkLine;
    // Both ends are the same point, (30, 14). It lies beyond the box and so decides the picture's
    // size: 30 + 1 = 31 wide and 14 + 1 = 15 high.
    line.X1 = 30, line.Y1 = 14, line.X2 = 30, line.Y2 = 14;
    view.AddObjectRecord(line);
    TFileStream f((root_ / "src" / "shapes.iev").string(), fmCreate);
    view.SaveObjectsToStream(f);
  }
  {
    TDudarEzVect view;
    // This file stores a picture along with its object, so the expected width is the bitmap's 40
    // and not the extent of the box, which ends at x 14.
    view.GetIEBitmap()->Allocate(40, 30, ie24RGB);
    view.GetIEBitmap()->Fill(clBlue);
    TIEVObject box;
    box.Kind = ievkBox;
    box.X1 = 5, box.Y1 = 5, box.X2 = 14, box.Y2 = 14;
    box.PenColor = clLime;
    box.BrushColor = clLime;
    box.BrushStyle = bsSolid;
    view.AddObjectRecord(box);
    TFileStream f((root_ / "src" / "stack.all").string(), fmCreate);
    view.SaveLayersAndObjects(f, -1);
  }
  std::ofstream((root_ / "src" / "broken.iev").string(), std::ios::binary) << "IEVQ\x10\0\0\0garbage";
  std::string out;
  run(out);
  EXPECT_NE(out.find("broken.iev"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(root_ / "out" / "broken.bmp")) << out;
  // The reader is local to the lambda, but the pixels go into the caller's bitmap and remain there
  // after it returns. The result is false when loading was aborted.
  auto load = [&](const char* name, TIEBitmap& bmp) {
    TDudarEzIO io;
    io.AttachBitmap(&bmp);
    io.LoadFromFile((root_ / "out" / name).string());
    return !io.Aborting();
  };
  TIEBitmap shapes;
  ASSERT_TRUE(load("shapes.bmp", shapes)) << out;
  // Sized to the objects' extent: to the line's end point.
  EXPECT_EQ(shapes.Width(), 31);
  EXPECT_EQ(shapes.Height(), 15);
  EXPECT_EQ(shapes.ReadRGBAt(10, 5), IEMakeRGB(255, 0, 0));
  // No object covers (25, 5), and an objects file brings no picture of its own, so the ground
  // there is white.
  EXPECT_EQ(shapes.ReadRGBAt(25, 5), IEMakeRGB(255, 255, 255));
  TIEBitmap stack;
  ASSERT_TRUE(load("stack.bmp", stack)) << out;
  ASSERT_EQ(stack.Width(), 40);
  EXPECT_EQ(stack.ReadRGBAt(1, 1), IEMakeRGB(0, 0, 255));
  EXPECT_EQ(stack.ReadRGBAt(10, 10), IEMakeRGB(0, 255, 0));
}

TEST_F(LayersBatchRun, MeasuresAndMemosOfAnObjectsFileAreDrawn) {
  {
    TDudarEzVect view;
    TIEVObject ruler;
    ruler.Kind = ievkRuler;
    ruler.X1 = 10, ruler.Y1 = 40, ruler.X2 = 150, ruler.Y2 = 40;
    ruler.RulerType = 2;
    ruler.PenColor = clBlue;
    ruler.PenWidth = 3;
    ruler.Font = view.TemplateObject().Font;
    view.AddObjectRecord(ruler);
    TIEVObject angle;
    angle.Kind = ievkAngle;
    // The middle point is the corner: one arm runs along y 110 from x 90 to 30, the other up x 30
    // to y 60. The pixel read at (60, 110) is halfway along the first arm.
    angle.AnglePoints = {TPoint{90, 110}, TPoint{30, 110}, TPoint{30, 60}};
    angle.PenColor = clRed;
    angle.PenWidth = 3;
    angle.Font = view.TemplateObject().Font;
    view.AddObjectRecord(angle);
    TIEVObject memo;
    memo.Kind = ievkMemo;
    // The memo's far corner (169, 119) lies beyond the ruler and the angle, which gives the
    // expected picture size of 170 by 120.
    memo.X1 = 110, memo.Y1 = 70, memo.X2 = 169, memo.Y2 = 119;
    memo.Text = "one\ntwo";
    memo.Font = view.TemplateObject().Font;
    memo.BrushColor = clLime;
    memo.BrushStyle = bsSolid;
    view.AddObjectRecord(memo);
    TFileStream f((root_ / "src" / "measures.iev").string(), fmCreate);
    view.SaveObjectsToStream(f);
  }
  std::string out;
  EXPECT_EQ(run(out), 0) << out;
  TIEBitmap bmp;
  TDudarEzIO io;
  io.AttachBitmap(&bmp);
  io.LoadFromFile((root_ / "out" / "measures.bmp").string());
  ASSERT_FALSE(io.Aborting()) << out;
  EXPECT_EQ(bmp.Width(), 170);
  EXPECT_EQ(bmp.Height(), 120);
  // The first two points lie on the ruler's line and the angle's arm, which are checked by colour
  // thresholds. The third is near the memo's far corner, away from its short text, so the brush
  // colour must match exactly.
  const TRGB line = bmp.ReadRGBAt(80, 40), arm = bmp.ReadRGBAt(60, 110), box = bmp.ReadRGBAt(165, 115);
  EXPECT_TRUE(line.b > 200 && line.r < 60) << "ruler";
  EXPECT_TRUE(arm.r > 200 && arm.g < 60) << "angle";
  EXPECT_EQ(box, IEMakeRGB(0, 255, 0)) << "memo";
  // The ruler's label (its length) and the angle's value are drawn too.
  int32_t dark = 0;
  for (int32_t y = 41; y < 60; ++y)
    for (int32_t x = 10; x < 150; ++x) dark += bmp.ReadRGBAt(x, y).r < 128;
  EXPECT_GT(dark, 10) << "ruler label";
}

}  // namespace
