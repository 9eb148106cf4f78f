// The view writing its layers with an image format: each picture goes through
// the I/O component with parameters taken from its pixel format.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/streams.h"
#include "imaging/core/zlib_streams.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/view/layers/layers_stream.h"
#include "imaging/view/view/image_view.h"
#include "platform/byte_reader.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

std::vector<uint8_t> Bytes(TMemoryStream& s) {
  std::vector<uint8_t> b(static_cast<size_t>(s.Size()));
  std::memcpy(b.data(), s.Memory(), b.size());
  return b;
}

// Where each PNG file starts inside the stream, in order.
std::vector<size_t> PngStarts(const std::vector<uint8_t>& b) {
  static constexpr uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  std::vector<size_t> at;
  for (size_t i = 0; i + 8 <= b.size(); ++i)
    if (std::memcmp(b.data() + i, kSig, 8) == 0) at.push_back(i);
  return at;
}

// A destination that takes `cap` bytes and then no more, as a full disk.
class TCappedStream : public TMemoryStream {
public:
  explicit TCappedStream(int64_t cap) : cap_(cap) {}
  int64_t Write(const void* buffer, int64_t count) override {
    if (Position() + count > cap_) return 0;
    return TMemoryStream::Write(buffer, count);
  }

private:
  int64_t cap_;
};

// A view of three layers: colour, black and white, and a grey mask.
void ThreeLayers(TDudarEzView& v) {
  v.GetIEBitmap()->Allocate(16, 8, ie24RGB);
  v.GetIEBitmap()->Fill(0x3060C0);
  v.AddLayer();
  v.GetIEBitmap()->Allocate(16, 8, ie1g);
  v.AddLayer();
  v.GetIEBitmap()->Allocate(16, 8, ie8g);
  v.GetIEBitmap()->Fill(0x808080);
  v.CurrentLayer().SetIsMask(true);
}

// TIFF is written as PNG (the header says so too); the PNG of each layer has
// the bit depth and colour type of its pixel format, the mask is grey.
TEST(LayersViewWrite, PicturesTakeTheirPixelFormatsAndTiffBecomesPng) {
  TDudarEzView v;
  ThreeLayers(v);
  v.SetCurrentLayerIndex(1);
  TMemoryStream s;
  v.WriteLayersStream(s, ioftTiff);
  const std::vector<uint8_t> b = Bytes(s);
  ASSERT_GE(b.size(), 25u);
  EXPECT_EQ(TByteReader(std::span<const uint8_t>(b).subspan(17, 4)).I32LE(), ioftPng);
  const std::vector<size_t> pngs = PngStarts(b);
  ASSERT_EQ(pngs.size(), 3u);
  // IHDR: bit depth at +24, colour type at +25 (0 grey, 2 RGB).
  const std::pair<int, int> expected[] = {{8, 2}, {1, 0}, {8, 0}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b[pngs[i] + 24], expected[i].first) << i;
    EXPECT_EQ(b[pngs[i] + 25], expected[i].second) << i;
  }
  // The parameters keep what the last picture set.
  EXPECT_EQ(v.ViewIO().Params().BitsPerSample, 8);
  EXPECT_EQ(v.ViewIO().Params().SamplesPerPixel, 1);
  EXPECT_EQ(v.GetCurrentLayerIndex(), 1);

  // Read back, the mask stays an 8-bit grey picture.
  s.SetPosition(0);
  TDudarEzView back;
  ASSERT_TRUE(back.ReadLayersStream(s)) << back.GetLayersReadError();
  ASSERT_EQ(back.LayerCount(), 3);
  EXPECT_EQ(back.LayerAt(1).Bitmap()->PixelFormat(), ie1g);
  EXPECT_EQ(back.LayerAt(2).Bitmap()->PixelFormat(), ie8g);
  EXPECT_TRUE(back.LayerAt(2).GetIsMask());
}

// A picture that cannot be written fails the write; the view comes back as
// it was: its current layer, its selectable-only setting and its selection.
TEST(LayersViewWrite, AFailingPictureRestoresTheView) {
  TDudarEzView v;
  ThreeLayers(v);
  v.LayerAt(1).SetSelectable(false);
  v.SetCurrentLayerIndex(0);
  v.SetSelectionBase(iesbBitmap);
  v.Select(2, 2, 6, 6, 0);
  TMemoryStream whole;
  v.WriteLayersStream(whole, ioftPng);
  const std::vector<size_t> pngs = PngStarts(Bytes(whole));
  ASSERT_EQ(pngs.size(), 3u);
  // Room for the first picture, not the second.
  TCappedStream s(static_cast<int64_t>(pngs[1]) + 10);
  EXPECT_ANY_THROW(v.WriteLayersStream(s, ioftPng));
  EXPECT_EQ(v.GetCurrentLayerIndex(), 0);
  EXPECT_TRUE(v.GetLayersSelectableOnly());
  EXPECT_TRUE(v.GetSelected());
  EXPECT_EQ(v.GetSelectionMask()->GetBoxX1(), 2);
  EXPECT_EQ(v.GetSelectionMask()->GetBoxX2(), 5);
}

// A layer without pixels between two pictures: no image format can hold it,
// yet the file keeps it, empty and with its properties, in either form.
TEST(LayersViewWrite, AnEmptyLayerComesBackEmptyWithItsProperties) {
  for (const int32_t format : {int32_t(kLayersRawFormat), int32_t(ioftPng)}) {
    TDudarEzView v;
    ThreeLayers(v);
    v.LayerAt(2).SetIsMask(false);
    TIELayer& empty = v.LayerAt(1);
    empty.SetBitmap(nullptr, true);
    empty.SetName("nothing");
    empty.SetPosX(5);
    empty.SetPosY(-3);
    empty.SetTransparency(77);
    empty.SetVisible(false);
    TMemoryStream s;
    ASSERT_NO_THROW(v.WriteLayersStream(s, format)) << format;
    s.SetPosition(0);
    TDudarEzView back;
    ASSERT_TRUE(back.ReadLayersStream(s)) << format << ": " << back.GetLayersReadError();
    ASSERT_EQ(back.LayerCount(), 3) << format;
    const TIELayer& got = back.LayerAt(1);
    EXPECT_EQ(got.Bitmap()->Width(), 0) << format;
    EXPECT_EQ(got.Bitmap()->Height(), 0) << format;
    EXPECT_EQ(got.GetName(), "nothing") << format;
    EXPECT_EQ(got.GetPosX(), 5) << format;
    EXPECT_EQ(got.GetPosY(), -3) << format;
    EXPECT_EQ(got.GetTransparency(), 77) << format;
    EXPECT_FALSE(got.GetVisible()) << format;
    for (const int32_t i : {0, 2}) {
      TIEBitmap& was = *v.LayerAt(i).Bitmap();
      TIEBitmap& is = *back.LayerAt(i).Bitmap();
      ASSERT_EQ(is.Width(), was.Width()) << format << " layer " << i;
      ASSERT_EQ(is.Height(), was.Height()) << format << " layer " << i;
      EXPECT_EQ(is.ReadRGBAt(3, 2), was.ReadRGBAt(3, 2)) << format << " layer " << i;
    }
  }
}

// The empty layer's block damaged or cut: the read fails and says so; the
// file around it is not taken for something else.
TEST(LayersViewWrite, AnEmptyLayersDamagedBlockFailsTheRead) {
  TDudarEzView v;
  ThreeLayers(v);
  v.LayerAt(1).SetBitmap(nullptr, true);
  TMemoryStream s;
  v.WriteLayersStream(s, ioftPng);
  const std::vector<uint8_t> whole = Bytes(s);
  const std::vector<size_t> pngs = PngStarts(whole);
  ASSERT_EQ(pngs.size(), 2u);
  // Layer 1's picture offset, past the header and layer 0's record.
  TByteReader records(whole);
  records.Seek(25);
  size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    records.Skip(38);
    records.Skip(records.U32LE());
    records.Skip(records.U32LE());
    records.Skip(3);
    at = records.U32LE();
    records.Skip(4);
  }
  ASSERT_LT(at, pngs[1]);
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"cut inside its length", [&](std::vector<uint8_t>& b) { b.resize(at + 2); }},
      {"cut inside its data", [&](std::vector<uint8_t>& b) { b.resize(at + 10); }},
      {"length past the end", [&](std::vector<uint8_t>& b) { b[at + 3] = 0x70; }},
      {"data garbled", [&](std::vector<uint8_t>& b) { std::fill(b.begin() + at + 6, b.begin() + pngs[1], 0xA5); }},
      {"a picture claimed", [&](std::vector<uint8_t>& b) {
         // The same block holding a 1 x 1 raw picture is not an empty layer.
         TIEBitmap one;
         one.Allocate(1, 1, ie24RGB);
         TMemoryStream raw;
         {
           TZCompressionStream z(&raw, 2);
           one.SaveRaw(z);
           z.Finish();
         }
         std::vector<uint8_t> block(4);
         const auto* p = static_cast<const uint8_t*>(raw.Memory());
         const uint32_t m = static_cast<uint32_t>(raw.Size());
         std::memcpy(block.data(), &m, 4);
         block.insert(block.end(), p, p + raw.Size());
         b.erase(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(pngs[1]));
         b.insert(b.begin() + static_cast<ptrdiff_t>(at), block.begin(), block.end());
       }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = whole;
    c.damage(bytes);
    TIEMemStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
    TDudarEzView back;
    EXPECT_THROW(back.ReadLayersStream(in), EReadError) << c.what;
    EXPECT_NE(back.GetLayersReadError().find("layer 1"), std::string::npos) << c.what << ": " << back.GetLayersReadError();
  }
}

}  // namespace

namespace {

// A layers file read by name: its layers, or false for a file that is no
// layers stream (the view kept), or the file stream's error for none.
TEST(LayersViewWrite, LayersFileReadByName) {
  const std::string dir = testing::TempDir() + "layers_by_name_" + std::to_string(getpid());
  const std::string good = dir + "_good.lyr", junk = dir + "_junk.lyr";
  {
    TDudarEzView v;
    ThreeLayers(v);
    TFileStream f(good, fmCreate);
    v.WriteLayersStream(f, -1);
    TFileStream j(junk, fmCreate);
    const char text[] = "not a layers file, only words";
    j.WriteBuffer(text, sizeof text);
  }
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(3, 3, ie24RGB);
  EXPECT_FALSE(v.LoadLayersFromFile(junk));
  EXPECT_EQ(v.LayerCount(), 1);
  EXPECT_EQ(v.GetIEBitmap()->Width(), 3);
  EXPECT_TRUE(v.LoadLayersFromFile(good));
  ASSERT_EQ(v.LayerCount(), 3);
  EXPECT_EQ(v.LayerAt(0).Bitmap()->Width(), 16);
  EXPECT_EQ(v.LayerAt(1).Bitmap()->PixelFormat(), ie1g);
  EXPECT_TRUE(v.LayerAt(2).GetIsMask());
  EXPECT_THROW(v.LoadLayersFromFile(dir + "_missing.lyr"), EFOpenError);
  EXPECT_EQ(v.LayerCount(), 3);
  std::remove(good.c_str());
  std::remove(junk.c_str());
}

}  // namespace
