/*
 * Holds a constant table with a row for each picture format and turns those rows into the
 * operations the I/O component runs. Registration looks a row up by its type, copies its frame
 * traits and functions into a TIOFormatOps, hands that to IERegisterFormatOps and puts the row's
 * content test into its detection slot. The format registry reads the same rows through
 * IEFormatTable to build its entries and to map a slot back to a type. The table is constexpr, so
 * rows need no locking and pointers to them stay valid for the whole run.
 */
#include "imaging/io/format_table.h"

#include "imaging/io/avi/avi_reader.h"
#include "imaging/io/formats/bmp_filter.h"
#include "imaging/io/formats/gif_filter.h"
#include "imaging/io/formats/ico_filter.h"
#include "imaging/io/formats/jpeg2000_filter.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/pcx_filter.h"
#include "imaging/io/formats/pdf_filter.h"
#include "imaging/io/formats/png_filter.h"
#include "imaging/io/formats/pnm_filter.h"
#include "imaging/io/formats/ps_filter.h"
#include "imaging/io/formats/psd_filter.h"
#include "imaging/io/formats/raw_pixels.h"
#include "imaging/io/formats/tga_filter.h"
#include "imaging/io/formats/tiff_reader.h"
#include "imaging/io/formats/tiff_writer.h"
#include "imaging/io/metadata/annotations.h"
#include "imaging/io/formats/wbmp_filter.h"
#include "platform/sysutils.h"

namespace {

// One row per format, in the order of the registry. A new filter adds its
// functions to its row, for example
//   {.type = ioftPng, .name = ..., .extensions = "PNG", .previewPages = 128, .slot = idsPng,
//    .read = ReadPngForIO, .write = WritePngForIO, .test = IsPngStream},
// where ReadPngForIO and WritePngForIO (declared in its filter header) copy
// the library's settings into the reader's options and call ReadPngStream /
// WritePngStream. Nothing else needs an edit: the format becomes readable and
// writable, detection runs its test in its slot, and SaveToFile and the batch
// find it by extension. A filter that lives in a library above this one
// installs its operations with IERegisterFormatOps at start-up instead.
constexpr TIEFormatRow kFormats[] = {
    {.type = ioftTiff, .name = "TIFF Bitmap", .extensions = "TIF;TIFF;FAX;G3N;G3F;XIF", .previewPages = 8,
     .slot = idsTiff, .read = ReadTiffForIO, .write = WriteTiffForIO, .test = IsTiffPictureStream,
     .frame = {.LoadReturnsImageCount = true, .StreamHeader = ishOptional, .StreamHeaderTag = "TIFF"}},
    {.type = ioftGif, .name = "CompuServe Bitmap", .extensions = "GIF", .previewPages = 16, .read = ReadGifForIO,
     .write = WriteGifForIO, .frame = {.ViewDpiOnFileLoad = false, .ViewDpiOnStreamLoad = false},
     .complete = CompleteGifOps},
    {.type = ioftJpeg, .name = "JPEG Bitmap", .extensions = "JPG;JPEG;JPE;JIF", .previewPages = 4, .slot = idsJpeg,
     .read = ReadJpegForIO, .write = WriteJpegForIO, .test = IsJpegStream,
     .frame = {.OpensFileInFrame = true, .ConvertOnSave = true, .StreamHeader = ishAlwaysProbe,
               .StreamHeaderTag = "JFIF"}},
    {.type = ioftPcx, .name = "PaintBrush", .extensions = "PCX", .previewPages = 64, .read = ReadPcxForIO,
     .write = WritePcxForIO,
     .frame = {.ViewDpiOnFileLoad = false, .ViewDpiOnStreamLoad = false, .ConvertOnSave = true,
               .StreamHeader = ishOptional, .StreamHeaderTag = "PCX2"}},
    {.type = ioftBmp, .name = "Windows Bitmap", .extensions = "BMP;DIB;RLE", .previewPages = 32, .read = ReadBmpForIO,
     .write = WriteBmpForIO, .frame = {.FileSaveThroughStream = true}},
    {.type = ioftIco, .name = "Windows Icon", .extensions = "ICO", .slot = idsIco, .read = ReadIcoForIO,
     .write = WriteIcoForIO, .test = IsIcoStream,
     .frame = {.OpensFileInFrame = true, .ViewDpiOnStreamLoad = false, .ConvertOnSave = true}},
    {.type = ioftCur, .name = "Windows Cursor", .extensions = "CUR", .slot = idsCur, .read = ReadCurForIO,
     .test = IsCurStream, .frame = {.OpensFileInFrame = true, .ViewDpiOnStreamLoad = false}},
    {.type = ioftPng, .name = "Portable Network Graphics", .extensions = "PNG", .previewPages = 128, .slot = idsPng,
     .read = ReadPngForIO, .write = WritePngForIO, .test = IsPngStream,
     .frame = {.OpensFileInFrame = true}},
    {.type = ioftWmf, .name = "Windows Metafile", .extensions = "WMF", .slot = idsWmf, .test = IsWmfStream},
    {.type = ioftEmf, .name = "Enhanced Windows Metafile", .extensions = "EMF", .slot = idsEmf, .test = IsEmfStream},
    {.type = ioftTga, .name = "Targa Bitmap", .extensions = "TGA;TARGA;VDA;ICB;VST;PIX", .writeExtensions = "WIN",
     .previewPages = 256, .slot = idsTga, .read = ReadTgaForIO, .write = WriteTgaForIO, .test = IsTgaStream,
     .frame = {.OpensFileInFrame = true, .ViewDpiOnStreamLoad = false, .ConvertOnSave = true}},
    {.type = ioftPnm, .name = "Portable Pixmap, GrayMap, BitMap", .extensions = "PXM;PPM;PGM;PBM", .slot = idsPnm,
     .read = ReadPnmForIO, .write = WritePnmForIO, .test = IsPnmStream,
     .frame = {.OpensFileInFrame = true, .ViewDpiOnFileLoad = false, .ViewDpiOnStreamLoad = false,
               .ConvertOnSave = true}},
    {.type = ioftWbmp, .name = "Wireless Bitmap", .extensions = "WBMP", .read = ReadWbmpForIO,
     .write = WriteWbmpForIO,
     .frame = {.OpensFileInFrame = true, .SquarePixel = false, .ViewDpiOnFileLoad = false,
               .ViewDpiOnStreamLoad = false, .ConvertOnSave = true, .StreamLoadOnDetect = false}},
    {.type = ioftJp2, .name = "JPEG2000", .extensions = "JP2", .previewPages = 512, .slot = idsJp2,
     .read = ReadJpeg2000ForIO, .write = WriteJp2ForIO, .test = IsJp2Stream,
     .frame = {.OpensFileInFrame = true, .ConvertOnSave = true}},
    {.type = ioftJ2k, .name = "JPEG2000 Code Stream", .extensions = "J2K;JPC;J2C", .previewPages = 512,
     .slot = idsJ2k, .read = ReadJpeg2000ForIO, .write = WriteJ2kForIO, .test = IsJ2kStream,
     .frame = {.OpensFileInFrame = true, .ConvertOnSave = true}},
    {.type = ioftPs, .name = "PostScript Level 2", .extensions = "PS;EPS", .write = WritePsForIO,
     .frame = {.ConvertOnSave = true, .FileSaveSetsAborting = false, .FileSaveThroughStream = true}},
    {.type = ioftPdf, .name = "Adobe PDF", .extensions = "PDF", .write = WritePdfForIO,
     .frame = {.ConvertOnSave = true, .FileSaveSetsAborting = false, .FileSaveThroughStream = true}},
    {.type = ioftDcx, .name = "Multipage PCX", .extensions = "DCX", .slot = idsDcx, .read = ReadDcxForIO,
     .write = WriteDcxForIO, .test = IsDcxStream, .frame = {.FileSaveThroughStream = true}},
    {.type = ioftCameraRaw, .name = "Camera RAW", .extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2",
     .slot = idsCameraRaw},
    {.type = ioftPsd, .name = "Photoshop PSD", .extensions = "PSD", .slot = idsPsd, .read = ReadPsdForIO,
     .write = WritePsdForIO, .test = IsPsdStream, .frame = {.FileSaveThroughStream = true}},
    {.type = ioftVectObjects, .name = "Vectorial objects", .extensions = "IEV", .slot = idsObjects},
    {.type = ioftLayers, .name = "Layers", .extensions = "LYR", .slot = idsLayers},
    {.type = ioftLayersObjects, .name = "Layers and objects", .extensions = "ALL", .slot = idsLayersObjects},
    // Bare pixels are loaded only on request, into a picture of the caller's size.
    {.type = ioftRawPixels, .listed = false, .read = ReadRawPixelsForIO,
     .frame = {.CheckDpi = false, .SquarePixel = false, .ViewDpiOnFileLoad = false, .ViewDpiOnStreamLoad = false,
               .StreamLoadOnDetect = false}},
    // Video frames are loaded by their own unit; the content test belongs to
    // the registry.
    {.type = ioftAvi, .extensions = "AVI", .slot = idsAvi, .listed = false, .test = IsAviStream,
     .loadFile = LoadAviFileForIO},
};

}  // namespace

// Row order carries meaning for callers. The registry appends listed rows in this order and
// FindFormatByExtension returns the first match, so if two rows named the same extension the
// earlier would win. IEDetectSlotType also takes the first row with a slot, which is why rows
// without a test, such as ioftLayers, still name theirs: a test installed from elsewhere then maps
// to the right type.
std::span<const TIEFormatRow> IEFormatTable() { return kFormats; }

// Searches by value, because a type number is not an index here: the numbers have a gap between 21
// and 24, and ioftWbmp (16) stands before ioftJp2 (13). Unlisted rows such as ioftAvi are found
// too. The pointer leads into the static table, so the caller must not free it.
const TIEFormatRow* IEFormatRowOf(TIOFileType type) {
  for (const TIEFormatRow& row : kFormats)
    if (row.type == type) return &row;
  // Formats added at run time live in the registry and not in this table, so their types end here
  // as well; callers must check for null.
  return nullptr;
}

std::string IEFormatDefaultExtension(TIOFileType type) {
  const TIEFormatRow* row = IEFormatRowOf(type);
  if (!row) return "";
  const std::string exts = row->extensions;
  // For ioftTiff the first ";" is at index 3, so "TIF" is cut out and ".tif" returned. With a
  // single extension, as in "PNG", find gives npos and substr takes the whole text.
  // writeExtensions is not consulted, so Targa gives ".tga" and not ".win".
  return "." + LowerCase(exts.substr(0, exts.find(';')));
}

void IERegisterFormat(TIOFileType type) {
  const TIEFormatRow* row = IEFormatRowOf(type);
  // The WMF and EMF rows have a test but no function to read, write or load, so they leave here
  // and get their tests from fillBuiltIns when the registry is built. Camera RAW and the layer and
  // object rows leave here too, so this call does not touch operations another library registers
  // for them.
  if (!row || (!row->read && !row->write && !row->loadFile)) return;
  TIOFormatOps ops;
  // The cast limits the assignment to the traits part of ops; the function members are filled in
  // separately below.
  static_cast<TIOFrameTraits&>(ops) = row->frame;
  // A missing function leaves the default member in place: ioftCur sets only Read, ioftPs only
  // Write and ioftAvi only LoadFromFile.
  if (row->read) ops.Read = row->read;
  if (row->write) ops.Write = row->write;
  if (row->loadFile) ops.LoadFromFile = row->loadFile;
  // Runs after the assignments above, so it sees the filled operations and nothing here overwrites
  // what it sets. It must come before the next line, which moves ops away.
  if (row->complete) row->complete(ops);
  IERegisterFormatOps(type, std::move(ops));
  // Installing replaces the test the slot held, so registering a format again drops a host's own
  // test. GIF, PCX and BMP have no slot because DetectStreamFormat checks their headers itself.
  if (row->test && row->slot != idsNone) IESetDetectTest(row->slot, row->test);
}

void IERegisterFormatFilters() {
  // Each row is looked up again by its type, so types must be unique in the table: of two rows
  // sharing one, the first would be registered twice and the second never.
  for (const TIEFormatRow& row : kFormats) IERegisterFormat(row.type);
  IEInstallTiffHooks();
  IEInstallImagingAnnot();
}
