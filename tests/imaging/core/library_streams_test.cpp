/*
 * Checks the library's streams and its small containers by writing known bytes and comparing
 * sizes, positions, return values and exceptions with figures worked out by hand. The fixture
 * gives each test its own folder, though only the wide file stream uses it; the other tests work
 * in memory. A short read or a refused write mostly shows as a return value, while opening
 * failures and broken length prefixes raise typed exceptions. The container tests follow capacity,
 * chaining and row layout step by step, so their statements depend on the order they stand in.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <type_traits>

#include "imaging/core/streams.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace {

class IELibraryStreams : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps runs going on at the same time out of each other's files.
    dir_ = TempDirectory() + "ie_streams_" + IntToStr(::getpid()) + "/";
    ForceDirectories(dir_);
  }
  void TearDown() override {
    std::vector<TDirEntry> entries;
    ListDirectory(dir_, entries);
    // rmdir takes only an empty folder, so the files have to go first.
    for (const auto& e : entries) DeleteFile(dir_ + e.Name);
    ::rmdir(dir_.c_str());
  }
  std::string dir_;
};

}  // namespace

TEST_F(IELibraryStreams, WideFileStreamCreatesOpensAndReportsErrors) {
  const std::string name = dir_ + "bild \xC3\xA4\xE2\x82\xAC.dat";  // non-ASCII name
  const std::u16string wide = Utf8ToUtf16(name);
  {
    // Each stream lives in its own block, so that it is closed before the next one opens the same
    // file.
    TIEWideFileStream s(wide, IEFileModeCreate);
    s.WriteBuffer("abcdef", 6);
  }
  {
    TIEWideFileStream s(wide, IEFileModeCreate);  // create replaces
    s.WriteBuffer("xy", 2);
  }
  {
    // Size 2 proves that the second create dropped the six old bytes; writing over them would have
    // left "xycdef".
    TIEWideFileStream s(wide, 0);  // read, compatible sharing
    EXPECT_EQ(s.Size(), 2);
    char buf[2];
    s.ReadBuffer(buf, 2);
    EXPECT_EQ(std::string(buf, 2), "xy");
    // Writing through a read-only stream returns 0 bytes and raises nothing.
    EXPECT_EQ(s.Write("z", 1), 0);
  }
  {
    TIEWideFileStream s(wide, 64 + 2);  // read/write, deny none
    // The file holds "xy", so appending "!" at the end makes the 3 bytes checked below.
    s.Seek(0, soEnd);
    s.WriteBuffer("!", 1);
  }
  EXPECT_EQ(*FileSize(name), 3);

  const std::string missing = dir_ + "missing.dat";
  try {
    TIEWideFileStream s(Utf8ToUtf16(missing), 0);
    FAIL();
  } catch (const EFOpenError& e) {
    // A result of 0 from rfind with start 0 means "begins with"; whatever follows the prefix is
    // left open.
    EXPECT_EQ(e.Message.rfind("Cannot open file \"" + missing + "\". ", 0), 0u) << e.Message;
  }
  // Access 3 or sharing above 64 is refused before anything is opened.
  EXPECT_THROW(TIEWideFileStream(wide, 3), EFOpenError);
  // 80 is 64 + 16: its access part is a valid read, so the sharing part alone causes the refusal.
  EXPECT_THROW(TIEWideFileStream(wide, 80), EFOpenError);
  try {
    // The parent folder does not exist, and a failed create raises a different type from a failed
    // open.
    TIEWideFileStream s(Utf8ToUtf16(dir_ + "no/such/dir.dat"), IEFileModeCreate);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message.rfind("Cannot create file \"", 0), 0u) << e.Message;
  }
}

TEST_F(IELibraryStreams, MemoryAndPassThroughStreams) {
  const char data[] = "0123456789";
  TIEMemStream m(data, 10);
  char buf[4] = {};
  EXPECT_EQ(m.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(m.Write("x", 1), 0);
  // The size of a memory stream is fixed: the call is ignored and Size stays 10.
  m.SetSize(2);
  EXPECT_EQ(m.Size(), 10);
  TIEMemStream negative(data, -5);
  EXPECT_EQ(negative.Size(), 0);

  // The wrapper starts where its source stands, at 4 after the read above, not at 0.
  TIEBufferedReadStream b(&m, 0, false);
  EXPECT_EQ(b.Position(), 4);
  b.Seek(8, soBeginning);
  EXPECT_EQ(m.Position(), 8);
  // From position 8 of 10 only two bytes remain, so asking for 4 gives 2.
  EXPECT_EQ(b.Read(buf, 4), 2);
  EXPECT_EQ(b.Size(), 10);
  try {
    b.Write("x", 1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "TIEBufferedReadStream cannot write!");
  }
}

TEST_F(IELibraryStreams, StreamStringsRejectBadLengths) {
  TMemoryStream m;
  IEWriteStreamString(m, "hello");
  IEWriteStreamString(m, "");
  // A string is stored as a 4-byte length and its characters, without a terminator; the empty one
  // is the length alone.
  EXPECT_EQ(m.Size(), 4 + 5 + 4);
  m.SetPosition(0);
  std::string s = "old";
  IEReadStreamString(m, s);
  EXPECT_EQ(s, "hello");
  // The target still holds "hello", so a zero length has to clear it.
  IEReadStreamString(m, s);
  EXPECT_EQ(s, "");

  struct Case {
    int32_t length;
    // A negative length, one byte more than is there (6 against 5), and a length far too great to
    // reserve on trust.
    int extraBytes;
  } cases[] = {{-1, 0}, {6, 5}, {0x7FFFFFFF, 3}};
  for (const auto& c : cases) {
    TMemoryStream bad;
    bad.WriteBuffer(&c.length, 4);
    for (int i = 0; i < c.extraBytes; ++i) bad.WriteBuffer("a", 1);
    bad.SetPosition(0);
    std::string t = "keep";
    try {
      IEReadStreamString(bad, t);
      FAIL() << c.length;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message, "Stream read error");
    }
    // The target changes only once the whole string has been read.
    EXPECT_EQ(t, "keep");
  }
  TMemoryStream truncated;
  // Two bytes cannot fill the 4-byte length itself.
  truncated.WriteBuffer("\x01\x00", 2);
  truncated.SetPosition(0);
  EXPECT_THROW(IEReadStreamString(truncated, s), EReadError);
}

TEST_F(IELibraryStreams, CheckedWritesAndTextLines) {
  TMemoryStream m;
  bool failed = false;
  IEStreamWriteChecked(m, failed, "abc", 3);
  EXPECT_FALSE(failed);
  IEWriteTextLine(m, "line");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 9), "abcline\r\n");

  const char ro[] = "x";
  TIEMemStream readOnly(ro, 1);
  IEStreamWriteChecked(readOnly, failed, "abc", 3);
  EXPECT_TRUE(failed);
  // This write succeeds, yet the flag stays set, so a caller can make many writes and look at it
  // once at the end.
  IEStreamWriteChecked(m, failed, "d", 1);
  EXPECT_TRUE(failed);  // never reset
}

TEST(IESmallClasses, ByteArrayGrowsAndShrinksByItsStep) {
  TIEByteArray a(100);
  EXPECT_EQ(a.Capacity(), 100);
  // Growth takes the new size plus one step: 150 + 100 = 250.
  a.SetSize(150);
  EXPECT_EQ(a.Capacity(), 250);
  a.SetSize(200);
  EXPECT_EQ(a.Capacity(), 250);
  a.SetSize(160);  // not below capacity - step
  EXPECT_EQ(a.Capacity(), 250);
  // 100 lies below 250 - 100 = 150, so the block shrinks to 100 + 100 = 200.
  a.SetSize(100);
  EXPECT_EQ(a.Capacity(), 200);
  a.SetSize(0);
  a.AppendByte(7);
  EXPECT_EQ(a.Size(), 1);
  EXPECT_EQ(a.Data()[0], 7);

  const char data[] = "abcdef";
  TIEMemStream m(data, 6);
  EXPECT_EQ(a.AppendFromStream(m, 4), 4);
  // Two of the six bytes are left; the return value and the size count those, giving 1 + 4 + 2 =
  // 7.
  EXPECT_EQ(a.AppendFromStream(m, 10), 2);
  EXPECT_EQ(a.Size(), 7);
  EXPECT_EQ(std::memcmp(a.Data() + 1, "abcdef", 6), 0);
}

// Counts near the 32-bit limit: a size whose capacity cannot be held is
// refused unchanged, and a count larger than the stream grows by what came.
TEST(IESmallClasses, ByteArrayAtTheIntegerLimit) {
  TIEByteArray a(100);
  a.SetSize(10);
  // INT32_MAX plus the step of 100 does not fit in 32 bits.
  EXPECT_THROW(a.SetSize(INT32_MAX), EOutOfMemory);
  EXPECT_EQ(a.Size(), 10);
  EXPECT_EQ(a.Capacity(), 100);
  const char data[] = "abcdef";
  TIEMemStream m(data, 6);
  // 10 + (INT32_MAX - 5) would overflow too, but here the stream's 6 bytes decide the new size.
  EXPECT_EQ(a.AppendFromStream(m, INT32_MAX - 5), 6);
  EXPECT_EQ(a.Size(), 16);
  EXPECT_EQ(std::memcmp(a.Data() + 10, "abcdef", 6), 0);
  EXPECT_LE(a.Capacity(), 16 + 65536 + 100);
}

TEST(IESmallClasses, RecordList) {
  TIERecordList l(4);
  int32_t v = 11;
  EXPECT_EQ(l.AddItem(&v), 0);
  v = 22;
  EXPECT_EQ(l.AddItem(&v), 1);
  v = 33;
  l.AddItem(&v);
  // Adding an item sets bit 0 of the flags; Clear below resets them.
  EXPECT_EQ(l.ModifiedFlags() & 1, 1);
  // Indices outside 0..2 are ignored.
  l.Delete(-1);
  l.Delete(3);
  EXPECT_EQ(l.Count(), 3);
  l.Delete(1);
  ASSERT_EQ(l.Count(), 2);
  int32_t got;
  // Deleting index 1 moved the third record, 33, down into its place.
  std::memcpy(&got, l.ItemAddress(1), 4);
  EXPECT_EQ(got, 33);
  TIEList copy;
  copy.Assign(&l);
  // Assigning null leaves the copied list as it was.
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.ItemBytes(), 4);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.ModifiedFlags(), 0);
  TIERecordList negative(-4);  // an impossible item size holds nothing
  negative.SetCount(3);
  EXPECT_EQ(negative.ItemBytes(), 0);
  EXPECT_EQ(negative.Count(), 3);
}

// Both own what they point to: a copy would free it twice.
static_assert(!std::is_copy_constructible_v<THash1> && !std::is_copy_assignable_v<THash1>);
static_assert(!std::is_copy_constructible_v<TIEWorkBitmap> && !std::is_copy_assignable_v<TIEWorkBitmap>);

TEST(IESmallClasses, HashSetChains) {
  THash1 h(13);
  // The constructor takes a number of bits: 2 to the 13th is 8192 buckets.
  EXPECT_EQ(h.BucketCount(), 8192);
  EXPECT_TRUE(h.Add(5));
  EXPECT_FALSE(h.Add(5));
  int32_t bucket;
  THash1Item* item;
  // 5 + 8192 has the same low 13 bits as 5, so both values share bucket 5 and are told apart by
  // the stored value.
  EXPECT_TRUE(h.Insert(5 + 8192, bucket, item));
  EXPECT_EQ(bucket, 5);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Value(), 5 + 8192);
  EXPECT_TRUE(h.Add(5 + 2 * 8192));
  EXPECT_FALSE(h.Add(5 + 8192));
  EXPECT_TRUE(h.Contains(5));
  EXPECT_TRUE(h.Contains(5 + 2 * 8192));
  EXPECT_FALSE(h.Contains(6));
  // The two refused duplicates are not counted.
  EXPECT_EQ(h.Count(), 3);
}

TEST(IESmallClasses, WorkBitmapAndOptionRecords) {
  TIEWorkBitmap w(10, 3, 24);
  // 10 pixels of 24 bits are 30 bytes, padded to a multiple of 4.
  EXPECT_EQ(w.RowLength(), 32);
  ASSERT_NE(w.Bits(), nullptr);
  // Rows are stored bottom-up: row 0 has the highest address, one row length above row 1.
  EXPECT_EQ(w.Scanline(0) - w.Scanline(1), 32);
  std::memset(w.Scanline(0), 1, 32);
  TIEScrollBarParams sb;
  EXPECT_EQ(sb.LineStep, -1);
  EXPECT_EQ(sb.PageStep, -1);
  EXPECT_TRUE(sb.Tracking);
  TIEMouseWheelParams mw;
  EXPECT_EQ(mw.Action, 2);
  EXPECT_EQ(mw.Variation, 1);
  EXPECT_EQ(mw.Value, 8);
}

// The scratch bitmap keeps its block when asked for what it has, and takes the
// new row length otherwise; the wheel's remaining defaults.
TEST(IESmallClasses, WorkBitmapReallocatesOnlyForANewShape) {
  TIEWorkBitmap w(10, 3, 24);
  uint8_t* const first = w.Bits();
  w.Allocate(10, 3, 24);
  EXPECT_EQ(w.Bits(), first);
  w.Allocate(9, 3, 1);
  // 9 pixels of one bit need 2 bytes, padded to 4; rows 0 and 2 then lie 8 bytes apart.
  EXPECT_EQ(w.RowLength(), 4);
  EXPECT_EQ(w.BitsPerPixel(), 1);
  EXPECT_EQ(w.Scanline(0) - w.Scanline(2), 8);
  // A picture without width gets no block at all.
  TIEWorkBitmap empty(0, 5, 24);
  EXPECT_EQ(empty.Bits(), nullptr);
  TIEMouseWheelParams mw;
  EXPECT_FALSE(mw.InvertDirection);
  EXPECT_EQ(mw.ZoomPosition, 0);
}
