#include "watermark/ppm_picture.h"

#include <algorithm>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/sysutils.h"

namespace {

constexpr const char* kWord = "PBM, PGM or PPM";
constexpr const char* kReadWord = "PPM";
constexpr const char* kStreamReadError = "Stream read error in %s file.";

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

uint8_t TPPMGraphic::nextByte(TStream& stream) {
  if (bufferIndex_ >= bufferFill_) {
    const int64_t got = stream.Read(textBuffer_.data(), static_cast<int64_t>(textBuffer_.size()));
    if (got <= 0) GraphicErrorFmt(kStreamReadError, kReadWord);
    bufferFill_ = static_cast<size_t>(got);
    bufferIndex_ = 0;
  }
  return textBuffer_[bufferIndex_++];
}

// Skips to the next decimal number ("#" comments run to the end of their
// line) and consumes the byte that ends it. Values beyond 32 bits saturate.
int32_t TPPMGraphic::readNumber(TStream& stream) {
  uint8_t c = nextByte(stream);
  while (!isDigit(c)) {
    if (c == '#')
      while (c != '\r' && c != '\n') c = nextByte(stream);
    c = nextByte(stream);
  }
  int64_t v = 0;
  while (isDigit(c)) {
    v = std::min<int64_t>(v * 10 + (c - '0'), INT32_MAX);
    c = nextByte(stream);
  }
  return static_cast<int32_t>(v);
}

// One pixel of a plain bitmap: a single digit, whether blanks separate the
// digits or not.
uint8_t TPPMGraphic::readBitDigit(TStream& stream) {
  uint8_t c = nextByte(stream);
  while (!isDigit(c)) {
    if (c == '#')
      while (c != '\r' && c != '\n') c = nextByte(stream);
    c = nextByte(stream);
  }
  return static_cast<uint8_t>(c - '0');
}

// The numbers follow the type digit on the same line or on the next ones:
// both are read the same way.
int TPPMGraphic::readHeader(TStream& stream) {
  bufferIndex_ = bufferFill_ = 0;
  if (nextByte(stream) != 'P') return -1;
  const uint8_t digit = nextByte(stream);
  // A type that is no digit fails as the number it should be.
  if (!isDigit(digit)) StrToInt(std::string(1, static_cast<char>(digit)));
  const int type = digit - '0';
  TImageProperties& p = ImageProperties();
  p.Compression = icNone;
  if (type < 1 || type > 6) return type;
  p.Width = readNumber(stream);
  p.Height = readNumber(stream);
  maxValue_ = (type == 1 || type == 4) ? 1 : readNumber(stream);
  p.Scheme = (type == 3 || type == 6) ? skRGB : skIndexed;
  p.SamplesPerPixel = (type == 3 || type == 6) ? 3 : 1;
  p.BitsPerSample = (type == 1 || type == 4) ? 1 : 8;
  p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
  return type;
}

bool TPPMGraphic::CanLoad(TStream& stream) const {
  const int64_t pos = stream.Position();
  bool ok = false;
  if (stream.Size() - pos > 10) {
    uint8_t b[2];
    ok = stream.Read(b, 2) == 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6';
  }
  stream.SetPosition(pos);
  return ok;
}

bool TPPMGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  return readHeader(stream) >= 0;
}

void TPPMGraphic::LoadFromStream(TStream& stream) {
  BeginLoad(stream);
  const int type = readHeader(stream);
  // Type digits without a form here (0, 7, 8, 9) are refused, not an empty picture.
  if (type < 1 || type > 6) GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  ProgressRect() = Rect(0, 0, ImageProperties().Width, 1);
  StartProgress(pic_msg::Transfering);
  const ProgressEnd guard{this};
  const TImageProperties& p = ImageProperties();
  const int64_t w = p.Width, h = p.Height;
  // Raw samples wider than a byte are two bytes, most significant first.
  const int sampleBytes = maxValue_ > 255 ? 2 : 1;
  // The least each pixel costs in the file: a digit and a separator per text
  // sample, the raw sizes otherwise.
  double minBits = 0;
  switch (type) {
    case 1: minBits = 8; break;
    case 2: minBits = 16; break;
    case 3: minBits = 48; break;
    case 4: minBits = 1; break;
    case 5: minBits = 8.0 * sampleBytes; break;
    default: minBits = 24.0 * sampleBytes; break;
  }
  const int64_t left = stream.Size() - stream.Position() + static_cast<int64_t>(bufferFill_ - bufferIndex_);
  if (w == 0 || h == 0) return;
  if (!IEPixelBudget(w, h, left, minBits)) GraphicErrorFmt(kStreamReadError, kReadWord);

  TColorManager& cm = ColorManager();
  cm.SetTargetSampleCount(1);
  if (type == 1 || type == 4) {
    SetPixelFormat(pf1bit);
    cm.SetTargetSampleBits(1);
    SetPalette(cm.CreateGrayPalette(true));
  } else if (type == 2 || type == 5) {
    SetPixelFormat(pf8bit);
    cm.SetTargetSampleBits(8);
    SetPalette(cm.CreateGrayPalette(false));
  } else {
    SetPixelFormat(pf24bit);
  }
  SetSize(static_cast<int>(w), static_cast<int>(h));
  auto sample = [&] {
    const uint8_t high = nextByte(stream);
    if (sampleBytes == 2) nextByte(stream);
    return high;
  };
  // Text samples of a file whose maximum needs two bytes keep their high
  // byte, as the raw ones do; their low byte alone would be noise.
  auto number = [&] {
    const int32_t v = readNumber(stream);
    return sampleBytes == 2 ? static_cast<uint8_t>(std::min<int32_t>(v, 65535) >> 8) : static_cast<uint8_t>(v);
  };
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* row = ScanLine(static_cast<int>(y));
    switch (type) {
      case 1: {
        std::fill(row, row + (w + 7) / 8, uint8_t(0));
        for (int64_t x = 0; x < w; ++x)
          if (readBitDigit(stream) & 1) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
        break;
      }
      case 2:
        for (int64_t x = 0; x < w; ++x) row[x] = number();
        break;
      case 3:
        for (int64_t x = 0; x < w; ++x) {
          const uint8_t r = number(), g = number();
          row[3 * x + 2] = r;
          row[3 * x + 1] = g;
          row[3 * x] = number();
        }
        break;
      case 4:
        for (int64_t x = 0; x < (w + 7) / 8; ++x) row[x] = nextByte(stream);
        break;
      case 5:
        for (int64_t x = 0; x < w; ++x) row[x] = sample();
        break;
      default:
        for (int64_t x = 0; x < w; ++x) {
          const uint8_t r = sample(), g = sample();
          row[3 * x + 2] = r;
          row[3 * x + 1] = g;
          row[3 * x] = sample();
        }
        break;
    }
    RowProgress(static_cast<int>(y), static_cast<int>(h));
  }
}
