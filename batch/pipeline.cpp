#include "batch/pipeline.h"

#include <sys/stat.h>

#include <optional>

#include "batch/output_names.h"
#include "batch/resize_cut.h"
#include "batch/run_state.h"
#include "batch/settings.h"
#include "batch/watermark.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/processing.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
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
  io.Params.BitsPerSample = bits;
  io.Params.SamplesPerPixel = samples;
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

void applyCompression(TDudarEzIO& io, int32_t fileType) {
  switch (fileType) {
    case ioftTiff:
      if (TIFFComp >= 0 && TIFFComp <= 5) io.Params.TiffCompression = static_cast<TIOTiffCompression>(TIFFComp);
      else if (TIFFComp == 6) io.Params.TiffCompression = 8;  // PackBits
      break;
    case ioftPng: io.Params.PngCompression = PNGComp; break;
    case ioftJpeg: io.Params.JpegQuality = JPEGQuality; break;
    default: break;
  }
}

bool fail(const std::string& text) {
  StatusText = text;
  return false;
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
  if (io.Params.JpegColorSpace != 1 || image.IsGrayImage()) return;
  io.Params.JpegColorSpace = 2;  // YCbCr
  io.Params.SamplesPerPixel = 3;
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
          if (io.IEBitmap) io.IEBitmap->RemoveAlpha();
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
  if (!FileExists(sourcePath)) return fail(sourcePath + "does not Exist!");
  if (Filter >= -12 && Filter <= -1) Filter = 0;

  TDudarEzIO& io = *ImageIO;
  TIEBitmap& image = *WorkImage;
  const std::string fileName = ExtractFileName(sourcePath);
  try {
    std::string outExt = ExtensionForFormat(OutputFormat);
    const int32_t outType = FileTypeForFormat(OutputFormat);
    const size_t dot = fileName.rfind('.');
    const std::string sourceExt = dot == std::string::npos ? std::string() : fileName.substr(dot);

    std::optional<timespec> pictureDate;
    if (KeepDateTime) pictureDate = GetFileInstant(sourcePath, 0);

    if (!IsReadableExtension(sourcePath)) return fail(UpperCase(sourceExt) + " files are not supported ...");

    // A load is judged by more than exceptions: a reader that gave up (abort
    // flag) or delivered no pixels fails the picture, so nothing half-read is
    // written over anything.
    const std::string readError = "Error reading " + fileName + " ...";
    // A picture that is only resized before anything else touches it is
    // resampled as its rows are decoded, where the reader can: the decoded
    // picture is never held whole. The same bytes as resizing after the load.
    struct Streamed {
      bool used = false;
      int32_t width = 0, height = 0;
    } streamed;
    struct ResizeHookScope {
      TDudarEzIO& io;
      ~ResizeHookScope() { io.StreamedResize = nullptr; }
    } hookScope{io};
    if (ResizeChecked && RsMode != 0)
      io.StreamedResize = [&streamed](int32_t w, int32_t h, TIEBitmapPixelFormat format,
                                      TIEBitmap& picture) -> std::unique_ptr<TIEResampleStream> {
        const std::optional<TScalePlan> plan = PlanScale(w, h, RsWidth, RsHeight, RsType, Filter);
        if (!plan || !TIEResampleStream::Streams(w, h, format, plan->Size.Width, plan->Size.Height, plan->Filter))
          return nullptr;
        if (!picture.Allocate(plan->Size.Width, plan->Size.Height, format) || picture.IsUnallocated()) return nullptr;
        streamed = {true, w, h};
        return std::make_unique<TIEResampleStream>(w, h, &picture, plan->Filter);
      };
    try {
      io.LoadFromFile(sourcePath);
    } catch (const std::exception&) {
      return fail(readError);
    }
    io.StreamedResize = nullptr;
    if (io.Aborting || image.Width() == 0 || image.Height() == 0) return fail(readError);
    const int32_t loadedType = io.Params.FileType;

    if (RemoveExif) io.Params.ClearMetadata();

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
    if (outType == loadedType) outExt = sourceExt;
    outExt = ApplyExtensionCase(outExt, ChangeCase);
    const std::string outPath = outFolder + ReplaceExtension(outName, outExt);

    if (ResizeChecked) {
      if (RsMode == 0) {
        if (!CutPicture(*ImageProc, RsWidth, RsHeight, RsAlign, RsValign)) return fail("Error cutting pictures ...");
      } else {
        if (!ScalePicture(*ImageProc, WorkImage, RsWidth, RsHeight, RsType, Filter, FillColor, streamed.used,
                          streamed.width, streamed.height))
          return fail("Error resizing pictuers ...");
      }
    }

    if (WatermarkChecked) {
      if (WmType == 0) {
        prepareForClassBitmap(image);
        if (!DrawTextWatermark(*image.GetTBitmap(), WmText, WmPosit, WmAngle, WmTrans))
          return fail("Error adding text watermarking ...");
      } else if (WatermarkPicture && !WatermarkPicture->Empty()) {
        prepareForClassBitmap(image);
        if (!DrawImageWatermark(*image.GetTBitmap())) return fail("Error adding image watermarking ...");
      }
    }

    if (!(outType == loadedType && KeepQuality)) {
      ApplyColorDepth(io, *ImageProc);
      applyCompression(io, outType);
    }

    if (outType == ioftJpeg) keepColourForJpeg(io, image);

    // The I/O component writes through a temporary file and renames it over
    // the output only when its writer succeeded, so a failed save leaves any
    // older file of that name (the source included) untouched. A file that
    // cannot be created is a failed write like any other.
    const std::string writeError = "Error on writing file ...";
    if (SourceIndex && SourceIndex->ReplacesOther(outPath, sourcePath)) return fail(writeError);
    try {
      io.SaveToFile(outPath);
    } catch (const std::exception&) {
      return fail(writeError);
    }
    if (io.Aborting || !FileExists(outPath)) return fail(writeError);

    if (pictureDate) {
      SetFileInstant(outPath, 0, *pictureDate);
      SetFileInstant(outPath, 2, *pictureDate);
    }
    StatusText = outPath + "\tOK!";
    return true;
  } catch (const std::exception&) {
    return fail("Error processing " + fileName + " ...");
  }
}
