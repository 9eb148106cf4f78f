/*
 * Wraps zlib's deflate and inflate as streams over another stream, and adds a one-call inflate for
 * a block in memory. Both stream classes keep a z_stream, a buffer Block for the compressed side,
 * and TargetPos, the place in the target where they left off; they seek back there before each
 * transfer, so others may move the target in between. Written data leaves when Block fills, and
 * the rest with Finish, which must run before the output is complete. Negative zlib codes become
 * exceptions through CheckC and CheckD.
 */
#include "imaging/core/zlib_streams.h"

#include <algorithm>
#include <cstring>

#include "platform/sysutils.h"

const char* IEZlibErrorText(int code) {
  switch (code) {
    case Z_ERRNO: return "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    default: return "";
  }
}

namespace {

// A preset dictionary is never supplied, so asking for one means damaged data
// (and would otherwise stall the inflate loops).
int CheckD(int code) {
  // Z_NEED_DICT is positive, so the test below would let it pass as success.
  if (code == Z_NEED_DICT) code = Z_DATA_ERROR;
  if (code < 0) throw EZDecompressionError(IEZlibErrorText(code));
  return code;
}

// Non-negative codes are passed on because Finish has to recognise Z_STREAM_END.
int CheckC(int code) {
  if (code < 0) throw EZCompressionError(IEZlibErrorText(code));
  return code;
}

// Indexed by the constructor's level; larger values are clamped to 3, so level 7 compresses at 9.
constexpr int kLevels[4] = {0, 1, Z_DEFAULT_COMPRESSION, 9};

}  // namespace

// This runs before the derived constructors can refuse a null target, hence the test. The zeroed
// state also leaves zlib's allocator hooks null, which selects its default ones.
TCustomZStream::TCustomZStream(TStream* target) : Target(target), TargetPos(target ? target->Position() : 0) {
  std::memset(&ZState, 0, sizeof ZState);
}

// ---------------------------------------------------------------------------
// Compression
// ---------------------------------------------------------------------------
TZCompressionStream::TZCompressionStream(TStream* dest, uint8_t level) : TCustomZStream(dest) {
  if (!dest) throw EZCompressionError(IEZlibErrorText(Z_STREAM_ERROR));
  ZState.next_out = Block;
  ZState.avail_out = BlockSize;
  CheckC(deflateInit2(&ZState, kLevels[std::min<uint8_t>(level, 3)], Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY));
}

// The target must still exist here, since Finish may write to it.
TZCompressionStream::~TZCompressionStream() {
  try {
    Finish();
  } catch (...) {
    // Destruction cannot report; callers wanting the error call Finish().
  }
}

void TZCompressionStream::Finish() {
  if (ended_) return;
  // Set before anything can throw, so the destructor does not repeat a failed Finish and
  // deflateEnd runs just once.
  ended_ = true;
  struct EndGuard {
    z_stream* z;
    ~EndGuard() { deflateEnd(z); }
  } guard{&ZState};
  ZState.next_in = nullptr;
  ZState.avail_in = 0;
  if (Target->Position() != TargetPos) Target->SetPosition(TargetPos);
  // Z_OK means that deflate needs more output room, so Block is written out and offered again
  // until the end marker and checksum are through.
  while (CheckC(deflate(&ZState, Z_FINISH)) != Z_STREAM_END) {
    Target->WriteBuffer(Block, BlockSize - ZState.avail_out);
    ZState.next_out = Block;
    ZState.avail_out = BlockSize;
  }
  if (ZState.avail_out < static_cast<uInt>(BlockSize)) Target->WriteBuffer(Block, BlockSize - ZState.avail_out);
  TargetPos = Target->Position();
}

int64_t TZCompressionStream::Read(void*, int64_t) { throw EZCompressionError(IEZInvalidOperation); }

// Returns the input bytes accepted, not the bytes written to the target; a small write may stay
// entirely in zlib and Block.
int64_t TZCompressionStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (ended_) throw EZCompressionError(IEZInvalidOperation);
  if (Target->Position() != TargetPos) Target->SetPosition(TargetPos);
  auto* p = static_cast<const uint8_t*>(buffer);
  int64_t left = count;
  while (left > 0) {
    // zlib counts in uInt, so large input goes in parts of at most 1 GiB: 2.5 GiB takes three
    // passes.
    const uInt part = static_cast<uInt>(std::min<int64_t>(left, 1 << 30));
    ZState.next_in = const_cast<Bytef*>(p);
    ZState.avail_in = part;
    while (ZState.avail_in > 0) {
      CheckC(deflate(&ZState, Z_NO_FLUSH));
      if (ZState.avail_out == 0) {
        if (Target->Position() != TargetPos) Target->SetPosition(TargetPos);
        Target->WriteBuffer(Block, BlockSize);
        ZState.next_out = Block;
        ZState.avail_out = BlockSize;
        // Block and TargetPos are brought up to date before the handler runs, so that a nested
        // Write carries on from a consistent state.
        TargetPos = Target->Position();
        // The handler may move the destination or write to this very stream
        // (its bytes then come here): the input left is taken up again after.
        const Bytef* const next = ZState.next_in;
        const uInt pending = ZState.avail_in;
        NotifyProgress();
        // The handler may have called Finish, which released the deflate state; the pending input
        // can no longer be compressed.
        if (ended_) throw EZCompressionError(IEZInvalidOperation);
        ZState.next_in = const_cast<Bytef*>(next);
        ZState.avail_in = pending;
      }
    }
    p += part;
    left -= part;
  }
  return count;
}

// Moves nothing and ignores its arguments; it reports how many uncompressed bytes were taken so
// far.
int64_t TZCompressionStream::Seek(int64_t, int) { return static_cast<int64_t>(ZState.total_in); }

// ---------------------------------------------------------------------------
// Decompression
// ---------------------------------------------------------------------------
TZDecompressionStream::TZDecompressionStream(TStream* source) : TCustomZStream(source), startPos_(TargetPos) {
  if (!source) throw EZDecompressionError(IEZlibErrorText(Z_STREAM_ERROR));
  ZState.next_in = Block;
  ZState.avail_in = 0;
  // No input is loaded yet, so a bad header shows up at the first Read and not here.
  CheckD(inflateInit(&ZState));
}

TZDecompressionStream::~TZDecompressionStream() { inflateEnd(&ZState); }

// Inflates straight into the caller's buffer. Fewer than count bytes come back only at the end of
// the compressed data or where the source is cut short; 0 for a positive count means the end.
int64_t TZDecompressionStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t delivered = 0;
  if (Target->Position() != TargetPos) Target->SetPosition(TargetPos);
  while (delivered < count && !streamEnd_) {
    const uInt room = static_cast<uInt>(std::min<int64_t>(count - delivered, 1 << 30));
    ZState.next_out = p + delivered;
    ZState.avail_out = room;
    while (ZState.avail_out > 0 && !streamEnd_) {
      if (ZState.avail_in == 0) {
        if (Target->Position() != TargetPos) Target->SetPosition(TargetPos);
        const int64_t n = Target->Read(Block, BlockSize);
        // With the source exhausted, inflate is still called below, as it may hold output that had
        // no room earlier.
        if (n > 0) {
          ZState.next_in = Block;
          ZState.avail_in = static_cast<uInt>(n);
          TargetPos = Target->Position();
          // The handler may move the source or read from this very stream
          // (taking the next bytes): this read's room is taken up again after.
          Bytef* const out = ZState.next_out;
          const uInt outLeft = ZState.avail_out;
          NotifyProgress();
          ZState.next_out = out;
          ZState.avail_out = outLeft;
          // A nested read may have reached the end of the data, leaving nothing to inflate here.
          if (streamEnd_) continue;
        }
      }
      const int result = inflate(&ZState, Z_NO_FLUSH);
      if (result == Z_BUF_ERROR && ZState.avail_in == 0) {
        // The source ended inside the compressed data or its checksum. What
        // was inflated is handed out first; a read that has nothing to hand
        // out reports the cut instead of looking like the end.
        const int64_t got = delivered + (room - ZState.avail_out);
        // With 100 bytes of room and 40 unused, 60 are returned now and the next Read throws.
        if (got > 0) return got;
        throw EZDecompressionError(IEZlibErrorText(Z_BUF_ERROR));
      }
      if (CheckD(result) == Z_STREAM_END) streamEnd_ = true;
    }
    delivered += room - ZState.avail_out;
  }
  // Block may hold bytes beyond the compressed data. With TargetPos at 1000 and 30 bytes unused,
  // the source is set to 970; clearing avail_in keeps a later Read from stepping back again.
  if (streamEnd_ && ZState.avail_in > 0) {
    // Leave the source right after the compressed data.
    Target->SetPosition(TargetPos - static_cast<int64_t>(ZState.avail_in));
    TargetPos = Target->Position();
    ZState.avail_in = 0;
  }
  return delivered;
}

int64_t TZDecompressionStream::Write(const void*, int64_t) { throw EZDecompressionError(IEZInvalidOperation); }

// Supports rewinding, moving forward by inflating and discarding, and running to the end; other
// moves throw. At position 500, seeking to 800 from the beginning reads 300 bytes, while seeking
// to 200 throws, so a caller must rewind first. Offset 0 from the current position just reports
// it.
int64_t TZDecompressionStream::Seek(int64_t offset, int origin) {
  const int64_t done = static_cast<int64_t>(ZState.total_out);
  if (offset == 0 && origin == soBeginning) {
    CheckD(inflateReset(&ZState));
    ZState.next_in = Block;
    ZState.avail_in = 0;
    streamEnd_ = false;
    // Back to where the zlib data began, not to the start of the source.
    Target->SetPosition(startPos_);
    TargetPos = startPos_;
  } else if ((origin == soCurrent && offset >= 0) || (origin == soBeginning && offset >= done)) {
    int64_t left = origin == soBeginning ? offset - done : offset;
    uint8_t buf[8192];
    while (left > 0) {
      const int64_t n = std::min<int64_t>(left, sizeof buf);
      ReadBuffer(buf, n);
      left -= n;
    }
  } else if (offset == 0 && origin == soEnd) {
    // The uncompressed size is not known beforehand, so finding the end means inflating all that
    // remains.
    uint8_t buf[8192];
    while (Read(buf, sizeof buf) > 0) {
    }
  } else {
    throw EZDecompressionError(IEZInvalidOperation);
  }
  return static_cast<int64_t>(ZState.total_out);
}

// ---------------------------------------------------------------------------
// Whole-block inflate
// ---------------------------------------------------------------------------
std::vector<uint8_t> InflateBuffer(const void* inBuffer, int64_t inSize, int64_t outEstimate, int64_t maxOut) {
  // The upper limit of 2 GiB keeps inSize within zlib's 32-bit count.
  if (inSize < 0 || inSize > (int64_t(1) << 31) || maxOut <= 0) throw EZDecompressionError(IEZlibErrorText(Z_BUF_ERROR));
  // The input size rounded up to a multiple of 256, and at least 256: 1000 gives 1024. It serves
  // as first size without an estimate, and as growth step.
  const int64_t step = std::max<int64_t>(((inSize + 255) / 256) * 256, 256);
  int64_t outSize = std::min(outEstimate > 0 ? outEstimate : step, maxOut);
  std::vector<uint8_t> out(static_cast<size_t>(outSize));
  z_stream z{};
  z.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
  z.avail_in = static_cast<uInt>(inSize);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(outSize);
  CheckD(inflateInit(&z));
  struct EndGuard {
    z_stream* z;
    ~EndGuard() { inflateEnd(z); }
  } guard{&z};
  while (CheckD(inflate(&z, Z_NO_FLUSH)) != Z_STREAM_END) {
    if (z.avail_out > 0) continue;  // input ran dry: the next call reports it
    // Output is full but the data go on; maxOut bounds the memory used, and passing it is an error
    // rather than a truncated result.
    if (outSize >= maxOut) throw EZDecompressionError(IEZlibErrorText(Z_BUF_ERROR));
    // With 1000 bytes in, no estimate and maxOut 3000, the buffer grows 1024, 2048, 3000.
    const int64_t grow = std::min(step, maxOut - outSize);
    outSize += grow;
    out.resize(static_cast<size_t>(outSize));
    // resize may move the storage, so the output pointer is worked out afresh from total_out.
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(grow);
  }
  out.resize(static_cast<size_t>(z.total_out));
  return out;
}
