#include "watermark/picture_formats.h"

#include "platform/graphics.h"
#include "watermark/blend.h"
#include "watermark/interpolate.h"
#include "watermark/jpeg_picture.h"
#include "watermark/metafile.h"

void TMetafile::LoadFromStream(TStream&) {
  throw EInvalidGraphic("Metafiles cannot be displayed on this system");
}

void TMetafile::SaveToStream(TStream&) {
  throw EInvalidGraphic("Metafiles cannot be written on this system");
}

namespace {
TGraphicFactory bitmapFactory() {
  return [] { return std::unique_ptr<TGraphic>(std::make_unique<TBitmap>()); };
}
TGraphicFactory iconFactory() {
  return [] { return std::unique_ptr<TGraphic>(std::make_unique<TIcon>()); };
}
TGraphicFactory metafileFactory() {
  return [] { return std::unique_ptr<TGraphic>(std::make_unique<TMetafile>()); };
}
TGraphicFactory jpegFactory() {
  return [] { return std::unique_ptr<TGraphic>(std::make_unique<TJPEGImage>()); };
}
int libraryUseCount = 0;
}  // namespace

void RegisterJPEGPicture() {
  TPicture::RegisterFileFormat("jpeg", "JPEG Image File", "TJPEGImage", jpegFactory());
  TPicture::RegisterFileFormat("jpg", "JPEG Image File", "TJPEGImage", jpegFactory());
}

void RegisterGraphicFormats() {
  TPicture::RegisterFileFormat("bmp", "Windows bitmaps", "TBitmap", bitmapFactory());
  TPicture::RegisterFileFormat("ico", "Windows icons", "TIcon", iconFactory());
  TPicture::RegisterFileFormat("wmf", "Windows metafiles", "TMetafile", metafileFactory());
  TPicture::RegisterFileFormat("emf", "Windows enhanced meta files", "TMetafile", metafileFactory());
  TPicture::RegisterFileFormat("jfif", "JFIF images", "TJPEGImage", jpegFactory());
  TPicture::RegisterFileFormat("jpg", "JPG images", "TJPEGImage", jpegFactory());
  TPicture::RegisterFileFormat("jpe", "JPE images", "TJPEGImage", jpegFactory());
  TPicture::RegisterFileFormat("jpeg", "JPEG images", "TJPEGImage", jpegFactory());
  TPicture::RegisterFileFormat("rle", "Run length encoded Windows bitmaps", "TBitmap", bitmapFactory());
  TPicture::RegisterFileFormat("dib", "Device independant Windows bitmaps", "TBitmap", bitmapFactory());
}

void UnregisterGraphicFormats() {
  TPicture::UnregisterGraphicClass("TBitmap");
  TPicture::UnregisterGraphicClass("TIcon");
  TPicture::UnregisterGraphicClass("TMetafile");
  TPicture::UnregisterGraphicClass("TJPEGImage");
}

void AddWatermarkStartup(TStartup& startup) {
  startup.Add("watermark library", WatermarkLibraryStartup, WatermarkLibraryShutdown);
}

void WatermarkLibraryStartup() {
  if (libraryUseCount++ > 0) return;
  RegisterJPEGPicture();
  RegisterGraphicFormats();
  BlendUnitStartup();
  Bitmap32UnitStartup();
}

void WatermarkLibraryShutdown() {
  if (libraryUseCount == 0 || --libraryUseCount > 0) return;
  Bitmap32UnitShutdown();
  BlendUnitShutdown();
  UnregisterGraphicFormats();
}
