// The reason a reader keeps when it refuses a damaged file: named for the
// format, cleared by the next load, empty after a good one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imaging/io/format_table.h"
#include "tests/imaging/io/gif_lzw_hooks_guard.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/imaging/io/page_writer_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
// With the GIF codec the start-up installs, restored afterwards.
class AbortReason : public IOTest {
protected:
private:
  GifLzwHooksGuard gifLzw_;
};

Bytes Saved(TIOFileType type) {
  TDudarEzIO io;
  io.GetIEBitmap()->Allocate(9, 5, ie24RGB);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) io.GetIEBitmap()->WriteRGBAt(x, y, TRGB{uint8_t(x * 20), uint8_t(y * 40), 77});
  TMemoryStream s;
  io.SaveToStreamFormat(type, s);
  EXPECT_FALSE(io.Aborting());
  Bytes b(static_cast<size_t>(s.Size()));
  s.SetPosition(0);
  if (!b.empty()) s.ReadBuffer(b.data(), s.Size());
  return b;
}

void Load(TDudarEzIO& io, TIOFileType type, const Bytes& b) {
  TMemoryStream s;
  if (!b.empty()) s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  s.SetPosition(0);
  io.LoadFromStreamFormat(type, s);
}

// Offset of the first frame header (start of frame) of a JPEG.
size_t FrameHeader(const Bytes& b) {
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xC0) return i;
  ADD_FAILURE() << "no frame header";
  return 0;
}

TEST_F(AbortReason, DamagedFilesKeepAReasonNamingTheFormat) {
  struct Case {
    const char* name;
    TIOFileType type;
    const char* prefix;
    std::function<void(Bytes&)> damage;
    std::function<Bytes()> good = {};  // for a format without a writer
  };
  // An icon whose directory says cursor.
  const auto cursor = [] {
    IERegisterFormat(ioftIco);
    Bytes b = Saved(ioftIco);
    b[2] = 2;
    return b;
  };
  const Case cases[] = {
      {"PNG header chunk length", ioftPng, "PNG: ", [](Bytes& b) { b[11] = 12; }},
      {"PNG cut in the rows", ioftPng, "PNG: ", [](Bytes& b) { b.resize(b.size() - 20); }},
      {"JPEG zero height", ioftJpeg, "JPEG: ",
       [](Bytes& b) {
         const size_t f = FrameHeader(b);
         b[f + 5] = b[f + 6] = 0;
       }},
      {"JPEG without start", ioftJpeg, "JPEG: ", [](Bytes& b) { b.assign(40, 0x11); }},
      {"BMP signature", ioftBmp, "BMP: ", [](Bytes& b) { b[0] = 'X'; }},
      {"BMP huge width", ioftBmp, "BMP: ", [](Bytes& b) { b[18] = b[19] = b[20] = 0xFF, b[21] = 0x3F; }},
      {"GIF signature", ioftGif, "GIF: ", [](Bytes& b) { b[0] = 'X'; }},
      {"GIF cut after the screen", ioftGif, "GIF: ", [](Bytes& b) { b.resize(13); }},
      {"TIFF header", ioftTiff, "TIFF: ", [](Bytes& b) { b[0] = 'X'; }},
      {"PCX cut in the rows", ioftPcx, "PCX: ", [](Bytes& b) { b.resize(128 + 10); }},
      {"DCX page table", ioftDcx, "DCX: ", [](Bytes& b) { b[0] = 'X'; }},
      {"Targa huge size", ioftTga, "Targa: ", [](Bytes& b) { b[12] = b[13] = b[14] = b[15] = 0xFF; }},
      {"PNM signature", ioftPnm, "PNM: ", [](Bytes& b) { b[1] = '9'; }},
      {"ICO without images", ioftIco, "ICO: ", [](Bytes& b) { b[4] = b[5] = 0; }},
      {"CUR image header cut", ioftCur, "CUR: ", [](Bytes& b) { b.resize(6 + 16 + 20); }, cursor},
      {"WBMP type", ioftWbmp, "WBMP: ", [](Bytes& b) { b[0] = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IERegisterFormat(c.type);
    const Bytes good = c.good ? c.good() : Saved(c.type);
    Bytes bad = good;
    c.damage(bad);
    TDudarEzIO io;
    Load(io, c.type, bad);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.GetAbortReason().rfind(c.prefix, 0), 0u) << io.GetAbortReason();
    EXPECT_GT(io.GetAbortReason().size(), std::string(c.prefix).size()) << io.GetAbortReason();
    // The next load starts without it.
    Load(io, c.type, good);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.GetAbortReason(), "");
  }
}

// The library's own message, not a text of the filter.
TEST_F(AbortReason, JpegKeepsTheLibraryMessage) {
  IERegisterFormat(ioftJpeg);
  Bytes b = Saved(ioftJpeg);
  const size_t f = FrameHeader(b);
  b[f + 5] = b[f + 6] = 0;
  TDudarEzIO io;
  Load(io, ioftJpeg, b);
  EXPECT_EQ(io.GetAbortReason(), "JPEG: Empty JPEG image (DNL not supported)");
}

// A destination that takes nothing (a full disk): the save fails and says
// which writer could not write.
TEST_F(AbortReason, ShortWritesKeepAReasonNamingTheFormat) {
  const std::pair<TIOFileType, const char*> cases[] = {
      {ioftTga, "Targa: "}, {ioftPcx, "PCX: "}, {ioftIco, "ICO: "}, {ioftDcx, "DCX: "}, {ioftBmp, "BMP: "},
      {ioftGif, "GIF: "},   {ioftTiff, "TIFF: "}, {ioftPng, "PNG: "}, {ioftPnm, "PNM: "}, {ioftWbmp, "WBMP: "},
      {ioftJpeg, "JPEG: "}, {ioftPsd, "PSD: "}};
  for (const auto& [type, prefix] : cases) {
    IERegisterFormat(type);
    TDudarEzIO io;
    io.GetIEBitmap()->Allocate(9, 5, ie24RGB);
    TFullStream full;
    io.SaveToStreamFormat(type, full);
    EXPECT_TRUE(io.Aborting()) << prefix;
    EXPECT_EQ(io.GetAbortReason().rfind(prefix, 0), 0u) << io.GetAbortReason();
  }
}

// A picture without pixels, of no side or of a size still waiting for its
// format, makes no file in any format: its sizes with nothing after them were
// written as a saved file (a TIFF, a BMP header, an empty PPM).
TEST_F(AbortReason, EmptyPicturesAreNotSaved) {
  const std::function<void(TIEBitmap&)> empties[] = {
      [](TIEBitmap& b) { b.Allocate(0, 0, ie24RGB); },
      [](TIEBitmap& b) {
        b.SetWidth(60);
        b.SetHeight(40);
      },
  };
  for (const auto& makeEmpty : empties) {
    for (const TIEFormatRow& row : IEFormatTable()) {
      if (!row.write) continue;
      SCOPED_TRACE(row.name);
      IERegisterFormat(row.type);
      TDudarEzIO io;
      makeEmpty(*io.GetIEBitmap());
      TMemoryStream s;
      io.SaveToStreamFormat(row.type, s);
      EXPECT_TRUE(io.Aborting());
      EXPECT_EQ(io.GetAbortReason(), "the picture to save is empty");
      EXPECT_EQ(s.Size(), 0);
      io.SaveToFile(Path(std::string("empty.") + IEFormatDefaultExtension(row.type)));
      EXPECT_TRUE(io.Aborting());
      EXPECT_TRUE(Files().empty());
    }
    TDudarEzIO io;
    makeEmpty(*io.GetIEBitmap());
    // Nor a text of it: the picture drawn as characters was an empty file.
    for (uint8_t kind = 0; kind <= 3; ++kind) {
      SCOPED_TRACE(kind);
      io.SaveAsSourceConstant(Path("empty.txt"), ioftBmp, kind);
      EXPECT_TRUE(io.Aborting());
      EXPECT_TRUE(Files().empty());
    }
    // A page of a document: the document is damaged and not kept.
    io.CreatePdfFile(Path("doc.pdf"));
    io.SavePdfPage();
    EXPECT_TRUE(io.Aborting());
    io.ClosePdfFile();
    EXPECT_TRUE(Files().empty());
  }
}

}  // namespace
