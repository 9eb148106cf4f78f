// Objects and layers files that describe large drawings in a few bytes,
// loaded as the batch loads them (from a file, through the I/O component,
// into its own picture). Each file is loaded in a child process, so that its
// time and peak memory are its own:
//   drawn_files_bench [directory for the files [part of a row's name]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/library_startup.h"
#include "imaging/core/processing.h"
#include "imaging/core/zlib_streams.h"
#include "imaging/io/image_io.h"
#include "imaging/view/view/view_startup.h"
#include "platform/byte_reader.h"
#include "platform/draw_budget.h"
#include "tests/metafile_builder.h"
#include "watermark/bitmap32.h"
#include "watermark/picture_formats.h"

namespace {

// A growing byte buffer with chained writers. i32 and f64 copy the value in the machine's byte
// order, be32 writes the high byte first for PNG, and str puts a 32-bit length before the
// characters. Each writer returns the buffer it was called on, so in a.raw(b.B).u8(1) the last
// byte goes to a, not to b.
struct Out {
  std::vector<uint8_t> B;
  Out& u8(uint8_t v) { B.push_back(v); return *this; }
  Out& i32(int32_t v) { uint8_t b[4]; std::memcpy(b, &v, 4); B.insert(B.end(), b, b + 4); return *this; }
  Out& be32(uint32_t v) { for (int s = 24; s >= 0; s -= 8) B.push_back(uint8_t(v >> s)); return *this; }
  Out& f64(double v) { uint8_t b[8]; std::memcpy(b, &v, 8); B.insert(B.end(), b, b + 8); return *this; }
  Out& str(const std::string& s) { i32(int32_t(s.size())); B.insert(B.end(), s.begin(), s.end()); return *this; }
  Out& raw(const std::vector<uint8_t>& v) { B.insert(B.end(), v.begin(), v.end()); return *this; }
};

// zlib data of `head` followed by `zeros` zero bytes, made a row at a time.
std::vector<uint8_t> Packed(const std::vector<uint8_t>& head, int64_t zeros, int64_t row = 1 << 16,
                            uint8_t rowLead = 0, bool leads = false) {
  // `head` and the zeros form one zlib stream, so a reader sees them as continuous data. The
  // memory stream outlives the compressor, which is finished and destroyed at the end of the inner
  // block before the bytes are copied out.
  TMemoryStream m;
  {
    TZCompressionStream z(&m, 2);
    z.WriteBuffer(head.data(), int64_t(head.size()));
    // With `leads` each row is one byte longer than `row`, and that extra byte is not counted in
    // `zeros`. For zeros = 600 and row = 300 the loop writes two rows of 301 bytes.
    std::vector<uint8_t> r(size_t(row + (leads ? 1 : 0)), 0);
    if (leads) r[0] = rowLead;
    // Whole rows are written, so `zeros` is rounded up to a multiple of `row`; the callers that
    // ask for zeros pass exact multiples. With zeros = 0 just the head is packed.
    for (int64_t done = 0; done < zeros; done += row) z.WriteBuffer(r.data(), int64_t(r.size()));
    z.Finish();
  }
  return {m.Bytes().begin(), m.Bytes().end()};
}

// Writes the 79 bytes that every object shares; the caller appends what its kind needs. The kinds
// used here are 1 line, 2 box, 3 ellipse, 5 picture, 6 text, 7 ruler, 8 polyline and 10 memo. The
// string inside is empty, so later fields sit at fixed offsets: pen style at 58, pen width at 59
// to 62, brush style at 67. Outlined and the dotted ellipses patch those bytes, so a field added
// or resized before them must move the offsets too.
Out Record(uint8_t kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t transparency = 255,
           bool shadow = false) {
  Out r;
  r.i32(0).i32(x1).i32(y1).i32(x2).i32(y2).u8(kind).u8(0);
  r.u8(shadow ? 1 : 0).f64(3).i32(shadow ? 5 : 0).i32(shadow ? 5 : 0).i32(shadow ? 60 : 0).u8(0).u8(0).u8(0);
  r.str("").i32(0);
  r.i32(0).u8(0).i32(1).i32(0x00FFFF).u8(0).u8(15);
  r.i32(transparency).u8(0).u8(0).i32(0);
  return r;
}

// Builds the 60 bytes of the Windows LOGFONT structure with 8-bit characters: five 32-bit numbers,
// eight single bytes and the face name. A negative height asks for a character height, a positive
// one for a cell height.
std::vector<uint8_t> LogFont(int32_t height) {
  Out f;
  f.i32(height).i32(0).i32(0).i32(0).i32(400);
  for (int i = 0; i < 8; ++i) f.u8(0);
  std::string face = "DejaVu Sans";
  // The face name is a fixed field of 32 bytes, so it is padded with zeros rather than given a
  // length.
  face.resize(32, '\0');
  f.B.insert(f.B.end(), face.begin(), face.end());
  return f.B;
}

// The pictures stand uncompressed by this format, each after a 32-bit 1, and the records follow as
// one zlib stream that starts with their number. `count` is written as given and has to match the
// records the caller joined, because nothing here checks it.
std::vector<uint8_t> Objects(const std::vector<std::vector<uint8_t>>& pictures, int32_t count,
                             const std::vector<uint8_t>& records) {
  Out b;
  b.u8('I').u8('E').u8('V').u8('Q').i32(0).f64(1).i32(int32_t(pictures.size()));
  for (const auto& p : pictures) b.i32(1).raw(p);
  Out recs;
  recs.i32(count).raw(records);
  b.raw(Packed(recs.B, 0));
  return b.B;
}

// A PNG chunk: the length counts the data alone, while the checksum covers the type and the data
// but not the length.
std::vector<uint8_t> Chunk(const char* type, const std::vector<uint8_t>& data) {
  Out c;
  c.be32(uint32_t(data.size()));
  c.B.insert(c.B.end(), type, type + 4);
  c.raw(data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));  // a null buffer restarts the sum
  return c.be32(uint32_t(crc)).B;
}

// A black RGB PNG, its rows made one at a time.
std::vector<uint8_t> BlackPng(int32_t w, int32_t h) {
  Out ihdr;
  ihdr.be32(uint32_t(w)).be32(uint32_t(h)).u8(8).u8(2).u8(0).u8(0).u8(0);
  Out png;
  png.B = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  png.raw(Chunk("IHDR", ihdr.B));
  // Each PNG row starts with a filter byte, 0 for none, which Packed adds as the row's lead. A
  // picture 16000 wide therefore has rows of 48,001 bytes, while the zeros are counted as 48,000 a
  // row.
  png.raw(Chunk("IDAT", Packed({}, int64_t(w) * 3 * h, int64_t(w) * 3, 0, true)));
  return png.raw(Chunk("IEND", {})).B;
}

// A raw picture block of w x h, black, packed.
std::vector<uint8_t> RawPicture(int32_t w, int32_t h) {
  Out head;
  head.B = {'T', 'I', 'E', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
  head.i32(0).i32(0).i32(w).i32(h).u8(5).u8(1).i32(0).f64(0).f64(1).i32(0).i32(0).i32(0).i32(0).u8(0).i32(0).i32(32);
  // Rows of 24-bit pixels are padded to a multiple of four bytes: w = 2 needs 6 bytes and takes
  // (48 + 31) / 32 * 4 = 8.
  const int64_t row = (int64_t(w) * 24 + 31) / 32 * 4;
  return Packed(head.B, row * h, row);
}

// The 35 bytes of a version-1 layer record before its picture's offset.
struct LayerRecord {
  // A record made by default is invisible, and SharedLayers writes such records; the rows that
  // want their layers shown pass LayerRecord{true}.
  bool visible = false;
  int32_t posX = 0, posY = 0;
  bool magnify = false;
  int32_t width = 0, height = 0;
};

// A layers file whose records all name one raw picture.
std::vector<uint8_t> Layers(const std::vector<LayerRecord>& records, const std::vector<uint8_t>& packed) {
  Out f;
  f.B = {'D', 'U', 'D', 'A', 'R', 'E', 'Z', 'L', 'A', 'Y', 'E', 'R', 'S'};
  f.i32(1).i32(-1).i32(int32_t(records.size()));
  // The offset of the shared picture, the same in every record. The signature (13 bytes) and three
  // numbers (12) make 25, and each record takes 43: the 35 bytes before the offset, the offset and
  // one more number. Two records give 25 + 86 = 111, where the picture's length stands. Any change
  // to the fields written below has to change the 43.
  const int32_t at = 25 + int32_t(records.size()) * 43;
  for (const LayerRecord& r : records) {
    f.u8(r.visible).u8(0).i32(r.visible ? 255 : 0).i32(r.posX).i32(r.posY).u8(0).u8(0);
    f.u8(r.magnify).f64(r.magnify ? 2.0 : 0.0).u8(0).u8(0).i32(r.width).i32(r.height);
    f.i32(at).i32(0);
  }
  f.i32(int32_t(packed.size())).raw(packed);
  return f.B;
}

// Layers sharing one raw picture of w x h.
std::vector<uint8_t> SharedLayers(int32_t layers, int32_t w, int32_t h) {
  // Each layer adds 43 bytes to the file however large the picture is, since the packed picture is
  // stored once.
  return Layers(std::vector<LayerRecord>(size_t(layers)), RawPicture(w, h));
}

// An objects file of `count` records made one at a time, packed as they are
// made: the records of millions of objects are never held whole.
std::vector<uint8_t> StreamedObjects(int32_t count, const std::function<Out(int32_t)>& record) {
  // Writes the same format as Objects with no pictures, so the header here and the one there have
  // to change together.
  Out b;
  b.u8('I').u8('E').u8('V').u8('Q').i32(0).f64(1).i32(0);
  TMemoryStream m;
  {
    TZCompressionStream z(&m, 2);
    // The number of records opens the packed stream, as in Objects, so it must be known before the
    // first record is made.
    z.WriteBuffer(&count, 4);
    for (int32_t i = 0; i < count; ++i) {
      // Each record is released once it is compressed, so memory grows with the packed size and
      // not with `count`.
      const Out r = record(i);
      z.WriteBuffer(r.B.data(), int64_t(r.B.size()));
    }
    z.Finish();
  }
  b.B.insert(b.B.end(), m.Bytes().begin(), m.Bytes().end());
  return b.B;
}

// A text record of `text` in the box, half-transparent or opaque, in a
// font of `height` pixels (the default font when 0).
Out TextRecord(int32_t x2, int32_t y2, const std::string& text, int32_t transparency, int32_t height) {
  // `height` goes into LogFont with its sign, so callers pass -3000 for characters 3000 pixels
  // tall. CurvedLargeText below takes a positive height and negates it itself.
  Out r = Record(6, 0, 0, x2, y2, transparency);
  r.u8(0).u8(0).str(text);
  if (height != 0)
    r.u8(1).raw(LogFont(height));
  else
    r.u8(0);
  // The 32-bit number counts the points of a curve for the text to follow. It is 0 here;
  // CurvedText writes 2 and then the points.
  return r.i32(0).u8(1);
}

// A record's pen: its style (psSolid .. psDashDotDot) and width; no brush.
Out Outlined(Out r, uint8_t style, int32_t width) {
  // Patches the bytes in place at the offsets fixed by Record. It takes a copy, so it works on a
  // bare record as well as on one that already has its kind's fields appended, and the caller's
  // record does not change.
  r.B[58] = style;
  std::memcpy(r.B.data() + 59, &width, 4);
  r.B[67] = 1;
  return r;
}

// One polyline of `count` points given by `at`, in a pen of `width` and
// `style`.
std::vector<uint8_t> Polyline(int32_t count, int32_t width, uint8_t style,
                              const std::function<std::pair<int32_t, int32_t>(int32_t)>& at) {
  // The first pass finds the box and the second writes the points, so `at` is called twice for
  // each index and must give the same answer both times. The maxima start at 0 and the box's
  // corner is fixed at 0, 0, so the points should not be negative.
  int32_t r = 0, b = 0;
  for (int32_t i = 0; i < count; ++i) {
    const auto [x, y] = at(i);
    r = std::max(r, x), b = std::max(b, y);
  }
  Out o = Outlined(Record(8, 0, 0, r, b), style, width);
  o.u8(1).i32(count);
  for (int32_t i = 0; i < count; ++i) {
    const auto [x, y] = at(i);
    o.i32(x).i32(y);
  }
  o.i32(0).i32(0).i32(r).i32(b).u8(0);
  return Objects({}, 1, o.B);
}

// `count` objects of about 2000 pixels a side, ellipses and polylines of
// twelve points in turn, reaching from far up and left onto a canvas of
// about 250 x 250 that shows a corner of each.
std::vector<uint8_t> CornerOutlines(int32_t count, int32_t transparency, int32_t width) {
  Out recs;
  uint32_t seed = 7;
  auto next = [&seed](int32_t most) {
    // A generator with a fixed seed, so the file is the same on every run. The multiplication
    // wraps at 32 bits, the low eight bits are dropped, and the result lies in 0..most inclusive.
    seed = seed * 1664525u + 1013904223u;
    return int32_t((seed >> 8) % uint32_t(most + 1));
  };
  for (int32_t i = 0; i < count; ++i) {
    // The top-left corner falls in -1800..-1750, so the far corner of each 2000-pixel box lies at
    // 200..250, which keeps the visible canvas small while the shapes stay large.
    const int32_t x = -1800 + next(50), y = -1800 + next(50);
    // Odd indexes make polylines and even ones ellipses. The kind chosen here and the fields
    // appended below have to agree.
    Out r = Outlined(Record(i % 2 ? 8 : 3, x, y, x + 2000, y + 2000, transparency), 0, width);
    if (i % 2) {
      r.u8(1).i32(12);
      // C++17 evaluates the calls of a chain from left to right, so x is drawn before y and the
      // points do not depend on the compiler.
      for (int k = 0; k < 12; ++k) r.i32(next(2000)).i32(next(2000));
      r.i32(0).i32(0).i32(2000).i32(2000).u8(0);
    } else {
      r.u8(1);
    }
    recs.raw(r.B);
  }
  return Objects({}, count, recs.B);
}

// Full-frame copies of a 2 x 2 bitmap, `side` pixels at 96 dots an inch;
// turned 30 degrees about the top-left corner when `turned`.
std::vector<uint8_t> CopiesEmf(int side, int count, bool turned) {
  // Converts pixels at 96 dots an inch to tenths of a millimetre, truncated: 8000 pixels give 8000
  // * 2540 / 960 = 21166. The other metafile makers here use the same conversion.
  const int units = int(int64_t(side) * 2540 / 960);
  metafile_builder::Emf e(units, units);
  // The matrix holds the cosine and sine of 30 degrees. The turn moves the bottom-left corner left
  // by half the frame, and the shift of units / 2 brings it back to x = 0.
  if (turned) e.Xform(35, 0.866f, 0.5f, -0.5f, 0.866f, float(units) / 2, 0);
  const std::vector<uint8_t> dib = metafile_builder::Dib24(2, 2, {0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF});
  for (int i = 0; i < count; ++i) e.StretchDib(0, 0, units, units, dib, 2, 2);
  return e.Build();
}

// A one-pixel box in the far corner: the canvas is side x side whatever
// else the file holds.
Out Corner(int32_t side) { return Record(2, side - 1, side - 1, side - 1, side - 1).u8(1); }

// Objects at the edge of the drawing budget of a 4000 x 4000 canvas: `count`
// records made by `record`, and the corner.
std::vector<uint8_t> AtTheEdge(int32_t count, const std::function<Out(int32_t)>& record) {
  Out recs;
  for (int32_t i = 0; i < count; ++i) recs.raw(record(i).B);
  // The corner box comes last and makes the canvas 4000 x 4000 even when the records cover less,
  // so it is counted in count + 1.
  recs.raw(Corner(4000).B);
  return Objects({}, count + 1, recs.B);
}

// A line between two points with an arrow head `head` pixels long and wide
// at each end.
Out Arrow(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t head) {
  Out r = Record(1, x1, y1, x2, y2);
  return r.u8(1).u8(2).i32(head).i32(head).u8(1);
}

// A graduated ruler in pixels.
Out Ruler(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return Record(7, x1, y1, x2, y2).u8(1).u8(0).u8(0).u8(0); }

// `chars` characters along a two-point curve across a 200-pixel box.
Out CurvedText(int32_t chars) {
  Out r = Record(6, 0, 0, 199, 199);
  r.u8(0).u8(0).str(std::string(size_t(chars), 'W')).u8(0);
  // Two curve points, at 0, 0 and 1, 1. They are fractions of the box, so the curve is its
  // diagonal.
  return r.i32(2).f64(0).f64(0).f64(1).f64(1).i32(-10).u8(1);
}

// A memo of `chars` characters in a font `height` pixels tall over side x side.
Out Memo(int32_t side, int32_t chars, int32_t height) {
  Out r = Record(10, 0, 0, side - 1, side - 1);
  // The text grows five characters at a time, so its length is `chars` rounded up to a multiple of
  // five.
  std::string text;
  while (text.size() < size_t(chars)) text += "word ";
  r.str(text).u8(1).raw(LogFont(height)).u8(0).i32(0).u8(1).u8(0).i32(0).i32(0).u8(0).u8(0).i32(0).u8(0);
  for (int i = 0; i < 4; ++i) r.f64(0);
  return r.u8(1).u8(1);
}

// `chars` characters in a font `height` pixels tall along a curve across a
// 4000-pixel box: from corner to corner, or piled on one place when the
// curve is far shorter than the characters are many.
Out CurvedLargeText(int32_t chars, int32_t height, bool piled) {
  Out r = Record(6, 0, 0, 3999, 3999);
  r.u8(0).u8(0).str(std::string(size_t(chars), 'W')).u8(1).raw(LogFont(-height));
  r.i32(2);
  // The points are fractions of the box. The piled curve is 0.00001 of 4000 pixels long, about
  // 0.04 of a pixel, so the characters share one place; the other curve runs along the diagonal.
  if (piled)
    r.f64(0.5).f64(0.5).f64(0.50001).f64(0.5);
  else
    r.f64(0).f64(0).f64(1).f64(1);
  return r.i32(-10).u8(1);
}

// A dotted polyline of `edges` edges across a 4000-pixel box, each a row
// below the last every fourth edge, in a pen 1 wide.
std::vector<uint8_t> DottedRows(int32_t edges) {
  // The points alternate between x = 0 and x = 3999, and y is i / 8, so eight points share a row.
  // 32,000 edges end at row 4000, 11,000 at row 1375.
  return Polyline(edges + 1, 1, 2, [](int32_t i) { return std::pair{i % 2 ? 3999 : 0, i / 8}; });
}

// Gradient triangles over the whole frame of the enhanced form, `side`
// pixels at 96 dots an inch.
std::vector<uint8_t> GradientTrianglesEmf(int side, int count) {
  const int units = int(int64_t(side) * 2540 / 960);
  metafile_builder::Emf e(units, units);
  for (int i = 0; i < count; ++i) {
    metafile_builder::Bytes tail;
    const int corners[3][2] = {{0, 0}, {units, 0}, {0, units}};
    for (const auto& c : corners) {
      metafile_builder::put32(tail, uint32_t(c[0])), metafile_builder::put32(tail, uint32_t(c[1]));
      // Four 16-bit colour channels follow each corner's x and y, with the value in the high byte.
      // For i = 1 and k = 0 it is 1 * 3 * 37 = 111, written as 0x6F00. The colour depends on i and
      // k, so the three corners of one triangle are alike.
      for (int k = 0; k < 4; ++k) metafile_builder::put16(tail, uint32_t((i * (k + 3) * 37) % 256) << 8);
    }
    // The indexes 0, 1 and 2 join the three corners into the one triangle that the record's header
    // announces with its 3 and 1.
    for (int k = 0; k < 3; ++k) metafile_builder::put32(tail, uint32_t(k));
    e.Rec(118, {0, 0, units, units, 3, 1, 2}, tail);
  }
  return e.Build();
}

// One text record of `chars` characters, 10 pixels tall.
std::vector<uint8_t> LongTextEmf(int side, int chars) {
  const int units = int(int64_t(side) * 2540 / 960);
  metafile_builder::Emf e(units, units);
  // A font 10 pixels tall: 10 * 2540 / 960 is 26.46 in the metafile's units, taken as 26 and
  // negative for a character height.
  e.Font(1, -26).Select(1);
  e.TextW(0, 100, std::u16string(size_t(chars), u'W'));
  return e.Build();
}

// One measurement. `name` is printed and is also what the command line's filter searches. `make`
// is called when the row runs, so the tables hold no file contents. File names may repeat between
// rows, because each run writes its file anew.
struct Row {
  std::string name, file;
  std::function<std::vector<uint8_t>()> make;
  // Loaded as the batch loads its watermark picture, not as a source.
  bool mark = false;
  // What the drawing charges the budget, for the rows that find its cost a
  // unit; 0 for the others.
  int64_t units = 0;
};

// The parent writes the file and forks; the child loads it and sends one line of result through a
// pipe; the parent reads that line, collects the child's resource usage and prints the row. A load
// that crashes or runs out of memory ends the child alone, and the remaining rows still run.
void Run(const Row& row, const std::string& dir) {
  const std::string path = dir + "/" + row.file;
  {
    // The bytes live in this inner block, so they are released before the fork and the child does
    // not begin with a copy of them in its memory figure.
    const std::vector<uint8_t> bytes = row.make();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::printf("%-58s %9zu B  ", row.name.c_str(), bytes.size());
    // Shows the row's name while the load is still running, so a slow or stuck file can be
    // recognised.
    std::fflush(stdout);
  }
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return;
  // The clock starts before the fork and stops after the wait, so the wall time includes starting
  // and ending the child.
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFd[0]);
    char line[400];
    // The two ways of loading report failure differently: the watermark picture throws, while the
    // I/O component sets its abort state, which is read after the call. Both end up as a "refused"
    // line.
    if (row.mark) {
      WatermarkLibraryStartup();
      try {
        TBitmap32 mark;
        mark.LoadFromFile(path);
        std::snprintf(line, sizeof line, "OK %d x %d", mark.Width(), mark.Height());
      } catch (const Exception& e) {
        std::snprintf(line, sizeof line, "refused: %s", e.Message.c_str());
      }
      (void)!write(pipeFd[1], line, std::strlen(line));
      // _exit skips the exit handlers and does not flush the copy of the parent's output buffers,
      // so nothing is torn down or printed twice.
      _exit(0);
    }
    TIEBitmap picture;
    TDudarEzIO io;
    io.AttachBitmap(&picture);
    io.LoadFromFile(path);
    if (io.Aborting())
      std::snprintf(line, sizeof line, "refused: %s", io.GetAbortReason().c_str());
    else
      std::snprintf(line, sizeof line, "OK %d x %d", picture.Width(), picture.Height());
    (void)!write(pipeFd[1], line, std::strlen(line));
    _exit(0);
  }
  // The parent has to close its own writing end. Otherwise the read below would wait forever for a
  // child that died without writing, as the pipe would never reach its end.
  close(pipeFd[1]);
  // Zeroed, and read with one byte to spare, so the text is terminated whatever length arrives. A
  // child that ends without writing leaves it empty, and the row is printed with no result.
  char line[400] = {};
  (void)!read(pipeFd[0], line, sizeof line - 1);
  close(pipeFd[0]);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child; the totals for all children would carry the highest
  // peak memory on to later rows.
  wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // CPU time: on a shared machine the wall time tells the load more than the work.
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Linux reports ru_maxrss in kilobytes, so dividing by 1024 gives megabytes.
  std::printf("%7.2f s CPU (%6.2f s) %7.0f MB  %s", cpu, seconds, usage.ru_maxrss / 1024.0, line);
  // The CPU time is that of the whole child, reading and unpacking included, so the time a unit is
  // an upper figure for the drawing itself. For 128,000,000 units, 0.5 s comes to 3.91 ns a unit.
  if (row.units > 0) std::printf("  [%.3g units, %.2f ns a unit]", double(row.units), cpu / double(row.units) * 1e9);
  std::printf("\n");
  std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  // The libraries are started once in the parent, and each forked child inherits the
  // registrations, so their cost stays out of the CPU times. The watermark library is the
  // exception: its child starts it itself.
  IERegisterProcessingStartup();
  IERegisterImageIOStartup();
  IERegisterViewStartup();
  StaticInitialize();
  // The first table holds files whose description is small and whose drawing is large in one
  // respect each: extent, number of objects, text length, pen width or layer count. Its rows leave
  // `units` at 0, so no time a unit is printed for them.
  const std::vector<Row> rows = {
      {"objects: one text of 100,000 characters, huge font", "text.iev",
       [] {
         Out r = Record(6, 0, 0, 199, 199);
         std::vector<uint8_t> font = LogFont(-3000);
         r.u8(0).u8(0).str(std::string(100000, 'W')).u8(1).raw(font).i32(0).u8(1);
         return Objects({}, 1, r.B);
       }},
      {"objects: one centred text of 100,000 characters, 200-pixel box", "centred.iev",
       [] {
         Out r = Record(6, 0, 0, 199, 199);
         std::vector<uint8_t> font = LogFont(-40);
         // The 2 in the first byte after the common part is what makes this text centred; the row
         // above writes 0 there.
         r.u8(2).u8(0).str(std::string(100000, 'W')).u8(1).raw(font).i32(0).u8(1);
         return Objects({}, 1, r.B);
       }},
      {"objects: one turned text of 100,000 characters, 200-pixel box", "turned.iev",
       [] {
         Out r = Record(6, 0, 0, 199, 199);
         std::vector<uint8_t> font = LogFont(-40);
         const int32_t turn = 300;
         // Bytes 8 to 11 of a LOGFONT hold the angle of the line of text in tenths of a degree, so
         // 300 turns it by 30 degrees.
         std::memcpy(font.data() + 8, &turn, 4);
         r.u8(2).u8(0).str(std::string(100000, 'W')).u8(1).raw(font).i32(0).u8(1);
         return Objects({}, 1, r.B);
       }},
      {"objects: one memo of 100,000 characters in a 200-pixel box", "memo.iev",
       [] {
         Out r = Record(10, 0, 0, 199, 199);
         std::string text;
         while (text.size() < 100000) text += "word ";
         // The same fields as in Memo, but with a 0 in place of the flag and the font, so the
         // default font is used.
         r.str(text).u8(0).u8(0).i32(0).u8(1).u8(0).i32(0).i32(0).u8(0).u8(0).i32(0).u8(0);
         for (int i = 0; i < 4; ++i) r.f64(0);
         r.u8(1).u8(1);
         return Objects({}, 1, r.B);
       }},
      {"objects: 20,000 boxes of 4000 x 4000", "boxes.iev",
       [] {
         Out recs;
         // raw returns `recs`, so the final byte is appended after the record and completes it.
         // The other loops over boxes and ellipses rely on the same order.
         for (int i = 0; i < 20000; ++i) recs.raw(Record(2, 0, 0, 3999, 3999).B).u8(1);
         return Objects({}, 20000, recs.B);
       }},
      {"objects: extent 16383 x 16383, one box at the corner", "extent.iev",
       [] {
         Out r = Record(2, 16380, 16380, 16382, 16382);
         r.u8(1);
         return Objects({}, 1, r.B);
       }},
      {"objects: extent 16383 x 16383, one half-transparent text", "extent_text.iev",
       [] {
         Out r = Record(6, 0, 0, 16382, 16382, 128);
         r.u8(0).u8(0).str("Hi").u8(0).i32(0).u8(1);
         return Objects({}, 1, r.B);
       }},
      {"objects: extent 16383 x 16383, one half-transparent box", "extent_box.iev",
       [] {
         Out r = Record(2, 0, 0, 16382, 16382, 128);
         r.u8(1);
         return Objects({}, 1, r.B);
       }},
      {"objects: extent 16383 x 16383, one half-transparent box with a soft shadow", "extent_shadow.iev",
       [] {
         Out r = Record(2, 0, 0, 16382, 16382, 128, true);
         r.u8(1);
         return Objects({}, 1, r.B);
       }},
      {"objects: extent 16383 x 16383, a shadowed polyline of 1,000,000 points", "extent_polyline.iev",
       [] {
         Out r = Record(8, 0, 0, 16382, 16382, 255, true);
         r.u8(1).i32(1000000);
         // A lattice of 1000 points a row, 16 pixels apart, with every second point 8 pixels
         // lower. The largest values are 999 * 16 = 15984 and 15984 + 8 = 15992, which are the box
         // written after the points.
         for (int32_t i = 0; i < 1000000; ++i) r.i32(i % 1000 * 16).i32(i / 1000 * 16 + (i % 2) * 8);
         r.i32(0).i32(0).i32(15984).i32(15992).u8(0);
         return Objects({}, 1, r.B);
       }},
      {"objects: 6 pictures of 16000 x 16000", "pictures.iev",
       [] {
         // The PNG is built once and copied six times. At 24 bits each copy unpacks to 16000 *
         // 16000 * 3 = 768,000,000 bytes, though the single object covers just 100 x 100 pixels.
         const std::vector<uint8_t> png = BlackPng(16000, 16000);
         Out r = Record(5, 0, 0, 99, 99);
         r.i32(0).u8(0).str("").u8(1);
         return Objects(std::vector<std::vector<uint8_t>>(6, png), 1, r.B);
       }},
      {"objects: extent 16383 x 16383, three half-transparent boxes with soft shadows", "extent_shadows.iev",
       [] {
         Out recs;
         for (int i = 0; i < 3; ++i) recs.raw(Record(2, 0, 0, 16382, 16382, 128, true).B).u8(1);
         return Objects({}, 3, recs.B);
       }},
      {"objects: extent 16383 x 16383, 60 half-transparent two-letter texts", "extent_texts.iev",
       [] {
         Out recs;
         for (int i = 0; i < 60; ++i) recs.raw(TextRecord(16382, 16382, "Hi", 128, 0).B);
         return Objects({}, 60, recs.B);
       }},
      {"objects: one text of 100,000 characters, large font, box 16000 x 16000", "large_text.iev",
       [] { return Objects({}, 1, TextRecord(15999, 15999, std::string(100000, 'W'), 255, -3000).B); }},
      {"objects: 6,000,000 one-pixel boxes", "pixel_boxes.iev",
       [] {
         // A few places over and over: the records pack to a few bytes each.
         return StreamedObjects(6000000, [](int32_t i) {
           // A box record takes 80 bytes, 79 shared and one of its own, so six million come to
           // 480,000,000 bytes before packing. That is why StreamedObjects is used here rather
           // than Objects.
           const int32_t x = i % 16;
           Out r = Record(2, x, x, x, x);
           return r.u8(1);
         });
       }},
      {"layers: 6 magnifier layers drawn at 8192 x 8192", "magnifiers.lyr",
       [] {
         std::vector<LayerRecord> records(7, LayerRecord{true});
         // Record 0 stays a plain visible layer, and the six after it become magnifiers of 8192 x
         // 8192, which gives six magnifiers from seven records.
         for (size_t i = 1; i < records.size(); ++i) records[i].magnify = true, records[i].width = records[i].height = 8192;
         return Layers(records, RawPicture(64, 64));
       }},
      {"layers: 80,000 layers of 2 x 2", "many_layers.lyr",
       [] { return Layers(std::vector<LayerRecord>(80000, LayerRecord{true}), RawPicture(2, 2)); }},
      {"layers: one layer of 2 x 2 placed 50,331,648 rows down", "far_away.lyr",
       [] {
         LayerRecord far{true};
         // The picture stays at 2 x 2; the position alone makes the drawing tall.
         far.posY = 50331648;
         return Layers({far}, RawPicture(2, 2));
       }},
      {"layers: 3 layers of 16384 x 16384 sharing one picture", "layers.lyr",
       [] { return SharedLayers(3, 16384, 16384); }},
      {"layers: 1 layer of 16384 x 16384", "layer.lyr", [] { return SharedLayers(1, 16384, 16384); }},
      {"WMF 8000 x 8000: ExcludeClipRect, then 30 full rectangles", "excluded.wmf",
       [] { return metafile_builder::ExcludedClipWmf(8000, 30); }},
      {"EMF 8000 x 8000: a two-rectangle clip region, then 30 full rectangles", "region.emf",
       [] { return metafile_builder::TwoRectClipEmf(8000, 30); }},
      {"objects: 64 dotted ellipses from x = INT32_MIN to 100, 101 x 101", "dotted.iev",
       [] {
         // The width, 100 - INT32_MIN, is 2,147,483,748 and does not fit in a signed 32-bit
         // number, so this row also exercises the loader's arithmetic on coordinates.
         Out r = Record(3, INT32_MIN, 0, 100, 100);
         r.B[58] = 2;  // the pen dotted
         r.B[67] = 1;  // no brush
         r.u8(1);
         Out recs;
         for (int i = 0; i < 64; ++i) recs.raw(r.B);
         return Objects({}, 64, recs.B);
       }},
      {"objects: 60 boxes of 16383 x 16383, dashed outline 40 wide", "dashed_boxes.iev",
       [] {
         Out recs;
         for (int i = 0; i < 60; ++i) recs.raw(Outlined(Record(2, 0, 0, 16382, 16382), 1, 40).B).u8(1);
         return Objects({}, 60, recs.B);
       }},
      {"objects: 60 ellipses of 16383 x 16383, dashed outline 40 wide", "dashed_ellipses.iev",
       [] {
         Out recs;
         for (int i = 0; i < 60; ++i) recs.raw(Outlined(Record(3, 0, 0, 16382, 16382), 1, 40).B).u8(1);
         return Objects({}, 60, recs.B);
       }},
      {"objects: 60 ellipses of 2000 x 2000, dashed outline 65,536 wide", "widest_dashes.iev",
       [] {
         Out recs;
         // The outline is far wider than the 2000-pixel box it belongs to, so its dashes reach
         // well beyond the canvas on every side.
         for (int i = 0; i < 60; ++i) recs.raw(Outlined(Record(3, 0, 0, 1999, 1999), 1, 65536).B).u8(1);
         return Objects({}, 60, recs.B);
       }},
      {"objects: 60 boxes of 2000 x 2000, dashed outline 65,536 wide", "widest_dashed_boxes.iev",
       [] {
         Out recs;
         for (int i = 0; i < 60; ++i) recs.raw(Outlined(Record(2, 0, 0, 1999, 1999), 1, 65536).B).u8(1);
         return Objects({}, 60, recs.B);
       }},
      {"objects: one polyline of 1,000,000 points, pen width 60", "wide_polyline.iev",
       [] {
         return Polyline(1000000, 60, 0, [](int32_t i) { return std::pair{i % 1000 * 16, i / 1000 * 16 + (i % 2) * 8}; });
       }},
      {"objects: one polyline of 100,000 points, pen width 30, dashed", "dashed_polyline.iev",
       [] {
         // The same lattice as the wide polyline, but 100,000 points fill just 100 of its rows,
         // down to y = 99 * 16 + 8 = 1592.
         return Polyline(100000, 30, 1, [](int32_t i) { return std::pair{i % 1000 * 16, i / 1000 * 16 + (i % 2) * 8}; });
       }},
      {"objects: one self-crossing polyline of 20,000 points, pen width 1", "crossing_polyline_20k.iev",
       [] {
         return Polyline(20000, 1, 0, [](int32_t i) {
           // Multiplying by a large odd number scatters the points without any state, so both
           // passes of Polyline get the same ones. i = 1 gives x = 2654435761 % 4000 = 3761 and y
           // = 648055 % 4000 = 55.
           const uint32_t h = uint32_t(i) * 2654435761u;
           return std::pair{int32_t(h % 4000), int32_t((h >> 12) % 4000)};
         });
       }},
      {"objects: one self-crossing polyline of 80,000 points, pen width 1", "crossing_polyline.iev",
       [] {
         return Polyline(80000, 1, 0, [](int32_t i) {
           // The same scatter with four times the points, which means about sixteen times as many
           // pairs of edges; comparing the two rows shows how the cost grows.
           const uint32_t h = uint32_t(i) * 2654435761u;
           return std::pair{int32_t(h % 4000), int32_t((h >> 12) % 4000)};
         });
       }},
      {"objects: 2,000 characters of 4000 pixels piled on a curve", "curve_piled.iev",
       [] { return AtTheEdge(1, [](int32_t) { return CurvedLargeText(2000, 4000, true); }); }},
      {"objects: 2,000 characters of 4000 pixels along a curve", "curve_spread.iev",
       [] { return AtTheEdge(1, [](int32_t) { return CurvedLargeText(2000, 4000, false); }); }},
      {"objects: 22 rulers of 4000 pixels, labels 100 pixels tall", "labelled_rulers.iev",
       [] {
         return AtTheEdge(22, [](int32_t i) {
           // A ruler like those of Ruler, but with its label font given. The rows are 170 pixels
           // apart, more than the 100-pixel labels, and the last ruler lies at 100 + 170 * 21 =
           // 3670.
           return Record(7, 0, 100 + 170 * i, 3999, 100 + 170 * i).u8(1).u8(0).u8(0).u8(1).raw(LogFont(-100));
         });
       }},
      {"objects: a dotted polyline of 32,000 edges 4000 long, pen 1", "dotted.iev",
       [] { return DottedRows(32000); }},
      {"objects: 50 outlines of 2000 pixels over a corner of 250 x 250", "corner_outlines.iev",
       [] { return CornerOutlines(50, 255, 2); }},
      {"objects: 50 half-transparent outlines of 2000 pixels over a corner", "corner_outlines_half.iev",
       [] { return CornerOutlines(50, 128, 2); }},
      {"objects: 50 half-transparent outlines of 2000 pixels, pen 20", "corner_outlines_wide.iev",
       [] { return CornerOutlines(50, 128, 20); }},
      {"EMF 8000 x 8000: 200 full-frame gradients", "gradients.emf",
       [] { return metafile_builder::GradientsEmf(8000, 200); }},
      {"EMF 8000 x 8000: 200 full-frame stretched copies of a bitmap", "stretched.emf",
       [] { return CopiesEmf(8000, 200, false); }},
      {"EMF 8000 x 8000: 200 full-frame turned copies of a bitmap", "turned.emf",
       [] { return CopiesEmf(8000, 200, true); }},
      {"EMF 8000 x 8000: 200 zigzags, dashed pen 40 wide", "strokes.emf",
       [] {
         const int units = int(int64_t(8000) * 2540 / 960);
         metafile_builder::Emf e(units, units);
         e.Rec(95, {1, 0, 0, 0, 0, 0x10001, 40, 0, 0xFF0000, 0}).Select(1);
         // The four points draw one diagonal, the bottom edge and the other diagonal, so each
         // zigzag crosses the full frame twice.
         for (int i = 0; i < 200; ++i) e.Points(4, {0, 0, units, units, 0, units, units, 0});
         return e.Build();
       }},
      {"EMF 2000 x 2000: 60 ellipses, dashed pen 65,536 wide", "widest_dashes.emf",
       [] {
         const int units = int(int64_t(2000) * 2540 / 960);
         metafile_builder::Emf e(units, units);
         // The width is converted from pixels as the frame is: 65536 * 2540 / 960 = 173397 units.
         // The product, 166,461,440, still fits in an int.
         e.Rec(95, {1, 0, 0, 0, 0, 0x10001, 65536 * 2540 / 960, 0, 0xFF0000, 0}).Select(1);
         for (int i = 0; i < 60; ++i) e.Ellipse(0, 0, units, units);
         return e.Build();
       }},
      {"WMF 8000 x 8000: ExcludeClipRect, then 60 full rectangles, as the watermark", "mark.wmf",
       [] { return metafile_builder::ExcludedClipWmf(8000, 60); }, true},
      {"WMF 8000 x 8000: ExcludeClipRect, then 60 full rectangles", "excluded60.wmf",
       [] { return metafile_builder::ExcludedClipWmf(8000, 60); }},
      {"WMF 8000 x 8000: one letter 6000 pixels tall", "tall_text.wmf",
       [] { return metafile_builder::TallTextWmf(8000, -6000); }},
  };
  // Without a second argument every row runs; with one, the rows whose name contains it. "edge,"
  // picks out the second table, since its names start that way.
  for (const Row& row : rows)
    if (argc < 3 || row.name.find(argv[2]) != std::string::npos) Run(row, dir);
  // Each primitive at the edge of the budget (4000 x 4000 objects, 8000 x
  // 8000 metafiles): the time a unit takes, in CPU.
  constexpr int64_t kBox = int64_t(4000) * 4000;
  // Here `units` repeats by hand what the drawing is expected to charge, from the costs in
  // TDrawWork. It is used for the printed time a unit and does not affect the load, so when the
  // charging rules change these sums have to follow or the printed figure loses its meaning.
  // Example: 8 * kBox is 128,000,000.
  const std::vector<Row> edge = {
      {"edge, objects: 8 filled boxes of 4000 x 4000", "edge_boxes.iev",
       [] { return AtTheEdge(8, [](int32_t) { return Record(2, 0, 0, 3999, 3999).u8(1); }); }, false,
       8 * kBox},
      {"edge, objects: 4 short lines with heads 4000 pixels long and wide", "edge_arrows.iev",
       [] { return AtTheEdge(4, [](int32_t) { return Arrow(2000, 2000, 2001, 2001, 4000); }); }, false,
       4 * (2 * (kBox + TDrawWork::kCanvasCall) + 16)},
      {"edge, objects: 22 rulers of 4000 pixels (40,001 ticks each)", "edge_rulers.iev",
       [] { return AtTheEdge(22, [](int32_t i) { return Ruler(0, 100 + 170 * i, 3999, 100 + 170 * i); }); }, false,
       22 * (40001 * TDrawWork::kCanvasCall + 40001 * 6 / 10 * TDrawWork::kGlyph + 4002 * 3 + 24000 * 144 / 16)},
      {"edge, objects: 800,000 characters on a curve", "edge_curve.iev",
       [] { return AtTheEdge(1, [](int32_t) { return CurvedText(800000); }); }, false,
       800000 * TDrawWork::kGlyph + 202 * 202},
      {"edge, objects: a memo of 600,000 characters, 2 pixels tall, 4000 x 4000", "edge_memo.iev",
       [] { return AtTheEdge(1, [](int32_t) { return Memo(4000, 600000, -2); }); }, false,
       kBox + 600000 * (TDrawWork::kGlyphLaidOut + TDrawWork::kGlyph)},
      {"edge, objects: a zigzag of 1,400 edges across 4000 rows, pen 1", "edge_zigzag.iev",
       [] {
         // 1401 points give 1400 edges, and x runs from 0 to 2800 in steps of 2. The polyline sets
         // its own canvas, 2801 x 4000, so no corner box is added.
         return Polyline(1401, 1, 0, [](int32_t i) { return std::pair{i * 2, i % 2 ? 3999 : 0}; });
       }, false, 2802 * 4000 + 1400 * 3999 * TDrawWork::kRowCrossing},
      {"edge, objects: 2 boxes of 4000 x 4000, dashed outline 4000 wide", "edge_dashes.iev",
       [] {
         // Each outline is charged as its length times its width: four sides of 4000 make 16000,
         // times 4000 is 64,000,000, and the two boxes come to 128,000,000.
         return AtTheEdge(2, [](int32_t) { return Outlined(Record(2, 0, 0, 3999, 3999), 1, 4000).u8(1); });
       }, false, 2 * int64_t(16000) * 4000},
      {"edge, objects: 2 texts of 300 characters, font 3000, box 4000 x 4000", "edge_big_text.iev",
       [] { return AtTheEdge(2, [](int32_t) { return TextRecord(3999, 3999, std::string(300, 'W'), 255, -3000); }); },
       false, 2 * (kBox + 300 * TDrawWork::kGlyph + TDrawWork::kGlyphCellPixel * kBox)},
      {"edge, objects: 3 characters of 4000 pixels on a curve", "edge_curve_large.iev",
       [] { return AtTheEdge(1, [](int32_t) { return CurvedLargeText(3, 4000, false); }); }, false,
       3 * (TDrawWork::kGlyph + TDrawWork::kGlyphCellPixel * kBox) + kBox},
      {"edge, objects: a dotted polyline of 11,000 edges 4000 long, pen 1", "edge_dotted.iev",
       [] { return DottedRows(11000); }, false, 11000 * int64_t(4000 + 2 * 4000) + 11000 / 8 * 20},
      {"edge, WMF 8000 x 8000: 40 full fills", "edge_fills.wmf", [] { return metafile_builder::FullFillsWmf(8000, 40); },
       false, 40 * (int64_t(8000) * 8000 + 2 * 8000 * TDrawWork::kMetafileRowCrossing)},
      {"edge, EMF 8000 x 8000: 3 full-frame gradient triangles", "edge_gradients.emf",
       [] { return GradientTrianglesEmf(8000, 3); }, false,
       3 * TDrawWork::kMetafileGradientPixel * int64_t(8000) * 8000},
      {"edge, EMF 8000 x 8000: a zigzag polygon of 1,400 points", "edge_zigzag.emf",
       [] { return metafile_builder::ZigzagEmf(8000, 1, 1400); }, false,
       int64_t(8000) * 8000 + int64_t(1400) * 8000 * TDrawWork::kMetafileRowCrossing},
      {"edge, EMF 8000 x 8000: one text of 250,000 characters", "edge_text.emf",
       [] { return LongTextEmf(8000, 250000); }, false, int64_t(250000) * TDrawWork::kMetafileGlyph},
  };
  for (const Row& row : edge)
    if (argc < 3 || row.name.find(argv[2]) != std::string::npos) Run(row, dir);
  // Reached by the parent alone, after the last child has been waited for, as the children leave
  // through _exit.
  StaticFinalize();
  return 0;
}
