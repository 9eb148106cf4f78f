#pragma once
// Deflate and inflate streams over the library's streams (zlib format).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <zlib.h>

#include "platform/classes.h"

BRANTOKE_DECLARE_EXCEPTION(EZLibError, Exception);
BRANTOKE_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
BRANTOKE_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

inline constexpr const char* IEZInvalidOperation = "Invalid ZStream operation!";

class TCustomZStream : public TStream {
public:
  static constexpr int BlockSize = 65536;
  const char* ClassName() const override { return "TCustomZStream"; }
  TEventHandler<void(TObject* sender)> OnProgress;

protected:
  explicit TCustomZStream(TStream* target);
  virtual void NotifyProgress() { if (OnProgress) OnProgress(this); }
  TStream* Target;
  int64_t TargetPos;
  z_stream ZState{};
  uint8_t Block[BlockSize];
};

// Write-only; the zlib data is complete only after Finish (or destruction).
// Level 0..3 selects zlib levels 0, 1, the default and 9. Writers call Finish
// before the stream goes away: the destructor cannot raise, so a destination
// that refuses the last bytes (a full disk) is reported only by Finish.
class TZCompressionStream : public TCustomZStream {
public:
  TZCompressionStream(TStream* dest, uint8_t level = 2);
  ~TZCompressionStream() override;
  // Completes the zlib data now and reports a failure by raising; the
  // destructor does the same silently when it has not been called.
  void Finish();
  const char* ClassName() const override { return "TZCompressionStream"; }
  int64_t Read(void* buffer, int64_t count) override;  // raises
  int64_t Write(const void* buffer, int64_t count) override;
  // Any seek: the bytes written so far.
  int64_t Seek(int64_t offset, int origin) override;

private:
  bool ended_ = false;
};

// Read-only inflate from the source's current position. A source that ends
// inside the compressed data or its checksum raises EZDecompressionError
// "buffer error" once everything before the cut has been read; a complete
// stream reads 0 bytes after its end.
class TZDecompressionStream : public TCustomZStream {
public:
  explicit TZDecompressionStream(TStream* source);
  ~TZDecompressionStream() override;
  const char* ClassName() const override { return "TZDecompressionStream"; }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;  // raises
  // Seek(0, begin) rewinds to where the zlib data started; forward seeks read
  // and drop; Seek(0, end) reads to the end; others raise.
  int64_t Seek(int64_t offset, int origin) override;

private:
  int64_t startPos_;
  bool streamEnd_ = false;
};

// Inflates a whole zlib block. `outEstimate` 0 grows by the input size rounded
// to 256. `maxOut` is required: the most bytes the caller's format can need
// from this block (a strip's rows x row length, a profile's known size), so
// that a few hostile kilobytes cannot inflate into gigabytes; output beyond
// it, damaged data and a block that ends early raise EZDecompressionError.
std::vector<uint8_t> InflateBuffer(const void* inBuffer, int64_t inSize, int64_t outEstimate, int64_t maxOut);
// zlib's message for a negative result ("data error", ...).
const char* IEZlibErrorText(int code);
