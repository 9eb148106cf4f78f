/*
 * Checks the table of file formats and the lookups made through it: by type, by extension, by
 * detection slot and by registered filter. A row only describes a format; apart from metafiles,
 * files become readable once operations that can load them are registered for the row's type.
 * Lookups by extension favour the earlier row, so registration order is part of the behaviour. The
 * registry is shared by the whole process, and the tests count on the fixture to start them from
 * the built-in rows with no filters installed.
 */
#include <gtest/gtest.h>

#include "imaging/core/quantizer.h"
#include "imaging/core/streams.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

using Registry = IOTest;

TEST_F(Registry, BuiltInTableInRegistrationOrder) {
  // Type 16 stands between 12 and 13, so a row's position cannot be worked out from its type
  // number.
  const TIOFileType order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 13, 14, 17, 18, 19, 20, 24, 25, 26, 27};
  // The size is asserted first because the loop indexes the registry by this array's length.
  ASSERT_EQ(FileFormatRegistry().size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(FileFormatRegistry()[i]->FormatType, order[i]);
    EXPECT_TRUE(FileFormatRegistry()[i]->IsInternal);
    EXPECT_TRUE(FileFormatRegistry()[i]->TryProc);
  }
  EXPECT_EQ(FindFormatByType(ioftTga)->DisplayName, "Targa Bitmap");
  EXPECT_EQ(FindFormatByType(ioftTiff)->PreviewPages, 8);
  // A type constant may exist without a row, and the lookup then gives null, which callers have to
  // check for.
  EXPECT_EQ(FindFormatByType(ioftAvi), nullptr);
  EXPECT_EQ(FindFormatByType(ioftRawPixels), nullptr);
}

// Every built-in row as hosts list it: its name and extensions as written,
// its dialog pages.
TEST_F(Registry, EveryBuiltInRowNamesItsFormat) {
  // The page values are separate powers of two, except that the two JPEG2000 rows share 512 and
  // rows without a dialog page have 0.
  const struct {
    TIOFileType type;
    const char* name;
    const char* extensions;
    uint16_t pages;
  } rows[] = {
      {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", 8},
      {2, "CompuServe Bitmap", "GIF", 16},
      {3, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", 4},
      {4, "PaintBrush", "PCX", 64},
      {5, "Windows Bitmap", "BMP;DIB;RLE", 32},
      {6, "Windows Icon", "ICO", 0},
      {7, "Windows Cursor", "CUR", 0},
      {8, "Portable Network Graphics", "PNG", 128},
      {9, "Windows Metafile", "WMF", 0},
      {10, "Enhanced Windows Metafile", "EMF", 0},
      {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", 256},
      {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", 0},
      {16, "Wireless Bitmap", "WBMP", 0},
      {13, "JPEG2000", "JP2", 512},
      {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", 512},
      {17, "PostScript Level 2", "PS;EPS", 0},
      {18, "Adobe PDF", "PDF", 0},
      {19, "Multipage PCX", "DCX", 0},
      {20, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", 0},
      {24, "Photoshop PSD", "PSD", 0},
      {25, "Vectorial objects", "IEV", 0},
      {26, "Layers", "LYR", 0},
      {27, "Layers and objects", "ALL", 0},
  };
  ASSERT_EQ(FileFormatRegistry().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TIEFileFormatInfo& e = *FileFormatRegistry()[i];
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(e.FormatType, rows[i].type);
    EXPECT_EQ(e.DisplayName, rows[i].name);
    EXPECT_EQ(e.Extensions, rows[i].extensions);
    EXPECT_EQ(e.PreviewPages, rows[i].pages);
    // Compares addresses: the lookup returns the registry's own entry and not a copy.
    EXPECT_EQ(FindFormatByType(rows[i].type), &e);
  }
  // With the I/O filters every listed extension is readable but those of the
  // write-only formats (camera RAW, objects and layers bring their readers
  // from the layers above when the program starts).
  IERegisterFormatFilters();
  for (const auto& row : rows) {
    if (row.type == ioftCameraRaw || row.type >= ioftVectObjects) continue;
    for (int n = 0; n < FormatExtensionCount(row.type); ++n) {
      const std::string ext = FormatExtensionAt(row.type, n);
      const bool writeOnly = row.type == ioftPs || row.type == ioftPdf;
      EXPECT_EQ(IsReadableExtension("picture." + ext), !writeOnly) << ext;
    }
  }
  EXPECT_FALSE(IsReadableExtension(std::string("clip.avi")));
}

TEST_F(Registry, ExtensionPieces) {
  EXPECT_EQ(FormatExtensionAt(ioftTiff, 0), "TIF");
  EXPECT_EQ(FormatExtensionAt(ioftTiff, 5), "XIF");
  // TIFF lists six extensions, so 5 is the last index. One past it gives an empty string, as does
  // a type that has no row, so a loop can rely on the count alone.
  EXPECT_EQ(FormatExtensionAt(ioftTiff, 6), "");
  EXPECT_EQ(FormatExtensionAt(ioftAvi, 0), "");
  EXPECT_EQ(FormatExtensionCount(ioftTiff), 6);
  EXPECT_EQ(FormatExtensionCount(ioftCameraRaw), 13);
  EXPECT_EQ(FormatExtensionCount(ioftGif), 1);
  EXPECT_EQ(FormatExtensionCount(99), 0);
}

// Matching ignores case and drops one leading dot, then needs the whole extension: "jp" and "jpgx"
// fail, and "..jpg" fails because a dot is left over. An empty extension matches no row.
TEST_F(Registry, FindByExtension) {
  const struct {
    const char* ext;
    TIOFileType type;
  } cases[] = {
      {".JPEG", ioftJpeg}, {"jpeg", ioftJpeg}, {"Jpeg", ioftJpeg}, {"jif", ioftJpeg}, {".xif", ioftTiff},
      {"PIX", ioftTga},    {"sr2", ioftCameraRaw}, {"ALL", ioftLayersObjects}, {"pbm", ioftPnm},
      {"", ioftUnknown},   {".", ioftUnknown},  {"jp", ioftUnknown}, {"jpgx", ioftUnknown}, {"..jpg", ioftUnknown},
      {"avi", ioftUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    TIEFileFormatInfo* info = FindFormatByExtension(c.ext);
    // Null is mapped to ioftUnknown so that one column of the table serves both lookups.
    EXPECT_EQ(info ? info->FormatType : ioftUnknown, c.type);
    EXPECT_EQ(ExtensionToFileType(c.ext), c.type);
  }
}

TEST_F(Registry, ReadableExtensionsAreThoseWithARegisteredReader) {
  const char* const names[] = {"a.XIF", "a.jpg", "/x/y.Cr2", "b.cur", "a.pdf", "a.EPS",
                               "clip.avi", "a.xyz", "noext", "dir.jpg/file"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsReadableExtension(std::string(name)));  // no filter registered yet
  }
  // Metafiles are drawn by the component itself.
  EXPECT_TRUE(IsReadableExtension(std::string("m.emf")));
  EXPECT_TRUE(IsReadableExtension(std::string("m.WMF")));
  for (TIOFileType t : {ioftTiff, ioftJpeg, ioftCameraRaw, ioftCur}) IERegisterFormatOps(t, FakeBmpOps());
  // Write alone does not make PDF readable, while LoadFromFile alone is enough for PostScript. PNG
  // has a row but no operations here, so it stays unreadable, and in "dir.jpg/file" the dot
  // belongs to the directory.
  TIOFormatOps writeOnly;
  writeOnly.Write = FakeBmpOps().Write;
  IERegisterFormatOps(ioftPdf, writeOnly);
  TIOFormatOps fileLoader;
  fileLoader.LoadFromFile = [](TDudarEzIO&, const std::string&) { return 0; };
  IERegisterFormatOps(ioftPs, fileLoader);
  const struct {
    const char* name;
    bool readable;
  } cases[] = {
      {"a.XIF", true},        {"a.jpg", true},  {"/x/y.Cr2", true},  {"b.cur", true},   {"m.emf", true},
      {"a.pdf", false},       {"a.ps", true},   {"a.png", false},    {"clip.avi", false}, {"a.xyz", false},
      {"noext", false},       {"dir.jpg/file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsReadableExtension(std::string(c.name)), c.readable);
  }
  EXPECT_TRUE(IsReadableExtension(std::u16string(u"wide.JPEG")));
}

TEST_F(Registry, DetectionSlotsAndNewFileExtensionsComeFromTheFormatTable) {
  const struct {
    TIEDetectSlot slot;
    TIOFileType type;
  } slots[] = {
      {idsTiff, ioftTiff}, {idsPng, ioftPng}, {idsIco, ioftIco}, {idsCur, ioftCur}, {idsTga, ioftTga},
      {idsPnm, ioftPnm}, {idsJpeg, ioftJpeg}, {idsJp2, ioftJp2}, {idsJ2k, ioftJ2k}, {idsAvi, ioftAvi},
      {idsDcx, ioftDcx}, {idsWmf, ioftWmf}, {idsEmf, ioftEmf}, {idsPsd, ioftPsd}, {idsObjects, ioftVectObjects},
      {idsLayers, ioftLayers}, {idsLayersObjects, ioftLayersObjects}, {idsCameraRaw, ioftCameraRaw},
  };
  // Ties the table to the enumeration: a new slot fails here until it gets a row.
  ASSERT_EQ(std::size(slots), size_t(idsCount));
  for (const auto& c : slots) EXPECT_EQ(IEDetectSlotType(c.slot), c.type) << c.slot;
  EXPECT_EQ(IEDetectSlotType(idsNone), ioftUnknown);

  // The default is the first extension of the format's row, in lower case with a dot, so TIFF
  // gives ".tif" and not ".tiff". Types without a row give an empty string.
  const struct {
    TIOFileType type;
    const char* ext;
  } exts[] = {{ioftJpeg, ".jpg"}, {ioftTiff, ".tif"}, {ioftTga, ".tga"}, {ioftWmf, ".wmf"},
              {ioftPnm, ".pxm"},  {ioftUnknown, ""},  {99, ""}};
  for (const auto& c : exts) EXPECT_EQ(IEFormatDefaultExtension(c.type), c.ext) << c.type;
}

TEST_F(Registry, RegisteringARowInstallsItsFilter) {
  IERegisterFormat(ioftLayers);  // its row has no filter: the view components install its operations
  EXPECT_EQ(IEFormatOps(ioftLayers), nullptr);
  EXPECT_EQ(IEWriterTypeOfExtension("a.jpg"), ioftUnknown);

  IERegisterFormat(ioftJpeg);
  EXPECT_TRUE(IEFormatLoadsFiles(ioftJpeg));
  EXPECT_TRUE(IEFormatSavesStreams(ioftJpeg));
  EXPECT_EQ(IEFormatOps(ioftJpeg)->StreamHeader, ishAlwaysProbe);
  EXPECT_TRUE(IsReadableExtension(std::string("a.JPE")));
  EXPECT_EQ(IEWriterTypeOfExtension("a.Jif"), ioftJpeg);
  // The JPEG start code FF D8 sits at offset 2, behind two zero bytes, and detection must still
  // find it.
  const uint8_t start[] = {0, 0, 0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  TIEMemStream s(start, sizeof start);
  EXPECT_EQ(DetectStreamFormat(s), ioftJpeg);
}

TEST_F(Registry, RunTimeEntriesAppendAndUnregisterFirst) {
  // The entry is moved into the registry, which owns it from then on; the two type 100 entries
  // show that types need not be unique.
  auto add = [](TIOFileType t, const char* exts) {
    auto info = std::make_unique<TIEFileFormatInfo>();
    info->FormatType = t;
    info->Extensions = exts;
    RegisterFormatEntry(std::move(info));
  };
  add(100, "ABC;DEF");
  add(100, "GHI");
  EXPECT_EQ(FindFormatByExtension("def")->FormatType, 100);
  // Removes just the first entry of the type, so "def" is gone while "ghi" still resolves to 100.
  UnregisterFormatEntry(100);
  EXPECT_EQ(FindFormatByExtension("def"), nullptr);
  EXPECT_EQ(FindFormatByExtension("ghi")->FormatType, 100);
  // A run-time entry listing a built-in extension loses to the earlier entry.
  add(101, "JPG");
  EXPECT_EQ(ExtensionToFileType("jpg"), ioftJpeg);
  // An unknown type is ignored without an error.
  UnregisterFormatEntry(555);  // nothing to remove
}

// The unit's start-up puts the quantizer back on choosing by colour count,
// whatever a previous run left.
TEST_F(Registry, StartUpResetsTheQuantizerChoice) {
  // Values other than the default go in first, otherwise the reset to -1 could not be seen.
  QuantizerMethod = 1;
  QuantizerSampling = 7;
  DudarEzIOModuleInit();
  EXPECT_EQ(QuantizerMethod, -1);
  EXPECT_EQ(QuantizerSampling, -1);
  // Running the start-up again must also leave the format table filled.
  EXPECT_FALSE(FileFormatRegistry().empty());
}

}  // namespace
