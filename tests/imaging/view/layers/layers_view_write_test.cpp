// The view writing its layers with an image format: each picture goes through
// the I/O component with parameters taken from its pixel format.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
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

}  // namespace
