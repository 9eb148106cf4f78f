/*
 * Turns a stream with a six-byte header and run-length coded rows into an 8-bit indexed bitmap. A
 * load from a file first settles the name of the companion palette, which the stream load then
 * reads before any row is decoded. One cursor runs through the row data held in memory, and each
 * decoded row moves it to the start of the next, so rows can only be read in order. Data that ends
 * too early raises an error, in the palette as well as in the rows.
 */
#include "watermark/cut_picture.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/byte_reader.h"
#include "watermark/decoders.h"

namespace {

constexpr const char* kWord = "CUT";
constexpr int kHeaderSize = 6;
constexpr int64_t kBlockSize = 512;
constexpr int64_t kFirstEntry = 40;
// Entries never span two blocks.
constexpr int64_t kLastEntryStart = 506;

// The sizes are compared first because this form of std::equal would read past the end of a
// shorter b. The casts keep bytes above 127 from reaching tolower as negative values, which is
// undefined.
bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The picture's name with the extension ".pal", in whatever letter case the
// folder holds it; the exact name when none is there.
std::string companionPalette(const std::string& fileName) {
  namespace fs = std::filesystem;
  const fs::path picture(fileName);
  fs::path wanted = picture;
  wanted.replace_extension(".pal");
  std::error_code ec;
  if (fs::exists(wanted, ec)) return wanted.native();
  // A bare file name has no parent path, and an empty path cannot be listed, so the current folder
  // stands in. If the folder cannot be opened, ec ends the loop before its first pass.
  const fs::path dir = picture.has_parent_path() ? picture.parent_path() : fs::path(".");
  const std::string name = wanted.filename().native();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (sameText(it->path().filename().native(), name) && it->is_regular_file(ec)) return it->path().native();
  }
  return wanted.native();
}

}  // namespace

bool TCUTGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  TPicFormatsGraphic::ReadImageProperties(stream, imageIndex);
  uint8_t b[kHeaderSize];
  stream.ReadBuffer(b, kHeaderSize);
  TByteReader r(b, kHeaderSize);
  TImageProperties& p = ImageProperties();
  p.Width = r.U16LE();
  p.Height = r.U16LE();
  p.Scheme = skIndexed;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.BitsPerPixel = 8;
  p.Compression = icRunLength;
  SetPixelFormat(pf8bit);
  return true;
}

void TCUTGraphic::LoadFromFile(const std::string& fileName) {
  PaletteFileName = companionPalette(fileName);
  TPicFormatsGraphic::LoadFromFile(fileName);
}

void TCUTGraphic::loadPaletteFile() {
  std::vector<TRGBQuad> palette;
  std::error_code ec;
  if (!PaletteFileName.empty() && std::filesystem::is_regular_file(PaletteFileName, ec)) {
    TFileStream file(PaletteFileName, fmOpenRead | fmShareDenyNone);
    std::vector<uint8_t> block = IEReadStreamBytes(file, kBlockSize);
    TByteReader header(block);
    header.Skip(12);
    // The record holds 256 entries, whatever the file announces.
    const uint32_t count = std::min<uint32_t>(header.U16LE() + 1u, 256);
    if (header.Failed()) throw EReadError(rtl_msg::ReadError);
    // Entries take six bytes, so the first block holds 78 of them, at 40 to 502. The next would
    // start at 508, past 506, so a new block is read and filling goes on at its offset 0.
    int64_t at = kFirstEntry;
    palette.resize(count);
    for (TRGBQuad& q : palette) {
      if (at > kLastEntryStart) {
        block = IEReadStreamBytes(file, kBlockSize);
        at = 0;
      }
      TByteReader r(block);
      r.Skip(static_cast<size_t>(at));
      // Each component is a 16-bit word of which only the low byte is kept.
      const uint8_t red = static_cast<uint8_t>(r.U16LE()), green = static_cast<uint8_t>(r.U16LE()),
                    blue = static_cast<uint8_t>(r.U16LE());
      if (r.Failed()) throw EReadError(rtl_msg::ReadError);
      q = TRGBQuad{blue, green, red, 0};
      at += 6;
    }
  } else {
    palette.resize(256);
    for (int i = 0; i < 256; ++i) palette[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  }
  SetPalette(palette);
}

void TCUTGraphic::LoadFromStream(TStream& stream) {
  BeginLoad(stream);
  ReadImageProperties(stream, 0);
  stream.SetPosition(BasePosition() + kHeaderSize);
  const TImageProperties& p = ImageProperties();
  ProgressRect() = Rect(0, 0, p.Width, 0);
  StartProgress(pic_msg::Transfering);
  const ProgressEnd guard{this};
  SetPixelFormat(pf8bit);
  const int64_t w = p.Width, h = p.Height;
  const std::vector<uint8_t> data = IEReadStreamBytes(stream, stream.Size() - stream.Position());
  // A run packet covers at most 127 pixels in two bytes.
  loadPaletteFile();
  // A picture without width or height has no rows.
  if (w == 0 || h == 0) return;
  // Sixteen bits over 127 pixels is the densest packing a run allows. Testing the header's size
  // against the data comes before SetSize acts on it.
  if (!IEPixelBudget(w, h, static_cast<int64_t>(data.size()), 16.0 / 127.0))
    GraphicErrorFmt(pic_msg::InvalidImage, kWord);
  SetSize(static_cast<int>(w), static_cast<int>(h));
  TCUTRLEDecoder decoder;
  size_t cursor = 0;
  for (int64_t y = 0; y < h; ++y) {
    // Every row holds its length first: a row the data end inside was cut.
    if (data.size() - cursor < 2 || data.size() - cursor - 2 < (data[cursor] | size_t(data[cursor + 1]) << 8))
      GraphicErrorFmt(pic_msg::CutShort, kWord);
    // The decoder reads on to the row's closing 0 byte even when the row is already full, so the
    // cursor lands on the next length.
    cursor += decoder.Decode(std::span<const uint8_t>(data).subspan(cursor),
                             std::span<uint8_t>(ScanLine(static_cast<int>(y)), static_cast<size_t>(w)));
    RowProgress(static_cast<int>(y), static_cast<int>(h));
  }
}
