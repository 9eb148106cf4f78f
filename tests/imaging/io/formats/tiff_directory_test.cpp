/*
 * Checks the reading of TIFF directories against small files built in memory. A test describes
 * directories as lists of entries, the builder turns them into bytes, and a local loader puts
 * these in a memory stream, reads the header and then loads one directory by its index. The tag
 * readers work on the directory object, so they have entries to look at only after that load. Some
 * tests patch the built bytes or a loaded entry to reach damage that a plain description cannot
 * give. The stream probes, type sizes and dotted text need no loaded directory.
 */
#include "imaging/io/formats/tiff_directory.h"

#include <gtest/gtest.h>

#include "platform/byte_reader.h"
#include "tests/imaging/io/tiff_builder.h"

namespace {

using tiffb::Entry;
using tiffb::Ifd;

// Keeps the stream beside the directory read from it, so both live until the end of the test and
// values outside the entries can still be read.
struct Loaded {
  std::vector<uint8_t> bytes;
  TMemoryStream stream;
  TTIFFDirectory dir;
  uint32_t first = 0;
  explicit Loaded(std::vector<uint8_t> b) : bytes(std::move(b)) {
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and does not
    // compile in a constructor. `first` must be set here, as every Load starts its walk from it.
    EXPECT_TRUE(ReadTiffHeader(stream, 0, dir, first));
  }
  // Returns the number of directories found, not whether `index` was loaded: the loader's own
  // result is dropped. A result of -1 means the loader never set the count.
  int32_t Load(int32_t index) {
    int32_t count = -1;
    LoadTiffDirectory(dir, index, first, count);
    return count;
  }
};

// The width tells the pages of a chain apart. With exactly two entries a page takes 2 + 2 * 12 =
// 26 bytes before its next link, which the chain test relies on.
Ifd Page(uint32_t w) { return Ifd{.entries = {{.tag = 256, .values = {w}}, {.tag = 257, .values = {1}}}}; }

class TiffDirectoryOrder : public ::testing::TestWithParam<bool> {};

TEST_P(TiffDirectoryOrder, ChainsAreWalkedOnceAndEndAtBadOffsets) {
  const bool be = GetParam();
  {
    Loaded f(tiffb::Build(be, {Page(10), Page(11), Page(12)}));
    // Asking for the second page still walks the whole chain, so the count is 3 and not 2.
    EXPECT_EQ(f.Load(1), 3);
    EXPECT_EQ(GetTiffTagValue(f.dir, 256, 0), 11);
    int32_t count = 0;
    // Index 3 is one past the last page. The count is still given, and the entries of the page
    // loaded before must be gone, or a caller could take them for those of the page it asked for.
    EXPECT_FALSE(LoadTiffDirectory(f.dir, 3, f.first, count));
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(f.dir.Entries.empty());
  }
  // The last directory points to itself; then a two-directory loop; then a
  // next offset past the end of the stream.
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<Ifd> ifds = {Page(1), Page(2)};
    std::vector<uint8_t> probe = tiffb::Build(be, ifds);
    Loaded first(probe);
    first.Load(0);
    // Offsets of both directories: the header's and the one the first links to.
    const uint32_t off0 = first.first;
    // The next link lies after the two-byte entry count and two entries of 12 bytes. The stream
    // starts at the header, so file offsets serve directly as indexes into `probe`.
    const int64_t after0 = off0 + 2 + 12 * 2;
    tiffb::Writer w(be);
    w.b = probe;
    // The link is put together by hand in the file's byte order, so finding the second directory
    // does not lean on the code under test.
    const uint32_t off1 = be ? (probe[after0] << 24 | probe[after0 + 1] << 16 | probe[after0 + 2] << 8 | probe[after0 + 3])
                             : (probe[after0] | probe[after0 + 1] << 8 | probe[after0 + 2] << 16 | probe[after0 + 3] << 24);
    const size_t link1 = off1 + 2 + 12 * 2;
    w.Patch32(link1, kind == 0 ? off1 : kind == 1 ? off0 : 0x7FFFFFF0u);
    Loaded f(w.b);
    // Each bad link ends the walk after two directories: one already visited is not counted again.
    // The page holding the bad link is itself good and must still load, hence width 2.
    EXPECT_EQ(f.Load(1), 2) << kind;
    EXPECT_EQ(GetTiffTagValue(f.dir, 256, 0), 2) << kind;
  }
}

TEST_P(TiffDirectoryOrder, ValuesInlineAndOutOfLine) {
  const bool be = GetParam();
  // An entry's Value field holds four bytes. Two SHORTs fit in it, while three take six bytes and
  // are stored elsewhere, with the field holding their offset. The entries cover both sides of
  // that limit for numbers and text.
  Loaded f(tiffb::Build(be, {Ifd{.entries = {
      {.tag = 256, .values = {300}},
      {.tag = 297, .values = {7, 9}},                            // SHORT count 2, inline
      {.tag = 258, .values = {8, 16, 32}},                       // SHORT count 3, out of line
      {.tag = 330, .type = 4, .values = {1234}},                 // LONG count 1
      {.tag = 273, .type = 4, .values = {5, 6, 70000}},
      {.tag = 305, .type = 2, .text = std::string("abc", 4)},  // inline text with its zero
      {.tag = 270, .type = 2, .text = std::string("a longer text\0\0", 15)},
      {.tag = 282, .type = 5, .values = {300, 2}},
      {.tag = 283, .type = 5, .values = {1, 0}},
      {.tag = 40091, .type = 1, .text = std::string("h\0i\0\0\0", 6)},
      {.tag = 50706, .type = 1, .values = {1, 4, 0, 0}},
  }}}));
  ASSERT_TRUE(f.Load(0) >= 1);
  EXPECT_EQ(GetTiffTagValue(f.dir, 256, 0), 300);
  EXPECT_EQ(GetTiffTagValue(f.dir, 999, -5), -5);
  EXPECT_EQ(GetTiffIntegerAt(f.dir, 297, 0), 7);
  EXPECT_EQ(GetTiffIntegerAt(f.dir, 297, 1), 9);
  // Index 2 is past the count of 2 and gives 0, not bytes from whatever lies next.
  EXPECT_EQ(GetTiffIntegerAt(f.dir, 297, 2), 0);
  EXPECT_EQ(GetTiffTagArray(f.dir, 258), (std::vector<int64_t>{8, 16, 32}));
  EXPECT_EQ(GetTiffIntegerAt(f.dir, 330, 0), 1234);
  EXPECT_EQ(GetTiffTagArray(f.dir, 330), (std::vector<int64_t>{1234}));
  EXPECT_EQ(GetTiffTagArray(f.dir, 273), (std::vector<int64_t>{5, 6, 70000}));
  EXPECT_EQ(GetTiffIntegerAt(f.dir, 273, 2), 70000);
  EXPECT_EQ(ReadTiffAscii(f.dir, 305), "abc");
  EXPECT_EQ(ReadTiffAscii(f.dir, 270), "a longer text");
  EXPECT_DOUBLE_EQ(GetTiffRational(f.dir, 282), 150.0);
  EXPECT_DOUBLE_EQ(GetTiffRational(f.dir, 283), 1.0);  // zero denominator counts as 1
  EXPECT_EQ(GetTiffRationalAt(f.dir, 282, 1), 0.0);
  // The text is stored low byte first in both runs, so it must read as "hi" in a Motorola file
  // too; the closing zero pair is dropped.
  EXPECT_EQ(ReadTiffWideText(f.dir, 40091), u"hi");
  EXPECT_EQ(TiffBytesToDottedText(GetTiffTagData(f.dir, 50706)), "1.4.0.0");
}

// The false counts are chosen to upset size arithmetic: 0x40000000 LONGs of 4 bytes make 2^32
// bytes, which is 0 in 32 bits and would pass a careless check against the stream length.
TEST_P(TiffDirectoryOrder, CountsBeyondTheStreamReadAsAbsent) {
  const bool be = GetParam();
  Loaded f(tiffb::Build(be, {Ifd{.entries = {
      {.tag = 256, .values = {1}},
      {.tag = 273, .type = 4, .values = {1, 2, 3}, .countOverride = 0x40000000},
      {.tag = 270, .type = 2, .text = "some text here", .countOverride = 0x7FFFFFFF},
      {.tag = 282, .type = 5, .values = {1, 1}},
  }}}));
  ASSERT_GE(f.Load(0), 1);
  // Patched after loading, since the builder sets the offset itself. Index 3 is the rational, the
  // last of the four entries.
  f.dir.Entries[3].Value = 0xFFFFFFF0u;  // rational far beyond the end
  EXPECT_TRUE(GetTiffTagArray(f.dir, 273).empty());
  EXPECT_TRUE(GetTiffTagData(f.dir, 273).empty());
  // This is the last index the false count allows, so checking the index against the count is not
  // enough; the value's place in the stream has to be checked as well.
  EXPECT_EQ(GetTiffIntegerAt(f.dir, 273, 0x3FFFFFFF), 0);
  EXPECT_EQ(ReadTiffAscii(f.dir, 270), "");
  // A rational that cannot be read is 0.0, unlike one with a zero denominator, which gives its
  // numerator.
  EXPECT_EQ(GetTiffRational(f.dir, 282), 0.0);
}

// Unsigned rationals use all 32 bits of both halves; only the signed type
// reads them as signed.
TEST_P(TiffDirectoryOrder, RationalsReadByTheirType) {
  struct Case {
    uint16_t type;
    uint32_t num, den;
    double want;
  };
  // The same bits differ by type: 0xFFFFFFFF is 4294967295 in type 5 but -1 in type 10, so over 2
  // it gives -0.5. 0x80000000 is the value where a signed reading turns negative.
  const Case cases[] = {
      {5, 0xFFFFFFFFu, 1, 4294967295.0},
      {5, 1, 0xFFFFFFFFu, 1.0 / 4294967295.0},
      {5, 0x80000000u, 2, 1073741824.0},
      {5, 7, 0, 7.0},  // zero denominator counts as 1
      {10, 0xFFFFFFFFu, 2, -0.5},
      {10, 1, 0xFFFFFFFEu, -0.5},
      {10, 0x80000000u, 1, -2147483648.0},
      {10, 9, 0, 9.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.num << "/" << c.den);
    Loaded f(tiffb::Build(GetParam(), {Ifd{.entries = {
        {.tag = 256, .values = {1}},
        {.tag = 282, .type = c.type, .values = {c.num, c.den, 3, 4}},
    }}}));
    ASSERT_GE(f.Load(0), 1);
    EXPECT_DOUBLE_EQ(GetTiffRational(f.dir, 282), c.want);
    EXPECT_DOUBLE_EQ(GetTiffRationalAt(f.dir, 282, 1), 0.75);
  }
}

// One-byte values sit in the top byte of a Motorola Value field; texts of up
// to four bytes are read from the field itself; an empty directory or a next
// offset inside the header ends the chain.
TEST_P(TiffDirectoryOrder, InlineBytesTextsAndChainEnds) {
  const bool be = GetParam();
  Ifd page = Page(7);
  // As the top byte of a Motorola field, 200 makes the whole field 0xC8000000, so returning the
  // field unshifted would fail here.
  page.entries.push_back({.tag = 290, .type = 1, .values = {200}});
  page.entries.push_back({.tag = 297, .values = {3, 4}});
  page.entries.push_back({.tag = 305, .type = 2, .text = "abc"});
  Loaded f(tiffb::Build(be, {page, Ifd{}, Page(9)}));
  EXPECT_EQ(f.Load(0), 1);  // the empty directory is not counted, nor what follows it
  EXPECT_EQ(GetTiffTagValue(f.dir, 290, 0), 200);
  const TTIFFEntry& pair = f.dir.Entries[FindTiffTag(f.dir, 297)];
  // A byte in hand reads as the tag does, whatever the byte order.
  EXPECT_EQ(GetTiffInlineValue(f.dir, f.dir.Entries[FindTiffTag(f.dir, 290)]), 200);
  EXPECT_EQ(GetTiffEntryValueAt(f.dir, pair, 0), 3);
  EXPECT_EQ(GetTiffEntryValueAt(f.dir, pair, 1), 4);
  EXPECT_EQ(ReadTiffInlineText(f.dir, 305), "abc");
  EXPECT_EQ(ReadTiffAscii(f.dir, 305), "abc");
  // Both offsets fall inside the eight-byte header, where no directory can start. The two pages
  // before the bad link still count.
  for (uint32_t next : {4u, 7u}) {
    Ifd last = Page(2);
    last.nextOverride = next;
    Loaded g(tiffb::Build(be, {Page(1), last}));
    EXPECT_EQ(g.Load(0), 2) << next;
  }
}

// Runs every TEST_P twice: false builds Intel files, true Motorola ones.
INSTANTIATE_TEST_SUITE_P(ByteOrders, TiffDirectoryOrder, ::testing::Values(false, true));

TEST(TiffDirectory, MotorolaShortPairKeepsFileOrderInTheValueField) {
  Loaded f(tiffb::Build(true, {Ifd{.entries = {{.tag = 530, .values = {2, 1}}}}}));
  f.Load(0);
  // The first SHORT lands in the upper half of the field. Taking the low half, as suits an Intel
  // file, would give 1 instead of 2.
  EXPECT_EQ(f.dir.Entries[0].Value, 0x00020001u);
  EXPECT_EQ(GetTiffTagValue(f.dir, 530, 0), 2);
}

TEST(TiffDirectory, StreamTests) {
  // Runs both probes on one stream and checks that each puts the position back, so a caller can
  // try one format after another without rewinding.
  auto is = [](std::vector<uint8_t> b, bool& raw) {
    TMemoryStream s;
    s.WriteBuffer(b.data(), int64_t(b.size()));
    s.SetPosition(0);
    const bool tiff = IsTiffStream(s);
    EXPECT_EQ(s.Position(), 0);
    raw = IsTiffCameraRaw(s);
    EXPECT_EQ(s.Position(), 0);
    return tiff;
  };
  bool raw = false;
  EXPECT_TRUE(is(tiffb::Build(false, {Page(5)}), raw));
  EXPECT_FALSE(raw);
  EXPECT_TRUE(is(tiffb::Build(true, {Page(5)}), raw));
  // No ImageLength.
  EXPECT_FALSE(is(tiffb::Build(true, {Ifd{.entries = {{.tag = 256, .values = {3}}}}}), raw));
  auto mm = tiffb::Build(true, {Page(5)});
  // The extra byte after the header pushes the directory back by one, and raising the low byte of
  // the Motorola offset follows it. The link still leads to the whole directory, so the refusal is
  // not due to a broken link.
  mm.insert(mm.begin() + 8, 0xBA);
  mm[7] += 1;
  EXPECT_FALSE(is(mm, raw));
  Ifd dng = Page(5);
  dng.entries.push_back({.tag = 50706, .type = 1, .values = {1, 4, 0, 0}});
  EXPECT_TRUE(is(tiffb::Build(false, {dng}), raw));
  EXPECT_TRUE(raw);
  Ifd cfa = Page(5);
  cfa.entries.push_back({.tag = 262, .values = {32803}});
  is(tiffb::Build(true, {cfa}), raw);
  EXPECT_TRUE(raw);
  // A bare header whose offset, 8, is exactly the end of the stream.
  EXPECT_FALSE(is({'I', 'I', 42, 0, 8, 0, 0, 0}, raw));
  EXPECT_FALSE(is({'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, raw));
}

// Near misses stand beside the hits: a DNG version counts only as four BYTEs, and a colour filter
// value only as a SHORT. The TIFF/EP tags mark a raw file only when the main picture is
// preview-sized; 200 by 100 is already too large, though its height is small.
TEST(TiffDirectory, CameraRawCases) {
  struct Case {
    const char* name;
    std::vector<Entry> extra;
    uint32_t width, height;
    bool raw;
  } cases[] = {
      {"DNG version as SHORTs", {{.tag = 50706, .values = {1, 4, 0, 0}}}, 5, 1, false},
      {"DNG version of three bytes", {{.tag = 50706, .type = 1, .values = {1, 4, 0}}}, 5, 1, false},
      {"linear raw", {{.tag = 262, .values = {34892}}}, 5, 1, true},
      {"RGB", {{.tag = 262, .values = {2}}}, 5, 1, false},
      {"CFA as a LONG", {{.tag = 262, .type = 4, .values = {32803}}}, 5, 1, false},
      {"TIFF/EP preview", {{.tag = 330, .type = 4, .values = {8}}, {.tag = 37398, .type = 1, .values = {1, 0, 0, 0}}},
       199, 199, true},
      {"TIFF/EP full size", {{.tag = 330, .type = 4, .values = {8}}, {.tag = 37398, .type = 1, .values = {1, 0, 0, 0}}},
       200, 100, false},
      {"sub-images alone", {{.tag = 330, .type = 4, .values = {8}}}, 5, 1, false},
  };
  for (const Case& c : cases)
    for (bool be : {false, true}) {
      Ifd ifd{.entries = {{.tag = 256, .values = {c.width}}, {.tag = 257, .values = {c.height}}}};
      for (const Entry& e : c.extra) ifd.entries.push_back(e);
      const auto bytes = tiffb::Build(be, {ifd});
      TMemoryStream s;
      s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
      s.SetPosition(0);
      EXPECT_EQ(IsTiffCameraRaw(s), c.raw) << c.name << (be ? ", MM" : ", II");
      // Being camera raw does not stop a file from being a TIFF. The call also relies on the raw
      // probe having put the position back.
      EXPECT_TRUE(IsTiffStream(s)) << c.name;
    }
  // A first directory at or past the end of the stream is no TIFF.
  auto tiff = tiffb::Build(false, {Page(5)});
  TMemoryStream s;
  // Bytes 4 and 5 are the low half of the Intel header offset; they now point exactly at the end
  // of the stream, the first position that must fail.
  tiff[4] = uint8_t(tiff.size());
  tiff[5] = uint8_t(tiff.size() >> 8);
  s.WriteBuffer(tiff.data(), int64_t(tiff.size()));
  s.SetPosition(0);
  EXPECT_FALSE(IsTiffStream(s));
}

TEST(TiffDirectory, TypeSizes) {
  // Indexed by type number. Type 0 is not a real type and counts as one byte; the IPTC variant
  // also gives one byte from type 10 up, so type 12 is 1 there and 8 here.
  const uint32_t sizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  for (uint16_t t = 0; t <= 12; ++t) {
    EXPECT_EQ(TiffTypeSize(t), sizes[t]) << t;
    EXPECT_EQ(TiffIptcTypeSize(t), t >= 10 ? 1u : sizes[t]) << t;
  }
}

TEST(TiffDirectory, DottedText) {
  EXPECT_EQ(TiffDottedTextToBytes("2.2.0.0"), (std::vector<uint8_t>{2, 2, 0, 0}));
  // A part beyond a byte is the largest byte, not its low bits (300 read back as 44).
  EXPECT_EQ(TiffDottedTextToBytes("2.x.300"), (std::vector<uint8_t>{2, 0, 255}));
  EXPECT_EQ(TiffBytesToDottedText({}), "");
}

TEST(TiffDirectory, MakerNoteCopiedIntoTagsHandler) {
  for (bool be : {false, true}) {
    // The maker note: a two-entry directory whose second entry's data lies
    // outside it, at an offset from the file's base.
    tiffb::Writer note(be);
    note.U16(2);
    note.U16(1); note.U16(3); note.U32(1); note.U16(77); note.U16(0);
    // Two LONGs take eight bytes, too many for the field, so this entry needs an offset. It is
    // known only once the note sits in a file.
    note.U16(2); note.U16(4); note.U32(2); note.U32(0);  // patched below
    Ifd ifd = Page(1);
    ifd.entries.push_back({.tag = 37500, .type = 7, .text = std::string(note.b.begin(), note.b.end())});
    std::vector<uint8_t> file = tiffb::Build(be, {ifd});
    // Put the LONG pair at the end of the file and point the note's entry to it.
    const uint32_t dataAt = uint32_t(file.size());
    tiffb::Writer w(be);
    w.b = file;
    w.U32(0x01020304);
    w.U32(0x05060708);
    // Loaded first just to learn where the note landed. At 26 bytes it is stored out of line, so
    // its entry's Value is its file offset. `f` holds a copy, so `w.b` can still be patched for
    // the second load.
    Loaded f(w.b);
    f.Load(0);
    const int32_t i = FindTiffTag(f.dir, 37500);
    ASSERT_GE(i, 0);
    // Steps over the note's entry count (2), its first entry (12) and the second entry's tag, type
    // and count (8) to reach that entry's value.
    w.Patch32(f.dir.Entries[i].Value + 2 + 12 + 8, dataAt);
    Loaded g(w.b);
    g.Load(0);
    TIETagsHandler h;
    CopyTiffDirectoryToTagsHandler(g.dir, 37500, h);
    ASSERT_EQ(h.GetTags().size(), 2u) << be;
    EXPECT_EQ(h.GetIntelOrder(), !be);
    const auto* d = static_cast<const uint8_t*>(h.GetData().Memory());
    TByteReader r(std::span<const uint8_t>(d, size_t(h.GetData().Size())));
    EXPECT_EQ(r.U16(be), 2);
    EXPECT_EQ(r.U16(be), 1);    // tag
    // Skips the first entry's type and count; the later skip passes its two padding bytes and the
    // second entry's tag, type and count.
    r.Skip(6);
    EXPECT_EQ(r.U16(be), 77);   // inline SHORT
    r.Skip(2 + 8);
    // The copy must stand alone, so the file offset is rewritten to one within the copied data: 2
    // + 2 * 12 = 26.
    EXPECT_EQ(r.U32(be), 26u);  // the LONG pair now follows the entries
    EXPECT_EQ(r.U32(be), 0x01020304u);
    EXPECT_EQ(r.U32(be), 0x05060708u);
  }
  // An entry of an unknown type, or a count past 256 entries, copies nothing.
  for (const auto& [count, type] : {std::pair<uint16_t, uint16_t>{1, 13}, {257, 3}}) {
    tiffb::Writer note(false);
    note.U16(count);
    for (int i = 0; i < count; ++i) {
      note.U16(1); note.U16(type); note.U32(1); note.U32(5);
    }
    Ifd ifd = Page(1);
    ifd.entries.push_back({.tag = 37500, .type = 7, .text = std::string(note.b.begin(), note.b.end())});
    Loaded f(tiffb::Build(false, {ifd}));
    f.Load(0);
    TIETagsHandler h;
    // Old content is put in first, so a size of 0 shows that a refused note clears the handler's
    // data and does not merely leave it alone.
    h.GetData().WriteBuffer("xx", 2);
    CopyTiffDirectoryToTagsHandler(f.dir, 37500, h);
    EXPECT_EQ(h.GetData().Size(), 0) << count;
    EXPECT_TRUE(h.GetTags().empty()) << count;
  }
}

}  // namespace
