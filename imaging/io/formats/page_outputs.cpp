// The I/O component's multi-page PostScript and PDF files: a document stays
// open while pages are added one by one.
#include <functional>
#include <memory>

#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/io/no_picture_internal.h"
#include "imaging/io/formats/pdf_filter.h"
#include "imaging/io/formats/pdf_objects.h"
#include "imaging/io/formats/ps_filter.h"
#include "platform/codepage.h"
#include "platform/files.h"

struct TIEPageOutput {
  std::string FileName;
  TTempFile Temp;  // the document until it is closed and put in place
  std::unique_ptr<TFileStream> Stream;
  std::unique_ptr<TIEPsPositions> Positions;
  std::unique_ptr<TIEPDFDocument> Document;
  // A page that was not written whole leaves a damaged document, which must
  // not take the file's name.
  bool Failed = false;
  // A page is being written: a handler closing the document then only marks
  // it failed, the page's writer still holding its stream.
  bool Writing = false;
};

std::shared_ptr<TIEPageOutput> TDudarEzIO::createPageOutput(const std::string& fileName) {
  aborting_ = true;  // stays set when the file cannot be created
  auto output = std::make_shared<TIEPageOutput>();
  output->FileName = fileName;
  output->Temp = TTempFile(createTempBeside(fileName));
  output->Stream = std::make_unique<TFileStream>(output->Temp.Path(), fmCreate);
  aborting_ = false;
  return output;
}

void TDudarEzIO::closePageOutput(std::shared_ptr<TIEPageOutput>& output) {
  // The reference is cleared whatever happens below.
  const std::shared_ptr<TIEPageOutput> closing = std::move(output);
  output.reset();
  aborting_ = false;
  if (closing->Writing) {
    closing->Failed = true;
    aborting_ = true;
    AbortReason = "the document was closed while one of its pages was being written";
    return;
  }
  try {
    if (closing->Positions) WritePsTrailer(closing->Positions, *closing->Stream);
    if (closing->Document) WritePdfDocument(closing->Document, *closing->Stream, params_);
    closing->Stream->Flush();
  } catch (const EWriteError&) {
    closing->Failed = true;
  }
  closing->Stream.reset();
  if (closing->Failed || !putFileInPlace(closing->Temp.Path(), closing->FileName)) {
    aborting_ = true;  // the temporary file goes with the record
    return;
  }
  closing->Temp.Release();
}

void TDudarEzIO::CreatePsFile(const std::string& fileName) {
  if (!FinishBackgroundLoad()) return;  // the header reads the parameters a pending load writes
  ClosePsFile();
  std::shared_ptr<TIEPageOutput> output = createPageOutput(fileName);
  try {
    output->Positions = WritePsHeader(*output->Stream, params_);
  } catch (const EWriteError&) {
    output->Failed = true;
    aborting_ = true;
  }
  psOutput_ = std::move(output);
}

void TDudarEzIO::CreatePdfFile(const std::string& fileName) {
  ClosePdfFile();
  std::shared_ptr<TIEPageOutput> output = createPageOutput(fileName);
  output->Document = CreatePdfDocument();
  pdfOutput_ = std::move(output);
}

// The closes write the document with the parameters a pending load writes.
void TDudarEzIO::ClosePsFile() {
  if (!finishPendingLoad()) return;
  if (psOutput_) closePageOutput(psOutput_);
}

void TDudarEzIO::ClosePdfFile() {
  if (!finishPendingLoad()) return;
  if (pdfOutput_) closePageOutput(pdfOutput_);
}

namespace {

// The save frame for one page of an open document. `add` writes the page.
void savePage(TDudarEzIO& io, std::shared_ptr<TIEPageOutput> output, TIOFileType type,
              const std::function<void(TIEPageOutput&, TIEBitmap&, TIOProgressRecord&)>& add) {
  if (!io.FinishBackgroundLoad()) return;
  // The page's handlers may close the document or change the picture: the
  // record lives until the page ends, and a changed picture ends the page.
  TDudarEzIO::TRunningCall call(io);
  if (call.Gone()) return;
  if (output == nullptr || output->Failed) {
    io.SetAborting(true);
    return;
  }
  io.SetAborting(false);
  if (!io.PrepareBitmap()) {
    RefuseNoPicture(io);
    io.FireFinishWork();
    return;
  }
  // A page of no pixels damages the document as a failed page does.
  if (RefuseEmptyPicture(io)) {
    output->Failed = true;
    io.FireFinishWork();
    return;
  }
  try {
    io.ConvertForWriter();
    TIOProgressRecord progress = io.MakeProgress();
    struct TWriting {
      TIEPageOutput& page;
      ~TWriting() { page.Writing = false; }
    } writing{*output};
    output->Writing = true;
    if (!io.RunFilter([&] { add(*output, *io.GetIEBitmap(), progress); })) io.SetAborting(true);
  } catch (const EWriteError&) {
    io.SetAborting(true);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    output->Failed = true;
    io.FireFinishWork();
    throw;
  }
  if (io.Aborting() || output->Failed) {
    io.SetAborting(true);
    output->Failed = true;
  }
  io.Params().FileType = type;
  io.Params().FileName = Utf8ToUtf16(output->FileName);
  io.FireFinishWork();
}

}  // namespace

void TDudarEzIO::SavePsPage() try {
  savePage(*this, psOutput_, ioftPs, [&](TIEPageOutput& output, TIEBitmap& bitmap, TIOProgressRecord& progress) {
    AppendPsPage(*output.Positions, *output.Stream, bitmap, params_, progress);
  });
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::SavePdfPage() try {
  savePage(*this, pdfOutput_, ioftPdf, [&](TIEPageOutput& output, TIEBitmap& bitmap, TIOProgressRecord& progress) {
    AddPdfImagePage(*output.Document, bitmap, params_, progress);
  });
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}
