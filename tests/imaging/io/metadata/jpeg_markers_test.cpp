/*
 * Checks the list that holds JPEG marker segments and the list that builds and parses IPTC blocks,
 * entirely on bytes assembled in memory. Small helpers make payloads with embedded zero bytes,
 * append them and read them back as strings, so contents can be compared after the list has been
 * reordered. The IPTC tests compare built blocks with spelled-out bytes, or feed them to a second
 * list and compare what comes back. Both lists carry state from one call to the next, so the order
 * of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/io/metadata/jpeg_markers.h"

namespace {

std::vector<uint8_t> V(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The 11 letters and their zero fill bytes 0 to 11, so the chunk number lands at byte 12, the
// chunk count at byte 13 and the payload starts at byte 14. Adding '\0' as a character keeps the
// zero, which a longer literal would lose when converted to a string.
std::vector<uint8_t> IccChunk(int seq, int count, const std::string& payload) {
  std::vector<uint8_t> v = V(std::string("ICC_PROFILE") + '\0');
  v.push_back(static_cast<uint8_t>(seq));
  v.push_back(static_cast<uint8_t>(count));
  v.insert(v.end(), payload.begin(), payload.end());
  return v;
}

// A failed ASSERT here leaves only this helper; the calling test is marked failed but runs on.
void Append(TIEMarkerList& ml, uint8_t code, const std::vector<uint8_t>& v) {
  ASSERT_GE(ml.AppendMarker(code, v.data(), static_cast<int64_t>(v.size())), 0);
}

// Builds the string from pointer and length, so zero bytes inside a payload survive the
// comparison.
std::string Payload(const TIEMarkerList& ml, int i) {
  return std::string(reinterpret_cast<const char*>(ml.GetMarkerData(i)), ml.GetMarkerLength(i));
}

}  // namespace

TEST(JpegMarkerList, ArrangeOrdersByCodeIccSequenceAndExifFirst) {
  TIEMarkerList ml;
  const auto xmp = V(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x/>");
  const auto exif = V(std::string("Exif") + '\0' + '\0' + "II*");
  Append(ml, 0xFE, V("comment"));
  Append(ml, 0xE1, xmp);
  Append(ml, 0xE0, V("JFXX"));
  Append(ml, 0xE2, IccChunk(2, 2, "second"));
  Append(ml, 0xE2, IccChunk(1, 2, "first"));
  Append(ml, 0xE1, exif);
  ml.ArrangeMarkers();
  ASSERT_EQ(ml.GetCount(), 6);
  const uint8_t codes[] = {0xE0, 0xE1, 0xE1, 0xE2, 0xE2, 0xFE};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ml.GetMarkerType(i), codes[i]) << i;
  // Five bytes are compared, so the literal's own terminating zero takes part.
  EXPECT_EQ(std::memcmp(ml.GetMarkerData(1), "Exif", 5), 0);
  EXPECT_EQ(Payload(ml, 2).substr(0, 10), "http://ns.");
  EXPECT_EQ(ml.GetMarkerData(3)[12], 1);
  EXPECT_EQ(ml.GetMarkerData(4)[12], 2);
  EXPECT_EQ(Payload(ml, 5), "comment");
}

// Sorting must be stable where it has nothing to compare: "b" stays ahead of "a" because comment
// payloads are not looked at.
TEST(JpegMarkerList, ShortIccPayloadAndEqualCodesKeepTheirOrder) {
  TIEMarkerList ml;
  // 13 bytes: too short to hold a chunk number, ordered by code only.
  Append(ml, 0xE2, V(std::string("ICC_PROFILE") + '\0' + '\x09'));
  Append(ml, 0xE2, IccChunk(1, 1, "p"));
  Append(ml, 0xFE, V("b"));
  Append(ml, 0xFE, V("a"));
  ml.ArrangeMarkers();
  // The short payload stays first although its byte 12 is 9 and the full chunk after it has number
  // 1; reading that 9 as a chunk number would swap the two.
  EXPECT_EQ(ml.GetMarkerLength(0), 13);
  EXPECT_EQ(Payload(ml, 2), "b");
  EXPECT_EQ(Payload(ml, 3), "a");
}

// A JPEG segment stores its length in two bytes and counts those two bytes as well, so the largest
// payload is 65535 - 2 = 65533. One byte more is refused by append with -1 and by replace with
// false, and a refused replace leaves both the code and the payload as they were.
TEST(JpegMarkerList, PayloadsASegmentCannotHoldAreRefused) {
  TIEMarkerList ml;
  std::vector<uint8_t> big(65534, 7), max(65533, 9);
  EXPECT_EQ(ml.AppendMarker(0xE5, big.data(), static_cast<int64_t>(big.size())), -1);
  EXPECT_EQ(ml.GetCount(), 0);
  ASSERT_EQ(ml.AppendMarker(0xE5, max.data(), static_cast<int64_t>(max.size())), 0);
  EXPECT_EQ(ml.GetMarkerLength(0), 65533);
  EXPECT_FALSE(ml.ReplaceMarker(0, 0xE6, big.data(), static_cast<int64_t>(big.size())));
  EXPECT_EQ(ml.GetMarkerType(0), 0xE5);
  EXPECT_EQ(ml.GetMarkerLength(0), 65533);
  EXPECT_THROW(ml.GetMarkerType(1), EListError);
}

// The wrapped size adds up as 14 bytes of signature with its zero, 4 of 8BIM, 2 of resource
// number, 2 of empty name, 4 of size and 10 of dataset: 36. The size field at bytes 22 to 25 is
// big-endian, so the 10 sits in byte 25. The bare form puts a 7-byte version dataset in front and
// pads 17 bytes to 18.
TEST(JpegIptc, BuildsWrappedAndBareBlocks) {
  TIEIPTCInfoList iptc;
  EXPECT_TRUE(iptc.BuildBlock(true).empty());
  iptc.AddDataset(2, 120, 5, "hello");
  EXPECT_TRUE(iptc.IsModified());
  const auto wrapped = iptc.BuildBlock(true);
  ASSERT_EQ(wrapped.size(), 36u);
  EXPECT_EQ(std::memcmp(wrapped.data(), "Photoshop 3.0\0" "8BIM\x04\x04\0\0", 22), 0);
  EXPECT_EQ(wrapped[22], 0);
  EXPECT_EQ(wrapped[25], 10);
  EXPECT_EQ(std::memcmp(wrapped.data() + 26, "\x1c\x02\x78\x00\x05hello", 10), 0);
  const auto bare = iptc.BuildBlock(false);
  ASSERT_EQ(bare.size(), 18u);
  EXPECT_EQ(std::memcmp(bare.data(), "\x1c\x02\x00\x00\x02\x00\x02\x1c\x02\x78\x00\x05hello\0", 18), 0);

  TIEIPTCInfoList versionOnly;
  versionOnly.AddDataset(2, 0, 2, "\0\2");
  // A version dataset given by the caller is not added a second time: 7 bytes and one of padding
  // make 8, where two versions would make 14.
  EXPECT_EQ(versionOnly.BuildBlock(false).size(), 8u);
}

// 40000 does not fit the 15-bit plain length, so the header holds 80 04, meaning that four length
// bytes follow, and then 00 00 9C 40. The i * 31 pattern runs through all byte values, 1C among
// them, so the parser has to step by length and not search for the next 1C inside the data.
TEST(JpegIptc, ExtendedLengthRoundTrip) {
  TIEIPTCInfoList iptc;
  std::vector<uint8_t> data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  iptc.AddDataset(2, 202, static_cast<int>(data.size()), data.data());
  iptc.AddDataset(2, 25, 3, "key");
  const auto block = iptc.BuildBlock(true);
  EXPECT_EQ(std::memcmp(block.data() + 26, "\x1c\x02\xca\x80\x04\x00\x00\x9c\x40", 9), 0);

  TIEIPTCInfoList back;
  ASSERT_TRUE(back.ParseBlock(block.data(), static_cast<int64_t>(block.size())));
  EXPECT_FALSE(back.IsModified());
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.GetDataLength(0), 40000);
  EXPECT_EQ(std::memcmp(back.GetData(0), data.data(), data.size()), 0);
  EXPECT_EQ(back.GetString(1), "key");
  EXPECT_EQ(back.IndexOf(2, 25), 1);
}

TEST(JpegIptc, DamagedBlocksKeepWhatWasRead) {
  TIEIPTCInfoList iptc;
  const std::string noResource = std::string("Photoshop 3.0") + '\0' + "8BIM\x03\xed" + "\x1c\x02\x05\x00\x01x";
  EXPECT_FALSE(iptc.ParseBlock(noResource.data(), static_cast<int64_t>(noResource.size())));
  EXPECT_EQ(iptc.GetCount(), 0);

  // The second dataset claims more bytes than remain.
  const std::string cut = std::string("\x1c\x02\x05\x00\x02", 5) + "ab" + std::string("\x1c\x02\x19\x00\x09", 5) + "xyz";
  // One complete dataset is enough for success; the second claims 9 bytes where 3 remain and is
  // dropped.
  EXPECT_TRUE(iptc.ParseBlock(cut.data(), static_cast<int64_t>(cut.size())));
  ASSERT_EQ(iptc.GetCount(), 1);
  EXPECT_EQ(iptc.GetString(0), "ab");

  // An extended length header running off the end, and a negative length.
  const std::string ext = std::string("\x1c\x02\x05\x80\x04\x00", 6);
  // The header announces four length bytes but only one is there.
  EXPECT_FALSE(iptc.ParseBlock(ext.data(), static_cast<int64_t>(ext.size())));
  const std::string neg = std::string("\x1c\x02\x05\x80\x04\xff\xff\xff\xfe", 9) + "zz";
  EXPECT_TRUE(iptc.ParseBlock(neg.data(), static_cast<int64_t>(neg.size())));
  // The "ab" of the earlier parse is gone, as parsing does not add to old contents.
  EXPECT_EQ(iptc.GetString(0), "zz");
}

TEST(JpegIptc, ResourceSizeBytesAreNotTakenForDatasets) {
  // 7168 + 2 bytes of datasets: the size field reads 00 00 1C 02.
  TIEIPTCInfoList iptc;
  std::vector<uint8_t> text(7165, 'a');
  iptc.AddDataset(2, 120, static_cast<int>(text.size()), text.data());
  const auto block = iptc.BuildBlock(true);
  // Searching for the first 1C after the resource header would stop here, two bytes early, and
  // read 1C 02 1C 02 78 as dataset 28 with a length of 632.
  ASSERT_EQ(block[24], 0x1C);
  TIEIPTCInfoList back;
  ASSERT_TRUE(back.ParseBlock(block.data(), static_cast<int64_t>(block.size())));
  ASSERT_EQ(back.GetCount(), 1);
  EXPECT_EQ(back.GetDataLength(0), 7165);
}

TEST(JpegMarkerList, FindRemoveClearAndSeveralExifBlocks) {
  TIEMarkerList ml;
  EXPECT_EQ(ml.FindMarkerType(0xE1), -1);
  const auto exifA = V(std::string("Exif") + '\0' + "A");
  const auto exifB = V(std::string("Exif") + '\0' + "B");
  // "Exifx": not the zero-terminated text "Exif".
  Append(ml, 0xE1, V("Exifx"));
  Append(ml, 0xE1, exifA);
  Append(ml, 0xE1, exifB);
  EXPECT_EQ(ml.FindMarkerType(0xE1), 0);
  EXPECT_LT(ml.CompareMarkers(0, 0), 1);
  // Starting from Exifx, A, B, the first exchange gives A, Exifx, B and the second gives B, Exifx,
  // A.
  ml.ArrangeMarkers();
  // Each later EXIF block is exchanged into the first APP1's place: the
  // last one found ends first.
  EXPECT_EQ(Payload(ml, 0), std::string("Exif") + '\0' + "B");
  EXPECT_EQ(Payload(ml, 1), "Exifx");
  EXPECT_EQ(Payload(ml, 2), std::string("Exif") + '\0' + "A");
  ml.RemoveMarker(1);
  ASSERT_EQ(ml.GetCount(), 2);
  EXPECT_EQ(Payload(ml, 1), std::string("Exif") + '\0' + "A");
  ASSERT_TRUE(ml.ReplaceMarker(1, 0xFE, "c", 1));
  EXPECT_EQ(ml.FindMarkerType(0xFE), 1);
  EXPECT_GT(ml.CompareMarkers(1, 0), 0);
  ml.Clear();
  EXPECT_EQ(ml.GetCount(), 0);
  EXPECT_THROW(ml.RemoveMarker(0), EListError);
}

TEST(JpegIptc, ModifiedFlagAndLeadingFillBytes) {
  TIEIPTCInfoList iptc;
  EXPECT_FALSE(iptc.IsModified());
  iptc.Clear();
  // Clearing counts as a change even when the list was already empty.
  EXPECT_TRUE(iptc.IsModified());
  // An empty block parses nothing and leaves the list marked changed.
  EXPECT_FALSE(iptc.ParseBlock("", 0));
  EXPECT_TRUE(iptc.IsModified());
  // Bytes before the first 28, and a run of 28s: the last of the run starts
  // the first dataset.
  const std::string block = std::string("zz\x1c\x1c\x1c\x02\x05\x00\x02", 9) + "ab";
  ASSERT_TRUE(iptc.ParseBlock(block.data(), static_cast<int64_t>(block.size())));
  EXPECT_FALSE(iptc.IsModified());
  ASSERT_EQ(iptc.GetCount(), 1);
  EXPECT_EQ(iptc.GetRecordNumber(0), 2);
  EXPECT_EQ(iptc.GetDatasetNumber(0), 5);
  EXPECT_EQ(iptc.GetString(0), "ab");
  EXPECT_EQ(iptc.AddDataset(2, 25, 1, "k"), 1);
  EXPECT_TRUE(iptc.IsModified());
  // A dataset of no bytes is left out of the block.
  iptc.AddDataset(2, 26, 0, nullptr);
  // 7 bytes of version, 5 + 2 for "ab" and 5 + 1 for "k" make 20, which is even and needs no
  // padding.
  EXPECT_EQ(iptc.BuildBlock(false).size(), 7u + 7u + 6u);
}
