#pragma once
// Which TIFF tag fills which EXIF or GPS field of the picture parameters, and
// how each field is written back: the EXIF tags of the main directory, the
// EXIF directory (tag 34665) and the GPS directory (tag 34853).
#include "imaging/io/io_params.h"
#include "imaging/io/formats/tiff_directory.h"
#include "imaging/io/formats/tiff_writer.h"

class TTiffTagList;

// Fills the EXIF and GPS fields from a loaded main directory and its EXIF
// and GPS directories (null when absent: their fields take their absent
// values). Sets HasExif when the EXIF directory exists. Installed as the TIFF
// reader's TiffReadExifFieldsProc.
void ReadTiffExifFields(const TTIFFDirectory& main, const TTIFFDirectory* exif, const TTIFFDirectory* gps,
                        TIOParamsVals& params);

// Adds the main-directory rows to the caller's list, writes the EXIF
// directory (and the GPS directory when GpsVersionID is not empty) and adds
// the entries pointing to them. jpegBlock: the directory describes the
// YCbCr data of a JPEG file (the EXIF block) rather than a TIFF page.
void WriteExifDirectory(TTiffTagList& tags, TIOParamsVals& params, bool jpegBlock = false);
void WriteGpsDirectory(TTiffTagList& tags, TIOParamsVals& params);
