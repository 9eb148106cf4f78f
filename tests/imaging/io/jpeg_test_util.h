#pragma once
// Makes JPEG datastreams straight with the JPEG library, so the reader is
// tested on files it did not write itself.
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "platform/classes.h"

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

// Decodes with the library alone into rows of `space` (JCS_RGB keeps the file
// order of an RGB file).
struct Decoded {
  int width = 0, height = 0, components = 0;
  J_COLOR_SPACE fileSpace = JCS_UNKNOWN;
  std::vector<uint8_t> pixels;
  std::vector<std::pair<int, std::vector<uint8_t>>> markers;
};

inline Decoded DecodeJpeg(const std::vector<uint8_t>& data, J_COLOR_SPACE space = JCS_UNKNOWN) {
  jpeg_decompress_struct d;
  jpeg_error_mgr e;
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data.data(), data.size());
  jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&d, JPEG_APP0 + m, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  Decoded r;
  r.fileSpace = d.jpeg_color_space;
  if (space != JCS_UNKNOWN) d.out_color_space = space;
  jpeg_start_decompress(&d);
  r.width = d.output_width;
  r.height = d.output_height;
  r.components = d.output_components;
  r.pixels.resize(static_cast<size_t>(r.width) * r.height * r.components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW p = r.pixels.data() + static_cast<size_t>(d.output_scanline) * r.width * r.components;
    jpeg_read_scanlines(&d, &p, 1);
  }
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next)
    r.markers.emplace_back(m->marker, std::vector<uint8_t>(m->data, m->data + m->data_length));
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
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
