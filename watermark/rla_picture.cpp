/*
 * Recognises RLA images, reads their big-endian header and turns their run-length coded channels
 * into a blue-first bitmap. One Header parser serves both CanLoad and ReadImageProperties, so
 * detection and loading agree on the field offsets. LoadFromStream works from the properties
 * ReadImageProperties leaves in imageProperties_: it sets up the colour manager, then reads a
 * table of row offsets. Each row is sought through that table, decoded channel by channel into
 * separate planes and merged into its scan line.
 */
#include "watermark/rla_picture.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "watermark/decoders.h"

namespace {

constexpr const char* kWord = "RLA";
constexpr int kHeaderSize = 740;
constexpr uint16_t kRevision = 0xFFFE;

// Lower-casing lets the later comparisons with "rgb" and "xyz" ignore case. The cast to unsigned
// char is needed because tolower is undefined for negative char values.
std::string lowerName(TByteReader& r) {
  std::string s = r.Text(32);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The gamma text as a number with "." as its decimal separator, whatever the
// locale; 1.0 when it is none.
float parseGamma(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t");
  if (first == std::string::npos) return 1.0f;
  float v = 1.0f;
  const char* begin = text.data() + first;
  const char* end = text.data() + last + 1;
  const auto [ptr, ec] = std::from_chars(begin, end, v);
  // The number must fill the whole trimmed text: " 2.2 " gives 2.2, while "2.2x" stops early and
  // gives 1.0.
  return ec == std::errc() && ptr == end ? v : 1.0f;
}

struct Header {
  int16_t activeLeft = 0, activeRight = 0, activeBottom = 0, activeTop = 0;
  uint16_t channels = 0, mattes = 0, revision = 0, channelBits = 0;
  std::string gamma, channelName;

  explicit Header(const uint8_t* b) {
    TByteReader r(b, kHeaderSize);
    r.Skip(8);
    activeLeft = r.I16BE(), activeRight = r.I16BE(), activeBottom = r.I16BE(), activeTop = r.I16BE();
    r.Skip(4);
    channels = r.U16BE(), mattes = r.U16BE();
    r.Skip(2);
    revision = r.U16BE();
    gamma = r.Text(16);
    // A second reader starts again at byte 0, so 580 and 658 are absolute offsets. The last skip
    // is worked out from Position() and lands on 658 however far the name read moved.
    TByteReader at(b, kHeaderSize);
    at.Skip(580);
    channelName = lowerName(at);
    at.Skip(658 - at.Position());
    channelBits = at.U16BE();
  }
};

}  // namespace

// An "xyz" file is recognised here although ReadImageProperties returns false for it;
// LoadFromStream then stops with the properties filled in but no pixels read.
bool TRLAGraphic::CanLoad(TStream& stream) const {
  return PeekHeader<kHeaderSize>(stream, [](const uint8_t* b) {
    const Header h(b);
    return h.revision == kRevision && (h.channelName == "rgb" || h.channelName == "xyz");
  });
}

bool TRLAGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  uint8_t b[kHeaderSize];
  stream.ReadBuffer(b, kHeaderSize);
  const Header h(b);
  TImageProperties& p = imageProperties_;
  p.Flags = ifBigEndian;
  // Just a single matte counts as a sample: 3 channels and 1 matte give 4, while 3 channels and 2
  // mattes stay at 3.
  p.SamplesPerPixel = static_cast<uint8_t>(std::min<int>(h.channels + (h.mattes == 1 ? 1 : 0), 255));
  p.BitsPerSample = static_cast<uint8_t>(std::min<uint16_t>(h.channelBits, 255));
  p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
  p.Scheme = h.mattes == 0 ? skRGB : skRGBA;
  p.Gamma = parseGamma(h.gamma);
  p.Compression = icRunLength;
  // Both edges are inclusive, so 0 to 719 is 720 pixels. A right edge left of the left one can
  // give zero or less, which LoadFromStream rejects.
  p.Width = int32_t(h.activeRight) - h.activeLeft + 1;
  p.Height = std::abs(int32_t(h.activeBottom) - h.activeTop) + 1;
  p.RowsBottomUp = h.activeBottom < h.activeTop;
  return h.channelName != "xyz";
}

void TRLAGraphic::LoadFromStream(TStream& stream) {
  const TKeepAlive::TScope keep;  // a handler may free this picture amid the load
  BeginLoad(stream);
  if (!ReadImageProperties(stream, 0)) return;
  TImageProperties& p = imageProperties_;
  progressRect_ = Rect(0, 0, p.Width, 1);
  StartProgress(pic_msg::Transfering);
  const ProgressEnd guard{this};
  // Rows hold red, green and blue, and one matte channel with alpha; each
  // channel decodes to one byte a sample.
  if (p.BitsPerSample > 8) GraphicErrorFmt(pic_msg::InvalidColorFormat, kWord);
  // The sample count decides on alpha, not p.Scheme, because it is also the number of channels
  // read per row. Surplus mattes are passed over when the next row is sought by its offset.
  const bool alpha = p.SamplesPerPixel == 4;
  if (p.SamplesPerPixel != 3 && !alpha) GraphicErrorFmt(pic_msg::InvalidColorFormat, kWord);
  TColorManager& cm = Converter();
  cm.SetSourceSampleCount(p.SamplesPerPixel);
  cm.SetTargetSampleCount(p.SamplesPerPixel);
  cm.SetSourceSampleBits(p.BitsPerSample);
  cm.SetTargetSampleBits(p.BitsPerSample);
  cm.SetSourceScheme(alpha ? skRGBA : skRGB);
  cm.SetTargetScheme(alpha ? skBGRA : skBGR);
  SetPixelFormat(cm.PixelFormatFor(true));
  // A gamma of 1.0, which is also what unreadable text yields, leaves the samples uncorrected and
  // the flag unset.
  if (p.Gamma != 1.0f) {
    cm.SetGammaValues(p.Gamma, 2.2f);
    cm.SetTargetFlags(cm.TargetFlags() | cfUseGamma);
    p.Flags |= ifGammaApplied;
  }
  const int64_t w = p.Width, h = p.Height;
  // Each row costs its offset, and a run covers at most 128 samples of a
  // channel in two bytes.
  const int64_t left = stream.Size() - stream.Position();
  // Three samples a pixel make the least cost 3 * 16 / 128 = 0.375 bits. The separate test on 4 *
  // h makes sure the offset table itself fits before memory is taken for it.
  if (w <= 0 || !IEPixelBudget(w, h, left, p.SamplesPerPixel * 16.0 / 128.0) || 4 * h > left)
    GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  std::vector<uint8_t> offsets(static_cast<size_t>(4 * h));
  stream.ReadBuffer(offsets.data(), 4 * h);
  SetSize(static_cast<int>(w), static_cast<int>(h));
  std::vector<uint8_t> channels(static_cast<size_t>(w) * p.SamplesPerPixel);
  TRLADecoder decoder;
  TByteReader table(offsets);
  std::vector<uint8_t> data;  // one channel of one row, reused
  for (int64_t y = 0; y < h; ++y) {
    // Offsets count from basePosition_, so a picture may start anywhere in the stream. The table
    // follows stored order; only the target line is flipped.
    stream.SetPosition(basePosition_ + table.U32BE());
    const uint8_t* planes[4] = {};
    for (size_t k = 0; k < p.SamplesPerPixel; ++k) {
      uint8_t len[2];
      stream.ReadBuffer(len, 2);
      const uint16_t length = static_cast<uint16_t>(len[0] << 8 | len[1]);
      data.resize(length);
      stream.ReadBuffer(data.data(), length);
      // Planes lie end to end in one buffer: at width 100, channel 2 starts at byte 200.
      uint8_t* plane = channels.data() + k * static_cast<size_t>(w);
      decoder.Decode(data, std::span<uint8_t>(plane, static_cast<size_t>(w)));
      // A channel whose runs end before the row does leaves part of it unread.
      if (decoder.Written() < static_cast<size_t>(w)) GraphicErrorFmt(pic_msg::CompressionError, kWord);
      planes[k] = plane;
    }
    const int64_t row = p.RowsBottomUp ? h - 1 - y : y;
    cm.ConvertRow(std::span<const uint8_t* const>(planes, p.SamplesPerPixel), ScanLine(static_cast<int>(row)),
                  static_cast<uint32_t>(w), 0xFF);
    RowProgress(static_cast<int>(y), static_cast<int>(h));
  }
}
