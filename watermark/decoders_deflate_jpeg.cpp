// Decoders that need more than a byte loop: inflate through zlib, JPEG strips
// through libjpeg, and ThunderScan's 4-bit deltas.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <zlib.h>

#include "imaging/codec_support/jpeg_lib.h"
#include "watermark/decoders.h"
#include "watermark/picture_reader.h"

namespace {
constexpr const char* kLz77Error = "LZ77 decompression error.";
}

// ---------------------------------------------------------------------------
struct TLZ77Decoder::Stream {
  z_stream z{};
  // True only between a successful inflateInit2 and the matching inflateEnd. It keeps the
  // destructor and DecodeEnd from ending the same stream twice.
  bool open = false;
};

TLZ77Decoder::TLZ77Decoder(int flushValue, bool resetPerCall)
    : stream_(std::make_unique<Stream>()), flush_(flushValue), resetPerCall_(resetPerCall) {}

TLZ77Decoder::~TLZ77Decoder() {
  if (stream_->open) inflateEnd(&stream_->z);
}

// Does nothing when a stream is already open, so repeated calls keep the state of the running one.
// The z_stream is cleared first, because zlib reads its allocator fields and takes null ones to
// mean its own defaults. Window bits of 15 ask for a zlib header and a window of up to 32 KB.
void TLZ77Decoder::DecodeInit() {
  if (stream_->open) return;
  stream_->z = z_stream{};
  if (inflateInit2(&stream_->z, 15) < 0) RaiseDecoderError(kLz77Error);
  stream_->open = true;
  lastResult_ = Z_OK;
}

void TLZ77Decoder::DecodeEnd() {
  if (!stream_->open) return;
  // Cleared before inflateEnd, so that the destructor does not end the stream again when the line
  // below raises.
  stream_->open = false;
  if (inflateEnd(&stream_->z) < 0) RaiseDecoderError(kLz77Error);
}

// Inflates one block and returns the number of input bytes used. If 100 bytes go in and zlib
// leaves 30, the result is 70 and inputLeft_ is 30. On the early returns of 0, inputLeft_ and
// outputLeft_ hold the full sizes, while written_ and damaged_ keep their values from before.
size_t TLZ77Decoder::decode(std::span<const uint8_t> input, std::span<uint8_t> output) {
  inputLeft_ = input.size();
  outputLeft_ = output.size();
  if (!stream_->open) return 0;
  z_stream& z = stream_->z;
  // zlib counts in uInt, so a larger buffer is offered only up to UINT_MAX. The rest is still
  // counted in inputLeft_.
  const uInt in = static_cast<uInt>(std::min<size_t>(input.size(), UINT_MAX));
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = in;
  // With resetPerCall_ each call must hold a complete stream of its own. Without it the stream
  // runs on from call to call, and once a result other than Z_OK has come, Z_STREAM_END included,
  // later calls decode nothing.
  if (resetPerCall_) lastResult_ = inflateReset(&z);
  if (lastResult_ != Z_OK) return 0;
  z.next_out = output.data();
  z.avail_out = static_cast<uInt>(std::min<size_t>(output.size(), UINT_MAX));
  const uInt out = z.avail_out;
  lastResult_ = inflate(&z, flush_);
  inputLeft_ = input.size() - (in - z.avail_in);
  outputLeft_ = output.size() - (out - z.avail_out);
  written_ = out - z.avail_out;
  // Z_BUF_ERROR is not counted as damage: it only says that input or output space ran out.
  damaged_ = lastResult_ == Z_DATA_ERROR || lastResult_ == Z_NEED_DICT || lastResult_ == Z_STREAM_ERROR;
  return in - z.avail_in;
}

// ---------------------------------------------------------------------------
// The library leaves through longjmp; the functions that call it below hold
// nothing with a destructor, and exceptions are raised only after they return.
namespace {

// pub must stay the first member: the callbacks get a jpeg_error_mgr pointer and cast it back to
// this struct.
struct JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  // The first warning of corrupt or missing data in the current strip.
  int lostData;
};

// libjpeg requires that error_exit does not return. The jump goes to the wrapper that called the
// library last, so each wrapper below has to set the buffer anew; the frame of one that has
// returned is no longer a valid target.
extern "C" void tiffJpegErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}
extern "C" void tiffJpegSilent(j_common_ptr) {}
// Level -1 is a warning and higher levels are trace messages, which are dropped. Only the first
// code that costs picture data is kept; decode raises it after the strip is finished.
extern "C" void tiffJpegSilentEmit(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  // Extraneous bytes before a header marker lose nothing.
  if (level == -1 && err->lostData == 0 && JpegWarningLosesData(cinfo->err->msg_code) &&
      !(cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA && cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number == 0))
    err->lostData = cinfo->err->msg_code;
}
extern "C" void tiffJpegFormat(j_common_ptr, char* buffer) {
  if (buffer) buffer[0] = 0;
}
// The library calls this when it starts on a new datastream. lostData is not touched here; decode
// clears it for each strip.
extern "C" void tiffJpegReset(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

}  // namespace

struct TTIFFJPEGDecoder::Impl {
  explicit Impl(const TImageProperties& p) : props(p) {}
  jpeg_decompress_struct cinfo{};
  JpegErrorManager err{};
  jpeg_source_mgr src{};
  // A reference, so decode sees the current RowCounter at each strip. The properties must outlive
  // the decoder.
  const TImageProperties& props;
  bool created = false;
  bool stripSource = false;
  uint16_t hSampling = 1, vSampling = 1;
};

namespace {

// Data that end early are completed by an end-of-image marker; the one
// window of the original design is a line on standard error here.
extern "C" boolean tiffJpegFill(j_decompress_ptr cinfo) {
  if (cinfo->client_data != nullptr) {
    // Clearing client_data below limits the message to one per strip, however often the library
    // asks for more input.
    std::fputs("Warning: JPEG decompression error. Unexpected end of input.\n", stderr);
    cinfo->client_data = nullptr;
    // An arithmetic-coded scan decodes the rest as zeros without a warning
    // of its own: a strip whose data end before its scan does lost rows.
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    if (cinfo->arith_code && cinfo->input_scan_number > 0 && cinfo->input_iMCU_row < cinfo->total_iMCU_rows &&
        err->lostData == 0)
      err->lostData = JWRN_JPEG_EOF;
  }
  // Returning TRUE with two bytes in the buffer lets the library run on to a regular end. With
  // FALSE it would suspend and wait for more data.
  cinfo->src->next_input_byte = kEndOfImage;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}
extern "C" void tiffJpegInit(j_decompress_ptr) {}
extern "C" void tiffJpegTerm(j_decompress_ptr) {}
// Skips across refills. With 4 bytes left and 10 to skip, count drops to 6, then by 2 for each
// end-of-image marker supplied, until the last 2 fit in the buffer and are stepped over.
extern "C" void tiffJpegSkip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  while (static_cast<size_t>(count) > src->bytes_in_buffer) {
    count -= static_cast<long>(src->bytes_in_buffer);
    tiffJpegFill(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void setSource(jpeg_decompress_struct& cinfo, const uint8_t* data, size_t size, bool strip) {
  cinfo.src->next_input_byte = data;
  cinfo.src->bytes_in_buffer = size;
  // Marks a strip for the end-of-input warning (tables stay silent).
  cinfo.client_data = strip ? &cinfo : nullptr;
}

// Each returns 0 or the library's message code.
[[gnu::noinline]] int jpegCreate(jpeg_decompress_struct* cinfo, JpegErrorManager* err) {
  // Lands here with a nonzero value after an error. A message code of 0 becomes -1, as 0 would
  // tell the caller that all went well.
  if (setjmp(err->jump)) return err->pub.msg_code ? err->pub.msg_code : -1;
  jpeg_create_decompress(cinfo);
  return 0;
}

[[gnu::noinline]] int jpegReadHeader(jpeg_decompress_struct* cinfo, JpegErrorManager* err, bool image, int* result) {
  if (setjmp(err->jump)) return err->pub.msg_code ? err->pub.msg_code : -1;
  // Returns the object to its start state, also after a strip that was left through an error.
  // Quantization and Huffman tables survive this, which is how the shared tables read in
  // DecodeInit reach every strip.
  jpeg_abort_decompress(cinfo);
  *result = jpeg_read_header(cinfo, image ? TRUE : FALSE);
  return 0;
}

[[gnu::noinline]] int jpegStart(jpeg_decompress_struct* cinfo, JpegErrorManager* err) {
  if (setjmp(err->jump)) return err->pub.msg_code ? err->pub.msg_code : -1;
  jpeg_start_decompress(cinfo);
  return 0;
}

// Rows are placed rowLength bytes apart, so padding after a shorter scanline is left untouched.
// Stops at the end of the picture even if the buffer has room for more rows.
[[gnu::noinline]] int jpegReadRows(jpeg_decompress_struct* cinfo, JpegErrorManager* err, uint8_t* out, size_t rows,
                                   size_t rowLength) {
  if (setjmp(err->jump)) return err->pub.msg_code ? err->pub.msg_code : -1;
  for (size_t r = 0; r < rows && cinfo->output_scanline < cinfo->output_height; ++r) {
    JSAMPROW row = out + r * rowLength;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
  }
  return 0;
}

[[gnu::noinline]] int jpegFinish(jpeg_decompress_struct* cinfo, JpegErrorManager* err) {
  if (setjmp(err->jump)) return err->pub.msg_code ? err->pub.msg_code : -1;
  jpeg_finish_decompress(cinfo);
  return 0;
}

[[noreturn]] void raiseJpeg(int code) { throw EInvalidGraphic(Format("JPEG error #%d", code)); }

}  // namespace

TTIFFJPEGDecoder::TTIFFJPEGDecoder(const TImageProperties& properties) : impl_(std::make_unique<Impl>(properties)) {}

TTIFFJPEGDecoder::~TTIFFJPEGDecoder() {
  if (impl_->created) jpeg_destroy_decompress(&impl_->cinfo);
}

void TTIFFJPEGDecoder::DecodeInit() {
  Impl& m = *impl_;
  if (m.created) return;
  jpeg_std_error(&m.err.pub);
  m.err.pub.error_exit = tiffJpegErrorExit;
  m.err.pub.emit_message = tiffJpegSilentEmit;
  m.err.pub.output_message = tiffJpegSilent;
  m.err.pub.format_message = tiffJpegFormat;
  m.err.pub.reset_error_mgr = tiffJpegReset;
  // The error manager has to be in place before creation, which can already fail. The source is
  // attached only afterwards, because creating the object clears its other fields.
  m.cinfo.err = &m.err.pub;
  if (const int code = jpegCreate(&m.cinfo, &m.err)) raiseJpeg(code);
  m.created = true;
  m.src.init_source = tiffJpegInit;
  m.src.fill_input_buffer = tiffJpegFill;
  m.src.skip_input_data = tiffJpegSkip;
  m.src.resync_to_restart = jpeg_resync_to_restart;
  m.src.term_source = tiffJpegTerm;
  m.cinfo.src = &m.src;
  const auto& sub = m.props.ChromaSubsampling;
  m.hSampling = sub.size() >= 2 ? sub[0] : 1;
  m.vSampling = sub.size() >= 2 ? sub[1] : 1;
  if (!m.props.JpegTablesData.empty()) {
    setSource(m.cinfo, m.props.JpegTablesData.data(), m.props.JpegTablesData.size(), false);
    int result = 0;
    if (const int code = jpegReadHeader(&m.cinfo, &m.err, false, &result)) raiseJpeg(code);
    // The tables field may hold tables only; a result of JPEG_HEADER_OK would mean that it
    // contains a picture.
    if (result != JPEG_HEADER_TABLES_ONLY) RaiseDecoderError("Bogus JPEG tables field.");
  }
}

void TTIFFJPEGDecoder::DecodeEnd() {
  if (!impl_->created) return;
  jpeg_destroy_decompress(&impl_->cinfo);
  impl_->created = false;
}

// Decodes one strip, which must be a complete JPEG picture apart from the shared tables. The
// header is checked against the image properties before any row is written, and the whole input is
// reported as used.
size_t TTIFFJPEGDecoder::decode(std::span<const uint8_t> input, std::span<uint8_t> output) {
  Impl& m = *impl_;
  if (!m.created) return 0;
  jpeg_decompress_struct& c = m.cinfo;
  const TImageProperties& p = m.props;
  setSource(c, input.data(), input.size(), true);
  m.err.lostData = 0;
  int result = 0;
  if (const int code = jpegReadHeader(&c, &m.err, true, &result)) raiseJpeg(code);
  // The last strip may be shorter: with Height 100, RowCounter 96 and 16 rows per strip, the
  // picture in it must be 4 rows high.
  int64_t segmentHeight = static_cast<int64_t>(p.Height) - p.RowCounter;
  if (!p.StripRows.empty()) segmentHeight = std::min<int64_t>(segmentHeight, p.StripRows[0]);
  if (c.image_width != static_cast<JDIMENSION>(p.Width) || static_cast<int64_t>(c.image_height) != segmentHeight)
    RaiseDecoderError("Improper JPEG strip/tile size.");
  const int components = p.PlanarLayout == 1 ? p.SamplesPerPixel : 1;
  if (c.num_components != components) RaiseDecoderError("Improper JPEG component count.");
  if (c.data_precision != p.BitsPerSample) RaiseDecoderError("Improper JPEG data precision.");
  for (int k = 0; k < c.num_components; ++k) {
    const jpeg_component_info& ci = c.comp_info[k];
    // Only the first component of interleaved data carries the subsampling factors. For a
    // subsampling of 2, 2 it must be 2 by 2 and the others 1 by 1; a separate plane is always 1 by
    // 1.
    const bool first = k == 0 && p.PlanarLayout == 1;
    const int h = first ? m.hSampling : 1, v = first ? m.vSampling : 1;
    if (ci.h_samp_factor != h || ci.v_samp_factor != v) RaiseDecoderError("Improper JPEG sampling factors.");
  }
  // Colour pictures come out in the bitmap's blue-green-red order; one
  // component stays as it is.
  if (c.num_components == 3) {
    // Replaces the colour space that the library guessed from the markers with the one in the
    // properties. It must be set between reading the header and starting.
    c.jpeg_color_space = p.Scheme == skYCbCr ? JCS_YCbCr : JCS_RGB;
    c.out_color_space = JCS_EXT_BGR;
  } else {
    c.jpeg_color_space = JCS_UNKNOWN;
    c.out_color_space = JCS_UNKNOWN;
  }
  c.raw_data_out = FALSE;
  if (const int code = jpegStart(&c, &m.err)) raiseJpeg(code);
  const size_t rowLength = p.BytesPerRow;
  const size_t scanline = static_cast<size_t>(c.output_width) * static_cast<size_t>(c.output_components);
  int code = 0;
  const char* failure = nullptr;
  if (rowLength == 0 || output.size() % rowLength != 0) failure = "Fractional JPEG scanline unsupported.";
  else if (scanline > rowLength) failure = "Improper JPEG strip/tile size.";
  else code = jpegReadRows(&c, &m.err, output.data(), output.size() / rowLength, rowLength);
  // Called even when no rows were read. The library reports an error of its own if rows are left
  // over, so an output buffer too small for the strip fails here, and the earlier failure or code
  // is raised first.
  const int finish = jpegFinish(&c, &m.err);
  if (failure) RaiseDecoderError(failure);
  if (code) raiseJpeg(code);
  if (finish) raiseJpeg(finish);
  // Rows the library could not decode came out grey or garbled.
  if (m.err.lostData != 0) RaiseDecoderError(JpegMessageText(m.err.lostData).c_str());
  return input.size();
}

// ---------------------------------------------------------------------------
// Rows are decoded one at a time, each from a last pixel of 0 and starting
// on a byte of its own, as ThunderScan stores them. Written counts whole rows.
size_t TThunderDecoder::decode(std::span<const uint8_t> in, std::span<uint8_t> output) {
  // A width of 0 would make rowBytes 0, and the loop over the rows would never advance.
  if (rowWidth_ == 0) return 0;
  const size_t rowBytes = (size_t(rowWidth_) + 1) / 2;
  size_t i = 0;
  for (size_t start = 0; start < output.size() && i < in.size(); start += rowBytes) {
    const size_t end = std::min(output.size(), start + rowBytes);
    size_t q = start;
    auto orLow = [&](uint8_t v) {
      if (q < end) output[q] |= v;
    };
    auto set = [&](uint8_t v) {
      if (q < end) output[q] = v;
    };
    uint8_t last = 0;
    uint64_t count = 0;
    // Two pixels share a byte, the first in the high half. Writing the high half also clears the
    // low one, which orLow relies on. Values wrap within 4 bits, so 0 minus 1 gives 15.
    auto store = [&](int v) {
      last = static_cast<uint8_t>(v & 0xF);
      if (count & 1) {
        orLow(last);
        ++q;
      } else {
        set(static_cast<uint8_t>(last << 4));
      }
      ++count;
    };
    // A code may run past the row's width; set and orLow drop whatever falls beyond the row's last
    // byte.
    while (i < in.size() && count < rowWidth_) {
      const uint8_t c = in[i++];
      switch (c >> 6) {
        // Repeats the last pixel n times. With last 5, count 3 and n 4, the first 5 fills the open
        // low half, one byte becomes 0x55, and the fourth goes into the high half of the next
        // byte, where q stays for the pixel to come.
        case 0: {
          uint32_t n = c & 0x3F;
          // Without this exit, an empty run at an odd count would wrap n around below.
          if (n == 0) break;
          uint8_t fill = static_cast<uint8_t>(last << 4 | last);
          if (count & 1) {
            orLow(last);
            if (q < end) fill = output[q];
            ++q;
            ++count;
            --n;
          }
          count += n;
          for (uint32_t k = 0; k < n / 2; ++k, ++q) set(fill);
          if (n & 1) set(fill & 0xF0);
          break;
        }
        // Three 2-bit differences, where code 2 stands for no pixel. The byte 0x5B after a last
        // pixel of 0 gives +1, nothing and -1, thus the two pixels 1 and 0.
        case 1: {
          static constexpr int kDelta2[4] = {0, 1, 99, -1};
          for (int shift : {4, 2, 0})
            if (const int d = kDelta2[(c >> shift) & 3]; d != 99) store(last + d);
          break;
        }
        // Two 3-bit differences, with code 4 for no pixel: 0x9D gives +3 and then -3.
        case 2: {
          static constexpr int kDelta3[8] = {0, 1, 2, 3, 99, -3, -2, -1};
          for (int shift : {3, 0})
            if (const int d = kDelta3[(c >> shift) & 7]; d != 99) store(last + d);
          break;
        }
        default: store(c & 0xF); break;
      }
    }
    // A row the data end inside is lost.
    if (count < rowWidth_) break;
    written_ = end;
  }
  return i;
}
