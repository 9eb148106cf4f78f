#include "imaging/io/formats/psd_filter.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "imaging/core/simd.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "platform/byte_reader.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/unicode/temp_dir.h"

namespace {

// ---------------------------------------------------------------------------
// A document builder for the reader's tests
// ---------------------------------------------------------------------------
struct Resource {
  uint16_t id;
  std::vector<uint8_t> data;
  std::string name;
};

struct ChannelSpec {
  int16_t id;
  std::vector<std::vector<uint8_t>> rows;  // file bytes of each row
  bool packed = false;
  uint16_t zip = 0;  // 2: ZIP, 3: ZIP with prediction (in place of packed)
  int depth = 8;     // of the rows, for the prediction
  std::vector<uint8_t> data = {};  // when not empty: the channel's bytes as they are
};

struct LayerSpec {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<ChannelSpec> channels;
  uint8_t opacity = 255, flags = 0, clipping = 0;
  std::string name = "L";
  bool mask = false;
  int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
  uint32_t unusedBlock = 4;  // length of the additional information block
};

struct PsdSpec {
  uint16_t channels = 3, depth = 8, mode = 3;
  uint32_t width = 2, height = 2;
  std::vector<uint8_t> colourData;
  std::vector<Resource> resources;
  std::vector<LayerSpec> layers;
  // The merged picture: channel after channel, each a list of rows.
  std::vector<std::vector<std::vector<uint8_t>>> composite;
  bool packed = false;
  // Packed rows given as their encoded bytes, not to be encoded again.
  bool rowsArePacked = false;
  uint16_t compositeZip = 0;  // 2 or 3: the merged picture as one zlib block
  bool negativeCount = false;  // the layer count stored negated
};

// Rows as one zlib block, each row first turned into differences from the
// sample before it for ZIP with prediction (compression 3).
std::vector<uint8_t> Deflate(const std::vector<std::vector<uint8_t>>& rows, uint16_t compression, int depth) {
  std::vector<uint8_t> plain;
  for (auto r : rows) {
    if (compression == 3 && depth == 16)
      for (size_t i = r.size() & ~size_t{1}; i >= 4; i -= 2) {
        const int v = (r[i - 2] << 8 | r[i - 1]) - (r[i - 4] << 8 | r[i - 3]);
        r[i - 2] = static_cast<uint8_t>(v >> 8);
        r[i - 1] = static_cast<uint8_t>(v);
      }
    else if (compression == 3)
      for (size_t i = r.size(); i-- > 1;) r[i] = static_cast<uint8_t>(r[i] - r[i - 1]);
    plain.insert(plain.end(), r.begin(), r.end());
  }
  uLongf n = compressBound(static_cast<uLong>(plain.size()));
  std::vector<uint8_t> out(n);
  EXPECT_EQ(compress2(out.data(), &n, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
  out.resize(n);
  return out;
}

std::vector<uint8_t> Pack(const std::vector<uint8_t>& row) {
  // Literal packets only: enough for the reader, and exact.
  std::vector<uint8_t> out;
  for (size_t i = 0; i < row.size(); i += 128) {
    const size_t n = std::min<size_t>(128, row.size() - i);
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(i),
               row.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  return out;
}

void WriteChannelData(TByteWriter& w, const std::vector<std::vector<uint8_t>>& rows, bool packed, bool asIs,
                      uint16_t zip = 0, int depth = 8) {
  if (zip) {
    w.U16BE(zip);
    const auto z = Deflate(rows, zip, depth);
    w.Bytes(z.data(), z.size());
    return;
  }
  w.U16BE(packed ? 1 : 0);
  if (!packed) {
    for (const auto& r : rows) w.Bytes(r.data(), r.size());
    return;
  }
  std::vector<std::vector<uint8_t>> enc;
  for (const auto& r : rows) enc.push_back(asIs ? r : Pack(r));
  for (const auto& e : enc) w.U16BE(static_cast<uint16_t>(e.size()));
  for (const auto& e : enc) w.Bytes(e.data(), e.size());
}

std::vector<uint8_t> MakePsd(const PsdSpec& s) {
  TByteWriter w;
  w.Bytes("8BPS", 4);
  w.U16BE(1);
  w.Zeros(6);
  w.U16BE(s.channels);
  w.U32BE(s.height);
  w.U32BE(s.width);
  w.U16BE(s.depth);
  w.U16BE(s.mode);
  w.U32BE(static_cast<uint32_t>(s.colourData.size()));
  w.Bytes(s.colourData.data(), s.colourData.size());
  TByteWriter res;
  for (const Resource& r : s.resources) {
    res.Bytes("8BIM", 4);
    res.U16BE(r.id);
    res.U8(static_cast<uint8_t>(r.name.size()));
    res.Bytes(r.name.data(), r.name.size());
    if ((r.name.size() + 1) & 1) res.U8(0);
    res.U32BE(static_cast<uint32_t>(r.data.size()));
    res.Bytes(r.data.data(), r.data.size());
    if (r.data.size() & 1) res.U8(0);
  }
  w.U32BE(static_cast<uint32_t>(res.Size()));
  w.Bytes(res.Data().data(), res.Size());
  TByteWriter info;
  if (!s.layers.empty()) {
    const int count = static_cast<int>(s.layers.size());
    info.U16BE(static_cast<uint16_t>(s.negativeCount ? -count : count));
    std::vector<std::vector<uint8_t>> data;
    for (const LayerSpec& l : s.layers) {
      info.U32BE(static_cast<uint32_t>(l.top));
      info.U32BE(static_cast<uint32_t>(l.left));
      info.U32BE(static_cast<uint32_t>(l.bottom));
      info.U32BE(static_cast<uint32_t>(l.right));
      info.U16BE(static_cast<uint16_t>(l.channels.size()));
      for (const ChannelSpec& c : l.channels) {
        TByteWriter cd;
        if (c.data.empty())
          WriteChannelData(cd, c.rows, c.packed, false, c.zip, c.depth);
        else
          cd.Bytes(c.data.data(), c.data.size());
        info.U16BE(static_cast<uint16_t>(c.id));
        info.U32BE(static_cast<uint32_t>(cd.Size()));
        data.push_back(cd.Data());
      }
      info.Bytes("8BIMnorm", 8);
      info.U8(l.opacity);
      info.U8(l.clipping);
      info.U8(l.flags);
      info.U8(0);
      TByteWriter extra;
      if (l.mask) {
        extra.U32BE(20);
        extra.U32BE(static_cast<uint32_t>(l.maskTop));
        extra.U32BE(static_cast<uint32_t>(l.maskLeft));
        extra.U32BE(static_cast<uint32_t>(l.maskBottom));
        extra.U32BE(static_cast<uint32_t>(l.maskRight));
        extra.Zeros(4);
      } else {
        extra.U32BE(0);
      }
      extra.U32BE(0);
      extra.U8(static_cast<uint8_t>(l.name.size()));
      extra.Bytes(l.name.data(), l.name.size());
      while (extra.Size() % 4) extra.U8(0);
      // An unused additional block.
      extra.Bytes("8BIMluni", 8);
      extra.U32BE(l.unusedBlock);
      extra.Zeros(l.unusedBlock);
      info.U32BE(static_cast<uint32_t>(extra.Size()));
      info.Bytes(extra.Data().data(), extra.Size());
    }
    for (const auto& d : data) info.Bytes(d.data(), d.size());
  }
  w.U32BE(static_cast<uint32_t>(info.Size() + 8));
  w.U32BE(static_cast<uint32_t>(info.Size()));
  w.Bytes(info.Data().data(), info.Size());
  w.U32BE(0);
  if (s.compositeZip) {
    std::vector<std::vector<uint8_t>> rows;
    for (const auto& ch : s.composite) rows.insert(rows.end(), ch.begin(), ch.end());
    WriteChannelData(w, rows, false, false, s.compositeZip, s.depth);
    return w.Data();
  }
  w.U16BE(s.packed ? 1 : 0);
  if (s.packed) {
    std::vector<std::vector<uint8_t>> enc;
    for (const auto& ch : s.composite)
      for (const auto& r : ch) enc.push_back(s.rowsArePacked ? r : Pack(r));
    for (const auto& e : enc) w.U16BE(static_cast<uint16_t>(e.size()));
    for (const auto& e : enc) w.Bytes(e.data(), e.size());
  } else {
    for (const auto& ch : s.composite)
      for (const auto& r : ch) w.Bytes(r.data(), r.size());
  }
  return w.Data();
}

// Rows of a channel, every byte `v`.
std::vector<std::vector<uint8_t>> Flat(size_t rows, size_t bytes, uint8_t v) {
  return std::vector<std::vector<uint8_t>>(rows, std::vector<uint8_t>(bytes, v));
}

struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::vector<TPsdLayer> layers;
  std::atomic<bool> aborted{false};
  std::string reason;
};

std::unique_ptr<Loaded> ReadBytes(const std::vector<uint8_t>& bytes, TPsdReadOptions o = {}, bool withList = true) {
  auto l = std::make_unique<Loaded>();
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  TIOProgressRecord progress;
  progress.Aborting = &l->aborted;
  progress.AbortReason = &l->reason;
  ReadPsdStream(ms, l->bitmap, l->params, withList ? &l->layers : nullptr, progress, o);
  return l;
}

std::vector<uint8_t> WriteBytes(TIEBitmap& b, TIOParamsVals& params, std::vector<TPsdLayer>& layers) {
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  std::string reason;
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  progress.AbortReason = &reason;
  WritePsdStream(ms, params, progress, layers, b);
  EXPECT_FALSE(aborted) << reason;
  const auto bytes = ms.Bytes();
  return {bytes.begin(), bytes.end()};
}

// ---------------------------------------------------------------------------
// A document parser for the writer's tests
// ---------------------------------------------------------------------------
struct ParsedLayer {
  int32_t top, left, bottom, right;
  std::vector<int16_t> ids;
  uint8_t opacity, flags;
  std::vector<uint8_t> extra;
};

struct Parsed {
  uint16_t channels = 0, depth = 0, mode = 0;
  std::vector<uint8_t> colourData;
  std::map<uint16_t, std::vector<uint8_t>> resources;
  std::vector<ParsedLayer> layers;
  std::vector<uint8_t> composite;  // from its compression field
};

Parsed Parse(const std::vector<uint8_t>& bytes) {
  Parsed p;
  TByteReader r(bytes);
  r.Skip(12);
  p.channels = r.U16BE();
  r.Skip(8);
  p.depth = r.U16BE();
  p.mode = r.U16BE();
  const uint32_t cd = r.U32BE();
  const auto cdb = r.Bytes(cd);
  p.colourData.assign(cdb.begin(), cdb.end());
  TByteReader res = r.Sub(r.U32BE());
  while (res.Remaining() >= 12) {
    if (res.Position() & 1) res.Skip(1);
    res.Skip(4);
    const uint16_t id = res.U16BE();
    const uint8_t n = res.U8();
    res.Skip(n + ((n + 1) & 1));
    const auto d = res.Bytes(res.U32BE());
    p.resources[id].assign(d.begin(), d.end());
  }
  TByteReader layerSection = r.Sub(r.U32BE());
  TByteReader info = layerSection.Sub(layerSection.U32BE());
  if (info.Remaining() >= 2) {
    const int n = info.I16BE();
    for (int i = 0; i < n; ++i) {
      ParsedLayer l{};
      l.top = info.I32BE();
      l.left = info.I32BE();
      l.bottom = info.I32BE();
      l.right = info.I32BE();
      const uint16_t c = info.U16BE();
      for (uint16_t k = 0; k < c; ++k) {
        l.ids.push_back(info.I16BE());
        info.Skip(4);
      }
      info.Skip(8);
      l.opacity = info.U8();
      info.Skip(1);
      l.flags = info.U8();
      info.Skip(1);
      const auto e = info.Bytes(info.U32BE());
      l.extra.assign(e.begin(), e.end());
      p.layers.push_back(l);
    }
  }
  const auto rest = r.Bytes(r.Remaining());
  p.composite.assign(rest.begin(), rest.end());
  return p;
}

void Pattern(TIEBitmap& b, int w, int h, TIEBitmapPixelFormat pf, int salt = 0) {
  b.Allocate(w, h, pf);
  if (pf == ie8p)
    for (int i = 0; i < 256; ++i)
      b.SetPaletteEntry(i, TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3)});
  const int64_t rowBytes = IERowBytes(w, b.GetBitsPerPixel());
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int64_t i = 0; i < rowBytes; ++i)
      row[i] = static_cast<uint8_t>((i / 3 < 4 ? 40 : i * 7 + y * 13) + salt);
    if (pf == ie1g && w % 8) row[w / 8] &= static_cast<uint8_t>(0xFF00 >> (w % 8));
    // Lab lightness ends at 250 (L 100).
    for (int64_t i = 0; pf == ieCIELab && i < rowBytes; i += 3) row[i] = std::min<uint8_t>(row[i], 250);
  }
}

bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const size_t n = static_cast<size_t>(IERowBytes(a.Width(), a.GetBitsPerPixel()));
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), n) != 0) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------
TEST(PsdReader, StreamTest) {
  PsdSpec s;
  s.composite = {Flat(2, 2, 1), Flat(2, 2, 2), Flat(2, 2, 3)};
  auto bytes = MakePsd(s);
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
    bool ok;
  } cases[] = {{"valid", 0, '8', true},     {"signature", 0, '9', false}, {"version 2", 5, 2, false},
               {"0 channels", 13, 0, false}, {"25 channels", 13, 25, false}, {"depth 17", 23, 17, false},
               {"mode 10", 25, 10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = bytes;
    b[c.at] = c.value;
    TMemoryStream ms;
    ms.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    ms.SetPosition(3);
    EXPECT_FALSE(IsPsdStream(ms));
    ms.SetPosition(0);
    EXPECT_EQ(IsPsdStream(ms), c.ok);
    EXPECT_EQ(ms.Position(), 0);
  }
}

TEST(PsdReader, RgbWithAlphaChannelAndResolution) {
  PsdSpec s;
  s.channels = 4;
  s.width = 3;
  s.composite = {Flat(2, 3, 10), Flat(2, 3, 20), Flat(2, 3, 30), Flat(2, 3, 128)};
  // A resource with a name first: the resources after it are still read.
  s.resources = {{2000, {1, 2, 3}, "path"}, {1005, {0, 0x48, 0, 0, 0, 1, 0, 1, 0, 0x48, 0, 0, 0, 1, 0, 1}, ""}};
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "raw");
    s.packed = packed;
    auto l = ReadBytes(MakePsd(s));
    ASSERT_FALSE(l->aborted) << l->reason;
    ASSERT_EQ(l->bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(l->params.SamplesPerPixel, 4);
    EXPECT_EQ(l->params.DpiX, 72);
    EXPECT_EQ(l->params.DpiY, 72);
    const uint8_t* p = l->bitmap.Scanline(1) + 6;
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    ASSERT_TRUE(l->bitmap.HasAlpha());
    EXPECT_EQ(l->bitmap.AlphaChannel()->Scanline(1)[2], 128);
  }
  // Without the resource (or with one too short for its fields): 96 dpi.
  s.resources = {{1005, {0, 0x48, 0, 0, 0, 1, 0, 1}, ""}};
  auto l = ReadBytes(MakePsd(s));
  EXPECT_FALSE(l->aborted);
  EXPECT_EQ(l->params.DpiX, 96);
}

// A progress handler that takes away the alpha channel once the merged
// picture's rows are placed: the read ends without it, whatever way the rows
// were stored.
TEST(PsdReader, ProgressHandlerRemovingTheAlphaChannel) {
  PsdSpec s;
  s.channels = 4;
  s.width = 3;
  s.composite = {Flat(2, 3, 10), Flat(2, 3, 20), Flat(2, 3, 30), Flat(2, 3, 128)};
  for (const uint16_t storage : {0, 1, 2}) {
    SCOPED_TRACE(storage);
    s.packed = storage == 1;
    s.compositeZip = storage == 2 ? 2 : 0;
    const auto bytes = MakePsd(s);
    TMemoryStream ms;
    ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(0);
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborted{false};
    bool acted = false;
    TIOProgressRecord progress;
    progress.Aborting = &aborted;
    progress.OnProgress = [&](TObject*, int32_t per) {
      if (per < 100 || !b.HasAlpha()) return;
      acted = true;
      b.RemoveAlpha();
    };
    ReadPsdStream(ms, b, params, nullptr, progress, {});
    EXPECT_TRUE(acted);
    EXPECT_FALSE(b.HasAlpha());
    EXPECT_EQ(b.Scanline(1)[6], 30);
  }
}

TEST(PsdReader, BitmapModeRowsAreInverted) {
  PsdSpec s;
  s.mode = 0;
  s.depth = 1;
  s.channels = 1;
  s.width = 10;
  s.height = 1;
  s.composite = {{{0xF0, 0x40}}};
  auto l = ReadBytes(MakePsd(s));
  ASSERT_FALSE(l->aborted) << l->reason;
  ASSERT_EQ(l->bitmap.PixelFormat(), ie1g);
  EXPECT_EQ(l->bitmap.Scanline(0)[0], 0x0F);
  EXPECT_EQ(l->bitmap.Scanline(0)[1] & 0xC0, 0x80);
}

TEST(PsdReader, IndexedPaletteAndTransparencyIndex) {
  PsdSpec s;
  s.mode = 2;
  s.channels = 1;
  s.width = 4;
  s.height = 1;
  s.colourData.assign(768, 0);
  for (int i = 0; i < 256; ++i) {
    s.colourData[i] = static_cast<uint8_t>(i);
    s.colourData[256 + i] = 7;
    s.colourData[512 + i] = static_cast<uint8_t>(255 - i);
  }
  s.resources = {{1047, {0, 3}, ""}};
  s.composite = {{{1, 3, 5, 3}}};
  auto l = ReadBytes(MakePsd(s), {.nativePixelFormat = true});
  ASSERT_FALSE(l->aborted) << l->reason;
  ASSERT_EQ(l->bitmap.PixelFormat(), ie8p);
  EXPECT_EQ(l->bitmap.GetPaletteEntry(5).r, 5);
  EXPECT_EQ(l->bitmap.GetPaletteEntry(5).b, 250);
  const uint8_t* a = l->bitmap.AlphaChannel()->Scanline(0);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{255, 0, 255, 0}));
  // Indices without a whole colour table are damaged; the header still reads.
  for (size_t length : {size_t{0}, size_t{700}}) {
    s.colourData.resize(length);
    auto none = ReadBytes(MakePsd(s));
    EXPECT_TRUE(none->aborted) << length;
    EXPECT_NE(none->reason.find("indexed document without its palette"), std::string::npos) << none->reason;
    auto header = ReadBytes(MakePsd(s), {.headerOnly = true});
    EXPECT_FALSE(header->aborted) << header->reason;
    EXPECT_EQ(header->params.Width, 4);
  }
}

// Rows whose packets do not fill them exactly are damaged: the rows are kept
// as far as they go, clipped to their row, and the picture is reported.
TEST(PsdReader, PackBitsRowsThatDoNotFitTheirRowAreDamaged) {
  const struct {
    const char* name;
    std::vector<uint8_t> row0;  // encoded; the row holds 4 bytes
    std::vector<uint8_t> decoded;
    const char* reason;  // nullptr: whole
  } cases[] = {
      {"no-op packet inside a whole row", {0x80, 0xFD, 9, 0x80}, {9, 9, 9, 9}, nullptr},
      {"run past the row", {0x80, 0xF8, 9}, {9, 9, 9, 9}, "run past their row"},
      {"literal past the row", {5, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}, "run past their row"},
      {"literal past its bytes", {1, 7, 8, 3, 1}, {7, 8, 1, 0}, "ends before its row is full"},
      {"only no-op packets", {0x80, 0x80}, {0, 0, 0, 0}, "ends before its row is full"},
      {"too few bytes", {0xFE, 6}, {6, 6, 6, 0}, "ends before its row is full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PsdSpec s;
    s.mode = 1;
    s.channels = 1;
    s.width = 4;
    s.height = 2;
    s.packed = true;
    s.rowsArePacked = true;
    s.composite = {{c.row0, {3, 1, 2, 3, 4}}};
    auto l = ReadBytes(MakePsd(s), {.nativePixelFormat = true});
    ASSERT_EQ(l->bitmap.PixelFormat(), ie8g);
    EXPECT_EQ(std::vector<uint8_t>(l->bitmap.Scanline(0), l->bitmap.Scanline(0) + 4), c.decoded);
    EXPECT_EQ(std::vector<uint8_t>(l->bitmap.Scanline(1), l->bitmap.Scanline(1) + 4),
              (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(l->aborted, c.reason != nullptr);
    if (c.reason) {
      EXPECT_NE(l->reason.find("row 0: PackBits "), std::string::npos) << l->reason;
      EXPECT_NE(l->reason.find(c.reason), std::string::npos) << l->reason;
    }
  }
}

TEST(PsdReader, LabAndSixteenBitChannels) {
  PsdSpec s;
  s.mode = 9;
  s.width = 1;
  s.height = 1;
  s.width = 3;
  // The file's L spans 0..255 (white 255), the library's L x 2.5 (white 250).
  s.composite = {{{255, 255, 0}}, {{128 + 20, 128, 128}}, {{128 - 30, 128, 128}}};
  auto lab = ReadBytes(MakePsd(s), {.nativePixelFormat = true});
  ASSERT_FALSE(lab->aborted) << lab->reason;
  ASSERT_EQ(lab->bitmap.PixelFormat(), ieCIELab);
  const uint8_t* p = lab->bitmap.Scanline(0);
  EXPECT_EQ(std::vector<uint8_t>({p[0], p[3], p[6]}), (std::vector<uint8_t>{250, 250, 0}));
  EXPECT_EQ(static_cast<int8_t>(p[1]), 20);
  EXPECT_EQ(static_cast<int8_t>(p[2]), -30);
  auto white = ReadBytes(MakePsd(s));
  const TRGB w = white->bitmap.ReadRGBAt(1, 0);
  EXPECT_GE(std::min({w.r, w.g, w.b}), 253);
  EXPECT_EQ(white->bitmap.ReadRGBAt(2, 0), (TRGB{0, 0, 0}));
  {
    // And back: white is written as 255, every library L as the nearest.
    TIEBitmap b(251, 1, ieCIELab);
    for (int x = 0; x <= 250; ++x) {
      uint8_t* q = b.Scanline(0) + 3 * x;
      q[0] = static_cast<uint8_t>(x);
      q[1] = q[2] = 0;
    }
    TIOParamsVals params(nullptr);
    std::vector<TPsdLayer> none;
    const Parsed parsed = Parse(WriteBytes(b, params, none));
    TByteReader r(parsed.composite);
    r.Skip(2 + 3 * 2);
    std::vector<uint8_t> row(251);
    const auto packed = r.Bytes(parsed.composite.size() - 8);
    // The L row is the first: literal packets of at most 128 bytes.
    size_t i = 0, o = 0;
    while (o < row.size()) {
      const int n = static_cast<int8_t>(packed[i++]);
      ASSERT_GE(n, 0);
      for (int k = 0; k <= n; ++k) row[o++] = packed[i++];
    }
    EXPECT_EQ(row[250], 255);
    EXPECT_EQ(row[125], 128);
    for (int x = 0; x <= 250; ++x) ASSERT_EQ(row[static_cast<size_t>(x)], (x * 255 + 125) / 250) << x;
  }
  s.width = 1;

  s.mode = 3;
  s.depth = 16;
  s.channels = 4;
  s.composite = {{{0x12, 0x34}}, {{0x56, 0x78}}, {{0x9A, 0xBC}}, {{0x80, 0x01}}};
  auto rgb = ReadBytes(MakePsd(s), {.nativePixelFormat = true});
  ASSERT_FALSE(rgb->aborted) << rgb->reason;
  ASSERT_EQ(rgb->bitmap.PixelFormat(), ieRGB48);
  EXPECT_EQ(rgb->bitmap.ReadRGB48At(0, 0), (TRGB48{0x1234, 0x5678, 0x9ABC}));
  EXPECT_EQ(rgb->bitmap.AlphaChannel()->Scanline(0)[0], 0x80);
}

// Pictures larger than one band of rows, from memory and from a file, at
// every SIMD level: the same pixels; and a cut file keeps the rows before the
// cut.
TEST(PsdReader, LargeMergedPicturesReadInBands) {
  constexpr uint32_t kW = 3001, kH = 300;
  auto value = [](uint32_t x, uint32_t y, int c) { return static_cast<uint8_t>(x * 7 + y * 13 + c * 71 + (x >> 8)); };
  struct SimdRestore {
    bool use = IEUseSimd;
    TIESimdLevel cap = IESimdCap;
    ~SimdRestore() {
      IEUseSimd = use;
      IESimdCap = cap;
    }
  } restore;
  TempDir dir;
  for (const uint16_t channels : {3, 4})
    for (const bool packed : {false, true}) {
      PsdSpec s;
      s.channels = channels;
      s.width = kW;
      s.height = kH;
      s.packed = packed;
      s.composite.resize(channels);
      for (int c = 0; c < channels; ++c)
        for (uint32_t y = 0; y < kH; ++y) {
          std::vector<uint8_t> row(kW);
          for (uint32_t x = 0; x < kW; ++x) row[x] = value(x, y, c);
          s.composite[static_cast<size_t>(c)].push_back(std::move(row));
        }
      const auto bytes = MakePsd(s);
      const std::string file = dir.Write("big.psd", {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
      auto check = [&](TIEBitmap& b, uint32_t rows, int lastChannel) {
        ASSERT_EQ(b.PixelFormat(), ie24RGB);
        ASSERT_EQ(b.Width(), static_cast<int>(kW));
        ASSERT_EQ(b.HasAlpha(), channels == 4);
        for (uint32_t y = 0; y < rows; ++y) {
          const uint8_t* p = b.Scanline(static_cast<int>(y));
          for (uint32_t x = 0; x < kW; ++x) {
            for (int c = 0; c <= std::min(lastChannel, 2); ++c)
              ASSERT_EQ(p[3 * x + 2 - c], value(x, y, c)) << x << "," << y << " channel " << c;
            if (channels == 4 && lastChannel == 3) {
              ASSERT_EQ(b.AlphaChannel()->Scanline(static_cast<int>(y))[x], value(x, y, 3)) << x << "," << y;
            }
          }
        }
      };
      for (const TIESimdLevel level : {TIESimdLevel::None, TIESimdLevel::SSSE3, TIESimdLevel::AVX2}) {
        SCOPED_TRACE(testing::Message() << channels << " channels, packed " << packed << ", level "
                                        << static_cast<int>(level));
        IEUseSimd = level != TIESimdLevel::None;
        IESimdCap = level;
        auto l = ReadBytes(bytes);
        ASSERT_FALSE(l->aborted) << l->reason;
        check(l->bitmap, kH, channels - 1);
        // From a file, read a band at a time.
        TIEBitmap fromFile;
        TIOParamsVals params(nullptr);
        std::atomic<bool> aborted{false};
        std::string reason;
        TIOProgressRecord progress;
        progress.Aborting = &aborted;
        progress.AbortReason = &reason;
        TFileStream f(file, fmOpenRead);
        ReadPsdStream(f, fromFile, params, nullptr, progress);
        ASSERT_FALSE(aborted) << reason;
        EXPECT_EQ(f.Position(), f.Size());
        check(fromFile, kH, channels - 1);
      }
      // Cut in the last channel's rows: the earlier channels are whole, the
      // last one up to the cut. (Raw rows the file cannot hold are refused
      // before anything is read.)
      if (!packed) continue;
      auto cut = bytes;
      cut.resize(cut.size() - (kH / 2) * (kW + (kW + 127) / 128) + 1);
      auto l = ReadBytes(cut);
      EXPECT_TRUE(l->aborted);
      EXPECT_NE(l->reason.find("cut short"), std::string::npos) << l->reason;
      check(l->bitmap, kH, channels - 2);
      check(l->bitmap, kH / 2 - 1, channels - 1);
    }
}

PsdSpec TwoLayers() {
  PsdSpec s;
  s.width = 6;
  s.height = 4;
  s.composite = {Flat(4, 6, 1), Flat(4, 6, 2), Flat(4, 6, 3)};
  LayerSpec a;
  a.top = 1, a.left = 2, a.bottom = 3, a.right = 5;
  a.name = "first";
  for (int16_t id : {-1, 0, 1, 2}) a.channels.push_back({id, Flat(2, 3, static_cast<uint8_t>(50 + id)), id == 1});
  LayerSpec b;
  b.bottom = 2, b.right = 2;
  b.flags = 2;
  b.opacity = 100;
  b.name = "second";
  for (int16_t id : {0, 1, 2}) b.channels.push_back({id, Flat(2, 2, 9), false});
  b.mask = true;
  b.maskTop = 0, b.maskLeft = 1, b.maskBottom = 3, b.maskRight = 2;
  b.channels.push_back({-2, Flat(3, 1, 77), true});
  s.layers = {a, b};
  return s;
}

TEST(PsdReader, LayersIntoTheListOrSkipped) {
  const auto bytes = MakePsd(TwoLayers());
  auto l = ReadBytes(bytes, {.loadLayers = true});
  ASSERT_FALSE(l->aborted) << l->reason;
  EXPECT_TRUE(l->bitmap.IsUnallocated());
  ASSERT_EQ(l->layers.size(), 3u);
  const TPsdLayer& a = l->layers[0];
  EXPECT_EQ(a.posX, 2);
  EXPECT_EQ(a.posY, 1);
  EXPECT_EQ(a.name, "first");
  EXPECT_TRUE(a.visible);
  ASSERT_EQ(a.bitmap->Width(), 3);
  ASSERT_EQ(a.bitmap->Height(), 2);
  EXPECT_EQ(a.bitmap->ReadRGBAt(2, 1), (TRGB{52, 51, 50}));
  EXPECT_EQ(a.bitmap->AlphaChannel()->Scanline(1)[2], 49);
  const TPsdLayer& b = l->layers[1];
  EXPECT_FALSE(b.visible);
  EXPECT_EQ(b.opacity, 100);
  EXPECT_FALSE(b.isMask);
  const TPsdLayer& m = l->layers[2];
  EXPECT_TRUE(m.isMask);
  EXPECT_FALSE(m.visible);
  EXPECT_EQ(m.posX, 1);
  ASSERT_EQ(m.bitmap->PixelFormat(), ie8g);
  EXPECT_EQ(m.bitmap->Height(), 3);
  EXPECT_EQ(m.bitmap->Scanline(2)[0], 77);

  auto merged = ReadBytes(bytes);
  ASSERT_FALSE(merged->aborted) << merged->reason;
  EXPECT_TRUE(merged->layers.empty());
  EXPECT_EQ(merged->bitmap.ReadRGBAt(5, 3), (TRGB{3, 2, 1}));
}

// The layer records as the list takes them: a stored negative count, the
// clipping byte, a layer without pixels dropped with its mask, and progress
// reported at the start and after each layer as a whole percentage.
TEST(PsdReader, LayerRecordsAsTheListTakesThem) {
  PsdSpec s = TwoLayers();
  s.negativeCount = true;
  s.layers[1].clipping = 1;
  LayerSpec empty;
  empty.top = empty.bottom = 2;
  empty.right = 3;
  empty.name = "empty";
  for (int16_t id : {0, 1, 2}) empty.channels.push_back({id, {}, false});
  empty.mask = true;
  empty.maskBottom = 2, empty.maskRight = 2;
  empty.channels.push_back({-2, Flat(2, 2, 5), false});
  s.layers.push_back(empty);
  const auto bytes = MakePsd(s);
  TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  TIEBitmap b;
  TIOParamsVals params(nullptr);
  std::vector<TPsdLayer> layers;
  std::atomic<bool> aborted{false};
  std::vector<int32_t> reported;
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  progress.OnProgress = [&](TObject*, int32_t per) { reported.push_back(per); };
  ReadPsdStream(ms, b, params, &layers, progress, {.loadLayers = true});
  ASSERT_FALSE(aborted);
  ASSERT_GE(reported.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(reported.begin(), reported.begin() + 4), (std::vector<int32_t>{0, 0, 33, 66}));
  ASSERT_EQ(layers.size(), 3u);  // first, second and its mask
  EXPECT_EQ(layers[0].name, "first");
  EXPECT_TRUE(layers[0].cropped);
  EXPECT_EQ(layers[1].name, "second");
  EXPECT_FALSE(layers[1].cropped);
  EXPECT_TRUE(layers[2].isMask);
  EXPECT_EQ(layers[2].bitmap->Scanline(0)[0], 77);
}

// A document carrying a profile is read through it when colour management
// is on: colour pictures too, and every layer, not only the first one.
TEST(PsdReader, PicturesGoThroughTheDocumentsProfile) {
  cmsCIExyY white = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  std::vector<uint8_t> profile(n);
  cmsSaveProfileToMem(h, profile.data(), &n);
  cmsCloseProfile(h);

  PsdSpec s = TwoLayers();
  s.composite = {Flat(4, 6, 128), Flat(4, 6, 128), Flat(4, 6, 128)};
  s.resources = {{1039, profile, ""}};
  const auto bytes = MakePsd(s);
  for (bool cms : {false, true}) {
    SCOPED_TRACE(cms ? "colour managed" : "not managed");
    // Linear 128 is sRGB 188; linear 9 is sRGB 53.
    auto merged = ReadBytes(bytes, {.enableCms = cms}, false);
    ASSERT_FALSE(merged->aborted) << merged->reason;
    EXPECT_NEAR(merged->bitmap.ReadRGBAt(2, 2).g, cms ? 188 : 128, 2);
    auto layers = ReadBytes(bytes, {.loadLayers = true, .enableCms = cms});
    ASSERT_FALSE(layers->aborted) << layers->reason;
    ASSERT_EQ(layers->layers.size(), 3u);
    EXPECT_NEAR(layers->layers[0].bitmap->ReadRGBAt(1, 1).g, cms ? 124 : 51, 3);
    ASSERT_TRUE(layers->layers[0].bitmap->HasAlpha());
    EXPECT_EQ(layers->layers[0].bitmap->AlphaChannel()->Scanline(1)[2], 49);
    EXPECT_NEAR(layers->layers[1].bitmap->ReadRGBAt(1, 1).g, cms ? 53 : 9, 3);
    // Saved again, the profile goes with pixels that are still in it.
    std::vector<TPsdLayer> none;
    const Parsed again = Parse(WriteBytes(merged->bitmap, merged->params, none));
    EXPECT_EQ(again.resources.count(1039), cms ? 0u : 1u);
  }
}

// Resources kept in the parameters; one whose size runs past the section
// ends the scan (the resolution after it is not taken) and the picture
// still reads.
TEST(PsdReader, ResourcesTheReaderKeeps) {
  PsdSpec s;
  s.composite = {Flat(2, 2, 1), Flat(2, 2, 2), Flat(2, 2, 3)};
  const std::vector<uint8_t> iptc = {0x1C, 2, 120, 0, 5, 'h', 'e', 'l', 'l', 'o'};
  const std::vector<uint8_t> icc(131, 7);
  const std::string xmp = "<x:xmpmeta/>";
  const std::vector<uint8_t> dpi = {0, 0x48, 0, 0, 0, 1, 0, 1, 0, 0x48, 0, 0, 0, 1, 0, 1};
  s.resources = {{1028, iptc, ""}, {1039, icc, ""}, {1060, {xmp.begin(), xmp.end()}, ""}};
  for (bool overrun : {false, true}) {
    SCOPED_TRACE(overrun ? "a size past the section" : "sizes that fit");
    PsdSpec t = s;
    t.resources.push_back({1005, dpi, ""});
    auto bytes = MakePsd(t);
    if (overrun) {
      // The XMP block's size field stands right before its data.
      auto at = std::search(bytes.begin(), bytes.end(), xmp.begin(), xmp.end());
      ASSERT_NE(at, bytes.end());
      const size_t sizeAt = static_cast<size_t>(at - bytes.begin()) - 4;
      bytes[sizeAt] = 0x01;  // 16 MB: past the section and the file
    }
    auto l = ReadBytes(bytes);
    ASSERT_FALSE(l->aborted) << l->reason;
    EXPECT_EQ(l->bitmap.ReadRGBAt(1, 1), (TRGB{3, 2, 1}));
    ASSERT_EQ(l->params.Iptc->GetCount(), 1);
    EXPECT_EQ(l->params.GetInputICC()->GetRawProfile(), icc);
    EXPECT_EQ(l->params.XmpData, overrun ? "" : xmp);
    EXPECT_EQ(l->params.DpiX, overrun ? 96 : 72);
  }
  // Blocks are aligned within their section: colour data of odd length (a
  // duotone's) do not shift them.
  PsdSpec duotone = s;
  duotone.mode = 8;
  duotone.channels = 1;
  duotone.composite = {Flat(2, 2, 9)};
  duotone.colourData = {1, 2, 3};
  duotone.resources.push_back({1005, dpi, ""});
  auto d = ReadBytes(MakePsd(duotone));
  ASSERT_FALSE(d->aborted) << d->reason;
  EXPECT_EQ(d->params.XmpData, xmp);
  EXPECT_EQ(d->params.DpiX, 72);
  EXPECT_EQ(d->bitmap.ReadColorAt(1, 1), (TRGB{9, 9, 9}));
}

// Channel rows of a 5 x 3 RGB document with alpha at 8 or 16 bits: channel
// c's sample at (x, y), and its file rows.
uint16_t Sample(int c, int x, int y) { return static_cast<uint16_t>(c * 20011 + x * 3001 + y * 977 + x * x * 301); }
std::vector<std::vector<uint8_t>> SampleRows(int c, int depth) {
  std::vector<std::vector<uint8_t>> rows(3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint16_t v = Sample(c, x, y);
      rows[y].push_back(static_cast<uint8_t>(v >> 8));
      if (depth == 16) rows[y].push_back(static_cast<uint8_t>(v));
    }
  return rows;
}

PsdSpec OneLayerDocument(int depth, uint16_t compression) {
  PsdSpec s;
  s.depth = static_cast<uint16_t>(depth);
  s.width = 5;
  s.height = 3;
  s.packed = compression == 1;
  s.compositeZip = compression >= 2 ? compression : 0;
  s.composite = {SampleRows(0, depth), SampleRows(1, depth), SampleRows(2, depth)};
  LayerSpec l;
  l.bottom = 3;
  l.right = 5;
  for (int16_t id : {-1, 0, 1, 2})
    l.channels.push_back({id, SampleRows(id < 0 ? 3 : id, depth), compression == 1,
                          static_cast<uint16_t>(compression >= 2 ? compression : 0), depth});
  s.layers = {l};
  return s;
}

void ExpectSamples(TIEBitmap& b, int depth, bool alpha) {
  ASSERT_EQ(b.PixelFormat(), depth == 16 ? ieRGB48 : ie24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      if (depth == 16) {
        ASSERT_EQ(b.ReadRGB48At(x, y), (TRGB48{Sample(0, x, y), Sample(1, x, y), Sample(2, x, y)})) << x << "," << y;
      } else {
        auto hi = [&](int c) { return static_cast<uint8_t>(Sample(c, x, y) >> 8); };
        ASSERT_EQ(b.ReadRGBAt(x, y), (TRGB{hi(2), hi(1), hi(0)})) << x << "," << y;
      }
      if (alpha) {
        ASSERT_EQ(b.AlphaChannel()->Scanline(y)[x], Sample(3, x, y) >> 8) << x << "," << y;
      }
    }
}

// Raw, PackBits, ZIP and ZIP with prediction, in layer channels and in the
// merged picture, at 8 and 16 bits: the same samples.
TEST(PsdReader, ChannelsOfEveryCompression) {
  for (int depth : {8, 16})
    for (uint16_t compression : {0, 1, 2, 3}) {
      SCOPED_TRACE("depth " + std::to_string(depth) + ", compression " + std::to_string(compression));
      const auto bytes = MakePsd(OneLayerDocument(depth, compression));
      auto layers = ReadBytes(bytes, {.loadLayers = true, .nativePixelFormat = true});
      ASSERT_FALSE(layers->aborted) << layers->reason;
      ASSERT_EQ(layers->layers.size(), 1u);
      ExpectSamples(*layers->layers[0].bitmap, depth, true);
      auto merged = ReadBytes(bytes, {.nativePixelFormat = true}, false);
      ASSERT_FALSE(merged->aborted) << merged->reason;
      ExpectSamples(merged->bitmap, depth, false);
      // Beside the merged picture only the layer's transparency is decoded.
      auto alpha = ReadBytes(bytes, {.nativePixelFormat = true, .layerAlphaOnly = true});
      ASSERT_FALSE(alpha->aborted) << alpha->reason;
      ExpectSamples(alpha->bitmap, depth, false);
      ASSERT_EQ(alpha->layers.size(), 1u);
      TIEBitmap* a = alpha->layers[0].bitmap->AlphaChannel();
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->Scanline(2)[4], Sample(3, 4, 2) >> 8);
    }
}

// From a file, a lone layer's alpha is read without its colour channels,
// also when its records are longer than the first piece read of them.
TEST(PsdReader, LoneLayerAlphaFromAFile) {
  TempDir dir;
  for (uint32_t block : {4u, 300000u}) {
    SCOPED_TRACE(block);
    PsdSpec s = OneLayerDocument(8, 2);
    s.layers[0].unusedBlock = block;
    const auto bytes = MakePsd(s);
    const std::string file = dir.Write("one.psd", {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    TFileStream stream(file, fmOpenRead);
    Loaded l;
    TIOProgressRecord progress;
    progress.Aborting = &l.aborted;
    progress.AbortReason = &l.reason;
    ReadPsdStream(stream, l.bitmap, l.params, &l.layers, progress, {.nativePixelFormat = true, .layerAlphaOnly = true});
    ASSERT_FALSE(l.aborted) << l.reason;
    ExpectSamples(l.bitmap, 8, false);
    ASSERT_EQ(l.layers.size(), 1u);
    ASSERT_EQ(l.layers[0].bitmap->PixelFormat(), ie8g);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(l.layers[0].bitmap->AlphaChannel()->Scanline(y)[x], Sample(3, x, y) >> 8);
  }
}

// A layer channel that cannot be decoded is passed over by its declared
// length: the merged picture reads whole (a layer's transparency that is not
// whole is dropped); layers taken as the picture are damaged.
TEST(PsdReader, DamagedLayerChannelsNeverFailTheMergedPicture) {
  const struct {
    const char* name;
    size_t channel;  // 0 is the alpha channel
    std::vector<uint8_t> data;
    const char* reason;
  } cases[] = {
      {"ZIP alpha cut short", 0, {0, 2, 0x78, 0x9C, 0x63, 0x60}, "layer 0 channel -1: ZIP data unreadable"},
      {"ZIP alpha of garbage", 0, {0, 2, 1, 2, 3, 4, 5, 6, 7}, "layer 0 channel -1: ZIP data unreadable"},
      {"unknown compression", 1, {0, 9, 1, 2, 3}, "layer 0 channel 0: compression 9 not supported"},
      {"raw rows cut short", 2, {0, 0, 1, 2, 3}, "layer 0 channel 1: cut short at row 0"},
      {"PackBits row overrun", 0, {0, 1, 0, 2, 0, 2, 0, 2, 0xF0, 1, 0xF0, 1, 0xF0, 1},
       "layer 0 channel -1: row 0: PackBits packets run past their row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PsdSpec s = OneLayerDocument(8, 2);
    s.layers[0].channels[c.channel].data = c.data;
    const auto bytes = MakePsd(s);
    auto merged = ReadBytes(bytes, {.nativePixelFormat = true});
    ASSERT_FALSE(merged->aborted) << merged->reason;
    ExpectSamples(merged->bitmap, 8, false);
    ASSERT_EQ(merged->layers.size(), 1u);
    EXPECT_EQ(merged->layers[0].bitmap->HasAlpha(), c.channel != 0);
    auto layers = ReadBytes(bytes, {.loadLayers = true, .nativePixelFormat = true});
    EXPECT_TRUE(layers->aborted);
    EXPECT_NE(layers->reason.find(c.reason), std::string::npos) << layers->reason;
  }
  // A layer whose data cannot fill its rectangle is dropped beside the
  // merged picture, and refused when it is the picture.
  PsdSpec s = OneLayerDocument(8, 1);
  s.layers[0].bottom = s.layers[0].right = 10000;
  const auto bytes = MakePsd(s);
  auto merged = ReadBytes(bytes, {.nativePixelFormat = true});
  ASSERT_FALSE(merged->aborted) << merged->reason;
  ExpectSamples(merged->bitmap, 8, false);
  EXPECT_TRUE(merged->layers.empty());
  auto layers = ReadBytes(bytes, {.loadLayers = true});
  EXPECT_TRUE(layers->aborted);
  EXPECT_NE(layers->reason.find("rectangle larger than its channel data"), std::string::npos) << layers->reason;
}

TEST(PsdReader, HostileDocumentsAreRefusedWithAReason) {
  PsdSpec base = TwoLayers();
  base.packed = true;
  const auto good = MakePsd(base);
  const size_t layerAt = 26 + 4 + 4;  // no colour data, no resources
  auto u32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> mutate;
    bool loadLayers;
  } cases[] = {
      {"empty", [](auto& b) { b.clear(); }, false},
      {"cut in the header", [](auto& b) { b.resize(20); }, false},
      {"cut in the resources", [](auto& b) { b.resize(30); }, false},
      {"cut in the layer records", [&](auto& b) { b.resize(layerAt + 30); }, true},
      {"cut in the merged rows", [](auto& b) { b.erase(b.end() - 5, b.end()); }, false},
      {"cut in the row table", [&](auto& b) { b.erase(b.end() - 3 * 4 * 5, b.end()); }, false},
      {"huge picture", [&](auto& b) { u32(b, 14, 0x7FFFFFFF); u32(b, 18, 0x7FFFFFFF); }, false},
      {"layer section past the end", [&](auto& b) { u32(b, layerAt, 0x7FFFFFF0); }, false},
      {"layer information past its section", [&](auto& b) { u32(b, layerAt + 4, 0x7FFFFFF0); }, true},
      {"inverted layer rectangle", [&](auto& b) { u32(b, layerAt + 10, 100); }, true},
      {"huge layer rectangle", [&](auto& b) { u32(b, layerAt + 18, 0x7FFFFFFF); u32(b, layerAt + 22, 0x7FFFFFFF); },
       true},
      {"channel length past the section", [&](auto& b) { u32(b, layerAt + 28, 0x7FFFFFF); }, true},
      {"compression 2", [&](auto& b) { b[b.size() - (3 * 4 * 2 + 3 * 4 * 7) - 1] = 2; }, false},
      {"mode 7", [](auto& b) { b[25] = 7; }, false},
      // Layers taken into a view stand on a canvas of the document's size.
      {"huge document around small layers", [&](auto& b) { u32(b, 14, 16000); u32(b, 18, 16000); }, true},
      {"depth 4", [](auto& b) { b[23] = 4; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    c.mutate(bytes);
    auto l = ReadBytes(bytes, {.loadLayers = c.loadLayers});
    EXPECT_TRUE(l->aborted);
    EXPECT_EQ(l->reason.rfind("PSD: ", 0), 0u) << l->reason;
    if (c.name == std::string("huge document around small layers")) {
      EXPECT_TRUE(l->layers.empty());
    }
  }
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------
TEST(PsdWriter, SmallRgbPictureLayout) {
  TIEBitmap b(2, 1, ie24RGB);
  b.WriteRGBAt(0, 0, TRGB{255, 0, 0});  // blue
  b.WriteRGBAt(1, 0, TRGB{0, 0, 255});  // red
  TIOParamsVals params(nullptr);
  params.DpiX = params.DpiY = 300;
  std::vector<TPsdLayer> none;
  const Parsed p = Parse(WriteBytes(b, params, none));
  EXPECT_FALSE(b.HasAlpha());  // the caller's picture is left as it was
  EXPECT_EQ(p.channels, 3);
  EXPECT_EQ(p.mode, 3);
  EXPECT_TRUE(p.colourData.empty());
  ASSERT_TRUE(p.resources.count(1005));
  EXPECT_EQ(p.resources.at(1005)[0], 0x01);  // 300 << 16
  EXPECT_EQ(p.resources.at(1005)[1], 0x2C);
  ASSERT_EQ(p.layers.size(), 1u);
  const ParsedLayer& l = p.layers[0];
  EXPECT_EQ(std::vector<int32_t>({l.top, l.left, l.bottom, l.right}), std::vector<int32_t>({0, 0, 1, 2}));
  EXPECT_EQ(l.ids, (std::vector<int16_t>{-1, 0, 1, 2}));
  // Compression, three row counts, then the red row as one literal packet.
  const std::vector<uint8_t> head(p.composite.begin(), p.composite.begin() + 11);
  EXPECT_EQ(head, (std::vector<uint8_t>{0, 1, 0, 3, 0, 3, 0, 3, 0x01, 0x00, 0xFF}));
}

TEST(PsdWriter, PackBitsRunsAndLiterals) {
  TIEBitmap b(10, 2, ie8g);
  std::memset(b.Scanline(0), 7, 10);
  const uint8_t mixed[10] = {5, 5, 5, 1, 2, 9, 9, 9, 9, 9};
  std::memcpy(b.Scanline(1), mixed, 10);
  TIOParamsVals params(nullptr);
  std::vector<TPsdLayer> none;
  const Parsed p = Parse(WriteBytes(b, params, none));
  // Table: 2 and 8; then F7 07; then a literal of 5 and a run of 5.
  const std::vector<uint8_t> expect = {0, 1, 0, 2, 0, 8, 0xF7, 7, 4, 5, 5, 5, 1, 2, 0xFC, 9};
  EXPECT_EQ(std::vector<uint8_t>(p.composite.begin(), p.composite.end()), expect);
}

TEST(PsdWriter, LayerRecordsNamesFlagsAndMasks) {
  TIEBitmap pic(4, 4, ie24RGB), one(2, 2, ie24RGB), two(3, 1, ie24RGB), mask(2, 2, ie8g);
  std::vector<TPsdLayer> layers(3);
  layers[0].bitmap = &one;
  layers[0].name = "abc";
  layers[1].bitmap = &two;
  layers[1].name = "ab";
  layers[1].visible = false;
  layers[1].posX = 1;
  layers[2].bitmap = &mask;
  layers[2].isMask = true;
  layers[2].posY = 2;
  TIOParamsVals params(nullptr);
  const Parsed p = Parse(WriteBytes(pic, params, layers));
  ASSERT_EQ(p.layers.size(), 2u);
  EXPECT_EQ(p.layers[0].extra.size(), 12u);
  EXPECT_EQ(p.layers[0].flags, 0);
  EXPECT_EQ(p.layers[0].ids, (std::vector<int16_t>{-1, 0, 1, 2}));
  // Mask data of 20 bytes, blending 0, "ab", one padding byte of 1.
  ASSERT_EQ(p.layers[1].extra.size(), 4u + 20 + 4 + 3 + 1);
  EXPECT_EQ(p.layers[1].extra.back(), 1);
  EXPECT_EQ(p.layers[1].flags, 2);
  EXPECT_EQ(p.layers[1].ids, (std::vector<int16_t>{-1, 0, 1, 2, -2}));
  EXPECT_FALSE(one.HasAlpha());
}

TEST(PsdWriter, IndexedPaletteAndThumbnailResources) {
  TIEBitmap b;
  Pattern(b, 5, 3, ie8p);
  TIOParamsVals params(nullptr);
  params.ExifThumbnail = std::make_unique<TIEBitmap>(160, 120, ie24RGB);
  std::vector<TPsdLayer> none;
  const Parsed p = Parse(WriteBytes(b, params, none));
  EXPECT_EQ(p.mode, 2);
  ASSERT_EQ(p.colourData.size(), 768u);
  EXPECT_EQ(p.colourData[256 + 10], 245);  // green of entry 10
  // An opaque picture declares no transparent entry: entry 255 is a colour.
  EXPECT_FALSE(p.resources.count(1047));
  ASSERT_TRUE(p.resources.count(1036));
  TByteReader t(p.resources.at(1036));
  EXPECT_EQ(t.U32BE(), 1u);
  EXPECT_EQ(t.U32BE(), 160u);
  EXPECT_EQ(t.U32BE(), 120u);
  EXPECT_EQ(t.U32BE(), 480u);
  EXPECT_EQ(t.U32BE(), 57600u);

  // The thumbnail reads back, in place of the picture when asked for.
  auto l = ReadBytes([&] {
    std::vector<TPsdLayer> n;
    return WriteBytes(b, params, n);
  }(), {.getThumbnail = true});
  ASSERT_FALSE(l->aborted) << l->reason;
  EXPECT_EQ(l->bitmap.Width(), 160);
  ASSERT_TRUE(l->params.ExifThumbnail);
}

// The resources in their order (resolution, IPTC, profile, thumbnail, XMP),
// the resolution as 16.16 numbers in inches, and progress after each layer
// and each merged channel as a whole percentage.
TEST(PsdWriter, ResourcesInOrderAndProgress) {
  TIEBitmap b;
  Pattern(b, 3, 2, ie24RGB);
  TIOParamsVals params(nullptr);
  params.SetDpiX(300);
  params.SetDpiY(150);
  params.Iptc->AddDataset(2, 120, 2, "hi");
  const std::vector<uint8_t> icc(40, 9);
  params.GetInputICC()->LoadFromBuffer(icc.data(), static_cast<int64_t>(icc.size()));
  params.ExifThumbnail = std::make_unique<TIEBitmap>(4, 4, ie24RGB);
  params.XmpData = "<x/>";
  std::vector<TPsdLayer> layers(2);
  for (TPsdLayer& l : layers) {
    l.ownBitmap = std::make_unique<TIEBitmap>();
    Pattern(*l.ownBitmap, 2, 2, ie24RGB);
    l.bitmap = l.ownBitmap.get();
  }
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  std::vector<int32_t> reported;
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  progress.OnProgress = [&](TObject*, int32_t per) { reported.push_back(per); };
  WritePsdStream(ms, params, progress, layers, b);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(reported, (std::vector<int32_t>{0, 50, 0, 33, 66}));
  const auto bytes = ms.Bytes();
  const std::vector<uint8_t> v(bytes.begin(), bytes.end());
  TByteReader r(v);
  r.Skip(26);
  r.Skip(r.U32BE());
  TByteReader res = r.Sub(r.U32BE());
  std::vector<uint16_t> ids;
  while (res.Remaining() >= 12) {
    if (res.Position() & 1) res.Skip(1);
    res.Skip(4);
    ids.push_back(res.U16BE());
    EXPECT_EQ(res.U16BE(), 0) << "an empty name";
    const auto d = res.Bytes(res.U32BE());
    if (ids.back() == 1005) {
      TByteReader f(d);
      EXPECT_EQ(f.U32BE(), 300u << 16);
      EXPECT_EQ(f.U16BE(), 1);
      EXPECT_EQ(f.U16BE(), 1);
      EXPECT_EQ(f.U32BE(), 150u << 16);
    }
    if (ids.back() == 1039) {
      EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.end()), icc);
    }
  }
  EXPECT_EQ(ids, (std::vector<uint16_t>{1005, 1028, 1039, 1036, 1060}));
}

// The transparent entry declared is the one whose pixels are all fully
// transparent; it reads back as the picture's transparency.
TEST(PsdWriter, TransparentEntryOnlyWhereThePictureHasOne) {
  TIEBitmap b(4, 2, ie8p);
  for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, TRGB{static_cast<uint8_t>(i), 0, 0});
  const uint8_t index[2][4] = {{255, 7, 255, 3}, {7, 3, 3, 255}};
  for (int y = 0; y < 2; ++y) std::memcpy(b.Scanline(y), index[y], 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> alpha;  // per pixel, row after row; empty: none
    int declared;               // -1: no resource
  } cases[] = {
      {"opaque", {}, -1},
      {"entry 7 transparent", {255, 0, 255, 255, 0, 255, 255, 255}, 7},
      // Entry 3 also holds a visible pixel: no entry can stand for the
      // transparency.
      {"entry shared with visible pixels", {255, 255, 255, 0, 255, 255, 255, 255}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.RemoveAlpha();
    if (!c.alpha.empty())
      for (int y = 0; y < 2; ++y) std::memcpy(b.GetAlphaBitmap()->Scanline(y), c.alpha.data() + 4 * y, 4);
    TIOParamsVals params(nullptr);
    std::vector<TPsdLayer> none;
    const auto bytes = WriteBytes(b, params, none);
    const Parsed p = Parse(bytes);
    if (c.declared < 0) {
      EXPECT_FALSE(p.resources.count(1047));
    } else {
      ASSERT_TRUE(p.resources.count(1047));
      EXPECT_EQ(p.resources.at(1047), (std::vector<uint8_t>{0, static_cast<uint8_t>(c.declared)}));
    }
    auto l = ReadBytes(bytes, {.nativePixelFormat = true}, false);
    ASSERT_FALSE(l->aborted) << l->reason;
    EXPECT_EQ(l->bitmap.GetPaletteEntry(255), (TRGB{255, 0, 0}));
    EXPECT_EQ(l->bitmap.HasAlpha() && !l->bitmap.AlphaChannel()->GetAllOpaque(), c.declared >= 0);
  }
}

// Every mode and depth, with two layers and a mask, read back exactly.
TEST(PsdWriter, RoundTripsOfEveryModeWithLayers) {
  for (TIEBitmapPixelFormat pf : {ie1g, ie8p, ie8g, ieGray16, ie24RGB, ieCMYK, ieRGB48, ieCIELab, ieRGB32}) {
    SCOPED_TRACE(static_cast<int>(pf));
    TIEBitmap pic, one, two, mask;
    Pattern(pic, 37, 11, pf);
    const TIEBitmapPixelFormat layerPf = pf == ieRGB32 ? ie24RGB : pf;
    Pattern(one, 9, 5, layerPf, 3);
    Pattern(two, 4, 7, layerPf, 9);
    Pattern(mask, 3, 3, ie8g, 1);
    TIEBitmap* oa = one.GetAlphaBitmap();
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) oa->Scanline(y)[x] = static_cast<uint8_t>(x * 20 + y);
    std::vector<TPsdLayer> layers(3);
    layers[0].bitmap = &one;
    layers[0].posX = 3;
    layers[0].posY = 2;
    layers[0].name = "one";
    layers[0].opacity = 200;
    layers[1].bitmap = &two;
    layers[1].visible = false;
    layers[2].bitmap = &mask;
    layers[2].isMask = true;
    layers[2].posX = 1;
    TIOParamsVals params(nullptr);
    params.XmpData = "<x:xmpmeta/>";
    const auto bytes = WriteBytes(pic, params, layers);

    auto merged = ReadBytes(bytes, {.nativePixelFormat = true});
    ASSERT_FALSE(merged->aborted) << merged->reason;
    EXPECT_EQ(merged->params.XmpData, "<x:xmpmeta/>");
    if (pf == ieRGB32) {
      // The fourth byte travels as the fourth channel: alpha.
      ASSERT_EQ(merged->bitmap.PixelFormat(), ie24RGB);
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x) {
          const uint8_t* s = pic.Scanline(y) + 4 * x;
          ASSERT_EQ(merged->bitmap.ReadRGBAt(x, y), (TRGB{s[0], s[1], s[2]}));
          ASSERT_EQ(merged->bitmap.AlphaChannel()->Scanline(y)[x], s[3]);
        }
    } else {
      EXPECT_TRUE(SamePixels(pic, merged->bitmap));
      for (int i = 0; pf == ie8p && i < 256; ++i) ASSERT_EQ(merged->bitmap.GetPaletteEntry(i), pic.GetPaletteEntry(i));
    }

    auto l = ReadBytes(bytes, {.loadLayers = true, .nativePixelFormat = true});
    ASSERT_FALSE(l->aborted) << l->reason;
    ASSERT_EQ(l->layers.size(), 3u);
    EXPECT_TRUE(SamePixels(one, *l->layers[0].bitmap));
    EXPECT_TRUE(SamePixels(two, *l->layers[1].bitmap));
    EXPECT_TRUE(SamePixels(mask, *l->layers[2].bitmap));
    EXPECT_EQ(l->layers[0].name, "one");
    EXPECT_EQ(l->layers[0].opacity, 200);
    EXPECT_EQ(l->layers[0].posX, 3);
    EXPECT_FALSE(l->layers[1].visible);
    EXPECT_TRUE(l->layers[2].isMask);
    EXPECT_EQ(l->layers[2].posX, 1);
    if (pf == ie1g) continue;  // one-bit pictures keep no transparency
    for (int y = 0; y < 5; ++y)
      ASSERT_EQ(0, std::memcmp(l->layers[0].bitmap->AlphaChannel()->Scanline(y), oa->Scanline(y), 9));
  }
}

// What a document cannot hold is refused and nothing is written: a picture
// without a colour mode, and a layer whose rectangle reaches past the signed
// 32-bit sides of the file.
TEST(PsdWriter, RefusesWhatADocumentCannotHold) {
  TIEBitmap layer(4, 2, ie24RGB), mask(2, 2, ie8g);
  const struct {
    const char* name;
    TIEBitmapPixelFormat format;
    int32_t posX, posY;
    bool isMask;
  } cases[] = {{"layer past the right", ie24RGB, INT32_MAX - 3, 0, false},
               {"layer past the bottom", ie24RGB, 0, INT32_MAX - 1, false},
               {"mask past the right", ie24RGB, INT32_MAX, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b(3, 3, c.format);
    std::vector<TPsdLayer> layers(c.isMask ? 2 : 1);
    if (!layers.empty()) {
      layers[0].bitmap = &layer;
      layers[0].posX = c.isMask ? 0 : c.posX;
      layers[0].posY = c.isMask ? 0 : c.posY;
    }
    if (c.isMask) {
      layers[1].bitmap = &mask;
      layers[1].isMask = true;
      layers[1].posX = c.posX;
    }
    TIOParamsVals params(nullptr);
    TMemoryStream ms;
    std::atomic<bool> aborted{false};
    TIOProgressRecord progress;
    progress.Aborting = &aborted;
    WritePsdStream(ms, params, progress, layers, b);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(ms.Size(), 0);
  }
  // A picture of a layout the format has no mode for (float grey) is written
  // as colour.
  TIEBitmap grey(3, 3, ie32f);
  std::vector<TPsdLayer> none;
  TIOParamsVals params(nullptr);
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  WritePsdStream(ms, params, progress, none, grey);
  EXPECT_FALSE(aborted);
  EXPECT_GT(ms.Size(), 0);
}

TEST(PsdFilter, ThroughTheComponentWithAlpha) {
  IERegisterFormatFilters();
  TempDir dir;
  TIEBitmap src, back;
  Pattern(src, 20, 10, ie24RGB);
  TIEBitmap* a = src.GetAlphaBitmap();
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(x * 12);
  a->RecheckAllOpaque();
  TDudarEzIO io;
  io.AttachBitmap(&src);
  io.SaveToFile(dir.File("a.psd"));
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  TDudarEzIO in;
  in.AttachBitmap(&back);
  in.LoadFromFile(dir.File("a.psd"));
  ASSERT_FALSE(in.Aborting()) << in.GetAbortReason();
  EXPECT_EQ(in.Params().FileType, ioftPsd);
  EXPECT_TRUE(SamePixels(src, back));
  ASSERT_TRUE(back.HasAlpha());
  for (int y = 0; y < 10; ++y) ASSERT_EQ(0, std::memcmp(back.AlphaChannel()->Scanline(y), a->Scanline(y), 20));
}

// A view's layers reach it through the hooks it installs, and go back out.
TEST(PsdFilter, LayersThroughTheViewHooks) {
  IERegisterFormatFilters();
  struct Restore {
    ~Restore() { IESetPsdLayerHooks({}); }
  } restore;
  std::vector<TPsdLayer> got;
  TIEBitmap viewLayer;
  Pattern(viewLayer, 5, 4, ie24RGB, 7);
  IESetPsdLayerHooks({.ViewTakesLayers = [](TDudarEzIO&) { return true; },
                      .LoadLayers = [&](TDudarEzIO&, std::vector<TPsdLayer>& layers) { got = std::move(layers); },
                      .GatherLayers =
                          [&](TDudarEzIO&, std::vector<TPsdLayer>& layers, TIEBitmap& merged) {
                            TPsdLayer l;
                            l.bitmap = &viewLayer;
                            l.posX = 2;
                            l.name = "view";
                            layers.push_back(std::move(l));
                            Pattern(merged, 8, 6, ie24RGB, 1);
                            return true;
                          },
                      .RemoveLayers = nullptr});
  TempDir dir;
  TIEBitmap pic;
  Pattern(pic, 3, 3, ie24RGB);
  TDudarEzIO io;
  io.AttachBitmap(&pic);
  io.SaveToFile(dir.File("v.psd"));
  ASSERT_FALSE(io.Aborting());
  io.Params().PsdLoadLayers = true;
  io.LoadFromFile(dir.File("v.psd"));
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "view");
  EXPECT_EQ(got[0].posX, 2);
  EXPECT_TRUE(SamePixels(*got[0].bitmap, viewLayer));
  // Without PsdLoadLayers the merged picture is read.
  io.Params().PsdLoadLayers = false;
  got.clear();
  io.LoadFromFile(dir.File("v.psd"));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(pic.Width(), 8);
}

// Documents ImageMagick writes, with layers, read to the pixels it reads.
TEST(PsdFilter, DocumentsWrittenByImageMagick) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  const struct {
    const char* name;
    const char* args;
    int tolerance;  // 16-bit samples: we keep the high byte, it rounds
  } cases[] = {
      {"rgb", "-size 40x30 gradient:red-blue \\( -size 16x8 xc:green \\) \\( -size 40x30 plasma:fractal \\) -depth 8",
       0},
      {"rgb 16 bits", "-size 33x17 gradient:yellow-navy -depth 16 \\( -size 5x5 xc:white \\)", 1},
      {"gray", "-size 25x12 gradient:white-black -colorspace gray \\( -size 7x3 xc:gray40 -colorspace gray \\) -depth 8",
       0},
      {"rgb with alpha", "-size 30x20 gradient:red-none \\( -size 10x10 xc:#00ff0080 \\) -depth 8", 0},
      // Two different colour conversions.
      {"cmyk", "-size 21x13 gradient:cyan-magenta -colorspace cmyk \\( -size 6x6 xc:yellow -colorspace cmyk \\) -depth 8",
       2},
      {"gray 16 bits", "-size 21x13 gradient:white-black -colorspace gray -depth 16 \\( -size 5x5 xc:gray20 \\)", 1},
      {"black and white", "-size 20x10 pattern:checkerboard -monochrome", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("im.psd");
    ASSERT_TRUE(extools::Run(std::string("convert -seed 3 ") + c.args + " '" + file + "'"));
    const auto theirs = extools::Capture("convert '" + file + "[0]' -colorspace sRGB -depth 8 rgba:- 2>/dev/null");
    auto l = ReadBytes(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted) << l->reason;
    ASSERT_EQ(l->bitmap.PixelFormat(), ie24RGB);
    const int w = l->bitmap.Width(), h = l->bitmap.Height();
    ASSERT_EQ(theirs.size(), static_cast<size_t>(w) * h * 4);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB p = l->bitmap.ReadRGBAt(x, y);
        const uint8_t* t = theirs.data() + (static_cast<size_t>(y) * w + x) * 4;
        const uint8_t alpha = l->bitmap.HasAlpha() ? l->bitmap.AlphaChannel()->Scanline(y)[x] : 255;
        worst = std::max(worst, std::abs(alpha - t[3]));
        // Translucent colour is matted in the file and unmatted by the
        // other reader: compared where the picture is opaque.
        if (t[3] == 255) worst = std::max({worst, std::abs(p.r - t[0]), std::abs(p.g - t[1]), std::abs(p.b - t[2])});
      }
    EXPECT_LE(worst, c.tolerance);
  }
}


// Any document ImageMagick writes from a PNG is read through the component
// to the pixels and transparency of its source, and to those ImageMagick
// and Pillow read from the document where they read it (ImageMagick 6 reads
// neither its own indexed documents nor the alpha of its grey ones, Pillow no
// grey document with alpha and no 16-bit or CMYK one alike). Its one
// layer has ZIP channels, its merged picture PackBits rows.
TEST(PsdFilter, DocumentsImageMagickConvertsFromPng) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const bool pillow = extools::Run("/usr/bin/python3 -c 'import PIL'");
  IERegisterFormatFilters();
  TempDir dir;
  const struct {
    const char* name;
    const char* png;      // the PNG source
    const char* convert;  // options of the conversion to PSD
    bool magickReads, pillowReads;
    int tolerance;
  } cases[] = {
      {"rgb 8 bits", "-size 40x30 gradient:red-blue plasma:fractal -append -depth 8", "", true, true, 0},
      // 16-bit samples: we keep the high byte, the others round.
      {"rgb 16 bits", "-size 40x30 gradient:red-blue plasma:fractal -append -depth 16", "", true, false, 1},
      {"rgb with alpha", "-size 40x30 gradient:red-none plasma:fractal -append -depth 8", "", true, true, 0},
      {"grey", "-size 40x30 gradient:white-black -colorspace gray -depth 8", "", true, true, 0},
      {"grey 16 bits", "-size 40x30 gradient:white-black -colorspace gray -depth 16", "", true, false, 1},
      {"grey with alpha", "-size 40x30 gradient:white-none -colorspace gray -depth 8", "", false, false, 0},
      {"palette", "-size 40x30 gradient:red-blue -colors 16 -depth 8", "", false, true, 0},
      // Two different colour conversions.
      {"cmyk", "-size 40x30 gradient:cyan-magenta -depth 8", "-colorspace cmyk", true, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = dir.File("src.png"), psd = dir.File("im.psd");
    ASSERT_TRUE(extools::Run(std::string("convert -seed 5 ") + c.png + " '" + png + "'"));
    ASSERT_TRUE(extools::Run("convert '" + png + "' " + c.convert + " '" + psd + "'"));
    TIEBitmap got;
    TDudarEzIO io;
    io.AttachBitmap(&got);
    io.LoadFromFile(psd);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    const int w = got.Width(), h = got.Height();
    std::vector<std::pair<std::string, std::vector<uint8_t>>> references = {
        {"source", extools::Capture("convert '" + png + "' -depth 8 rgba:- 2>/dev/null")}};
    if (c.magickReads)
      references.push_back(
          {"ImageMagick", extools::Capture("convert '" + psd + "[0]' -colorspace sRGB -depth 8 rgba:- 2>/dev/null")});
    if (pillow && c.pillowReads)
      references.push_back({"Pillow", extools::Capture("/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
                                                       "sys.stdout.buffer.write(Image.open('" + psd +
                                                       "').convert('RGBA').tobytes())\"")});
    for (const auto& [who, theirs] : references) {
      SCOPED_TRACE(who);
      ASSERT_EQ(theirs.size(), static_cast<size_t>(w) * h * 4);
      int worst = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const TRGB p = got.ReadRGBAt(x, y);
          const uint8_t* t = theirs.data() + (static_cast<size_t>(y) * w + x) * 4;
          const uint8_t alpha = got.HasAlpha() ? got.AlphaChannel()->Scanline(y)[x] : 255;
          worst = std::max(worst, std::abs(alpha - t[3]));
          // Translucent colour is matted in the merged picture and unmatted
          // by the others: compared where the picture is opaque.
          if (t[3] == 255) worst = std::max({worst, std::abs(p.r - t[0]), std::abs(p.g - t[1]), std::abs(p.b - t[2])});
        }
      EXPECT_LE(worst, c.tolerance);
    }
  }
}

// A picture of four bytes a pixel keeps its colours: red, green and blue
// are its bytes 2, 1, 0 as in a 24-bit picture.
TEST(PsdFilter, FourByteRgbPictureReadsAsItsColours) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  TIEBitmap b(7, 5, ieRGB32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      uint8_t* p = b.Scanline(y) + 4 * x;
      p[0] = static_cast<uint8_t>(30 * x), p[1] = static_cast<uint8_t>(50 * y), p[2] = static_cast<uint8_t>(200 - x);
      p[3] = 255;
    }
  TIOParamsVals params(nullptr);
  std::vector<TPsdLayer> none;
  const auto bytes = WriteBytes(b, params, none);
  const std::string file = dir.File("rgb32.psd");
  {
    TFileStream f(file, fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  const auto theirs = extools::Capture("convert '" + file + "[0]' -depth 8 rgb:- 2>/dev/null");
  ASSERT_EQ(theirs.size(), 7u * 5 * 3);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const uint8_t* p = b.Scanline(y) + 4 * x;
      const uint8_t* t = theirs.data() + (static_cast<size_t>(y) * 7 + x) * 3;
      ASSERT_EQ(std::vector<int>({t[0], t[1], t[2]}), std::vector<int>({p[2], p[1], p[0]})) << x << "," << y;
    }
}

// A one-bit picture is written with its layer, which ImageMagick reads.
TEST(PsdFilter, OneBitPictureWithItsLayer) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  TIEBitmap b;
  Pattern(b, 21, 9, ie1g);
  TIOParamsVals params(nullptr);
  std::vector<TPsdLayer> none;
  const auto bytes = WriteBytes(b, params, none);
  const Parsed p = Parse(bytes);
  ASSERT_EQ(p.layers.size(), 1u);
  EXPECT_EQ(p.layers[0].ids, (std::vector<int16_t>{-1, 0}));
  const std::string file = dir.File("one.psd");
  {
    TFileStream f(file, fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  for (const std::string& which : {std::string("[0]"), std::string("[1]")}) {
    SCOPED_TRACE(which);
    const auto theirs = extools::Capture("convert '" + file + which + "' -depth 8 gray:- 2>/dev/null");
    ASSERT_EQ(theirs.size(), 21u * 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 21; ++x)
        ASSERT_EQ(theirs[static_cast<size_t>(y) * 21 + x], b.ReadColorAt(x, y).r) << x << "," << y;
  }
}

}  // namespace

namespace {

// Every mode the writer makes, with the picture as its layer, reads in
// ImageMagick as the picture's colours (the merged picture and the layer);
// an indexed document, which ImageMagick does not read, in Pillow.
TEST(PsdFilter, EveryModeWrittenReadsAlikeInOtherPrograms) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const bool pillow = extools::Run("/usr/bin/python3 -c 'import PIL'");
  TempDir dir;
  const struct {
    TIEBitmapPixelFormat pf;
    // 16-bit samples: we keep the high byte, ImageMagick rounds; Lab goes
    // through two different conversions to colour.
    int tolerance;
  } cases[] = {{ie8g, 0}, {ieGray16, 1}, {ie24RGB, 0}, {ieRGB48, 1}, {ie8p, 0}, {ieCMYK, 1}, {ieCIELab, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pf));
    if (c.pf == ie8p && !pillow) continue;
    TIEBitmap b;
    Pattern(b, 13, 7, c.pf);
    TIOParamsVals params(nullptr);
    std::vector<TPsdLayer> none;
    const auto bytes = WriteBytes(b, params, none);
    const std::string file = dir.File("mode.psd");
    {
      TFileStream f(file, fmCreate);
      f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    const std::vector<std::string> parts =
        c.pf == ie8p ? std::vector<std::string>{""} : std::vector<std::string>{"[0]", "[1]"};
    for (const std::string& which : parts) {
      SCOPED_TRACE(which);
      const auto theirs =
          c.pf == ie8p
              ? extools::Capture("/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
                                 "sys.stdout.buffer.write(Image.open('" + file + "').convert('RGB').tobytes())\"")
              : extools::Capture("convert '" + file + which + "' -colorspace sRGB -depth 8 rgb:- 2>/dev/null");
      ASSERT_EQ(theirs.size(), 13u * 7 * 3);
      int worst = 0;
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
          const TRGB p = b.ReadColorAt(x, y);
          const uint8_t* t = theirs.data() + (static_cast<size_t>(y) * 13 + x) * 3;
          worst = std::max({worst, std::abs(p.r - t[0]), std::abs(p.g - t[1]), std::abs(p.b - t[2])});
        }
      EXPECT_LE(worst, c.tolerance);
    }
  }
}

}  // namespace

namespace {

// The metadata a document is written with reads back in exiftool as set,
// and its validation finds nothing to warn of.
TEST(PsdFilter, MetadataWrittenReadsInExiftool) {
  if (!extools::Have("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  TempDir dir;
  TIEBitmap b;
  Pattern(b, 9, 5, ie24RGB);
  TIOParamsVals params(nullptr);
  params.SetDpiX(300);
  params.SetDpiY(150);
  params.Iptc->AddDataset(2, 120, 7, "caption");
  params.XmpData =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/x</dc:format>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
  params.ExifThumbnail = std::make_unique<TIEBitmap>(16, 12, ie24RGB);
  std::vector<TPsdLayer> none;
  const auto bytes = WriteBytes(b, params, none);
  const std::string file = dir.File("meta.psd");
  {
    TFileStream f(file, fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  const auto out = extools::Capture("exiftool -validate -warning -a -s -XResolution -YResolution -Caption-Abstract "
                                    "-Format -ImageWidth -PhotoshopThumbnail '" + file + "' 2>&1");
  const std::string text(out.begin(), out.end());
  EXPECT_NE(text.find("Validate                        : OK"), std::string::npos) << text;
  EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
  EXPECT_NE(text.find("XResolution                     : 300"), std::string::npos) << text;
  EXPECT_NE(text.find("YResolution                     : 150"), std::string::npos) << text;
  EXPECT_NE(text.find("Caption-Abstract                : caption"), std::string::npos) << text;
  EXPECT_NE(text.find("Format                          : image/x"), std::string::npos) << text;
  EXPECT_NE(text.find("ImageWidth                      : 9"), std::string::npos) << text;
  EXPECT_NE(text.find("PhotoshopThumbnail              : (Binary data"), std::string::npos) << text;
}

}  // namespace

namespace {

// A document cut anywhere never reads as a whole merged picture: every length
// short of the file is refused with a reason, in every mode the writer makes.
TEST(PsdReader, EveryCutOfAWrittenDocumentIsRefused) {
  for (TIEBitmapPixelFormat pf : {ie24RGB, ie8g, ieRGB48, ieCMYK, ie1g, ie8p}) {
    TIEBitmap b;
    Pattern(b, 9, 4, pf);
    TIOParamsVals params(nullptr);
    params.XmpData = "<x/>";
    std::vector<TPsdLayer> none;
    const std::vector<uint8_t> whole = WriteBytes(b, params, none);
    ASSERT_FALSE(ReadBytes(whole)->aborted) << pf;
    size_t accepted = 0;
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      auto l = ReadBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
      if (!l->aborted) {
        ++accepted;
        ADD_FAILURE() << "pixel format " << pf << " cut at " << cut << " of " << whole.size() << " read as whole";
      }
      if (accepted > 3) break;
    }
  }
}

}  // namespace
