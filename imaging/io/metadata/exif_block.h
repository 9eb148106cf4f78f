#pragma once
// The EXIF APP1 block of JPEG files ("Exif", two zero bytes, then a TIFF
// stream with the EXIF and GPS directories and, when there is one, the
// thumbnail as the second image), the copy of EXIF fields between parameter
// objects, and the TIFF header search of camera RAW files.
#include <cstdint>
#include <vector>

#include "imaging/io/io_params.h"
#include "platform/classes.h"

// "Exif" and a zero byte at the start of a block at least as long as the
// 6-byte header.
bool IsExifBlock(const uint8_t* data, int64_t length);
// The APP1 payload of the parameters' EXIF fields and thumbnail.
std::vector<uint8_t> BuildExifBlock(TIOParamsVals& params);
// Fills the EXIF and GPS fields, sets HasExif and reads the thumbnail; false
// (nothing changed) when the data is no EXIF block. Never raises.
bool ReadExifBlock(const uint8_t* data, int64_t length, TIOParamsVals& params);
// Copies the EXIF and GPS part of one parameter object into another.
void CopyExifFields(TIOParamsVals& source, TIOParamsVals& destination);
// The EXIF fields and the thumbnail of a TIFF-built stream (camera RAW) that
// starts at the current position: of its first two images the narrower one
// (and only when it is not all zero) becomes ExifThumbnail. Always true; the
// position is left unchanged.
bool ReadTiffExifThumbnail(TStream& stream, TIOParamsVals& params);
// Offset from the current position of the first plausible TIFF header in the
// next 128 KiB, or -1. The position is left unchanged.
int64_t FindTiffHeader(TStream& stream);
