/*
 * Turns a bitmap into an encoded image object, places it on a page and serialises the finished
 * document. One-bit and colour pictures take separate builders, which pick an encoder from
 * PdfCompression and describe its output in the image's dictionary. Pages gather in memory in a
 * TIEPDFDocument, where image, content stream, page and shared resources refer to one another by
 * object number. Output starts in WritePdfDocument, so it has to follow the last added page; it
 * also consumes the document.
 */
#include "imaging/io/formats/pdf_filter.h"

#include <cstring>
#include <string>

#include "imaging/core/pixel_utils.h"
#include "imaging/core/utils.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "platform/byte_reader.h"
#include "imaging/io/formats/page_images.h"
#include "imaging/io/load_settings.h"
#include "platform/sysutils.h"

namespace {

// The run-length encoder counts in 32 bits.
constexpr int64_t kMaxRunLengthBlock = 2'000'000'000;

// Every row through the LZW encoder as one code stream; colour rows in
// red, green, blue order.
std::vector<uint8_t> lzwRows(TIEBitmap& bitmap, int32_t rowBytes, TTiffLzwEncodeProc encode,
                             TIOProgressRecord& progress) {
  // For colour, rowBytes must be width x 3: the swap works from w pixels while the encoder is
  // given rowBytes. For one-bit pictures it is the length of the packed row.
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const bool colour = bitmap.PixelFormat() == ie24RGB;
  TMemoryStream memory;
  // Starts null and is handed to each encode call, so the codes run on from row to row. The call
  // without data after the loop ends the code stream.
  TTiffLzwEncodeState* state = nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  const TPictureWatch watch(bitmap, "PDF");
  try {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* source = bitmap.Scanline(y);
      if (colour)
        IECopySwapRB(row.data(), source, w);
      else
        std::memcpy(row.data(), source, row.size());
      encode(row.data(), rowBytes, memory, state);
      IEReportPageRow(progress, watch, y, h);
    }
    encode(nullptr, 0, memory, state);
  } catch (...) {
    // The state has to be released before the exception moves on. A second failure during that
    // release is swallowed, so the caller sees the first one.
    try {
      if (state) encode(nullptr, 0, memory, state);  // frees the state
    } catch (...) {
    }
    throw;
  }
  return IEMemoryStreamBytes(memory);
}

// Each compression branch fills Data and, where the bytes are encoded, names the matching Filter;
// without a Filter entry a reader takes the bytes as plain rows. The entries common to the
// branches follow the switch.
std::unique_ptr<TIEPDFStreamObject> bilevelImage(TIEBitmap& bitmap, TIOParamsVals& params,
                                                  TIOProgressRecord& progress) {
  auto image = std::make_unique<TIEPDFStreamObject>();
  const int32_t rowBytes = static_cast<int32_t>(IERowBytes(bitmap.Width(), 1));
  const TTiffLzwEncodeProc lzw = IETiffLzwEncoderOf(params);
  switch (params.PdfCompression) {
    case 1: {
      const std::vector<uint8_t> rows = IEPageRows(bitmap, rowBytes, progress, "PDF");
      image->Data = IEEncodeRunLengthBlock(rows.data(), static_cast<int64_t>(rows.size()), kMaxRunLengthBlock, "PDF");
      auto filter = std::make_unique<TIEPDFArrayObject>();
      filter->Add(PdfName("RunLengthDecode"));
      image->Dictionary.Set("Filter", std::move(filter));
      break;
    }
    case 2:
    case 3:
    case 4: {  // 4 is JPEG for colour; one-bit pictures take Group 3 then
      // K tells the decoder the scheme and must match what the encoder was given: negative is
      // Group 4, positive is Group 3 with mixed one- and two-dimensional rows. So compression 2
      // gives -1, while 3 and 4 give 1.
      const int32_t k = params.PdfCompression == 2 ? -1 : 1;
      image->Data = EncodeCcittPicture(bitmap, k, progress, "PDF");
      image->Dictionary.Set("Filter", PdfName("CCITTFaxDecode"));
      auto parms = std::make_unique<TIEPDFDictionaryObject>();
      parms->Set("K", PdfNumber(k));
      parms->Set("BlackIs1", PdfBool(true));
      // Columns has to be written because a reader otherwise assumes 1728. Rows matters as well:
      // with EndOfBlock false the decoder stops after that many rows instead of waiting for an end
      // pattern.
      parms->Set("Columns", PdfNumber(bitmap.Width()));
      parms->Set("Rows", PdfNumber(bitmap.Height()));
      parms->Set("EndOfLine", PdfBool(false));
      parms->Set("Uncompressed", PdfBool(true));
      parms->Set("EncodedByteAlign", PdfBool(false));
      parms->Set("EndOfBlock", PdfBool(false));
      image->Dictionary.Set("DecodeParms", std::move(parms));
      break;
    }
    case 5:
      if (lzw != nullptr) {
        image->Data = lzwRows(bitmap, rowBytes, lzw, progress);
        image->Dictionary.Set("Filter", PdfName("LZWDecode"));
        break;
      }
      [[fallthrough]];  // no LZW encoder installed: the rows as they are
    default: image->Data = IEPageRows(bitmap, rowBytes, progress, "PDF"); break;
  }
  // In one-bit DeviceGray a 0 sample is black and a 1 is white, whichever filter delivered the
  // bits.
  image->Dictionary.Set("ColorSpace", PdfName("DeviceGray"));
  image->Dictionary.Set("BitsPerComponent", PdfNumber(1));
  return image;
}

// Only LZW (5) and JPEG (4) have a colour encoding here. Any other value, including the run-length
// and fax ones, and 5 without an installed encoder, stores plain RGB rows.
std::unique_ptr<TIEPDFStreamObject> colourImage(TIEBitmap& bitmap, TIOParamsVals& params,
                                                 TIOProgressRecord& progress) {
  auto image = std::make_unique<TIEPDFStreamObject>();
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const int32_t rowBytes = w * 3;
  const TTiffLzwEncodeProc lzw = IETiffLzwEncoderOf(params);
  if (params.PdfCompression == 5 && lzw != nullptr) {
    image->Data = lzwRows(bitmap, rowBytes, lzw, progress);
    image->Dictionary.Set("Filter", PdfName("LZWDecode"));
    image->Dictionary.Set("ColorSpace", PdfName("DeviceRGB"));
  } else if (params.PdfCompression == 4) {
    // Grey stays grey; any other JPEG colour space is written as YCbCr, the
    // one a DeviceRGB image decodes from.
    const bool gray = params.JpegColorSpace == 1;
    TMemoryStream jpeg;
    WriteEmbeddedJpeg(jpeg, bitmap, params, gray ? 1 : 2, progress);
    image->Data = IEMemoryStreamBytes(jpeg);
    image->Dictionary.Set("Filter", PdfName("DCTDecode"));
    image->Dictionary.Set("ColorSpace", PdfName(gray ? "DeviceGray" : "DeviceRGB"));
  } else {
    image->Data = IEPageRows(bitmap, rowBytes, progress, "PDF");
    // The rows arrive in the bitmap's blue, green, red order and are swapped in place. The offset
    // is computed in 64 bits: at 30000 x 30000 pixels the last row starts at 90000 x 29999 =
    // 2,699,910,000, beyond 32 bits.
    for (int32_t y = 0; y < h; ++y) IESwapRB(image->Data.data() + static_cast<int64_t>(rowBytes) * y, w);
    image->Dictionary.Set("ColorSpace", PdfName("DeviceRGB"));
  }
  image->Dictionary.Set("BitsPerComponent", PdfNumber(8));
  return image;
}

// An image XObject fills a unit square, which the matrix scales to fw x fh. PDF's y axis runs
// upwards from the bottom edge, so the offset paperHeight - fh puts the picture at the top left: a
// 595 x 400 picture on paper 842 high gives "595 0 0 400 0 442 cm". The q and Q pair confines the
// matrix to this picture.
std::string contentText(int32_t fw, int32_t fh, int32_t paperHeight, size_t imageNumber) {
  return "q\n" + std::to_string(fw) + " 0 0 " + std::to_string(fh) + " 0 " +
         std::to_string(int64_t{paperHeight} - fh) +
         " cm\n/lm" + std::to_string(imageNumber) + " Do\nQ";
}

}  // namespace

// The picture is encoded before the document is touched, so an exception from the encoders leaves
// the document as it was. Afterwards three objects are listed in turn: image, content stream and
// page.
void AddPdfImagePage(TIEPDFDocument& document, TIEBitmap& bitmap, TIOParamsVals& params,
                     TIOProgressRecord& progress) {
  // Readers take page sides of at most 200 inches.
  IECheckPaperSize(params.PdfPaperWidth, params.PdfPaperHeight, 14400, "PDF");
  // Owns the converted copy, if one is made. The picture pointer may refer to it, so it must live
  // until the size has been read for the last time.
  std::unique_ptr<TIEBitmap> converted;
  TIEBitmap* picture = &IEPagePicture(bitmap, params, converted, "PDF");
  const bool bilevel = picture->PixelFormat() == ie1g;

  std::unique_ptr<TIEPDFStreamObject> image =
      bilevel ? bilevelImage(*picture, params, progress) : colourImage(*picture, params, progress);
  // The constructor has already put Length first, so these two are inserted ahead of it. Insert
  // does not look for an existing key.
  image->Dictionary.Insert(0, "Type", PdfName("XObject"));
  image->Dictionary.Insert(1, "Subtype", PdfName("Image"));
  image->Dictionary.Set("Width", PdfNumber(picture->Width()));
  image->Dictionary.Set("Height", PdfNumber(picture->Height()));
  TIEPDFStreamObject* listedImage = AddPdfObject(document, std::move(image));
  document.Images.push_back(listedImage);

  int32_t fw = 1, fh = 1;
  IEFitToBox(picture->Width(), picture->Height(), params.PdfPaperWidth, params.PdfPaperHeight, fw, fh);
  // Taken after the push, so the first picture is lm1. The content stream and the shared XObject
  // dictionary must use the same number, or the page would name an image its resources lack.
  const size_t k = document.Images.size();
  auto contents = std::make_unique<TIEPDFStreamObject>();
  const std::string text = contentText(fw, fh, params.PdfPaperHeight, k);
  contents->Data.assign(text.begin(), text.end());
  TIEPDFStreamObject* listedContents = AddPdfObject(document, std::move(contents));
  document.Contents.push_back(listedContents);

  // The cast is unchecked: it relies on CreatePdfDocument having stored a dictionary under this
  // key.
  auto* xobjects = static_cast<TIEPDFDictionaryObject*>(document.Resources->Get("XObject"));
  xobjects->Set("lm" + std::to_string(k), PdfRef(*listedImage));

  AddPdfPage(document, *listedContents, params.PdfPaperWidth, params.PdfPaperHeight);
}

// The page tree and the information dictionary must be listed before the objects are written, as
// both need numbers and cross-reference entries. If a write raises, the document stays with the
// caller, with these two already added.
void WritePdfDocument(std::unique_ptr<TIEPDFDocument>& document, TStream& stream, TIOParamsVals& params) {
  if (!document) return;
  CreatePdfPages(*document);

  auto info = std::make_unique<TIEPDFDictionaryObject>();
  const std::pair<const char*, const std::string*> fields[] = {
      {"Title", &params.PdfTitle},       {"Author", &params.PdfAuthor},   {"Subject", &params.PdfSubject},
      {"Keywords", &params.PdfKeywords}, {"Creator", &params.PdfCreator}, {"Producer", &params.PdfProducer}};
  for (const auto& [key, value] : fields)
    if (!value->empty()) info->Set(key, PdfString(*value));
  // The digits run year, month, day, hour, minute, second: 5 March 2024, 14:07:09 becomes
  // D:20240305140709.
  info->Set("CreationDate", PdfString("D:" + FormatDateTime("yyyymmddhhnnss", Now())));
  const int32_t infoNumber = AddPdfObject(*document, std::move(info))->ObjectNumber;

  // The file may start in the middle of a stream, so this position is subtracted from the offsets
  // written later.
  const int64_t origin = stream.Position();
  WritePdfHeader(stream);
  WritePdfObjects(*document, stream, origin);
  WritePdfXrefAndTrailer(*document, stream, origin, infoNumber);
  document.reset();
}

// The page is encoded completely before the first byte is written, so an exception while encoding
// leaves the stream without a partial PDF.
void WritePdfStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress) {
  std::unique_ptr<TIEPDFDocument> document = CreatePdfDocument();
  AddPdfImagePage(*document, bitmap, params, progress);
  WritePdfDocument(document, stream, params);
}

void WritePdfForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  IEWritePageDocumentForIO(io, stream, progress, WritePdfStream);
}
