// The watermark library's Paint Shop Pro reader.
#include <gtest/gtest.h>

#include <zlib.h>

#include "reader_test_util.h"
#include "watermark/psp_picture.h"

namespace {

using namespace reader_test;

// Type 1, 2 and 3 planes come back as red, green and blue; type 0 holds the palette indices of an
// 8-bit picture, or the alpha when it is a fourth plane.
struct PspChannel {
  uint16_t type = 0;
  Bytes data{};  // as stored (compressed when the file is)
  // Written to the file as given, never derived from the data, so a case can state a plane size
  // that its bytes don't match.
  uint32_t uncompressed = 0;
  uint32_t extraInfo = 0;  // bytes of a longer channel information chunk
};

struct PspLayer {
  uint8_t type = 0;
  std::vector<PspChannel> channels{};
};

struct PspSpec {
  uint16_t major = 5;
  int32_t width = 2, height = 2;
  uint16_t compression = 0, depth = 24;
  uint8_t grey = 0;
  uint32_t paletteCount = 0;  // entry i: blue i, green 2 i, red 3 i
  std::vector<PspLayer> layers{};
  // Puts a block of another type ahead of the layers inside the layer start block; the picture is
  // then expected to load as black.
  bool otherSubBlockFirst = false;
  bool paletteAfterLayers = false;
};

void le16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void le32(Bytes& b, uint32_t v) { le16(b, v & 0xFFFF), le16(b, v >> 16); }

// Builds a file as a 32-byte signature, a 4-byte version, then blocks for the attributes, palette
// and layers. Tests that patch or cut the bytes count on this order and these sizes, so a change
// here moves their offsets.
Bytes MakePsp(const PspSpec& s) {
  const bool v3 = s.major == 3;
  auto block = [&](uint16_t type, const Bytes& data) {
    Bytes b{'~', 'B', 'K', 0};
    le16(b, type);
    // A version 3 block header carries the length twice and takes 14 bytes; the later form takes
    // 10.
    if (v3) le32(b, static_cast<uint32_t>(data.size()));
    le32(b, static_cast<uint32_t>(data.size()));
    return b + data;
  };
  const std::string signature = "Paint Shop Pro Image File";
  Bytes out(signature.begin(), signature.end());
  // The signature text is 25 characters; zeros fill it to the fixed 32.
  out.resize(32, 0);
  le16(out, s.major), le16(out, 0);
  Bytes attr;
  // The length counts itself: 4 here plus the 42 bytes of fields below. Version 3 has no such
  // prefix, so its block holds just the 42.
  if (!v3) le32(attr, 46);
  le32(attr, static_cast<uint32_t>(s.width)), le32(attr, static_cast<uint32_t>(s.height));
  const double res = 72;
  attr.insert(attr.end(), reinterpret_cast<const uint8_t*>(&res), reinterpret_cast<const uint8_t*>(&res) + 8);
  attr.push_back(1);
  le16(attr, s.compression), le16(attr, s.depth), le16(attr, 1), le32(attr, 0);
  attr.push_back(s.grey);
  le32(attr, 0), le32(attr, 0), le16(attr, 1), le32(attr, 0);
  out = out + block(0, attr);
  Bytes pal;
  if (s.paletteCount) {
    if (!v3) le32(pal, 8);
    le32(pal, s.paletteCount);
    // Values wrap at a byte, which the low indices used by the tests don't reach: entry 1 is
    // stored as 1, 2, 3 and reads back as RGB(3, 2, 1).
    for (uint32_t i = 0; i < s.paletteCount; ++i) pal.insert(pal.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), 0});
    if (!s.paletteAfterLayers) out = out + block(2, pal);
  }
  Bytes start;
  if (s.otherSubBlockFirst) start = start + block(9, {1, 2, 3});
  for (const PspLayer& l : s.layers) {
    Bytes layer;
    Bytes info(115, 0);
    info[0] = l.type;
    if (v3) {
      // Version 3 stores the name in a fixed 256-byte field and has no chunk lengths around the
      // layer information.
      layer.resize(256, 'n');
      layer = layer + info;
    } else {
      // The chunk length, 122, covers itself, the 2-byte name length, the one-letter name and the
      // 115 bytes of information.
      le32(layer, 4 + 2 + 1 + 115), le16(layer, 1), layer.push_back('n');
      layer = layer + info;
      // A second chunk: its own length and the two 16-bit counts written next, 8 bytes in all.
      le32(layer, 8);
    }
    le16(layer, 1), le16(layer, static_cast<uint32_t>(l.channels.size()));
    for (const PspChannel& c : l.channels) {
      Bytes ch;
      // The plain chunk is 16 bytes: this length, two 32-bit sizes and two 16-bit fields. With
      // extraInfo 6 it says 22 and six filler bytes follow, so a reader that assumed 16 would take
      // 0xEE for pixels.
      if (!v3) le32(ch, 16 + c.extraInfo);
      le32(ch, static_cast<uint32_t>(c.data.size())), le32(ch, c.uncompressed), le16(ch, 1), le16(ch, c.type);
      ch.insert(ch.end(), c.extraInfo, 0xEE);
      layer = layer + block(5, ch + c.data);
    }
    start = start + block(4, layer);
  }
  out = out + block(3, start);
  if (s.paletteCount && s.paletteAfterLayers) out = out + block(2, pal);
  return out;
}

// compressBound gives the worst-case size; compress then sets size to what it really wrote, and
// the buffer is trimmed to that.
Bytes deflate(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  compress(out.data(), &size, raw.data(), raw.size());
  out.resize(size);
  return out;
}

uint32_t px(const TBitmap& b, int x, int y) { return static_cast<uint32_t>(b.PixelColor(x, y)); }

// Planes of a 2 x 2 picture, row by row: the first pixel is RGB(1, 5, 9) and the last RGB(4, 8,
// 12).
const std::vector<PspChannel> kRgb = {{.type = 1, .data = {1, 2, 3, 4}, .uncompressed = 4},
                                      {.type = 2, .data = {5, 6, 7, 8}, .uncompressed = 4},
                                      {.type = 3, .data = {9, 10, 11, 12}, .uncompressed = 4}};

}  // namespace

TEST(PspPicture, LayersChannelsAndPalettes) {
  std::vector<PspChannel> deflated;
  for (const PspChannel& c : kRgb) deflated.push_back({c.type, deflate(c.data), 4});
  deflated.push_back({0, deflate({0, 50, 100, 200}), 4});
  std::vector<PspChannel> longInfo = kRgb;
  for (PspChannel& c : longInfo) c.extraInfo = 6;
  struct Case {
    const char* name;
    PspSpec spec;
    TPixelFormat pf;
    uint32_t first, last;
  };
  // In the run-length case a count byte above 128 repeats the next byte: 0x84 is 128 + 4, so
  // {0x84, 7} gives four sevens. A smaller count copies that many bytes, so blue is 1, 2, 3, 4.
  // The layer of type 1 in front has no channels and must be passed over.
  const Case cases[] = {
      {"24-bit raw", {.layers = {{.channels = kRgb}}}, pf24bit, RGB(1, 5, 9), RGB(4, 8, 12)},
      {"24-bit deflated with a fourth channel", {.compression = 2, .layers = {{.channels = deflated}}}, pf32bit,
       RGB(1, 5, 9), RGB(4, 8, 12)},
      {"longer channel information chunks", {.layers = {{.channels = longInfo}}}, pf24bit, RGB(1, 5, 9),
       RGB(4, 8, 12)},
      {"8-bit palette", {.depth = 8, .paletteCount = 256, .layers = {{.channels = {{0, {1, 2, 3, 4}, 4}}}}}, pf8bit,
       RGB(3, 2, 1), RGB(12, 8, 4)},
      {"palette block after the layers",
       {.depth = 8, .paletteCount = 256, .layers = {{.channels = {{0, {1, 2, 3, 4}, 4}}}}, .paletteAfterLayers = true},
       pf8bit, RGB(3, 2, 1), RGB(12, 8, 4)},
      {"palette of more than 256 entries", {.depth = 8, .paletteCount = 300, .layers = {{.channels = {{0, {1, 2, 3, 4}, 4}}}}},
       pf8bit, RGB(3, 2, 1), RGB(12, 8, 4)},
      {"version 3, run-length, first raster layer",
       {.major = 3, .compression = 1,
        .layers = {{.type = 1, .channels = {}},
                   {.type = 0, .channels = {{1, {0x84, 7}, 4}, {2, {0x84, 8}, 4}, {3, {4, 1, 2, 3, 4}, 4}}}}},
       pf24bit, RGB(7, 8, 1), RGB(7, 8, 4)},
      {"layer start block without a layer first", {.layers = {{.channels = kRgb}}, .otherSubBlockFirst = true},
       pf24bit, RGB(0, 0, 0), RGB(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = Load<TPSPGraphic>(MakePsp(c.spec));
    ASSERT_EQ(g->PixelFormat(), c.pf);
    ASSERT_EQ(g->Width(), 2);
    EXPECT_EQ(px(*g, 0, 0), c.first);
    EXPECT_EQ(px(*g, 1, 1), c.last);
  }
  // The fourth channel is kept as alpha.
  auto g = Load<TPSPGraphic>(MakePsp(cases[1].spec));
  // At 4 bytes a pixel, byte 3 is the first pixel's alpha and byte 7 the second's, here the
  // plane's first and last values, 0 and 200.
  EXPECT_EQ(g->ScanLine(0)[3], 0);
  EXPECT_EQ(g->ScanLine(1)[7], 200);
  EXPECT_EQ(g->GetImageProperties().FormatVersion, 5u);
  EXPECT_EQ(g->GetImageProperties().Compression, icDeflate);
}

TEST(PspPicture, HostileFiles) {
  const std::string invalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected PSP image format.";
  std::vector<PspChannel> noBlue(kRgb.begin(), kRgb.begin() + 2);
  std::vector<PspChannel> shortPlane = kRgb;
  // The plane states 3 bytes where 2 x 2 pixels need 4, although 4 are stored.
  shortPlane[2].uncompressed = 3;
  Bytes notPsp = MakePsp({.layers = {{.channels = kRgb}}});
  notPsp[3] = 'X';
  Bytes brokenBlock = MakePsp({.layers = {{.channels = kRgb}}});
  // 36 bytes of signature and version, a 10-byte block header and 46 bytes of attributes come
  // before it.
  brokenBlock[36 + 10 + 46] = 'X';  // the layer start block's identifier
  Bytes cut = MakePsp({.layers = {{.channels = kRgb}}});
  // Takes the last plane's 4 pixel bytes and one byte of its channel information, so the read
  // fails within that record.
  cut.erase(cut.end() - 5, cut.end());
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {"not the signature", notPsp, invalid},
      {"version 2", MakePsp({.major = 2}), invalid},
      {"JPEG channels", MakePsp({.compression = 3, .layers = {{.channels = kRgb}}}),
       "EInvalidGraphic: Cannot load image. The compression scheme is not supported for PSP files."},
      {"unknown compression", MakePsp({.compression = 9, .layers = {{.channels = kRgb}}}),
       "EInvalidGraphic: Cannot load image. The compression scheme is not supported for PSP files."},
      {"no blue channel", MakePsp({.layers = {{.channels = noBlue}}}), invalid},
      {"a plane shorter than the picture", MakePsp({.layers = {{.channels = shortPlane}}}), invalid},
      {"16-bit depth", MakePsp({.depth = 16, .layers = {{.channels = kRgb}}}),
       "EInvalidGraphic: Invalid color format in PSP file."},
      {"huge size", MakePsp({.width = 100000, .height = 100000, .layers = {{.channels = kRgb}}}), invalid},
      {"negative size", MakePsp({.width = -2, .layers = {{.channels = kRgb}}}), invalid},
      {"cut in a channel", cut, "EReadError: Stream read error"},
      {"blocks that stop before the layers", brokenBlock, invalid},
      {"damaged deflate data", MakePsp({.compression = 2, .layers = {{.channels = kRgb}}}),
       "EInvalidGraphic: Cannot load image. Compression error found in PSP file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError<TPSPGraphic>(c.bytes), c.expected);
  }
}

// Channels whose data give less than their plane, and files cut anywhere,
// are damaged: none is shown with zeros where its pixels should be.
TEST(PspPicture, ShortChannelsAndCutFilesAreDamaged) {
  Bytes noise(256);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 73 + i / 7);
  // All three planes share the same bytes; 256 is the full 16 x 16 plane.
  auto channels = [&](const Bytes& data, uint32_t uncompressed = 256) {
    return std::vector<PspChannel>{{1, data, uncompressed}, {2, data, uncompressed}, {3, data, uncompressed}};
  };
  Bytes halfDeflated = deflate(noise);
  halfDeflated.resize(halfDeflated.size() / 2);
  const std::string compressionError = "EInvalidGraphic: Cannot load image. Compression error found in PSP file.";
  // The run case announces 127 literal bytes (0x7F) but only three follow.
  struct Case {
    const char* name;
    PspSpec spec;
    std::string expected;
  } cases[] = {
      {"runs that end before the plane", {.width = 16, .height = 16, .compression = 1,
                                          .layers = {{.channels = channels({0x7F, 1, 2, 3})}}},
       compressionError},
      {"deflated data cut in half", {.width = 16, .height = 16, .compression = 2,
                                     .layers = {{.channels = channels(halfDeflated)}}},
       compressionError},
      {"stored data shorter than the plane", {.width = 16, .height = 16, .layers = {{.channels = channels(Bytes(200, 1))}}},
       "EInvalidGraphic: Cannot load image. Invalid or unexpected PSP image format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError<TPSPGraphic>(MakePsp(c.spec)), c.expected);
  }
  for (uint16_t compression : {0, 1, 2}) {
    SCOPED_TRACE(compression);
    Bytes stored = noise;
    if (compression == 1) {
      stored.clear();
      // Four packets of a count byte and 64 literal bytes, 260 in all. The noise length must stay
      // a multiple of 64, or the last copy would run past its end.
      for (size_t at = 0; at < noise.size(); at += 64) {
        stored.push_back(64);
        stored.insert(stored.end(), noise.begin() + at, noise.begin() + at + 64);
      }
    } else if (compression == 2) {
      stored = deflate(noise);
    }
    const Bytes whole = MakePsp({.width = 16, .height = 16, .compression = compression,
                                 .layers = {{.channels = channels(stored)}}});
    // The uncut file has to load first, otherwise the failures of its cut copies would prove
    // nothing.
    ASSERT_EQ(LoadError<TPSPGraphic>(whole), "loaded");
    EXPECT_EQ(CutsThatLoad<TPSPGraphic>(whole), std::vector<int>{});
    // Cut behind the picture's attributes, before any layer.
    EXPECT_EQ(LoadError<TPSPGraphic>(Bytes(whole.begin(), whole.begin() + 36 + 10 + 46)), CutShort("PSP"));
  }
}
