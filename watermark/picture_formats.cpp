/*
 * Fills the picture registry with picture classes by file extension and keeps a parallel list so
 * that the same classes can be taken out again. Each extension entry points at a class entry,
 * which counts the extensions referring to it. RegisterGraphicFormats creates the single list and
 * feeds a table through RegisterFileFormat; UnregisterGraphicFormats empties and destroys it. The
 * use-counted start-up and shut-down wrap both, together with the blending and 32-bit bitmap
 * units, so that nested calls do the work once.
 */
#include "watermark/picture_formats.h"

#include "platform/sysutils.h"
#include "watermark/autodesk_picture.h"
#include "watermark/blend.h"
#include "watermark/cut_picture.h"
#include "watermark/gif_picture.h"
#include "watermark/interpolate.h"
#include "watermark/jpeg_picture.h"
#include "watermark/metafile.h"
#include "watermark/picture_reader.h"
#include "watermark/pcd_picture.h"
#include "watermark/pcx_picture.h"
#include "watermark/png_picture.h"
#include "watermark/ppm_picture.h"
#include "watermark/psd_picture.h"
#include "watermark/psp_picture.h"
#include "watermark/rla_picture.h"
#include "watermark/sgi_picture.h"
#include "watermark/targa_picture.h"
#include "watermark/tiff_picture.h"

namespace {

std::unique_ptr<TFileFormatList>& formatList() {
  // Constructed on first use, so callers do not depend on static initialisation order; the pointer
  // inside stays null until RegisterGraphicFormats fills it.
  static std::unique_ptr<TFileFormatList> list;
  return list;
}

int libraryUseCount = 0;

}  // namespace

// ---------------------------------------------------------------------------
TFileFormatList::~TFileFormatList() { Clear(); }

void TFileFormatList::Clear() {
  // Calling an empty std::function throws, hence the test before each call.
  for (auto& c : classes_)
    if (c->PictureClass.Unregister) c->PictureClass.Unregister();
  // The extension entries hold raw pointers to the class entries freed here; nothing follows them
  // before they go too.
  classes_.clear();
  extensions_.clear();
}

int TFileFormatList::IndexOfExtension(const std::string& extension) const {
  if (extension.empty()) return -1;
  for (size_t i = 0; i < extensions_.size(); ++i)
    if (SameText(extensions_[i]->Extension, extension)) return static_cast<int>(i);
  return -1;
}

// Compares case-sensitively, unlike IndexOfExtension, so a class must be named exactly as it was
// registered.
int TFileFormatList::IndexOfClass(const std::string& className) const {
  for (size_t i = 0; i < classes_.size(); ++i)
    if (classes_[i]->PictureClass.Name == className) return static_cast<int>(i);
  return -1;
}

// Finds or creates the class entry, counts one more extension on it and links `ext` to it. Call it
// only for an extension not yet linked to this class, or the count exceeds the extensions that
// point here.
void TFileFormatList::addClassEntry(TExtensionEntry& ext, const std::string& commonDescription,
                                    const TPictureClass& pictureClass) {
  const int index = IndexOfClass(pictureClass.Name);
  TClassEntry* entry = nullptr;
  if (index < 0) {
    // Entries live behind unique_ptr, so growing or erasing in the vector leaves the ClassEntry
    // pointers to the other entries valid.
    classes_.push_back(std::make_unique<TClassEntry>(TClassEntry{pictureClass, {}, 0}));
    entry = classes_.back().get();
  } else {
    entry = classes_[index].get();
  }
  // An empty text keeps the earlier one: "win" sets "Truevision images" and the "vst" row after it
  // leaves that in place.
  if (!commonDescription.empty()) entry->CommonDescription = commonDescription;
  ++entry->ExtensionCount;
  ext.ClassEntry = entry;
}

// Frees the entry, so the caller must have relinked its extensions or erase them before their
// ClassEntry is read again.
void TFileFormatList::removeClassEntry(TClassEntry* entry) {
  std::erase_if(classes_, [&](const std::unique_ptr<TClassEntry>& c) { return c.get() == entry; });
}

void TFileFormatList::RegisterFileFormat(const std::string& extension, const std::string& commonDescription,
                                         const std::string& description, TFormatKinds kinds, bool replace,
                                         const TPictureClass& pictureClass) {
  // An empty extension cannot be a key: UnregisterFileFormat takes it to mean the whole class.
  if (extension.empty()) return;
  const int index = IndexOfExtension(extension);
  TExtensionEntry* ext = nullptr;
  if (index < 0) {
    extensions_.push_back(std::make_unique<TExtensionEntry>(TExtensionEntry{extension, description, kinds, nullptr}));
    ext = extensions_.back().get();
    addClassEntry(*ext, commonDescription, pictureClass);
  } else {
    // Raised before either list or the registry is touched, so a refused duplicate leaves all as
    // it was.
    if (!replace) GraphicErrorFmt(pic_msg::RegisterTwice, extension.c_str());
    ext = extensions_[index].get();
    TClassEntry* old = ext->ClassEntry;
    // The count moves only when the class differs. The extension is linked to its new entry first,
    // so it no longer points at the old one when that is freed.
    if (old->PictureClass.Name != pictureClass.Name) {
      addClassEntry(*ext, commonDescription, pictureClass);
      // The old class stays in the picture registry.
      if (--old->ExtensionCount == 0) removeClassEntry(old);
    }
  }
  // Falls back to the class text when the extension has none of its own: "emf" hands over "Windows
  // enhanced meta files", while "vst" hands over "Truevision images".
  const std::string handed = ext->Description.empty() ? ext->ClassEntry->CommonDescription : ext->Description;
  TPicture::RegisterFileFormat(extension, handed, pictureClass.Name, pictureClass.Factory);
}

// With an extension given, `className` is ignored and an unknown extension is passed over
// silently; the class name counts only when the extension is empty.
void TFileFormatList::UnregisterFileFormat(const std::string& extension, const std::string& className) {
  if (!extension.empty()) {
    const int index = IndexOfExtension(extension);
    if (index < 0) return;
    TClassEntry* entry = extensions_[index]->ClassEntry;
    // The registry is told only when the class loses its last extension; until then just this list
    // forgets the extension.
    if (--entry->ExtensionCount == 0) {
      if (entry->PictureClass.Unregister) entry->PictureClass.Unregister();
      removeClassEntry(entry);
    }
    extensions_.erase(extensions_.begin() + index);
    return;
  }
  const int index = IndexOfClass(className);
  if (index < 0) throw EListError(Format(rtl_msg::ListIndexError, index));
  TClassEntry* entry = classes_[index].get();
  // Walks backwards so that an erase does not shift entries still to be visited, and stops as soon
  // as the count shows none are left.
  for (size_t i = extensions_.size(); i-- > 0 && entry->ExtensionCount > 0;)
    if (extensions_[i]->ClassEntry == entry) {
      extensions_.erase(extensions_.begin() + static_cast<std::ptrdiff_t>(i));
      --entry->ExtensionCount;
    }
  // Copied because removeClassEntry frees the entry, and its Unregister function is still needed
  // afterwards.
  const TPictureClass pictureClass = entry->PictureClass;
  removeClassEntry(entry);
  if (pictureClass.Unregister) pictureClass.Unregister();
}

TFileFormatList* FileFormatList() { return formatList().get(); }

// ---------------------------------------------------------------------------
void RegisterJPEGPicture() {
  // Goes straight to the registry and not into the list, so the "jpg" and "jpeg" rows of
  // RegisterGraphicFormats do not count as duplicates.
  const TPictureClass jpeg = PictureClassOf<TJPEGImage>("TJPEGImage");
  TPicture::RegisterFileFormat("jpeg", "JPEG Image File", jpeg.Name, jpeg.Factory);
  TPicture::RegisterFileFormat("jpg", "JPEG Image File", jpeg.Name, jpeg.Factory);
}

void RegisterGraphicFormats() {
  auto& list = formatList();
  // A second call without UnregisterGraphicFormats in between keeps the filled list and raises at
  // "bmp", since the rows are registered without `replace`.
  if (!list) list = std::make_unique<TFileFormatList>();
  const TPictureClass bitmap = PictureClassOf<TBitmap>("TBitmap"), icon = PictureClassOf<TIcon>("TIcon"),
                      metafile = PictureClassOf<TMetafile>("TMetafile"),
                      jpeg = PictureClassOf<TJPEGImage>("TJPEGImage"),
                      targa = PictureClassOf<TTargaGraphic>("TTargaGraphic"),
                      tiff = PictureClassOf<TTIFFGraphic>("TTIFFGraphic"),
                      eps = PictureClassOf<TEPSGraphic>("TEPSGraphic"), pcx = PictureClassOf<TPCXGraphic>("TPCXGraphic"),
                      rla = PictureClassOf<TRLAGraphic>("TRLAGraphic"), sgi = PictureClassOf<TSGIGraphic>("TSGIGraphic"),
                      psd = PictureClassOf<TPSDGraphic>("TPSDGraphic"), ppm = PictureClassOf<TPPMGraphic>("TPPMGraphic"),
                      autodesk = PictureClassOf<TAutodeskGraphic>("TAutodeskGraphic"),
                      pcd = PictureClassOf<TPCDGraphic>("TPCDGraphic"), gif = PictureClassOf<TGIFGraphic>("TGIFGraphic"),
                      cut = PictureClassOf<TCUTGraphic>("TCUTGraphic"), psp = PictureClassOf<TPSPGraphic>("TPSPGraphic"),
                      png = PictureClassOf<TPNGGraphic>("TPNGGraphic");
  // `cls` refers to the locals above, which outlive the table; the class entry keeps its own copy.
  struct Row {
    const char* ext;
    const TPictureClass& cls;
    const char* common;
    const char* individual;
    TFormatKinds kinds;
  };
  // Row order matters: a row with an empty common text relies on an earlier row of its class
  // having set it. The kinds are sums of TFormatKind, for example 13 = animated 1 + multi-image 4
  // + raster 8, and 10 = layered 2 + raster 8.
  const Row rows[] = {
      {"bmp", bitmap, "Windows bitmaps", "", 8},
      {"ico", icon, "Windows icons", "", 8},
      {"wmf", metafile, "Windows metafiles", "", 16},
      {"emf", metafile, "Windows metafiles", "Windows enhanced meta files", 16},
      {"jfif", jpeg, "JPG images", "JFIF images", 8},
      {"jpg", jpeg, "", "JPG images", 8},
      {"jpe", jpeg, "", "JPE images", 8},
      {"jpeg", jpeg, "", "JPEG images", 8},
      {"rle", bitmap, "Windows bitmaps", "Run length encoded Windows bitmaps", 8},
      {"dib", bitmap, "", "Device independant Windows bitmaps", 8},
      {"win", targa, "Truevision images", "", 8},
      {"vst", targa, "", "", 8},
      {"vda", targa, "", "", 8},
      {"tga", targa, "", "", 8},
      {"icb", targa, "", "", 8},
      {"tiff", tiff, "Tagged image file format images", "Macintosh TIFF images", 12},
      {"tif", tiff, "", "PC TIF images", 12},
      {"fax", tiff, "", "GFI fax images", 12},
      {"eps", eps, "Encapsulated Postscript images", "", 8},
      {"pcx", pcx, "ZSoft Paintbrush images", "", 8},
      {"pcc", pcx, "", "", 8},
      {"scr", pcx, "", "Word 5.x screen capture images", 8},
      {"rpf", rla, "Alias/Wavefront images", "", 8},
      {"rla", rla, "", "", 8},
      {"sgi", sgi, "SGI images", "SGI true color images", 8},
      {"rgba", sgi, "", "SGI true color images with alpha", 8},
      {"rgb", sgi, "", "SGI true color images", 8},
      {"bw", sgi, "", "SGI black/white images", 8},
      {"psd", psd, "Photoshop images", "", 10},
      {"pdd", psd, "", "", 10},
      {"ppm", ppm, "Portable map images", "Portable pixel map images", 8},
      {"pgm", ppm, "", "Portable gray map images", 8},
      {"pbm", ppm, "", "Portable bitmap images", 8},
      {"cel", autodesk, "Autodesk images", "", 8},
      {"pic", autodesk, "Autodesk images", "", 8},
      {"pcd", pcd, "Kodak Photo-CD images", "", 8},
      {"gif", gif, "CompuServe images", "", 13},
      {"cut", cut, "Dr. Halo images", "", 8},
      {"psp", psp, "Paintshop Pro images", "", 24},
      {"png", png, "Portable network graphic images", "", 8},
  };
  for (const Row& r : rows) list->RegisterFileFormat(r.ext, r.common, r.individual, r.kinds, false, r.cls);
}

void UnregisterGraphicFormats() {
  auto& list = formatList();
  if (!list) return;
  // Each name must still be in the list, since a missing class raises EListError.
  for (const char* name : {"TPSPGraphic", "TPSDGraphic", "TTargaGraphic", "TTIFFGraphic", "TSGIGraphic",
                           "TPCXGraphic", "TAutodeskGraphic", "TPCDGraphic", "TPPMGraphic", "TCUTGraphic",
                           "TGIFGraphic", "TRLAGraphic"})
    list->UnregisterFileFormat("", name);
  // Removed by extension, so TBitmap drops from three extensions to one and its entry survives
  // with "bmp".
  list->UnregisterFileFormat("rle", "TBitmap");
  list->UnregisterFileFormat("dib", "TBitmap");
  list->UnregisterFileFormat("", "TPNGGraphic");
  // The destructor runs Clear, which unregisters the classes still listed: bitmap, icon, metafile,
  // JPEG and EPS.
  list.reset();
}

void AddWatermarkStartup(TStartup& startup) {
  startup.Add("watermark library", WatermarkLibraryStartup, WatermarkLibraryShutdown);
}

void WatermarkLibraryStartup() {
  // Only the call that finds the count at zero does the work; later ones just add a use.
  if (libraryUseCount++ > 0) return;
  RegisterJPEGPicture();
  RegisterGraphicFormats();
  BlendUnitStartup();
  Bitmap32UnitStartup();
}

void WatermarkLibraryShutdown() {
  // A shut-down without a matching start-up does nothing. After two start-ups, the first shut-down
  // lowers the count to 1 and returns, and the second runs the steps.
  if (libraryUseCount == 0 || --libraryUseCount > 0) return;
  Bitmap32UnitShutdown();
  BlendUnitShutdown();
  UnregisterGraphicFormats();
}
