// The I/O component's video frames: one frame of an AVI file at a time.
#include <memory>

#include "imaging/io/avi/avi_reader.h"
#include "imaging/io/image_io.h"
#include "imaging/io/load_settings.h"
#include "platform/codepage.h"

struct TIEAviState {
  std::unique_ptr<TFileStream> File;
  TIEAviReader Reader;
};

int32_t TDudarEzIO::OpenAviFile(const std::string& fileName) {
  Aborting = false;
  CloseAviFile();
  Params.AviFrameCount = 0;
  Params.FileName = Utf8ToUtf16(fileName);
  Params.FileType = 0;
  AviLibraryOpen = true;
  auto state = std::make_shared<TIEAviState>();
  try {
    state->File = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  } catch (const Exception&) {
    Aborting = true;
    return 0;
  }
  if (!state->Reader.Open(*state->File)) {
    Aborting = true;
    return 0;
  }
  avi_ = std::move(state);
  Params.AviFrameCount = avi_->Reader.FrameCount();
  Params.AviFrameDelay = 0;
  return Params.AviFrameCount;
}

void TDudarEzIO::LoadAviFrame(int32_t index) {
  if (QueueLoadOnIOThread([this, index] { LoadAviFrame(index); })) return;
  // Nothing loaded is never reported as a loaded frame.
  Aborting = true;
  // Frames carry no resolution of their own.
  const TIEDefaultDpi dpi = IECurrentDefaultDpi();
  if (PrepareBitmap() && avi_ && index >= 0 && index < avi_->Reader.FrameCount()) {
    Params.AviFrameCount = avi_->Reader.FrameCount();
    Params.AviFrameDelay = avi_->Reader.FrameDelay();
    TIOParamsVals frameParams(nullptr);
    const int32_t bitCount = avi_->Reader.ReadFrame(index, *IEBitmap, frameParams);
    if (bitCount > 0) {
      Aborting = false;
      switch (bitCount) {
        case 1: case 4: case 8:
          Params.BitsPerSample = bitCount;
          Params.SamplesPerPixel = 1;
          break;
        case 15:
          Params.BitsPerSample = 5;
          Params.SamplesPerPixel = 3;
          break;
        default:
          Params.BitsPerSample = 8;
          Params.SamplesPerPixel = 3;
      }
      Params.SetDpiX(dpi.x);
      Params.SetDpiY(dpi.y);
      Params.Width = Params.OriginalWidth = IEBitmap->Width();
      Params.Height = Params.OriginalHeight = IEBitmap->Height();
      Params.FreePalette();
      UpdateAttached();
    }
  }
  FireFinishWork();
}

void TDudarEzIO::CloseAviFile() { avi_.reset(); }

int LoadAviFileForIO(TDudarEzIO& io, const std::string& fileName) {
  const int32_t frames = io.OpenAviFile(fileName);
  io.LoadAviFrame(io.Params.ImageIndex);
  io.CloseAviFile();
  return frames;
}
