#pragma once
// The common base of the watermark library's picture readers: a class-library
// bitmap that decodes a file into its own pixels, the header record every
// reader fills, and the small routines the readers share.
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "watermark/color_manager.h"

enum TImageCompression : uint8_t {
  icUnset, icNone, icRunLength, icPackBits, icLzw, icCcittGroup3, icCcittHuffman, icCcittGroup4,
  icCcittHuffmanWord, icDeflate, icJpeg, icOldJpeg, icThunderScan, icNeXT2Bit, icIT8CtPadding, icIT8LineWork,
  icIT8Monochrome, icIT8BiLevel, icPixarFilm, icPixarLog, icKodakDcs, icJbig, icPhotoCdHuffman
};

enum TImageFlag : uint8_t {
  ifTiled = 1, ifBigEndian = 2, ifMinIsWhite = 4, ifReversedBitOrder = 8, ifGammaApplied = 16
};
using TImageFlags = uint8_t;

struct TImageProperties {
  uint32_t FormatVersion = 0;
  TImageFlags Flags = 0;
  int32_t Width = 0, Height = 0;
  TColorSchemeKind Scheme = skNone;
  uint8_t BitsPerSample = 0, SamplesPerPixel = 0, BitsPerPixel = 0;
  TImageCompression Compression = icUnset;
  float Gamma = 1.0f, ResolutionX = 0, ResolutionY = 0;
  bool IsInterlaced = false, HasAlphaChannel = false;
  uint32_t FirstDirectoryOffset = 0, PlanarLayout = 0;
  int32_t RowCounter = 0;
  uint32_t TileWidth = 0, TileLength = 0, BytesPerRow = 0;
  std::vector<uint32_t> StripRows;
  std::vector<uint8_t> ChromaSubsampling;
  std::vector<uint8_t> JpegTablesData;
  uint32_t JpegColorConversion = 0, JpegTableFlags = 0, StripIndex = 0, StripTotal = 0, Predictor = 0;
  bool OverviewMode = false;
  uint8_t Rotation = 0;
  uint16_t ImageTotal = 0;
  bool LocalPalette = false, RowsBottomUp = false;
  uint8_t ChannelCount = 0, FilterMethod = 0;
};

// The readers' texts; "%s" is the reader's format word.
namespace pic_msg {
inline constexpr const char* InvalidImage = "Cannot load image. Invalid or unexpected %s image format.";
inline constexpr const char* NotSupported = "Cannot load image. %s not supported for %s files.";
inline constexpr const char* CompressionScheme = "The compression scheme is";
inline constexpr const char* CrcError = "Cannot load image. CRC error found in %s file.";
inline constexpr const char* InvalidPalette = "Cannot load image. Palette in %s file is invalid.";
inline constexpr const char* InvalidColorFormat = "Invalid color format in %s file.";
inline constexpr const char* ExtraData = "Cannot load image. Extra compressed data found in %s file.";
inline constexpr const char* CompressionError = "Cannot load image. Compression error found in %s file.";
inline constexpr const char* CutShort = "Cannot load image. The %s file ends before its picture data do.";
inline constexpr const char* CriticalChunk = "Cannot load PNG image. Unexpected but critical chunk detected.";
inline constexpr const char* RegisterTwice = "Attempt to register %s twice.";
inline constexpr const char* Preparing = "Preparing...";
inline constexpr const char* LoadingData = "Loading data...";
inline constexpr const char* Transfering = "Transfering...";
inline constexpr const char* Upsampling = "Upsampling...";
inline constexpr const char* ChangedWhileLoading = "Cannot load image. The picture was changed while it was being read.";
inline constexpr const char* ChangedWhileWriting = "Cannot save image. The picture was changed while it was being written.";
}  // namespace pic_msg

class TPicFormatsGraphic : public TBitmap {
public:
  TPicFormatsGraphic();
  ~TPicFormatsGraphic() override;
  const char* ClassName() const override { return "TPicFormatsGraphic"; }
  // Copies the header record of another reader, then the pixels.
  void Assign(const TPersistent* source) override;

  // Opens the file read-only and asks CanLoad.
  bool IsValid(const std::string& fileName) const;
  // The format's signature test; leaves the stream where it was.
  virtual bool CanLoad(TStream& stream) const;
  // Reads the header at the stream's position into ImageProperties; false
  // when it is not one of this format. The base resets the record.
  virtual bool ReadImageProperties(TStream& stream, uint32_t imageIndex);

  // Read-only outside the reader: a progress handler that reconfigured the
  // converter or rewrote the header record amid a load had the reader convert
  // rows of another length into the rows it had sized.
  const TColorManager& ColorManager() const { return *colorManager_; }
  const TImageProperties& ImageProperties() const { return imageProperties_; }
  // Stream offset at which the picture starts.
  int64_t BasePosition() const { return basePosition_; }
  const TRect& ProgressRect() const { return progressRect_; }

  // Steps of a reader's load, used by the readers' own loaders.
  // Releases the current picture and remembers where this one starts.
  void BeginLoad(TStream& stream);
  // BeginLoad, then the picture's properties read (the invalid-image error
  // naming `format` when they cannot be), the stream back at the picture's
  // start and the progress report begun with `message` over its width.
  void BeginPictureLoad(TStream& stream, const char* format, const char* message);
  void StartProgress(const char* message);
  // Reports row `row` of `height` done and moves ProgressRect down one row.
  void RowProgress(int row, int height);
  void EndProgress();
  // Every report of a load or write goes through here. The reader writes
  // into the rows it sized: a handler that resizes the picture, changes its
  // pixel format, puts other pixels in place or loads into it again ends the
  // load or write at that report (at the next one after an end report, which
  // never raises) instead of letting it write past the rows or on with the
  // state the other load left.
  void ReportProgress(TProgressStage stage, uint8_t percent, bool redraw, const std::string& message);
  // Sends an end report from a guard's destructor. A load already leaving by
  // an exception (a handler that cancels by raising, maybe at every report)
  // does not hear what the handler raises there: two exceptions cannot leave
  // at once, and the program would end. Otherwise the handler's exception
  // leaves as from any report.
  void EndProgressOnLeaving(int exceptionsAtStart, TProgressStage stage = psEnding, uint8_t percent = 0,
                            bool redraw = false);
  // Ends the progress report when the load leaves, however it leaves.
  struct ProgressEnd {
    TPicFormatsGraphic* graphic;
    int exceptionsAtStart = std::uncaught_exceptions();
    ~ProgressEnd() noexcept(false) { graphic->EndProgressOnLeaving(exceptionsAtStart); }
  };

protected:
  // A write starts watching its reports afresh, as BeginLoad does for a load.
  void BeginWriteReports() {
    changedByHandler_ = false;
    writing_ = true;
  }
  TColorManager& Converter() { return *colorManager_; }
  TImageProperties imageProperties_;
  int64_t basePosition_ = 0;
  TRect progressRect_;

private:
  std::unique_ptr<TColorManager> colorManager_;
  bool changedByHandler_ = false;
  // The reports are a write's (its own message), until the next load.
  bool writing_ = false;
  uint64_t loads_ = 0;
};

// Whether the stream holds more than `Size` bytes from its position and
// `test` accepts the first `Size` of them; the position is put back. The
// content tests of readers with a fixed-size header.
template <size_t Size, typename Test>
bool PeekHeader(TStream& stream, Test test) {
  const int64_t pos = stream.Position();
  bool ok = false;
  if (stream.Size() - pos > static_cast<int64_t>(Size)) {
    uint8_t b[Size];
    if (stream.Read(b, Size) == static_cast<int64_t>(Size)) ok = test(b);
  }
  stream.SetPosition(pos);
  return ok;
}

// Raise EInvalidGraphic.
[[noreturn]] void GraphicError(const std::string& message);
[[noreturn]] void GraphicErrorFmt(const char* format, const char* arg);
[[noreturn]] void GraphicErrorFmt(const char* format, const char* arg1, const char* arg2);

// Exactly `size` bytes from the stream's position; a size the stream cannot
// hold raises the stream read error before anything is allocated.
std::vector<uint8_t> ReadExactly(TStream& stream, uint64_t size);

// Byte-order reversal in place of `count` values; nothing for count <= 0.
void SwapShorts(std::span<uint8_t> buffer, int64_t count);
void SwapLongs(std::span<uint8_t> buffer, int64_t count);
uint32_t SwapLong(uint32_t value);

// Undo horizontal differencing in place: `count` additions of byte i to byte
// i + 1 (i + 3, i + 4), limited to the row.
void UndoDifference8(std::span<uint8_t> row, int64_t count);
void UndoDifference24(std::span<uint8_t> row, int64_t count);
void UndoDifference32(std::span<uint8_t> row, int64_t count);

// Doubles a width x height plane of bytes in place (rows `stride` apart).
// Needs width and height of at least 1, stride >= 2 * width and a buffer of
// 2 * height rows; returns false (and changes nothing) otherwise.
bool UpsamplePlane(int32_t width, int32_t height, int32_t stride, std::span<uint8_t> buffer);
