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
  std::function<void(TObject* sender)> OnProgress;

protected:
  explicit TCustomZStream(TStream* target);
  virtual void NotifyProgress() { if (OnProgress) OnProgress(this); }
  TStream* Target;
  int64_t TargetPos;
  z_stream ZState{};
  uint8_t Block[BlockSize];
};

// Write-only; the zlib data is complete only when the stream is destroyed.
// Level 0..3 selects zlib levels 0, 1, the default and 9.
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

// Read-only inflate from the source's current position.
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
// to 256; the result never exceeds maxOut bytes (EZDecompressionError "buffer
// error" when it would).
std::vector<uint8_t> InflateBuffer(const void* inBuffer, int64_t inSize, int64_t outEstimate = 0,
                                   int64_t maxOut = int64_t(1) << 31);
// zlib's message for a negative result ("data error", ...).
const char* IEZlibErrorText(int code);
