// What a JPEG save does to the markers it was handed before they are written:
// the IPTC block replaces, joins or leaves the first APP13; the EXIF and XMP
// blocks replace the first APP1 of their own kind and go last.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/streams.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/image_io.h"
#include "imaging/io/metadata/jpeg_markers.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The length 6 is given because the literal holds zero bytes, at which a plain conversion would
// stop.
Bytes Exif(const std::string& tag) { return Text(std::string("Exif\0\0", 6) + tag); }
// The header is 28 characters and a zero byte, 29 in all. The "<x>" lets a payload built here
// equal the one made from an XmpData of "<x>new".
Bytes Xmp(const std::string& tag) { return Text(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x>" + tag); }

// A marker list as type and payload pairs.
using Markers = std::vector<std::pair<uint8_t, Bytes>>;

// Copies the payloads, so a list taken before a save stays unchanged whatever the save does. A
// null data pointer becomes an empty payload.
Markers Of(const TIEMarkerList& ml) {
  Markers out;
  for (int i = 0; i < ml.GetCount(); ++i) {
    const uint8_t* d = ml.GetMarkerData(i);
    out.push_back({ml.GetMarkerType(i), d ? Bytes(d, d + ml.GetMarkerLength(i)) : Bytes()});
  }
  return out;
}

// Keeps the global EXIF builder as it was when the test object was made and puts it back
// afterwards, since the tests here replace it with their own.
class JpegMetadataPrepare : public testing::Test {
protected:
  void TearDown() override { IEBuildExifBlockProc = build_; }

private:
  std::function<std::vector<uint8_t>(TIOParamsVals&)> build_ = IEBuildExifBlockProc;
};

TEST_F(JpegMetadataPrepare, EachBlockTakesThePlaceItsRuleGives) {
  const Bytes otherApp13 = Text("Photoshop 3.0 other");
  // Installed for the whole table, but an EXIF block is expected only in cases that set HasExif.
  IEBuildExifBlockProc = [](TIOParamsVals&) { return Exif("new"); };
  TIEIPTCInfoList iptcOfAFile;
  iptcOfAFile.AddDataset(2, 120, 4, "text");
  // Holds the same dataset that the modified cases add by hand, so one block serves both as input
  // to ParseBlock and as the expected payload.
  const Bytes iptcBlock = iptcOfAFile.BuildBlock(true);
  // The markers before, the change made to the parameters, and the exact list expected after,
  // order included.
  struct Case {
    const char* name;
    Markers before;
    std::function<void(TIOParamsVals&)> set;
    Markers after;
  };
  const Case cases[] = {
      {"IPTC not modified: the markers stay", {{IEMarkerAPP13, otherApp13}},
       [&](TIOParamsVals& p) {
         // ParseBlock fills the list as a load does, without marking it modified, so the existing
         // APP13 wins over the records.
         p.Iptc->ParseBlock(iptcBlock.data(), static_cast<int64_t>(iptcBlock.size()));
       },
       {{IEMarkerAPP13, otherApp13}}},
      {"IPTC records and no markers: appended", {},
       [&](TIOParamsVals& p) {
         // Again unmodified, but with no APP13 to keep, so the records must be written or they
         // would be lost.
         p.Iptc->ParseBlock(iptcBlock.data(), static_cast<int64_t>(iptcBlock.size()));
       },
       {{IEMarkerAPP13, iptcBlock}}},
      {"IPTC modified: the first APP13 replaced in place",
       {{IEMarkerAPP1, Exif("old")}, {IEMarkerAPP13, otherApp13}, {IEMarkerAPP13, otherApp13}},
       [](TIOParamsVals& p) { p.Iptc->AddDataset(2, 120, 4, "text"); },
       {{IEMarkerAPP1, Exif("old")}, {IEMarkerAPP13, iptcBlock}, {IEMarkerAPP13, otherApp13}}},
      {"IPTC emptied: the first APP13 removed", {{IEMarkerAPP13, otherApp13}, {IEMarkerAPP13, otherApp13}},
       [](TIOParamsVals& p) {
         // Adding and then clearing leaves a list that is empty yet modified, unlike one never
         // touched. That difference is what removes the marker, and only the first of the two.
         p.Iptc->AddDataset(2, 120, 4, "text");
         p.Iptc->Clear();
       },
       {{IEMarkerAPP13, otherApp13}}},
      {"EXIF: the first EXIF APP1 removed, the new one last",
       {{IEMarkerAPP1, Xmp("old")}, {IEMarkerAPP1, Exif("old")}, {IEMarkerAPP1, Exif("second")}, {IEMarkerAPP13, otherApp13}},
       [](TIOParamsVals& p) { p.HasExif = true; },
       {{IEMarkerAPP1, Xmp("old")}, {IEMarkerAPP1, Exif("second")}, {IEMarkerAPP13, otherApp13}, {IEMarkerAPP1, Exif("new")}}},
      {"XMP: the first XMP APP1 removed, the new one last",
       {{IEMarkerAPP1, Xmp("old")}, {IEMarkerAPP1, Exif("old")}},
       [](TIOParamsVals& p) { p.XmpData = "<x>new"; },
       {{IEMarkerAPP1, Exif("old")}, {IEMarkerAPP1, Xmp("new")}}},
      {"EXIF before XMP when both are rebuilt", {{IEMarkerAPP1, Xmp("old")}, {IEMarkerAPP1, Exif("old")}},
       [](TIOParamsVals& p) {
         // Both old blocks go and the new ones are appended EXIF first, which reverses the order
         // they had before.
         p.HasExif = true;
         p.XmpData = "<x>new";
       },
       {{IEMarkerAPP1, Exif("new")}, {IEMarkerAPP1, Xmp("new")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParamsVals p(nullptr);
    for (const auto& [type, payload] : c.before)
      p.JpegMarkers->AppendMarker(type, payload.data(), static_cast<int64_t>(payload.size()));
    c.set(p);
    // An empty string means success; otherwise it is the reason for the failure.
    ASSERT_EQ(PrepareJpegMetadata(p), "");
    EXPECT_EQ(Of(*p.JpegMarkers), c.after);
  }
}

// A rebuilt block no marker can hold fails the save with a reason and leaves
// the markers of its kind as they were: it was dropped while the old IPTC was
// written (or the old EXIF already removed) and the save reported success.
TEST_F(JpegMetadataPrepare, ABlockNoMarkerHoldsFailsTheSave) {
  IERegisterJpegFormat();
  const Bytes old = Exif("old");
  const Bytes oldApp13 = Text("Photoshop 3.0 old");
  // More than the 65533 bytes a segment can carry after its two-byte length.
  const std::string big(70000, 'x');
  struct Case {
    const char* name;
    std::function<void(TIOParamsVals&)> set;
    const char* reason;
  } cases[] = {
      {"IPTC", [&](TIOParamsVals& p) { p.Iptc->AddDataset(2, 120, static_cast<int>(big.size()), big.data()); },
       "JPEG: the IPTC block of "},
      {"EXIF",
       [&](TIOParamsVals& p) {
         p.HasExif = true;
         // Refers to big, which outlives every save in this test; TearDown then replaces the hook.
         IEBuildExifBlockProc = [&](TIOParamsVals&) { return Exif(big); };
       },
       "JPEG: the EXIF block of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzIO io;
    io.GetIEBitmap()->Allocate(8, 8, ie24RGB);
    TIOParamsVals& p = io.Params();
    p.JpegMarkers->AppendMarker(IEMarkerAPP1, old.data(), static_cast<int64_t>(old.size()));
    p.JpegMarkers->AppendMarker(IEMarkerAPP13, oldApp13.data(), static_cast<int64_t>(oldApp13.size()));
    c.set(p);
    // Taken after the change and just before the save, so the comparison below covers only what
    // the save itself did.
    const Markers before = Of(*p.JpegMarkers);
    TMemoryStream ms;
    io.SaveToStreamJpeg(ms);
    EXPECT_TRUE(io.Aborting());
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(io.GetAbortReason().rfind(c.reason, 0), 0u) << io.GetAbortReason();
    EXPECT_EQ(Of(*p.JpegMarkers), before);
  }
}

// Record and dataset numbers are bytes: beyond, the nearest they hold.
TEST_F(JpegMetadataPrepare, IptcNumbersBeyondAByteAreTheLargest) {
  TIEIPTCInfoList iptc;
  // 300 and 256 both become 255; keeping only the low byte would give 44 and 0 instead.
  iptc.AddDataset(300, 256, 1, "a");
  const Bytes block = iptc.BuildBlock(false);
  // Guards the reads below: the first dataset starts at index 7 with its 0x1C byte, then the
  // record and dataset numbers.
  ASSERT_GE(block.size(), 7u + 3);
  // The outer parentheses keep the macro from splitting the braced lists at their commas.
  EXPECT_EQ((Bytes{block[7], block[8], block[9]}), (Bytes{0x1C, 255, 255}));
}

}  // namespace
