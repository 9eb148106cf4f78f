#include "watermark/jpeg_picture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "imaging/codec_support/jpeg_lib.h"
#include "platform/byte_reader.h"
#include "platform/files.h"
#include "platform/sysutils.h"

// The library leaves through longjmp on errors (the I/O library's error
// manager); everything between its setjmp and the library calls below is plain
// data, and C++ exceptions are raised only after the library's frames are
// gone. A file lacking only its end marker is whole; data that end before
// the picture does fail the load, as they do for a source picture, instead
// of giving a mark with grey rows.
namespace {
struct RowSink {
  // Returns false when the pixels cannot be held.
  bool (*allocate)(RowSink* self, JDIMENSION width, JDIMENSION height);
  uint8_t* (*row)(RowSink* self, JDIMENSION y);
  // Rows decoded when the data ran out (kCutShort), the last one in part.
  JDIMENSION rowsWithData = 0;
  bool progressive = false;
  // The library's first warning of corrupt data (kCorrupt).
  char corrupt[JMSG_LENGTH_MAX] = {};
};

enum : int {
  kHeaderNotImage = -2,
  kNoMemory = -3,
  kOddComponents = -4,
  kTooLarge = -5,
  kCutShort = -6,
  kScansCut = -7,
  kCorrupt = -8,
};

// Bytes the picture would take: our rows, plus the coefficients the library
// keeps for a whole multi-scan (progressive) picture.
uint64_t memoryNeeded(jpeg_decompress_struct& cinfo) {
  uint64_t bytes = static_cast<uint64_t>(cinfo.output_width) * cinfo.output_height * 3;
  if (cinfo.progressive_mode || jpeg_has_multiple_scans(&cinfo))
    for (int c = 0; c < cinfo.num_components; ++c) {
      const jpeg_component_info& comp = cinfo.comp_info[c];
      bytes += static_cast<uint64_t>(comp.width_in_blocks + 1) * (comp.height_in_blocks + 1) * DCTSIZE2 *
               sizeof(JCOEF);
    }
  return bytes;
}

// What the machine can hold now, and no more than the library is allowed.
uint64_t memoryLimit(const jpeg_decompress_struct& cinfo) {
  uint64_t limit = PhysicalMemoryAvailable();
  const long cap = cinfo.mem->max_memory_to_use;
  if (cap > 0 && (limit == 0 || static_cast<uint64_t>(cap) < limit)) limit = static_cast<uint64_t>(cap);
  return limit;
}

// Runs inside JpegTry: holds nothing with a destructor.
int decodeRows(jpeg_decompress_struct& cinfo, TStream* data, unsigned long size, RowSink* sink) {
  jpeg_create_decompress(&cinfo);
  JpegLimitMemory(cinfo, static_cast<int64_t>(size));
  // The library's source the other readers use: it tells an arithmetic-coded
  // scan cut short from one lacking only its end marker.
  JpegSetStreamSource(&cinfo, data, nullptr);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return kHeaderNotImage;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  // A few header bytes can claim a huge picture: refused before the library
  // reads a scan or anything is allocated.
  jpeg_calc_output_dimensions(&cinfo);
  const uint64_t limit = memoryLimit(cinfo);
  if (!IEPixelBudget(cinfo.output_width, cinfo.output_height)) return kTooLarge;
  if (limit != 0 && memoryNeeded(cinfo) > limit) return kNoMemory;
  const TIEJpegErrorMgr& err = *reinterpret_cast<const TIEJpegErrorMgr*>(cinfo.err);
  jpeg_start_decompress(&cinfo);
  sink->progressive = cinfo.progressive_mode;
  // Files of several scans are read whole here: a cut shows in no row.
  if (JpegProgressiveScansCut(cinfo, err) || err.DataEnded) return kScansCut;
  if (cinfo.output_components != (cmyk ? 4 : 3)) return kOddComponents;
  if (!sink->allocate(sink, cinfo.output_width, cinfo.output_height)) return kNoMemory;
  JSAMPARRAY scratch =
      cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, cinfo.output_width * 4, 1)
           : nullptr;
  // Adobe writes CMYK inverted.
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* out = sink->row(sink, cinfo.output_scanline);
    JSAMPROW target = cmyk ? scratch[0] : out;
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) break;
    // The library goes on below the data in grey.
    if (err.DataEnded) {
      sink->rowsWithData = cinfo.output_scanline;
      return kCutShort;
    }
    if (cmyk) {
      const uint8_t* s = scratch[0];
      for (JDIMENSION x = 0; x < cinfo.output_width; ++x, s += 4, out += 3) {
        int c = s[0], m = s[1], yy = s[2], k = s[3];
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          yy = 255 - yy;
          k = 255 - k;
        }
        out[0] = static_cast<uint8_t>(yy * k / 255);
        out[1] = static_cast<uint8_t>(m * k / 255);
        out[2] = static_cast<uint8_t>(c * k / 255);
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  // Rows the library could not decode came out grey or garbled.
  if (err.Corrupt) return kCorrupt;
  return 0;
}

// The library's error code, or one of the k* results.
int decodeJpeg(const uint8_t* data, unsigned long size, RowSink* sink) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  TIEJpegErrorMgr err;
  cinfo.err = JpegInitErrorManager(err, nullptr);
  int rc = 0;
  TCustomMemoryStream stream;
  stream.SetPointer(data, static_cast<int64_t>(size));
  const bool ok = JpegTry(err, [&] { rc = decodeRows(cinfo, &stream, size, sink); });
  jpeg_destroy_decompress(&cinfo);
  JpegFreeStreamSource(&cinfo);
  if (ok && rc == kCorrupt) std::memcpy(sink->corrupt, err.CorruptText, sizeof sink->corrupt);
  if (ok) return rc;
  if (err.pub.msg_code == JERR_OUT_OF_MEMORY) return kNoMemory;
  return err.pub.msg_code > 0 ? err.pub.msg_code : 1;
}

struct BitmapSink : RowSink {
  TBitmap* bitmap = nullptr;
};

bool allocateBitmap(RowSink* self, JDIMENSION width, JDIMENSION height) {
  auto* sink = static_cast<BitmapSink*>(self);
  if (width == 0 || height == 0) return false;
  try {
    sink->bitmap->SetPixelFormat(pf24bit);
    sink->bitmap->SetSize(static_cast<int>(width), static_cast<int>(height));
    return true;
  } catch (...) {
    return false;
  }
}

uint8_t* bitmapRow(RowSink* self, JDIMENSION y) {
  return static_cast<BitmapSink*>(self)->bitmap->ScanLine(static_cast<int>(y));
}
}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

int TJPEGImage::Width() const { return bitmap_ ? bitmap_->Width() : 0; }
int TJPEGImage::Height() const { return bitmap_ ? bitmap_->Height() : 0; }

void TJPEGImage::Draw(TCanvas& canvas, const TRect& dest) {
  if (bitmap_) bitmap_->Draw(canvas, dest);
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  const int64_t left = stream.Size() - stream.Position();
  if (left <= 0 || left > static_cast<int64_t>(INT32_MAX)) throw EInvalidGraphic(rtl_msg::InvalidGraphic);
  std::vector<uint8_t> data(static_cast<size_t>(left));
  stream.ReadBuffer(data.data(), left);

  auto fresh = std::make_unique<TBitmap>();
  BitmapSink sink;
  sink.allocate = allocateBitmap;
  sink.row = bitmapRow;
  sink.bitmap = fresh.get();
  const int rc = decodeJpeg(data.data(), static_cast<unsigned long>(data.size()), &sink);
  if (rc == kNoMemory) throw EOutOfMemory(rtl_msg::OutOfMemory);
  if (rc == kTooLarge) throw EOutOfMemory("JPEG picture larger than the pixel limit");
  if (rc == kCutShort)
    throw EInvalidGraphic("JPEG: data cut short after row " + std::to_string(sink.rowsWithData) + " of " +
                          std::to_string(fresh->Height()));
  if (rc == kScansCut)
    throw EInvalidGraphic(sink.progressive ? "JPEG: progressive scan data cut short" : "JPEG: scan data cut short");
  if (rc == kCorrupt)
    throw EInvalidGraphic(std::string("JPEG: ") + (sink.corrupt[0] != 0 ? sink.corrupt : "Corrupt JPEG data"));
  if (rc < 0) throw EInvalidGraphic(rtl_msg::InvalidGraphic);
  if (rc > 0) throw EInvalidGraphic(Format("JPEG error #%d", rc));
  bitmap_ = std::move(fresh);
  if (OnChange) OnChange(this);
}

namespace {
// Runs inside JpegTry: holds nothing with a destructor.
void encodeRows(jpeg_compress_struct& cinfo, const TBitmap* bmp, unsigned char** out, unsigned long* outSize) {
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = static_cast<JDIMENSION>(bmp->Width());
  cinfo.image_height = static_cast<JDIMENSION>(bmp->Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(bmp->ScanLine(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
}

// 0, or the library's error code.
int encodeJpeg(const TBitmap* bmp, unsigned char** out, unsigned long* outSize) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  TIEJpegErrorMgr err;
  cinfo.err = JpegInitErrorManager(err, nullptr);
  const bool ok = JpegTry(err, [&] { encodeRows(cinfo, bmp, out, outSize); });
  jpeg_destroy_compress(&cinfo);
  if (ok) return 0;
  return err.pub.msg_code > 0 ? err.pub.msg_code : 1;
}
}  // namespace

void TJPEGImage::SaveToStream(TStream& stream) {
  if (!bitmap_ || bitmap_->Width() == 0 || bitmap_->Height() == 0) return;
  TBitmap rgb;
  rgb.Assign(bitmap_.get());
  rgb.SetPixelFormat(pf24bit);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = encodeJpeg(&rgb, &out, &size);
  struct FreeGuard {
    unsigned char* p;
    ~FreeGuard() { std::free(p); }
  } guard{out};
  if (rc != 0) throw EInvalidGraphic(Format("JPEG error #%d", rc));
  stream.WriteBuffer(out, static_cast<int64_t>(size));
}

void TJPEGImage::Assign(const TPersistent* source) {
  if (auto* jpeg = dynamic_cast<const TJPEGImage*>(source)) {
    if (jpeg->bitmap_) {
      auto copy = std::make_unique<TBitmap>();
      copy->Assign(jpeg->bitmap_.get());
      bitmap_ = std::move(copy);
    } else {
      bitmap_.reset();
    }
    if (OnChange) OnChange(this);
    return;
  }
  if (auto* bmp = dynamic_cast<const TBitmap*>(source)) {
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(bmp);
    copy->SetPixelFormat(pf24bit);
    bitmap_ = std::move(copy);
    if (OnChange) OnChange(this);
    return;
  }
  TGraphic::Assign(source);
}
