#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "imaging/core/zlib_streams.h"

namespace {

std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 12345;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>((i % 7 == 0) ? (s >> 24) : (i & 0x3F));
  }
  return v;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, uint8_t level, TMemoryStream& out) {
  {
    TZCompressionStream z(&out, level);
    z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  auto b = out.Bytes();
  return {b.begin(), b.end()};
}

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message;
  }
  return "no exception";
}

}  // namespace

TEST(IEZlibStreams, EmptyStreams) {
  TMemoryStream m;
  EXPECT_EQ(Compress({}, 2, m), (std::vector<uint8_t>{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  TMemoryStream stored;
  auto s = Compress({}, 0, stored);
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[0], 0x78);
  EXPECT_EQ(s[1], 0x01);
}

TEST(IEZlibStreams, RoundTripEveryLevel) {
  const auto data = Sample(300000);
  for (uint8_t level = 0; level <= 3; ++level) {
    TMemoryStream m;
    m.WriteBuffer("HEAD", 4);  // compressed data starts after other data
    int progress = 0;
    {
      TZCompressionStream z(&m, level);
      z.OnProgress = [&](TObject*) { ++progress; };
      z.WriteBuffer(data.data(), 1000);
      EXPECT_EQ(z.Seek(0, soCurrent), 1000);
      z.WriteBuffer(data.data() + 1000, static_cast<int64_t>(data.size()) - 1000);
      EXPECT_THROW(z.Read(nullptr, 1), EZCompressionError);
    }
    if (level == 0) {
      EXPECT_GT(progress, 0);
    }
    m.WriteBuffer("TAIL", 4);

    m.SetPosition(4);
    TZDecompressionStream d(&m);
    std::vector<uint8_t> back(data.size());
    d.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, data) << int(level);
    uint8_t extra;
    EXPECT_EQ(d.Read(&extra, 1), 0);
    char tail[4];
    m.ReadBuffer(tail, 4);  // the source stands right after the zlib data
    EXPECT_EQ(std::string(tail, 4), "TAIL");

    const auto block = std::vector<uint8_t>(m.Bytes().begin() + 4, m.Bytes().end() - 4);
    const int64_t size = static_cast<int64_t>(data.size());
    EXPECT_EQ(InflateBuffer(block.data(), static_cast<int64_t>(block.size()), 0, size), data);
    EXPECT_EQ(InflateBuffer(block.data(), static_cast<int64_t>(block.size()), size, size), data);
  }
}

TEST(IEZlibStreams, DecompressionSeeks) {
  const auto data = Sample(50000);
  TMemoryStream m;
  m.WriteBuffer("prefix", 6);
  Compress(data, 2, m);
  m.SetPosition(6);
  TZDecompressionStream d(&m);
  uint8_t buf[20];
  d.ReadBuffer(buf, 20);
  EXPECT_EQ(d.Seek(0, soCurrent), 20);
  EXPECT_EQ(Message([&] { d.Seek(10, soBeginning); }), "EZDecompressionError: Invalid ZStream operation!");
  // The position set to itself moves nothing.
  EXPECT_EQ(d.Seek(20, soBeginning), 20);
  const struct {
    int64_t offset;
    int origin;
  } refused[] = {{-1, soCurrent}, {5, soEnd}, {-5, soEnd}, {-1, soBeginning}};
  for (const auto& r : refused)
    EXPECT_EQ(Message([&] { d.Seek(r.offset, r.origin); }), "EZDecompressionError: Invalid ZStream operation!")
        << r.offset << " from " << r.origin;
  EXPECT_EQ(d.Seek(0, soCurrent), 20);
  EXPECT_EQ(d.Seek(100, soBeginning), 100);
  EXPECT_EQ(d.Seek(5, soCurrent), 105);
  d.ReadBuffer(buf, 1);
  EXPECT_EQ(buf[0], data[105]);
  // Rewinding starts again where the zlib data began, not at the source's start.
  EXPECT_EQ(d.Seek(0, soBeginning), 0);
  d.ReadBuffer(buf, 20);
  EXPECT_TRUE(std::equal(buf, buf + 20, data.begin()));
  d.Seek(0, soBeginning);
  EXPECT_EQ(d.Size(), 50000);  // size works from the start
  EXPECT_EQ(d.Seek(0, soEnd), 50000);
  EXPECT_THROW(d.Seek(10, soCurrent), EReadError);  // past the end
  EXPECT_EQ(Message([&] { d.Write("x", 1); }), "EZDecompressionError: Invalid ZStream operation!");
}

TEST(IEZlibStreams, DamagedDataRaisesWithZlibTexts) {
  const auto data = Sample(20000);
  TMemoryStream m;
  const auto good = Compress(data, 3, m);

  auto badHeader = good;
  badHeader[0] = 0x12;
  EXPECT_EQ(Message([&] { InflateBuffer(badHeader.data(), static_cast<int64_t>(badHeader.size()), 0, 1 << 20); }),
            "EZDecompressionError: data error");
  TMemoryStream src;
  src.WriteBuffer(badHeader.data(), static_cast<int64_t>(badHeader.size()));
  src.SetPosition(0);
  TZDecompressionStream d(&src);
  uint8_t buf[16];
  EXPECT_EQ(Message([&] { d.Read(buf, 16); }), "EZDecompressionError: data error");

  const std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2));
  EXPECT_EQ(Message([&] { InflateBuffer(truncated.data(), static_cast<int64_t>(truncated.size()), 0, 1 << 20); }),
            "EZDecompressionError: buffer error");

  // A header asking for a preset dictionary cannot be satisfied.
  const uint8_t dict[] = {0x78, 0xBB, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(Message([&] { InflateBuffer(dict, sizeof dict, 0, 1 << 20); }), "EZDecompressionError: data error");

  // The output cap stops a tiny block that inflates hugely.
  const std::vector<uint8_t> zeros(4 << 20, 0);
  TMemoryStream bomb;
  const auto packed = Compress(zeros, 3, bomb);
  EXPECT_LT(packed.size(), 10000u);
  EXPECT_EQ(Message([&] { InflateBuffer(packed.data(), static_cast<int64_t>(packed.size()), 0, 1 << 20); }),
            "EZDecompressionError: buffer error");
  EXPECT_EQ(InflateBuffer(packed.data(), static_cast<int64_t>(packed.size()), 0, 4 << 20).size(), zeros.size());
}

TEST(IEZlibStreams, SharedDestinationAndExplicitFinish) {
  TMemoryStream m;
  TZCompressionStream a(&m, 1);
  a.WriteBuffer("aaaa", 4);
  m.WriteBuffer("junk", 4);  // someone else moved the destination
  a.WriteBuffer("bbbb", 4);
  a.Finish();
  EXPECT_EQ(Message([&] { a.WriteBuffer("c", 1); }), "EZCompressionError: Invalid ZStream operation!");
  const auto bytes = std::vector<uint8_t>(m.Bytes().begin(), m.Bytes().end());
  const auto out = InflateBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), 0, 8);
  EXPECT_EQ(std::string(out.begin(), out.end()), "aaaabbbb");
}

TEST(IEZlibStreams, CutSourceIsReportedNotTakenForTheEnd) {
  const auto data = Sample(100000);
  TMemoryStream m;
  const auto good = Compress(data, 2, m);
  // Cut inside the deflate data, inside the checksum, and just before it.
  const size_t cuts[] = {good.size() / 2, good.size() - 2, good.size() - 4};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    TMemoryStream src;
    src.WriteBuffer(good.data(), static_cast<int64_t>(cut));
    src.SetPosition(0);
    TZDecompressionStream d(&src);
    std::vector<uint8_t> buf(data.size() + 1);
    // Whatever precedes the cut is delivered, then the cut is raised rather
    // than a quiet 0 that a reader would take for the end of the data.
    const int64_t got = d.Read(buf.data(), static_cast<int64_t>(buf.size()));
    EXPECT_LE(got, static_cast<int64_t>(data.size()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got, data.begin()));
    EXPECT_EQ(Message([&] { d.Read(buf.data(), 1); }), "EZDecompressionError: buffer error");
  }
  // The complete stream ends quietly.
  TMemoryStream src;
  src.WriteBuffer(good.data(), static_cast<int64_t>(good.size()));
  src.SetPosition(0);
  TZDecompressionStream d(&src);
  std::vector<uint8_t> buf(data.size() + 1);
  EXPECT_EQ(d.Read(buf.data(), static_cast<int64_t>(buf.size())), static_cast<int64_t>(data.size()));
  EXPECT_EQ(d.Read(buf.data(), 1), 0);
}

namespace {

// A destination that takes nothing, as a full disk does.
class TRefusingStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, int) override { return 0; }
};

}  // namespace

TEST(IEZlibStreams, FinishReportsADestinationThatTakesNothing) {
  TRefusingStream full;
  TZCompressionStream small(&full, 2);
  small.WriteBuffer("abc", 3);  // still inside the stream's own buffer
  EXPECT_THROW(small.Finish(), EWriteError);

  const auto data = Sample(200000);
  TRefusingStream full2;
  TZCompressionStream big(&full2, 0);
  EXPECT_THROW(big.WriteBuffer(data.data(), static_cast<int64_t>(data.size())), EWriteError);
  // Destroying a stream whose destination failed raises nothing.
}

// The level byte picks zlib's level (its header's second byte tells which),
// a level past 3 is the best; zlib's results carry their own words; the
// decompression stream reports each block it takes from the source.
TEST(IEZlibStreams, LevelsMessagesAndReadProgress) {
  const struct { uint8_t level, flags; } levels[] = {{0, 0x01}, {1, 0x01}, {2, 0x9C}, {3, 0xDA}, {200, 0xDA}};
  const auto data = Sample(200000);
  for (const auto& l : levels) {
    TMemoryStream m;
    const auto out = Compress(data, l.level, m);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[1], l.flags) << int(l.level);
    if (l.level == 1) {
      EXPECT_LT(out.size(), data.size());  // 1 compresses, 0 stores
    }
    if (l.level == 0) {
      EXPECT_GT(out.size(), data.size());
    }
  }
  const struct { int code; const char* text; } texts[] = {
      {-1, "file error"}, {-2, "stream error"}, {-3, "data error"}, {-4, "insufficient memory"},
      {-5, "buffer error"}, {-6, "incompatible version"}};
  for (const auto& t : texts) EXPECT_STREQ(IEZlibErrorText(t.code), t.text);

  TMemoryStream m;
  const auto stored = Compress(data, 0, m);  // larger than three source blocks
  m.SetPosition(0);
  TZDecompressionStream d(&m);
  int reads = 0;
  d.OnProgress = [&](TObject* sender) {
    EXPECT_EQ(sender, &d);
    ++reads;
  };
  std::vector<uint8_t> back(data.size());
  d.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);
  EXPECT_EQ(reads, int((stored.size() + TCustomZStream::BlockSize - 1) / TCustomZStream::BlockSize));
}

// A progress handler may move the stream's destination or source (another
// stream sharing it, a peek at its start) or write or read the very stream it
// is told about: the data comes out whole and in the order it was handed over.
TEST(IEZlibStreams, ProgressHandlersMovingTheTargetOrReEnteringTheStream) {
  const auto data = Sample(400000);
  for (const bool reenter : {false, true}) {
    SCOPED_TRACE(reenter ? "handler writes to the stream" : "handler moves the destination");
    TMemoryStream m;
    m.WriteBuffer("head", 4);
    const std::vector<uint8_t> extra = {'X', 'Y', 'Z'};
    int64_t at = -1;  // where the handler's bytes go in the data
    {
      TZCompressionStream z(&m, 1);
      int calls = 0;
      z.OnProgress = [&](TObject*) {
        if (++calls != 1) return;
        if (reenter) {
          at = z.Seek(0, soCurrent);
          z.WriteBuffer(extra.data(), 3);
        } else {
          m.SetPosition(0);
        }
      };
      z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
      EXPECT_GE(calls, 2);  // the stream went on after the handler
    }
    std::vector<uint8_t> expected = data;
    if (reenter) {
      ASSERT_GE(at, 0);
      expected.insert(expected.begin() + at, extra.begin(), extra.end());
    }
    m.SetPosition(4);
    TZDecompressionStream d(&m);
    std::vector<uint8_t> out(expected.size() + 10);
    EXPECT_EQ(d.Read(out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(expected.size()));
    out.resize(expected.size());
    EXPECT_TRUE(out == expected);
    auto bytes = m.Bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "head");
  }
  // Reading: the source moved by the handler, and a read inside the handler
  // taking the next bytes.
  TMemoryStream m;
  m.WriteBuffer("head", 4);
  Compress(data, 1, m);
  const std::vector<uint8_t> tail = {'T', 'A', 'I', 'L'};
  m.WriteBuffer(tail.data(), 4);
  for (const bool reenter : {false, true}) {
    SCOPED_TRACE(reenter ? "handler reads from the stream" : "handler moves the source");
    m.SetPosition(4);
    TZDecompressionStream d(&m);
    std::vector<uint8_t> inner;
    int calls = 0;
    d.OnProgress = [&](TObject*) {
      if (++calls != 1) return;
      if (reenter) {
        inner.resize(10);
        EXPECT_EQ(d.Read(inner.data(), 10), 10);
      } else {
        m.SetPosition(0);
      }
    };
    std::vector<uint8_t> out(data.size() + 10);
    const int64_t got = d.Read(out.data(), static_cast<int64_t>(out.size()));
    EXPECT_GE(calls, 2);  // the stream went on after the handler
    EXPECT_EQ(got + static_cast<int64_t>(inner.size()), static_cast<int64_t>(data.size()));
    out.resize(static_cast<size_t>(got));
    if (reenter) {
      // The handler's bytes come between what the outer read had and what it took after.
      auto it = std::search(data.begin(), data.end(), inner.begin(), inner.end());
      ASSERT_NE(it, data.end());
      const auto split = it - data.begin();
      std::vector<uint8_t> joined(out.begin(), out.begin() + split);
      joined.insert(joined.end(), inner.begin(), inner.end());
      joined.insert(joined.end(), out.begin() + split, out.end());
      EXPECT_TRUE(joined == data);
    } else {
      EXPECT_TRUE(out == data);
    }
    uint8_t after[4] = {};
    EXPECT_EQ(m.Read(after, 4), 4);
    EXPECT_TRUE(std::equal(after, after + 4, tail.begin()));
  }
}
