/*
 * Drives JPEG loading and saving through TDudarEzIO on small pictures that MakeJpeg encodes in
 * memory, then checks pixels, resolution, metadata and the abort state. In the fixture a load
 * fills the shared bitmap and the Params of io, and a later save writes from those same two, so
 * the order of load, change and save matters within a test. Results are read back through a second
 * component, DecodeJpeg, or external programs; a test that needs a program skips when it is
 * absent. Global hooks and defaults are set per test by the fixture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/utils.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/metadata/md5.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/jpeg_test_util.h"

using namespace jpegtest;

namespace {

class JpegIO : public ::testing::Test {
protected:
  // A fatal failure here makes gtest skip the test body but still run TearDown.
  void SetUp() override {
    IERegisterJpegFormat();
    // Global defaults, set before each test; MissingResolutionBecomesTheDefault expects exactly
    // this 300.
    IEDefaultDpiX = IEDefaultDpiY = 300;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/jpegio_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    io.AttachBitmap(&bitmap);
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first. A listed path that was never
    // written just makes unlink fail, which is ignored.
    for (const auto& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
    // The hook is global; left set, it would call a test's lambda in later tests.
    IEReadExifBlockProc = nullptr;
  }
  // Lists the path for removal before anything is written. Without data it only reserves a name,
  // which is how the outputs of a save or of another program get cleaned up too.
  std::string File(const std::string& name, const std::vector<uint8_t>* data = nullptr) {
    const std::string path = dir_ + "/" + name;
    files_.push_back(path);
    if (data) {
      TMemoryStream ms;
      LoadInto(ms, *data);
      ms.SaveToFile(path);
    }
    return path;
  }
  TIEBitmap bitmap;
  // Declared after bitmap, so it is destroyed first and never outlives the bitmap attached to it.
  TDudarEzIO io;

private:
  std::string dir_;
  std::vector<std::string> files_;
};

// Stays within 58 to 198, so nothing clips, and changes slowly across the picture, so JPEG loss
// stays small enough for tight tolerances. Channels differ by a phase of 2.1 radians, which makes
// a swapped channel show.
uint8_t Wave(int x, int y, int c) {
  return static_cast<uint8_t>(std::lround(128 + 70 * std::sin(x * 0.09 + y * 0.04 + c * 2.1)));
}

Spec WaveSpec(int w, int h) {
  Spec s;
  s.width = w;
  s.height = h;
  s.pixel = Wave;
  return s;
}

// The resolution resource goes last, so its 16 data bytes end the marker; the save test finds them
// by counting back from the end.
std::vector<uint8_t> IptcApp13(const std::vector<uint8_t>& resolutionResource) {
  TIEIPTCInfoList l;
  l.AddDataset(2, 120, 7, "caption");
  std::vector<uint8_t> block = l.BuildBlock(true);
  block.insert(block.end(), resolutionResource.begin(), resolutionResource.end());
  return block;
}

// "8BIM" 03 ED, empty name, size 16, 16 data bytes.
std::vector<uint8_t> ResolutionResource() {
  std::vector<uint8_t> r = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16};
  // The 0xEE filler differs from every byte a patch is expected to write.
  r.insert(r.end(), 16, 0xEE);
  return r;
}

}  // namespace

TEST_F(JpegIO, FileRoundTripThroughTheComponent) {
  Spec s = WaveSpec(50, 30);
  // Unequal densities make an exchange of X and Y visible.
  s.xDensity = 240;
  s.yDensity = 120;
  const auto data = MakeJpeg(s);
  const std::string in = File("in.jpg", &data);
  io.LoadFromFileJpeg(in);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, ioftJpeg);
  EXPECT_EQ(io.Params().DpiX, 240);
  EXPECT_EQ(io.Params().DpiY, 120);
  ASSERT_EQ(bitmap.Width(), 50);

  const std::string out = File("out.jpg");
  // Only the quality is changed; the densities from the load stay in Params, and the save must
  // write them out.
  io.Params().JpegQuality = 92;
  io.SaveToFileJpeg(out);
  EXPECT_FALSE(io.Aborting());
  TIEBitmap again;
  TDudarEzIO io2;
  io2.AttachBitmap(&again);
  // The general loader is used here, so the type must be recognised from the file itself.
  io2.LoadFromFile(out);
  EXPECT_EQ(io2.Params().FileType, ioftJpeg);
  EXPECT_EQ(io2.Params().DpiX, 240);
  ASSERT_EQ(again.Height(), 30);
  // Scanlines hold blue, green, red, so channel c of pixel x is at 3 * x + 2 - c: red, c = 0, is
  // the third byte. The limit below has to cover the loss of two JPEG encodings, MakeJpeg's and
  // the save's.
  int worst = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 50; ++x)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(again.Scanline(y)[3 * x + 2 - c] - Wave(x, y, c)));
  EXPECT_LE(worst, 14);
}

// An XMP packet past what one segment holds is written as extended XMP,
// which exiftool reads back whole and finds valid; one that fits stays one
// segment. The packets as another program writes them.
TEST_F(JpegIO, XmpOfAnySizeIsWrittenWhole) {
  if (!extools::Have("exiftool")) GTEST_SKIP() << "exiftool missing";
  Spec s = WaveSpec(16, 8);
  const auto data = MakeJpeg(s);
  io.LoadFromFileJpeg(File("in.jpg", &data));
  ASSERT_FALSE(io.Aborting());
  // One packet far below the limit, one just past it and one needing several segments. The 65400
  // bytes of text would fit with the 29-byte header, 65429 in all, but the XML around them pushes
  // the packet over.
  for (size_t length : {size_t(100), size_t(65400), size_t(200000)}) {
    SCOPED_TRACE(length);
    // Numbered words, "w0 w1 w2", make a lost, repeated or misplaced piece change the text. The
    // loop stops at the first word that reaches the length, so the text may be a few bytes longer.
    std::string text;
    // No space at the end: readers trim it.
    for (size_t i = 0; text.size() < length; ++i) text += (i ? " w" : "w") + std::to_string(i);
    io.Params().XmpData =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description><rdf:Alt>"
        "<rdf:li xml:lang=\"x-default\">" + text + "</rdf:li></rdf:Alt></dc:description></rdf:Description>"
        "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    const std::string out = File("xmp" + std::to_string(length) + ".jpg");
    io.SaveToFileJpeg(out);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    // With -s3 exiftool prints bare values, so the output is the text and one newline.
    const auto read = extools::Capture("exiftool -s3 -XMP-dc:Description '" + out + "'");
    EXPECT_EQ(std::string(read.begin(), read.end()), text + "\n");
    const auto valid = extools::Capture("exiftool -s3 -validate '" + out + "'");
    EXPECT_EQ(std::string(valid.begin(), valid.end()), "OK\n");
    const auto guid = extools::Capture("exiftool -s3 -XMP-xmpNote:HasExtendedXMP '" + out + "'");
    // A segment's two-byte length counts itself, which leaves 65535 - 2 = 65533 bytes, 29 of them
    // taken by the XMP header. The GUID must be absent exactly when the packet fits.
    EXPECT_EQ(guid.empty(), io.Params().XmpData.size() + 29 <= 65533);
  }
}

// Extended XMP as another program writes it (part of the properties in the
// standard packet, the rest in the extension) is read as one packet, and
// written again so that the other program reads it back whole and valid.
TEST_F(JpegIO, ExtendedXmpOfAnotherProgramIsReadWhole) {
  if (!extools::Have("exiftool")) GTEST_SKIP() << "exiftool missing";
  const auto data = MakeJpeg(WaveSpec(16, 8));
  const std::string in = File("ext.jpg", &data), textFile = File("description.txt");
  std::string text;
  // 70000 bytes cannot fit one segment, which forces exiftool to write an extension.
  for (size_t i = 0; text.size() < 70000; ++i) text += (i ? " w" : "w") + std::to_string(i);
  {
    TMemoryStream ms;
    ms.Write(text.data(), static_cast<int64_t>(text.size()));
    ms.SaveToFile(textFile);
  }
  // The <= form takes the value from a file, keeping the long text off the command line. Without
  // -overwrite_original a backup copy would stay in the directory, unlisted, and rmdir would fail.
  ASSERT_TRUE(extools::Run("exiftool -q -overwrite_original '-XMP-dc:Description<=" + textFile +
                           "' -XMP-dc:Title=Short '" + in + "'"));
  // Confirms that the input really holds extended XMP; otherwise the rest would pass without
  // testing it.
  ASSERT_FALSE(extools::Capture("exiftool -s3 -XMP-xmpNote:HasExtendedXMP '" + in + "'").empty());
  io.LoadFromFileJpeg(in);
  ASSERT_FALSE(io.Aborting());
  const std::string& xmp = io.Params().XmpData;
  // The enclosing > and < require the text as one unbroken element value, with no seam where the
  // pieces were joined.
  EXPECT_NE(xmp.find(">" + text + "<"), std::string::npos);
  EXPECT_NE(xmp.find(">Short<"), std::string::npos);

  const std::string out = File("ext_out.jpg");
  io.SaveToFileJpeg(out);
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  const auto read = extools::Capture("exiftool -s3 -XMP-dc:Description -XMP-dc:Title '" + out + "'");
  EXPECT_EQ(std::string(read.begin(), read.end()), text + "\nShort\n");
  const auto valid = extools::Capture("exiftool -s3 -validate '" + out + "'");
  EXPECT_EQ(std::string(valid.begin(), valid.end()), "OK\n");
}

// The digest that names extended XMP, against md5sum, across the lengths
// where the padding takes one block or two.
TEST(Md5, AgreesWithMd5sum) {
  if (!extools::Have("md5sum")) GTEST_SKIP() << "md5sum missing";
  // Padding needs at least 9 bytes, one marker byte and an 8-byte length. So 55 + 9 = 64 still
  // fills one block while 56 spills into a second, and 119 and 120 do the same at 128.
  for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 70001}) {
    SCOPED_TRACE(length);
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    char tmpl[] = "/tmp/md5_XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    const auto sum = extools::Capture(std::string("md5sum ") + tmpl);
    // Removed before the checks on the result, so a failure there leaves no file behind.
    unlink(tmpl);
    ASSERT_GE(sum.size(), 32u);
    std::string expected(sum.begin(), sum.begin() + 32);
    // md5sum prints lowercase digits, while IEMd5Hex is expected to give uppercase.
    for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(IEMd5Hex(bytes.data(), bytes.size()), expected);
  }
}

TEST_F(JpegIO, MissingResolutionBecomesTheDefault) {
  // Accepts only payloads that begin with the six-byte EXIF header, and reports an EXIF block
  // whose resolution is zero.
  IEReadExifBlockProc = [](const uint8_t* d, int64_t n, TIOParamsVals& p) {
    if (n < 6 || std::memcmp(d, "Exif\0\0", 6) != 0) return false;
    p.HasExif = true;
    p.SetExifXResolution(0);  // a block without resolution
    p.SetExifYResolution(0);
    return true;
  };
  // Without a JFIF header the file states no density at all.
  Spec none = WaveSpec(8, 8);
  none.jfif = false;
  Spec exifNoRes = WaveSpec(8, 8);
  // JFIF says 96 here, yet the EXIF block without resolution must lead to the default 300, not to
  // 96.
  exifNoRes.xDensity = exifNoRes.yDensity = 96;
  // The explicit length 8 keeps the two zero bytes; a string built from the bare literal would end
  // at the first.
  exifNoRes.markers.push_back({JPEG_APP0 + 1, Bytes(std::string("Exif\0\0II", 8))});
  for (const Spec* s : {&none, &exifNoRes}) {
    const auto data = MakeJpeg(*s);
    TMemoryStream ms;
    LoadInto(ms, data);
    io.LoadFromStreamJpeg(ms);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().DpiX, 300);
    EXPECT_EQ(io.Params().DpiY, 300);
  }
}

TEST_F(JpegIO, StreamHeaderRoundTrip) {
  const auto data = MakeJpeg(WaveSpec(20, 10));
  TMemoryStream src;
  LoadInto(src, data);
  io.LoadFromStreamJpeg(src);
  ASSERT_FALSE(io.Aborting());

  TMemoryStream ms;
  // Puts the saved picture at offset 4, so any position counted from the start of the stream would
  // be wrong.
  ms.WriteBuffer("lead", 4);
  io.SetStreamHeaders(true);
  io.SaveToStreamJpeg(ms);
  // Taken before the trailing bytes are added, this is where the loader must stop; reading ahead
  // without stepping back would leave the position beyond it.
  const int64_t end = ms.Size();
  ms.WriteBuffer("trailing bytes", 14);
  ms.SetPosition(4);
  TIEBitmap again;
  TDudarEzIO io2;
  io2.AttachBitmap(&again);
  io2.LoadFromStream(ms);
  EXPECT_FALSE(io2.Aborting());
  EXPECT_EQ(io2.Params().FileType, ioftJpeg);
  EXPECT_EQ(again.Width(), 20);
  EXPECT_EQ(ms.Position(), end);
}

TEST_F(JpegIO, IptcAndResolutionResourceAreRewrittenOnSave) {
  Spec s = WaveSpec(16, 16);
  s.markers.push_back({JPEG_APP0 + 13, IptcApp13(ResolutionResource())});
  const auto data = MakeJpeg(s);
  TMemoryStream in;
  LoadInto(in, data);
  io.LoadFromStreamJpeg(in);
  ASSERT_EQ(io.Params().Iptc->GetCount(), 1);
  EXPECT_EQ(io.Params().Iptc->GetString(0), "caption");
  EXPECT_FALSE(io.Params().Iptc->IsModified());

  // Unmodified IPTC: the marker is kept, its resolution resource patched.
  io.Params().SetDpiX(200);
  // X and Y differ, so the patched resource shows whether each went to its own field.
  io.Params().SetDpiY(100);
  TMemoryStream out1;
  io.SaveToStreamJpeg(out1);
  const Decoded d1 = DecodeJpeg(StreamBytes(out1));
  const std::vector<uint8_t>* app13 = nullptr;
  for (const auto& m : d1.markers)
    if (m.first == JPEG_APP0 + 13) app13 = &m.second;
  ASSERT_NE(app13, nullptr);
  const uint8_t* res = app13->data() + app13->size() - 16;
  // Resolutions are big-endian 16.16 fixed point: 200 is 0x00C80000, giving 0, 200, 0, 0, and 100
  // follows at offset 8.
  EXPECT_EQ(std::vector<uint8_t>(res, res + 16),
            (std::vector<uint8_t>{0, 200, 0, 0, 0, 1, 0, 1, 0, 100, 0, 0, 0, 1, 0, 1}));

  // A modified list replaces the marker with its own block.
  io.Params().Iptc->AddDataset(2, 25, 4, "tree");
  TMemoryStream out2;
  io.SaveToStreamJpeg(out2);
  // The save leaves the position after the picture, so the stream is rewound before loading.
  out2.SetPosition(0);
  TIEBitmap again;
  TDudarEzIO io2;
  io2.AttachBitmap(&again);
  io2.LoadFromStreamJpeg(out2);
  ASSERT_EQ(io2.Params().Iptc->GetCount(), 2);
  EXPECT_EQ(io2.Params().Iptc->GetString(1), "tree");
  EXPECT_EQ(io2.Params().JpegMarkers->FindMarkerType(IEMarkerAPP13), 0);
}

TEST_F(JpegIO, ResolutionResourceOutsideTheMarkerIsLeftAlone) {
  TIOParamsVals p(nullptr);
  p.DpiX = p.DpiY = 72;
  std::vector<uint8_t> res = ResolutionResource();
  // The size field still says 16 but 15 bytes follow, so a patch would write past the marker.
  res.resize(res.size() - 1);  // one data byte short
  p.JpegMarkers->AppendMarker(IEMarkerAPP13, res.data(), static_cast<int64_t>(res.size()));
  PatchJpegResolution(p);
  EXPECT_EQ(std::memcmp(p.JpegMarkers->GetMarkerData(0), res.data(), res.size()), 0);
  // A name length running past the end.
  std::vector<uint8_t> name = {'8', 'B', 'I', 'M', 0x03, 0xED, 0xFF, 0xFF};
  p.JpegMarkers->ReplaceMarker(0, IEMarkerAPP13, name.data(), static_cast<int64_t>(name.size()));
  PatchJpegResolution(p);
  EXPECT_EQ(std::memcmp(p.JpegMarkers->GetMarkerData(0), name.data(), name.size()), 0);
  // A named resource: a length byte and the name, padded to an even size.
  std::vector<uint8_t> named = {'8', 'B', 'I', 'M', 0x03, 0xED, 2, 'a', 'b', 0, 0, 0, 0, 16};
  named.insert(named.end(), 16, 0xEE);
  p.JpegMarkers->ReplaceMarker(0, IEMarkerAPP13, named.data(), static_cast<int64_t>(named.size()));
  PatchJpegResolution(p);
  const uint8_t* patched = p.JpegMarkers->GetMarkerData(0);
  EXPECT_EQ(std::memcmp(patched, named.data(), 14), 0);
  EXPECT_EQ(patched[14], 0);
  EXPECT_EQ(patched[15], 72);  // 72 dpi in 16.16 fixed point
}

TEST_F(JpegIO, DamagedFilesSetAbortingWithoutRaising) {
  const auto data = MakeJpeg(WaveSpec(64, 64));
  // Half the bytes keep the headers but lose part of the picture data, so the size is still known
  // and the bitmap keeps its width of 64.
  std::vector<uint8_t> cut(data.begin(), data.begin() + data.size() / 2);
  const std::string path = File("cut.jpg", &cut);
  EXPECT_NO_THROW(io.LoadFromFileJpeg(path));
  EXPECT_TRUE(io.Aborting());
  EXPECT_NE(io.GetAbortReason().find("cut short"), std::string::npos) << io.GetAbortReason();
  EXPECT_EQ(bitmap.Width(), 64);
  const std::vector<uint8_t> junk(300, 0x42);
  const std::string junkPath = File("junk.jpg", &junk);
  EXPECT_NO_THROW(io.LoadFromFileJpeg(junkPath));
  EXPECT_TRUE(io.Aborting());
}

// What the batch judges a load by: a file lacking only its end marker loads
// whole, through the file loader's buffered reads, without Aborting.
TEST_F(JpegIO, FileLackingOnlyItsEndMarkerLoads) {
  for (bool progressive : {false, true}) {
    Spec s = WaveSpec(120, 90);
    s.progressive = progressive;
    auto data = MakeJpeg(s);
    // Drops the two bytes of the end marker, FF D9, and no picture data.
    data.resize(data.size() - 2);
    const std::string path = File(progressive ? "p.jpg" : "b.jpg", &data);
    EXPECT_NO_THROW(io.LoadFromFile(path));
    EXPECT_FALSE(io.Aborting()) << progressive;
    EXPECT_EQ(io.Params().JpegWarningTot, 1) << progressive;
    ASSERT_EQ(bitmap.Height(), 90);
    // The last row is decoded last, so it would suffer first if the missing marker cost any data.
    const uint8_t* last = bitmap.Scanline(89);
    for (int x = 0; x < 120; ++x) ASSERT_NEAR(last[3 * x + 2], Wave(x, 89, 0), 12) << progressive << " " << x;
  }
}

TEST_F(JpegIO, SavingGrayConvertsTheContainer) {
  ASSERT_TRUE(bitmap.Allocate(12, 6, ie8g));
  // Each row is one flat grey, from 90 to 140 in steps of 10.
  for (int y = 0; y < 6; ++y) std::memset(bitmap.Scanline(y), 90 + 10 * y, 12);
  io.Params().JpegColorSpace = 1;
  TMemoryStream ms;
  io.SaveToStreamJpeg(ms);
  EXPECT_FALSE(io.Aborting());
  // The save converts the attached bitmap itself, not a copy.
  EXPECT_EQ(bitmap.PixelFormat(), ie24RGB);
  const Decoded d = DecodeJpeg(StreamBytes(ms));
  EXPECT_EQ(d.components, 1);
  // One component means one byte per pixel, so this is row 3, column 5: 90 + 10 * 3 = 120.
  EXPECT_NEAR(d.pixels[3 * 12 + 5], 120, 3);
}

// A load that hands its rows to a resampler as they are decoded leaves the
// bytes a whole load and a resample after it give, in colour, grey, CMYK and
// progressive files; a file cut short still aborts, and a hook that declines
// leaves the whole picture.
TEST_F(JpegIO, StreamedResizeGivesTheBytesOfAResampleAfterTheLoad) {
  // The first three cases shrink the picture and the last enlarges it, 200 by 100 to 333 by 170.
  struct Case { const char* name; J_COLOR_SPACE in; bool progressive; int w, h, w2, h2; } cases[] = {
      {"rgb", JCS_RGB, false, 301, 203, 120, 81},   {"grey", JCS_GRAYSCALE, false, 150, 97, 64, 40},
      {"cmyk", JCS_CMYK, false, 90, 70, 41, 33},    {"prog", JCS_RGB, true, 200, 100, 333, 170},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Spec s = WaveSpec(c.w, c.h);
    s.in = c.in;
    s.progressive = c.progressive;
    const auto data = MakeJpeg(s);
    const std::string path = File(std::string(c.name) + ".jpg", &data);

    io.LoadFromFile(path);
    ASSERT_FALSE(io.Aborting());
    // Takes the format of the whole load, so the streamed result must match in format as well as
    // in bytes.
    TIEBitmap reference(c.w2, c.h2, bitmap.PixelFormat());
    ResampleBitmap(&bitmap, &reference, rfLanczos3, nullptr, nullptr);

    int calls = 0;
    // The hook must allocate the target picture before building the stream that writes into it.
    io.SetStreamedResize([&](int32_t w, int32_t h, TIEBitmapPixelFormat format, int32_t, TIEBitmap& picture) {
      ++calls;
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
      EXPECT_TRUE(picture.Allocate(c.w2, c.h2, format));
      return std::make_unique<TIEResampleStream>(w, h, &picture, rfLanczos3);
    });
    io.LoadFromFile(path);
    // Cleared at once: the next case needs a whole load for its reference, and the lambda refers
    // to locals of this pass.
    io.SetStreamedResize(nullptr);
    EXPECT_EQ(calls, 1);
    ASSERT_FALSE(io.Aborting());
    ASSERT_EQ(bitmap.Width(), c.w2);
    ASSERT_EQ(bitmap.Height(), c.h2);
    ASSERT_EQ(bitmap.PixelFormat(), reference.PixelFormat());
    // Counts pixel bytes only, so padding at the end of a scanline is not compared.
    const size_t rowBytes = static_cast<size_t>(c.w2) * bitmap.GetBitsPerPixel() / 8;
    for (int32_t y = 0; y < c.h2; ++y)
      ASSERT_EQ(std::memcmp(bitmap.Scanline(y), reference.Scanline(y), rowBytes), 0) << "row " << y;
  }

  const auto data = MakeJpeg(WaveSpec(64, 64));
  std::vector<uint8_t> cut(data.begin(), data.begin() + data.size() / 2);
  const std::string cutPath = File("cut.jpg", &cut);
  io.SetStreamedResize([](int32_t w, int32_t h, TIEBitmapPixelFormat format, int32_t, TIEBitmap& picture) {
    EXPECT_TRUE(picture.Allocate(20, 20, format));
    return std::make_unique<TIEResampleStream>(w, h, &picture, rfLanczos3);
  });
  io.LoadFromFile(cutPath);
  EXPECT_TRUE(io.Aborting());
  EXPECT_NE(io.GetAbortReason().find("cut short"), std::string::npos) << io.GetAbortReason();

  // An empty pointer is how the hook declines; the load then keeps the full 64 by 64.
  io.SetStreamedResize([](int32_t, int32_t, TIEBitmapPixelFormat, int32_t, TIEBitmap&) {
    return std::unique_ptr<TIEResampleStream>();
  });
  const std::string wholePath = File("whole.jpg", &data);
  io.LoadFromFile(wholePath);
  io.SetStreamedResize(nullptr);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(bitmap.Width(), 64);
  EXPECT_EQ(bitmap.Height(), 64);
}
