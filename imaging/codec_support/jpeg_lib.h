#pragma once
// The glue between the JPEG library (interface 62) and the imaging library:
// error manager, stream source and destination managers, the message texts,
// and the small decode facade used by the camera RAW decoder.
//
// Library errors leave the C code through setjmp/longjmp only; the C++ side
// then raises EIEJpegException. Nothing ever throws through library frames.
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>

#include <jpeglib.h>

#include "imaging/codec_support/jpeg_exception.h"
#include "platform/classes.h"
#include "platform/sysutils.h"

// The library's standard error manager plus what the filter needs. pub must
// stay first: the library sees only it.
struct TIEJpegErrorMgr {
  jpeg_error_mgr pub;
  std::atomic<bool>* Aborting = nullptr;  // the caller's abort flag, may be null
  int LastWarningCode = 0;
  // Set when the entropy-coded data of a scan ended before the scan did
  // (restart intervals or not).
  bool DataEnded = false;
  // Set by the library's warnings of corrupt data (bad codes, extraneous
  // bytes, missing restart markers, a data segment ending early): pixels were
  // lost. CorruptText holds the first such warning's message.
  bool Corrupt = false;
  char CorruptText[JMSG_LENGTH_MAX] = {};
  // Set when the file ended before its end-of-image marker, and when any
  // scan's data ran into a marker (restart intervals or not).
  bool InputEnded = false, HitMarker = false;
  // Set when the library gave up (error_exit); its message is then JpegErrorText.
  bool Failed = false;
  std::jmp_buf Jump;
};

// Fills the manager with the filter's handlers (a copy of the start-up
// template) and sets the abort pointer.
jpeg_error_mgr* JpegInitErrorManager(TIEJpegErrorMgr& mgr, std::atomic<bool>* aborting);

// Whether a library warning means picture data were lost (corrupt or
// missing entropy-coded data), as opposed to a harmless oddity of the file.
bool JpegWarningLosesData(int code);
// The first data-losing warning's message ("Corrupt JPEG data: 45 extraneous
// bytes before marker 0xd9").
std::string JpegCorruptReason(const TIEJpegErrorMgr& mgr);

// The message text of a library code: the library's own format string with
// every conversion written as "?", or "Corrupted" for an unknown code.
std::string JpegMessageText(int code);
// The library's own message for the manager's last error, with its values
// ("Maximum supported image dimension is 65500 pixels").
std::string JpegErrorText(const TIEJpegErrorMgr& mgr);

// Runs f; true when it returned, false when the library called error_exit
// (the abort flag is then already set). f must hold no object with a
// destructor: a library error skips its frame.
template <class F>
[[gnu::noinline]] bool JpegTry(TIEJpegErrorMgr& mgr, F&& f) {
  if (setjmp(mgr.Jump) != 0) return false;
  f();
  return true;
}

// As JpegTry, but a library error raises EIEJpegException with its message.
template <class F>
void JpegCall(TIEJpegErrorMgr& mgr, F&& f) {
  if (!JpegTry(mgr, static_cast<F&&>(f))) throw EIEJpegException(JpegErrorText(mgr));
}

// A progressive file is read whole before its first row comes out, so a cut
// shows in no row: every row just lacks detail. True after the library's
// start of decompression when a scan's data ran out before the scan did, or
// the file ended without its end marker while coefficients were still short
// of full precision or a scan was left short. False for other files.
bool JpegProgressiveScansCut(const jpeg_decompress_struct& cinfo, const TIEJpegErrorMgr& err);

// For a source whose data are spent: the library's warning of an early end
// (data ending inside a scan with rows of blocks still to come are lost) and,
// inside an arithmetic-coded scan, which decodes zeros without a sign, the
// mark of data lost. The source then supplies an end marker.
void JpegSourceEnded(j_decompress_ptr cinfo);

// Bounds what the library may allocate for a datastream of dataSize bytes:
// whole-picture coefficient buffers (progressive and multi-scan files) stay
// within what the data can plausibly describe and what the machine has, so a
// few bytes claiming a giant picture fail cleanly instead of zeroing
// gigabytes. A limit set for the process (JPEGMEM) stays when lower. Call
// after the record is created.
void JpegLimitMemory(jpeg_decompress_struct& cinfo, int64_t dataSize);

// Source manager on a TStream; the record and its 65,536-byte buffer live
// until JpegFreeStreamSource and are reused by a second installation on the
// same record. The stream is read from its current position.
void JpegSetStreamSource(j_decompress_ptr cinfo, TStream* stream, std::atomic<bool>* aborting);
void JpegFreeStreamSource(j_decompress_ptr cinfo);
// Changes the abort flag the source reports an early end of data to.
void JpegSetSourceAbort(j_decompress_ptr cinfo, std::atomic<bool>* aborting);

// Destination manager on a TStream (buffer allocated by init_destination).
// A short write sets the abort flag and, when given and still empty, the
// reason.
void JpegSetStreamDest(j_compress_ptr cinfo, TStream* stream, std::atomic<bool>* aborting,
                       std::string* abortReason = nullptr);
void JpegFreeStreamDest(j_compress_ptr cinfo);

// ---------------------------------------------------------------------------
// Decode facade: one library call or field each. Errors raise EIEJpegException
// (the facade's error manager has no abort flag). Callbacks installed through
// it must not throw.
// ---------------------------------------------------------------------------
j_decompress_ptr JpegAllocDecompress();
void JpegFreeDecompress(j_decompress_ptr cinfo);
TIEJpegErrorMgr* JpegNewErrorManager(j_decompress_ptr cinfo);
void JpegFreeErrorManager(TIEJpegErrorMgr* mgr);
void JpegCreateDecompress(j_decompress_ptr cinfo);
void JpegDestroyDecompress(j_decompress_ptr cinfo);
void JpegUseStreamSource(j_decompress_ptr cinfo, TStream* stream);
void JpegSetFillInputBuffer(j_decompress_ptr cinfo, boolean (*fill)(j_decompress_ptr));
void JpegSetSourceBuffer(j_decompress_ptr cinfo, const uint8_t* data, size_t count);
int JpegReadHeader(j_decompress_ptr cinfo, bool requireImage);
bool JpegStartDecompress(j_decompress_ptr cinfo);
int JpegOutputWidth(j_decompress_ptr cinfo);
int JpegOutputHeight(j_decompress_ptr cinfo);
int JpegOutputComponents(j_decompress_ptr cinfo);
int JpegOutputScanline(j_decompress_ptr cinfo);
JSAMPARRAY JpegAllocSampleArray(j_decompress_ptr cinfo, int pool, unsigned samplesPerRow, unsigned rows);
int JpegReadScanlines(j_decompress_ptr cinfo, JSAMPARRAY rows, unsigned maxRows);
bool JpegFinishDecompress(j_decompress_ptr cinfo);
