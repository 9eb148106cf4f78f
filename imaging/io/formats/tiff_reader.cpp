#include "imaging/io/formats/tiff_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "imaging/core/utils.h"
#include "platform/byte_reader.h"
#include "imaging/io/metadata/icc_profile.h"
#include "imaging/io/metadata/jpeg_markers.h"
#include "imaging/io/formats/tiff_decode_internal.h"
#include "imaging/io/load_settings.h"

TTiffFaxDecodeRowProc TiffFaxDecodeRowProc = nullptr;
TTiffExifFieldsProc TiffReadExifFieldsProc;

namespace {

enum : uint16_t {
  tagImageWidth = 256, tagImageLength = 257, tagBitsPerSample = 258, tagCompression = 259, tagPhotometric = 262,
  tagFillOrder = 266, tagDocumentName = 269, tagImageDescription = 270, tagStripOffsets = 273,
  tagOrientation = 274, tagSamplesPerPixel = 277, tagRowsPerStrip = 278, tagStripByteCounts = 279,
  tagXResolution = 282, tagYResolution = 283, tagPlanarConfig = 284, tagPageName = 285, tagXPosition = 286,
  tagYPosition = 287, tagT4Options = 292, tagT6Options = 293, tagResolutionUnit = 296, tagPageNumber = 297,
  tagSoftware = 305, tagArtist = 315, tagPredictor = 317, tagColorMap = 320, tagTileWidth = 322,
  tagTileLength = 323, tagTileOffsets = 324, tagTileByteCounts = 325, tagSubIfds = 330, tagExtraSamples = 338,
  tagJpegTables = 347, tagJpegProc = 512, tagJpegIf = 513, tagJpegIfLength = 514, tagYCbCrSubSampling = 530,
  tagXmp = 700, tagIptc = 33723, tagExifIfd = 34665, tagIcc = 34675, tagGpsIfd = 34853
};

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The baseline tags of the selected directory. False when the bits per
// sample of the channels differ.
bool readTags(const TTIFFDirectory& d, TTIFFVars& v, bool wholeImage) {
  v.ImageWidth = clamp32(GetTiffTagValue(d, tagImageWidth, 0));
  v.ImageLength = clamp32(GetTiffTagValue(d, tagImageLength, 0));
  v.TileWidth = clamp32(GetTiffTagValue(d, tagTileWidth, -1));
  v.TileLength = clamp32(GetTiffTagValue(d, tagTileLength, -1));
  if (!wholeImage) {
    v.ImageWidth = v.TileWidth;
    v.ImageLength = v.TileLength;
  }
  v.SamplesPerPixel = clamp32(GetTiffTagValue(d, tagSamplesPerPixel, 1));
  const std::vector<int64_t> bits = GetTiffTagArray(d, tagBitsPerSample);
  v.BitsPerSample = bits.empty() ? (FindTiffTag(d, tagBitsPerSample) >= 0 ? 0 : 1) : clamp32(bits[0]);
  const bool sameBits = std::all_of(bits.begin(), bits.end(), [&](int64_t b) { return b == bits[0]; });
  const int64_t rps = GetTiffTagValue(d, tagRowsPerStrip, -1);
  v.RowsPerStrip = rps <= 0 || rps > v.ImageLength ? v.ImageLength : clamp32(rps);
  v.Photometric = clamp32(GetTiffTagValue(d, tagPhotometric, 2));
  v.PlanarConfig = clamp32(GetTiffTagValue(d, tagPlanarConfig, 1));
  v.Orientation = clamp32(GetTiffTagValue(d, tagOrientation, 1));
  v.Compression = clamp32(GetTiffTagValue(d, tagCompression, 1));
  v.Predictor = clamp32(GetTiffTagValue(d, tagPredictor, 1));
  v.ResolutionUnit = clamp32(GetTiffTagValue(d, tagResolutionUnit, 2));
  v.XResolution = GetTiffRational(d, tagXResolution);
  v.YResolution = GetTiffRational(d, tagYResolution);
  v.T4Options = clamp32(GetTiffTagValue(d, tagT4Options, 0));
  v.T6Options = clamp32(GetTiffTagValue(d, tagT6Options, 0));
  v.FillOrder = clamp32(GetTiffTagValue(d, tagFillOrder, 1));
  v.XPosition = GetTiffRational(d, tagXPosition);
  v.YPosition = GetTiffRational(d, tagYPosition);
  v.DocumentName = ReadTiffAscii(d, tagDocumentName);
  v.ImageDescription = ReadTiffAscii(d, tagImageDescription);
  v.PageName = ReadTiffAscii(d, tagPageName);
  v.Software = ReadTiffAscii(d, tagSoftware);
  v.Artist = ReadTiffAscii(d, tagArtist);
  v.PageNumber[0] = clamp32(GetTiffIntegerAt(d, tagPageNumber, 0));
  v.PageNumber[1] = clamp32(GetTiffIntegerAt(d, tagPageNumber, 1));
  v.JpegProc = clamp32(GetTiffTagValue(d, tagJpegProc, 0));
  v.JpegInterchangeFormat = GetTiffTagValue(d, tagJpegIf, 0);
  v.JpegInterchangeFormatLength = GetTiffTagValue(d, tagJpegIfLength, 0);
  const std::vector<int64_t> extra = GetTiffTagArray(d, tagExtraSamples);
  v.ExtraSampleCount = static_cast<int32_t>(std::min<size_t>(extra.size(), kTiffMaxPlanes));
  for (int32_t i = 0; i < v.ExtraSampleCount; ++i) v.ExtraSampleValues[i] = clamp32(extra[i]);
  v.ExtraSamples = v.ExtraSampleCount > 0 ? v.ExtraSampleValues[0] : 0;
  if (FindTiffTag(d, tagYCbCrSubSampling) >= 0) {
    for (uint32_t i = 0; i < 2; ++i) {
      const int64_t s = GetTiffIntegerAt(d, tagYCbCrSubSampling, i);
      v.YCbCrSubSampling[i] = s == 0 ? 2 : clamp32(s);
    }
  }
  v.StripOffsets = GetTiffTagArray(d, tagStripOffsets);
  v.StripByteCounts = GetTiffTagArray(d, tagStripByteCounts);
  v.TileOffsets = GetTiffTagArray(d, tagTileOffsets);
  v.TileByteCounts = GetTiffTagArray(d, tagTileByteCounts);
  v.JpegTables = GetTiffTagData(d, tagJpegTables);
  // A colour map is taken only when it holds a full table for the depth.
  const int32_t i = FindTiffTag(d, tagColorMap);
  if (i >= 0 && v.BitsPerSample >= 1 && v.BitsPerSample <= 16 &&
      d.Entries[i].Count == 3u << v.BitsPerSample) {
    const std::vector<int64_t> map = GetTiffTagArray(d, tagColorMap);
    const size_t n = size_t(1) << v.BitsPerSample;
    if (map.size() == 3 * n) {
      const bool small = std::all_of(map.begin(), map.end(), [](int64_t x) { return x < 256; });
      auto at = [&](size_t k) { return static_cast<uint8_t>(small ? map[k] : map[k] >> 8); };
      v.Palette.resize(n);
      for (size_t k = 0; k < n; ++k) v.Palette[k] = TRGB{at(2 * n + k), at(n + k), at(k)};
    }
  }
  return sameBits;
}

int32_t compressionCode(const TTIFFVars& v) {
  switch (v.Compression) {
    case 1: return 0;
    case 2: return 1;
    case 3: return (v.T4Options & 1) ? 3 : 2;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    case 7: return 7;
    case 8: return 10;
    case 32773: return 8;
    case 32946: return 9;
    default: return 11;
  }
}

void fillParams(const TTIFFDirectory& d, const TTIFFVars& v, TIOParamsVals& p, int32_t imageCount) {
  p.BitsPerSample = v.BitsPerSample;
  p.SamplesPerPixel = v.SamplesPerPixel;
  p.Width = p.OriginalWidth = v.ImageWidth;
  p.Height = p.OriginalHeight = v.ImageLength;
  p.TiffByteOrder = d.ByteOrderIntel != 0;
  p.SetImageCount(imageCount);
  p.SetOrientation(v.Orientation);
  p.TiffCompression = static_cast<TIOTiffCompression>(compressionCode(v));
  if (v.Photometric >= 0 && v.Photometric <= 6) p.TiffPhotometric = static_cast<uint8_t>(v.Photometric);
  else if (v.Photometric == 8) p.TiffPhotometric = 7;
  p.TiffPlanarConf = v.PlanarConfig;
  p.TiffDocumentName = v.DocumentName;
  p.TiffImageDescription = v.ImageDescription;
  p.TiffPageName = v.PageName;
  p.TiffPageNumber = v.PageNumber[0];
  p.TiffPageCount = v.PageNumber[1];
  p.TiffFillOrder = v.FillOrder;
  p.FreePalette();
  if (!v.Palette.empty()) {
    p.Palette = v.Palette;
    p.PaletteCount = static_cast<int32_t>(v.Palette.size());
  }
  const double f = v.ResolutionUnit == 3 ? 2.54 : 1.0;
  p.SetExifXResolution(v.XResolution * f);
  p.SetExifYResolution(v.YResolution * f);
  p.TiffXPos = clamp32(static_cast<int64_t>(std::clamp(v.XPosition * f, -2e9, 2e9)));
  p.TiffYPos = clamp32(static_cast<int64_t>(std::clamp(v.YPosition * f, -2e9, 2e9)));
}

void readMetadata(const TTIFFDirectory& d, TIOParamsVals& p) {
  const std::vector<uint8_t> icc = GetTiffTagData(d, tagIcc);
  if (!icc.empty()) {
    if (TIEICC* profile = p.GetInputICC()) profile->LoadFromBuffer(icc.data(), static_cast<int64_t>(icc.size()));
  }
  p.Iptc->Clear();
  const int32_t iptc = FindTiffTag(d, tagIptc);
  if (iptc >= 0) {
    const TTIFFEntry& e = d.Entries[iptc];
    TTIFFEntry bytes = e;
    bytes.FieldType = tftByte;
    bytes.Count = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(e.Count) * TiffIptcTypeSize(e.FieldType),
                                                           UINT32_MAX));
    const std::vector<uint8_t> block = GetTiffEntryData(d, bytes);
    if (!block.empty()) p.Iptc->ParseBlock(block.data(), static_cast<int64_t>(block.size()));
  }
  p.XmpData.clear();
  const int32_t xmp = FindTiffTag(d, tagXmp);
  if (xmp >= 0 && (d.Entries[xmp].FieldType == tftByte || d.Entries[xmp].FieldType == tftUndefined)) {
    const std::vector<uint8_t> text = GetTiffEntryData(d, d.Entries[xmp]);
    p.XmpData.assign(text.begin(), text.end());
  }
}

bool supportedCompression(int32_t c, const TTIFFVars& v) {
  switch (c) {
    case 1: case 5: case 6: case 7: case 8: case 32773: case 32946: return true;
    case 2: case 3: case 4: return v.FaxDecoder != nullptr;
    default: return false;
  }
}

TIEBitmapPixelFormat pixelFormatFor(const TTIFFVars& v, bool native) {
  const int32_t b = v.BitsPerSample, s = v.SamplesPerPixel, p = v.Photometric;
  if (b == 1 && s == 1 && p != 3) return ie1g;
  if (!native || v.Compression == 7) return ie24RGB;
  if (b == 8 && s == 1 && p == 3) return ie8p;
  if (b == 8 && s == 1 && (p == 0 || p == 1)) return ie8g;
  if (b == 16 && s == 1 && (p == 0 || p == 1)) return ieGray16;
  if (b == 8 && s > 3 && p == 5) return ieCMYK;
  if (b == 16 && s == 4 && p == 5) return ieCMYK;
  if (b == 16 && s == 3 && p == 2) return ieRGB48;
  return ie24RGB;
}

// The fewest bits a pixel of the picture can cost in the file, so that a few
// bytes cannot claim gigabytes of pixels: an eighth of the raw size for
// uncompressed data (a cut file still loads its first rows); for compressed
// data a bound above what the codec reaches (CCITT codes a white row in a
// few bits).
double minBitsPerPixel(const TTIFFVars& v) {
  const double raw = double(v.BitsPerSample) * std::max(v.SamplesPerPixel, 1);
  switch (v.Compression) {
    case 1: return raw / 8;
    case 2: case 3: case 4: return 1.0 / 16384;
    default: return raw / 4096;
  }
}

// The alpha samples turn with the picture they belong to.
void turnMask(TIEMask& mask, int32_t orientation) {
  TIEBitmap plane;
  if (!plane.Allocate(mask.GetWidth(), mask.GetHeight(), ie8g)) return;
  for (int32_t y = 0; y < mask.GetHeight(); ++y)
    std::memcpy(plane.Scanline(y), mask.RowAddress(y), static_cast<size_t>(mask.GetWidth()));
  IEApplyExifOrientation(&plane, orientation);
  mask.Prepare(plane.Width(), plane.Height(), 8);
  for (int32_t y = 0; y < mask.GetHeight(); ++y)
    std::memcpy(mask.RowAddress(y), plane.Scanline(y), static_cast<size_t>(mask.GetWidth()));
  mask.RecomputeFull();
}

// Chunky strips without alpha, in a layout the resampler takes, go to the
// caller's resampler as they are decoded, so the picture is never held
// whole. True when it took them (the load is then done, or aborted).
bool streamStrips(const TTIFFDirectory& dir, TTIFFVars& v, TIEBitmap& bitmap, const TIOParamsVals& params,
                  const TTiffReadOptions& options, bool tiled, TIOProgressRecord& progress) {
  const TIEStreamedResize* hook = options.streamedResize;
  if (!hook || !*hook || tiled || v.StripOffsets.empty() || options.thumbnailMode || v.AlphaMask ||
      (v.PlanarConfig == 2 && v.SamplesPerPixel > 1) || v.Compression == 7 || params.TiffEnableAdjustOrientation ||
      params.TiffGetTile >= 0 || !(v.Format == ie24RGB || v.Format == ie8g))
    return false;
  TIEBitmap one;
  if (!one.Allocate(v.ImageWidth, 1, v.Format) || one.IsUnallocated()) return false;
  std::unique_ptr<TIEResampleStream> resize;
  try {
    const int32_t orientation = v.Orientation >= 1 && v.Orientation <= 8 ? v.Orientation : 1;
    resize = (*hook)(v.ImageWidth, v.ImageLength, v.Format, orientation, bitmap);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    resize.reset();
  }
  if (!resize) return false;
  v.Resize = resize.get();
  v.RowPicture = &one;
  v.ResizeNext = 0;
  DecodeTiffStrips(dir, v, bitmap, progress);
  // Every row was decoded, or the load failed.
  if (!progress.Aborted() && v.ResizeNext < v.ImageLength)
    progress.Abort("TIFF: data cut short after row " + std::to_string(v.ResizeNext) + " of " +
                   std::to_string(v.ImageLength));
  v.Resize = nullptr;
  v.RowPicture = nullptr;
  if (!resize->Complete() && !progress.Aborted()) progress.Abort("TIFF: the resampler missed rows");
  return true;
}

}  // namespace

void ReadTiffStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                    std::unique_ptr<TIEMask>& alpha, int32_t& imageCount, const TTiffReadOptions& options) {
  imageCount = 0;
  TTIFFDirectory dir;
  uint32_t first = 0;
  // The TIFF header is where the stream stands; its offsets may still count
  // from the stream's start (a TIFF behind the library's stream header).
  const int64_t headerAt = stream.Position();
  const int64_t base = options.relativeOffsets ? headerAt : 0;
  if (!ReadTiffHeader(stream, headerAt, dir, first)) return progress.Abort("TIFF: no TIFF header");
  dir.BaseOffset = base;
  // No directory at all (none, or the first lost with a file cut short) is
  // no picture. A page outside the file gives the count to a header read; a
  // load of it fails, as no picture of that page was read.
  if (first == 0 || !LoadTiffDirectory(dir, params.TiffImageIndex, first, imageCount)) {
    if (options.headerOnly) return;
    if (imageCount == 0)
      progress.Abort("TIFF: no image file directory");
    else
      progress.Abort("TIFF: no page " + std::to_string(params.TiffImageIndex) + " in a file of " +
                     std::to_string(imageCount));
    return;
  }
  if (params.TiffSubIndex >= 0) {
    const int64_t sub = GetTiffIntegerAt(dir, tagSubIfds, static_cast<uint32_t>(params.TiffSubIndex));
    if (sub > 0) {
      TTIFFDirectory subDir = dir;
      if (!LoadTiffDirectoryAt(subDir, sub)) {
        if (!options.headerOnly)
          progress.Abort("TIFF: sub-image " + std::to_string(params.TiffSubIndex) + " has no readable directory");
        return;
      }
      dir = std::move(subDir);
    }
  }
  TTIFFDirectory exif = dir, gps = dir;
  const int64_t exifAt = GetTiffTagValue(dir, tagExifIfd, 0), gpsAt = GetTiffTagValue(dir, tagGpsIfd, 0);
  const bool hasExif = exifAt > 0 && LoadTiffDirectoryAt(exif, exifAt);
  const bool hasGps = gpsAt > 0 && LoadTiffDirectoryAt(gps, gpsAt);
  // The picture has EXIF when it points to an EXIF directory, even one that
  // holds no entry (its main-directory fields are EXIF all the same).
  if (exifAt > 0) params.HasExif = true;

  TTIFFVars v;
  v.Params = &params;
  v.BigEndian = dir.BigEndian();
  v.NoAlpha = options.noAlpha;
  v.Colour = options.colour;
  const bool sameBits = readTags(dir, v, params.TiffGetTile < 0);
  if (!sameBits) return progress.Abort("TIFF: samples of different bit depths");
  if (v.BitsPerSample == 1 && v.SamplesPerPixel == 1 && v.Compression >= 1 && v.Compression <= 4 &&
      v.Photometric == 2)
    v.Photometric = 0;
  readMetadata(dir, params);
  fillParams(dir, v, params, imageCount);
  if (options.exifFields) options.exifFields(dir, hasExif ? &exif : nullptr, hasGps ? &gps : nullptr, params);
  // A palette picture without its colour map reads as a grey ramp.
  if (v.Photometric == 3 && v.Palette.empty() && v.BitsPerSample >= 1 && v.BitsPerSample <= 8) {
    const size_t n = size_t(1) << v.BitsPerSample;
    for (size_t k = 0; k < n; ++k) {
      const uint8_t g = static_cast<uint8_t>(k * 255 / (n - 1));
      v.Palette.push_back(TRGB{g, g, g});
    }
  }

  if (!((params.Width != 0 && params.Height != 0) || options.thumbnailMode))
    return progress.Abort("TIFF: picture width or height is zero");
  v.LzwDecoder = options.lzwDecode;
  v.FaxDecoder = options.faxDecodeRow;
  if (v.Compression == 5 && !v.LzwDecoder) return progress.Abort("TIFF: no LZW decoder");
  if (options.headerOnly) return;

  // What the decoder cannot hold is refused before anything is allocated.
  const bool planar = v.PlanarConfig == 2 && v.SamplesPerPixel > 1;
  // Samples of 9 to 15 bits are scaled to 8 bits (not for colour indexes).
  const bool bitsOk = v.BitsPerSample >= 1 && v.BitsPerSample <= kTiffMaxBits &&
                      (v.BitsPerSample <= 8 || v.BitsPerSample == 16 || v.Photometric != 3);
  if (!bitsOk || v.SamplesPerPixel < 1 || (planar && v.SamplesPerPixel > kTiffMaxPlanes) ||
      TiffPackedRowLength(v, std::max(v.ImageWidth, v.TileWidth), planar) < 0 ||
      TiffUnpackedRowLength(v, std::max(v.ImageWidth, v.TileWidth), false) < 0)
    return progress.Abort("TIFF: unsupported bits " + std::to_string(v.BitsPerSample) + " or samples " +
                          std::to_string(v.SamplesPerPixel) + " per pixel");
  const bool oldJpeg = (v.Compression == 6 || (v.JpegInterchangeFormat != 0 && v.Compression != 5)) && v.JpegProc < 2;
  // Subsampled YCbCr rows hold groups of two pixels: planes of full rows and
  // differences to the pixel on the left do not apply to them.
  const bool predicted = v.Predictor == 2 && (v.Compression == 5 || v.Compression == 8 || v.Compression == 32946);
  if (!oldJpeg && TiffIsYCbCr21(v) && (planar || predicted))
    return progress.Abort(std::string("TIFF: subsampled YCbCr ") + (planar ? "in planes" : "with a predictor") +
                          " is not supported");
  if (!oldJpeg && !supportedCompression(v.Compression, v))
    return progress.Abort("TIFF: unsupported compression " + std::to_string(v.Compression));
  const bool tiled = v.TileWidth > 0 || v.TileLength > 0;
  if (tiled && (v.TileWidth <= 0 || v.TileLength <= 0 || v.TileWidth > 65536 || v.TileLength > 65536))
    return progress.Abort("TIFF: tile size " + std::to_string(v.TileWidth) + "x" + std::to_string(v.TileLength));
  // Without the offsets of its data (the tag missing, or lost with a
  // directory cut short) the picture has nothing to decode.
  if (!oldJpeg && v.StripOffsets.empty() && (!tiled || v.TileOffsets.empty()))
    return progress.Abort(tiled ? "TIFF: no TileOffsets" : "TIFF: no StripOffsets");
  const int64_t available = std::max<int64_t>(0, stream.Size() - base);
  if (!IEPixelBudget(v.ImageWidth, v.ImageLength, available, oldJpeg ? 0.001 : minBitsPerPixel(v)))
    return progress.Abort("TIFF: " + std::to_string(v.ImageWidth) + "x" + std::to_string(v.ImageLength) +
                          " pixels beyond what the file holds or may be allocated");

  if (!options.noAlpha) {
    const int32_t s = v.SamplesPerPixel;
    const bool wantAlpha = (s == 4 && v.ExtraSamples == 2) || (s > 3 && v.ExtraSampleCount > 0) ||
                           (s == 2 && (v.BitsPerSample == 8 || v.BitsPerSample == 16)) || (s == 4 && v.Photometric == 2);
    if (wantAlpha && !alpha) alpha = std::make_unique<TIEMask>();
    if (alpha) {
      alpha->Prepare(v.ImageWidth, v.ImageLength, 8);
      alpha->FillAll(255);
    }
  }
  v.AlphaMask = alpha.get();

  // Rows converted through the picture's profile are in the library's colour
  // space now: the profile is marked applied, so no writer stores it with
  // them again.
  struct TReleaseProfileTransform {
    TIOParamsVals& params;
    bool gone = false;  // the parameters went with their component
    ~TReleaseProfileTransform() {
      if (gone) return;
      if (TIEICC* icc = params.InputICC.get(); icc != nullptr && icc->HasTransform()) icc->FreeTransform();
    }
  } releaseTransform{params};
  try {
    const bool tiledAccess = v.TileWidth > 0 || v.TileLength > 0;
    // Tiles fill a row piece by piece, so their rows are read back.
    TIEScanlineAccessScope access(bitmap, tiledAccess ? iesReadWrite : iesWrite);
    if (options.thumbnailMode && (v.ImageWidth > 400 || v.ImageLength > 400)) return progress.Abort();
    if (oldJpeg) {
      ReadOldJpegTiff(dir, v, bitmap, progress);
    } else {
      v.Format = pixelFormatFor(v, params.NativePixelFormat);
      if (streamStrips(dir, v, bitmap, params, options, tiled, progress)) return;
      if (!bitmap.AllocateAsDecoded(v.ImageWidth, v.ImageLength, v.Format) || bitmap.PixelFormat() != v.Format)
        return progress.Abort("TIFF: picture could not be allocated");
      if (v.Format == ie8p)
        for (size_t k = 0; k < v.Palette.size() && k < 256; ++k) bitmap.SetPaletteEntry(static_cast<int32_t>(k), v.Palette[k]);
      if (options.thumbnailMode) bitmap.Fill(0);
      if (tiled) {
        DecodeTiffTiles(dir, v, bitmap, progress, params.TiffGetTile);
      } else if (!v.StripOffsets.empty()) {
        DecodeTiffStrips(dir, v, bitmap, progress);
      }
    }
    if (params.TiffEnableAdjustOrientation && v.Orientation >= 2 && v.Orientation <= 8) {
      IEApplyExifOrientation(&bitmap, v.Orientation);
      if (alpha) turnMask(*alpha, v.Orientation);
      // The picture is upright now: a writer must not turn it once more.
      params.SetOrientation(1);
    }
  } catch (const TComponentGone&) {
    releaseTransform.gone = true;
    throw;
  }
}

TTiffReadOptions TiffReadOptionsFor(const TIOParamsVals& params, TTiffReadOptions options) {
  options.lzwDecode = IETiffLzwDecoderOf(params);
  options.faxDecodeRow = TiffFaxDecodeRowProc;
  options.exifFields = TiffReadExifFieldsProc;
  options.colour = IECurrentColourSettings();
  return options;
}

bool IsTiffPictureStream(TStream& stream) { return IsTiffStream(stream) && !IsTiffCameraRaw(stream); }

void ReadTiffForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                   std::unique_ptr<TIEMask>& mask) {
  TIEBitmap scratch;
  TIEBitmap& target = io.GetIEBitmap() != nullptr ? *io.GetIEBitmap() : scratch;
  int32_t count = 0;
  // With the library's own stream header, offsets count from the stream's
  // start, as its writer writes them.
  // A DPI adjustment changes the picture after the read: it keeps it whole.
  // Held for the read: the hook may set another one.
  const auto resize = io.GetStreamedResize();
  const bool streams = resize && !preview && !io.GetAutoAdjustDPI();
  ReadTiffStream(stream, target, io.Params(), progress, mask, count,
                 TiffReadOptionsFor(io.Params(), {.headerOnly = preview,
                                                .relativeOffsets = !io.GetStreamHeaders(),
                                                .noAlpha = preview,
                                                .streamedResize = streams ? resize.get() : nullptr}));
}
