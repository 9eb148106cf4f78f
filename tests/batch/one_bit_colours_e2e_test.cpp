// One-bit pictures in colour (two-colour palettes, as optimisers write them)
// and with transparency, through the program to every output format, plain
// and resized, as Pillow decodes the sources and the outputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "tests/batch/program_copy.h"
#include "tests/imaging/io/external_tools.h"

namespace {

namespace fs = std::filesystem;

constexpr int W = 40, H = 20;

// Sources of 40 x 20 pixels, the left half index 0 and the right half index
// 1 (in the icon the top eight rows are masked out instead).
const char* const MakeSources = R"PY(
import struct, sys
from PIL import Image
out = sys.argv[1]
pairs = {'redblue': ((255, 0, 0), (0, 0, 255)), 'blackwhite': ((0, 0, 0), (255, 255, 255)),
         'whiteblack': ((255, 255, 255), (0, 0, 0)), 'yellowgreen': ((255, 255, 0), (0, 100, 0)),
         'red': ((255, 0, 0), (255, 0, 0)), 'blackgrey': ((0, 0, 0), (128, 128, 128)),
         'lightgrey': ((200, 200, 200), (255, 255, 255))}
for name, (a, b) in pairs.items():
    im = Image.new('P', (40, 20), 0)
    im.putpalette(list(a) + list(b))
    im.paste(1, (20, 0, 40, 20))
    im.save(out + '/' + name + '.png', bits=1)
    im.save(out + '/' + name + '_trns.png', bits=1, transparency=1)
im = Image.new('P', (40, 20), 0)
im.putpalette([0, 128, 255, 255, 128, 0])
im.paste(1, (20, 0, 40, 20))
im.save(out + '/twocolour.gif', transparency=1)
# Pillow writes a table of four entries: cut it to the two a one-bit GIF has.
data = open(out + '/twocolour.gif', 'rb').read()
open(out + '/twocolour.gif', 'wb').write(data[:10] + bytes([data[10] & 0xF8]) + data[11:19] + data[25:])
# A one-bit icon: table green and yellow, its top eight rows masked.
w, h, rb = 40, 20, 8
xor, mask = bytearray(), bytearray()
for y in range(h - 1, -1, -1):
    row, m = bytearray(rb), bytearray(rb)
    for x in range(w):
        if x >= 20: row[x >> 3] |= 0x80 >> (x & 7)
        if y < 8: m[x >> 3] |= 0x80 >> (x & 7)
    xor += row
    mask += m
data = struct.pack('<IiiHHIIiiII', 40, w, 2 * h, 1, 1, 0, len(xor) + len(mask), 0, 0, 2, 0)
data += bytes([0, 128, 0, 0, 0, 255, 255, 0]) + xor + mask
head = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', w, h, 2, 0, 1, 1, len(data), 22)
open(out + '/masked.ico', 'wb').write(head + data)
)PY";

class OneBitRun : public ::testing::Test {
protected:
  void SetUp() override {
    if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow not installed";
    root_ = fs::path(TempDirectory()) / ("brantoke_onebit_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin" / "Data");
    fs::create_directories(root_ / "src");
    PlaceProgram(BRANTOKE_CMD, root_ / "bin" / "BrantokeCmd");
    std::ofstream(path("make.py")) << MakeSources;
    ASSERT_TRUE(extools::Run("/usr/bin/python3 '" + path("make.py") + "' '" + path("src") + "'"));
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root_);
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

  // Status of a run of every source into `folder`.
  int run(const std::string& settings, const std::string& folder) {
    std::ofstream(path("bin/Data/t.set"))
        << "[Setup]\nKeepDateTime=0\nWatermarkChecked=0\nRenameChecked=0\nChangeCase=1\n" << settings;
    fs::remove_all(root_ / folder);
    fs::create_directories(root_ / folder);
    const int rc = std::system(("cd '" + root_.string() + "' && ./bin/BrantokeCmd -s t.set -i 'src/*.*' -o " +
                                folder + " >stdout.txt 2>&1")
                                   .c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  // The pixels Pillow decodes from each file, as red, green, blue and alpha,
  // one file after the other; with `w` and `h`, each scaled to that size
  // (nearest neighbour, as the comparison for a resized output).
  static std::vector<uint8_t> pillowRgba(const std::vector<std::string>& files, int w = 0, int h = 0) {
    std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image\n"
                          "w, h = int(sys.argv[1]), int(sys.argv[2])\n"
                          "for f in sys.argv[3:]:\n"
                          " im = Image.open(f).convert('RGBA')\n"
                          " sys.stdout.buffer.write((im.resize((w, h), Image.NEAREST) if w else im).tobytes())\" " +
                          std::to_string(w) + " " + std::to_string(h);
    for (const std::string& f : files) command += " '" + f + "'";
    return extools::Capture(command);
  }

  fs::path root_;
};

}  // namespace

// Every source in every output format, plain and resized to twice its size
// with Lanczos: each opaque pixel keeps its colour (the resized picture away
// from the halves' border, where Lanczos blends), and transparent pixels stay
// transparent where the format carries transparency.
TEST_F(OneBitRun, KeepColoursAndTransparencyInEveryOutput) {
  struct Output {
    int format;
    const char* ext;
    bool carriesAlpha;
  };
  const Output outputs[] = {{1, ".bmp", false}, {2, ".png", true}, {3, ".tif", true},
                            {4, ".gif", true},  {5, ".pcx", false}, {6, ".tga", true}};
  const char* const sources[] = {"redblue.png",         "redblue_trns.png",    "blackwhite.png", "blackwhite_trns.png",
                                 "whiteblack.png",      "whiteblack_trns.png", "yellowgreen.png",
                                 "yellowgreen_trns.png", "red.png",            "red_trns.png",   "blackgrey.png",
                                 "lightgrey_trns.png",   "twocolour.gif",
                                 "masked.ico"};
  for (const Output& output : outputs)
    for (const int scale : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "output " << output.ext << ", scale " << scale);
      const std::string folder = "out" + std::to_string(output.format) + "_" + std::to_string(scale);
      std::string settings = "OutputFormat=" + std::to_string(output.format) + "\n";
      settings += scale == 1 ? "ResizeChecked=0\n"
                             : "ResizeChecked=1\nRsMode=1\nRsType=0\nRsWidth=80\nRsHeight=40\nFilter=5\n";
      if (run(settings, folder) != 0) {
        const std::vector<uint8_t> text = extools::FileBytes(path("stdout.txt"));
        FAIL() << std::string(text.begin(), text.end());
      }
      const int w = W * scale, h = H * scale;
      std::vector<std::string> in, written;
      for (const std::string name : sources) {
        in.push_back(path("src/" + name));
        written.push_back(path(folder + "/" + name.substr(0, name.rfind('.')) + output.ext));
      }
      const std::vector<uint8_t> want = pillowRgba(in, w, h), got = pillowRgba(written);
      const size_t each = size_t(w) * h * 4;
      ASSERT_EQ(want.size(), each * in.size());
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // Lanczos blends across the halves' border and the mask's edge.
            if (scale > 1 && (std::abs(2 * x + 1 - w) < 12 || std::abs(y - 8 * scale) < 6)) continue;
            const uint8_t* g = got.data() + each * i + (size_t(y) * w + x) * 4;
            const uint8_t* e = want.data() + each * i + (size_t(y) * w + x) * 4;
            if (e[3] == 0) {
              if (output.carriesAlpha) {
                ASSERT_EQ(g[3], 0) << x << "," << y;
              }
              continue;
            }
            for (int k = 0; k < 4; ++k)
              ASSERT_NEAR(g[k], e[k], scale > 1 ? 8 : 0) << x << "," << y << " channel " << k;
          }
      }
    }
}

// A black-and-white one-bit source under an opaque mark: a red mark keeps
// its red in every output, a grey one is thresholded back to black and white.
TEST_F(OneBitRun, MarkedBlackAndWhiteSourceKeepsTheMarksColours) {
  std::ofstream(path("make_bw.py")) << "import sys\nfrom PIL import Image\n"
                                       "im = Image.new('1', (40, 20), 1)\nim.paste(0, (0, 0, 20, 20))\n"
                                       "im.save(sys.argv[1] + '/src/bw1.png')\n"
                                       "Image.new('RGB', (10, 10), (255, 0, 0)).save(sys.argv[1] + '/red.bmp')\n"
                                       "Image.new('RGB', (10, 10), (200, 200, 200)).save(sys.argv[1] + '/grey.bmp')\n";
  ASSERT_TRUE(extools::Run("/usr/bin/python3 '" + path("make_bw.py") + "' '" + root_.string() + "'"));
  const std::pair<int, const char*> outputs[] = {{1, ".bmp"}, {2, ".png"}, {3, ".tif"}, {6, ".tga"}};
  for (const bool red : {true, false})
    for (const auto& [format, ext] : outputs) {
      SCOPED_TRACE(testing::Message() << (red ? "red" : "grey") << " mark, output " << ext);
      const std::string folder = std::string("marked") + ext + (red ? "r" : "g");
      ASSERT_EQ(run("OutputFormat=" + std::to_string(format) + "\nResizeChecked=0\nWatermarkChecked=1\nWmType=1\nWmPosit=1\n"
                    "WmTrans=100\nRemoveBgChecked=0\nWmImage=" + path(red ? "red.bmp" : "grey.bmp") + "\n",
                    folder),
                0);
      const std::vector<uint8_t> got = pillowRgba({path(folder + "/bw1" + ext)});
      ASSERT_EQ(got.size(), size_t(W) * H * 4);
      int redPixels = 0, other = 0;
      for (size_t i = 0; i < got.size(); i += 4) {
        const bool bw = got[i] == got[i + 1] && got[i + 1] == got[i + 2] && (got[i] == 0 || got[i] == 255);
        if (got[i] == 255 && got[i + 1] == 0 && got[i + 2] == 0) ++redPixels;
        else if (!bw) ++other;
      }
      EXPECT_EQ(redPixels, red ? 100 : 0);
      EXPECT_EQ(other, 0);
      // The unmarked corners keep their black and white.
      EXPECT_EQ(got[(size_t(H - 1) * W) * 4], 0);
      EXPECT_EQ(got[(size_t(H - 1) * W + W - 1) * 4], 255);
    }
}
