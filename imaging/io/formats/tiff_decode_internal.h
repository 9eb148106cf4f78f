#pragma once
// Inside the TIFF reader: the work record of one image, the strip and tile
// decoders, and the row conversion. Only the TIFF reader's files include it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/formats/tiff_directory.h"
#include "imaging/io/formats/tiff_fax_internal.h"
#include "imaging/io/formats/tiff_reader.h"

// Planes of a planar picture the decoder holds at once.
inline constexpr int32_t kTiffMaxPlanes = 10;
// The largest sample the decoder reads.
inline constexpr int32_t kTiffMaxBits = 16;

struct TTIFFVars {
  int32_t ImageWidth = 0, ImageLength = 0, SamplesPerPixel = 1, BitsPerSample = 1, RowsPerStrip = 0;
  int32_t TileWidth = -1, TileLength = -1;
  int32_t Photometric = 2, PlanarConfig = 1, Orientation = 1, Compression = 1;
  std::vector<int64_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;
  std::vector<TRGB> Palette;  // blue, green, red
  int32_t ResolutionUnit = 2;
  double XResolution = 0, YResolution = 0;
  int32_t Predictor = 1;
  std::vector<uint8_t> JpegTables;
  int32_t T4Options = 0, T6Options = 0, FillOrder = 1;
  double XPosition = 0, YPosition = 0;
  std::string DocumentName, ImageDescription, PageName, Software, Artist;
  int32_t PageNumber[2] = {0, 0};
  int32_t YCbCrSubSampling[2] = {2, 2};
  int32_t JpegProc = 0;
  int64_t JpegInterchangeFormat = 0, JpegInterchangeFormatLength = 0;
  TTiffLzwDecodeProc LzwDecoder = nullptr;
  TTiffFaxDecodeRowProc FaxDecoder = nullptr;
  TIOParamsVals* Params = nullptr;
  TIEColourSettings Colour;
  TIEMask* AlphaMask = nullptr;
  bool NoAlpha = false;
  int32_t ExtraSamples = 0, ExtraSampleCount = 0;
  int32_t ExtraSampleValues[kTiffMaxPlanes] = {};
  bool BigEndian = false;
  // The pixel format the bitmap was allocated in.
  TIEBitmapPixelFormat Format = ie24RGB;
  // Set while rows go to a resampler, in order, instead of the bitmap:
  // each is converted into the one-row RowPicture first. ResizeNext is the
  // next picture row it takes.
  TIEResampleStream* Resize = nullptr;
  TIEBitmap* RowPicture = nullptr;
  int32_t ResizeNext = 0;
  // The percentage the progress event was last given in this decoding run.
  int32_t LastPercent = -1;
};

// Frees an LZW decoder's state through the decoder that made it.
struct TTiffLzwStateFree {
  TTiffLzwDecodeProc proc = nullptr;
  void operator()(TTiffLzwDecodeState* state) const {
    if (proc) proc(nullptr, 0, 0, state, 0);
  }
};

// One block (strip or tile) being decompressed row by row.
struct TTiffBlockState {
  std::span<const uint8_t> block;
  size_t pos = 0;                   // read position (uncompressed, PackBits)
  std::unique_ptr<TTiffLzwDecodeState, TTiffLzwStateFree> lzw;
  std::vector<uint8_t> inflated;    // Deflate: the whole block
  bool inflatedDone = false;
  TTiffFaxState fax;
  TTiffLzwDecodeProc lzwProc = nullptr;
};

// YCbCr of 8 bits subsampled 2 by 1 outside JPEG: rows of Y0 Y1 Cb Cr groups,
// two bytes a pixel.
bool TiffIsYCbCr21(const TTIFFVars& v);
// Bytes of one packed row of `width` pixels (chunky: all samples; planar:
// one); -1 when it overflows.
int64_t TiffPackedRowLength(const TTIFFVars& v, int64_t width, bool planar);
// Bytes of a row after unpacking (samples under 8 bits take a byte each; 1-bit
// rows stay packed); -1 when it overflows.
int64_t TiffUnpackedRowLength(const TTIFFVars& v, int64_t width, bool planar);

// Produces the next row of the block in `row` (TiffUnpackedRowLength bytes):
// decompressed, predictor undone, small samples unpacked. False when the
// data is damaged (the caller sets the abort flag). Rows the block does not
// hold leave `row` unchanged. `packed` is working room kept from row to row.
bool DecompressTiffRow(const TTIFFVars& v, TTiffBlockState& st, int64_t packedLength, int32_t width, bool planar,
                       std::vector<uint8_t>& row, std::vector<uint8_t>& packed);
void UndoTiffPredictor(const TTIFFVars& v, uint8_t* row, int32_t width, int32_t samples);

// Converts one decoded row of `width` pixels into bitmap row y from pixel x0
// on (pixels beyond the bitmap are dropped). `scratch` is working room kept
// from row to row. False when no conversion knows the picture's layout
// (photometric interpretation, samples and bits).
bool ConvertTiffRow(const TTIFFVars& v, TIEBitmap& bitmap, int32_t y, int32_t x0, int32_t width,
                    std::span<const uint8_t> row, std::vector<uint8_t>& scratch);

// With a resampler: hands it zero rows (what a new bitmap holds) up to
// picture row y.
void PushTiffZeroRowsUntil(TTIFFVars& v, int32_t y);

// Decodes the picture into the bitmap (allocated by the reader).
void DecodeTiffStrips(const TTIFFDirectory& dir, TTIFFVars& v, TIEBitmap& bitmap, TIOProgressRecord& progress);
void DecodeTiffTiles(const TTIFFDirectory& dir, TTIFFVars& v, TIEBitmap& bitmap, TIOProgressRecord& progress,
                     int32_t onlyTile);
void ReadOldJpegTiff(const TTIFFDirectory& dir, TTIFFVars& v, TIEBitmap& bitmap, TIOProgressRecord& progress);
