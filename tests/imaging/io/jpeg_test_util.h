#pragma once
// Makes JPEG datastreams straight with the JPEG library, so the reader is
// tested on files it did not write itself.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "platform/classes.h"
#include "tests/imaging/io/external_tools.h"

namespace jpegtest {

struct Spec {
  int width = 16, height = 16;
  J_COLOR_SPACE in = JCS_RGB;        // JCS_RGB, JCS_GRAYSCALE, JCS_CMYK or JCS_UNKNOWN
  int components = 0;                // 0: as many as `in` has
  J_COLOR_SPACE file = JCS_UNKNOWN;  // unknown: the library's default
  bool jfif = true;
  int densityUnit = 1, xDensity = 72, yDensity = 72;
  int quality = 95;
  bool progressive = false;
  int restartRows = 0;  // restart interval in MCU rows, 0 none
  bool arithmetic = false;
  std::vector<std::pair<int, std::vector<uint8_t>>> markers = {};  // written after the headers
  // Sample c of pixel (x, y), c in file-input order (R G B, or C M Y K).
  std::function<uint8_t(int x, int y, int c)> pixel = [](int x, int y, int c) {
    return static_cast<uint8_t>((x * 13 + y * 7 + c * 60) & 0xFF);
  };
};

inline std::vector<uint8_t> MakeJpeg(const Spec& s) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = s.width;
  c.image_height = s.height;
  c.in_color_space = s.in;
  c.input_components = s.components != 0 ? s.components : s.in == JCS_GRAYSCALE ? 1 : (s.in == JCS_CMYK ? 4 : 3);
  jpeg_set_defaults(&c);
  if (s.file != JCS_UNKNOWN) jpeg_set_colorspace(&c, s.file);
  jpeg_set_quality(&c, s.quality, TRUE);
  c.write_JFIF_header = s.jfif ? TRUE : FALSE;
  c.density_unit = static_cast<UINT8>(s.densityUnit);
  c.X_density = static_cast<UINT16>(s.xDensity);
  c.Y_density = static_cast<UINT16>(s.yDensity);
  if (s.progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = s.restartRows;
  c.arith_code = s.arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  for (const auto& m : s.markers)
    jpeg_write_marker(&c, m.first, m.second.data(), static_cast<unsigned>(m.second.size()));
  std::vector<uint8_t> row(static_cast<size_t>(s.width) * c.input_components);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x)
      for (int k = 0; k < c.input_components; ++k) row[x * c.input_components + k] = s.pixel(x, y, k);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(mem, mem + size);
  free(mem);
  return out;
}

// Damaged forms of one file: cut at a fifth, half and four fifths of its
// length, and 16 bytes in the middle of its scan data replaced by 24 others
// (a change of length: the codec cannot decode past it unnoticed).
struct Damaged {
  std::string name;
  std::vector<uint8_t> bytes;
};
inline std::vector<Damaged> DamagedForms(const std::vector<uint8_t>& whole, const std::string& prefix) {
  std::vector<Damaged> out;
  for (int percent : {20, 50, 80})
    out.push_back({prefix + " cut at " + std::to_string(percent) + "%",
                   std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * percent / 100))});
  std::vector<uint8_t> hurt(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  for (size_t i = 0; i < 24; ++i) hurt.push_back(static_cast<uint8_t>((i * 37 + 11) & 0x7F));
  hurt.insert(hurt.end(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2 + 16), whole.end());
  out.push_back({prefix + " damaged in the middle", std::move(hurt)});
  return out;
}

// Decodes with another program (Pillow) into rows of `space`, so that what
// the writer makes is judged by a decoder the system does not use: JCS_RGB
// gives red, green, blue whatever the file's own space, JCS_CMYK the stored
// samples (Pillow hands CMYK back turned round, by the print convention, and
// is turned again here), JCS_UNKNOWN the file's natural rows. The file's
// colour space is read from its header as decoders decide it: the JFIF and
// Adobe markers first, then the component identifiers. Markers come back in
// file order, comments included. An empty result when Pillow is missing or
// refuses the data.
struct Decoded {
  int width = 0, height = 0, components = 0;
  J_COLOR_SPACE fileSpace = JCS_UNKNOWN;
  std::vector<uint8_t> pixels;
  std::vector<std::pair<int, std::vector<uint8_t>>> markers;
};

inline Decoded DecodeJpeg(const std::vector<uint8_t>& data, J_COLOR_SPACE space = JCS_UNKNOWN) {
  static const char* const kScript = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1]); im.load()
ids = [l[0] for l in im.layer]
adobe = im.info.get("adobe_transform")
n = len(ids)
if n == 1: file = 1
elif n == 3:
    if "jfif" in im.info: file = 3
    elif adobe is not None: file = 2 if adobe == 0 else 3
    elif ids == [82, 71, 66]: file = 2
    else: file = 3
elif n == 4: file = 5 if adobe == 2 else 4
else: file = 0
want = int(sys.argv[2])
if want == 0: want = 1 if n == 1 else (4 if n == 4 else 2)
if want == 1: out = im.convert("L").tobytes()
elif want == 4: out = bytes(255 - b for b in im.tobytes())
else: out = im.convert("RGB").tobytes()
comps = {1: 1, 4: 4}.get(want, 3)
o = sys.stdout.buffer
o.write(("%d %d %d %d %d\n" % (im.width, im.height, comps, file, len(im.applist))).encode())
for name, body in im.applist:
    code = 0xFE if name == "COM" else 0xE0 + int(name[3:])
    o.write(("%d %s\n" % (code, body.hex())).encode())
o.write(out)
)PY";
  Decoded r;
  char path[] = "/tmp/jpeg_decode_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return r;
  FILE* f = ::fdopen(fd, "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  const std::string script = std::string(path) + ".py";
  if (FILE* sf = std::fopen(script.c_str(), "w")) {
    std::fputs(kScript, sf);
    std::fclose(sf);
  }
  const int want = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : space == JCS_UNKNOWN ? 0 : 2;
  const auto out = extools::Capture("/usr/bin/python3 '" + script + "' '" + path + "' " + std::to_string(want) +
                                    " 2>/dev/null");
  std::remove(path);
  std::remove(script.c_str());
  size_t pos = 0;
  auto line = [&] {
    const size_t eol = std::find(out.begin() + static_cast<std::ptrdiff_t>(pos), out.end(), '\n') - out.begin();
    std::string l(out.begin() + static_cast<std::ptrdiff_t>(pos), out.begin() + static_cast<std::ptrdiff_t>(eol));
    pos = std::min(eol + 1, out.size());
    return l;
  };
  int file = 0, count = 0;
  if (std::sscanf(line().c_str(), "%d %d %d %d %d", &r.width, &r.height, &r.components, &file, &count) != 5)
    return Decoded{};
  r.fileSpace = static_cast<J_COLOR_SPACE>(file);
  for (int i = 0; i < count; ++i) {
    const std::string l = line();
    const size_t sp = l.find(' ');
    std::vector<uint8_t> body;
    for (size_t k = sp + 1; k + 2 <= l.size(); k += 2)
      body.push_back(static_cast<uint8_t>(std::stoi(l.substr(k, 2), nullptr, 16)));
    r.markers.emplace_back(std::stoi(l.substr(0, sp)), std::move(body));
  }
  r.pixels.assign(out.begin() + static_cast<std::ptrdiff_t>(pos), out.end());
  return r;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline void LoadInto(TMemoryStream& ms, const std::vector<uint8_t>& data) {
  ms.Clear();
  if (!data.empty()) ms.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  ms.SetPosition(0);
}

inline std::vector<uint8_t> StreamBytes(TMemoryStream& ms) {
  auto b = ms.Bytes();
  return std::vector<uint8_t>(b.begin(), b.end());
}

}  // namespace jpegtest
