#pragma once
// Installs the TIFF unit's hooks for one test and puts back whatever was
// installed before, so tests that run later see the globals they expect.
#include "imaging/io/io_params.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/tiff_reader.h"
#include "imaging/io/formats/tiff_writer.h"

class TiffHooksGuard {
public:
  TiffHooksGuard() { IEInstallTiffHooks(); }
  ~TiffHooksGuard() {
    TiffLzwEncodeProc = lzw_;
    TiffFaxDecodeRowProc = fax_;
    TiffReadExifFieldsProc = exif_;
    IEReadExifBlockProc = readExif_;
    IEBuildExifBlockProc = buildExif_;
    IENewImagingAnnot = annot_;
  }
  TiffHooksGuard(const TiffHooksGuard&) = delete;
  TiffHooksGuard& operator=(const TiffHooksGuard&) = delete;

private:
  TTiffLzwEncodeProc lzw_ = TiffLzwEncodeProc;
  TTiffFaxDecodeRowProc fax_ = TiffFaxDecodeRowProc;
  TTiffExifFieldsProc exif_ = TiffReadExifFieldsProc;
  decltype(IEReadExifBlockProc) readExif_ = IEReadExifBlockProc;
  decltype(IEBuildExifBlockProc) buildExif_ = IEBuildExifBlockProc;
  decltype(IENewImagingAnnot) annot_ = IENewImagingAnnot;
};
