/*
 * Exercises reading and writing of integers and text in both byte orders, the limits on row size
 * and pixel count, and gathering bytes from streams that deliver little at a time or fail. A
 * shared six-byte array feeds the readers and the streams. Most reader checks start on a new
 * reader, because a failure sticks to the reader that met it.
 */
#include "platform/byte_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "platform/sysutils.h"

namespace {

// Each value is its index plus one, so a result shows which bytes were taken: a little-endian
// 16-bit read at 0 gives 0x0201.
const std::array<uint8_t, 6> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

TEST(ByteReader, WidthsAndOrders) {
  struct Case {
    const char* name;
    uint32_t (*read)(TByteReader&);
    uint32_t expected;
    size_t consumed;
  };
  const Case cases[] = {
      {"U8", [](TByteReader& r) -> uint32_t { return r.U8(); }, 0x01, 1},
      {"U16LE", [](TByteReader& r) -> uint32_t { return r.U16LE(); }, 0x0201, 2},
      {"U16BE", [](TByteReader& r) -> uint32_t { return r.U16BE(); }, 0x0102, 2},
      {"U32LE", [](TByteReader& r) -> uint32_t { return r.U32LE(); }, 0x04030201, 4},
      {"U32BE", [](TByteReader& r) -> uint32_t { return r.U32BE(); }, 0x01020304, 4},
      {"U16 by flag", [](TByteReader& r) -> uint32_t { return r.U16(true); }, 0x0102, 2},
      {"U32 by flag", [](TByteReader& r) -> uint32_t { return r.U32(false); }, 0x04030201, 4},
  };
  for (const auto& c : cases) {
    // A new reader for each case, so that Position() equals the bytes this one read consumed.
    TByteReader r(kBytes);
    EXPECT_EQ(c.read(r), c.expected) << c.name;
    EXPECT_EQ(r.Position(), c.consumed) << c.name;
    EXPECT_FALSE(r.Failed()) << c.name;
  }
  TByteReader r(kBytes);
  r.Skip(2);
  EXPECT_EQ(r.I16BE(), 0x0304);
  EXPECT_EQ(r.I8(), 5);
}

TEST(ByteReader, PastTheEndGivesZerosAndStaysFailed) {
  TByteReader r(kBytes);
  r.Skip(4);
  EXPECT_EQ(r.U32LE(), 0u);  // only two bytes left
  EXPECT_TRUE(r.Failed());
  // The failed read uses up the two bytes it could not return.
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_EQ(r.U8(), 0u);  // sticky, even for a read that would have fitted before
  EXPECT_TRUE(r.Failed());

  TByteReader b(kBytes);
  uint8_t out[8];
  // The 0xAA fill proves that the zeros checked at out[6] and out[7] are written by the call, not
  // left over.
  std::memset(out, 0xAA, sizeof out);
  b.Bytes(out, sizeof out);
  EXPECT_TRUE(b.Failed());
  EXPECT_EQ(out[5], 6);
  EXPECT_EQ(out[6], 0);
  EXPECT_EQ(out[7], 0);

  TByteReader v(kBytes);
  // The vector form returns nothing when short, while the buffer form above keeps the six bytes
  // that exist.
  EXPECT_TRUE(v.Bytes(7).empty());
  EXPECT_TRUE(v.Failed());

  TByteReader s(kBytes);
  EXPECT_FALSE(s.Seek(7));
  EXPECT_TRUE(s.Failed());
  TByteReader huge(kBytes);
  huge.Skip(SIZE_MAX);  // no wrap-around of the position
  EXPECT_TRUE(huge.Failed());
  EXPECT_EQ(huge.U8(), 0u);
}

TEST(ByteReader, SubReadersAreBoundedToTheirChunk) {
  TByteReader r(kBytes);
  r.Skip(1);
  TByteReader chunk = r.Sub(2);
  EXPECT_EQ(r.Position(), 3u);
  EXPECT_EQ(chunk.U16BE(), 0x0203);
  EXPECT_EQ(chunk.U8(), 0u);  // the chunk ends; the parent's bytes are not reachable
  EXPECT_TRUE(chunk.Failed());
  EXPECT_FALSE(r.Failed());
  EXPECT_EQ(r.U8(), 4);

  TByteReader t(kBytes);
  t.Skip(4);
  // From position 4 only 05 06 remain. The parent fails at once; the sub-reader is merely marked
  // truncated and fails on its first read past those two.
  TByteReader cut = t.Sub(10);  // a chunk longer than the data
  EXPECT_TRUE(t.Failed());
  EXPECT_TRUE(cut.Truncated());
  EXPECT_EQ(cut.U16LE(), 0x0605);  // the bytes that exist are still read
  EXPECT_FALSE(cut.Failed());
  EXPECT_EQ(cut.U8(), 0u);
  EXPECT_TRUE(cut.Failed());

  const uint8_t text[] = {'a', 'b', 0, 'c'};
  TByteReader tx(text, sizeof text);
  // Text ends at the zero byte, so the 'c' after it is dropped.
  EXPECT_EQ(tx.Text(4), "ab");
}

TEST(ByteReader, WriterRoundTrip) {
  TByteWriter w;
  w.U8(1);
  w.U16LE(0x0302);
  w.U16BE(0x0405);
  w.U32LE(0x09080706);
  w.U32BE(0x0A0B0C0D);
  w.Text("xyz", 5);
  // Offset 1 covers the two 16-bit values (bytes 1 to 4), which therefore read back as one 32-bit
  // number.
  w.PatchU32LE(1, 0xAABBCCDD);
  TByteReader r(w.Data());
  EXPECT_EQ(r.U8(), 1);
  EXPECT_EQ(r.U32LE(), 0xAABBCCDDu);
  EXPECT_EQ(r.U32LE(), 0x09080706u);
  EXPECT_EQ(r.U32BE(), 0x0A0B0C0Du);
  EXPECT_EQ(r.Text(5), "xyz");
  EXPECT_EQ(r.Remaining(), 0u);

  // Bytes 11 to 14 straddle the last 32-bit value and the text: a patch need not match a field.
  w.PatchU32BE(11, 0x11223344);
  TByteReader b(w.Data());
  b.Seek(11);
  EXPECT_EQ(b.U32BE(), 0x11223344u);
  // Three bytes are left at that offset and the patch needs four; it must raise, not grow the
  // data.
  EXPECT_THROW(w.PatchU32BE(w.Size() - 3, 0), std::out_of_range);
}

TEST(ByteReader, RowBytesAndPixelBudget) {
  EXPECT_EQ(IERowBytes(9, 1), 2);
  // The third argument is the row alignment in bytes: 72 bits are 9 bytes, rounded up to 12.
  EXPECT_EQ(IERowBytes(3, 24, 4), 12);
  EXPECT_EQ(IERowBytes(5, 4, 4), 4);
  EXPECT_EQ(IERowBytes(0, 8), -1);
  EXPECT_EQ(IERowBytes(-1, 8), -1);
  EXPECT_EQ(IERowBytes(int64_t(1) << 31, 8), -1);
  EXPECT_EQ(IERowBytes(int64_t(1) << 29, 32), -1);  // 2 GiB row

  EXPECT_TRUE(IEPixelBudget(4000, 3000));
  EXPECT_FALSE(IEPixelBudget(0, 10));
  EXPECT_FALSE(IEPixelBudget(10, -1));
  EXPECT_FALSE(IEPixelBudget(65536, 65536));
  EXPECT_FALSE(IEPixelBudget(int64_t(1) << 32, 1));
  // 1000 x 1000 uncompressed 24-bit needs 3 MB of file.
  EXPECT_FALSE(IEPixelBudget(1000, 1000, 1000, 24));
  // 1000 x 1000 x 3 is exactly 3,000,000, so a file of just the needed size passes.
  EXPECT_TRUE(IEPixelBudget(1000, 1000, 3'000'000, 24));
  EXPECT_TRUE(IEPixelBudget(1000, 1000, 1000, 0));  // unbounded compression

  TMemoryStream ms;
  ms.Write(kBytes.data(), kBytes.size());
  ms.SetPosition(2);
  auto got = IEReadStreamBytes(ms, 100);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], 3);
}

// Gives two bytes a call from kBytes, then raises where `failAt` is reached
// (never when it is past the end, which then reads as the end).
class PieceStream : public TStream {
public:
  explicit PieceStream(size_t failAt) : failAt_(failAt) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Tested before copying, so with failAt 4 two calls deliver four bytes and the third raises.
    if (pos_ >= failAt_) throw EReadError("Stream read error");
    const int64_t n = std::min<int64_t>({count, 2, static_cast<int64_t>(kBytes.size() - pos_)});
    std::memcpy(buffer, kBytes.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, int) override { return static_cast<int64_t>(pos_); }
  int64_t Size() override { return static_cast<int64_t>(kBytes.size()); }

private:
  size_t pos_ = 0;
  size_t failAt_;
};

TEST(ByteReader, StreamReadsGatherPiecesAndKeepWhatCameBeforeAFailure) {
  std::array<uint8_t, 8> out{};
  PieceStream whole(100);
  EXPECT_EQ(IEReadStreamUpTo(whole, out.data(), 5), 5);
  EXPECT_EQ(out[4], 5);
  PieceStream end(100);
  EXPECT_EQ(IEReadStreamUpTo(end, out.data(), 8), 6);

  PieceStream failing(4);
  int64_t got = 0;
  // The count comes back through `got`, since a call that raises returns no value.
  EXPECT_THROW(IEReadStreamUpTo(failing, out.data(), 6, got), EReadError);
  EXPECT_EQ(got, 4);
  PieceStream failingQuietly(4);
  // This form swallows the error and returns the bytes read before it.
  EXPECT_EQ(IEReadStreamBytes(failingQuietly, 6), std::vector<uint8_t>({1, 2, 3, 4}));
}

}  // namespace
