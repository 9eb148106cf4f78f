// Layers files as the batch loads them: through the I/O component, into a
// view of its own, merged; and into a view attached to the component.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/zlib_streams.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/view/layers/layers_stream.h"
#include "imaging/view/view/image_view.h"
#include "platform/byte_reader.h"
#include "tests/imaging/view/view_test_support.h"
#include "tests/unicode/temp_dir.h"

namespace {

// A version-1 layers stream of `count` records naming one picture at
// `pictureAt` (the end of the records when negative) of image format
// `format`, followed by `picture`.
std::vector<uint8_t> LayersFile(int32_t count, int32_t format, const std::vector<uint8_t>& picture,
                                int64_t pictureAt = -1) {
  TByteWriter w;
  w.Bytes("DUDAREZLAYERS", 13);
  w.U32LE(1);
  w.U32LE(static_cast<uint32_t>(format));
  w.U32LE(static_cast<uint32_t>(count));
  const int64_t at = pictureAt >= 0 ? pictureAt : 25 + int64_t(count) * 43;
  for (int32_t i = 0; i < count; ++i) {
    w.U8(1);  // visible
    w.U8(0);
    w.U32LE(255);  // opaque
    for (int k = 0; k < 29; ++k) w.U8(0);
    w.U32LE(static_cast<uint32_t>(at));
    w.U32LE(0);
  }
  w.Bytes(picture.data(), picture.size());
  return w.Data();
}

// A raw picture block: its packed length, then the zlib stream.
std::vector<uint8_t> RawBlock(int32_t width, int32_t height) {
  TIEBitmap b(width, height, ie24RGB);
  b.Fill(clGreen);
  TMemoryStream packed;
  {
    TZCompressionStream z(&packed, 2);
    b.SaveRaw(z);
    z.Finish();
  }
  TByteWriter w;
  w.U32LE(static_cast<uint32_t>(packed.Size()));
  w.Bytes(packed.Memory(), static_cast<size_t>(packed.Size()));
  return w.Data();
}

// Loads the bytes as the batch does: from a file, into the component's own picture.
std::string BatchLoad(const std::vector<uint8_t>& bytes, TIEBitmap& picture) {
  TempDir dir;
  const std::string file = dir.File("layers.lyr");
  {
    TFileStream f(file, fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  TDudarEzIO io;
  io.AttachBitmap(&picture);
  io.LoadFromFile(file);
  return io.Aborting() ? (io.GetAbortReason().empty() ? "aborted" : io.GetAbortReason()) : "";
}

TEST(LayersLoad, NestedStreamsAreRefusedWithAReason) {
  // The 68-byte file whose only picture is the file itself, as a layers
  // stream; and a picture of PNG format whose bytes are an objects stream.
  const std::vector<uint8_t> self = LayersFile(1, ioftLayers, {}, 0);
  ASSERT_EQ(self.size(), 68u);
  const std::vector<uint8_t> objects = {'I', 'E', 'V', 'Q', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0};
  const std::vector<uint8_t> asPng = LayersFile(1, ioftPng, objects);
  for (const auto* bytes : {&self, &asPng}) {
    TIEBitmap picture;
    const std::string why = BatchLoad(*bytes, picture);
    EXPECT_NE(why.find("nested"), std::string::npos) << why;
    // The same through a view attached to the component.
    TDudarEzView view;
    view.SetLegacyBitmap(false);
    TMemoryStream s;
    s.WriteBuffer(bytes->data(), static_cast<int64_t>(bytes->size()));
    s.SetPosition(0);
    TDudarEzIO& io = view.ViewIO();
    io.LoadFromStreamAs(s, ioftLayers);
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(io.GetAbortReason().find("nested"), std::string::npos) << io.GetAbortReason();
  }
}

// A layer's picture of a format no reader loads is not an empty picture
// read: the file fails.
TEST(LayersLoad, APictureOfAFormatWithoutAReaderFailsTheLoad) {
  for (int32_t format : {777, int32_t(ioftAvi), int32_t(ioftRawPixels)}) {
    SCOPED_TRACE(format);
    TIEBitmap picture;
    EXPECT_NE(BatchLoad(LayersFile(1, format, RawBlock(4, 4)), picture), "");
  }
}

TEST(LayersLoad, LayersSharingOnePictureStayWithinTheCanvasBudget) {
  DrawBudgetScope budget;
  budget->CanvasPixels = 3 * 64 * 64 - 1;
  const std::vector<uint8_t> three = LayersFile(3, kLayersRawFormat, RawBlock(64, 64));
  TIEBitmap picture;
  const std::string why = BatchLoad(three, picture);
  EXPECT_NE(why.find("budget"), std::string::npos) << why;
  // Two of them fit, and merge into one picture of the layers' size.
  const std::string fits = BatchLoad(LayersFile(2, kLayersRawFormat, RawBlock(64, 64)), picture);
  EXPECT_EQ(fits, "");
  EXPECT_EQ(picture.Width(), 64);
  EXPECT_EQ(PixelAt(picture, 10, 10).g, 128);
}

TEST(LayersLoad, LayersPlacedFarApartStayWithinTheCanvasBudget) {
  // Two small layers, the second 5,000 rows down: the merged canvas would
  // hold 64 x 5,064 pixels.
  DrawBudgetScope budget;
  budget->CanvasPixels = 64 * 5000;
  std::vector<uint8_t> file = LayersFile(2, kLayersRawFormat, RawBlock(64, 64));
  const size_t posY = 25 + 43 + 10;
  file[posY] = 5000 & 0xFF, file[posY + 1] = 5000 >> 8;
  TIEBitmap picture;
  const std::string why = BatchLoad(file, picture);
  EXPECT_NE(why.find("canvas budget"), std::string::npos) << why;
}

// Sets an int32 field of record `index` of a LayersFile (little-endian).
void SetField(std::vector<uint8_t>& file, int32_t index, size_t at, int32_t value) {
  std::memcpy(file.data() + 25 + size_t(index) * 43 + at, &value, 4);
}
constexpr size_t kPosY = 10, kMagnify = 16, kWidth = 27, kHeight = 31;

TEST(LayersLoad, DrawnSizesCountInTheLayersPixelBudget) {
  // Three layers of 64 x 64 (12,288 pixels) fit a budget of 30,000 pixels;
  // drawn at 96 x 96 (9,216 pixels more each) two of them pass it, whether
  // they are magnifiers (whose picture grows to the drawn size) or not.
  DrawBudgetScope budget;
  budget->CanvasPixels = 30000;
  TIEBitmap picture;
  EXPECT_EQ(BatchLoad(LayersFile(3, kLayersRawFormat, RawBlock(64, 64)), picture), "");
  for (bool magnifier : {false, true}) {
    std::vector<uint8_t> file = LayersFile(3, kLayersRawFormat, RawBlock(64, 64));
    for (int32_t i : {1, 2}) {
      SetField(file, i, kWidth, 96), SetField(file, i, kHeight, 96);
      if (magnifier) {
        file[25 + size_t(i) * 43 + kMagnify] = 1;
        const double rate = 2;
        std::memcpy(file.data() + 25 + size_t(i) * 43 + kMagnify + 1, &rate, 8);
      }
    }
    const std::string why = BatchLoad(file, picture);
    EXPECT_NE(why.find("past the budget of 30000"), std::string::npos) << magnifier << ": " << why;
  }
}

TEST(LayersLoad, ALayerPlacedFarAwayIsRefusedBeforeItsCanvasIsMade) {
  // A 2 x 2 layer 50 million rows down: a canvas of few pixels, but of more
  // rows than any canvas may have. Refused as the layer is read, into a
  // view of the batch's own or into an attached one.
  std::vector<uint8_t> file = LayersFile(1, kLayersRawFormat, RawBlock(2, 2));
  SetField(file, 0, kPosY, 50331648);
  TIEBitmap picture;
  const std::string why = BatchLoad(file, picture);
  EXPECT_NE(why.find("canvas budget"), std::string::npos) << why;
  EXPECT_NE(why.find("2 x 50331650"), std::string::npos) << why;
  TDudarEzView view;
  TMemoryStream s;
  s.WriteBuffer(file.data(), int64_t(file.size()));
  s.SetPosition(0);
  EXPECT_THROW(view.ReadLayersStream(s), Exception);
  EXPECT_NE(view.GetLayersReadError().find("canvas budget"), std::string::npos) << view.GetLayersReadError();
  // 60,000 rows down is a canvas like any other.
  SetField(file, 0, kPosY, 60000);
  EXPECT_EQ(BatchLoad(file, picture), "");
  EXPECT_EQ(picture.Height(), 60002);
}

TEST(LayersLoad, ReadingAndRemovingManyLayersUpdatesTheViewOnce) {
  // Each update visits every layer: one per layer read or removed makes a
  // file of many small layers quadratic.
  const std::vector<uint8_t> file = LayersFile(500, kLayersRawFormat, RawBlock(2, 2));
  TDudarEzView view;
  TMemoryStream s;
  s.WriteBuffer(file.data(), int64_t(file.size()));
  s.SetPosition(0);
  const int32_t before = view.UpdateCount();
  ASSERT_TRUE(view.ReadLayersStream(s)) << view.GetLayersReadError();
  EXPECT_EQ(view.LayerCount(), 500);
  EXPECT_LE(view.UpdateCount() - before, 3);
  const int32_t loaded = view.UpdateCount();
  view.RemoveAllLayers();
  EXPECT_EQ(view.LayerCount(), 1);
  EXPECT_LE(view.UpdateCount() - loaded, 3);
  // Read again over the layers of the first read, which go first.
  s.SetPosition(0);
  ASSERT_TRUE(view.ReadLayersStream(s)) << view.GetLayersReadError();
  s.SetPosition(0);
  const int32_t again = view.UpdateCount();
  ASSERT_TRUE(view.ReadLayersStream(s)) << view.GetLayersReadError();
  EXPECT_EQ(view.LayerCount(), 500);
  EXPECT_LE(view.UpdateCount() - again, 3);
  EXPECT_EQ(view.LayerAt(499).Bitmap()->Width(), 2);
  // Written in an image format, each layer is made current in turn.
  const int32_t written = view.UpdateCount();
  TMemoryStream out;
  view.WriteLayersStream(out, ioftPng);
  EXPECT_LE(view.UpdateCount() - written, 3);
  out.SetPosition(0);
  ASSERT_TRUE(view.ReadLayersStream(out)) << view.GetLayersReadError();
  EXPECT_EQ(view.LayerCount(), 500);
}

}  // namespace
