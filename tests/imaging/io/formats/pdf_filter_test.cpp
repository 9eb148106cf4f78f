/*
 * Checks the PDF writer from single objects up to saved files, and the paper limits of the PDF and
 * PostScript writers. Serialised gives the text of one object and Pdf the bytes of a one-picture
 * document; ReadPages parses such bytes with an outside reader, so placement, filter and pixels
 * are judged independently of the writer. A document can also be built in steps:
 * CreatePdfDocument, AddPdfImagePage for each picture, then WritePdfDocument, which empties the
 * caller's pointer. Tests that need Pillow or exiftool skip without them, but checks placed ahead
 * of the skip still run.
 */
#include "imaging/io/formats/pdf_filter.h"
#include "imaging/io/formats/ps_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/io/format_table.h"
#include "imaging/io/metadata/jpeg_markers.h"
#include "imaging/io/codecs/tiff_lzw_encoder.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/imaging/io/page_reader.h"
#include "tests/imaging/io/page_writer_util.h"

namespace {

std::string Serialised(TIEPDFObject& object) {
  TMemoryStream ms;
  object.Write(ms);
  const auto b = StreamBytes(ms);
  return std::string(b.begin(), b.end());
}

// `params` is passed on by reference, so tests can check afterwards what the writer changed or
// left alone in it.
std::vector<uint8_t> Pdf(TIEBitmap& bitmap, TIOParamsVals& params) {
  return WriteToMemory([&](TStream& s, TIOProgressRecord& p) { WritePdfStream(s, bitmap, params, p); });
}

TEST(PdfObjects, SerialiseWithTheirEscapes) {
  TIEPDFStringObject parens("a(b)c\\d\r\n\t\b\f");
  EXPECT_EQ(Serialised(parens), "(a\\(b\\)c\\\\d\\r\\n\\t\\b\\f)");
  // Names escape differently from strings: a byte becomes # and two hex digits. The # itself is
  // escaped too, as it would otherwise read as the start of an escape.
  TIEPDFNameObject spaced("lm 1#\x7F\xE9");
  EXPECT_EQ(Serialised(spaced), "/lm#201#23#7F#E9");
  TIEPDFNumericObject whole(595), fraction(0.25);
  EXPECT_EQ(Serialised(whole), "595");
  EXPECT_EQ(Serialised(fraction), "0.25");
  TIEPDFArrayObject array;
  // Each element is followed by a space, the last one too, hence the gap before the closing
  // bracket below.
  array.Add(PdfName("PDF")).Add(PdfNumber(2)).Add(PdfBool(false)).Add(std::make_unique<TIEPDFRefObject>(7, 0));
  EXPECT_EQ(Serialised(array), "[/PDF 2 false 7 0 R ]");

  TIEPDFStreamObject stream;
  // The test never sets Length; it comes out as 3, the size of Data, and ahead of Filter. Insert
  // at 0 puts Type before both, although it is called last.
  stream.Data = {'a', 'b', 'c'};
  stream.Dictionary.Set("Filter", PdfName("X"));
  stream.Dictionary.Insert(0, "Type", PdfName("XObject"));
  EXPECT_EQ(Serialised(stream), "<< /Type /XObject\n/Length 3\n/Filter /X\n>>\nstream\nabc\nendstream");
}

// The two text writers: a line ends in one line feed, text stands alone.
TEST(PdfObjects, TextWriters) {
  TMemoryStream ms;
  IEWriteLineLF(ms, "%PDF-1.4");
  IEWriteText(ms, "ab");
  // An empty line adds only its line feed, which here ends the "ab" written before it.
  IEWriteLineLF(ms, "");
  const auto b = StreamBytes(ms);
  EXPECT_EQ(std::string(b.begin(), b.end()), "%PDF-1.4\nab\n");
}

TEST(PdfWriter, OneColourPageAtTheTopOfTheDefaultPaper) {
  auto picture = PagePicture(100, 50, ie24RGB);
  TIOParamsVals params(nullptr);
  const auto file = Pdf(*picture, params);
  EXPECT_EQ(params.BitsPerSample, 8);
  EXPECT_EQ(params.SamplesPerPixel, 3);
  if (!HavePageReader()) GTEST_SKIP() << "Pillow is not installed";
  const PageReport r = ReadPages(file);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r["objects"], "7");  // catalog, resources, image, content, page, page tree, info
  EXPECT_EQ(r["pages"], "1");
  EXPECT_EQ(r["page1.mediabox"], "0 0 595 842");
  EXPECT_EQ(r["page1.image"], "100x50 DeviceRGB 8 none");
  // 100 * 50 pixels of 3 bytes, uncompressed.
  EXPECT_EQ(r["page1.length"], "15000");
  // 100 x 50 fitted: 595 x 297, its top edge on the paper's.
  EXPECT_EQ(r["page1.content"], "q|595 0 0 297 0 545 cm|/lm1 Do|Q");
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0], PageRgb(*picture));

  // The reader does check the offsets: one entry moved by a byte fails it.
  std::string text(file.begin(), file.end());
  const size_t entry = text.find(" 00000 n \n");
  ASSERT_NE(entry, std::string::npos);
  // The match begins right after the ten digits of the first in-use offset, so this changes the
  // last of them.
  text[entry - 1] = static_cast<char>(text[entry - 1] + 1);
  EXPECT_FALSE(ReadPages(std::vector<uint8_t>(text.begin(), text.end())).ok);
}

// The file's fixed parts as bytes: header and binary comment, the shared
// resources, the fax parameters, the catalog and info in the trailer, and a
// cross-reference table of 20-byte entries that point at their objects.
TEST(PdfWriter, HeaderResourcesFaxParametersAndCrossReferences) {
  auto picture = PagePicture(37, 21, ie1g);
  TIOParamsVals params(nullptr);
  // On a one-bit picture this selects fax coding with /K 1.
  params.PdfCompression = 3;
  const auto file = Pdf(*picture, params);
  const std::string text(file.begin(), file.end());
  // Nine bytes of version line, then a percent sign, four bytes above 127 and a line feed make 15.
  EXPECT_EQ(text.substr(0, 15), std::string("%PDF-1.4\n%\xC8\xD2\xF0\xFE\n", 15));
  EXPECT_NE(text.find("1 0 obj\n<< /Type /Catalog\n"), std::string::npos);
  EXPECT_NE(text.find("/ProcSet [/PDF /ImageB ]"), std::string::npos);
  EXPECT_NE(text.find("/DecodeParms << /K 1\n/BlackIs1 true\n/Columns 37\n/Rows 21\n/EndOfLine false\n"
                      "/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>"),
            std::string::npos);
  EXPECT_NE(text.find("trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\nstartxref\n"), std::string::npos);
  // "startxref" ends in "xref" as well, so the search includes the "0 8" line that only the
  // table's heading has.
  const size_t xref = text.rfind("xref\n0 8\n");
  ASSERT_NE(xref, std::string::npos);
  EXPECT_EQ(text.substr(text.rfind("startxref\n") + 10, std::to_string(xref).size()), std::to_string(xref));
  // Skips the 9 characters of the heading. Entry 0 is the free one; objects 1 to 7 follow it in
  // order.
  size_t at = xref + 9;
  EXPECT_EQ(text.substr(at, 20), "0000000000 65535 f \n");
  for (int object = 1; object <= 7; ++object) {
    at += 20;
    const std::string entry = text.substr(at, 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n") << object;
    const size_t offset = std::stoul(entry.substr(0, 10));
    // The offset has to land on the object's own heading, such as "3 0 obj": the digits of the
    // number plus 6 characters.
    EXPECT_EQ(text.compare(offset, std::to_string(object).size() + 6, std::to_string(object) + " 0 obj"), 0) << object;
  }
  EXPECT_EQ(text.substr(text.size() - 6), "%%EOF\n");
}

// A paper side of no points, or past what readers take, gives no page: both
// writers refuse it before writing anything, and the component says why.
TEST(PageWriters, PaperSidesOutOfRangeAreRefused) {
  auto picture = PagePicture(4, 2, ie24RGB);
  struct Case {
    bool pdf;
    int32_t w, h;
    // PDF takes sides from 1 to 14400. PostScript refuses only sides below 1 here, so even
    // INT32_MAX passes.
    bool refused;
  } cases[] = {
      {true, 0, 842, true},          {true, 595, -1, true},      {true, INT32_MIN, 842, true},
      {true, 595, INT32_MIN, true},  {true, 14401, 842, true},   {true, 595, INT32_MAX, true},
      {true, 1, 1, false},           {true, 14400, 14400, false},
      {false, 0, 842, true},         {false, 595, INT32_MIN, true}, {false, INT32_MIN, INT32_MIN, true},
      {false, 1, 1, false},          {false, INT32_MAX, INT32_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pdf ? "PDF " : "PostScript ") + std::to_string(c.w) + " x " + std::to_string(c.h));
    TIOParamsVals params(nullptr);
    (c.pdf ? params.PdfPaperWidth : params.PsPaperWidth) = c.w;
    (c.pdf ? params.PdfPaperHeight : params.PsPaperHeight) = c.h;
    TMemoryStream ms;
    std::atomic<bool> aborted{false};
    TIOProgressRecord progress;
    progress.Aborting = &aborted;
    auto write = [&] {
      if (c.pdf)
        WritePdfStream(ms, *picture, params, progress);
      else
        WritePsStream(ms, *picture, params, progress);
    };
    if (!c.refused) {
      EXPECT_NO_THROW(write());
      continue;
    }
    // Caught by hand rather than with EXPECT_THROW, so that the message can be compared.
    try {
      write();
      ADD_FAILURE() << "written";
    } catch (const EWriteError& e) {
      EXPECT_EQ(e.Message, std::string(c.pdf ? "PDF" : "PostScript") + ": paper size out of range");
    }
    EXPECT_EQ(ms.Size(), 0);
  }
  // A page of a document still open is refused alike, and the document
  // keeps the pages it had.
  auto document = CreatePdfDocument();
  TIOParamsVals params(nullptr);
  TIOProgressRecord progress;
  AddPdfImagePage(*document, *picture, params, progress);
  params.PdfPaperHeight = 0;
  EXPECT_THROW(AddPdfImagePage(*document, *picture, params, progress), EWriteError);
  EXPECT_EQ(document->Pages.size(), 1u);
  // The image count matters too: an image added before the size check would stay in the document
  // without a page.
  EXPECT_EQ(document->Images.size(), 1u);
}

TEST(PdfWriter, CompressionChoicesDecodeToThePicture) {
  if (!HavePageReader()) GTEST_SKIP() << "Pillow is not installed";
  struct Case {
    TIEBitmapPixelFormat format;
    // The same number depends on the format: 4 is JPEG for colour but fax coding for one-bit
    // pictures, and 1 and 2 leave colour uncompressed. The value 9 falls back to no compression.
    int compression;
    // When false, both the parameter and the global encoder are null, and compression 5 then
    // writes uncompressed data.
    bool lzwEncoder;
    std::string image;  // size, colour space, bits, filter
    std::string fax;    // the K of the fax parameters
    double tolerance;  // mean sample difference; noise costs JPEG some 20
  } cases[] = {
      {ie1g, 0, true, "37x21 DeviceGray 1 none", "", 0},
      {ie1g, 1, true, "37x21 DeviceGray 1 RunLengthDecode", "", 0},
      {ie1g, 2, true, "37x21 DeviceGray 1 CCITTFaxDecode", "K -1", 0},
      {ie1g, 3, true, "37x21 DeviceGray 1 CCITTFaxDecode", "K 1", 0},
      {ie1g, 4, true, "37x21 DeviceGray 1 CCITTFaxDecode", "K 1", 0},
      {ie1g, 5, true, "37x21 DeviceGray 1 LZWDecode", "", 0},
      {ie1g, 5, false, "37x21 DeviceGray 1 none", "", 0},
      {ie1g, 9, true, "37x21 DeviceGray 1 none", "", 0},
      {ie24RGB, 1, true, "37x21 DeviceRGB 8 none", "", 0},
      {ie24RGB, 2, true, "37x21 DeviceRGB 8 none", "", 0},
      {ie24RGB, 4, true, "37x21 DeviceRGB 8 DCTDecode", "", 25},
      {ie24RGB, 5, true, "37x21 DeviceRGB 8 LZWDecode", "", 0},
      {ie24RGB, 5, false, "37x21 DeviceRGB 8 none", "", 0},
      // Grey pictures are written from a colour copy.
      {ie8g, 0, true, "37x21 DeviceRGB 8 none", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image + " from compression " + std::to_string(c.compression));
    auto picture = PagePicture(37, 21, c.format);
    TIOParamsVals params(nullptr);
    params.PdfCompression = static_cast<uint8_t>(c.compression);
    params.JpegQuality = 95;
    params.TiffLzwEncoder = c.lzwEncoder ? TiffLzwEncode : nullptr;
    // The encoder exists as a global as well as a parameter. Both are set alike, so that the cases
    // without an encoder do not run with one still installed.
    const TTiffLzwEncodeProc installed = TiffLzwEncodeProc;
    TiffLzwEncodeProc = params.TiffLzwEncoder;
    const PageReport r = ReadPages(Pdf(*picture, params));
    // Restored before the first ASSERT, because a failed ASSERT returns from the test and would
    // leave the global changed for later tests.
    TiffLzwEncodeProc = installed;
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r["page1.image"], c.image);
    if (!c.fax.empty()) {
      EXPECT_EQ(r["page1.fax"], c.fax);
    }
    EXPECT_EQ(picture->PixelFormat(), c.format);  // the caller's picture is left as it was
    ASSERT_EQ(r.pages.size(), 1u);
    // A tolerance of 0 demands identical samples.
    EXPECT_LE(MeanSampleDifference(r.pages[0], PageRgb(*picture)), c.tolerance);
  }
}

TEST(PdfWriter, EmbeddedJpegIsGreyOrYCbCrAndLeavesTheParameters) {
  if (!HavePageReader()) GTEST_SKIP() << "Pillow is not installed";
  // Grey stays grey; CMYK and plain RGB JPEG settings are written as YCbCr,
  // which a DeviceRGB image reads back.
  for (const uint8_t space : {1, 0, 2, 3, 4}) {
    SCOPED_TRACE(int(space));
    auto picture = PagePicture(16, 16, ie24RGB);
    TIOParamsVals params(nullptr);
    params.PdfCompression = 4;
    params.JpegColorSpace = space;
    // One marker of the caller's own, 9 bytes long, lets the count below show that the write
    // neither drops nor adds any.
    params.JpegMarkers->AppendMarker(IEMarkerCOM, "a comment", 9);
    const PageReport r = ReadPages(Pdf(*picture, params));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r["page1.image"], space == 1 ? "16x16 DeviceGray 8 DCTDecode" : "16x16 DeviceRGB 8 DCTDecode");
    EXPECT_EQ(params.JpegColorSpace, space);
    EXPECT_EQ(params.JpegMarkers->GetCount(), 1);
  }
}

TEST(PdfWriter, InformationEntriesAndTheirEscapes) {
  if (!HavePageReader()) GTEST_SKIP() << "Pillow is not installed";
  auto picture = PagePicture(4, 4, ie24RGB);
  TIOParamsVals params(nullptr);
  PageReport r = ReadPages(Pdf(*picture, params));
  ASSERT_TRUE(r.ok) << r.error;
  // An unset text gives no entry at all, while the creation date is written regardless.
  EXPECT_EQ(r["info.Title"], "(missing)");
  EXPECT_EQ(r["info.Producer"], "(missing)");
  // "D:" and 14 digits, from the year to the seconds, make 16 characters.
  EXPECT_EQ(r["info.CreationDate"].size(), 16u);
  EXPECT_EQ(r["info.CreationDate"].substr(0, 2), "D:");

  params.PdfTitle = "Holiday (2) \\ backslash";
  params.PdfAuthor = "A";
  params.PdfSubject = "S";
  params.PdfKeywords = "k1 k2";
  params.PdfCreator = "C";
  params.PdfProducer = "P";
  r = ReadPages(Pdf(*picture, params));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r["info.Title"], "Holiday (2) \\ backslash");
  EXPECT_EQ(r["info.Author"], "A");
  EXPECT_EQ(r["info.Subject"], "S");
  EXPECT_EQ(r["info.Keywords"], "k1 k2");
  EXPECT_EQ(r["info.Creator"], "C");
  EXPECT_EQ(r["info.Producer"], "P");
}

TEST(PdfWriter, PagesAddedToOneDocumentShareTheResources) {
  if (!HavePageReader()) GTEST_SKIP() << "Pillow is not installed";
  auto first = PagePicture(30, 60, ie24RGB);
  auto second = PagePicture(25, 9, ie1g);
  TIOParamsVals params(nullptr);
  params.PdfPaperWidth = 300;
  params.PdfPaperHeight = 400;
  // This affects only the one-bit page; the colour page is written uncompressed under the same
  // setting.
  params.PdfCompression = 1;
  TMemoryStream ms;
  // Offsets must count from the document's first byte, not the stream's: the reader is given the
  // bytes after the junk and rejects offsets that do not fit.
  ms.WriteBuffer("junk!", 5);  // the document need not start the stream
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  std::unique_ptr<TIEPDFDocument> doc = CreatePdfDocument();
  AddPdfImagePage(*doc, *first, params, progress);
  AddPdfImagePage(*doc, *second, params, progress);
  WritePdfDocument(doc, ms, params);
  EXPECT_EQ(doc, nullptr);
  // The pointer is null by now, and the call has to accept that. Anything it wrote would follow
  // the document in the bytes parsed below.
  WritePdfDocument(doc, ms, params);  // nothing left to write
  const PageReport r = ReadPages(StreamBytes(ms, 5));
  ASSERT_TRUE(r.ok) << r.error;
  // Seven objects for a one-page document, plus an image, a content stream and a page for the
  // second. The table has one entry more, for object 0.
  EXPECT_EQ(r["objects"], "10");
  EXPECT_EQ(r["xref_entries"], "11");
  EXPECT_EQ(r["pages"], "2");
  EXPECT_EQ(r["page1.mediabox"], "0 0 300 400");
  // The smaller scale is 400 / 60 = 6.67, which gives 200 x 400, placed at the left edge and not
  // centred.
  EXPECT_EQ(r["page1.content"], "q|200 0 0 400 0 0 cm|/lm1 Do|Q");
  // The smaller scale is 300 / 25 = 12, which gives 300 x 108 with its bottom edge at 400 - 108 =
  // 292.
  EXPECT_EQ(r["page2.content"], "q|300 0 0 108 0 292 cm|/lm2 Do|Q");
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(r.pages[0], PageRgb(*first));
  EXPECT_EQ(r.pages[1], PageRgb(*second));
}

TEST(PdfWriter, FileBackedPicturesWriteTheSamePages) {
  if (!HavePageReader()) GTEST_SKIP() << "Pillow is not installed";
  ExpectFileBackedPagesRead({{ie24RGB, 0}, {ie24RGB, 5}, {ie1g, 1}, {ie1g, 2}, {ie1g, 3}},
                            [](TIOParamsVals& params, int compression) {
                              params.PdfCompression = static_cast<uint8_t>(compression);
                              // Without an encoder the compression 5 case would fall back to
                              // uncompressed data and leave LZW untested.
                              params.TiffLzwEncoder = TiffLzwEncode;
                            },
                            WritePdfStream);
}

TEST(PdfWriter, AFailedWriteIsReported) { ExpectFullDestinationRaises(WritePdfStream); }

class PdfSave : public IOTest {};

TEST_F(PdfSave, SaveToFileWritesADocumentOtherProgramsRead) {
  IERegisterFormat(ioftPdf);
  TDudarEzIO io;
  io.GetIEBitmap()->Allocate(12, 10, ie8g);
  io.Params().PdfTitle = "Saved";
  // The test sets no file type itself; after saving under a .pdf name, FileType has to be ioftPdf.
  io.SaveToFile(Path("page.pdf"));
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, ioftPdf);
  if (!extools::Have("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const auto out = extools::Capture("exiftool -q -q -s -s -s -PDF:PDFVersion -PDF:PageCount -PDF:Title '" +
                                    Path("page.pdf") + "'");
  // One value a line, in the order the tags were asked for: version, page count, title.
  EXPECT_EQ(std::string(out.begin(), out.end()), "1.4\n1\nSaved\n");
}

TEST_F(PdfSave, AFullDestinationSetsTheAbortFlag) {
  ExpectFullDestinationAborts(ioftPdf, ie1g, [](TDudarEzIO& io, TStream& s) { io.SaveToStreamPdf(s); });
}

}  // namespace
