/*
 * Builds EXIF, maker-note, XMP and annotation data in memory, passes it through the writers and
 * readers for JPEG segments and TIFF pages, and compares what comes back. Tests either go through
 * a full write and read (TiffRoundTrip, or BuildExifBlock followed by ReadExifBlock) or parse the
 * written bytes directly with the directory functions, so that a writer and a reader sharing the
 * same mistake do not pass together. Hand-built, cut and randomly damaged inputs cover what the
 * writers would not produce. Where exiftool is installed it serves as an outside judge, and
 * without it those parts are skipped. The fixture tests share fillExif as their usual set of
 * fields; the annotation tests use withType to make a mark of a given type.
 */
#include "imaging/io/metadata/exif_block.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <random>
#include <string>

#include "imaging/core/defs.h"
#include "platform/byte_reader.h"
#include "imaging/io/metadata/annotations.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/tiff_directory.h"
#include "imaging/io/formats/tiff_reader.h"
#include "imaging/io/formats/tiff_writer.h"
#include "imaging/io/formats/tiff_tag_list_internal.h"
#include "imaging/io/image_io.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/jpeg_test_util.h"
#include "tests/imaging/io/tiff_builder.h"
#include "tests/imaging/io/tiff_hooks_guard.h"
#include "tests/unicode/temp_dir.h"

namespace {

// Writes a width x height colour picture as TIFF with `params` and reads the
// file back into `out` (its bytes into `file` if given); false where either
// step fails.
bool TiffRoundTrip(int32_t width, int32_t height, TIOParamsVals& params, TIOParamsVals& out,
                   std::vector<uint8_t>* file = nullptr) {
  // The pixels are left as created because callers look only at the fields and the file's bytes.
  auto picture = TIEBitmap::CreateSized(width, height, ie24RGB);
  TMemoryStream s;
  std::atomic<bool> abort{false};
  TIOProgressRecord progress;
  // The progress record holds only a pointer to the flag, so `abort` has to outlive both the write
  // and the read.
  progress.Aborting = &abort;
  if (WriteTiffStream(s, false, picture.get(), progress, params) != 1) return false;
  if (file) file->assign(static_cast<const uint8_t*>(s.Memory()), static_cast<const uint8_t*>(s.Memory()) + s.Size());
  // The writer leaves the stream at a position of its own, while the reader is to start at the
  // TIFF header, so the stream goes back to 0 first.
  s.SetPosition(0);
  TIEBitmap back;
  std::unique_ptr<TIEMask> mask;
  int32_t pages = 0;
  // The read options come from `out` itself, so a caller could preset them there before the call.
  // The reader's failure is seen only in the abort flag, which is why the function returns
  // `!abort`.
  ReadTiffStream(s, back, out, progress, mask, pages, TiffReadOptionsFor(out));
  return !abort;
}

class ExifTest : public testing::Test {
protected:
  // gtest builds a new fixture object for each TEST_F, so each test gets its own guard, destroyed
  // when that test ends.
  TiffHooksGuard hooks_;
};

// Fills the usual set of EXIF and GPS fields. Several tests repeat these values as literals, and
// the exiftool test as a whole output text, so a change here has to be carried over to them.
// Orientation and the resolutions go through setters, the other scalars are assigned directly.
void fillExif(TIOParamsVals& p) {
  p.HasExif = true;
  p.SetExifOrientation(6);
  p.SetExifXResolution(300);
  p.SetExifYResolution(150);
  p.ExifMake = "Maker";
  p.ExifModel = "M1";
  p.ExifCopyright = "(c) Someone";
  p.ExifDateTimeOriginal = "2024:05:06 07:08:09";
  p.ExifExposureTime = 1.0 / 250;
  p.ExifFNumber = 2.8;
  p.ExifApertureValue = 2.97;
  p.ExifShutterSpeedValue = 7.97;
  p.SetExifISOSpeedRatings(0, 400);
  p.ExifVersion = "0230";
  // The length 8 is needed: built from the literal alone the string would stop at the first zero
  // and hold 5 characters instead of the 8-byte code.
  p.ExifUserCommentCode = std::string("ASCII\0\0\0", 8);
  p.ExifUserComment = "a comment";
  p.ExifExposureMode = -1;  // left out
  p.ExifWhiteBalance = 0;   // written
  p.ExifRating = 3;
  p.ExifXPTitle = u"Title \u00e9";
  p.GpsVersionID = "2.2.0.0";
  p.GpsLatitudeRef = "N";
  // Degrees, minutes, seconds: 45 + 30/60 + 12.5/3600 = 45.5034722..., the decimal value the
  // exiftool test expects.
  p.GpsLatitude = {45, 30, 12.5};
  p.GpsLongitudeRef = "W";
  p.GpsLongitude = {73, 34, 1};
  p.GpsDestLatitudeRef = "S";
  p.GpsDestLongitudeRef = "E";
  p.GpsAltitudeRef = "1";
  p.GpsAltitude = 12.25;
  p.GpsDateStamp = "2024:05:06";
}

// Sends fillExif's fields through a JPEG EXIF block and checks both the fields and the values
// derived from them, then opens the same block as a TIFF to see which tags are really there.
TEST_F(ExifTest, BlockRoundTrip) {
  TIOParamsVals src(nullptr);
  fillExif(src);
  const std::vector<uint8_t> block = BuildExifBlock(src);
  ASSERT_GT(block.size(), 6u);
  EXPECT_EQ(std::memcmp(block.data(), "Exif\0\0", 6), 0);
  EXPECT_TRUE(IsExifBlock(block.data(), static_cast<int64_t>(block.size())));

  TIOParamsVals d(nullptr);
  ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<int64_t>(block.size()), d));
  EXPECT_TRUE(d.HasExif);
  EXPECT_EQ(d.ExifOrientation, 6);
  // The block carries one orientation, and reading it has to set the TIFF field along with the
  // EXIF one. DpiY below follows the vertical resolution in the same way.
  EXPECT_EQ(d.TiffOrientation, 6);
  EXPECT_EQ(d.ExifXResolution, 300);
  EXPECT_EQ(d.DpiY, 150);
  EXPECT_EQ(d.ExifMake, "Maker");
  EXPECT_EQ(d.ExifModel, "M1");
  EXPECT_EQ(d.ExifCopyright, "(c) Someone");
  EXPECT_EQ(d.ExifDateTimeOriginal, "2024:05:06 07:08:09");
  EXPECT_DOUBLE_EQ(d.ExifExposureTime, 0.004);
  EXPECT_DOUBLE_EQ(d.ExifFNumber, 2.8);
  EXPECT_EQ(d.ExifISOSpeedRatings(0), 400);
  EXPECT_EQ(d.ExifVersion, "0230");
  EXPECT_EQ(d.ExifUserCommentCode, std::string("ASCII\0\0\0", 8));
  EXPECT_EQ(d.ExifUserComment, "a comment");
  EXPECT_EQ(d.ExifExposureMode, -1);  // absent: its absent value, written as nothing
  EXPECT_EQ(d.ExifWhiteBalance, 0);
  EXPECT_EQ(d.ExifRating, 3);
  EXPECT_EQ(d.ExifXPTitle, u"Title \u00e9");
  EXPECT_EQ(d.GpsVersionID, "2.2.0.0");
  EXPECT_EQ(d.GpsLatitudeRef, "N");
  EXPECT_DOUBLE_EQ(d.GpsLatitude[2], 12.5);
  EXPECT_EQ(d.GpsLongitudeRef, "W");
  EXPECT_EQ(d.GpsDestLatitudeRef, "S");
  EXPECT_EQ(d.GpsDestLongitudeRef, "E");
  EXPECT_EQ(d.GpsAltitudeRef, "1");
  EXPECT_DOUBLE_EQ(d.GpsAltitude, 12.25);
  EXPECT_EQ(d.GpsDateStamp, "2024:05:06");
  // Both a null pointer and an unallocated bitmap count as no thumbnail, so code using the field
  // has to check for both.
  EXPECT_TRUE(!d.ExifThumbnail || d.ExifThumbnail->IsUnallocated());

  // Rows written only when not -1 are left out; 0 is written.
  TMemoryStream s;
  // Offsets inside the block count from the TIFF header, not from "Exif" and its two zeros.
  // Dropping those 6 bytes puts the header at stream position 0, the base handed to
  // ReadTiffHeader.
  s.WriteBuffer(block.data() + 6, static_cast<int64_t>(block.size() - 6));
  TTIFFDirectory main, exif;
  uint32_t first = 0;
  int32_t count = 0;
  ASSERT_TRUE(ReadTiffHeader(s, 0, main, first));
  ASSERT_TRUE(LoadTiffDirectory(main, 0, first, count));
  // Copying the opened directory takes over what ReadTiffHeader set up in it. LoadTiffDirectoryAt
  // then moves the copy to the EXIF directory, whose offset is the value of tag 34665 in the main
  // one.
  exif = main;
  ASSERT_TRUE(LoadTiffDirectoryAt(exif, GetTiffTagValue(main, 34665, 0)));
  // FindTiffTag gives an index, negative when the tag is absent. Exposure mode was -1 and must be
  // missing; white balance was 0 and must be present.
  EXPECT_LT(FindTiffTag(exif, 41986), 0);
  EXPECT_GE(FindTiffTag(exif, 41987), 0);
  // Unit 2 is inches in TIFF. fillExif sets no unit, so the writer supplies it.
  EXPECT_EQ(GetTiffTagValue(main, 296, 0), 2);
}

// Every EXIF and GPS field is written under its own tag in its own directory
// and read back from it: each field has a value no other field has.
TEST_F(ExifTest, EveryFieldHasItsOwnTag) {
  // `dir` indexes the array `d` below: 0 is the main directory, 1 the EXIF one, 2 the GPS one. The
  // member pointer lets one loop fill the field, look it up under its tag and compare it after
  // reading. `inlined` marks texts short enough for the entry's own four value bytes, which are
  // read with another function.
  struct Text { int dir; uint16_t tag; std::string TIOParamsVals::*field; bool inlined; };
  struct Int { int dir; uint16_t tag; int32_t TIOParamsVals::*field; };
  struct Real { int dir; uint16_t tag; double TIOParamsVals::*field; };
  struct Triple { int dir; uint16_t tag; std::array<double, 3> TIOParamsVals::*field; };
  const Text texts[] = {
      {0, 271, &TIOParamsVals::ExifMake, false},
      {0, 272, &TIOParamsVals::ExifModel, false},
      {0, 305, &TIOParamsVals::ExifSoftware, false},
      {0, 306, &TIOParamsVals::ExifDateTime, false},
      {0, 315, &TIOParamsVals::ExifArtist, false},
      {0, 33432, &TIOParamsVals::ExifCopyright, false},
      {1, 36867, &TIOParamsVals::ExifDateTimeOriginal, false},
      {1, 36868, &TIOParamsVals::ExifDateTimeDigitized, false},
      {1, 37520, &TIOParamsVals::ExifSubsecTime, false},
      {1, 37521, &TIOParamsVals::ExifSubsecTimeOriginal, false},
      {1, 37522, &TIOParamsVals::ExifSubsecTimeDigitized, false},
      {1, 40964, &TIOParamsVals::ExifRelatedSoundFile, false},
      {1, 42016, &TIOParamsVals::ExifImageUniqueID, false},
      {2, 8, &TIOParamsVals::GpsSatellites, false},
      {2, 18, &TIOParamsVals::GpsMapDatum, false},
      {2, 29, &TIOParamsVals::GpsDateStamp, false},
      {1, 36864, &TIOParamsVals::ExifVersion, true},
      {1, 40960, &TIOParamsVals::ExifFlashPixVersion, true},
      {2, 1, &TIOParamsVals::GpsLatitudeRef, true},
      {2, 3, &TIOParamsVals::GpsLongitudeRef, true},
      {2, 9, &TIOParamsVals::GpsStatus, true},
      {2, 10, &TIOParamsVals::GpsMeasureMode, true},
      {2, 12, &TIOParamsVals::GpsSpeedRef, true},
      {2, 14, &TIOParamsVals::GpsTrackRef, true},
      {2, 16, &TIOParamsVals::GpsImgDirectionRef, true},
      {2, 19, &TIOParamsVals::GpsDestLatitudeRef, true},
      {2, 21, &TIOParamsVals::GpsDestLongitudeRef, true},
      {2, 23, &TIOParamsVals::GpsDestBearingRef, true},
      {2, 25, &TIOParamsVals::GpsDestDistanceRef, true},
  };
  // Handed out in table order to the rows marked inlined, 13 values for 13 rows: "0231" goes to
  // tag 36864, "0100" to 40960, "N" to GPS tag 1 and so on. A new inlined row needs its value
  // inserted at the same place, or the later ones shift and `k` runs past the end.
  const char* inlineValues[] = {"0231", "0100", "N", "W", "A", "3", "K", "T", "M", "S", "E", "T", "N"};
  const Int ints[] = {
      {0, 531, &TIOParamsVals::ExifYCbCrPositioning},
      {0, 18246, &TIOParamsVals::ExifRating},
      {1, 34850, &TIOParamsVals::ExifExposureProgram},
      {1, 37383, &TIOParamsVals::ExifMeteringMode},
      {1, 37384, &TIOParamsVals::ExifLightSource},
      {1, 37385, &TIOParamsVals::ExifFlash},
      {1, 40961, &TIOParamsVals::ExifColorSpace},
      {1, 41488, &TIOParamsVals::ExifFocalPlaneResolutionUnit},
      {1, 41495, &TIOParamsVals::ExifSensingMethod},
      {1, 41728, &TIOParamsVals::ExifFileSource},
      {1, 41729, &TIOParamsVals::ExifSceneType},
      {1, 41986, &TIOParamsVals::ExifExposureMode},
      {1, 41987, &TIOParamsVals::ExifWhiteBalance},
      {1, 41989, &TIOParamsVals::ExifFocalLengthIn35mmFilm},
      {1, 41990, &TIOParamsVals::ExifSceneCaptureType},
      {1, 41991, &TIOParamsVals::ExifGainControl},
      {1, 41992, &TIOParamsVals::ExifContrast},
      {1, 41993, &TIOParamsVals::ExifSaturation},
      {1, 41994, &TIOParamsVals::ExifSharpness},
      {1, 41996, &TIOParamsVals::ExifSubjectDistanceRange},
  };
  const Real reals[] = {
      {1, 33434, &TIOParamsVals::ExifExposureTime},
      {1, 33437, &TIOParamsVals::ExifFNumber},
      {1, 37122, &TIOParamsVals::ExifCompressedBitsPerPixel},
      {1, 37377, &TIOParamsVals::ExifShutterSpeedValue},
      {1, 37378, &TIOParamsVals::ExifApertureValue},
      {1, 37379, &TIOParamsVals::ExifBrightnessValue},
      {1, 37380, &TIOParamsVals::ExifExposureBiasValue},
      {1, 37381, &TIOParamsVals::ExifMaxApertureValue},
      {1, 37382, &TIOParamsVals::ExifSubjectDistance},
      {1, 37386, &TIOParamsVals::ExifFocalLength},
      {1, 41486, &TIOParamsVals::ExifFocalPlaneXResolution},
      {1, 41487, &TIOParamsVals::ExifFocalPlaneYResolution},
      {1, 41493, &TIOParamsVals::ExifExposureIndex},
      {1, 41988, &TIOParamsVals::ExifDigitalZoomRatio},
      {2, 6, &TIOParamsVals::GpsAltitude},
      {2, 11, &TIOParamsVals::GpsDOP},
      {2, 13, &TIOParamsVals::GpsSpeed},
      {2, 15, &TIOParamsVals::GpsTrack},
      {2, 17, &TIOParamsVals::GpsImgDirection},
      {2, 24, &TIOParamsVals::GpsDestBearing},
      {2, 26, &TIOParamsVals::GpsDestDistance},
  };
  const Triple triples[] = {
      {2, 2, &TIOParamsVals::GpsLatitude},
      {2, 4, &TIOParamsVals::GpsLongitude},
      {2, 7, &TIOParamsVals::GpsTimeStamp},
      {2, 20, &TIOParamsVals::GpsDestLatitude},
      {2, 22, &TIOParamsVals::GpsDestLongitude},
  };
  TIOParamsVals p(nullptr);
  p.HasExif = true;
  // GPS version and altitude reference are text in the parameters but numbers in the file, so they
  // fit none of the tables and get their own checks at the end of the test.
  p.GpsVersionID = "2.3.0.0";
  p.GpsAltitudeRef = "1";
  size_t k = 0;
  // Other texts are named after their tag, such as "text 271". Even the shortest, "text 8", takes
  // 7 bytes with its zero, so none of them fits an entry's four value bytes.
  for (const Text& t : texts)
    p.*t.field = t.inlined ? inlineValues[k++] : "text " + std::to_string(t.tag);
  // Values run from 1 to 100, so they fit one byte and cannot be the absent value -1: tag 41986
  // gives 87, tag 531 gives 32.
  for (const Int& i : ints) p.*i.field = i.tag % 100 + 1;  // FileSource and SceneType are one byte
  // The half is exact in binary and as a fraction, so the comparison after the round trip can ask
  // for equality: tag 33434 gives 434.5.
  for (const Real& r : reals) p.*r.field = r.tag % 1000 + 0.5;
  for (const Triple& t : triples) p.*t.field = {double(t.tag), 30, 12.5};
  for (int i = 0; i < 2; ++i) p.SetExifISOSpeedRatings(i, 100 + i);
  for (int i = 0; i < 2; ++i) p.SetExifWhitePoint(i, 0.25 + i);
  for (int i = 0; i < 6; ++i) p.SetExifPrimaryChromaticities(i, 0.125 * (i + 1));
  for (int i = 0; i < 3; ++i) p.SetExifYCbCrCoefficients(i, 0.5 * (i + 1));
  for (int i = 0; i < 6; ++i) p.SetExifReferenceBlackWhite(i, 16.0 * (i + 1));
  p.ExifXPComment = u"comment";
  p.ExifXPAuthor = u"author";
  p.ExifXPKeywords = u"keywords";
  p.ExifXPSubject = u"subject";
  p.ExifXPTitle = u"title";
  TIOParamsVals back(nullptr);
  std::vector<uint8_t> file;
  ASSERT_TRUE(TiffRoundTrip(4, 3, p, back, &file));
  // The written file is parsed a second time here, apart from the reader that filled `back`. A
  // field written and read under the same wrong tag would come back correctly in `back` but is not
  // found under its own tag here.
  TMemoryStream s;
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  TTIFFDirectory d[3];
  uint32_t first = 0;
  int32_t count = 0;
  ASSERT_TRUE(ReadTiffHeader(s, 0, d[0], first));
  ASSERT_TRUE(LoadTiffDirectory(d[0], 0, first, count));
  // All three start as the opened main directory. The two copies are then moved to the EXIF
  // directory (pointer tag 34665) and the GPS directory (pointer tag 34853).
  d[1] = d[2] = d[0];
  ASSERT_TRUE(LoadTiffDirectoryAt(d[1], GetTiffTagValue(d[0], 34665, 0)));
  ASSERT_TRUE(LoadTiffDirectoryAt(d[2], GetTiffTagValue(d[0], 34853, 0)));
  for (const Text& t : texts) {
    // A one-letter GPS reference keeps its terminating zero, as EXIF has it.
    std::string stored = t.inlined ? ReadTiffInlineText(d[t.dir], t.tag) : ReadTiffAscii(d[t.dir], t.tag);
    // A GPS letter is stored as two bytes, for instance 'N' and zero, so the zero is cut off
    // before comparing. The two version texts in directory 1 fill all four bytes without a zero
    // and are compared whole.
    if (t.inlined && t.dir == 2) {
      EXPECT_EQ(stored.size(), 2u) << t.tag;
      stored.resize(1);
    }
    EXPECT_EQ(stored, p.*t.field) << t.tag;
    EXPECT_EQ(back.*t.field, p.*t.field) << t.tag;
  }
  for (const Int& i : ints) {
    // The fallback -1 lies outside the 1 to 100 given above, so a missing tag cannot pass for a
    // match.
    EXPECT_EQ(GetTiffTagValue(d[i.dir], i.tag, -1), p.*i.field) << i.tag;
    EXPECT_EQ(back.*i.field, p.*i.field) << i.tag;
  }
  for (const Real& r : reals) {
    EXPECT_DOUBLE_EQ(GetTiffRational(d[r.dir], r.tag), p.*r.field) << r.tag;
    EXPECT_DOUBLE_EQ(back.*r.field, p.*r.field) << r.tag;
  }
  for (const Triple& t : triples)
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(GetTiffRationalAt(d[t.dir], t.tag, i), (p.*t.field)[i]) << t.tag;
      EXPECT_DOUBLE_EQ((back.*t.field)[i], (p.*t.field)[i]) << t.tag;
    }
  // The whole array is compared, so exactly the two speeds that were set may be stored, with no
  // filler after them.
  EXPECT_EQ(GetTiffTagArray(d[1], 34855), (std::vector<int64_t>{100, 101}));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(back.ExifISOSpeedRatings(i), 100 + i);
  for (int i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(back.ExifWhitePoint(i), 0.25 + i);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(back.ExifPrimaryChromaticities(i), 0.125 * (i + 1));
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(back.ExifYCbCrCoefficients(i), 0.5 * (i + 1));
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(back.ExifReferenceBlackWhite(i), 16.0 * (i + 1));
  // Checks the last element of each array in the file, where a wrong count or step shows first:
  // 0.25 + 1, 0.125 * 6, 0.5 * 3 and 16 * 6.
  EXPECT_DOUBLE_EQ(GetTiffRationalAt(d[0], 318, 1), 1.25);
  EXPECT_DOUBLE_EQ(GetTiffRationalAt(d[0], 319, 5), 0.75);
  EXPECT_DOUBLE_EQ(GetTiffRationalAt(d[0], 529, 2), 1.5);
  EXPECT_DOUBLE_EQ(GetTiffRationalAt(d[0], 532, 5), 96);
  // These UTF-16 texts belong to the main directory, not to the EXIF one.
  const std::pair<uint16_t, std::u16string TIOParamsVals::*> wide[] = {
      {40091, &TIOParamsVals::ExifXPTitle},    {40092, &TIOParamsVals::ExifXPComment},
      {40093, &TIOParamsVals::ExifXPAuthor},   {40094, &TIOParamsVals::ExifXPKeywords},
      {40095, &TIOParamsVals::ExifXPSubject},
  };
  for (const auto& [tag, field] : wide) {
    EXPECT_EQ(ReadTiffWideText(d[0], tag), p.*field) << tag;
    EXPECT_EQ(back.*field, p.*field) << tag;
  }
  EXPECT_EQ(TiffBytesToDottedText(GetTiffTagData(d[2], 0)), "2.3.0.0");
  EXPECT_EQ(back.GpsVersionID, "2.3.0.0");
  // The field holds the text "1", the file the number 1 under GPS tag 5.
  EXPECT_EQ(GetTiffTagValue(d[2], 5, -1), 1);
  EXPECT_EQ(back.GpsAltitudeRef, "1");
}

// A resolution of 40 per centimetre is read as 40 * 2.54 = 101.6 per inch, while the unit field
// keeps the 3 found in the file.
TEST_F(ExifTest, ResolutionInCentimetresReadsAsInches) {
  TMemoryStream s;
  TTiffTagList t(s, 0);
  // The 8-byte header goes in first with a zero directory offset, because the offset is known only
  // once WriteDirectory returns it. It is then put in at byte 4. Copying `ifd` straight from
  // memory fits the "II" mark only on a little-endian machine.
  s.WriteBuffer("II*\0\0\0\0\0", 8);
  t.Rational(282, 40, 1);
  t.Short(296, 3);
  const uint32_t ifd = t.WriteDirectory(0);
  s.SetPosition(4);
  s.WriteBuffer(&ifd, 4);
  TTIFFDirectory d;
  uint32_t first = 0;
  int32_t n = 0;
  ASSERT_TRUE(ReadTiffHeader(s, 0, d, first));
  ASSERT_TRUE(LoadTiffDirectory(d, 0, first, n));
  TIOParamsVals p(nullptr);
  TiffReadExifFieldsProc(d, nullptr, nullptr, p);
  EXPECT_NEAR(p.ExifXResolution, 101.6, 1e-9);
  EXPECT_EQ(p.ExifResolutionUnit, 3);
  // Resolution tags alone do not count as EXIF. The flag has to be set by hand below before the
  // fields are written back.
  EXPECT_FALSE(p.HasExif);
  // Written back: whole inches, 101/1, in inches.
  p.HasExif = true;
  TIOParamsVals back(nullptr);
  std::vector<uint8_t> file;
  ASSERT_TRUE(TiffRoundTrip(2, 2, p, back, &file));
  TMemoryStream w;
  w.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  // `d` is opened anew on the second stream; until then it still describes the first one.
  ASSERT_TRUE(ReadTiffHeader(w, 0, d, first));
  ASSERT_TRUE(LoadTiffDirectory(d, 0, first, n));
  const TTIFFEntry& x = d.Entries[FindTiffTag(d, 282)];
  // A rational takes 8 bytes and does not fit the entry, so Value is the file offset of its
  // numerator and denominator. The 101 shows that 101.6 is cut, not rounded to 102.
  TByteReader r(std::span<const uint8_t>(file.data() + x.Value, 8));
  EXPECT_EQ(r.U32LE(), 101u);
  EXPECT_EQ(r.U32LE(), 1u);
  // The value was converted to inches, so the unit has to change from 3 to 2 with it; keeping 3
  // would make the resolution 2.54 times too large.
  EXPECT_EQ(GetTiffTagValue(d, 296, 0), 2);
}

// Orientation 6 is a quarter turn. The thumbnail is stored as 160 x 120 and reading turns it
// upright, so width and height come back swapped.
TEST_F(ExifTest, ThumbnailInTheSecondDirectoryTurnsWithTheOrientation) {
  TIOParamsVals src(nullptr);
  fillExif(src);
  src.ExifThumbnail = TIEBitmap::CreateSized(160, 120, ie24RGB);
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 160; ++x) src.ExifThumbnail->WriteRGBAt(x, y, TRGB{uint8_t(x), uint8_t(y), 90});
  const std::vector<uint8_t> block = BuildExifBlock(src);
  TIOParamsVals d(nullptr);
  ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<int64_t>(block.size()), d));
  ASSERT_TRUE(d.ExifThumbnail);
  EXPECT_EQ(d.ExifThumbnail->Width(), 120);
  EXPECT_EQ(d.ExifThumbnail->Height(), 160);
  EXPECT_EQ(d.ExifMake, "Maker");

  // Cameras write the thumbnail's directory without its size tags: the JPEG
  // gives the size.
  std::vector<uint8_t> bare = block;
  // Walks the block by hand, with offsets counted from the TIFF header 6 bytes in. Byte 4 of that
  // header holds the offset of the first directory. The reads are little-endian, the order
  // BuildExifBlock writes.
  TByteReader r(bare.data() + 6, bare.size() - 6);
  r.Seek(4);
  const uint32_t ifd0 = r.U32LE();
  r.Seek(ifd0);
  const uint16_t n0 = r.U16LE();
  // A directory is a 2-byte count, 12 bytes per entry and the 4-byte offset of the next directory.
  // With 10 entries that offset stands 122 bytes after the start. Zero would mean there is no
  // second directory and so no thumbnail to edit.
  r.Seek(ifd0 + 2 + 12 * n0);
  const uint32_t ifd1 = r.U32LE();
  ASSERT_GT(ifd1, 0u);
  r.Seek(ifd1);
  const uint16_t n1 = r.U16LE();
  for (uint16_t i = 0; i < n1; ++i) {
    // `ifd1` counts from the TIFF header but `bare` begins with the 6 bytes before it, so they are
    // added back here.
    uint8_t* e = bare.data() + 6 + ifd1 + 2 + 12 * i;
    const uint16_t tag = static_cast<uint16_t>(e[0] | (e[1] << 8));
    // Tags 256 and 257 are width and height. Renaming them keeps the entry count and all offsets
    // valid, which deleting the entries would not.
    if (tag == 256 || tag == 257) e[0] = e[1] = 0xF0;  // an unknown private tag
  }
  TIOParamsVals d2(nullptr);
  ASSERT_TRUE(ReadExifBlock(bare.data(), static_cast<int64_t>(bare.size()), d2));
  ASSERT_TRUE(d2.ExifThumbnail);
  EXPECT_EQ(d2.ExifThumbnail->Width(), 120);
  EXPECT_EQ(d2.ExifThumbnail->Height(), 160);
}

// The block is one JPEG segment: a thumbnail too large for it (a camera's
// preview taken as thumbnail) is left out, and the fields still fit.
TEST_F(ExifTest, ThumbnailTooLargeForASegmentLeavesTheFields) {
  TIOParamsVals src(nullptr);
  fillExif(src);
  src.ExifThumbnail = TIEBitmap::CreateSized(480, 360, ie24RGB);
  // Noise hardly compresses: 480 x 360 pixels are 518400 raw bytes, and as a JPEG they still
  // exceed the 65533 bytes one segment can carry. A smooth picture of this size might fit. The
  // fixed seed gives the same picture on every run.
  std::mt19937 noise(7);
  for (int32_t y = 0; y < 360; ++y)
    for (int32_t x = 0; x < 480; ++x)
      src.ExifThumbnail->WriteRGBAt(x, y, TRGB{uint8_t(noise()), uint8_t(noise()), uint8_t(noise())});
  const std::vector<uint8_t> block = BuildExifBlock(src);
  ASSERT_LE(block.size(), static_cast<size_t>(IEMaxMarkerPayload));
  TIOParamsVals d(nullptr);
  ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<int64_t>(block.size()), d));
  EXPECT_EQ(d.ExifMake, "Maker");
  EXPECT_EQ(d.ExifOrientation, 6);
  EXPECT_TRUE(!d.ExifThumbnail || d.ExifThumbnail->IsUnallocated());
}

// Checks what the header test accepts, then feeds the reader shortened and damaged blocks. For
// those, returning at all is the main requirement, not the field values.
TEST_F(ExifTest, HostileBlocks) {
  // Too short for the header, or not EXIF.
  const uint8_t shortBlock[5] = {'E', 'x', 'i', 'f', 0};
  EXPECT_FALSE(IsExifBlock(shortBlock, 5));
  // The sixth byte is 'X' instead of zero and the block still counts as EXIF: only "Exif" and the
  // first zero decide. The block after it differs in the case of one letter and is refused.
  const uint8_t x[8] = {'E', 'x', 'i', 'f', 0, 'X', 0, 0};
  EXPECT_TRUE(IsExifBlock(x, 8));
  const uint8_t other[8] = {'E', 'x', 'i', 'F', 0, 0, 0, 0};
  TIOParamsVals p(nullptr);
  EXPECT_FALSE(ReadExifBlock(other, 8, p));
  EXPECT_FALSE(p.HasExif);

  // Every cut and random damage of a real block reads without harm.
  TIOParamsVals src(nullptr);
  fillExif(src);
  const std::vector<uint8_t> block = BuildExifBlock(src);
  // Takes lengths 0, 3, 6 and so on. The result is ignored, since a cut block may be accepted or
  // refused depending on where the cut falls.
  for (size_t cut = 0; cut < block.size(); cut += 3) {
    TIOParamsVals d(nullptr);
    ReadExifBlock(block.data(), static_cast<int64_t>(cut), d);
  }
  std::mt19937 rng(4);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> b = block;
    // Damage starts after the 6 header bytes, so the block is still recognised and ReadExifBlock
    // must return true however broken the directories behind the header are.
    for (int k = 0; k < 6; ++k) b[6 + rng() % (b.size() - 6)] = static_cast<uint8_t>(rng());
    TIOParamsVals d(nullptr);
    EXPECT_TRUE(ReadExifBlock(b.data(), static_cast<int64_t>(b.size()), d));
  }
}

// The note's entries carry sizes and offsets of their own. Entries whose data lies within the note
// survive the trip through an EXIF block; one reaching outside it is dropped without taking the
// others along.
TEST_F(ExifTest, MakerNoteKeepsSmallEntriesWithinItsData) {
  TIOParamsVals p(nullptr);
  fillExif(p);
  // Count 3: a short inline entry, an 8-byte entry whose data the handler
  // holds, and one claiming 4 GiB beyond it.
  TByteWriter w;
  w.U16LE(3);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    w.U16LE(tag);
    w.U16LE(type);
    w.U32LE(count);
    w.U32LE(value);
  };
  entry(1, 3, 1, 77);
  // The three entries end at 2 + 3 * 12 = 38, and there the 8 data bytes start. Eight bytes do not
  // fit an entry's four value bytes, so the entry stores the offset 38. The third entry names the
  // same offset with a count of almost 4 GiB.
  entry(2, 1, 8, 2 + 3 * 12);
  entry(3, 1, 0xFFFFFFF0u, 2 + 3 * 12);
  w.Bytes("ABCDEFGH", 8);
  p.TagsHandler.GetData().WriteBuffer(w.Data().data(), static_cast<int64_t>(w.Size()));
  const std::vector<uint8_t> block = BuildExifBlock(p);
  TIOParamsVals d(nullptr);
  ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<int64_t>(block.size()), d));
  ASSERT_EQ(d.TagsHandler.TagCount(), 2);
  EXPECT_EQ(d.TagsHandler.GetTags()[0].Value, 77u);
  const auto* data = static_cast<const uint8_t*>(d.TagsHandler.GetData().Memory());
  // The data may have moved while the note was rebuilt, so its offset is taken from the entry that
  // came back instead of being assumed to be 38. It counts from the start of the handler's data.
  const uint32_t at = d.TagsHandler.GetTags()[1].Value;
  ASSERT_LE(at + 8, d.TagsHandler.GetData().Size());
  EXPECT_EQ(std::memcmp(data + at, "ABCDEFGH", 8), 0);
}

// One maker-note entry: its numbers (a rational's two parts apart) or, for
// ASCII, its text.
struct NoteEntry {
  uint16_t tag = 0, type = 0;
  std::vector<uint32_t> values;
  std::string text;
  // Compares every member, which lets whole vectors of entries be checked with one EXPECT_EQ.
  bool operator==(const NoteEntry&) const = default;
};

// The size of one number within a value. A rational is 8 bytes but two 4-byte numbers, so 3/4 is
// kept as 3 and 4 and an error in either part shows.
uint32_t noteWidth(uint16_t type) { return type == tftRational ? 4 : TiffTypeSize(type); }

// The handler's entries read in its own byte order.
std::vector<NoteEntry> noteEntries(TIETagsHandler& h) {
  h.LoadTagTable();
  const bool be = !h.GetIntelOrder();
  TByteReader all(static_cast<const uint8_t*>(h.GetData().Memory()), static_cast<size_t>(h.GetData().Size()));
  std::vector<NoteEntry> out;
  for (size_t i = 0; i < h.GetTags().size(); ++i) {
    // Each entry gets its own copy of the reader, because following a value's offset moves the
    // position away from the table.
    TByteReader r = all;
    r.Seek(2 + 12 * i);
    NoteEntry e;
    e.tag = r.U16(be);
    e.type = r.U16(be);
    // Multiplied in 64 bits, since a count near 4 GiB times 8 would wrap in 32 bits and look like
    // a small value.
    const uint64_t bytes = uint64_t(r.U32(be)) * TiffTypeSize(e.type);
    // Up to four bytes stand in the entry itself, where the reader already is. Longer values are
    // reached through an offset from the start of the handler's data.
    if (bytes > 4) r.Seek(r.U32(be));
    if (e.type == tftAscii) e.text = r.Text(bytes);
    // Text is skipped here as it was taken above. A type of size 0 makes `bytes` 0 as well, so the
    // loop does not start with a step that never advances.
    for (uint64_t at = 0; e.type != tftAscii && at < bytes; at += noteWidth(e.type))
      e.values.push_back(noteWidth(e.type) == 1 ? r.U8() : noteWidth(e.type) == 2 ? r.U16(be) : r.U32(be));
    // Reading past the data marks the entry with a tag that no expected entry has, so the
    // comparison fails instead of passing on leftover numbers.
    if (r.Failed()) e.tag = 0xFFFF;
    out.push_back(e);
  }
  return out;
}

// A maker note read from a file of either byte order keeps every entry and
// value when the picture is written again, as TIFF and as a JPEG EXIF block.
TEST_F(ExifTest, MakerNoteSurvivesARoundTripInEitherByteOrder) {
  // Covers both ways of storing a value. The first two fit the entry; the text (12 bytes with its
  // zero), the three shorts (6 bytes) and the rational (8 bytes) need an offset. The chosen
  // numbers read differently when their bytes are swapped.
  const std::vector<NoteEntry> note = {
      {1, tftShort, {0x1234}, ""},
      {2, tftLong, {0x01020304}, ""},
      {3, tftAscii, {}, "Hello world"},
      {4, tftShort, {1, 2, 0x0304}, ""},
      {5, tftRational, {3, 4}, ""},
  };
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "Motorola" : "Intel");
    // "Exif", two zeros, then a TIFF whose first directory points to an EXIF
    // directory holding only the maker note.
    TByteWriter w;
    w.Bytes("Exif\0\0", 6);
    w.Bytes(be ? "MM" : "II", 2);
    w.U16(42, be);
    w.U32(8, be);
    // Offsets count from the TIFF header. A directory of one entry takes 2 + 12 + 4 = 18 bytes, so
    // after the 8-byte header the EXIF directory is at 26, the note at 44 and the note's longer
    // values at 44 + 2 + 5 * 12 = 106.
    const uint32_t exifAt = 8 + 18, noteAt = exifAt + 18, dataAt = noteAt + 2 + 12 * uint32_t(note.size());
    w.U16(1, be);
    w.U16(34665, be), w.U16(tftLong, be), w.U32(1, be), w.U32(exifAt, be);
    w.U32(0, be);
    TByteWriter table, data;
    table.U16(static_cast<uint16_t>(note.size()), be);
    for (const NoteEntry& e : note) {
      TByteWriter v;
      if (e.type == tftAscii) v.Bytes(e.text.c_str(), e.text.size() + 1);
      for (uint32_t n : e.values) noteWidth(e.type) == 2 ? v.U16(static_cast<uint16_t>(n), be) : v.U32(n, be);
      table.U16(e.tag, be);
      table.U16(e.type, be);
      // The count is in units of the type, not bytes: 12 for the text, 6 / 2 = 3 for the shorts, 8
      // / 8 = 1 for the rational.
      table.U32(static_cast<uint32_t>(v.Size() / TiffTypeSize(e.type)), be);
      if (v.Size() > 4) {
        // Here the offset counts from the TIFF header, as in a camera's file: 106 for the text,
        // 118 for the shorts, 124 for the rational. noteEntries counts from the start of the note,
        // so reading has to convert the offsets.
        table.U32(dataAt + static_cast<uint32_t>(data.Size()), be);
        data.Bytes(v.Data().data(), v.Size());
      } else {
        // Padding comes after the value in both byte orders: 0x1234 becomes 12 34 00 00 in
        // Motorola order, not 00 00 12 34.
        v.Zeros(4 - v.Size());
        table.Bytes(v.Data().data(), 4);
      }
    }
    w.U16(1, be);
    // The note is one undefined-type value holding table and data together: 62 + 26 = 88 bytes.
    w.U16(37500, be), w.U16(tftUndefined, be), w.U32(static_cast<uint32_t>(table.Size() + data.Size()), be);
    w.U32(noteAt, be);
    w.U32(0, be);
    w.Bytes(table.Data().data(), table.Size());
    w.Bytes(data.Data().data(), data.Size());

    TIOParamsVals src(nullptr);
    ASSERT_TRUE(ReadExifBlock(w.Data().data(), static_cast<int64_t>(w.Size()), src));
    // Confirms that the hand-built block was read correctly before anything is written. Otherwise
    // a failure further down could come from either side.
    ASSERT_EQ(noteEntries(src.TagsHandler), note);
    src.ExifMake = "Maker";

    TIOParamsVals tiff(nullptr);
    std::vector<uint8_t> file;
    ASSERT_TRUE(TiffRoundTrip(4, 3, src, tiff, &file));
    EXPECT_EQ(noteEntries(tiff.TagsHandler), note);

    const std::vector<uint8_t> block = BuildExifBlock(src);
    TIOParamsVals jpeg(nullptr);
    ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<int64_t>(block.size()), jpeg));
    EXPECT_EQ(noteEntries(jpeg.TagsHandler), note);

    if (extools::Have("exiftool")) {
      const TempDir dir;
      const std::string path = dir.File("maker_note.tif");
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(file.data(), 1, file.size(), f);
      std::fclose(f);
      const auto out = extools::Capture("exiftool -U -n -s -s -s -MakerNotes:all '" + path + "'");
      // The same entries in decimal: 0x1234 is 4660, 0x01020304 is 16909060, 0x0304 is 772, and
      // 3/4 is 0.75.
      EXPECT_EQ(std::string(out.begin(), out.end()), "4660\n16909060\nHello world\n1 2 772\n0.75\n");
    }
  }
}

// A resolution of 0xFFFFFFFF/1 is a large unsigned value, never -1: the
// picture's DPI stays positive through EXIF, JPEG and TIFF, in inches and in
// centimetres, and writing it again stores the largest value the field holds.
TEST_F(ExifTest, FullUnsignedResolutionNeverGivesANegativeDpi) {
  IERegisterJpegFormat();
  const TempDir dir;
  // Collects JPEGs for the loading loop below: one for each unit, and one more written by exiftool
  // where it is installed.
  std::vector<std::vector<uint8_t>> jpegs;
  for (uint32_t unit : {2u, 3u}) {
    SCOPED_TRACE(unit);
    const auto tiff = tiffb::Build(false, {tiffb::Ifd{.entries = {
        {.tag = 282, .type = 5, .values = {0xFFFFFFFFu, 1}},
        {.tag = 283, .type = 5, .values = {0xFFFFFFFFu, 1}},
        {.tag = 296, .values = {unit}},
    }}});
    std::vector<uint8_t> exif = jpegtest::Bytes(std::string("Exif\0\0", 6));
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    TIOParamsVals p(nullptr);
    ASSERT_TRUE(ReadExifBlock(exif.data(), static_cast<int64_t>(exif.size()), p));
    // In centimetres the value grows to about 1.09e10 per inch, far beyond 32 bits. The double
    // field keeps it in full; for DpiX and DpiY only the sign is checked.
    EXPECT_DOUBLE_EQ(p.ExifXResolution, 4294967295.0 * (unit == 3 ? 2.54 : 1));
    EXPECT_GE(p.DpiX, 0);
    EXPECT_GE(p.DpiY, 0);

    // Written back (in inches) at the largest whole value the field holds.
    const std::vector<uint8_t> block = BuildExifBlock(p);
    TIOParamsVals back(nullptr);
    ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<int64_t>(block.size()), back));
    // The numerator is an unsigned 32-bit number, so the centimetre case, about 1.09e10, is stored
    // as 4294967295 like the inch case.
    EXPECT_DOUBLE_EQ(back.ExifXResolution, 4294967295.0);

    jpegtest::Spec spec;
    // A JFIF header carries a density of its own. Without it the EXIF segment is what gives the
    // picture's resolution.
    spec.jfif = false;
    spec.markers.push_back({JPEG_APP0 + 1, exif});
    jpegs.push_back(jpegtest::MakeJpeg(spec));
  }
  if (extools::Have("exiftool")) {
    // The same tag as another program writes it.
    jpegtest::Spec spec;
    spec.jfif = false;
    const std::string path = dir.File("full_resolution.jpg");
    TMemoryStream ms;
    jpegtest::LoadInto(ms, jpegtest::MakeJpeg(spec));
    ms.SaveToFile(path);
    ASSERT_TRUE(extools::Run("exiftool -q -overwrite_original -XResolution=4294967295 -YResolution=4294967295 "
                             "-ResolutionUnit=inches '" + path + "'"));
    // exiftool rewrote the file on disk, so it is loaded again; `ms` still holds the JPEG without
    // the tag.
    TMemoryStream in;
    in.LoadFromFile(path);
    jpegs.push_back(jpegtest::StreamBytes(in));
  }
  for (const auto& jpeg : jpegs) {
    TDudarEzIO io;
    TMemoryStream in;
    jpegtest::LoadInto(in, jpeg);
    io.LoadFromStreamJpeg(in);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    EXPECT_GT(io.Params().DpiX, 0);
    EXPECT_GT(io.Params().DpiY, 0);
  }

  // The same two units once more, this time as tags of an ordinary TIFF page read by
  // ReadTiffStream instead of an EXIF block.
  for (uint32_t unit : {2u, 3u}) {
    SCOPED_TRACE(unit);
    auto entries = tiffb::Basic(2, 1, {8}, 1);
    entries.push_back({.tag = 282, .type = 5, .values = {0xFFFFFFFFu, 1}});
    entries.push_back({.tag = 283, .type = 5, .values = {0xFFFFFFFFu, 1}});
    entries.push_back({.tag = 296, .values = {unit}});
    // The strip's two bytes are the whole picture, two 8-bit pixels in one row.
    const auto file = tiffb::Build(false, {tiffb::Ifd{.entries = entries, .strips = {{1, 2}}}});
    TMemoryStream in;
    jpegtest::LoadInto(in, file);
    TIOParamsVals params(nullptr);
    TIEBitmap picture;
    std::unique_ptr<TIEMask> mask;
    std::atomic<bool> abort{false};
    TIOProgressRecord progress;
    progress.Aborting = &abort;
    int32_t pages = 0;
    ReadTiffStream(in, picture, params, progress, mask, pages, TiffReadOptionsFor(params));
    ASSERT_FALSE(abort);
    EXPECT_DOUBLE_EQ(params.ExifXResolution, 4294967295.0 * (unit == 3 ? 2.54 : 1));
    EXPECT_GE(params.DpiX, 0);
    EXPECT_GE(params.DpiY, 0);
  }
}

// A reader that shares no code with the writer has to find the same values. The expected text
// lists them in the order the options ask for them, one per line, so adding an option means adding
// a line at the same place.
TEST_F(ExifTest, ExiftoolReadsTheFields) {
  if (!extools::Have("exiftool")) GTEST_SKIP() << "exiftool missing";
  TIOParamsVals p(nullptr);
  fillExif(p);
  auto picture = TIEBitmap::CreateSized(8, 6, ie24RGB);
  TMemoryStream s;
  std::atomic<bool> abort{false};
  TIOProgressRecord progress;
  progress.Aborting = &abort;
  ASSERT_EQ(WriteTiffStream(s, false, picture.get(), progress, p), 1);
  const TempDir dir;
  const std::string path = dir.File("exif_fields.tif");
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(s.Memory(), 1, static_cast<size_t>(s.Size()), f);
  std::fclose(f);
  const auto out = extools::Capture(
      "exiftool -n -s -s -s -Make -Copyright -DateTimeOriginal -ExposureTime -FNumber -Orientation "
      "-GPSLatitudeRef -GPSLatitude -GPSDestLongitudeRef -ISO -XResolution '" +
      path + "'");
  EXPECT_EQ(std::string(out.begin(), out.end()),
            "Maker\n(c) Someone\n2024:05:06 07:08:09\n0.004\n2.8\n6\nN\n45.5034722222222\nE\n400\n300\n");
}

// A raw file may hold a full picture and a smaller preview as two TIFF pages. The narrower page
// becomes the thumbnail, while the fields come from the first page.
TEST_F(ExifTest, RawStreamKeepsTheNarrowerImageAsThumbnail) {
  auto pageOf = [](int32_t width, uint8_t value) {
    auto b = TIEBitmap::CreateSized(width, 12, ie24RGB);
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < width; ++x) b->WriteRGBAt(x, y, TRGB{value, value, value});
    return b;
  };
  for (int32_t second : {160, 640}) {
    TMemoryStream tiff;
    std::atomic<bool> abort{false};
    TIOProgressRecord progress;
    progress.Aborting = &abort;
    TIOParamsVals p0(nullptr);
    fillExif(p0);
    p0.GpsVersionID.clear();
    WriteTiffStream(tiff, false, pageOf(640, 50).get(), progress, p0);
    TIOParamsVals p1(nullptr);
    // Index 1 and the `true` in the next call add this picture as a second page behind the first,
    // instead of starting a new file.
    p1.TiffImageIndex = 1;
    WriteTiffStream(tiff, true, pageOf(second == 640 ? 640 : 160, 90).get(), progress, p1);
    ASSERT_FALSE(abort);
    // A 16-byte maker header before the TIFF structure.
    TMemoryStream raw;
    raw.WriteBuffer("MAKERHEADER12345", 16);
    // The TIFF bytes keep their offsets, which count from their own header. Behind the 16 extra
    // bytes they are right only if the reader takes its starting position as the base, which is
    // why the stream is set to 16 before the call.
    raw.WriteBuffer(tiff.Memory(), tiff.Size());
    raw.SetPosition(0);
    ASSERT_EQ(FindTiffHeader(raw), 16);
    raw.SetPosition(16);
    TIOParamsVals d(nullptr);
    EXPECT_TRUE(ReadTiffExifThumbnail(raw, d));
    // The position must be back at the header after the call, so that a caller can go on to read
    // the same TIFF.
    EXPECT_EQ(raw.Position(), 16);
    EXPECT_EQ(d.ExifMake, "Maker");
    EXPECT_TRUE(d.HasExif);
    ASSERT_TRUE(d.ExifThumbnail);
    if (second == 160) {
      // The width stays 160 although the first page has orientation 6. Unlike the thumbnail in an
      // EXIF block, this one is not turned, or the width would be 12.
      EXPECT_EQ(d.ExifThumbnail->Width(), 160);
    } else {
      EXPECT_TRUE(d.ExifThumbnail->IsUnallocated());  // equal widths keep neither
    }
  }
}

// The search must find a TIFF header behind other bytes, in either byte order, and turn down a
// match whose directory offset cannot be right.
TEST(FindTiffHeader, MakerHeadersAndMagics) {
  struct Case {
    std::vector<uint8_t> bytes;
    int64_t want;
  };
  std::vector<uint8_t> maker(16, 0x11);
  // Puts the bytes behind 16 filler bytes and pads the whole to 64, so a directory offset of 8
  // stays inside the stream while 0xFFFF, or 65535, does not.
  auto with = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> b = maker;
    b.insert(b.end(), tail.begin(), tail.end());
    b.resize(64, 0);
    return b;
  };
  const Case cases[] = {
      {with({'I', 'I', 0x2A, 0, 8, 0, 0, 0}), 16},
      {with({'I', 'I', 0x52, 0x4F, 8, 0, 0, 0}), 16},
      {with({'M', 'M', 0, 0x2A, 0, 0, 0, 8}), 16},
      {with({'I', 'I', 0x2A, 0, 0xFF, 0xFF, 0, 0}), -1},  // offset past the end
      {{'I', 'I', 0x2A}, -1},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    s.WriteBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    s.SetPosition(0);
    EXPECT_EQ(FindTiffHeader(s), c.want);
    // Found or not, the search leaves the stream where it was; the result is the only thing a
    // caller learns.
    EXPECT_EQ(s.Position(), 0);
  }
}

// The mark's type is the first four bytes of its attributes, in the machine's byte order. The
// other bytes are zero here.
TIEImagingObject::TAttributes withType(int32_t type) {
  TIEImagingObject::TAttributes attributes{};
  std::memcpy(attributes.data(), &type, 4);
  return attributes;
}

// What a setter takes is what a saved block gives back; what a block cannot
// hold is refused or cut where the stored form ends.
TEST(ImagingAnnot, SettersKeepWhatABlockGivesBack) {
  // One row gives what is set and what must come back. For a refused row the expected count is 0,
  // because the setter throws and the mark keeps no points.
  struct Case {
    const char* name;
    int32_t type;
    std::string text;
    size_t points;
    bool refused;
    std::string textBack;
    size_t pointsBack;
  };
  const Case cases[] = {
      {"text", ieaTypedText, "Seen", 0, false, "Seen", 0},
      {"text ends at its first zero", ieaAttachANote, std::string("Seen\0hidden", 11), 0, false, "Seen", 0},
      {"no points", ieaFreehandLine, "", 0, false, "", 0},
      {"points up to the limit", ieaStraightLine, "", TIEImagingObject::kMaxPoints, false, "",
       TIEImagingObject::kMaxPoints},
      {"one point past the limit", ieaStraightLine, "", TIEImagingObject::kMaxPoints + 1, true, "", 0},
  };
  for (const Case& c : cases) {
    auto o = std::make_unique<TIEImagingObject>();
    o->SetAttributes(withType(c.type));
    o->SetText(c.text);
    std::vector<TIEImagingObject::TPoint> points(c.points, TIEImagingObject::TPoint{7, -7});
    if (c.refused) {
      // The refusal comes at the setter, before saving, and the list is not cut to the limit: the
      // point count stays 0 instead of stopping at kMaxPoints.
      EXPECT_THROW(o->SetPoints(points), ERangeError) << c.name;
      EXPECT_EQ(o->PointCount(), 0) << c.name;
    } else {
      o->SetPoints(points);
    }
    TIEImagingAnnot a;
    ASSERT_NE(a.AddObject(std::move(o)), nullptr) << c.name;
    // A null mark is turned down and must not leave an empty place in the list, as the count of 1
    // below confirms.
    EXPECT_EQ(a.AddObject(nullptr), nullptr);
    ASSERT_EQ(a.GetObjects().size(), 1u) << c.name;
    TIEImagingAnnot b;
    // Set beforehand so that the later check means something: loading has to clear the flag, not
    // merely leave it clear.
    b.SetChanged(true);
    b.LoadFromTiffBlock(a.SaveToTiffBlock());
    EXPECT_FALSE(b.GetChanged()) << c.name;
    ASSERT_EQ(b.GetObjects().size(), 1u) << c.name;
    EXPECT_EQ(b.GetObjects()[0]->GetText(), c.textBack) << c.name;
    EXPECT_EQ(b.GetObjects()[0]->GetPoints().size(), c.pointsBack) << c.name;
  }
  // An image mark without its image keeps none; the image set is the one saved.
  TIEImagingObject image;
  image.SetImage(TIEBitmap::CreateSized(2, 2, ie24RGB));
  ASSERT_NE(image.GetImage(), nullptr);
  image.SetImage(nullptr);
  EXPECT_EQ(image.GetImage(), nullptr);
}

// The byte order set is the one the tag table is read in; Reset gives Intel.
TEST(TagsHandler, ByteOrderSetterReadsTheCountInThatOrder) {
  struct Case {
    bool intel;
    uint8_t count[2];
    int32_t entries;
  };
  // The 36 bytes hold three 12-byte entries. The count bytes 1, 0 mean 1 in Intel order but 256 in
  // Motorola order, and 0, 1 the other way round. A count of 256 is brought down to the 3 entries
  // present.
  const Case cases[] = {{true, {1, 0}, 1}, {false, {0, 1}, 1}, {true, {0, 1}, 3}, {false, {1, 0}, 3}};
  for (const Case& c : cases) {
    TIETagsHandler h;
    EXPECT_TRUE(h.GetIntelOrder());
    h.SetIntelOrder(c.intel);
    h.GetData().WriteBuffer(c.count, 2);
    const std::vector<uint8_t> entries(36, 0);
    h.GetData().WriteBuffer(entries.data(), 36);
    h.LoadTagTable();
    // A count the data cannot hold keeps only the entries that are there.
    EXPECT_EQ(h.TagCount(), c.entries) << c.intel;
    EXPECT_EQ(h.GetIntelOrder(), c.intel);
    h.Reset();
    EXPECT_TRUE(h.GetIntelOrder());
    EXPECT_EQ(h.TagCount(), 0);
    EXPECT_EQ(h.GetData().Size(), 0);
    EXPECT_EQ(h.GetBaseOffset(), 0);
  }
}

// Saves one mark each with points, text and an image and loads them again, then edits the saved
// bytes to see how the loader takes unusual headers, cut blocks and unknown records.
TEST(ImagingAnnot, LinesTextAndImageRoundTrip) {
  TIEImagingAnnot a;
  EXPECT_TRUE(a.SaveToTiffBlock().empty());
  auto line = std::make_unique<TIEImagingObject>();
  const int32_t lineType = ieaFreehandLine;
  line->SetAttributes(withType(lineType));
  {
    TIEImagingObject::TAttributes attributes = line->GetAttributes();
    // A byte outside the type, set to a value of its own, shows that the attributes travel
    // unchanged as a whole and are not rebuilt from the fields known here.
    attributes[100] = 0x5A;
    line->SetAttributes(attributes);
  }
  line->SetPoints({{1, 2}, {30, 40}, {-5, 600}});
  auto text = std::make_unique<TIEImagingObject>();
  const int32_t textType = ieaTypedText;
  text->SetAttributes(withType(textType));
  text->SetFontHeight(-24);
  text->SetText("Approved");
  auto image = std::make_unique<TIEImagingObject>();
  const int32_t imageType = ieaImageEmbedded;
  image->SetAttributes(withType(imageType));
  image->SetImage(TIEBitmap::CreateSized(5, 3, ie24RGB));
  image->GetImage()->WriteRGBAt(4, 2, TRGB{1, 2, 3});
  // The annotation owns the marks from here on and the local pointers are empty, so later checks
  // go through GetObjects.
  a.AddObject(std::move(line));
  a.AddObject(std::move(text));
  a.AddObject(std::move(image));
  const std::vector<uint8_t> block = a.SaveToTiffBlock();

  TIEImagingAnnot b;
  b.LoadFromTiffBlock(block);
  ASSERT_EQ(b.GetObjects().size(), 3u);
  EXPECT_EQ(b.GetObjects()[0]->GetAttributes(), a.GetObjects()[0]->GetAttributes());
  EXPECT_EQ(b.GetObjects()[0]->GetPoints(), a.GetObjects()[0]->GetPoints());
  EXPECT_EQ(b.GetObjects()[1]->GetText(), "Approved");
  EXPECT_EQ(b.GetObjects()[1]->FontHeight(), -24);
  ASSERT_TRUE(b.GetObjects()[2]->GetImage());
  EXPECT_EQ(b.GetObjects()[2]->GetImage()->Width(), 5);
  EXPECT_EQ(b.GetObjects()[2]->GetImage()->ReadRGBAt(4, 2), (TRGB{1, 2, 3}));

  // The text header as another writer may fill it: the creation scale rescales
  // the font height to this screen, the text is taken up to its zero whatever
  // length the header claims.
  {
    const std::string anText = "OiAnText";
    const auto at = std::search(block.begin(), block.end(), anText.begin(), anText.end());
    ASSERT_NE(at, block.end());
    // The name field takes 8 bytes and the data size 4, so the header starts 12 bytes after the
    // name. Within it the scale is at byte 8 and the length at byte 12, as the edits below use
    // them.
    const size_t header = static_cast<size_t>(at - block.begin()) + 8 + 4;  // past the name and data size
    // A scale of 72000 / DPI means the text was made for this screen; at 96 DPI that is 750.
    // Doubled to 1500 it halves the height from -24 to -12. The lengths 3 and 0xFFFFFFFF are both
    // wrong for the 8 letters of "Approved" and must make no difference.
    const struct {
      uint32_t scale, length;
      int32_t height;
    } headers[] = {
        {static_cast<uint32_t>(72000 / IEScreenDpiY), 8, -24},
        {static_cast<uint32_t>(2 * 72000 / IEScreenDpiY), 8, -12},
        {static_cast<uint32_t>(72000 / IEScreenDpiY), 0xFFFFFFFFu, -24},
        {static_cast<uint32_t>(72000 / IEScreenDpiY), 3, -24},
    };
    for (const auto& h : headers) {
      std::vector<uint8_t> edited = block;
      for (int i = 0; i < 4; ++i) {
        edited[header + 8 + i] = static_cast<uint8_t>(h.scale >> (8 * i));
        edited[header + 12 + i] = static_cast<uint8_t>(h.length >> (8 * i));
      }
      TIEImagingAnnot e;
      e.LoadFromTiffBlock(edited);
      ASSERT_EQ(e.GetObjects().size(), 3u) << h.scale << " " << h.length;
      EXPECT_EQ(e.GetObjects()[1]->FontHeight(), h.height) << h.scale;
      EXPECT_EQ(e.GetObjects()[1]->GetText(), "Approved") << h.length;
    }
  }

  // Cut blocks keep the marks finished before the cut and never read past it.
  for (size_t cut = 0; cut < block.size(); ++cut) {
    TIEImagingAnnot c;
    c.LoadFromTiffBlock(std::span<const uint8_t>(block.data(), cut));
    EXPECT_LE(c.GetObjects().size(), 3u);
  }
  // A DIB mark whose header claims more than the block holds has no image.
  std::vector<uint8_t> bad = block;
  const std::string dibName = "OiDIB";
  auto it = std::search(bad.begin(), bad.end(), dibName.begin(), dibName.end());
  ASSERT_NE(it, bad.end());
  // "OiDIB" has 5 letters but its name field is 8 bytes like the other one, so the same 8 + 4
  // leads to the header.
  const size_t dibAt = static_cast<size_t>(it - bad.begin()) + 8 + 4;
  // The width is little-endian. Changing its lowest and highest byte turns 5 into 0x7F0000FF, or
  // 2130706687: still positive, so a check for negative sizes alone would not catch it.
  bad[dibAt + 4] = 0xFF;  // width
  bad[dibAt + 7] = 0x7F;
  TIEImagingAnnot c;
  c.LoadFromTiffBlock(bad);
  // The mark itself remains and loses only its image, so the number of marks does not change.
  ASSERT_EQ(c.GetObjects().size(), 3u);
  EXPECT_FALSE(c.GetObjects()[2]->GetImage());

  // A record of an unknown type is passed over by its stored size, even when
  // its body looks like an attributes record; one claiming more than the
  // block holds ends the reading.
  TByteWriter unknown;
  unknown.U32LE(99);
  // The size counts what follows it: two 4-byte numbers and the attributes. The body is laid out
  // as a record of its own, so a reader stepping into it instead of over it would find a fourth
  // mark.
  unknown.U32LE(8 + TIEImagingObject::kAttributesSize);
  unknown.U32LE(5);
  unknown.U32LE(TIEImagingObject::kAttributesSize);
  unknown.U32LE(ieaHollowRect);
  unknown.Zeros(TIEImagingObject::kAttributesSize - 4);
  // The record goes in behind the block's first 8 bytes, ahead of every mark, so a wrong step over
  // it would spoil all that follows.
  std::vector<uint8_t> skipped(block.begin(), block.begin() + 8);
  skipped.insert(skipped.end(), unknown.Data().begin(), unknown.Data().end());
  skipped.insert(skipped.end(), block.begin() + 8, block.end());
  TIEImagingAnnot u;
  u.LoadFromTiffBlock(skipped);
  ASSERT_EQ(u.GetObjects().size(), 3u);
  EXPECT_EQ(u.GetObjects()[0]->GetPoints(), a.GetObjects()[0]->GetPoints());
  EXPECT_EQ(u.GetObjects()[1]->GetText(), "Approved");
  // The inserted record starts at byte 8 with its type, so its size stands at bytes 12 to 15. With
  // three bytes at 0xFF it claims at least 16777215 bytes. The reading ends there, and as the
  // record comes first, no mark is loaded.
  skipped[12] = 0xFF, skipped[13] = 0xFF, skipped[14] = 0xFF;
  TIEImagingAnnot v;
  v.LoadFromTiffBlock(skipped);
  EXPECT_TRUE(v.GetObjects().empty());
}

}  // namespace

namespace {

// The payload is a 29-byte identifier, its closing zero included, followed by the packet. An empty
// packet gives 29 bytes and is not taken as XMP, while a single letter gives 30 and is.
TEST(XmpBlock, EdgeSizes) {
  const std::vector<uint8_t> empty = IEJpegBuildXmpPayload("");
  ASSERT_EQ(empty.size(), 29u);
  EXPECT_FALSE(IEJpegIsXmpPayload(empty.data(), 29));  // shorter than 30: no packet
  const std::vector<uint8_t> one = IEJpegBuildXmpPayload("x");
  std::string packet;
  ASSERT_TRUE(IEJpegReadXmpPayload(one.data(), static_cast<int64_t>(one.size()), packet));
  EXPECT_EQ(packet, "x");
  // Longer than the 65533 bytes one JPEG segment holds. Building and reading a payload neither cut
  // nor split it.
  const std::string big(70000, 'p');
  const std::vector<uint8_t> large = IEJpegBuildXmpPayload(big);
  ASSERT_TRUE(IEJpegReadXmpPayload(large.data(), static_cast<int64_t>(large.size()), packet));
  EXPECT_EQ(packet, big);
}

// XMP, annotations and EXIF written into a TIFF page come back through the
// reader.
TEST_F(ExifTest, MetadataTravelsThroughATiffPage) {
  IEInstallImagingAnnot();
  TIOParamsVals p(nullptr);
  fillExif(p);
  p.XmpData = "<x:xmpmeta>tiff</x:xmpmeta>";
  TIEImagingAnnot* annot = p.GetImagingAnnot();
  ASSERT_NE(annot, nullptr);
  auto line = std::make_unique<TIEImagingObject>();
  const int32_t type = ieaStraightLine;
  line->SetAttributes(withType(type));
  line->SetPoints({{3, 4}, {50, 60}});
  annot->AddObject(std::move(line));
  TIOParamsVals d(nullptr);
  ASSERT_TRUE(TiffRoundTrip(9, 7, p, d));
  EXPECT_EQ(d.XmpData, p.XmpData);
  EXPECT_TRUE(d.HasExif);
  EXPECT_EQ(d.ExifCopyright, "(c) Someone");
  EXPECT_EQ(d.GpsDestLongitudeRef, "E");
  // Looks at the field itself instead of calling GetImagingAnnot, so the check does not depend on
  // what that call would do when nothing was read.
  ASSERT_NE(d.ImagingAnnot, nullptr);
  ASSERT_EQ(d.ImagingAnnot->GetObjects().size(), 1u);
  EXPECT_EQ(d.ImagingAnnot->GetObjects()[0]->GetPoints(), annot->GetObjects()[0]->GetPoints());
}

}  // namespace

namespace {

// The copy's three particularities: the orientation and resolutions go
// through their setters (the TIFF orientation and the DPI follow), the EXIF
// description is the source's TIFF description, and the raw tag bytes
// replace the destination's.
TEST(CopyExifFields, SettersDescriptionAndTagBytes) {
  TIOParamsVals s(nullptr), d(nullptr);
  s.HasExif = true;
  s.TiffImageDescription = "from tag 270";
  s.ExifImageDescription = "not this one";
  // These are assigned directly, past the setters, so the source's own TIFF orientation and DPI
  // are not brought in line. The values checked in `d` therefore have to come from the setters
  // called during the copy.
  s.ExifOrientation = 6;
  s.ExifXResolution = 300.7;
  s.ExifYResolution = 150.2;
  s.ExifXPTitle = u"title";
  s.SetExifISOSpeedRatings(1, 400);
  // The smallest TIFF there is: an 8-byte header pointing to offset 8, then a directory with a
  // count of 0 and no next one, 14 bytes in all.
  const uint8_t tags[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  s.TagsHandler.GetData().WriteBuffer(tags, sizeof tags);
  d.TagsHandler.GetData().WriteBuffer("old", 3);
  CopyExifFields(s, d);
  EXPECT_TRUE(d.HasExif);
  EXPECT_EQ(d.ExifImageDescription, "from tag 270");
  EXPECT_EQ(d.ExifOrientation, 6);
  EXPECT_EQ(d.TiffOrientation, 6);
  // 300.7 and 150.2 become 300 and 150: the whole-number DPI is cut, not rounded, which would give
  // 301.
  EXPECT_EQ(d.DpiX, 300);
  EXPECT_EQ(d.DpiY, 150);
  EXPECT_EQ(d.ExifXPTitle, u"title");
  EXPECT_EQ(d.ExifISOSpeedRatings(1), 400);
  // A size of 14, not 17, shows that the three old bytes were replaced and not added to.
  ASSERT_EQ(d.TagsHandler.GetData().Size(), static_cast<int64_t>(sizeof tags));
  EXPECT_EQ(std::memcmp(d.TagsHandler.GetData().Memory(), tags, sizeof tags), 0);
}

}  // namespace
