#pragma once
// The picture readers' decoders: one object per picture, one Decode call per
// block (a row, a strip, a whole image). Every decoder is bounded by both
// spans: it stops at the end of either, and the output it does not write is
// zero.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/sysutils.h"

BRANTOKE_DECLARE_EXCEPTION(EPicCompression, Exception);
[[noreturn]] void RaiseDecoderError(const char* message);

struct TImageProperties;

class TDecoder {
public:
  virtual ~TDecoder() = default;
  // Zeroes the output, decodes into it, and returns the input bytes used
  // (where the format's rows end inside the data: Targa, CUT).
  size_t Decode(std::span<const uint8_t> input, std::span<uint8_t> output);
  virtual void DecodeInit() {}
  virtual void DecodeEnd() {}
  // Packs `count` units of input into output; the bytes written. Only the
  // Targa decoder encodes.
  virtual size_t Encode(std::span<const uint8_t> input, uint32_t count, std::span<uint8_t> output);
  // Output bytes the last Decode wrote, for the byte-loop decoders (run-length
  // and LZW), inflate and the fax decoders (whole rows): less than the
  // output's size means the data ended early.
  size_t Written() const { return written_; }
  // Whether the last Decode stopped at data its scheme has no meaning for
  // (an LZW code not yet in the table, a fax code word no table holds): the
  // output after that point is lost, whatever Written says.
  bool Damaged() const { return damaged_; }

protected:
  virtual size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) = 0;
  size_t written_ = 0;
  bool damaged_ = false;
};

// Truevision run-length packets of 8, 15, 16, 24 or 32-bit pixels; other
// depths decode nothing.
class TTargaRLEDecoder : public TDecoder {
public:
  explicit TTargaRLEDecoder(uint32_t pixelDepth) : depth_(pixelDepth) {}
  size_t Encode(std::span<const uint8_t> input, uint32_t count, std::span<uint8_t> output) override;

protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;

private:
  size_t pixelBytes() const;
  uint32_t depth_;
};

// TIFF LZW: codes most significant bit first, early change of the code width.
class TTIFFLZWDecoder : public TDecoder {
protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;
};

class TPackbitsRLEDecoder : public TDecoder {
protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;
};

class TPCXRLEDecoder : public TDecoder {
protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;
};

// SGI run-length of 8-bit bytes or 16-bit big-endian words (copied in file order).
class TSGIRLEDecoder : public TDecoder {
public:
  explicit TSGIRLEDecoder(uint8_t sampleBits) : sampleBits_(sampleBits) {}

protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;

private:
  uint8_t sampleBits_;
};

// One row: a 2-byte count, then packets up to a 0 byte; the input used ends
// behind that byte.
class TCUTRLEDecoder : public TDecoder {
protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;
};

class TPSPRLEDecoder : public TDecoder {
protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;
};

// GIF LZW: codes least significant bit first. Initial code sizes above 11
// cannot be held in a 12-bit table and decode nothing.
class TGIFLZWDecoder : public TDecoder {
public:
  explicit TGIFLZWDecoder(uint8_t initialCodeSize) : codeSize_(initialCodeSize) {}

protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;

private:
  uint8_t codeSize_;
};

class TRLADecoder : public TDecoder {
protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;
};

// ---------------------------------------------------------------------------
// One-dimensional T.4 fax decoding into 1-bit rows (1 = black), most
// significant bit first.
class TCCITTDecoder : public TDecoder {
public:
  // wordAligned: each row's codes start on an even byte of the input.
  TCCITTDecoder(uint32_t faxOptions, bool reverseBitOrder, bool wordAligned, uint32_t rowWidth);
  uint32_t FaxOptions() const { return faxOptions_; }

protected:
  struct State {
    int32_t next[2] = {0, 0};
    int32_t run = 0;
  };
  void startInput(std::span<const uint8_t> input, std::span<uint8_t> output);
  bool bitsLeft() const { return unreadBits_ > 0 || inputLeft_ > 0; }
  int peekBit();
  int readBit();
  int32_t readRun();
  bool writeRunBits(uint32_t n);
  void finishRow();
  // Where the bit reader stands, to go back to.
  struct Mark {
    const uint8_t* in;
    size_t inputLeft;
    uint8_t inputByte, nextBitMask, unreadBits;
  };
  Mark mark() const;
  void rewind(const Mark& m);

  uint32_t faxOptions_;
  bool whiteRun_ = false;
  bool reverseBitOrder_;
  bool wordAligned_;
  std::vector<State> whiteTree_, blackTree_;
  uint32_t rowWidth_;
  // Bit reader.
  std::vector<uint8_t> reversed_;
  const uint8_t* in_ = nullptr;
  size_t inputLeft_ = 0, inputSize_ = 0;
  uint8_t inputByte_ = 0, nextBitMask_ = 0, unreadBits_ = 0;
  // Output writer.
  std::span<uint8_t> out_;
  size_t outPos_ = 0, rowStart_ = 0;
  uint8_t freeBits_ = 8;
  uint32_t pixelsLeft_ = 0;
};

// Group 3 rows introduced by end-of-line codes.
class TCCITTFax3Decoder : public TCCITTDecoder {
public:
  using TCCITTDecoder::TCCITTDecoder;

protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;

private:
  // Reads the end of line before a row; false when other bits stand there.
  bool startRow(bool first);
};

// Modified Huffman rows, byte aligned, without end-of-line codes.
class TCCITTMHDecoder : public TCCITTDecoder {
public:
  using TCCITTDecoder::TCCITTDecoder;

protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;
};

// ---------------------------------------------------------------------------
// Inflate through zlib. With resetPerCall every Decode starts a fresh stream;
// without, one stream runs across the calls and ends for good at its end or
// at an error (LastResult then says which).
class TLZ77Decoder : public TDecoder {
public:
  TLZ77Decoder(int flushValue, bool resetPerCall);
  ~TLZ77Decoder() override;
  void DecodeInit() override;
  void DecodeEnd() override;
  size_t InputLeft() const { return inputLeft_; }
  size_t OutputLeft() const { return outputLeft_; }
  int LastResult() const { return lastResult_; }

protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;

private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  int lastResult_ = 0;
  int flush_;
  bool resetPerCall_;
  size_t inputLeft_ = 0, outputLeft_ = 0;
};

// JPEG-compressed TIFF strips through libjpeg, checked against the picture's
// header record (read, never owned).
class TTIFFJPEGDecoder : public TDecoder {
public:
  explicit TTIFFJPEGDecoder(const TImageProperties& properties);
  ~TTIFFJPEGDecoder() override;
  void DecodeInit() override;
  void DecodeEnd() override;

protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ThunderScan 4-bit data, two pixels per byte, high nibble first.
class TThunderDecoder : public TDecoder {
public:
  explicit TThunderDecoder(uint32_t rowWidth) : rowWidth_(rowWidth) {}

protected:
  size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) override;

private:
  uint32_t rowWidth_;
};
