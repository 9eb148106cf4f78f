#pragma once
// Registration of the class library's own picture classes with the picture
// registry (bitmaps, icons, metafiles, JPEG pictures) and the ordered
// start-up of the watermark library.
#include "platform/startup.h"

// The JPEG picture's own records: "jpeg" and "jpg", "JPEG Image File".
void RegisterJPEGPicture();
// The class library's classes under the descriptions of the reader library:
// bmp, ico, wmf, emf, jfif, jpg, jpe, jpeg, rle, dib.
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
