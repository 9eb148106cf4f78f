// The I/O component's video frames: one frame of an AVI file at a time.
#include <memory>
#include <string>

#include "imaging/io/avi/avi_reader.h"
#include "imaging/io/image_io.h"
#include "imaging/io/load_settings.h"
#include "platform/codepage.h"

struct TIEAviState {
  std::unique_ptr<TFileStream> File;
  TIEAviReader Reader;
  // Why the file last asked for could not be opened (File stays empty): a
  // frame asked of it says so rather than that the frame is missing.
  std::string OpenFailure;
};

int32_t TDudarEzIO::OpenAviFile(const std::string& fileName) {
  // A pending frame load reads the open file and writes the parameters.
  if (!finishPendingLoad()) return 0;
  aborting_ = false;
  AbortReason.clear();
  CloseAviFile();
  params_.AviFrameCount = 0;
  params_.FileName = Utf8ToUtf16(fileName);
  params_.FileType = 0;
  AviLibraryOpen = true;
  auto state = std::make_shared<TIEAviState>();
  const auto refuse = [&](const char* reason) {
    aborting_ = true;
    AbortReason = reason;
    auto failed = std::make_shared<TIEAviState>();
    failed->OpenFailure = reason;
    avi_ = std::move(failed);
    return 0;
  };
  try {
    state->File = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  } catch (const Exception&) {
    return refuse("the file cannot be opened");
  }
  if (!state->Reader.Open(*state->File)) return refuse("the file holds no video stream that can be read");
  avi_ = std::move(state);
  params_.AviFrameCount = avi_->Reader.FrameCount();
  params_.AviFrameDelay = 0;
  return params_.AviFrameCount;
}

void TDudarEzIO::LoadAviFrame(int32_t index) try {
  if (QueueLoadOnIOThread([this, index] { LoadAviFrame(index); })) return;
  TRunningCall call(*this);
  if (call.Gone()) return;
  noteLoad();
  // Nothing loaded is never reported as a loaded frame.
  aborting_ = true;
  AbortReason = !avi_                       ? "no video file is open"
                : !avi_->OpenFailure.empty() ? avi_->OpenFailure
                                             : "no such frame in the open file";
  // Frames carry no resolution of their own.
  const TIEDefaultDpi dpi = IECurrentDefaultDpi();
  if (PrepareBitmap() && avi_ && index >= 0 && index < avi_->Reader.FrameCount()) {
    params_.AviFrameCount = avi_->Reader.FrameCount();
    params_.AviFrameDelay = avi_->Reader.FrameDelay();
    TIOParamsVals frameParams(nullptr);
    std::string why;
    const int32_t bitCount = avi_->Reader.ReadFrame(index, *ieBitmap_, frameParams, &why);
    AbortReason = why;
    if (bitCount > 0) {
      aborting_ = false;
      AbortReason.clear();
      switch (bitCount) {
        case 1: case 4: case 8:
          params_.BitsPerSample = bitCount;
          params_.SamplesPerPixel = 1;
          break;
        case 15:
          params_.BitsPerSample = 5;
          params_.SamplesPerPixel = 3;
          break;
        default:
          params_.BitsPerSample = 8;
          params_.SamplesPerPixel = 3;
      }
      params_.SetDpiX(dpi.x);
      params_.SetDpiY(dpi.y);
      params_.Width = params_.OriginalWidth = ieBitmap_->Width();
      params_.Height = params_.OriginalHeight = ieBitmap_->Height();
      params_.FreePalette();
      UpdateAttached();
    }
  }
  FireFinishWork();
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::CloseAviFile() {
  // A pending frame load still reads the file.
  if (!finishPendingLoad()) return;
  avi_.reset();
}

int LoadAviFileForIO(TDudarEzIO& io, const std::string& fileName) try {
  // Each step first takes a pending background load, whose hand-over runs
  // the view's handlers: one may free the component.
  TDudarEzIO::TRunningCall call(io);
  if (call.Gone()) return 0;
  const int32_t frames = io.OpenAviFile(fileName);
  if (call.Gone()) return 0;
  io.LoadAviFrame(io.Params().ImageIndex);
  if (call.Gone()) return frames;
  io.CloseAviFile();
  return frames;
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
  return 0;
}
