/*
 * Gives the picture readers their shared load sequence, progress reporting and byte routines. A
 * load starts in BeginLoad or BeginPictureLoad, reports through ReportProgress and ends with an
 * end report, often sent by the ProgressEnd guard. ReportProgress compares the picture before and
 * after the handler runs and stops the load if the handler changed it. The free functions below
 * work in place on buffers and limit themselves to the buffer's size.
 */
#include "watermark/picture_reader.h"

#include <algorithm>
#include <utility>

#include "platform/sysutils.h"

TPicFormatsGraphic::TPicFormatsGraphic() : colorManager_(std::make_unique<TColorManager>()) {}
TPicFormatsGraphic::~TPicFormatsGraphic() = default;

void TPicFormatsGraphic::Assign(const TPersistent* source) {
  // Any other source makes the cast null, so only its pixels are taken.
  if (auto* reader = dynamic_cast<const TPicFormatsGraphic*>(source); reader && reader != this)
    imageProperties_ = reader->imageProperties_;
  TBitmap::Assign(source);
}

bool TPicFormatsGraphic::IsValid(const std::string& fileName) const {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  return CanLoad(stream);
}

bool TPicFormatsGraphic::CanLoad(TStream&) const { return false; }

bool TPicFormatsGraphic::ReadImageProperties(TStream&, uint32_t) {
  // Clears the values of an earlier load.
  imageProperties_ = TImageProperties{};
  return false;
}

void TPicFormatsGraphic::BeginLoad(TStream& stream) {
  changedByHandler_ = false;
  writing_ = false;
  // Lets ReportProgress notice a load started by a handler: that inner load clears
  // changedByHandler_, but the count still differs when the outer report resumes.
  ++loads_;
  SetSize(0, 0);
  basePosition_ = stream.Position();
}

void TPicFormatsGraphic::BeginPictureLoad(TStream& stream, const char* format, const char* message) {
  BeginLoad(stream);
  if (!ReadImageProperties(stream, 0)) GraphicErrorFmt(pic_msg::InvalidImage, format);
  // Reading the properties moved the stream, and the loader expects to start at the header.
  stream.SetPosition(basePosition_);
  progressRect_ = Rect(0, 0, imageProperties_.Width, 1);
  StartProgress(message);
}

void TPicFormatsGraphic::StartProgress(const char* message) { ReportProgress(psStarting, 0, false, message); }

void TPicFormatsGraphic::ReportProgress(TProgressStage stage, uint8_t percent, bool redraw, const std::string& message) {
  const char* const changed = writing_ ? pic_msg::ChangedWhileWriting : pic_msg::ChangedWhileLoading;
  // Catches a change made during an end report, which could not raise then; the handler is not
  // called again.
  if (changedByHandler_ && stage != psEnding) GraphicError(changed);
  // Taken anew for each report, so the reader's own resizing between reports does not count as a
  // change.
  const int width = Width(), height = Height();
  const TPixelFormat format = PixelFormat();
  const uint8_t* const pixels = Bits();
  const uint64_t loads = loads_;
  Progress(this, stage, percent, redraw, progressRect_, message);
  if (Width() != width || Height() != height || PixelFormat() != format || Bits() != pixels || loads_ != loads)
    changedByHandler_ = true;
  if (changedByHandler_ && stage != psEnding) GraphicError(changed);
}

// Row 1 of 8 gives (100 + 4) / 8 = 13. The 64-bit product keeps large row numbers from
// overflowing, and a height of zero reports 0.
void TPicFormatsGraphic::RowProgress(int row, int height) {
  // Rounded to the nearest percent, halves away from zero.
  const int pct = height > 0 ? static_cast<int>((static_cast<int64_t>(row) * 100 + height / 2) / height) : 0;
  ReportProgress(psRunning, static_cast<uint8_t>(std::clamp(pct, 0, 100)), true, "");
  // Moved after the report, so the handler sees the rectangle of the row just done.
  progressRect_.Top += 1;
  progressRect_.Bottom += 1;
}

void TPicFormatsGraphic::EndProgress() { ReportProgress(psEnding, 0, false, ""); }

void TPicFormatsGraphic::EndProgressOnLeaving(int exceptionsAtStart, TProgressStage stage, uint8_t percent,
                                              bool redraw) {
  // A count above the starting one means this scope is being unwound. Comparing counts also works
  // for a load begun while another exception was in flight: 1 against 1 is a normal exit, 2
  // against 1 is not.
  if (std::uncaught_exceptions() <= exceptionsAtStart) {
    ReportProgress(stage, percent, redraw, "");
    return;
  }
  try {
    ReportProgress(stage, percent, redraw, "");
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
void GraphicError(const std::string& message) { throw EInvalidGraphic(message); }
void GraphicErrorFmt(const char* format, const char* arg) { throw EInvalidGraphic(Format(format, arg)); }
void GraphicErrorFmt(const char* format, const char* arg1, const char* arg2) {
  throw EInvalidGraphic(Format(format, arg1, arg2));
}

std::vector<uint8_t> ReadExactly(TStream& stream, uint64_t size) {
  // A position past the end would give a negative remainder, which the cast would turn into a huge
  // one; max makes it 0.
  if (size > static_cast<uint64_t>(std::max<int64_t>(stream.Size() - stream.Position(), 0)))
    throw EReadError(rtl_msg::ReadError);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  if (size) stream.ReadBuffer(out.data(), static_cast<int64_t>(size));
  return out;
}

void SwapShorts(std::span<uint8_t> buffer, int64_t count) {
  // Five bytes hold two whole values, so byte 4 stays as it is even for a larger count.
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buffer.size() / 2));
  for (int64_t i = 0; i < n; ++i) std::swap(buffer[2 * i], buffer[2 * i + 1]);
}

void SwapLongs(std::span<uint8_t> buffer, int64_t count) {
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buffer.size() / 4));
  for (int64_t i = 0; i < n; ++i) {
    std::swap(buffer[4 * i], buffer[4 * i + 3]);
    std::swap(buffer[4 * i + 1], buffer[4 * i + 2]);
  }
}

uint32_t SwapLong(uint32_t v) {
  // 0x11223344 becomes 0x44332211.
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

namespace {
// Adds count * distance bytes, so `count` is in pixels of `distance` bytes. A row shorter than one
// pixel makes `room` negative and nothing is done.
void undoDifference(std::span<uint8_t> row, int64_t count, size_t distance) {
  const int64_t room = static_cast<int64_t>(row.size()) - static_cast<int64_t>(distance);
  const int64_t n = std::min<int64_t>(count * static_cast<int64_t>(distance), room);
  // Must run upwards, since each sum uses the byte already restored; sums wrap at 256. With
  // distance 1, the row 5, 1, 1, 254 becomes 5, 6, 7, 5.
  for (int64_t i = 0; i < n; ++i) row[i + distance] = static_cast<uint8_t>(row[i + distance] + row[i]);
}
}  // namespace

void UndoDifference8(std::span<uint8_t> row, int64_t count) { undoDifference(row, count, 1); }
void UndoDifference24(std::span<uint8_t> row, int64_t count) { undoDifference(row, count, 3); }
void UndoDifference32(std::span<uint8_t> row, int64_t count) { undoDifference(row, count, 4); }

bool UpsamplePlane(int32_t width, int32_t height, int32_t stride, std::span<uint8_t> buffer) {
  if (width < 1 || height < 1 || stride < 2 * static_cast<int64_t>(width)) return false;
  // The last row needs only its 2 * width bytes, not a full stride: 2 x 2 with stride 6 needs 3 *
  // 6 + 4 = 22.
  const int64_t need = (2 * static_cast<int64_t>(height) - 1) * stride + 2 * static_cast<int64_t>(width);
  if (static_cast<int64_t>(buffer.size()) < need) return false;
  uint8_t* p = buffer.data();
  const size_t w = static_cast<size_t>(width), s = static_cast<size_t>(stride);
  // Rows spread from the bottom up and right to left, so no source byte is
  // overwritten before it is read.
  for (int32_t r = height - 1; r >= 0; --r) {
    const uint8_t* src = p + static_cast<size_t>(r) * s;
    uint8_t* dst = p + static_cast<size_t>(2 * r) * s;
    // The last pixel has no right neighbour and is doubled: 10, 20 spreads to 10, 15, 20, 20.
    dst[2 * w - 1] = src[w - 1];
    dst[2 * w - 2] = src[w - 1];
    for (size_t k = w - 1; k-- > 0;) {
      const uint8_t a = src[k], b = src[k + 1];
      dst[2 * k + 1] = static_cast<uint8_t>((a + b + 1) / 2);
      dst[2 * k] = a;
    }
  }
  // Fills the odd rows from the spread rows above and below. Between 10, 15, 20, 20 and 30, 35,
  // 40, 40 comes 20, 25, 30, 30.
  for (int32_t y = 0; y + 1 < height; ++y) {
    const uint8_t* a = p + static_cast<size_t>(2 * y) * s;
    const uint8_t* b = p + static_cast<size_t>(2 * y + 2) * s;
    uint8_t* m = p + static_cast<size_t>(2 * y + 1) * s;
    for (size_t k = 0; k + 1 < w; ++k) {
      m[2 * k] = static_cast<uint8_t>((a[2 * k] + b[2 * k] + 1) / 2);
      m[2 * k + 1] = static_cast<uint8_t>((a[2 * k] + a[2 * k + 2] + b[2 * k] + b[2 * k + 2] + 2) / 4);
    }
    for (size_t c = 2 * w - 2; c < 2 * w; ++c) m[c] = static_cast<uint8_t>((a[c] + b[c] + 1) / 2);
  }
  // The last row has no row below to meet: it repeats the one above.
  std::copy_n(p + static_cast<size_t>(2 * height - 2) * s, 2 * w, p + static_cast<size_t>(2 * height - 1) * s);
  return true;
}
