#pragma once
// Registration of the picture classes with the picture registry (the class
// library's bitmaps, icons, metafiles and JPEG pictures, and the watermark
// library's readers), the library's own record of what it registered, and
// the ordered start-up of the watermark library.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "platform/startup.h"

enum TFormatKind : uint8_t { fkAnimated = 1, fkLayered = 2, fkMultiImage = 4, fkRaster = 8, fkVector = 16 };
using TFormatKinds = uint8_t;

// A picture class as the registry knows it: its name, how to make one, and
// how to remove it (with the classes derived from it) from the registry.
struct TPictureClass {
  std::string Name;
  TGraphicFactory Factory;
  std::function<void()> Unregister;
};

template <class T> TPictureClass PictureClassOf(std::string name) {
  return {std::move(name), [] { return std::unique_ptr<TGraphic>(std::make_unique<T>()); },
          [] { TPicture::UnregisterGraphicClassOf<T>(); }};
}

class TFileFormatList {
public:
  struct TClassEntry {
    TPictureClass PictureClass;
    std::string CommonDescription;
    int32_t ExtensionCount = 0;
  };
  struct TExtensionEntry {
    std::string Extension;  // without the dot, as registered
    std::string Description;
    TFormatKinds FormatKinds = 0;
    TClassEntry* ClassEntry = nullptr;
  };

  TFileFormatList() = default;
  ~TFileFormatList();
  TFileFormatList(const TFileFormatList&) = delete;
  TFileFormatList& operator=(const TFileFormatList&) = delete;

  // Removes every class from the picture registry and empties both lists.
  void Clear();
  // -1 for an empty or unknown extension; compared case-insensitively.
  int IndexOfExtension(const std::string& extension) const;
  int IndexOfClass(const std::string& className) const;
  // Raises EInvalidGraphic "Attempt to register %s twice." for a known
  // extension unless `replace` is set.
  void RegisterFileFormat(const std::string& extension, const std::string& commonDescription,
                          const std::string& description, TFormatKinds kinds, bool replace,
                          const TPictureClass& pictureClass);
  // An empty extension removes the whole class (EListError when it is not registered).
  void UnregisterFileFormat(const std::string& extension, const std::string& className);

  const std::vector<std::unique_ptr<TClassEntry>>& Classes() const { return classes_; }
  const std::vector<std::unique_ptr<TExtensionEntry>>& Extensions() const { return extensions_; }

private:
  void addClassEntry(TExtensionEntry& ext, const std::string& commonDescription, const TPictureClass& pictureClass);
  void removeClassEntry(TClassEntry* entry);
  std::vector<std::unique_ptr<TClassEntry>> classes_;
  std::vector<std::unique_ptr<TExtensionEntry>> extensions_;
};

// The list filled by RegisterGraphicFormats; null outside start-up and shut-down.
TFileFormatList* FileFormatList();

// The JPEG picture's own records: "jpeg" and "jpg", "JPEG Image File".
void RegisterJPEGPicture();
// Registers the 40 extensions of the library in their fixed order.
void RegisterGraphicFormats();
// Removes every class registered above from the registry.
void UnregisterGraphicFormats();

// Start-up of the watermark library, in order: JPEG picture, picture formats,
// blending routines, 32-bit bitmap unit. Shut-down runs in reverse.
void AddWatermarkStartup(TStartup& startup);
// The same steps run directly (use-counted), for programs and tests that do
// not keep a TStartup.
void WatermarkLibraryStartup();
void WatermarkLibraryShutdown();
