// Progress handlers that change the picture a reader is filling.
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <utility>

#include "reader_test_util.h"
#include "watermark/gif_picture.h"
#include "watermark/pcx_picture.h"
#include "watermark/png_picture.h"
#include "watermark/ppm_picture.h"
#include "watermark/psd_picture.h"
#include "watermark/sgi_picture.h"
#include "watermark/targa_picture.h"
#include "watermark/tiff_picture.h"

namespace {

using namespace reader_test;

const std::string kChanged = "EInvalidGraphic: Cannot load image. The picture was changed while it was being read.";

// Loads `bytes`, the handler changing the picture at the second report of a
// row; "loaded" or the error.
template <class T> std::string LoadChanging(const Bytes& bytes, const std::function<void(TBitmap&)>& change) {
  T g;
  int rows = 0;
  g.OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
    if (stage == psRunning && rows++ == 1) change(g);
  };
  TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  try {
    g.LoadFromStream(ms);
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message;
  }
  return "loaded";
}

// Loads `bytes`, the handler raising EAbort at every report from the second
// row on, as a host cancelling a load does; "loaded" or the error.
template <class T> std::string LoadCancelled(const Bytes& bytes) {
  T g;
  int rows = 0;
  g.OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
    if (stage == psRunning) ++rows;
    if (rows >= 2) throw EAbort("cancelled");
  };
  TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  try {
    g.LoadFromStream(ms);
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message;
  }
  return "loaded";
}

}  // namespace

// A handler that resizes the picture or changes its pixel format ends the
// load there: the reader wrote on into the rows it had sized (past the
// end of a row of fewer bits a pixel, or of fewer rows). The same handler
// that changes nothing lets the load finish. A handler that cancels by
// raising at every report ends the load with its exception (the end report
// sent as the load unwound raised a second one, and the program ended).
TEST(ReaderHandlers, ChangingThePictureEndsTheLoad) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir("reader_handlers");
  const std::string src = WriteSourcePpm(dir.path + "src.ppm");
  using Loader = std::function<std::string(const Bytes&, const std::function<void(TBitmap&)>&)>;
  struct Case {
    const char* file;
    const char* options;
    Loader load;
    std::string (*cancel)(const Bytes&);
  } cases[] = {
      {"rle.tga", "-compress RLE", LoadChanging<TTargaGraphic>, LoadCancelled<TTargaGraphic>},
      {"plain.pcx", "", LoadChanging<TPCXGraphic>, LoadCancelled<TPCXGraphic>},
      {"grey.pgm", "-colorspace gray", LoadChanging<TPPMGraphic>, LoadCancelled<TPPMGraphic>},
      {"rle.sgi", "-compress RLE", LoadChanging<TSGIGraphic>, LoadCancelled<TSGIGraphic>},
      {"lzw.tif", "-compress LZW", LoadChanging<TTIFFGraphic>, LoadCancelled<TTIFFGraphic>},
      {"mono.tif", "-monochrome -compress Fax", LoadChanging<TTIFFGraphic>, LoadCancelled<TTIFFGraphic>},
      {"interlaced.png", "-interlace PNG", LoadChanging<TPNGGraphic>, LoadCancelled<TPNGGraphic>},
      {"rle.psd", "", LoadChanging<TPSDGraphic>, LoadCancelled<TPSDGraphic>},
      {"palette.gif", "", LoadChanging<TGIFGraphic>, LoadCancelled<TGIFGraphic>},
  };
  Bytes bytes;
  const std::pair<const char*, std::function<void(TBitmap&)>> changes[] = {
      {"one pixel", [](TBitmap& b) { b.SetSize(1, 1); }},
      {"empty", [](TBitmap& b) { b.SetSize(0, 0); }},
      {"one bit a pixel", [](TBitmap& b) { b.SetPixelFormat(b.PixelFormat() == pf1bit ? pf32bit : pf1bit); }},
      {"other pixels of the same size",
       [](TBitmap& b) {
         const int w = b.Width(), h = b.Height();
         b.SetSize(0, 0);
         b.SetSize(w, h);
       }},
      {"the same file loaded into it again",
       [&bytes](TBitmap& b) {
         TMemoryStream again;
         again.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
         again.SetPosition(0);
         b.LoadFromStream(again);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = dir.path + c.file;
    ASSERT_TRUE(extools::Run("convert '" + src + "' " + c.options + " '" + file + "'"));
    bytes = extools::FileBytes(file);
    for (const auto& [name, change] : changes) EXPECT_EQ(c.load(bytes, change), kChanged) << name;
    EXPECT_EQ(c.load(bytes, [](TBitmap& b) { b.SetPixelFormat(b.PixelFormat()); }), "loaded");
    EXPECT_EQ(c.cancel(bytes), "EAbort: cancelled");
  }
}

// The Targa writer ends likewise when a handler changes the picture it writes.
TEST(ReaderHandlers, ChangingThePictureEndsATargaWrite) {
  TTargaGraphic g;
  g.SetPixelFormat(pf24bit);
  g.SetSize(40, 4);
  int rows = 0;
  g.OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
    if (stage == psRunning && rows++ == 1) g.SetSize(2, 2);
  };
  TMemoryStream out;
  try {
    g.WriteToStream(out, false);
    ADD_FAILURE() << "the write went on";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message, "Cannot save image. The picture was changed while it was being written.");
  }
  // A later write that nobody disturbs is whole.
  g.OnProgress = nullptr;
  g.SetSize(3, 2);
  TMemoryStream again;
  g.WriteToStream(again, false);
  EXPECT_EQ(again.Size(), 18 + 3 * 2 * 3);
}

// A handler that drops the picture being read from the TPicture holding it
// freed it under the reader: it now stays alive until the load is over.
TEST(ReaderHandlers, FreeingThePictureAmidItsLoad) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir("reader_handlers_free");
  const std::string src = WriteSourcePpm(dir.path + "src.ppm");
  for (const char* ext : {"tga", "pcx", "pgm", "sgi", "tif", "png", "psd", "gif"}) {
    SCOPED_TRACE(ext);
    const std::string file = dir.path + "picture." + ext;
    ASSERT_TRUE(extools::Run("convert '" + src + "' '" + file + "'"));
    TPicture picture;
    picture.LoadFromFile(file);
    ASSERT_NE(picture.Graphic(), nullptr);
    int rows = 0;
    picture.Graphic()->OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const TRect&,
                                        const std::string&) {
      if (stage == psRunning && rows++ == 1) picture.Assign(nullptr);
    };
    picture.Graphic()->LoadFromFile(file);
    EXPECT_EQ(picture.Graphic(), nullptr);
    EXPECT_GT(rows, 1);
  }
}

// What the reader converts with and reads its rows by is the reader's own: a
// handler reaches the converter and the header record read-only.
static_assert(std::is_const_v<std::remove_reference_t<decltype(std::declval<TPNGGraphic&>().ColorManager())>>);
static_assert(std::is_const_v<std::remove_reference_t<decltype(std::declval<TTIFFGraphic&>().ImageProperties())>>);

// A handler of the picture's own progress that frees the picture amid its
// LoadFromFile: the reports after it and the end of the call no longer reach
// the freed picture.
TEST(ReaderHandlers, PictureFreedByItsProgressHandler) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir("reader_handlers_picture");
  const std::string file = dir.path + "picture.tga";
  ASSERT_TRUE(extools::Run("convert '" + WriteSourcePpm(dir.path + "src.ppm") + "' '" + file + "'"));
  auto* picture = new TPicture;
  int reports = 0, rows = 0;
  picture->OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
    ++reports;
    if (stage == psRunning && rows++ == 1) {
      delete picture;
      picture = nullptr;
    }
  };
  picture->LoadFromFile(file);
  EXPECT_EQ(picture, nullptr);
  EXPECT_EQ(reports, 5);  // those up to the second row, none after the free
}
