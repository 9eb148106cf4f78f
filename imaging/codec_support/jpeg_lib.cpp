/*
 * Joins the C JPEG library to TStream and to C++ exceptions. Library errors jump back to JpegTry,
 * while warnings are sorted into flags on the error manager, which the caller reads once rows are
 * out. The source and destination managers pass data through 64 KiB buffers and turn stream
 * exceptions into an early end of data or a set abort flag. The decode facade needs an order:
 * record, error manager, creation, source, header, start, rows, finish, and then destruction
 * before the manager and record are freed.
 */
#include "imaging/codec_support/jpeg_lib.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <jerror.h>

#include "imaging/core/storage.h"

// ---------------------------------------------------------------------------
// Error manager
// ---------------------------------------------------------------------------
namespace {

constexpr size_t kIOBufferSize = 65536;

// Jump is valid only while a JpegTry is running, so library calls that can fail must be made
// inside one.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<TIEJpegErrorMgr*>(cinfo->err);
  if (mgr->Aborting != nullptr) *mgr->Aborting = true;
  // Set even when the function returns below, so JpegTry can report success while Failed is true.
  mgr->Failed = true;
  // Finishing with rows missing is reported through the abort flag only.
  if (mgr->pub.msg_code == JERR_TOO_LITTLE_DATA) return;
  std::longjmp(mgr->Jump, 1);
}

void JpegEmitMessage(j_common_ptr cinfo, int msgLevel) {
  auto* mgr = reinterpret_cast<TIEJpegErrorMgr*>(cinfo->err);
  if (msgLevel == -1) {
    mgr->pub.num_warnings++;
    mgr->LastWarningCode = mgr->pub.msg_code;
    if (mgr->pub.msg_code == JWRN_JPEG_EOF) {
      mgr->InputEnded = true;
      // The end of the file inside a scan is lost data. After the last row
      // of a scan, only the end marker is missing and the picture is whole.
      // Within the last row of blocks the decoders read ahead past the last
      // bytes of a whole scan: a Huffman scan short of bits there warns of
      // its own; an arithmetic one decodes zeros without a sign, so the
      // source refuses it there (a cut cannot be told from a lost marker).
      if (cinfo->is_decompressor) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        // With 10 rows of blocks, an end while row 8 is read leaves 2 and marks data lost; at row
        // 9 it leaves 1 and does not. The comparison comes first because the unsigned difference
        // would wrap.
        const JDIMENSION rowsLeft = d->total_iMCU_rows > d->input_iMCU_row ? d->total_iMCU_rows - d->input_iMCU_row : 0;
        if (d->input_scan_number > 0 && rowsLeft > 1) mgr->DataEnded = true;
      }
    }
    if (mgr->pub.msg_code == JWRN_HIT_MARKER) mgr->HitMarker = true;
    // Compressed data that stops short of the scan: the library fills the
    // rest of the interval with grey, and resynchronising on a later restart
    // marker does not bring the lost rows back.
    if (mgr->pub.msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor) mgr->DataEnded = true;
    // Bytes before a header marker are an oddity of the file; before a marker
    // that follows scan data they are scan data that did not decode.
    const bool beforeScans = cinfo->is_decompressor && mgr->pub.msg_code == JWRN_EXTRANEOUS_DATA &&
                             reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number == 0;
    if (JpegWarningLosesData(mgr->pub.msg_code) && !beforeScans && !mgr->Corrupt) {
      mgr->Corrupt = true;
      // Formatted at once, because the next message overwrites the code and parameters the text is
      // built from. Later warnings leave this first text alone.
      mgr->pub.format_message(cinfo, mgr->CorruptText);
    }
  }
}

// Empty, so that nothing is printed to stderr as the library's standard handler would do.
void JpegOutputMessage(j_common_ptr) {}

// The library calls this as it starts a datastream, so one file's warnings do not count against
// the next on the same record. Failed is left as it is; JpegInitErrorManager clears it.
void JpegResetErrorMgr(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<TIEJpegErrorMgr*>(cinfo->err);
  mgr->pub.num_warnings = 0;
  mgr->pub.msg_code = 0;
  mgr->LastWarningCode = 0;
  mgr->DataEnded = false;
  mgr->InputEnded = mgr->HitMarker = false;
  mgr->Corrupt = false;
  mgr->CorruptText[0] = 0;
}

struct MessageTable {
  std::vector<std::string> texts;
  MessageTable() {
    jpeg_error_mgr std;
    jpeg_std_error(&std);
    for (int code = 0; code <= std.last_jpeg_message; ++code) {
      const char* fmt = std.jpeg_message_table[code];
      std::string out;
      if (fmt != nullptr) {
        // Every conversion of the format string becomes "?"; no values.
        for (const char* p = fmt; *p != 0; ++p) {
          if (*p != '%') {
            out += *p;
            continue;
          }
          if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
          }
          // Skips flags, width and length, then drops the conversion letter: "0x%02x" passes over
          // "02", drops the "x" and gives "0x?".
          ++p;
          while (*p != 0 && std::strchr("-+ #0123456789.lhz", *p) != nullptr) ++p;
          out += '?';
          // A format that ends inside a conversion stops here; the loop's own step would move past
          // the terminator.
          if (*p == 0) break;
        }
      }
      // A null entry still adds an empty string, which keeps the index equal to the library's
      // message code.
      texts.push_back(std::move(out));
    }
  }
};

const MessageTable& Messages() {
  static const MessageTable table;
  return table;
}

}  // namespace

// JWRN_JPEG_EOF is absent because it does not settle the matter by itself: JpegEmitMessage weighs
// it by the rows still to come.
bool JpegWarningLosesData(int code) {
  switch (code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_MUST_RESYNC: return true;
    default: return false;
  }
}

std::string JpegCorruptReason(const TIEJpegErrorMgr& mgr) {
  return mgr.CorruptText[0] != 0 ? std::string(mgr.CorruptText) : std::string("Corrupt JPEG data");
}

std::string JpegMessageText(int code) {
  const auto& t = Messages().texts;
  if (code < 0 || code >= static_cast<int>(t.size())) return "Corrupted";
  return t[code];
}

// Works on a copy because the formatter writes into the manager when it meets an unknown code, and
// mgr is const.
std::string JpegErrorText(const TIEJpegErrorMgr& mgr) {
  // The library's formatter reads only the record's error manager.
  jpeg_error_mgr err = mgr.pub;
  jpeg_common_struct record{};
  record.err = &err;
  char text[JMSG_LENGTH_MAX] = {};
  err.format_message(&record, text);
  return text[0] != 0 ? std::string(text) : JpegMessageText(mgr.pub.msg_code);
}

jpeg_error_mgr* JpegInitErrorManager(TIEJpegErrorMgr& mgr, std::atomic<bool>* aborting) {
  // Must come first: it fills in every handler, and would undo the four replacements below.
  jpeg_std_error(&mgr.pub);
  mgr.pub.error_exit = JpegErrorExit;
  mgr.pub.emit_message = JpegEmitMessage;
  mgr.pub.output_message = JpegOutputMessage;
  mgr.pub.reset_error_mgr = JpegResetErrorMgr;
  mgr.Aborting = aborting;
  mgr.LastWarningCode = 0;
  mgr.DataEnded = false;
  mgr.InputEnded = mgr.HitMarker = false;
  mgr.Corrupt = false;
  mgr.CorruptText[0] = 0;
  mgr.Failed = false;
  return &mgr.pub;
}

bool JpegProgressiveScansCut(const jpeg_decompress_struct& cinfo, const TIEJpegErrorMgr& err) {
  if (!cinfo.progressive_mode) return false;
  if (err.DataEnded) return true;
  if (!err.InputEnded) return false;
  if (err.HitMarker || cinfo.coef_bits == nullptr) return true;
  // An entry is -1 while the coefficient has not been sent, otherwise the number of low bits still
  // missing. A file that ends after a scan sent without its lowest bit leaves 1 here and counts as
  // cut.
  for (int c = 0; c < cinfo.num_components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (cinfo.coef_bits[c][k] != 0) return true;
  return false;
}

// For 1 MiB of data the budget is 512 MiB + 2048 MiB = 2.5 GiB, and a machine with 4 GiB lowers it
// to 2 GiB. An unknown memory size (0) sets no such cap. The limit found on the record also
// counts, so a second call on it can only lower the limit.
void JpegLimitMemory(jpeg_decompress_struct& cinfo, int64_t dataSize) {
  uint64_t budget = (uint64_t(512) << 20) + static_cast<uint64_t>(std::max<int64_t>(dataSize, 0)) * 2048;
  const uint64_t physical = IEPhysicalMemory(0);
  if (physical > 0) budget = std::min<uint64_t>(budget, physical / 2);
  if (cinfo.mem->max_memory_to_use > 0)
    budget = std::min<uint64_t>(budget, static_cast<uint64_t>(cinfo.mem->max_memory_to_use));
  cinfo.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(budget, LONG_MAX));
}

// ---------------------------------------------------------------------------
// Source manager
// ---------------------------------------------------------------------------
namespace {

// Allocated with new rather than from the library's pools, so destroying the decompressor does not
// free it; JpegFreeStreamSource must.
struct TIEJpegSource {
  jpeg_source_mgr pub;  // first: the library sees only it
  TStream* Stream = nullptr;
  bool StartOfFile = true;
  std::atomic<bool>* Aborting = nullptr;
  uint8_t Buffer[kIOBufferSize];
};

// Runs as each datastream begins, so an empty stream on a reused record again counts as no data at
// all. Bytes already buffered are kept.
void SrcInit(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<TIEJpegSource*>(cinfo->src);
  src->StartOfFile = true;
}

// Inside an arithmetic-coded scan that still has rows to decode.
bool inArithmeticScan(j_decompress_ptr cinfo) {
  return cinfo->arith_code && cinfo->input_scan_number > 0 &&
         cinfo->input_iMCU_row < cinfo->total_iMCU_rows;
}

}  // namespace

void JpegSourceEnded(j_decompress_ptr cinfo) {
  // Set directly because JpegEmitMessage does not count an end within the last row of blocks as a
  // loss.
  if (inArithmeticScan(cinfo)) reinterpret_cast<TIEJpegErrorMgr*>(cinfo->err)->DataEnded = true;
  WARNMS(cinfo, JWRN_JPEG_EOF);
}

namespace {

boolean SrcFill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<TIEJpegSource*>(cinfo->src);
  int64_t n = 0;
  try {
    if (src->Stream != nullptr) n = src->Stream->Read(src->Buffer, static_cast<int64_t>(kIOBufferSize));
  } catch (...) {
    n = 0;  // a failing stream is an early end of data
  }
  // A short read is used as it is; zero, a negative count or an exception is the end. Two bytes
  // are then supplied and TRUE returned, since FALSE would ask the library to suspend.
  if (n <= 0) {
    // No data at all is a failure. Data that end later end at a fake
    // end-of-image with a warning, as the library's own sources do: a file
    // lacking only its end marker is whole, and one cut short is judged by
    // the decoder, which knows whether picture data were missing.
    if (src->StartOfFile && src->Aborting != nullptr) *src->Aborting = true;
    JpegSourceEnded(cinfo);
    src->Buffer[0] = 0xFF;
    src->Buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->Buffer;
  src->pub.bytes_in_buffer = static_cast<size_t>(n);
  src->StartOfFile = false;
  return TRUE;
}

// Skipping 5 bytes with 3 buffered uses those, refills and steps over 2 more. The loop ends
// because each SrcFill supplies at least one byte, even past the end of the stream.
void SrcSkip(j_decompress_ptr cinfo, long numBytes) {
  if (numBytes < 1) return;
  jpeg_source_mgr* src = cinfo->src;
  size_t n = static_cast<size_t>(numBytes);
  while (n > src->bytes_in_buffer) {
    n -= src->bytes_in_buffer;
    src->fill_input_buffer(cinfo);
  }
  src->next_input_byte += n;
  src->bytes_in_buffer -= n;
}

// The stream is not moved back over bytes buffered but unused, so after a decode it may stand
// beyond the picture's end.
void SrcTerm(j_decompress_ptr) {}

}  // namespace

// A source already on the record must be a TIEJpegSource, since it is cast and reused. Zero
// buffered bytes drop what an earlier stream left and make the first read call SrcFill. The stream
// stays the caller's.
void JpegSetStreamSource(j_decompress_ptr cinfo, TStream* stream, std::atomic<bool>* aborting) {
  if (cinfo->src == nullptr) cinfo->src = &(new TIEJpegSource)->pub;
  auto* src = reinterpret_cast<TIEJpegSource*>(cinfo->src);
  src->pub.init_source = SrcInit;
  src->pub.fill_input_buffer = SrcFill;
  src->pub.skip_input_data = SrcSkip;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = SrcTerm;
  src->pub.next_input_byte = nullptr;
  src->pub.bytes_in_buffer = 0;
  src->Stream = stream;
  src->Aborting = aborting;
  src->StartOfFile = true;
}

void JpegSetSourceAbort(j_decompress_ptr cinfo, std::atomic<bool>* aborting) {
  if (cinfo->src != nullptr) reinterpret_cast<TIEJpegSource*>(cinfo->src)->Aborting = aborting;
}

void JpegFreeStreamSource(j_decompress_ptr cinfo) {
  if (cinfo->src == nullptr) return;
  delete reinterpret_cast<TIEJpegSource*>(cinfo->src);
  cinfo->src = nullptr;
}

// ---------------------------------------------------------------------------
// Destination manager
// ---------------------------------------------------------------------------
namespace {

struct TIEJpegDest {
  jpeg_destination_mgr pub;  // first
  TStream* Stream = nullptr;
  std::atomic<bool>* Aborting = nullptr;
  std::string* AbortReason = nullptr;
  std::unique_ptr<uint8_t[]> Buffer;
};

bool DestWrite(TIEJpegDest* d, size_t count) {
  if (count == 0) return true;
  int64_t w = 0;
  try {
    w = d->Stream->Write(d->Buffer.get(), static_cast<int64_t>(count));
  } catch (...) {
    w = 0;
  }
  if (w < static_cast<int64_t>(count)) {
    if (d->Aborting != nullptr) *d->Aborting = true;
    if (d->AbortReason != nullptr && d->AbortReason->empty()) *d->AbortReason = "JPEG: short write";
    return false;
  }
  return true;
}

void DestInit(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TIEJpegDest*>(cinfo->dest);
  if (!d->Buffer) d->Buffer = std::make_unique<uint8_t[]>(kIOBufferSize);
  d->pub.next_output_byte = d->Buffer.get();
  d->pub.free_in_buffer = kIOBufferSize;
}

// The library expects the whole buffer to be written here, whatever free_in_buffer says. After a
// short write compression still goes on, so the caller learns of it from the abort flag and
// reason.
boolean DestEmpty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TIEJpegDest*>(cinfo->dest);
  DestWrite(d, kIOBufferSize);
  d->pub.next_output_byte = d->Buffer.get();
  d->pub.free_in_buffer = kIOBufferSize;
  return TRUE;
}

// Writes the partly filled rest: with 65,000 bytes free, 536 go out. The library calls it on
// finishing, not on an abort.
void DestTerm(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TIEJpegDest*>(cinfo->dest);
  DestWrite(d, kIOBufferSize - d->pub.free_in_buffer);
  d->pub.next_output_byte = d->Buffer.get();
  d->pub.free_in_buffer = kIOBufferSize;
}

}  // namespace

void JpegSetStreamDest(j_compress_ptr cinfo, TStream* stream, std::atomic<bool>* aborting, std::string* abortReason) {
  JpegFreeStreamDest(cinfo);
  auto* d = new TIEJpegDest;
  d->pub.init_destination = DestInit;
  d->pub.empty_output_buffer = DestEmpty;
  d->pub.term_destination = DestTerm;
  d->pub.next_output_byte = nullptr;
  d->pub.free_in_buffer = 0;
  d->Stream = stream;
  d->Aborting = aborting;
  d->AbortReason = abortReason;
  cinfo->dest = &d->pub;
}

void JpegFreeStreamDest(j_compress_ptr cinfo) {
  if (cinfo->dest == nullptr) return;
  delete reinterpret_cast<TIEJpegDest*>(cinfo->dest);
  cinfo->dest = nullptr;
}

// ---------------------------------------------------------------------------
// Decode facade
// ---------------------------------------------------------------------------
namespace {
TIEJpegErrorMgr& ErrOf(j_decompress_ptr cinfo) { return *reinterpret_cast<TIEJpegErrorMgr*>(cinfo->err); }
}  // namespace

// Zeroed so that JpegDestroyDecompress finds null pointers and does nothing if creation failed or
// never ran.
j_decompress_ptr JpegAllocDecompress() {
  auto* c = new jpeg_decompress_struct;
  std::memset(c, 0, sizeof *c);
  return c;
}

void JpegFreeDecompress(j_decompress_ptr cinfo) { delete cinfo; }

// Must precede JpegCreateDecompress, which already reports errors through it.
TIEJpegErrorMgr* JpegNewErrorManager(j_decompress_ptr cinfo) {
  auto* mgr = new TIEJpegErrorMgr;
  cinfo->err = JpegInitErrorManager(*mgr, nullptr);
  return mgr;
}

void JpegFreeErrorManager(TIEJpegErrorMgr* mgr) { delete mgr; }

// The library clears the record here, so a source installed earlier would be lost.
void JpegCreateDecompress(j_decompress_ptr cinfo) {
  jpeg_error_mgr* err = cinfo->err;
  JpegCall(ErrOf(cinfo), [&] { jpeg_create_decompress(cinfo); });
  cinfo->err = err;
}

void JpegDestroyDecompress(j_decompress_ptr cinfo) {
  JpegFreeStreamSource(cinfo);
  jpeg_destroy_decompress(cinfo);
}

void JpegUseStreamSource(j_decompress_ptr cinfo, TStream* stream) { JpegSetStreamSource(cinfo, stream, nullptr); }

// Call it after JpegUseStreamSource, which puts SrcFill back. SrcSkip uses this callback too and
// loops until it has enough bytes, so a replacement must supply some.
void JpegSetFillInputBuffer(j_decompress_ptr cinfo, boolean (*fill)(j_decompress_ptr)) {
  if (cinfo->src != nullptr) cinfo->src->fill_input_buffer = fill;
}

// The bytes are not copied and must stay valid until the library has consumed them.
void JpegSetSourceBuffer(j_decompress_ptr cinfo, const uint8_t* data, size_t count) {
  if (cinfo->src == nullptr) return;
  cinfo->src->next_input_byte = data;
  cinfo->src->bytes_in_buffer = count;
}

int JpegReadHeader(j_decompress_ptr cinfo, bool requireImage) {
  int r = 0;
  JpegCall(ErrOf(cinfo), [&] { r = jpeg_read_header(cinfo, requireImage ? TRUE : FALSE); });
  return r;
}

bool JpegStartDecompress(j_decompress_ptr cinfo) {
  boolean r = FALSE;
  JpegCall(ErrOf(cinfo), [&] { r = jpeg_start_decompress(cinfo); });
  return r != FALSE;
}

int JpegOutputWidth(j_decompress_ptr cinfo) { return static_cast<int>(cinfo->output_width); }
int JpegOutputHeight(j_decompress_ptr cinfo) { return static_cast<int>(cinfo->output_height); }
int JpegOutputComponents(j_decompress_ptr cinfo) { return cinfo->output_components; }
int JpegOutputScanline(j_decompress_ptr cinfo) { return static_cast<int>(cinfo->output_scanline); }

// The rows belong to the given library pool and must not be freed by the caller; those of the
// image pool go when decompression finishes.
JSAMPARRAY JpegAllocSampleArray(j_decompress_ptr cinfo, int pool, unsigned samplesPerRow, unsigned rows) {
  JSAMPARRAY r = nullptr;
  JpegCall(ErrOf(cinfo), [&] {
    r = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), pool, samplesPerRow, rows);
  });
  return r;
}

// May return fewer rows than asked for, so callers loop until JpegOutputScanline reaches
// JpegOutputHeight.
int JpegReadScanlines(j_decompress_ptr cinfo, JSAMPARRAY rows, unsigned maxRows) {
  JDIMENSION r = 0;
  JpegCall(ErrOf(cinfo), [&] { r = jpeg_read_scanlines(cinfo, rows, maxRows); });
  return static_cast<int>(r);
}

// Finishing before all rows are read raises nothing: JpegErrorExit returns for that error, the
// library runs to the end, and the manager's Failed is what tells.
bool JpegFinishDecompress(j_decompress_ptr cinfo) {
  boolean r = FALSE;
  JpegCall(ErrOf(cinfo), [&] { r = jpeg_finish_decompress(cinfo); });
  return r != FALSE;
}
