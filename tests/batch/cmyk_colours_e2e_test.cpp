// CMYK sources (JPEG with and without the Adobe marker, TIFF plain, LZW,
// 16-bit and planar; with and without a profile of their own) through the
// program to PNG, against Pillow's colour-managed conversion of the same
// inks: through the file's own profile, or through the built-in press profile
// where the file has none (relative colorimetric, as the library converts).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "imaging/io/formats/scanline_convert.h"
#include "platform/files.h"
#include "tests/batch/program_copy.h"
#include "tests/imaging/io/external_tools.h"

namespace {

namespace fs = std::filesystem;

// Six flat patches of 8 x 8 pixels, as inks (0 none, 255 full): a green, a
// red of magenta and yellow, black ink alone, paper, half black, a blue.
// Pillow writes CMYK JPEGs the Adobe way (inverted, with the marker); the
// marker-less form carries the same inverted bytes, which readers take alike.
const char* const MakeSources = R"PY(
import io, os, sys
from PIL import Image
out, builtin, cmykprofile = sys.argv[1], sys.argv[2], sys.argv[3]
inks = [(241, 0, 255, 55), (0, 255, 255, 0), (0, 0, 0, 255), (0, 0, 0, 0), (0, 0, 0, 128), (200, 150, 0, 30)]
im = Image.new('CMYK', (48, 8))
for i, ink in enumerate(inks):
    im.paste(ink, (8 * i, 0, 8 * i + 8, 8))
im.save(out + '/adobe.jpg', quality=100, subsampling=0)
d = open(out + '/adobe.jpg', 'rb').read()
# The same datastream without its APP14 segment.
i, o = 2, bytearray(d[:2])
while d[i + 1] != 0xDA:
    n = 2 + (d[i + 2] << 8 | d[i + 3])
    if d[i + 1] != 0xEE: o += d[i:i + n]
    i += n
open(out + '/noadobe.jpg', 'wb').write(bytes(o) + d[i:])
im.save(out + '/plain.tif')
im.save(out + '/lzw.tif', compression='tiff_lzw')
if cmykprofile:
    icc = open(cmykprofile, 'rb').read()
    im.save(out + '/own.jpg', quality=100, subsampling=0, icc_profile=icc)
    im.save(out + '/own.tif', icc_profile=icc)
)PY";

// Pillow's reading of each file's inks into sRGB through the file's profile
// or the built-in one, one file after the other.
const char* const Reference = R"PY(
import io, sys
from PIL import Image, ImageCms
builtin = ImageCms.ImageCmsProfile(sys.argv[1])
srgb = ImageCms.createProfile('sRGB')
for f in sys.argv[2:]:
    im = Image.open(f)
    icc = im.info.get('icc_profile')
    src = ImageCms.ImageCmsProfile(io.BytesIO(icc)) if icc else builtin
    # 1: relative colorimetric.
    t = ImageCms.buildTransform(src, srgb, 'CMYK', 'RGB', renderingIntent=1)
    sys.stdout.buffer.write(ImageCms.applyTransform(im.convert('CMYK'), t).tobytes())
)PY";

class CmykRun : public ::testing::Test {
protected:
  void SetUp() override {
    if (!extools::Run("/usr/bin/python3 -c 'from PIL import ImageCms'")) GTEST_SKIP() << "Pillow missing";
    root_ = fs::path(TempDirectory()) / ("brantoke_cmyk_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin" / "Data");
    fs::create_directories(root_ / "src");
    PlaceProgram(BRANTOKE_CMD, root_ / "bin" / "BrantokeCmd");
    const std::vector<uint8_t> profile = IEBuiltInCmykProfile();
    ASSERT_FALSE(profile.empty());
    std::ofstream(path("builtin.icc"), std::ios::binary)
        .write(reinterpret_cast<const char*>(profile.data()), static_cast<std::streamsize>(profile.size()));
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root_);
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

}  // namespace

TEST_F(CmykRun, PngOutputShowsTheInksAsAColourManagedReaderDoes) {
  // A CMYK printer profile other than the built-in one, where the system
  // has one, for the sources that carry their own.
  std::string own;
  for (const char* p : {"/usr/share/color/icc/ghostscript/default_cmyk.icc", "/usr/share/color/icc/ghostscript/ps_cmyk.icc"})
    if (fs::exists(p)) {
      own = p;
      break;
    }
  std::ofstream(path("make.py")) << MakeSources;
  std::ofstream(path("ref.py")) << Reference;
  ASSERT_TRUE(extools::Run("/usr/bin/python3 '" + path("make.py") + "' '" + path("src") + "' '" + path("builtin.icc") +
                           "' '" + own + "'"));
  std::vector<std::string> sources = {"adobe.jpg", "noadobe.jpg", "plain.tif", "lzw.tif"};
  if (!own.empty()) sources.insert(sources.end(), {"own.jpg", "own.tif"});
  // ImageMagick's CMYK forms where it is installed: its JPEG (YCCK), a
  // 16-bit TIFF and a planar one.
  if (extools::Have("convert")) {
    const std::string tif = "'" + path("src/plain.tif") + "' ";
    for (const auto& [options, name] : {std::pair{"-quality 100", "im.jpg"}, {"-depth 16", "im16.tif"},
                                        {"-interlace plane", "implanar.tif"}})
      if (extools::Run("convert " + tif + options + " '" + path(std::string("src/") + name) + "'"))
        sources.push_back(name);
  }
  std::ofstream(path("bin/Data/t.set")) << "[Setup]\nKeepDateTime=0\nWatermarkChecked=0\nRenameChecked=0\n"
                                           "ChangeCase=1\nResizeChecked=0\nOutputFormat=2\n";
  int keep = 0;
  for (const std::string& name : sources) {
    SCOPED_TRACE(name);
    // One run a source: two sources of one name would share an output.
    fs::remove_all(root_ / "one");
    fs::create_directories(root_ / "one");
    fs::copy_file(path("src/" + name), root_ / "one" / name);
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    const int rc = std::system(("cd '" + root_.string() + "' && ./bin/BrantokeCmd -s t.set -i 'one/*.*' -o out >stdout.txt 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
    const std::string png = path("out/" + name.substr(0, name.rfind('.')) + ".png");
    const std::vector<uint8_t> want = extools::Capture("/usr/bin/python3 '" + path("ref.py") + "' '" +
                                                       path("builtin.icc") + "' '" + path("one/" + name) + "'");
    const std::vector<uint8_t> got = extools::Capture(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" + png + "'");
    ASSERT_EQ(want.size(), size_t(48) * 8 * 3);
    ASSERT_EQ(got.size(), want.size());
    // Centres of the patches: JPEG's blocks stay within a patch at quality 100.
    for (int patch = 0; patch < 6; ++patch) {
      const size_t at = (size_t(4) * 48 + 8 * patch + 4) * 3;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[at + k], want[at + k], 3) << "patch " << patch << " channel " << k;
    }
    ++keep;
  }
  EXPECT_GE(keep, 4);
}
