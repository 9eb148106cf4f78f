#include "batch/program.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "batch/file_search.h"
#include "batch/pipeline.h"
#include "batch/run_state.h"
#include "batch/settings.h"
#include "batch/watermark.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/library_startup.h"
#include "imaging/core/processing.h"
#include "imaging/io/image_io.h"
#include "imaging/raw/raw_startup.h"
#include "imaging/view/view/view_startup.h"
#include "batch/text_renderer.h"
#include "platform/files.h"
#include "platform/startup.h"
#include "platform/sysutils.h"
#include "unicode/utility.h"
#include "watermark/bitmap32.h"
#include "watermark/picture_formats.h"

std::string ProgramDir;
std::string SourceDir;
std::string SourceMask;
std::string DestDir;
TBitmap32* WatermarkPicture = nullptr;
TDudarEzIO* ImageIO = nullptr;
TDudarEzProc* ImageProc = nullptr;
TIEBitmap* WorkImage = nullptr;
std::string CurrentFileName;
std::string StatusText;
std::string FailureReason;
std::string PictureNote;
int32_t ProcessedCount = 0;
TSourceIndex* SourceIndex = nullptr;

namespace {

const char* const Separator = "----------------------------------------";

// A console that takes no more text ends the run: no picture is processed
// without its result line.
[[noreturn]] void consoleFailed(int err) {
  throw EInOutError("Console write error: " + SysErrorMessage(err != 0 ? err : EIO));
}

void line(const std::string& text) {
  errno = 0;
  if (std::fputs(text.c_str(), stdout) == EOF || std::fputc('\n', stdout) == EOF || std::ferror(stdout))
    consoleFailed(errno);
}

// The reason of a failure goes to standard error, beside the result line
// that the run's reports read; a console that refuses it loses only the
// reason, the failure is in the exit status.
void reason(const std::string& text) {
  std::fflush(stdout);
  std::fputs((text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Why a run that asks for an image watermark draws none: the pictures are
// written without it, and each counts as failed.
std::optional<std::string> missingWatermark() {
  if (!WatermarkChecked || WmType == 0 || (WatermarkPicture && !WatermarkPicture->Empty())) return std::nullopt;
  if (WmType != 1) return "no watermark drawn: WmType " + std::to_string(WmType) + " loads no watermark picture";
  // A file that exists but gives no picture ended the run at "-s".
  return "no watermark drawn: image watermark file " + WmImage + " does not exist";
}

void flushConsole() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) consoleFailed(errno);
}

// The run's objects, freed in the driver's order whatever way the run ends.
struct RunObjects {
  std::unique_ptr<TFsSearchFiles> search;
  std::unique_ptr<TBitmap32> watermark;
  std::unique_ptr<TDudarEzIO> io;
  std::unique_ptr<TDudarEzProc> proc;
  std::unique_ptr<TIEBitmap> image;
  TSourceIndex sources;
  ~RunObjects() {
    SourceIndex = nullptr;
    WatermarkPicture = nullptr;
    watermark.reset();
    ImageIO = nullptr;
    io.reset();
    ImageProc = nullptr;
    proc.reset();
    WorkImage = nullptr;
    image.reset();
    search.reset();
  }
};

// "-s": settings, and the image watermark they name.
bool applySettingsFlag(const std::string& value, RunObjects& run) {
  if (!FileExists(SettingsFilePath(ProgramDir, value))) {
    line("Configuration file: " + value + " does not exist!");
    return false;
  }
  if (!LoadSettings(ProgramDir, value)) {
    line("Configuration file: " + value + " is not a valid settings file!");
    return false;
  }
  // A watermark picture that exists but cannot be read is a settings error:
  // the run would otherwise write every picture without the mark it asks for.
  std::optional<std::string> missing;
  try {
    missing = LoadWatermarkFromSettings(run.watermark);
  } catch (const std::exception& e) {
    reason("Image watermark file: " + WmImage + " cannot be read: " + e.what());
    return false;
  }
  if (missing) line(*missing);
  WatermarkPicture = run.watermark.get();
  return true;
}

}  // namespace

std::string IncludeTrailingBackslash(const std::string& path) { return IncludeTrailingPathDelimiter(path); }

void WriteBanner() {
  line("Brantoke for Command Line [Version 1.4]");
  line("Copyright (c) the Brantoke developers. All rights reserved.");
  line("Resize, watermark, rename and optimize pictures quickly and easily.");
  line("");
  line("");
}

void WriteUsage(const std::string& programName) {
  line("");
  line("Usage: " + programName + " -s config-file -i source-files -o output-dir");
  line("");
  line("  -s\tSpecify the name of the configuration for processing");
  line("  \te.g. -s demo.set. You can use 'Setloom' to create it easily");
  line("  -i\tSpecify source folder and files of type");
  line("  \te.g. -i /pics/photo??.jpg or -i /pics/*.*");
  line("  -o\tSpecify processed files into destination folder");
  line("  \te.g. -o /converted");
}

int RunProgram(const std::vector<std::string>& args) {
  ProgramDir = ExtractFilePath(ProgramPath());
  WriteBanner();
  const std::string self = ExtractFileName(args.empty() ? std::string() : args[0]);
  if (args.size() < 2) {
    WriteUsage(self);
    return 0;
  }

  RunObjects run;
  run.search = std::make_unique<TFsSearchFiles>();
  SourceDir.clear();
  DestDir.clear();
  SourceMask.clear();

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string flag = LowerCase(args[i]);
    const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
    if (flag == "-s") {
      if (!applySettingsFlag(value, run)) return ExitUsageError;
    } else if (flag == "-i") {
      // An empty folder part means the current folder.
      std::string folder = ExtractFilePath(value);
      SourceDir = folder.empty() ? std::string("./") : IncludeTrailingBackslash(folder);
      SourceMask = value.substr(folder.size());
      if (!DirectoryExists(SourceDir)) {
        line("Source file: " + value + " does not exist!");
        return ExitUsageError;
      }
    } else if (flag == "-o") {
      // An empty value is the current folder, as for "-i", never the root.
      DestDir = value.empty() ? std::string("./") : ExtractFilePath(IncludeTrailingBackslash(value));
      if (!DirectoryExists(DestDir)) {
        line("Destination folder: " + value + " does not exist!");
        return ExitUsageError;
      }
    }
  }

  if (SourceDir.empty() || DestDir.empty()) {
    line("Incorrect command line parameters!");
    WriteUsage(self);
    return ExitUsageError;
  }

  line("Searching and checking source file(s). Please wait...");
  TFsSearchFiles& search = *run.search;
  if (SourceMask.empty()) SourceMask = "*.*";
  ConfigureSourceSearch(search, SourceDir, SourceMask);
  search.Search();
  line("");

  if (search.Files().Count() == 0) {
    line("No picture(s) need to process!");
    return 0;
  }

  run.io = std::make_unique<TDudarEzIO>();
  run.proc = std::make_unique<TDudarEzProc>();
  run.image = std::make_unique<TIEBitmap>();
  ImageIO = run.io.get();
  ImageProc = run.proc.get();
  WorkImage = run.image.get();
  ImageProc->AttachBitmap(WorkImage);
  ImageIO->AttachBitmap(WorkImage);
  ProcessedCount = 0;
  const int count = search.Files().Count();
  for (int i = 0; i < count; ++i) run.sources.Add(search.Files()[i]);
  SourceIndex = &run.sources;

  // The PNG and GIF readers make a file's background the component's, and
  // the PNG reader starts from the component's: every picture starts from
  // the run's own, so no picture's background reaches the next.
  const TColor runBackground = ImageIO->Background();
  const std::optional<std::string> markMissing = missingWatermark();
  int failed = 0;
  line("Start processing...");
  line(Separator);
  // A console that takes no text is found before the first picture is
  // written, not after (its lines wait in the buffer until then).
  flushConsole();
  for (int i = 0; i < count; ++i) {
    WorkImage->ReleaseStorage(true);
    // Drawing a watermark moves the picture into a class-library bitmap; the
    // next picture goes back to the container's own aligned storage.
    if (WorkImage->Location() == ieTBitmap) {
      run.image = std::make_unique<TIEBitmap>();
      WorkImage = run.image.get();
      ImageProc->AttachBitmap(WorkImage);
      ImageIO->AttachBitmap(WorkImage);
    }
    ImageIO->SetBackground(runBackground);
    const std::string entry = search.Files()[i];
    CurrentFileName = ExtractFileName(entry);
    const bool written = ProcessPicture(entry, DestDir);
    if (written) ++ProcessedCount;
    line(entry + "\t\t" + " -> " + StatusText);
    flushConsole();
    if (!written || markMissing) {
      ++failed;
      reason(entry + ": " + (written ? *markMissing : FailureReason));
    }
    if (written && !PictureNote.empty()) reason(entry + ": " + PictureNote);
  }
  line(Separator);
  line("Total " + std::to_string(ProcessedCount) + " picture(s) have been processed!");
  flushConsole();
  return failed > 0 ? ExitPicturesFailed : 0;
}

void ConfigureSourceSearch(TFsSearchFiles& search, const std::string& folder, const std::string& mask) {
  search.SetDirOption(doExcludeSubDirs);
  search.SetRootDirectory(folder);
  search.SetErrorResponse(erIgnore);
  search.FileParams().SetSearchTypes(stFileMask);
  search.FileParams().FileMasks().Clear();
  search.FileParams().FileMasks().Add(mask);
}

namespace {
TStartup& units() {
  static TStartup s;
  return s;
}
}  // namespace

void StartupUnits() {
  TStartup& s = units();
  AddWatermarkStartup(s);
  IERegisterProcessingStartup();
  IERegisterImageIOStartup();
  IERegisterViewStartup();
  IERegisterCameraRawStartup();
  s.Add("imaging library", [] { StaticInitialize(); }, [] { StaticFinalize(); });
  AddUnicodeStartupSteps(s);
  s.Add("text renderer", [] { TextRendererStartup(); }, [] {});
  s.Initialize();
}

void ShutdownUnits() { units().Finalize(); }
