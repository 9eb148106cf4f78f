/*
 * Recognises SGI images and loads them from separately stored channel planes, 8 or 16 bits a
 * sample, into an 8-bit-per-sample bitmap. LoadFromStream configures the colour manager from the
 * header's properties and, for run-length files, fills rowStarts_ and rowLengths_ and creates
 * rowDecoder_. It then asks readChannelRows for one row of the channels at a time, which seeks to
 * each channel's own data. Colour rows and 16-bit gray rows pass through the colour manager, while
 * 8-bit gray rows go straight into the bitmap.
 */
#include "watermark/sgi_picture.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_reader.h"

namespace {

constexpr const char* kWord = "sgi, bw or rgb(a)";
constexpr int kHeaderSize = 512;
constexpr uint16_t kMagic = 474;

}  // namespace

// The stream position is put back whatever the outcome, so another reader can test the same data.
// The size must exceed the 512 header bytes, so a bare header is refused.
bool TSGIGraphic::CanLoad(TStream& stream) const {
  const int64_t pos = stream.Position();
  bool ok = false;
  if (stream.Size() - pos > kHeaderSize) {
    uint8_t b[6];
    if (stream.Read(b, 6) == 6) {
      TByteReader r(b, 6);
      const uint16_t magic = r.U16BE();
      r.Skip(1);
      const uint8_t bpc = r.U8();
      const uint16_t dimension = r.U16BE();
      ok = magic == kMagic && (bpc == 1 || bpc == 2) && dimension >= 1 && dimension <= 3;
    }
  }
  stream.SetPosition(pos);
  return ok;
}

bool TSGIGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  uint8_t b[kHeaderSize];
  stream.ReadBuffer(b, kHeaderSize);
  TByteReader r(b, kHeaderSize);
  if (r.U16BE() != kMagic) return false;
  const uint8_t storage = r.U8(), bpc = r.U8();
  r.Skip(2);
  TImageProperties& p = imageProperties_;
  p.Flags = ifBigEndian;
  p.Width = r.U16BE();
  p.Height = r.U16BE();
  p.SamplesPerPixel = static_cast<uint8_t>(r.U16BE());
  p.BitsPerSample = static_cast<uint8_t>(8 * bpc);
  // Counts other than 3 and 4 are treated as indexed; LoadFromStream gives files of fewer than 3
  // samples a gray palette.
  p.Scheme = p.SamplesPerPixel == 3 ? skRGB : p.SamplesPerPixel == 4 ? skRGBA : skIndexed;
  p.BitsPerPixel = static_cast<uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
  p.Compression = storage == 1 ? icRunLength : icNone;
  return true;
}

void TSGIGraphic::readChannelRows(TStream& stream, std::span<uint8_t* const> buffers, int32_t row,
                                  uint32_t bytesPerChannel) {
  const TImageProperties& p = imageProperties_;
  const size_t rowBytes = static_cast<size_t>(p.Width) * bytesPerChannel;
  // A run-length row of valid data takes at most two units a sample (each
  // sample a packet of its own) and its closing unit; more is never read.
  const size_t maxPacked = 2 * rowBytes + bytesPerChannel;
  std::vector<uint8_t> packed;
  for (size_t channel = 0; channel < buffers.size(); ++channel) {
    uint8_t* buffer = buffers[channel];
    if (buffer == nullptr) continue;
    // All rows of one channel come before the next channel's, in the tables as in plain data. With
    // height 100, row 5 of channel 2 has index 205.
    const size_t index = static_cast<size_t>(row) + channel * static_cast<size_t>(p.Height);
    // The decoder's presence is what marks the file as run-length coded here, so it must exist
    // exactly while such a file is loading.
    if (rowDecoder_) {
      stream.SetPosition(basePosition_ + rowStarts_[index]);
      // The product is formed in 64 bits so that a large table entry cannot wrap before the cap
      // applies. For 100 samples of one byte the cap is 201 bytes.
      packed = IEReadStreamBytes(stream, static_cast<int64_t>(std::min<uint64_t>(
                                             uint64_t(rowLengths_[index]) * bytesPerChannel, maxPacked)));
      rowDecoder_->Decode(packed, std::span<uint8_t>(buffer, rowBytes));
      if (rowDecoder_->Written() < rowBytes) GraphicErrorFmt(pic_msg::CutShort, kWord);
    } else {
      // Plain rows need no table: at width 100 and one byte a sample, index 205 starts 512 + 20500
      // = 21012 bytes after basePosition_.
      stream.SetPosition(basePosition_ + kHeaderSize + static_cast<int64_t>(index) * static_cast<int64_t>(rowBytes));
      const std::vector<uint8_t> plain = IEReadStreamBytes(stream, static_cast<int64_t>(rowBytes));
      if (plain.size() < rowBytes) GraphicErrorFmt(pic_msg::CutShort, kWord);
      std::copy(plain.begin(), plain.end(), buffer);
    }
  }
}

void TSGIGraphic::LoadFromStream(TStream& stream) {
  const TKeepAlive::TScope keep;  // a handler may free this picture amid the load
  BeginPictureLoad(stream, kWord, pic_msg::Preparing);
  const TImageProperties& p = imageProperties_;
  // Runs on normal return, on the early return for an empty size and on exceptions. Dropping the
  // decoder matters for reuse: left behind, it would make the next plain file be read as packed.
  // The destructor is noexcept(false) because an exception leaving it would otherwise end the
  // program, and the count taken at the start allows unwinding to be told from a normal exit.
  struct Cleanup {
    TSGIGraphic* self;
    int exceptionsAtStart = std::uncaught_exceptions();
    ~Cleanup() noexcept(false) {
      self->rowDecoder_.reset();
      self->rowStarts_.clear();
      self->rowLengths_.clear();
      self->EndProgressOnLeaving(exceptionsAtStart, psEnding, 100, true);
    }
  } cleanup{this};
  stream.SetPosition(basePosition_ + kHeaderSize);
  TColorManager& cm = Converter();
  // Samples of 16 bits are stored high byte first, hence the swap; the target depth stays 8 bits
  // whatever the source has.
  cm.SetSourceFlags(cfSwapBytes);
  cm.SetSourceSampleBits(p.BitsPerSample);
  cm.SetTargetSampleBits(8);
  cm.SetSourceSampleCount(p.SamplesPerPixel);
  cm.SetTargetSampleCount(p.SamplesPerPixel);
  cm.SetSourceScheme(p.Scheme);
  cm.SetTargetScheme(p.Scheme == skRGB ? skBGR : p.Scheme == skRGBA ? skBGRA : skIndexed);
  SetPixelFormat(cm.PixelFormatFor(true));

  const int64_t w = p.Width, h = p.Height, samples = p.SamplesPerPixel;
  const uint32_t bpc = p.BitsPerSample / 8u;
  // Rows may be short of data, but a file cannot claim far more samples than
  // even run-length packets could give (127 samples a packet).
  if (w == 0 || h == 0) return;
  // For 8-bit RGB the least cost is 16 / 127 * 3, about 0.38 bits a pixel.
  if (!IEPixelBudget(w, h, stream.Size() - basePosition_, 16.0 / 127.0 * double(samples * bpc)))
    GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  if (p.Compression == icRunLength) {
    // One entry per row and channel: 100 rows of 3 channels give 300 entries, so 2400 bytes of
    // tables. All starts come first and then all lengths, so the two loops below must keep their
    // order.
    const int64_t n = h * samples;
    const std::vector<uint8_t> tables = ReadExactly(stream, static_cast<uint64_t>(8 * n));
    TByteReader r(tables);
    rowStarts_.resize(static_cast<size_t>(n));
    rowLengths_.resize(static_cast<size_t>(n));
    for (uint32_t& v : rowStarts_) v = r.U32BE();
    for (uint32_t& v : rowLengths_) v = r.U32BE();
    rowDecoder_ = std::make_unique<TSGIRLEDecoder>(p.BitsPerSample);
  }
  SetSize(static_cast<int>(w), static_cast<int>(h));
  // Ends the preparing stage before the transfer stage starts; Cleanup ends the latter.
  ReportProgress(psEnding, 100, true, "");
  StartProgress(pic_msg::Transfering);

  const size_t channelBytes = static_cast<size_t>(w) * bpc;
  std::vector<uint8_t> planes(channelBytes * static_cast<size_t>(std::max<int64_t>(samples, 1)));
  uint8_t* buffers[4] = {};
  for (int64_t k = 0; k < std::min<int64_t>(samples, 4); ++k) buffers[k] = planes.data() + k * channelBytes;
  if (samples < 3) SetPalette(cm.CreateGrayPalette(false));
  for (int64_t r = 0; r < h; ++r) {
    uint8_t* out = ScanLine(static_cast<int>(h - 1 - r));
    if (samples >= 3) {
      readChannelRows(stream, std::span<uint8_t* const>(buffers, static_cast<size_t>(samples)), static_cast<int32_t>(r), bpc);
      const uint8_t* src[4] = {buffers[0], buffers[1], buffers[2], buffers[3]};
      cm.ConvertRow(std::span<const uint8_t* const>(src, static_cast<size_t>(samples)), out, static_cast<uint32_t>(w), 0xFF);
    } else if (bpc == 1) {
      // An 8-bit gray sample already serves as its index into the gray palette, so the row is read
      // into the scan line without conversion. Only channel 0 is read in both gray branches.
      uint8_t* direct[1] = {out};
      readChannelRows(stream, direct, static_cast<int32_t>(r), 1);
    } else {
      // 16-bit gray rows are twice the bitmap's: they are scaled to 8 bits.
      readChannelRows(stream, std::span<uint8_t* const>(buffers, 1), static_cast<int32_t>(r), bpc);
      cm.ConvertRow(buffers[0], out, static_cast<uint32_t>(w), 0xFF);
    }
    RowProgress(static_cast<int>(r), static_cast<int>(h));
  }
}
