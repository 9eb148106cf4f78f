#include "batch/program.h"

#include <cstdio>
#include <memory>

#include "batch/file_search.h"
#include "batch/pipeline.h"
#include "batch/run_state.h"
#include "batch/settings.h"
#include "batch/watermark.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/library_startup.h"
#include "imaging/core/processing.h"
#include "imaging/io/image_io.h"
#include "batch/text_renderer.h"
#include "platform/files.h"
#include "platform/startup.h"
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
int32_t ProcessedCount = 0;

namespace {

const char* const Separator = "----------------------------------------";

void line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
}

// The run's objects, freed in the driver's order whatever way the run ends.
struct RunObjects {
  std::unique_ptr<TFsSearchFiles> search;
  std::unique_ptr<TBitmap32> watermark;
  std::unique_ptr<TDudarEzIO> io;
  std::unique_ptr<TDudarEzProc> proc;
  std::unique_ptr<TIEBitmap> image;
  ~RunObjects() {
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

std::string asciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// "-s": settings, and the image watermark they name.
bool applySettingsFlag(const std::string& value, RunObjects& run) {
  if (!FileExists(ProgramDir + "Data/" + value)) {
    line("Configuration file: " + value + " does not exist!");
    return false;
  }
  LoadSettings(ProgramDir, value);
  if (auto message = LoadWatermarkFromSettings(run.watermark)) line(*message);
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
    const std::string flag = asciiLower(args[i]);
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
      DestDir = ExtractFilePath(IncludeTrailingBackslash(value));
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
  search.DirOption = doExcludeSubDirs;
  search.RootDirectory = SourceDir;
  search.ErrorResponse = erIgnore;
  search.FileParams.SearchTypes = stFileMask;
  if (SourceMask.empty()) SourceMask = "*.*";
  search.FileParams.FileMasks.Add(SourceMask);
  search.Search();
  line("");

  if (search.Files.Count() == 0) {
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

  line("Start processing...");
  line(Separator);
  const int count = search.Files.Count();
  for (int i = 0; i < count; ++i) {
    WorkImage->ReleaseStorage(true);
    const std::string entry = search.Files[i];
    CurrentFileName = ExtractFileName(entry);
    if (ProcessPicture(entry, DestDir)) ++ProcessedCount;
    line(entry + "\t\t" + " -> " + StatusText);
  }
  line(Separator);
  line("Total " + std::to_string(ProcessedCount) + " picture(s) have been processed!");
  return 0;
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
  s.Add("imaging library", [] { StaticInitialize(); }, [] { StaticFinalize(); });
  AddUnicodeStartupSteps(s);
  s.Add("text renderer", [] { TextRendererStartup(); }, [] {});
  s.Initialize();
}

void ShutdownUnits() { units().Finalize(); }
