#pragma once
// Metafiles written by the tests: the 16-bit form (with or without the
// placeable header) and the enhanced form, record by record.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace metafile_builder {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline uint32_t f32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A device-independent bitmap: 40-byte header and 24-bit rows, bottom-up
// unless topDown; `pixels` are 0xRRGGBB, top row first.
inline Bytes Dib24(int w, int h, const std::vector<uint32_t>& pixels, bool topDown = false) {
  Bytes b;
  put32(b, 40);
  put32(b, uint32_t(w));
  put32(b, uint32_t(topDown ? -h : h));
  put16(b, 1);
  put16(b, 24);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  const int row = (w * 3 + 3) / 4 * 4;
  for (int k = 0; k < h; ++k) {
    const int y = topDown ? k : h - 1 - k;
    Bytes r;
    for (int x = 0; x < w; ++x) {
      const uint32_t c = pixels[size_t(y) * w + x];
      r.push_back(uint8_t(c)), r.push_back(uint8_t(c >> 8)), r.push_back(uint8_t(c >> 16));
    }
    r.resize(size_t(row), 0);
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// RGNDATA of rectangles (left, top, right, bottom): its 32-byte header, then
// the rectangles.
inline Bytes RegionData(const std::vector<std::array<int, 4>>& rects) {
  Bytes b;
  for (uint32_t v : {32u, 1u, uint32_t(rects.size()), uint32_t(rects.size() * 16), 0u, 0u, 100u, 100u}) put32(b, v);
  for (const auto& q : rects)
    for (int v : q) put32(b, uint32_t(v));
  return b;
}

// 16-bit metafile. Placeable: bounds (0, 0, w, h) at `inch` units an inch.
class Wmf {
public:
  explicit Wmf(bool placeable = true, int w = 100, int h = 100, int inch = 96, int objects = 8)
      : placeable_(placeable), w_(w), h_(h), inch_(inch), objects_(objects) {}

  // A record of 16-bit words (as given: the format's own order) and bytes after them.
  Wmf& Rec(uint16_t function, std::initializer_list<int> words, const Bytes& tail = {}) {
    Bytes r;
    for (int v : words) put16(r, uint32_t(v));
    r.insert(r.end(), tail.begin(), tail.end());
    if (r.size() % 2) r.push_back(0);
    put32(body_, uint32_t(3 + r.size() / 2));
    put16(body_, function);
    body_.insert(body_.end(), r.begin(), r.end());
    return *this;
  }
  Wmf& Raw(const Bytes& b) {
    body_.insert(body_.end(), b.begin(), b.end());
    return *this;
  }
  static int lo(uint32_t v) { return int(v & 0xFFFF); }
  static int hi(uint32_t v) { return int(v >> 16); }
  Wmf& Pen(int style, int width, uint32_t color) { return Rec(0x02FA, {style, width, 0, lo(color), hi(color)}); }
  Wmf& Brush(int style, uint32_t color, int hatch = 0) { return Rec(0x02FC, {style, lo(color), hi(color), hatch}); }
  Wmf& Select(int i) { return Rec(0x012D, {i}); }
  Wmf& Delete(int i) { return Rec(0x01F0, {i}); }
  Wmf& Rectangle(int l, int t, int r, int b) { return Rec(0x041B, {b, r, t, l}); }
  Wmf& Ellipse(int l, int t, int r, int b) { return Rec(0x0418, {b, r, t, l}); }
  Wmf& WindowOrg(int x, int y) { return Rec(0x020B, {y, x}); }
  Wmf& WindowExt(int x, int y) { return Rec(0x020C, {y, x}); }
  // A region object of rectangles (left, top, right, bottom), a scan each.
  Wmf& Region(const std::vector<std::array<int, 4>>& rects) {
    Bytes tail;
    for (int v : {0, 6, 0, 0, 0, int(rects.size()), 2, 0, 0, 0, 0}) put16(tail, uint32_t(v));
    for (const auto& q : rects)
      for (int v : {2, q[1], q[3], q[0], q[2], 2}) put16(tail, uint32_t(v));
    return Rec(0x06FF, {}, tail);
  }
  Wmf& Polygon(std::initializer_list<int> xy) {
    std::vector<int> w{int(xy.size() / 2)};
    w.insert(w.end(), xy.begin(), xy.end());
    Bytes tail;
    for (size_t i = 1; i < w.size(); ++i) put16(tail, uint32_t(w[i]));
    return Rec(0x0324, {w[0]}, tail);
  }

  // A placeable header whose frame runs from (l, t) to (r, b).
  Wmf& Frame(int l, int t, int r, int b, int inch) {
    placeable_ = true;
    l_ = l, t_ = t, w_ = r, h_ = b, inch_ = inch;
    return *this;
  }

  Bytes Build() const {
    Bytes out;
    if (placeable_) {
      put32(out, 0x9AC6CDD7);
      put16(out, 0);
      for (int v : {l_, t_, w_, h_}) put16(out, uint32_t(v));
      put16(out, uint32_t(inch_));
      put32(out, 0);
      put16(out, 0);  // checksum (not checked)
    }
    Bytes body = body_;
    put32(body, 3);
    put16(body, 0);  // end record
    // The longest record, in words, as other players want it.
    uint32_t longest = 3;
    for (size_t at = 0; at + 6 <= body.size();) {
      const uint32_t words = uint32_t(body[at] | body[at + 1] << 8 | body[at + 2] << 16 | uint32_t(body[at + 3]) << 24);
      if (words < 3) break;
      longest = std::max(longest, words);
      at += size_t(words) * 2;
    }
    put16(out, 1);
    put16(out, 9);
    put16(out, 0x300);
    put32(out, uint32_t(9 + body.size() / 2));
    put16(out, uint32_t(objects_));
    put32(out, longest);
    put16(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

private:
  bool placeable_;
  int l_ = 0, t_ = 0;
  int w_, h_, inch_, objects_;
  Bytes body_;
};

// Enhanced metafile whose frame is w x h pixels of a reference device with
// 10 pixels a millimetre (a frame unit, 0.01 mm, is a tenth of a pixel).
class Emf {
public:
  explicit Emf(int w = 100, int h = 100, int handles = 16) : w_(w), h_(h), handles_(handles) {}

  Emf& Rec(uint32_t type, std::initializer_list<int64_t> dwords, const Bytes& tail = {}) {
    Bytes r;
    for (int64_t v : dwords) put32(r, uint32_t(v));
    r.insert(r.end(), tail.begin(), tail.end());
    while (r.size() % 4) r.push_back(0);
    put32(body_, type);
    put32(body_, uint32_t(8 + r.size()));
    body_.insert(body_.end(), r.begin(), r.end());
    ++records_;
    return *this;
  }
  Emf& Raw(const Bytes& b) {
    body_.insert(body_.end(), b.begin(), b.end());
    return *this;
  }
  static constexpr int64_t kStock = 0x80000000LL;
  Emf& Pen(int index, int style, int width, uint32_t color) { return Rec(38, {index, style, width, 0, color}); }
  Emf& Brush(int index, int style, uint32_t color, int hatch = 0) { return Rec(39, {index, style, color, hatch}); }
  Emf& Select(int64_t i) { return Rec(37, {i}); }
  Emf& Rectangle(int l, int t, int r, int b) { return Rec(43, {l, t, r, b}); }
  Emf& Ellipse(int l, int t, int r, int b) { return Rec(42, {l, t, r, b}); }
  // Polygon (3), polyline (4), Bezier (2) and the other point lists with 32-bit points.
  Emf& Points(uint32_t type, std::initializer_list<int> xy) {
    Bytes tail;
    put32(tail, uint32_t(xy.size() / 2));
    for (int v : xy) put32(tail, uint32_t(v));
    return Rec(type, {0, 0, 0, 0}, tail);
  }
  Emf& Xform(uint32_t type, float m11, float m12, float m21, float m22, float dx, float dy, int mode = -1) {
    if (mode < 0) return Rec(type, {f32(m11), f32(m12), f32(m21), f32(m22), f32(dx), f32(dy)});
    return Rec(type, {f32(m11), f32(m12), f32(m21), f32(m22), f32(dx), f32(dy), mode});
  }
  Emf& Font(int index, int height, int weight = 400, int escapement = 0, const std::u16string& face = u"DejaVu Sans") {
    Bytes tail;
    for (int v : {height, 0, escapement, escapement, weight}) put32(tail, uint32_t(v));
    for (int i = 0; i < 8; ++i) tail.push_back(0);
    for (int i = 0; i < 32; ++i) put16(tail, i < int(face.size()) ? face[size_t(i)] : 0);
    return Rec(82, {index}, tail);
  }
  Emf& TextW(int x, int y, const std::u16string& text, uint32_t options = 0, std::initializer_list<int> rect = {0, 0, -1, -1}) {
    Bytes tail;
    for (int v : {0, 0, 0, 0}) put32(tail, uint32_t(v));  // bounds
    put32(tail, 1);
    put32(tail, f32(1)), put32(tail, f32(1));
    put32(tail, uint32_t(x)), put32(tail, uint32_t(y));
    put32(tail, uint32_t(text.size()));
    put32(tail, 76);  // string offset: right after this fixed part
    put32(tail, options);
    for (int v : rect) put32(tail, uint32_t(v));
    put32(tail, 0);  // no spacing array
    for (char16_t c : text) put16(tail, c);
    return Rec(84, {}, tail);
  }
  // StretchDIBits of a packed 40-byte-header DIB into (x, y, w, h).
  Emf& StretchDib(int x, int y, int w, int h, const Bytes& dib, int sw, int sh, uint32_t rop = 0x00CC0020) {
    const uint32_t infoSize = 40, fixed = 80;
    Bytes tail;
    for (int v : {0, 0, 0, 0}) put32(tail, uint32_t(v));
    for (int v : {x, y, 0, 0, sw, sh}) put32(tail, uint32_t(v));
    put32(tail, fixed), put32(tail, infoSize), put32(tail, fixed + infoSize), put32(tail, uint32_t(dib.size() - infoSize));
    put32(tail, 0);  // usage: RGB
    put32(tail, rop);
    put32(tail, uint32_t(w)), put32(tail, uint32_t(h));
    tail.insert(tail.end(), dib.begin(), dib.end());
    return Rec(81, {}, tail);
  }

  Bytes Build() const {
    Bytes body = body_;
    put32(body, 14);
    put32(body, 20);
    put32(body, 0), put32(body, 0x10), put32(body, 20);
    Bytes out;
    put32(out, 1);
    put32(out, 88);
    for (int v : {0, 0, w_ - 1, h_ - 1}) put32(out, uint32_t(v));           // bounds, pixels
    for (int v : {0, 0, w_ * 10, h_ * 10}) put32(out, uint32_t(v));         // frame, 0.01 mm
    put32(out, 0x464D4520);
    put32(out, 0x10000);
    put32(out, uint32_t(88 + body.size()));
    put32(out, uint32_t(records_ + 2));
    put16(out, uint32_t(handles_));
    put16(out, 0);
    put32(out, 0), put32(out, 0), put32(out, 0);
    put32(out, 2540), put32(out, 2540), put32(out, 254), put32(out, 254);  // device: pixels, millimetres
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

private:
  int w_, h_, handles_;
  int records_ = 0;
  Bytes body_;
};

// Drawings that cost far more than their bytes: a few records covering a
// large picture many times over, or polygons of many points zigzagging
// across it (every point a full-height edge).
inline Bytes FullFillsWmf(int side, int fills, bool defaultPen = false) {
  Wmf m(true, side, side, 96);
  if (defaultPen) m.Brush(0, 0x0000FF).Select(0);
  else m.Pen(5, 0, 0).Brush(0, 0x0000FF).Select(0).Select(1);
  for (int i = 0; i < fills; ++i) m.Rectangle(0, 0, side, side);
  return m.Build();
}

// Full rectangles (a red brush, the default pen) under a clip that is no
// rectangle: the middle of the picture cut out of it, from
// (3/8, 3/8) to (5/8, 5/8) of each side.
inline Bytes ExcludedClipWmf(int side, int fills) {
  Wmf m(true, side, side, 96);
  m.Brush(0, 0x0000FF).Select(0);
  m.Rec(0x0415, {side * 5 / 8, side * 5 / 8, side * 3 / 8, side * 3 / 8});  // ExcludeClipRect
  for (int i = 0; i < fills; ++i) m.Rectangle(0, 0, side, side);
  return m.Build();
}

// The enhanced form, `side` pixels at 96 dots an inch: a clip region of two
// rectangles, the top and bottom thirds, then full rectangles.
inline Bytes TwoRectClipEmf(int side, int fills) {
  const int units = int(int64_t(side) * 2540 / 960);  // reference pixels, 10 a millimetre
  Emf e(units, units);
  e.Brush(1, 0, 0x0000FF).Select(1);
  const Bytes region = RegionData({{0, 0, units, units / 3}, {0, units * 2 / 3, units, units}});
  e.Rec(75, {int64_t(region.size()), 5}, region);  // ExtSelectClipRgn, copy
  for (int i = 0; i < fills; ++i) e.Rectangle(0, 0, units, units);
  return e.Build();
}

inline Bytes ZigzagWmf(int side, int polygons, int points) {
  Wmf m(true, side, side, 96);
  m.Pen(5, 0, 0).Brush(0, 0x00FF00).Select(0).Select(1);
  Bytes tail;
  for (int i = 0; i < points; ++i) {
    put16(tail, uint32_t(int64_t(i) * side / points));
    put16(tail, uint32_t(i % 2 ? side : 0));
  }
  for (int k = 0; k < polygons; ++k) m.Rec(0x0324, {points}, tail);
  return m.Build();
}

// The enhanced form's frame is `side` pixels at 96 dots an inch.
inline Bytes ZigzagEmf(int side, int polygons, int points) {
  const int units = int(int64_t(side) * 2540 / 960);  // reference pixels, 10 a millimetre
  Emf e(units, units);
  e.Brush(1, 0, 0x00FF00).Select(1).Select(Emf::kStock | 8);
  Bytes tail;
  put32(tail, uint32_t(points));
  for (int i = 0; i < points; ++i) {
    put32(tail, uint32_t(int64_t(i) * units / points));
    put32(tail, uint32_t(i % 2 ? units : 0));
  }
  for (int k = 0; k < polygons; ++k) e.Rec(3, {0, 0, units, units}, tail);
  return e.Build();
}

// One 24-bit bitmap of `bitmapSide` pixels a side stretched over the whole
// frame of the enhanced form, `side` pixels at 96 dots an inch.
inline Bytes StretchedDibEmf(int side, int bitmapSide) {
  const int units = int(int64_t(side) * 2540 / 960);
  std::vector<uint32_t> pixels(size_t(bitmapSide) * size_t(bitmapSide));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
  Emf e(units, units);
  e.StretchDib(0, 0, units, units, Dib24(bitmapSide, bitmapSide, pixels), bitmapSide, bitmapSide);
  return e.Build();
}

// Full-frame horizontal gradient rectangles of the enhanced form, `side`
// pixels at 96 dots an inch, from black to a colour that changes with each.
inline Bytes GradientsEmf(int side, int count) {
  const int units = int(int64_t(side) * 2540 / 960);
  Emf e(units, units);
  for (int i = 0; i < count; ++i) {
    Bytes tail;
    for (int v : {0, 0}) put32(tail, uint32_t(v));
    for (int k = 0; k < 4; ++k) put16(tail, 0);
    put32(tail, uint32_t(units)), put32(tail, uint32_t(units));
    for (int k = 0; k < 3; ++k) put16(tail, uint32_t((i * (k + 1) * 37) % 256) << 8);
    put16(tail, 0);
    put32(tail, 0), put32(tail, 1);
    e.Rec(118, {0, 0, units, units, 2, 1, 0}, tail);
  }
  return e.Build();
}

// One character of a font `height` pixels tall (negative: its character
// height) at (x, y), placeable, `side` pixels a side at 96 dots an inch.
inline Bytes TallTextWmf(int side, int height, char c = 'W', int x = 0, int y = 0) {
  Wmf m(true, side, side, 96);
  Bytes face{'A', 'r', 'i', 'a', 'l', 0};
  m.Rec(0x02FB, {height, 0, 0, 0, 400, 0, 0, 0, 0}, face);
  m.Select(0);
  Bytes tail{uint8_t(c), 0};
  put16(tail, uint32_t(y)), put16(tail, uint32_t(x));
  m.Rec(0x0521, {1}, tail);
  return m.Build();
}

// A circle of 69 points (a black pen, a red brush) spanning 263..1587 of a
// placeable frame of 0..1369 at 1200 units an inch, in the frame's own
// anisotropic mapping: it reaches past the frame on the right and bottom.
inline Bytes CirclePastFrameWmf() {
  Wmf w(false);
  w.WindowExt(1369, 1369).WindowOrg(0, 0).Rec(0x0103, {8});
  w.Pen(0, 1, 0).Brush(0, 0x0000FF).Select(0).Select(1);
  std::vector<int> words{69};
  for (int i = 0; i < 69; ++i) {
    const double a = 2 * 3.14159265358979323846 * i / 68;
    words.push_back(int(std::lround(925 + 662 * std::cos(a))));
    words.push_back(int(std::lround(925.5 + 661.5 * std::sin(a))));
  }
  Bytes tail;
  for (size_t i = 1; i < words.size(); ++i) put16(tail, uint32_t(words[i]));
  w.Rec(0x0324, {words[0]}, tail);
  return w.Frame(0, 0, 1369, 1369, 1200).Build();
}

// `w`'s records behind a placeable header of any frame.
inline Bytes Placeable(Wmf w, int l, int t, int r, int b, int inch) { return w.Frame(l, t, r, b, inch).Build(); }

}  // namespace metafile_builder
