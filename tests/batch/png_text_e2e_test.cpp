// PNG sources whose text keywords another program wrote in a form a PNG file
// cannot hold as given, through the program to PNG: the picture is written,
// the entry left out and named, the other entries kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "tests/batch/program_copy.h"
#include "tests/imaging/io/external_tools.h"

namespace {

namespace fs = std::filesystem;

// A 4 x 4 picture of one colour with a good entry ("Title") and the entry
// named by the file, as a plain or a compressed text chunk.
const char* const MakeSources = R"PY(
import struct, sys, zlib
out = sys.argv[1]
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
def png(name, key, kind):
    raw = b''.join(b'\0' + bytes([200, 30, 40]) * 4 for _ in range(4))
    body = key + b'\0value' if kind == b'tEXt' else key + b'\0\0' + zlib.compress(b'value')
    open(out + '/' + name + '.png', 'wb').write(b'\x89PNG\r\n\x1a\n' +
        chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 4, 8, 2, 0, 0, 0)) + chunk(b'tEXt', b'Title\0kept') +
        chunk(kind, body) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
png('lead', b' Lead', b'tEXt')
png('trail', b'Trail ', b'zTXt')
png('double', b'Two  spaces', b'tEXt')
png('long', b'K' * 80, b'tEXt')
png('tab', b'Ta\tb', b'tEXt')
png('empty', b'', b'tEXt')
png('good', b'Author', b'tEXt')
)PY";

}  // namespace

TEST(PngTextRun, KeywordsAFileCannotHoldAreLeftOutAndNamed) {
  if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow not installed";
  const fs::path root = fs::path(TempDirectory()) / ("brantoke_pngtext_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "bin" / "Data");
  fs::create_directories(root / "src");
  fs::create_directories(root / "out");
  PlaceProgram(BRANTOKE_CMD, root / "bin" / "BrantokeCmd");
  std::ofstream(root / "make.py") << MakeSources;
  ASSERT_TRUE(extools::Run("/usr/bin/python3 '" + (root / "make.py").string() + "' '" + (root / "src").string() + "'"));
  std::ofstream(root / "bin" / "Data" / "t.set") << "[Setup]\nKeepDateTime=0\nRemoveExif=0\nWatermarkChecked=0\n"
                                                    "RenameChecked=0\nChangeCase=1\nResizeChecked=0\nOutputFormat=2\n";
  const int rc = std::system(
      ("cd '" + root.string() + "' && ./bin/BrantokeCmd -s t.set -i 'src/*.*' -o out >stdout.txt 2>stderr.txt").c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  const std::vector<uint8_t> errBytes = extools::FileBytes((root / "stderr.txt").string());
  const std::string err(errBytes.begin(), errBytes.end());

  const struct {
    const char* name;
    std::string shown;  // as the note names the left-out entry; empty: nothing left out
  } cases[] = {{"lead", "\" Lead\""},   {"trail", "\"Trail \""},   {"double", "\"Two  spaces\""},
               {"long", "\"" + std::string(80, 'K') + "\""}, {"tab", "\"Ta\\x09b\""},
               {"empty", "\"\""},       {"good", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = (root / "out" / (std::string(c.name) + ".png")).string();
    const std::vector<uint8_t> read = extools::Capture(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
        "print(sorted(im.text.items()), im.getpixel((2, 2)))\" '" + out + "'");
    const std::string text(read.begin(), read.end());
    const std::string note = std::string("src/") + c.name + ".png: written without the text entries";
    if (c.shown.empty()) {
      EXPECT_EQ(text, "[('Author', 'value'), ('Title', 'kept')] (200, 30, 40)\n");
      EXPECT_EQ(err.find(note), std::string::npos) << err;
    } else {
      EXPECT_EQ(text, "[('Title', 'kept')] (200, 30, 40)\n");
      EXPECT_NE(err.find(note + " a PNG file cannot hold as keyed: " + c.shown + "\n"), std::string::npos) << err;
    }
  }
  if (!::testing::Test::HasFailure()) fs::remove_all(root);
}
