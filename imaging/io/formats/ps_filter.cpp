/*
 * Builds a document in three steps that have to run in order: header, pages, trailer. A positions
 * record links them, holding where the page count line starts and where the next page goes, so
 * that each added page can go back and rewrite the count in place. A page's image is encoded
 * completely in memory before its data section is opened, since the character count stands ahead
 * of the data. The kind of encoding chosen for the picture also decides which decoding filters and
 * which image operator the page names, and these must match.
 */
#include "imaging/io/formats/ps_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "imaging/core/streams.h"
#include "imaging/core/utils.h"
#include "platform/byte_reader.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/page_images.h"
#include "platform/sysutils.h"

namespace {

constexpr const char* kCreator = "%%Creator: Brantoke imaging library, the Brantoke developers";

// The encoders count in 32 bits; a block whose ASCII85 text would not fit is
// refused rather than cut.
constexpr int64_t kMaxEncodedBlock = 1'600'000'000;

// Each value selects an encoder in encodePsImageData and a filter chain in writePsPage; a new
// value needs both.
enum class TPsData { RunLength, G4, G3, Jpeg, ChannelRunLength };

// Appends the ASCII85 text of the block with its end mark and line breaks;
// returns the count of code characters (neither line breaks nor end mark).
int64_t appendAscii85(std::string& out, const uint8_t* data, int64_t count) {
  // At the limit the text takes 2,000,000,000 characters, 54,054,054 for line breaks and 8 more,
  // which stays below the 2,147,483,647 a 32-bit count can hold.
  if (count > kMaxEncodedBlock) throw EWriteError("PostScript: image data too large to encode");
  const size_t start = out.size();
  // Four bytes become five characters and a part group counts as a full one: 10 bytes give 3 * 5 =
  // 15. This sizes the buffer generously; it is cut to the length written below.
  const int64_t chars = (count + 3) / 4 * 5;
  out.resize(start + static_cast<size_t>(chars + chars / 37 + 8));
  char* dest = out.data() + start;
  const uint8_t* source = data;
  int32_t line = 0;
  const int32_t written = IEEncodeASCII85(source, static_cast<int32_t>(count), dest, line);
  out.resize(start + static_cast<size_t>(written));
  // Counted from `start`, because the string may already hold the text of earlier blocks.
  const auto breaks = std::count(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '\n');
  // Takes off two characters for the end mark and two for each line break, of which only the '\n'
  // was counted: 84 written with one break leave 80.
  return written - 2 - 2 * static_cast<int64_t>(breaks);
}

std::vector<uint8_t> runLength(const uint8_t* data, int64_t count) {
  return IEEncodeRunLengthBlock(data, count, kMaxEncodedBlock, "PostScript");
}

TPsData dataKind(TIEBitmap& bitmap, uint8_t compression) {
  if (bitmap.PixelFormat() == ie1g) {
    // JPEG has no one-bit form: such a picture asked for it (or for a choice
    // above) keeps its bits as run-length rather than lose its page data.
    if (compression == 1) return TPsData::G4;
    if (compression == 2) return TPsData::G3;
    return TPsData::RunLength;
  }
  // The fax codes hold one-bit pixels only, so a colour picture asked for them falls back to
  // run-length like any other value but 3.
  return compression == 3 ? TPsData::Jpeg : TPsData::ChannelRunLength;
}

// The ASCII85 text of the page's image data; `chars` receives its count of
// code characters.
std::string encodePsImageData(TIEBitmap& bitmap, TIOParamsVals& params, TPsData kind, int64_t& chars,
                              TIOProgressRecord& progress) {
  std::string text;
  chars = 0;
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  switch (kind) {
    case TPsData::RunLength: {
      const std::vector<uint8_t> rows = IEPageRows(bitmap, static_cast<int32_t>(IERowBytes(w, 1)), progress, "PostScript");
      const std::vector<uint8_t> coded = runLength(rows.data(), static_cast<int64_t>(rows.size()));
      chars = appendAscii85(text, coded.data(), static_cast<int64_t>(coded.size()));
      break;
    }
    case TPsData::G4:
    case TPsData::G3: {
      // The number has to agree with the /K that writePsPage hands to faxFilter for the same kind:
      // negative means Group 4, positive Group 3 with mixed one- and two-dimensional rows.
      const std::vector<uint8_t> coded = EncodeCcittPicture(bitmap, kind == TPsData::G4 ? -1 : 1, progress, "PostScript");
      chars = appendAscii85(text, coded.data(), static_cast<int64_t>(coded.size()));
      break;
    }
    case TPsData::Jpeg: {
      // The page reads three components back: YCbCr whatever the caller's
      // JPEG colour space.
      TMemoryStream jpeg;
      WriteEmbeddedJpeg(jpeg, bitmap, params, 2, progress);
      chars = appendAscii85(text, static_cast<const uint8_t*>(jpeg.Memory()), jpeg.Size());
      break;
    }
    case TPsData::ChannelRunLength: {
      std::vector<uint8_t> channel(static_cast<size_t>(w));
      const TPictureWatch watch(bitmap, "PostScript");
      for (int32_t y = 0; y < h; ++y) {
        const auto* px = reinterpret_cast<const TRGB*>(bitmap.Scanline(y));
        for (int c = 0; c < 3; ++c) {
          for (int32_t x = 0; x < w; ++x) channel[x] = c == 0 ? px[x].r : c == 1 ? px[x].g : px[x].b;
          // Every channel of every row is a complete ASCII85 text with its own end mark, in the
          // order red, green, blue. The page's three procedures are called in that order and each
          // opens a new filter for one row, so a picture of 100 rows needs 300 blocks.
          const std::vector<uint8_t> coded = runLength(channel.data(), w);
          chars += appendAscii85(text, coded.data(), static_cast<int64_t>(coded.size()));
        }
        IEReportPageRow(progress, watch, y, h);
      }
      break;
    }
  }
  return text;
}

std::string faxFilter(int32_t k, int32_t w, int32_t h) {
  // Without an end-of-block code the decoder stops after /Rows rows, so `h` must be the number
  // encoded. /Columns has to be stated because the filter otherwise assumes 1728.
  return "currentfile /ASCII85Decode filter << /K " + std::to_string(k) + " /BlackIs1 true /Columns " +
         std::to_string(w) + " /Rows " + std::to_string(h) +
         " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter";
}

// A comment ends at the line's end: a title holding a line break would put
// the rest of it into the program, and the file promises 7-bit clean text.
std::string commentText(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

std::string beginData(int64_t chars) { return "%%BeginData:      " + std::to_string(chars) + " ASCII Bytes"; }

void writePsPage(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, int32_t page,
                 TIOProgressRecord& progress) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const std::string p = std::to_string(page);
  IEWriteTextLine(stream, "%%Page: " + p + " " + p);
  // Moves the origin to the top edge of the paper. The negative height in the scale line then
  // turns the y axis downwards, which puts the picture's first row at the top.
  IEWriteTextLine(stream, "0 " + std::to_string(params.PsPaperHeight) + " translate");
  int32_t fw = 1, fh = 1;
  IEFitToBox(w, h, params.PsPaperWidth, params.PsPaperHeight, fw, fh);
  IEWriteTextLine(stream, std::to_string(fw) + " -" + std::to_string(fh) + " scale");
  // These numbers and the matrix stay on the operand stack. The data source follows, with a flag
  // and a component count for colour, and the image operator takes them all, so the order of the
  // lines is fixed.
  IEWriteTextLine(stream, std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(params.BitsPerSample));
  // Maps the unit square onto the w by h samples, leaving the printed size to the scale line
  // alone.
  IEWriteTextLine(stream, "[ " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 ]");

  const TPsData kind = dataKind(bitmap, params.PsCompression);
  int64_t chars = 0;
  const std::string data = encodePsImageData(bitmap, params, kind, chars, progress);

  switch (kind) {
    case TPsData::Jpeg:
      IEWriteTextLine(stream, "currentfile /ASCII85Decode filter << >> /DCTDecode filter");
      // One data source with the three components interleaved, as the JPEG decoder delivers them.
      IEWriteTextLine(stream, "false 3");
      IEWriteTextLine(stream, beginData(chars));
      IEWriteTextLine(stream, "colorimage");
      break;
    case TPsData::ChannelRunLength: {
      const std::string ws = std::to_string(w);
      // Each string holds one row of one channel. Its length makes readstring stop after w bytes.
      for (const char* name : {"rstr", "gstr", "bstr"}) IEWriteTextLine(stream, std::string("/") + name + " " + ws + " string def");
      for (const char* name : {"rstr", "gstr", "bstr"})
        IEWriteTextLine(stream, std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + name +
                                    " readstring pop}");
      // Here the flag announces a separate data source for each of the three components.
      IEWriteTextLine(stream, "true 3");
      IEWriteTextLine(stream, beginData(chars));
      IEWriteTextLine(stream, "colorimage");
      break;
    }
    case TPsData::RunLength:
    case TPsData::G4:
    case TPsData::G3:
      if (kind == TPsData::RunLength)
        IEWriteTextLine(stream, "currentfile /ASCII85Decode filter /RunLengthDecode filter");
      else
        IEWriteTextLine(stream, faxFilter(kind == TPsData::G4 ? -1 : 1, w, h));
      IEWriteTextLine(stream, beginData(chars));
      IEWriteTextLine(stream, "image");
      break;
  }
  // The operator runs as soon as it is read and takes its data from the file right behind it, so
  // no other text may come between.
  stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  IEWriteTextLine(stream, "%%EndData");
  IEWriteTextLine(stream, "showpage");
}

}  // namespace

// Gives 15 characters for any count, 9 of label and 6 of field, so one count can overwrite
// another: 12 becomes "12" and four spaces.
std::string FormatPsPageCount(int32_t count) {
  // The field is 6 characters: a larger count would write over the line's end.
  std::string n = std::to_string(std::clamp(count, 0, 999999));
  if (n.size() < 6) n.append(6 - n.size(), ' ');
  return "%%Pages: " + n;
}

std::unique_ptr<TIEPsPositions> WritePsHeader(TStream& stream, TIOParamsVals& params) {
  // Checked before the first line goes out, so a refused paper size leaves the stream as it was.
  IECheckPaperSize(params.PsPaperWidth, params.PsPaperHeight, INT32_MAX, "PostScript");
  auto positions = std::make_unique<TIEPsPositions>();
  IEWriteTextLine(stream, "%!PS-Adobe-3.0");
  IEWriteTextLine(stream, kCreator);
  IEWriteTextLine(stream, "%%Title: " + commentText(params.PsTitle));
  IEWriteTextLine(stream, "%%CreationDate: " + FormatDateTime("ddd mmm dd hh:nn:ss yyyy", Now()));
  IEWriteTextLine(stream, "%%DocumentData: Clean7Bit");
  IEWriteTextLine(stream, "%%LanguageLevel: 2");
  // Noted before the line is written, since AppendPsPage comes back to its first character.
  positions->PagesLine = stream.Position();
  IEWriteTextLine(stream, FormatPsPageCount(0));
  IEWriteTextLine(stream, "%%BoundingBox: 0 0 " + std::to_string(params.PsPaperWidth - 1) + " " +
                              std::to_string(params.PsPaperHeight - 1));
  IEWriteTextLine(stream, "%%EndComments");
  IEWriteTextLine(stream, "%%BeginProlog");
  // Opens the dictionary that takes the row strings of colour pages; the "end" in the trailer
  // closes it.
  IEWriteTextLine(stream, "10 dict begin");
  IEWriteTextLine(stream, "%%EndProlog");
  positions->End = stream.Position();
  return positions;
}

void AppendPsPage(TIEPsPositions& positions, TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                  TIOProgressRecord& progress) {
  // Checked again for each page, as the parameters may have changed since the header.
  IECheckPaperSize(params.PsPaperWidth, params.PsPaperHeight, INT32_MAX, "PostScript");
  // Keeps a converted copy alive until the page is written, because `picture` may point into it.
  std::unique_ptr<TIEBitmap> converted;
  TIEBitmap* picture = &IEPagePicture(bitmap, params, converted, "PostScript");

  char line[15] = {};  // "%%Pages: " and the field
  stream.SetPosition(positions.PagesLine);
  const int64_t got = stream.Read(line, sizeof line);
  // The whole 6-character field: its first five alone read 123456 as 12345.
  const std::string field = got == static_cast<int64_t>(sizeof line) ? std::string(line + 9, 6) : "";
  // The field holds the pages so far: "3" with its padding gives 3, so the count becomes 4 and the
  // new page gets number 4.
  const int32_t pages = IEParseIntDef(IETrimSpaces(field), 1);
  stream.SetPosition(positions.PagesLine);
  const std::string count = FormatPsPageCount(pages + 1);
  stream.WriteBuffer(count.data(), static_cast<int64_t>(count.size()));

  // The count was rewritten near the start of the stream, so the position must return to the end
  // of the last page.
  stream.SetPosition(positions.End);
  writePsPage(stream, *picture, params, pages + 1, progress);
  // Moved only after the whole page is out; if writing throws, it still marks where that page
  // began.
  positions.End = stream.Position();
}

void WritePsTrailer(std::unique_ptr<TIEPsPositions>& positions, TStream& stream) {
  if (!positions) return;
  stream.SetPosition(positions->End);
  IEWriteTextLine(stream, "%%Trailer");
  IEWriteTextLine(stream, "end");
  IEWriteTextLine(stream, "%%EOF");
  // Leaves the caller's pointer null, so a second call does nothing.
  positions.reset();
}

void WritePsStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress) {
  // If adding the page throws, the record is freed with this pointer and no trailer is written.
  std::unique_ptr<TIEPsPositions> positions = WritePsHeader(stream, params);
  AppendPsPage(*positions, stream, bitmap, params, progress);
  WritePsTrailer(positions, stream);
}

void WritePsForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  IEWritePageDocumentForIO(io, stream, progress, WritePsStream);
}
