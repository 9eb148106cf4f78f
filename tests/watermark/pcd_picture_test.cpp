// The watermark library's Photo-CD reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "reader_test_util.h"
#include "watermark/pcd_picture.h"

namespace {

using namespace reader_test;

constexpr int kW = 768, kH = 512;
// Chroma values that add no colour: the pixel shows its luma.
constexpr uint8_t kNeutralCb = 156, kNeutralCr = 137;

// The value wraps at 256 and changes by 1 along a row and by 3 down a column, so a shifted or
// transposed picture shows up as wrong grays.
uint8_t luma(int x, int y) { return static_cast<uint8_t>(x + 3 * y); }

struct PcdSpec {
  uint8_t rotation = 0;
  bool overview = false;
  uint16_t images = 5;
  uint8_t cb = kNeutralCb;
  bool cbPattern = false;
  size_t cutBase = 0;  // bytes missing at the end
};

// The pattern stays between 100 and 198, so it never wraps. At (8, 6) it is 100 + 1 * 9 + 1 * 11 =
// 120.
uint8_t cbAt(const PcdSpec& s, int x, int y) { return s.cbPattern ? static_cast<uint8_t>(100 + x % 7 * 9 + y % 5 * 11) : s.cb; }

Bytes MakePcd(const PcdSpec& s) {
  // The header area comes first, 5 sectors of 2048 bytes for an overview pack and 96 for an image
  // pack; the Base image is appended directly behind it.
  Bytes b(s.overview ? 5 * 2048 : 96 * 2048, 0);
  if (s.overview) std::copy_n("PCD_OPA", 7, b.begin());
  else std::copy_n("PCD", 3, b.begin() + 2048);
  // Offset 3586 lies in the second sector, 1538 bytes after the image pack's signature at 2048.
  b[3586] = s.rotation;
  b[10] = uint8_t(s.images >> 8), b[11] = uint8_t(s.images);
  // Two luma rows share one half-width row each of Cb and Cr, so a step writes 2 * 768 + 2 * 384 =
  // 2304 bytes. y / 2 is the chroma row.
  for (int y = 0; y < kH; y += 2) {
    for (int r = 0; r < 2; ++r)
      for (int x = 0; x < kW; ++x) b.push_back(luma(x, y + r));
    for (int x = 0; x < kW / 2; ++x) b.push_back(cbAt(s, x, y / 2));
    b.insert(b.end(), kW / 2, kNeutralCr);
  }
  b.resize(b.size() - s.cutBase);
  return b;
}

uint32_t gray(uint8_t v) { return RGB(v, v, v); }
uint32_t px(const TBitmap& b, int x, int y) { return static_cast<uint32_t>(b.PixelColor(x, y)); }

}  // namespace

TEST(PcdPicture, RotationsAndOverview) {
  struct Case {
    const char* name;
    PcdSpec spec;
    int width;
    // Bitmap position of source pixel (x, y).
    std::function<std::pair<int, int>(int, int)> at;
  };
  const Case cases[] = {
      {"unrotated", {}, kW, [](int x, int y) { return std::pair{x, y}; }},
      {"rotation 2 loads unrotated", {.rotation = 2}, kW, [](int x, int y) { return std::pair{x, y}; }},
      {"rotation 1: first source row is the left column, bottom up", {.rotation = 1}, kH,
       [](int x, int y) { return std::pair{y, kW - 1 - x}; }},
      {"rotation 3: first source row is the right column, top down", {.rotation = 3}, kH,
       [](int x, int y) { return std::pair{kH - 1 - y, x}; }},
      {"overview pack reads the Base image from sector 5", {.overview = true}, kW,
       [](int x, int y) { return std::pair{x, y}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = Load<TPCDGraphic>(MakePcd(c.spec));
    ASSERT_EQ(g->PixelFormat(), pf24bit);
    ASSERT_EQ(g->Width(), c.width);
    // The lumas at these points are 0, 255, 25, 252 and 132, all different, so mixed-up corners
    // cannot pass.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{767, 0}, std::pair{10, 5}, std::pair{767, 511}, std::pair{300, 200}}) {
      // Source pixel (10, 5) is expected at (5, 757) for rotation 1 and at (506, 10) for rotation
      // 3.
      const auto [bx, by] = c.at(x, y);
      EXPECT_EQ(px(*g, bx, by), gray(luma(x, y))) << x << "," << y;
    }
  }
}

TEST(PcdPicture, HeaderRecordAndChroma) {
  TPCDGraphic g;
  const Bytes pack = MakePcd({.rotation = 1});
  TMemoryStream ms;
  ms.WriteBuffer(pack.data(), static_cast<int64_t>(pack.size()));
  ms.SetPosition(0);
  EXPECT_TRUE(g.CanLoad(ms));
  ASSERT_TRUE(g.ReadImageProperties(ms, 4));
  // Rotation 1 is a quarter turn, so the sides are swapped: 3072 by 2048 is reported as 2048 wide
  // and 3072 high.
  EXPECT_EQ(g.GetImageProperties().Width, 2048);
  EXPECT_EQ(g.GetImageProperties().Height, 3072);
  EXPECT_EQ(g.GetImageProperties().Compression, icPhotoCdHuffman);
  EXPECT_EQ(g.GetImageProperties().ImageTotal, 5);
  EXPECT_EQ(g.GetImageProperties().Scheme, skPhotoYCC);

  // Enlarged chroma: the same as enlarging the quarter plane and converting.
  const PcdSpec s{.cbPattern = true};
  auto loaded = Load<TPCDGraphic>(MakePcd(s));
  // Cr is constant, so it can start at full size; only Cb needs enlarging.
  std::vector<uint8_t> cb(size_t(kW) * kH), cr(size_t(kW) * kH, kNeutralCr);
  // The quarter plane's rows are laid out at the full stride kW, in the upper left of the buffer,
  // because UpsamplePlane enlarges it in place.
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x) cb[size_t(y) * kW + x] = cbAt(s, x, y);
  ASSERT_TRUE(UpsamplePlane(kW / 2, kH / 2, kW, cb));
  TColorManager cm;
  cm.SetSourceScheme(skPhotoYCC);
  cm.SetTargetScheme(skBGR);
  const float weights[3] = {0.2125f, 0.7154f, 0.0721f};
  cm.SetChromaParameters(weights, 2, 2);
  // The sample covers both rows of the first chroma pair, the start of the next, a row in the
  // lower half and the bottom edge.
  for (int y : {0, 1, 2, 257, 511}) {
    std::vector<uint8_t> l(kW), row(3 * kW);
    for (int x = 0; x < kW; ++x) l[x] = luma(x, y);
    const uint8_t* planes[3] = {l.data(), cb.data() + size_t(y) * kW, cr.data() + size_t(y) * kW};
    cm.ConvertRow(planes, row.data(), kW, 0xFF);
    // Compares 3 * 768 = 2304 bytes, the pixels alone.
    EXPECT_EQ(std::memcmp(row.data(), loaded->ScanLine(y), row.size()), 0) << y;
  }
}

TEST(PcdPicture, HostileFiles) {
  Bytes notPack = MakePcd({});
  // Breaks the first letter of the signature at 2048; the start of the file has no overview
  // signature either.
  notPack[2048] = 'X';
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {"not an image pack", notPack, "EInvalidGraphic: Cannot load image. Invalid or unexpected PCD image format."},
      {"Base image cut short", MakePcd({.cutBase = 1}), "EReadError: Stream read error"},
      {"shorter than the header sectors", Bytes(5000, 0), "EReadError: Stream read error"},
  };
  // The 5000 zero bytes carry no signature, yet a read error is expected: running out of header
  // data counts before the format check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError<TPCDGraphic>(c.bytes), c.expected);
  }
  // The picture held before is released, also when the file is refused.
  TPCDGraphic g;
  // The picture must hold something first, or the check for emptiness after the failed load would
  // prove nothing.
  g.SetSize(4, 4);
  TMemoryStream ms;
  ms.WriteBuffer(notPack.data(), static_cast<int64_t>(notPack.size()));
  ms.SetPosition(0);
  EXPECT_THROW(g.LoadFromStream(ms), EInvalidGraphic);
  EXPECT_TRUE(g.Empty());
}
