#include "imaging/io/formats/ps_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "imaging/io/format_table.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/imaging/io/page_reader.h"
#include "tests/imaging/io/page_writer_util.h"

namespace {

std::vector<uint8_t> Ps(TIEBitmap& bitmap, TIOParamsVals& params) {
  return WriteToMemory([&](TStream& s, TIOProgressRecord& p) { WritePsStream(s, bitmap, params, p); });
}

TEST(PsWriter, PageFitsThePaperAndDecodesToThePicture) {
  auto picture = PagePicture(119, 100, ie24RGB);
  TIOParamsVals params(nullptr);
  const auto file = Ps(*picture, params);
  if (!HavePageReader()) GTEST_SKIP() << "Pillow is not installed";
  const PageReport r = ReadPages(file);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r["creator"], "Brantoke imaging library, the Brantoke developers");
  EXPECT_EQ(r["title"], "No Title");
  EXPECT_EQ(r["pages"], "1");
  EXPECT_EQ(r["bbox"], "%%BoundingBox: 0 0 594 841");
  EXPECT_EQ(r["page1.line1"], "0 842 translate");
  EXPECT_EQ(r["page1.line2"], "595 -500 scale");
  EXPECT_EQ(r["page1.line3"], "119 100 8");
  EXPECT_EQ(r["page1.line4"], "[ 119 0 0 100 0 0 ]");
  EXPECT_EQ(r["page1.line5"], "/rstr 119 string def");
  EXPECT_EQ(r["page1.operator"], "colorimage");
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0], PageRgb(*picture));
}

TEST(PsWriter, CompressionChoicesDecodeToThePicture) {
  if (!HavePageReader()) GTEST_SKIP() << "Pillow is not installed";
  struct Case {
    TIEBitmapPixelFormat format;
    int compression;
    std::string filter;  // the line that opens the data
    double tolerance;  // mean sample difference; noise costs JPEG some 20
  } cases[] = {
      {ie1g, 0, "currentfile /ASCII85Decode filter /RunLengthDecode filter", 0},
      {ie1g, 1,
       "currentfile /ASCII85Decode filter << /K -1 /BlackIs1 true /Columns 41 /Rows 23 /EndOfLine false "
       "/Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter",
       0},
      {ie1g, 2,
       "currentfile /ASCII85Decode filter << /K 1 /BlackIs1 true /Columns 41 /Rows 23 /EndOfLine false "
       "/Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter",
       0},
      // No JPEG of one-bit pictures: their bits are kept.
      {ie1g, 3, "currentfile /ASCII85Decode filter /RunLengthDecode filter", 0},
      {ie1g, 5, "currentfile /ASCII85Decode filter /RunLengthDecode filter", 0},
      {ie24RGB, 0, "/rstr 41 string def", 0},
      {ie24RGB, 3, "currentfile /ASCII85Decode filter << >> /DCTDecode filter", 25},
      {ie24RGB, 5, "/rstr 41 string def", 0},
      {ieRGB48, 1, "/rstr 41 string def", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " with compression " + std::to_string(c.compression));
    auto picture = PagePicture(41, 23, c.format);
    TIOParamsVals params(nullptr);
    params.PsCompression = static_cast<uint8_t>(c.compression);
    params.JpegQuality = 95;
    params.JpegColorSpace = 3;  // the page reads three components whatever is asked
    const PageReport r = ReadPages(Ps(*picture, params));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r["page1.line5"], c.filter);
    EXPECT_EQ(params.JpegColorSpace, 3);
    EXPECT_EQ(picture->PixelFormat(), c.format);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_LE(MeanSampleDifference(r.pages[0], PageRgb(*picture)), c.tolerance);
  }
}

TEST(PsWriter, SecondPageOnlyRewritesTheCount) {
  auto first = PagePicture(20, 10, ie1g);
  auto second = PagePicture(10, 30, ie24RGB);
  TIOParamsVals params(nullptr);
  params.PsTitle = "Two pages";
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  std::unique_ptr<TIEPsPositions> positions = WritePsHeader(ms, params);
  const int64_t pagesLine = positions->PagesLine;
  AppendPsPage(*positions, ms, *first, params, progress);
  const auto onePage = StreamBytes(ms);
  AppendPsPage(*positions, ms, *second, params, progress);
  WritePsTrailer(positions, ms);
  EXPECT_EQ(positions, nullptr);
  WritePsTrailer(positions, ms);  // nothing left to finish
  const auto twoPages = StreamBytes(ms);

  ASSERT_GT(twoPages.size(), onePage.size());
  const std::string before(onePage.begin() + pagesLine, onePage.begin() + pagesLine + 17);
  const std::string after(twoPages.begin() + pagesLine, twoPages.begin() + pagesLine + 17);
  EXPECT_EQ(before, "%%Pages: 1     \r\n");
  EXPECT_EQ(after, "%%Pages: 2     \r\n");
  for (size_t i = 0; i < onePage.size(); ++i)
    if (static_cast<int64_t>(i) != pagesLine + 9) {
      ASSERT_EQ(onePage[i], twoPages[i]) << "byte " << i;
    }

  if (!HavePageReader()) GTEST_SKIP() << "Pillow is not installed";
  const PageReport r = ReadPages(twoPages);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r["pages"], "2");
  EXPECT_EQ(r["page_bodies"], "2");
  EXPECT_EQ(r["page2.line2"], "280 -842 scale");
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(r.pages[0], PageRgb(*first));
  EXPECT_EQ(r.pages[1], PageRgb(*second));
}

TEST(PsWriter, FileBackedPicturesWriteTheSamePages) {
  if (!HavePageReader()) GTEST_SKIP() << "Pillow is not installed";
  ExpectFileBackedPagesRead(
      {{ie24RGB, 1}, {ie1g, 0}, {ie1g, 1}, {ie1g, 2}},
      [](TIOParamsVals& params, int compression) { params.PsCompression = static_cast<uint8_t>(compression); },
      WritePsStream);
}

TEST(PsWriter, PageCountField) {
  EXPECT_EQ(FormatPsPageCount(0), "%%Pages: 0     ");
  EXPECT_EQ(FormatPsPageCount(12345), "%%Pages: 12345 ");
  EXPECT_EQ(FormatPsPageCount(123456), "%%Pages: 123456");
  EXPECT_EQ(FormatPsPageCount(1234567), "%%Pages: 999999");  // never past the field
  // A page added reads the whole field: six digits, and the largest stays.
  for (const auto& [held, next] : {std::pair{99999, 100000}, std::pair{123456, 123457}, std::pair{999999, 999999}}) {
    SCOPED_TRACE(held);
    TIOParamsVals params(nullptr);
    TMemoryStream ms;
    std::atomic<bool> aborted{false};
    TIOProgressRecord progress;
    progress.Aborting = &aborted;
    std::unique_ptr<TIEPsPositions> positions = WritePsHeader(ms, params);
    const int64_t end = ms.Position();
    ms.SetPosition(positions->PagesLine);
    const std::string line = FormatPsPageCount(held);
    ms.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
    ms.SetPosition(end);
    auto page = PagePicture(8, 8, ie1g);
    AppendPsPage(*positions, ms, *page, params, progress);
    const auto bytes = StreamBytes(ms);
    EXPECT_EQ(std::string(bytes.begin() + positions->PagesLine, bytes.begin() + positions->PagesLine + 17),
              FormatPsPageCount(next) + "\r\n");
  }
}

TEST(PsWriter, AFailedWriteIsReported) { ExpectFullDestinationRaises(WritePsStream); }

class PsSave : public IOTest {};

TEST_F(PsSave, SaveToFileWritesADocumentOtherProgramsRead) {
  IERegisterFormat(ioftPs);
  TDudarEzIO io;
  io.GetIEBitmap()->Allocate(12, 10, ie8p);
  io.Params().PsTitle = "Saved";
  for (const char* name : {"page.ps", "page.eps"}) {
    SCOPED_TRACE(name);
    io.SaveToFile(Path(name));
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().FileType, ioftPs);
    if (!extools::Have("exiftool")) continue;
    const auto out =
        extools::Capture("exiftool -q -q -s -s -s -PostScript:Title -PostScript:Pages '" + Path(name) + "'");
    EXPECT_EQ(std::string(out.begin(), out.end()), "Saved\n1\n");
  }
}

TEST_F(PsSave, AFullDestinationSetsTheAbortFlag) {
  ExpectFullDestinationAborts(ioftPs, ie24RGB, [](TDudarEzIO& io, TStream& s) { io.SaveToStreamPs(s); });
}

}  // namespace

// The document's lines as written: the header in its order, the sample
// fields the page sets, the count of ASCII85 characters its data line
// announces, and a page count field that holds no number.
TEST(PsWriter, HeaderLinesAndAnnouncedDataLength) {
  for (TIEBitmapPixelFormat format : {ie1g, ie24RGB}) {
    SCOPED_TRACE(format);
    auto picture = PagePicture(37, 11, format);
    TIOParamsVals params(nullptr);
    params.PsTitle = "A\ttitle";
    params.PsPaperWidth = 300;
    params.PsPaperHeight = 200;
    const auto bytes = Ps(*picture, params);
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << "a line without CR LF";
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    ASSERT_GT(lines.size(), 12u);
    EXPECT_EQ(lines[0], "%!PS-Adobe-3.0");
    EXPECT_EQ(lines[2], "%%Title: A title");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(%%CreationDate: [A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4})")))
        << lines[3];
    const std::vector<std::string> rest = {"%%DocumentData: Clean7Bit", "%%LanguageLevel: 2", "%%Pages: 1     ",
                                           "%%BoundingBox: 0 0 299 199", "%%EndComments", "%%BeginProlog",
                                           "10 dict begin", "%%EndProlog", "%%Page: 1 1", "0 200 translate",
                                           "300 -89 scale"};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 15), rest);
    EXPECT_EQ(lines[15], format == ie1g ? "37 11 1" : "37 11 8");
    EXPECT_EQ(params.BitsPerSample, format == ie1g ? 1 : 8);
    EXPECT_EQ(params.SamplesPerPixel, format == ie1g ? 1 : 3);
    EXPECT_EQ((std::vector<std::string>(lines.end() - 5, lines.end())),
              (std::vector<std::string>{"%%EndData", "showpage", "%%Trailer", "end", "%%EOF"}));
    const auto begin = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("%%BeginData:", 0) == 0; });
    ASSERT_NE(begin, lines.end());
    size_t chars = 0;
    for (auto l = begin + 2; l != lines.end() - 5; ++l)
      for (size_t i = 0; i < l->size(); ++i)
        if ((*l)[i] == '~' && i + 1 < l->size() && (*l)[i + 1] == '>') ++i;
        else ++chars;
    EXPECT_EQ(*begin, "%%BeginData:      " + std::to_string(chars) + " ASCII Bytes");
  }
  // A page count field that holds no number counts as one page.
  TMemoryStream ms;
  TIOParamsVals params(nullptr);
  std::unique_ptr<TIEPsPositions> positions = WritePsHeader(ms, params);
  ms.SetPosition(positions->PagesLine + 9);
  ms.WriteBuffer("xy   ", 5);
  auto picture = PagePicture(5, 5, ie1g);
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  AppendPsPage(*positions, ms, *picture, params, progress);
  const auto bytes = StreamBytes(ms);
  EXPECT_EQ(std::string(bytes.begin() + positions->PagesLine, bytes.begin() + positions->PagesLine + 15), "%%Pages: 2     ");
  const std::string all(bytes.begin(), bytes.end());
  EXPECT_NE(all.find("%%Page: 2 2"), std::string::npos);
}
