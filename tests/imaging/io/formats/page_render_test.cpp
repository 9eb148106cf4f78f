// Written PDF and PostScript files rendered by independent programs
// (pdftoppm, Ghostscript) and compared with the pictures. The paper is the
// picture's size, so at 72 dpi every picture sample is one rendered pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "imaging/io/format_table.h"
#include "imaging/io/formats/pdf_filter.h"
#include "imaging/io/formats/ps_filter.h"
#include "imaging/io/codecs/tiff_lzw_encoder.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/imaging/io/page_writer_util.h"
#include "tests/unicode/temp_dir.h"

namespace {

// One page as 8-bit RGB, three bytes a sample, rows from the top without padding, so sample (x, y)
// starts at (y * w + x) * 3. The functions below return an empty list of pages when rendering or
// parsing fails, so a test has to check the count before it takes pages[0].
struct Rendered {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

// Binary PPM files of the folder, in name order.
std::vector<Rendered> ReadPpmPages(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".ppm") names.push_back(e.path().string());
  // A directory iterator promises no order. Sorting makes the index in the result the page number,
  // which works for names like page001.ppm because their numbers are padded with zeros.
  std::sort(names.begin(), names.end());
  std::vector<Rendered> pages;
  for (const std::string& name : names) {
    const std::vector<uint8_t> b = extools::FileBytes(name);
    size_t at = 0;
    // Returns the next header word, passing over whitespace and # comments before it. At the end
    // of the data it returns what it has, possibly an empty string, and never reads past the
    // buffer.
    auto token = [&]() {
      std::string t;
      while (at < b.size()) {
        if (b[at] == '#') {
          while (at < b.size() && b[at] != '\n') ++at;
        } else if (std::isspace(b[at])) {
          // The whitespace that ends a word is left unread. For "P6\n37 21\n255\n" the position
          // after "255" is therefore on the last newline, which the caller steps over by itself;
          // skipping more could swallow sample bytes that look like whitespace.
          if (!t.empty()) break;
          ++at;
        } else {
          t.push_back(static_cast<char>(b[at++]));
        }
      }
      return t;
    };
    Rendered r;
    // One file of another kind discards the whole list, so the caller's page count fails instead
    // of a partial set being compared.
    if (token() != "P6") return {};
    r.w = std::stoi(token());
    r.h = std::stoi(token());
    if (token() != "255") return {};
    ++at;  // the one whitespace byte before the samples
    // If the data ends right after "255", the position is one past the end; the clamp then yields
    // no samples instead of an invalid range.
    r.rgb.assign(b.begin() + static_cast<std::ptrdiff_t>(std::min(at, b.size())), b.end());
    pages.push_back(std::move(r));
  }
  return pages;
}

// Runs a renderer; whatever it says (a warning about a damaged file as well
// as an error) fails the test.
bool RunRenderer(const std::string& command, const TempDir& dir) {
  // The order of the redirections matters: standard output goes to the file first, then standard
  // error follows it there. The file has no .ppm extension, so ReadPpmPages passes over it in the
  // same folder.
  const bool ran = std::system((command + " >'" + dir.File("said") + "' 2>&1").c_str()) == 0;
  const std::vector<uint8_t> said = extools::FileBytes(dir.File("said"));
  // EXPECT rather than ASSERT, as ASSERT cannot be used in a function returning a value. A
  // renderer that prints something but exits with 0 still gets its pages compared.
  EXPECT_TRUE(said.empty()) << std::string(said.begin(), said.end());
  return ran;
}

// pdftoppm smooths pictures drawn at less than four times their size, so
// the pages are drawn at four times and each sample's centre is taken.
std::vector<Rendered> RenderPdf(const std::vector<uint8_t>& file) {
  TempDir dir;
  const std::string path = dir.Write("doc.pdf", std::string(file.begin(), file.end()));
  // 288 dpi is four times 72, so a page of 37 x 21 points comes out as 148 x 84 pixels.
  // Antialiasing is off for text and vectors.
  if (!RunRenderer("pdftoppm -r 288 -aa no -aaVector no '" + path + "' '" + dir.File("page") + "'", dir)) return {};
  std::vector<Rendered> pages = ReadPpmPages(dir.Path());
  for (Rendered& page : pages) {
    Rendered small;
    small.w = page.w / 4;
    small.h = page.h / 4;
    // The loop below indexes by width and height alone, so a file with too few samples must be
    // turned away here.
    if (page.rgb.size() < static_cast<size_t>(page.w) * page.h * 3) return {};
    for (int y = 0; y < small.h; ++y)
      for (int x = 0; x < small.w; ++x) {
        // Each sample covers a block of 4 x 4 pixels, and offset 2 both ways stays clear of its
        // borders. For x = 1, y = 0 on a page 148 wide the byte offset is (2 * 148 + 4 + 2) * 3 =
        // 906.
        const uint8_t* px = page.rgb.data() + (static_cast<size_t>(4 * y + 2) * page.w + 4 * x + 2) * 3;
        small.rgb.insert(small.rgb.end(), px, px + 3);
      }
    page = std::move(small);
  }
  return pages;
}

// Draws at one pixel a point on a page of exactly w x h: the fixed media size overrides the one
// the document asks for, and without interpolation the samples keep their values, which
// comparisons with tolerance 0 depend on.
std::vector<Rendered> RenderWithGs(const std::vector<uint8_t>& file, const char* name, int w, int h) {
  TempDir dir;
  const std::string path = dir.Write(name, std::string(file.begin(), file.end()));
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  if (!RunRenderer("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g" + size +
                       " -dFIXEDMEDIA -dNOINTERPOLATE -sOutputFile='" + dir.File("page%03d.ppm") + "' '" + path + "'",
                   dir))
    return {};
  return ReadPpmPages(dir.Path());
}

// The ASSERTs here leave only this function, so the calling test goes on to its next page or case.
void ExpectPage(const Rendered& page, TIEBitmap& picture, double tolerance) {
  ASSERT_EQ(page.w, picture.Width());
  ASSERT_EQ(page.h, picture.Height());
  const std::vector<uint8_t> expected = PageRgb(picture);
  if (tolerance == 0) {
    ASSERT_EQ(page.rgb.size(), expected.size());
    size_t wrong = 0, first = 0;
    // The counter is raised only for differing bytes, so the position is stored once, at the first
    // of them, while the count covers the whole page.
    for (size_t i = 0; i < expected.size(); ++i)
      if (page.rgb[i] != expected[i] && wrong++ == 0) first = i;
    // Turns a byte index into a position: byte 340 at width 37 is sample 113, thus x 2, y 3.
    EXPECT_EQ(wrong, 0u) << "first at x " << first / 3 % page.w << " y " << first / 3 / page.w;
  } else
    EXPECT_LE(MeanSampleDifference(page.rgb, expected), tolerance);
}

// The compression number is read by whichever writer is under test, and the two number their codes
// differently: JPEG is 4 for PDF and 3 for PostScript, while 3 for PDF is a fax code.
struct Case {
  TIEBitmapPixelFormat format;
  int compression;
  double tolerance;  // mean sample difference: 0 for lossless codes; noise costs JPEG some 20
  // Neither side is a multiple of 8: a one-bit row of 37 samples fills four bytes and five bits of
  // a fifth, so the padding at row ends is exercised too.
  int w = 37, h = 21;
  int jpegColorSpace = -1;  // -1: the default
};

TEST(PageRender, PdfPagesRenderAsThePicture) {
  const bool poppler = extools::Have("pdftoppm"), gs = extools::Have("gs");
  if (!poppler && !gs) GTEST_SKIP() << "neither pdftoppm nor gs is installed";
  const Case cases[] = {{ie1g, 0, 0},    {ie1g, 1, 0},    {ie1g, 2, 0},    {ie1g, 3, 0},
                        {ie1g, 5, 0},    {ie24RGB, 0, 0}, {ie24RGB, 4, 25}, {ie24RGB, 5, 0},
                        // Grey JPEG of a grey picture.
                        {ie8g, 4, 25, 37, 21, 1},
                        // Fax codes over many rows of changing runs.
                        {ie1g, 2, 0, 600, 300}, {ie1g, 3, 0, 600, 300},
                        // LZW through its wider codes and table resets.
                        {ie24RGB, 5, 0, 300, 200}, {ie1g, 5, 0, 600, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " with compression " + std::to_string(c.compression) + ", width " +
                 std::to_string(c.w));
    auto picture = PagePicture(c.w, c.h, c.format);
    TIOParamsVals params(nullptr);
    params.PdfCompression = static_cast<uint8_t>(c.compression);
    params.PdfPaperWidth = c.w;
    params.PdfPaperHeight = c.h;
    params.JpegQuality = 95;
    if (c.jpegColorSpace >= 0) params.JpegColorSpace = static_cast<uint8_t>(c.jpegColorSpace);
    // The cases with compression 5 use LZW, whose encoder reaches the writer through this
    // parameter.
    params.TiffLzwEncoder = TiffLzwEncode;
    const std::vector<uint8_t> file =
        WriteToMemory([&](TStream& s, TIOProgressRecord& p) { WritePdfStream(s, *picture, params, p); });
    if (poppler) {
      SCOPED_TRACE("pdftoppm");
      const std::vector<Rendered> pages = RenderPdf(file);
      // A failed render arrives as an empty list and must end the test here, before pages[0] is
      // touched.
      ASSERT_EQ(pages.size(), 1u);
      ExpectPage(pages[0], *picture, c.tolerance);
    }
    if (gs) {
      SCOPED_TRACE("gs");
      const std::vector<Rendered> pages = RenderWithGs(file, "doc.pdf", c.w, c.h);
      ASSERT_EQ(pages.size(), 1u);
      ExpectPage(pages[0], *picture, c.tolerance);
    }
  }
}

TEST(PageRender, PostScriptPagesRenderAsThePicture) {
  if (!extools::Have("gs")) GTEST_SKIP() << "gs is not installed";
  const Case cases[] = {{ie1g, 0, 0},    {ie1g, 1, 0},     {ie1g, 2, 0},
                        {ie24RGB, 0, 0}, {ie24RGB, 3, 25},
                        // Rows longer than a reader's buffers: each channel
                        // row is read through filters of its own.
                        {ie24RGB, 0, 0, 3000, 3}, {ie1g, 1, 0, 3000, 3},
                        {ie1g, 2, 0, 600, 300}, {ie8g, 3, 25, 37, 21, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " with compression " + std::to_string(c.compression) + ", width " +
                 std::to_string(c.w));
    auto picture = PagePicture(c.w, c.h, c.format);
    TIOParamsVals params(nullptr);
    params.PsCompression = static_cast<uint8_t>(c.compression);
    params.PsPaperWidth = c.w;
    params.PsPaperHeight = c.h;
    params.JpegQuality = 95;
    if (c.jpegColorSpace >= 0) params.JpegColorSpace = static_cast<uint8_t>(c.jpegColorSpace);
    const std::vector<uint8_t> file =
        WriteToMemory([&](TStream& s, TIOProgressRecord& p) { WritePsStream(s, *picture, params, p); });
    const std::vector<Rendered> pages = RenderWithGs(file, "doc.ps", c.w, c.h);
    ASSERT_EQ(pages.size(), 1u);
    ExpectPage(pages[0], *picture, c.tolerance);
  }
}

// Pixels of the rendered page that are not white, as a bounding box.
struct Inked {
  // The starting values lie outside any page, so the first inked pixel sets all four edges. A
  // blank page keeps right and bottom at -1. Edges are inclusive.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Inked InkedBox(const Rendered& page) {
  Inked box;
  for (int y = 0; y < page.h; ++y)
    for (int x = 0; x < page.w; ++x) {
      const uint8_t* px = page.rgb.data() + (static_cast<size_t>(y) * page.w + x) * 3;
      if (px[0] == 255 && px[1] == 255 && px[2] == 255) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x);
      box.bottom = std::max(box.bottom, y);
    }
  return box;
}

TEST(PageRender, PicturesFillThePaperWidthAtTheTop) {
  if (!extools::Have("gs")) GTEST_SKIP() << "gs is not installed";
  // 119 x 100 on 595 x 842 points: 595 x 500 at the top of the page.
  auto picture = TIEBitmap::CreateSized(119, 100, ie24RGB);
  // Each sample is non-white, so the inked box found later is exactly the area the picture covers.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 119; ++x) reinterpret_cast<TRGB*>(picture->Scanline(y))[x] = TRGB{0, 0, 200};
  // The paper size is left at its default here; the picture is scaled by 595 / 119 = 5, giving the
  // height 100 * 5 = 500.
  TIOParamsVals params(nullptr);
  const std::vector<uint8_t> ps =
      WriteToMemory([&](TStream& s, TIOProgressRecord& p) { WritePsStream(s, *picture, params, p); });
  const std::vector<uint8_t> pdf =
      WriteToMemory([&](TStream& s, TIOProgressRecord& p) { WritePdfStream(s, *picture, params, p); });
  std::vector<std::pair<std::string, std::vector<Rendered>>> renders = {
      {"gs, PostScript", RenderWithGs(ps, "doc.ps", 595, 842)}, {"gs, PDF", RenderWithGs(pdf, "doc.pdf", 595, 842)}};
  for (const auto& [what, pages] : renders) {
    SCOPED_TRACE(what);
    ASSERT_EQ(pages.size(), 1u);
    const Inked box = InkedBox(pages[0]);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    // Inclusive edges: 595 columns end at 594, and 500 rows end at 499.
    EXPECT_EQ(box.right, 594);
    EXPECT_EQ(box.bottom, 499);
  }
}

TEST(PageRender, APostScriptTitleStaysInItsComment) {
  auto picture = PagePicture(8, 8, ie24RGB);
  TIOParamsVals params(nullptr);
  params.PsPaperWidth = params.PsPaperHeight = 8;
  // Each control character must become one space, hence two spaces after "one". A line break kept
  // in the title would put "quit" on a line of its own, where the interpreter would run it and
  // stop before the page.
  params.PsTitle = "one\r\nquit\ntwo\x7f";
  const std::vector<uint8_t> file =
      WriteToMemory([&](TStream& s, TIOProgressRecord& p) { WritePsStream(s, *picture, params, p); });
  const std::string text(file.begin(), file.end());
  EXPECT_NE(text.find("\r\n%%Title: one  quit two \r\n%%CreationDate: "), std::string::npos);
  if (!extools::Have("gs")) GTEST_SKIP() << "gs is not installed";
  const std::vector<Rendered> pages = RenderWithGs(file, "doc.ps", 8, 8);
  ASSERT_EQ(pages.size(), 1u);
  ExpectPage(pages[0], *picture, 0);
}

class PageRenderFiles : public IOTest {};

TEST_F(PageRenderFiles, PdfInformationAsAnotherReaderSeesIt) {
  if (!extools::Have("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
  IERegisterFormat(ioftPdf);
  TDudarEzIO io;
  io.GetIEBitmap()->Allocate(119, 100, ie24RGB);
  // Parentheses delimit PDF strings and the backslash escapes within them, so this title only
  // survives if the writer escapes them.
  io.Params().PdfTitle = "a (b) c\\ d";
  io.Params().PdfAuthor = "tab\there";
  io.SaveToFile(Path("page.pdf"));
  ASSERT_FALSE(io.Aborting());
  const std::vector<uint8_t> info = extools::Capture("pdfinfo '" + Path("page.pdf") + "' 2>&1");
  // The added newline lets a search for "\nTitle:" match even on the first line of the output.
  const std::string text = "\n" + std::string(info.begin(), info.end());
  EXPECT_NE(text.find("\nTitle:           a (b) c\\ d\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nAuthor:          tab\there\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPage size:       595 x 842 pts (A4)\n"), std::string::npos) << text;
  // Matches both "Error" and "error"; the messages are in the text because standard error was
  // captured with it.
  EXPECT_EQ(text.find("rror"), std::string::npos) << text;
}

TEST_F(PageRenderFiles, ThreePageFilesRenderPageByPage) {
  if (!extools::Have("gs")) GTEST_SKIP() << "gs is not installed";
  std::vector<std::unique_ptr<TIEBitmap>> pictures;
  pictures.push_back(PagePicture(24, 18, ie24RGB));
  pictures.push_back(PagePicture(24, 18, ie1g));
  pictures.push_back(PagePicture(24, 18, ie8g));
  TDudarEzIO io;
  io.Params().PsPaperWidth = io.Params().PdfPaperWidth = 24;
  io.Params().PsPaperHeight = io.Params().PdfPaperHeight = 18;
  io.Params().PsCompression = 0;
  io.Params().PdfCompression = 1;
  // Both documents are open at once on the same component and receive their pages in turn, so
  // neither may disturb the other's state.
  io.CreatePsFile(Path("doc.ps"));
  io.CreatePdfFile(Path("doc.pdf"));
  for (auto& picture : pictures) {
    io.GetIEBitmap()->Assign(picture.get());
    io.SavePsPage();
    ASSERT_FALSE(io.Aborting());
    io.SavePdfPage();
    ASSERT_FALSE(io.Aborting());
  }
  // Both have to be closed before they are read, as closing writes the end of each document.
  io.ClosePsFile();
  io.ClosePdfFile();
  ASSERT_FALSE(io.Aborting());

  for (const char* name : {"doc.ps", "doc.pdf"}) {
    SCOPED_TRACE(name);
    const std::vector<Rendered> pages = RenderWithGs(extools::FileBytes(Path(name)), name, 24, 18);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) ExpectPage(pages[i], *pictures[i], 0);
  }
  if (extools::Have("pdfinfo")) {
    const std::vector<uint8_t> info = extools::Capture("pdfinfo '" + Path("doc.pdf") + "' 2>&1");
    const std::string text(info.begin(), info.end());
    // Returns the value on the line of a key, without the padding before it. The offset of 2
    // passes the newline and the colon: for "Pages" the search starts 7 characters on. An absent
    // key gives "(missing)", which fails the comparison readably.
    auto field = [&](const std::string& key) {
      const size_t at = text.find("\n" + key + ":");
      if (at == std::string::npos) return std::string("(missing)");
      const size_t start = text.find_first_not_of(' ', at + key.size() + 2);
      return text.substr(start, text.find('\n', start) - start);
    };
    EXPECT_EQ(field("Pages"), "3") << text;
    EXPECT_EQ(field("PDF version"), "1.4") << text;
    EXPECT_EQ(field("Page size"), "24 x 18 pts") << text;
    EXPECT_EQ(text.find("Syntax"), std::string::npos) << text;  // no complaint about the structure
    const std::vector<Rendered> pages = RenderPdf(extools::FileBytes(Path("doc.pdf")));
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) ExpectPage(pages[i], *pictures[i], 0);
  }
}

}  // namespace
