#pragma once
// A progress handler runs amid a filter's rows and may resize or reallocate
// the picture the rows go into or come from, or take its alpha channel away.
// A filter takes the picture's measure once its rows are ready, re-reads it
// after every event, and stops with the format's reason instead of touching
// rows the picture no longer has (or passing a load into the handler's
// picture off as done).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"

class TPictureWatch {
public:
  TPictureWatch(TIEBitmap& picture, std::string_view format) : picture_(picture), format_(format) { Retake(); }

  // The picture as it stands now: after the filter's own allocation, or its
  // own change between events.
  void Retake() {
    width_ = picture_.Width();
    height_ = picture_.Height();
    format_pf_ = picture_.PixelFormat();
    generation_ = picture_.StorageGeneration();
    alpha_ = picture_.AlphaChannel();
  }

  // True while the picture is as taken; otherwise the abort flag is set with
  // the reason and false is returned.
  bool Kept(const TIOProgressRecord& progress) const {
    const auto why = Changed();
    if (why) progress.Abort(*why);
    return !why;
  }

  // The reason, when the picture is no longer as taken.
  std::optional<std::string> Changed() const {
    const char* what = nullptr;
    if (alpha_ && picture_.AlphaChannel() != alpha_)
      what = "alpha channel";
    else if (picture_.Width() != width_ || picture_.Height() != height_ || picture_.PixelFormat() != format_pf_ ||
             picture_.StorageGeneration() != generation_)
      what = "picture";
    if (!what) return std::nullopt;
    return std::string(format_) + ": the " + what + " was changed by an event handler";
  }

  bool Report(const TIOProgressRecord& progress, int32_t percent) const {
    progress.Report(percent);
    return Kept(progress);
  }
  bool ReportCounter(const TIOProgressRecord& progress) const {
    progress.ReportCounter();
    return Kept(progress);
  }

private:
  TIEBitmap& picture_;
  std::string_view format_;  // a literal: the watch is trivially destroyed, as
                             // code a codec may jump out of needs
  int32_t width_ = 0, height_ = 0;
  TIEBitmapPixelFormat format_pf_ = ieNoFormat;
  uint64_t generation_ = 0;
  const TIEBitmap* alpha_ = nullptr;
};
