// Multi-page PostScript and PDF files of the I/O component.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "imaging/io/format_table.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/imaging/io/page_reader.h"
#include "tests/imaging/io/page_writer_util.h"

namespace {

class PageOutputs : public IOTest {
protected:
  // Three pages of different kinds: colour, one-bit and a grey picture the
  // writers take through a colour copy.
  std::vector<std::unique_ptr<TIEBitmap>> Pictures() {
    std::vector<std::unique_ptr<TIEBitmap>> p;
    p.push_back(PagePicture(30, 20, ie24RGB));
    p.push_back(PagePicture(27, 13, ie1g));
    p.push_back(PagePicture(16, 33, ie8g));
    return p;
  }
  std::vector<uint8_t> Bytes(const std::string& name) { return extools::FileBytes(Path(name)); }
};

TEST_F(PageOutputs, ThreePdfPagesInOneFile) {
  auto pictures = Pictures();
  TDudarEzIO io;
  int finished = 0;
  io.SetOnFinishWork([&](TObject*) { ++finished; });
  io.Params().PdfCompression = 5;  // LZW for every kind
  io.Params().PdfTitle = "Three";
  io.CreatePdfFile(Path("doc.pdf"));
  ASSERT_FALSE(io.Aborting());
  std::vector<std::vector<uint8_t>> expected;
  for (auto& picture : pictures) {
    expected.push_back(PageRgb(*picture));
    io.GetIEBitmap()->Assign(picture.get());
    io.SavePdfPage();
    EXPECT_FALSE(io.Aborting());
  }
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(io.Params().FileType, ioftPdf);
  EXPECT_TRUE(Bytes("doc.pdf").empty());  // not there before it is closed
  io.ClosePdfFile();
  EXPECT_FALSE(io.Aborting());
  io.ClosePdfFile();  // nothing open: nothing happens
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(Files(), std::vector<std::string>{"doc.pdf"});  // no temporary file left

  if (!HavePageReader()) GTEST_SKIP() << "Pillow is not installed";
  const PageReport r = ReadPages(Bytes("doc.pdf"));
  ASSERT_TRUE(r.ok) << r.error;
  // Catalog and resources, three objects per page, page tree and information.
  EXPECT_EQ(r["objects"], "13");
  EXPECT_EQ(r["xref_entries"], "14");
  EXPECT_EQ(r["pages"], "3");
  EXPECT_EQ(r["info.Title"], "Three");
  EXPECT_EQ(r["page3.content"], "q|408 0 0 842 0 0 cm|/lm3 Do|Q");
  ASSERT_EQ(r.pages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.pages[i], expected[i]) << "page " << i + 1;
}

TEST_F(PageOutputs, ThreePostScriptPagesInOneFile) {
  auto pictures = Pictures();
  TDudarEzIO io;
  io.Params().PsTitle = "Three";
  io.CreatePsFile(Path("doc.ps"));
  ASSERT_FALSE(io.Aborting());
  std::vector<std::vector<uint8_t>> expected;
  for (auto& picture : pictures) {
    expected.push_back(PageRgb(*picture));
    io.GetIEBitmap()->Assign(picture.get());
    io.SavePsPage();
    EXPECT_FALSE(io.Aborting());
  }
  io.ClosePsFile();
  EXPECT_FALSE(io.Aborting());
  const std::vector<uint8_t> file = Bytes("doc.ps");
  const std::string text(file.begin(), file.end());
  EXPECT_NE(text.find("\r\n%%Pages: 3     \r\n"), std::string::npos);
  EXPECT_NE(text.find("%%Page: 3 3\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("showpage\r\n%%Trailer\r\nend\r\n%%EOF\r\n"));

  if (!HavePageReader()) GTEST_SKIP() << "Pillow is not installed";
  const PageReport r = ReadPages(file);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.pages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.pages[i], expected[i]) << "page " << i + 1;
}

TEST_F(PageOutputs, TheDestructorClosesWhatIsOpen) {
  {
    TDudarEzIO io;
    io.GetIEBitmap()->Allocate(5, 5, ie24RGB);
    io.CreatePsFile(Path("a.ps"));
    io.SavePsPage();
    io.CreatePdfFile(Path("a.pdf"));
    io.SavePdfPage();
    io.CreatePdfFile(Path("b.pdf"));  // closes a.pdf first
    io.SavePdfPage();
  }
  for (const char* name : {"a.ps", "a.pdf", "b.pdf"}) {
    const std::vector<uint8_t> file = Bytes(name);
    const std::string text(file.begin(), file.end());
    ASSERT_GT(text.size(), 6u) << name;
    EXPECT_TRUE(text.ends_with("%%EOF\r\n") || text.ends_with("%%EOF\n")) << name;
  }
}

TEST_F(PageOutputs, PagesWithoutADocumentAndFilesThatCannotBeMade) {
  TDudarEzIO io;
  io.GetIEBitmap()->Allocate(5, 5, ie24RGB);
  int finished = 0;
  io.SetOnFinishWork([&](TObject*) { ++finished; });
  io.SavePsPage();
  EXPECT_TRUE(io.Aborting());
  io.SetAborting(false);
  io.SavePdfPage();
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(finished, 0);

  io.SetAborting(false);
  EXPECT_THROW(io.CreatePdfFile(Path("missing/doc.pdf")), EFCreateError);
  EXPECT_TRUE(io.Aborting());
  io.SetAborting(false);
  io.SavePdfPage();  // the failed create left nothing open
  EXPECT_TRUE(io.Aborting());
  EXPECT_THROW(io.CreatePsFile(Path("missing/doc.ps")), EFCreateError);
  EXPECT_TRUE(Files().empty());
}

TEST_F(PageOutputs, ADocumentWithAFailedPageIsNotKept) {
  TDudarEzIO io;
  io.GetIEBitmap()->Allocate(5, 5, ie24RGB);
  io.CreatePdfFile(Path("doc.pdf"));
  io.SavePdfPage();
  io.GetIEBitmap()->Allocate(0, 0, ie24RGB);  // an empty picture cannot be a page
  io.SavePdfPage();
  EXPECT_TRUE(io.Aborting());
  io.GetIEBitmap()->Allocate(5, 5, ie24RGB);
  io.SavePdfPage();  // the document is already damaged
  EXPECT_TRUE(io.Aborting());
  io.ClosePdfFile();
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(Files().empty());
}

TEST_F(PageOutputs, PaperOutOfRangeFailsTheSaveWithItsReason) {
  IERegisterFormat(ioftPdf);
  IERegisterFormat(ioftPs);
  for (const char* name : {"page.pdf", "page.ps"}) {
    SCOPED_TRACE(name);
    TDudarEzIO io;
    io.GetIEBitmap()->Allocate(5, 5, ie24RGB);
    io.Params().PdfPaperWidth = io.Params().PsPaperWidth = -595;
    io.SaveToFile(Path(name));
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(io.GetAbortReason().find("paper size out of range"), std::string::npos) << io.GetAbortReason();
  }
  // An open PostScript document whose paper has no size is not begun.
  TDudarEzIO io;
  io.Params().PsPaperHeight = 0;
  io.CreatePsFile(Path("doc.ps"));
  EXPECT_TRUE(io.Aborting());
  io.ClosePsFile();
  EXPECT_TRUE(Files().empty());
}

// A handler run amid a page that changes or detaches the picture, or closes
// or replaces the document, ends the page with the abort flag: the writer
// read rows of the old size (or freed ones) and went on into a freed document.
TEST_F(PageOutputs, AHandlerChangingThePictureOrTheDocumentEndsThePage) {
  for (const bool pdf : {false, true}) {
    const std::function<void(TDudarEzIO&)> changes[] = {
        [](TDudarEzIO& io) { io.GetIEBitmap()->Allocate(3, 2, ie24RGB); },
        [](TDudarEzIO& io) { io.GetIEBitmap()->Allocate(0, 0, ie24RGB); },
        [](TDudarEzIO& io) { io.AttachBitmap(nullptr); },
        [pdf](TDudarEzIO& io) { pdf ? io.ClosePdfFile() : io.ClosePsFile(); },
        [pdf, this](TDudarEzIO& io) { pdf ? io.CreatePdfFile(Path("b.pdf")) : io.CreatePsFile(Path("b.ps")); },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
      SCOPED_TRACE(std::to_string(pdf) + "/" + std::to_string(i));
      TDudarEzIO io;
      io.GetIEBitmap()->Allocate(120, 90, ie24RGB);
      io.GetIEBitmap()->Fill(0.5);
      bool changed = false;
      io.SetOnProgress([&](TObject*, int32_t) {
        if (!std::exchange(changed, true)) changes[i](io);
      });
      pdf ? io.CreatePdfFile(Path("a.pdf")) : io.CreatePsFile(Path("a.ps"));
      pdf ? io.SavePdfPage() : io.SavePsPage();
      EXPECT_TRUE(changed);
      EXPECT_TRUE(io.Aborting());
      io.SetOnProgress(nullptr);
      pdf ? io.ClosePdfFile() : io.ClosePsFile();
      for (const std::string& f : Files()) EXPECT_EQ(f[0], 'b') << f;  // a replacing document is its own
      for (const std::string& f : Files()) DeleteFile(Path(f));
    }
  }
}

}  // namespace
