// The registration table of the picture readers and the reader library's
// own record of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/classes.h"
#include "watermark/picture_formats.h"
#include "watermark/png_picture.h"
#include "watermark/tiff_picture.h"

namespace {

struct Row {
  const char* ext;
  const char* className;
  const char* description;
};

// The start-up table in its order, with the description the picture
// registry receives.
const Row kTable[] = {
    {"bmp", "TBitmap", "Windows bitmaps"},
    {"ico", "TIcon", "Windows icons"},
    {"wmf", "TMetafile", "Windows metafiles"},
    {"emf", "TMetafile", "Windows enhanced meta files"},
    {"jfif", "TJPEGImage", "JFIF images"},
    {"jpg", "TJPEGImage", "JPG images"},
    {"jpe", "TJPEGImage", "JPE images"},
    {"jpeg", "TJPEGImage", "JPEG images"},
    {"rle", "TBitmap", "Run length encoded Windows bitmaps"},
    {"dib", "TBitmap", "Device independant Windows bitmaps"},
    {"win", "TTargaGraphic", "Truevision images"},
    {"vst", "TTargaGraphic", "Truevision images"},
    {"vda", "TTargaGraphic", "Truevision images"},
    {"tga", "TTargaGraphic", "Truevision images"},
    {"icb", "TTargaGraphic", "Truevision images"},
    {"tiff", "TTIFFGraphic", "Macintosh TIFF images"},
    {"tif", "TTIFFGraphic", "PC TIF images"},
    {"fax", "TTIFFGraphic", "GFI fax images"},
    {"eps", "TEPSGraphic", "Encapsulated Postscript images"},
    {"pcx", "TPCXGraphic", "ZSoft Paintbrush images"},
    {"pcc", "TPCXGraphic", "ZSoft Paintbrush images"},
    {"scr", "TPCXGraphic", "Word 5.x screen capture images"},
    {"rpf", "TRLAGraphic", "Alias/Wavefront images"},
    {"rla", "TRLAGraphic", "Alias/Wavefront images"},
    {"sgi", "TSGIGraphic", "SGI true color images"},
    {"rgba", "TSGIGraphic", "SGI true color images with alpha"},
    {"rgb", "TSGIGraphic", "SGI true color images"},
    {"bw", "TSGIGraphic", "SGI black/white images"},
    {"psd", "TPSDGraphic", "Photoshop images"},
    {"pdd", "TPSDGraphic", "Photoshop images"},
    {"ppm", "TPPMGraphic", "Portable pixel map images"},
    {"pgm", "TPPMGraphic", "Portable gray map images"},
    {"pbm", "TPPMGraphic", "Portable bitmap images"},
    {"cel", "TAutodeskGraphic", "Autodesk images"},
    {"pic", "TAutodeskGraphic", "Autodesk images"},
    {"pcd", "TPCDGraphic", "Kodak Photo-CD images"},
    {"gif", "TGIFGraphic", "CompuServe images"},
    {"cut", "TCUTGraphic", "Dr. Halo images"},
    {"psp", "TPSPGraphic", "Paintshop Pro images"},
    {"png", "TPNGGraphic", "Portable network graphic images"},
};

std::string handedDescription(const TFileFormatList::TExtensionEntry& e) {
  return e.Description.empty() ? e.ClassEntry->CommonDescription : e.Description;
}

class TestGraphicA : public TBitmap {
public:
  const char* ClassName() const override { return "TestGraphicA"; }
};
class TestGraphicB : public TBitmap {
public:
  const char* ClassName() const override { return "TestGraphicB"; }
};

std::string loadError(const std::string& path) {
  TPicture picture;
  try {
    picture.LoadFromFile(path);
  } catch (const Exception& e) {
    return e.Message;
  }
  return picture.Graphic() ? picture.Graphic()->ClassName() : "none";
}

}  // namespace

TEST(PictureFormats, StartUpTable) {
  const TFileFormatList* list = FileFormatList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Extensions().size(), std::size(kTable));
  const std::string filter = TPicture::GraphicFilter();
  for (size_t i = 0; i < std::size(kTable); ++i) {
    const auto& e = *list->Extensions()[i];
    SCOPED_TRACE(kTable[i].ext);
    EXPECT_EQ(e.Extension, kTable[i].ext);
    EXPECT_EQ(e.ClassEntry->PictureClass.Name, kTable[i].className);
    EXPECT_EQ(handedDescription(e), kTable[i].description);
    EXPECT_NE(filter.find(std::string("|") + kTable[i].description + " (*." + kTable[i].ext + ")"), std::string::npos);
  }
  // Class entries count their extensions.
  const int tga = list->IndexOfClass("TTargaGraphic");
  ASSERT_GE(tga, 0);
  EXPECT_EQ(list->Classes()[tga]->ExtensionCount, 5);
  EXPECT_EQ(list->Classes()[list->IndexOfClass("TJPEGImage")]->CommonDescription, "JPG images");
  EXPECT_EQ(list->IndexOfExtension("PNG"), 39);
  EXPECT_EQ(list->IndexOfExtension(""), -1);
}

TEST(PictureFormats, ClassChosenByExtension) {
  const std::string dir = testing::TempDir() + "formats_" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(dir);
  auto touch = [&](const std::string& name) {
    std::ofstream(dir + name) << "not a picture";
    return dir + name;
  };
  // The lookup lower-cases; readers refuse what is not theirs with their own
  // message.
  EXPECT_EQ(loadError(touch("Photo.PNG")), "Cannot load image. Invalid or unexpected PNG image format.");
  EXPECT_EQ(loadError(touch("scan.Tif")), "Cannot load image. Invalid or unexpected TIF/TIFF image format.");
  EXPECT_EQ(loadError(touch("photo.Tga")), "Stream read error");
  EXPECT_EQ(loadError(touch("noext")), "Unknown picture file extension (.)");
  EXPECT_EQ(loadError(touch("a.XyZ")), "Unknown picture file extension (.XyZ)");
  EXPECT_EQ(loadError(touch("a.emf")), "Metafile is not valid");
  EXPECT_EQ(loadError(touch("a.dib")), "Bitmap image is not valid");
  EXPECT_EQ(loadError(touch("a.jpe")).rfind("JPEG error", 0), 0u);
  // IsValid answers the signature test on a file.
  TPNGGraphic png;
  EXPECT_FALSE(png.IsValid(dir + "Photo.PNG"));
  EXPECT_THROW(png.IsValid(dir + "missing.png"), EFOpenError);
  std::filesystem::remove_all(dir);
}

TEST(PictureFormats, RegisteringAndUnregistering) {
  TFileFormatList list;
  const TPictureClass a = PictureClassOf<TestGraphicA>("TestGraphicA");
  const TPictureClass b = PictureClassOf<TestGraphicB>("TestGraphicB");
  list.RegisterFileFormat("", "nothing", "", 8, false, a);
  EXPECT_TRUE(list.Extensions().empty());
  list.RegisterFileFormat("zqa", "Test A", "", 8, false, a);
  list.RegisterFileFormat("zqb", "", "B of A", 8, false, a);
  try {
    list.RegisterFileFormat("ZQA", "", "", 8, false, b);
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message, "Attempt to register ZQA twice.");
  }
  // Replacing with the same class changes nothing in the lists.
  list.RegisterFileFormat("zqa", "", "", 8, true, a);
  ASSERT_EQ(list.Classes().size(), 1u);
  EXPECT_EQ(list.Classes()[0]->ExtensionCount, 2);
  // Replacing with another class moves the extension; its first description stays.
  list.RegisterFileFormat("zqb", "Test B", "", 8, true, b);
  ASSERT_EQ(list.Classes().size(), 2u);
  EXPECT_EQ(list.Classes()[0]->ExtensionCount, 1);
  EXPECT_EQ(list.Extensions()[1]->Description, "B of A");
  EXPECT_EQ(list.Extensions()[1]->ClassEntry->PictureClass.Name, "TestGraphicB");

  // Unregistering one extension of a class that keeps others leaves the
  // class in the picture registry, that extension included.
  list.RegisterFileFormat("zqc", "", "", 8, false, b);
  list.UnregisterFileFormat("zqb", "");
  EXPECT_EQ(list.IndexOfExtension("zqb"), -1);
  EXPECT_TRUE(TPicture::IsRegisteredExtension("zqb"));
  list.UnregisterFileFormat("nothere", "");
  // The last extension of a class removes the class.
  list.UnregisterFileFormat("zqc", "");
  EXPECT_EQ(list.IndexOfClass("TestGraphicB"), -1);
  EXPECT_FALSE(TPicture::IsRegisteredExtension("zqc"));
  // "zqb" still names class A there, from its first registration.
  EXPECT_TRUE(TPicture::IsRegisteredExtension("zqb"));
  // By class: every extension of it goes; an unknown class is an index error.
  list.UnregisterFileFormat("", "TestGraphicA");
  EXPECT_TRUE(list.Extensions().empty());
  EXPECT_FALSE(TPicture::IsRegisteredExtension("zqa"));
  EXPECT_FALSE(TPicture::IsRegisteredExtension("zqb"));
  EXPECT_THROW(list.UnregisterFileFormat("", "TestGraphicA"), EListError);
}

TEST(PictureFormats, ReaderAssignCopiesTheHeaderRecord) {
  // Only a reader writes its header record.
  struct FilledReader : TTIFFGraphic {
    using TTIFFGraphic::ImageProperties;
  } a;
  a.ImageProperties().Width = 7;
  a.ImageProperties().StripRows = {1, 2};
  a.SetSize(2, 2);
  TPNGGraphic b;
  b.Assign(&a);
  EXPECT_EQ(b.GetImageProperties().Width, 7);
  EXPECT_EQ(b.GetImageProperties().StripRows, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(b.Width(), 2);
}

// The library's shut-down removes its classes, and with them every record of
// those classes in the picture registry (the platform's own records of the
// same classes, and classes derived from them, included); a new start-up
// registers the table again.
TEST(PictureFormats, ShutDownRemovesEveryRecordOfItsClasses) {
  int held = 0;
  while (FileFormatList() != nullptr && held < 64) {
    WatermarkLibraryShutdown();
    ++held;
  }
  ASSERT_EQ(FileFormatList(), nullptr);
  for (const auto& row : kTable) EXPECT_FALSE(TPicture::IsRegisteredExtension(row.ext)) << row.ext;
  for (int i = 0; i < held; ++i) WatermarkLibraryStartup();
  ASSERT_NE(FileFormatList(), nullptr);
  for (const auto& row : kTable) EXPECT_TRUE(TPicture::IsRegisteredExtension(row.ext)) << row.ext;
}
