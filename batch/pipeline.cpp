#include "batch/pipeline.h"

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "batch/output_names.h"
#include "batch/resize_cut.h"
#include "batch/run_state.h"
#include "batch/settings.h"
#include "batch/watermark.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/processing.h"
#include "imaging/core/utils.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "imaging/io/png_text.h"
#include "platform/byte_reader.h"
#include "platform/files.h"
#include "watermark/bitmap32.h"

std::string ExtensionForFormat(int32_t format) { return IEFormatDefaultExtension(FileTypeForFormat(format)); }

int32_t FileTypeForFormat(int32_t format) {
  switch (format) {
    case 1: return ioftBmp;
    case 2: return ioftPng;
    case 3: return ioftTiff;
    case 4: return ioftGif;
    case 5: return ioftPcx;
    case 6: return ioftTga;
    case 7: return ioftWmf;
    default: return ioftJpeg;
  }
}

namespace {

void setDepth(TDudarEzIO& io, int32_t bits, int32_t samples) {
  io.Params().BitsPerSample = bits;
  io.Params().SamplesPerPixel = samples;
}

// Palette and 24-bit depths shared by the PCX and TGA settings.
void paletteOr24(TDudarEzIO& io, TDudarEzProc& proc, int32_t value) {
  if (value == 1) {
    proc.ConvertTo(256, false);
    setDepth(io, 8, 1);
  } else if (value == 2) {
    proc.ConvertTo24Bit();
    setDepth(io, 8, 3);
  }
}

// The class-library bitmap holds neither CMYK, 48-bit, Lab, float nor 16-bit
// grey pixels: bring them to 24-bit colour or 8-bit grey first, so moving the
// picture there never empties it.
void prepareForClassBitmap(TIEBitmap& image) {
  switch (image.PixelFormat()) {
    case ieGray16:
    case ie32f: image.SetPixelFormat(ie8g); break;
    case ieCMYK:
    case ieRGB48:
    case ieCIELab: image.SetPixelFormat(ie24RGB); break;
    default: break;
  }
}

// Whether the visible pixels (fully transparent ones count for nothing) hold
// at most two colours.
bool atMostTwoColours(TIEBitmap& image) {
  const int32_t w = std::max(image.Width(), 0);
  std::vector<TRGB> row(static_cast<size_t>(w));
  TIEBitmap* alpha = image.FittedAlpha();
  std::optional<TRGB> first, second;
  for (int32_t y = 0; y < image.Height(); ++y) {
    IEReadRowColors(image, y, row.data());
    const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = row[static_cast<size_t>(x)];
      if (a && a[x] == 0) continue;
      if (!first) first = c;
      if (c == *first) continue;
      if (!second) second = c;
      if (!(c == *second)) return false;
    }
  }
  return true;
}

// Whether every pixel is black or white: a one-bit picture of other colours,
// greys included, is no black-and-white picture to threshold.
bool blackAndWhiteOnly(TIEBitmap& image) {
  if (image.PixelFormat() == ie1g) return true;
  const int32_t w = std::max(image.Width(), 0);
  std::vector<TRGB> row(static_cast<size_t>(w));
  for (int32_t y = 0; y < image.Height(); ++y) {
    IEReadRowColors(image, y, row.data());
    for (const TRGB c : row)
      if (!(c == TRGB{0, 0, 0}) && !(c == TRGB{255, 255, 255})) return false;
  }
  return true;
}

void applyCompression(TDudarEzIO& io, int32_t fileType) {
  switch (fileType) {
    case ioftTiff:
      if (TIFFComp >= 0 && TIFFComp <= 5) io.Params().TiffCompression = static_cast<TIOTiffCompression>(TIFFComp);
      else if (TIFFComp == 6) io.Params().TiffCompression = 8;  // PackBits
      break;
    case ioftPng: io.Params().PngCompression = PNGComp; break;
    case ioftJpeg: io.Params().JpegQuality = JPEGQuality; break;
    default: break;
  }
}

// A failed picture's result text, and on the side the reason the reader, the
// writer or the system gave, for the line the driver writes to standard error.
bool fail(const std::string& text, const std::string& reason) {
  StatusText = text;
  FailureReason = reason.empty() ? text : reason;
  return false;
}

std::string ioReason(TDudarEzIO& io, const std::string& otherwise) {
  return io.GetAbortReason().empty() ? otherwise : io.GetAbortReason();
}

// A source's text entry whose keyword a PNG file cannot hold as given (one
// another program wrote with a leading space, 80 characters or a control
// character) would refuse the whole picture: the entry is left out instead,
// and the note names it. A host that asks for such a keyword still gets the
// writer's refusal.
std::string dropUnwritablePngText(TIOParamsVals& params) {
  std::string note;
  const int n = std::min(params.PngTextKeys.Count(), params.PngTextValues.Count());
  for (int i = n - 1; i >= 0; --i) {
    const std::string key = params.PngTextKeys[i];
    if (PngKeywordWritable(key)) continue;
    params.PngTextKeys.Delete(i);
    params.PngTextValues.Delete(i);
    std::string shown;
    for (const char ch : key) {
      const auto byte = static_cast<unsigned char>(ch);
      if (byte < 32 || byte == 127) {
        static const char kHex[] = "0123456789ABCDEF";
        shown += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
      } else {
        shown += ch;
      }
    }
    note = "\"" + shown + "\"" + (note.empty() ? "" : ", ") + note;
  }
  return note.empty() ? note : "written without the text entries a PNG file cannot hold as keyed: " + note;
}

std::optional<std::pair<dev_t, ino_t>> identity(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair(st.st_dev, st.st_ino);
}

// A grey JPEG source keeps its grey colour space in the parameters; a
// picture that now holds colour (a coloured mark or fill) is written in
// colour instead of losing it.
void keepColourForJpeg(TDudarEzIO& io, TIEBitmap& image) {
  if (io.Params().JpegColorSpace != 1 || image.IsGrayImage()) return;
  io.Params().JpegColorSpace = 2;  // YCbCr
  io.Params().SamplesPerPixel = 3;
}

std::optional<std::string> realFolder(const std::string& folder) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.empty() ? "." : folder.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  std::string path = real.get();
  if (path.back() != '/') path += '/';
  return path;
}

// Whether the file's folder, with "..", links and all resolved, is the
// folder or one below it: a name template may hold "../" or a link's name.
bool liesInside(const std::string& filePath, const std::string& folder) {
  const auto outer = realFolder(folder);
  const auto inner = realFolder(ExtractFilePath(filePath));
  return outer && inner && inner->compare(0, outer->size(), *outer) == 0;
}

// The orientation the source states for viewing (1 when none or invalid).
int32_t storedOrientation(const TIOParamsVals& params) {
  return params.TiffOrientation >= 2 && params.TiffOrientation <= 8 ? params.TiffOrientation : 1;
}

// The orientation a viewer gives the written picture: the EXIF orientation,
// which only JPEG and TIFF files carry (as tag 274 of their EXIF data).
int32_t viewedOrientation(const TIOParamsVals& params, int32_t outType) {
  if (!params.HasExif || (outType != ioftJpeg && outType != ioftTiff)) return 1;
  return storedOrientation(params);
}

// A photo's pixels are often stored turned, with the orientation that
// viewers apply. The mark is placed and turned in the picture as viewed: the
// pixels are turned upright for drawing and back afterwards, so they and the
// tag stay as the camera wrote them.
void turnUpright(TIEBitmap& image, int32_t orientation) { IEApplyExifOrientation(&image, orientation); }
void turnBack(TIEBitmap& image, int32_t orientation) {
  // Quarter turns go back the other way; the mirrors and the half turn undo themselves.
  IEApplyExifOrientation(&image, orientation == 6 ? 8 : orientation == 8 ? 6 : orientation);
}

// The typed extension names the output only where the writer that the save
// picks by it is the output type's own (a ".nef" holding a JPEG is not).
bool namesOutputType(const std::string& extension, int32_t outType) {
  return extension.size() > 1 && IEWriterTypeOfExtension("x" + extension) == outType;
}

}  // namespace

void TSourceIndex::Add(const std::string& path) {
  const std::string folder = ExtractFilePath(path);
  if (auto dir = identity(folder.empty() ? std::string(".") : folder))
    entries_.emplace(dir->first, dir->second, ExtractFileName(path));
  if (auto file = identity(path)) files_.insert(*file);
}

bool TSourceIndex::ReplacesOther(const std::string& outPath, const std::string& source) const {
  auto entryOf = [](const std::string& path) -> std::optional<Entry> {
    const std::string folder = ExtractFilePath(path);
    auto dir = identity(folder.empty() ? std::string(".") : folder);
    if (!dir) return std::nullopt;
    return Entry{dir->first, dir->second, ExtractFileName(path)};
  };
  const std::optional<Entry> out = entryOf(outPath);
  if (!out || *out == entryOf(source)) return false;
  if (entries_.count(*out)) return true;
  // The same file under another spelling (a folder that ignores letter case).
  const auto existing = identity(outPath);
  return existing && files_.count(*existing) && existing != identity(source);
}

// An output is known by its file identity, so another spelling of its name
// (a folder that ignores letter case) is the same output.
void TSourceIndex::AddWritten(const std::string& outPath) {
  if (auto file = identity(outPath)) written_.insert(*file);
}

bool TSourceIndex::WrittenBefore(const std::string& outPath) const {
  const auto existing = identity(outPath);
  return existing && written_.count(*existing);
}

void ApplyColorDepth(TDudarEzIO& io, TDudarEzProc& proc) {
  switch (FileTypeForFormat(OutputFormat)) {
    case ioftBmp:
      switch (BmpColor) {
        case 1: proc.ConvertToBWOrdered(); setDepth(io, 1, 1); break;
        case 2: proc.ConvertTo(16, false); setDepth(io, 4, 1); break;
        case 3: proc.ConvertTo(256, false); setDepth(io, 8, 1); break;
        case 4:
          // 24 bits a pixel: an alpha channel would make the writer use 32.
          proc.ConvertTo24Bit();
          if (io.GetIEBitmap()) io.GetIEBitmap()->RemoveAlpha();
          setDepth(io, 8, 3);
          break;
        default: break;
      }
      break;
    case ioftGif:
      if (GIFColor == 1) {
        proc.ConvertToBWOrdered();
        setDepth(io, 1, 1);
      } else if (GIFColor >= 2 && GIFColor <= 8) {
        proc.ConvertTo(1 << GIFColor, false);
        setDepth(io, GIFColor, 1);
      }
      break;
    case ioftPcx: paletteOr24(io, proc, PCXColor); break;
    case ioftTga: paletteOr24(io, proc, TGAColor); break;
    default: break;
  }
}

bool ProcessPicture(const std::string& sourcePath, const std::string& destDir) {
  FailureReason.clear();
  PictureNote.clear();
  if (!FileExists(sourcePath)) return fail(sourcePath + "does not Exist!", SysErrorMessage(ENOENT));
  if (Filter >= -12 && Filter <= -1) Filter = 0;

  TDudarEzIO& io = *ImageIO;
  TIEBitmap& image = *WorkImage;
  const std::string fileName = ExtractFileName(sourcePath);
  try {
    std::string outExt = ExtensionForFormat(OutputFormat);
    const int32_t outType = FileTypeForFormat(OutputFormat);
    const size_t dot = fileName.rfind('.');
    const std::string sourceExt = dot == std::string::npos ? std::string() : fileName.substr(dot);

    // The last write is the date copies and downloads keep (and the one
    // this system can set); the birth time is the copy's own.
    std::optional<timespec> pictureDate;
    if (KeepDateTime) pictureDate = GetFileInstant(sourcePath, 2);

    if (!IsReadableExtension(sourcePath))
      return fail(UpperCase(sourceExt) + " files are not supported ...", "no reader for this extension");

    // Nothing the previous picture's reader or writer left in the shared
    // parameters (colour space, transparency, markers, depth) reaches this one.
    io.Params().SetDefaults();

    // A load is judged by more than exceptions: a reader that gave up (abort
    // flag) or delivered no pixels fails the picture, so nothing half-read is
    // written over anything.
    const std::string readError = "Error reading " + fileName + " ...";
    // A picture that is only resized before anything else touches it is
    // resampled as its rows are decoded, where the reader can: the decoded
    // picture is never held whole. The same bytes as resizing after the load.
    struct Streamed {
      bool used = false;
      int32_t width = 0, height = 0, orientation = 1;
    } streamed;
    // The hook refers to `streamed`: it goes with it, whichever way this
    // picture ends, and never reaches a later load.
    struct ResizeHookScope {
      TDudarEzIO& io;
      ~ResizeHookScope() { io.SetStreamedResize(nullptr); }
    } hookScope{io};
    if (ResizeChecked && RsMode != 0)
      io.SetStreamedResize([&streamed](int32_t w, int32_t h, TIEBitmapPixelFormat format, int32_t orientation,
                                      TIEBitmap& picture) -> std::unique_ptr<TIEResampleStream> {
        const std::optional<TScalePlan> plan = PlanScale(w, h, RsWidth, RsHeight, RsType, Filter, orientation);
        // A size over the pixel limit is left to the resize after the load,
        // which refuses it at once; allocating it here would fill the disk.
        if (!plan || !IEPixelBudget(plan->Size.Width, plan->Size.Height) ||
            !TIEResampleStream::Streams(w, h, format, plan->Size.Width, plan->Size.Height, plan->Filter))
          return nullptr;
        if (!picture.Allocate(plan->Size.Width, plan->Size.Height, format) || picture.IsUnallocated()) return nullptr;
        streamed = {true, w, h, orientation};
        return std::make_unique<TIEResampleStream>(w, h, &picture, plan->Filter);
      });
    try {
      io.LoadFromFile(sourcePath);
    } catch (const std::exception& e) {
      return fail(readError, e.what());
    }
    if (io.Aborting()) return fail(readError, ioReason(io, "the reader stopped without giving a reason"));
    if (image.Width() == 0 || image.Height() == 0) return fail(readError, "the file holds no picture");
    const int32_t loadedType = io.Params().FileType;
    // A one-bit file in colour or in two greys (a two-colour palette, as
    // optimisers write) is not black and white: the one-bit depth the reader reports must not
    // make the writers draw it so.
    const bool oneBit = io.Params().BitsPerSample == 1 && io.Params().SamplesPerPixel == 1;
    const bool colouredOneBit = oneBit && !blackAndWhiteOnly(image);
    // How the source is viewed, read before any metadata goes.
    const int32_t orientation = streamed.used ? streamed.orientation : storedOrientation(io.Params());

    if (RemoveExif) io.Params().ClearMetadata();

    // Sub-folder of the source below SourceDir (always empty for the
    // one-folder search, kept for sources given with deeper paths).
    std::string relative;
    const std::string sourceFolder = ExtractFilePath(sourcePath);
    if (DirectoryExists(SourceDir) && sourceFolder.size() > SourceDir.size() &&
        sourceFolder.compare(0, SourceDir.size(), SourceDir) == 0)
      relative = sourceFolder.substr(SourceDir.size());
    const std::string outFolder = destDir + relative;
    if (!DirectoryExists(outFolder)) ForceSubDirs(destDir, relative);

    std::string outName = fileName;
    if (RenameChecked) {
      outName = ApplyNameTemplate(RnMask, fileName, StartNo);
      StartNo = static_cast<int32_t>(static_cast<uint32_t>(StartNo) + 1u);  // wraps at 32 bits
    }
    if (outType == loadedType && namesOutputType(sourceExt, outType)) outExt = sourceExt;
    outExt = ApplyExtensionCase(outExt, ChangeCase);
    const std::string outPath = outFolder + ReplaceExtension(outName, outExt);

    if (ResizeChecked) {
      if (RsMode == 0) {
        if (!CutPicture(*ImageProc, RsWidth, RsHeight, RsAlign, RsValign, orientation))
          return fail("Error cutting pictures ...", "the picture cannot be cut to " + std::to_string(RsWidth) + " x " +
                                                        std::to_string(RsHeight));
      } else {
        if (!ScalePicture(*ImageProc, WorkImage, RsWidth, RsHeight, RsType, Filter, FillColor, streamed.used,
                          streamed.width, streamed.height, orientation))
          return fail("Error resizing pictuers ...", "the picture cannot be resized to " + std::to_string(RsWidth) +
                                                         " x " + std::to_string(RsHeight));
      }
    }

    // An output that will not carry the orientation (a format without the
    // tag, or metadata stripped) shows its pixels as stored: they are turned
    // upright, so it shows the photo as it was taken, mark included.
    if (orientation != 1 && viewedOrientation(io.Params(), outType) == 1) {
      turnUpright(image, orientation);
      io.Params().SetOrientation(1);
    }

    if (WatermarkChecked) {
      const int32_t markOrientation = viewedOrientation(io.Params(), outType);
      if (WmType == 0) {
        prepareForClassBitmap(image);
        turnUpright(image, markOrientation);
        const bool drawn = DrawTextWatermark(*image.GetTBitmap(), WmText, WmPosit, WmAngle, WmTrans);
        turnBack(image, markOrientation);
        if (!drawn) return fail("Error adding text watermarking ...", "the text could not be drawn");
      } else if (WatermarkPicture && !WatermarkPicture->Empty()) {
        prepareForClassBitmap(image);
        turnUpright(image, markOrientation);
        const bool drawn = DrawImageWatermark(*image.GetTBitmap());
        turnBack(image, markOrientation);
        if (!drawn) return fail("Error adding image watermarking ...", "the watermark picture could not be drawn");
      }
    }

    // Its two colours stay one bit (the writers keep them as a palette);
    // once a resize or a mark blended them, the picture is written in colour.
    // A black-and-white one that stayed grey (a black text mark, smoothed)
    // is thresholded back to one bit; one a coloured mark left in colour
    // keeps the mark's colours.
    if (colouredOneBit && !atMostTwoColours(image)) setDepth(io, 8, 3);
    else if (oneBit && !colouredOneBit && !image.IsGrayImage()) setDepth(io, 8, 3);
    if (!(outType == loadedType && KeepQuality)) {
      ApplyColorDepth(io, *ImageProc);
      applyCompression(io, outType);
    }

    if (outType == ioftJpeg) keepColourForJpeg(io, image);
    // GIF transparency comes from the picture's own alpha alone (the writer
    // sets it for pixels below half opacity), never from a colour the
    // reader named: after resizing or a mark, pixels of that colour are
    // the picture's own.
    if (outType == ioftGif) io.Params().GifTransparent = false;
    if (outType == ioftPng) PictureNote = dropUnwritablePngText(io.Params());

    // The I/O component writes through a temporary file and renames it over
    // the output only when its writer succeeded, so a failed save leaves any
    // older file of that name (the source included) untouched. A file that
    // cannot be created is a failed write like any other.
    const std::string writeError = "Error on writing file ...";
    if (SourceIndex && SourceIndex->ReplacesOther(outPath, sourcePath))
      return fail(writeError, outPath + " is another source picture of this run");
    if (SourceIndex && SourceIndex->WrittenBefore(outPath))
      return fail(writeError, outPath + " was written earlier in this run");
    if (const std::string folder = ExtractFilePath(outPath); !folder.empty() && !DirectoryExists(folder))
      return fail(writeError, "the output folder " + folder + " does not exist");
    if (!liesInside(outPath, destDir)) return fail(writeError, outPath + " lies outside the destination folder");
    io.SetAbortReason({});
    try {
      io.SaveToFile(outPath);
    } catch (const std::exception& e) {
      return fail(writeError, e.what());
    }
    if (io.Aborting()) return fail(writeError, ioReason(io, "the writer stopped without giving a reason"));
    if (!FileExists(outPath)) return fail(writeError, "no file was written");
    if (SourceIndex) SourceIndex->AddWritten(outPath);

    if (pictureDate) {
      SetFileInstant(outPath, 0, *pictureDate);
      SetFileInstant(outPath, 2, *pictureDate);
    }
    // Written, but without the picture mark the settings ask for (its file
    // is missing): the line says so instead of "OK!", and the run counts the
    // picture as failed.
    const bool markLeftOut =
        WatermarkChecked && WmType != 0 && !(WatermarkPicture && !WatermarkPicture->Empty());
    StatusText = outPath + (markLeftOut ? "\tWritten without image watermarking ..." : "\tOK!");
    return true;
  } catch (const std::exception& e) {
    return fail("Error processing " + fileName + " ...", e.what());
  }
}
