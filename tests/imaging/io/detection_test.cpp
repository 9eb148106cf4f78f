/*
 * Checks how the bytes of a stream or a file are matched to a format type. The stream tests mostly
 * go through one helper that fills a memory stream, runs detection at a chosen position and checks
 * that the position comes back. Detection reads tests and formats that live outside the stream,
 * set with IESetDetectTest and RegisterFormatEntry, so a test installs them before it detects.
 * Content tests come first, then registered formats, then the camera raw test. For files the
 * name's extension is weighed against the content, in a loose and a strict mode. The last test
 * runs real filters on files made by the convert tool.
 */
#include <gtest/gtest.h>

#include "imaging/io/codecs/gif_lzw.h"
#include "imaging/io/format_table.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

using Detection = IOTest;

// Fills up with 0x7F and not with zero, so a byte after the head never passes for a terminating
// NUL or an empty field. A size below the length of the head would cut the head off.
std::vector<uint8_t> Prefix(std::initializer_list<uint8_t> head, size_t size) {
  std::vector<uint8_t> b(head);
  b.resize(size, 0x7F);
  return b;
}
// withNul acts as a flag: a non-zero value adds exactly one NUL after the text, before the filler.
// Text("JFIF", 1, 13) gives four letters, one zero and eight bytes of 0x7F.
std::vector<uint8_t> Text(const char* head, size_t withNul, size_t size) {
  std::vector<uint8_t> b(head, head + std::strlen(head));
  if (withNul) b.push_back(0);
  b.resize(size, 0x7F);
  return b;
}

// Each call also checks that detection leaves the stream where it found it, so callers need not
// test this themselves. Empty input skips the write, because data() of an empty vector may be
// null, and detection then sees a stream of length zero.
TIOFileType Detect(const std::vector<uint8_t>& bytes, int64_t at = 0) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(at);
  const TIOFileType t = DetectStreamFormat(s);
  EXPECT_EQ(s.Position(), at) << "position not restored";
  return t;
}

TEST_F(Detection, HeaderTestsAtTheirSizeLimits) {
  // Mostly pairs around a limit: the shortest input that is accepted, and the same head one byte
  // shorter, such as JFIF with 13 and 12 bytes. The others vary the content at a sufficient size:
  // a letter in place of the NUL, a second byte of 6 instead of 5, or WAVE instead of AVI after
  // the RIFF length.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    TIOFileType type;
  } cases[] = {
      {"JFIF header 13", Text("JFIF", 1, 13), ioftJpeg},
      {"JFIF header 12", Text("JFIF", 1, 12), ioftUnknown},
      {"JFIF without NUL", Text("JFIFx", 0, 40), ioftUnknown},
      {"GIF 14", Text("GIF", 0, 14), ioftGif},
      {"GIF 13", Text("GIF", 0, 13), ioftUnknown},
      {"PCX2 13", Text("PCX2", 1, 13), ioftPcx},
      {"PCX2 12", Text("PCX2", 1, 12), ioftUnknown},
      {"PCX tag 5", Text("PCX", 1, 5), ioftPcx},
      {"PCX tag 4", Text("PCX", 1, 4), ioftUnknown},
      {"BM 15", Text("BM", 0, 15), ioftBmp},
      {"BM 14", Text("BM", 0, 14), ioftUnknown},
      {"PCX v5 129", Prefix({10, 5}, 129), ioftPcx},
      {"PCX v5 128", Prefix({10, 5}, 128), ioftUnknown},
      {"PCX v6 129", Prefix({10, 6}, 129), ioftUnknown},
      {"TIFF header 13", Text("TIFF", 1, 13), ioftTiff},
      {"TIFF header 12", Text("TIFF", 1, 12), ioftUnknown},
      {"AVI", Prefix({'R', 'I', 'F', 'F', 16, 0, 0, 0, 'A', 'V', 'I', ' '}, 32), ioftAvi},
      {"RIFF WAVE", Prefix({'R', 'I', 'F', 'F', 16, 0, 0, 0, 'W', 'A', 'V', 'E'}, 32), ioftUnknown},
      {"empty", {}, ioftUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Detect(c.bytes), c.type);
  }
}

// The GIF head starts at offset 3. From there 20 bytes remain, enough for the 14 the header test
// needs; from offset 0 the same stream begins with "xyz" and matches nothing.
TEST_F(Detection, TestsLookAtTheCurrentPosition) {
  std::vector<uint8_t> b = {'x', 'y', 'z'};
  auto gif = Text("GIF", 0, 20);
  b.insert(b.end(), gif.begin(), gif.end());
  EXPECT_EQ(Detect(b, 3), ioftGif);
  EXPECT_EQ(Detect(b, 0), ioftUnknown);
}

TEST_F(Detection, FilterTestsRunInFixedOrderThenRegistryThenRaw) {
  std::vector<int> calls;
  int64_t at = 2;
  for (int s = 0; s < idsCount; ++s) {
    // The slot number is captured by value, as the loop variable changes and is gone when the test
    // runs. The position is captured by reference, because it is set to 0 further down for the
    // second detection.
    IESetDetectTest(static_cast<TIEDetectSlot>(s), [&calls, &at, s](TStream& st) {
      EXPECT_EQ(st.Position(), at);
      calls.push_back(s);
      uint8_t junk[4];
      st.Read(junk, 4);  // a careless test: detection puts the position back
      return false;
    });
  }
  bool tried = false;
  auto info = std::make_unique<TIEFileFormatInfo>();
  info->FormatType = 100;
  // The entry is offered the stream with its own type number, at the same start position as the
  // content tests although each of those has read on. Returning false lets the search continue to
  // its end.
  info->TryProc = [&](TStream& st, TIOFileType t) {
    EXPECT_EQ(t, 100);
    EXPECT_EQ(st.Position(), at);
    tried = true;
    return false;
  };
  RegisterFormatEntry(std::move(info));

  // Nothing matches, so one detection walks through the whole chain. As many calls as there are
  // slots, in rising order and with camera raw at the end, show that no match stopped it early.
  EXPECT_EQ(Detect(Prefix({0, 0, 1, 2, 3}, 64), 2), ioftUnknown);
  EXPECT_EQ(calls.size(), size_t(idsCount));
  EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
  EXPECT_EQ(calls.back(), idsCameraRaw);
  EXPECT_TRUE(tried);

  // The PNG test runs only on streams longer than 8 bytes.
  calls.clear();
  at = 0;
  // Exactly 8 bytes is the longest stream on which the PNG test is left out. The icon test still
  // runs once, which shows that the pass itself took place.
  Detect(Prefix({0}, 8));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), int(idsPng)), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), int(idsIco)), 1);
}

TEST_F(Detection, FirstMatchWinsAndRawOnlyWhenNothingElseDid) {
  int rawCalls = 0;
  // Camera raw would accept anything here and stays installed through all three detections, so its
  // counter tells whether an earlier match really kept it from being asked.
  IESetDetectTest(idsCameraRaw, [&](TStream&) { ++rawCalls; return true; });
  IESetDetectTest(idsPsd, [](TStream&) { return true; });
  IESetDetectTest(idsLayers, [](TStream&) { ADD_FAILURE() << "runs after a match"; return true; });
  EXPECT_EQ(Detect(Prefix({1}, 40)), ioftPsd);
  EXPECT_EQ(rawCalls, 0);

  // An empty function clears the slot. With both content tests gone the registered format is the
  // first to match, still ahead of camera raw.
  IESetDetectTest(idsPsd, nullptr);
  IESetDetectTest(idsLayers, nullptr);
  auto info = std::make_unique<TIEFileFormatInfo>();
  info->FormatType = 100;
  info->TryProc = [](TStream&, TIOFileType) { return true; };
  RegisterFormatEntry(std::move(info));
  EXPECT_EQ(Detect(Prefix({1}, 40)), 100);
  EXPECT_EQ(rawCalls, 0);

  // Without the entry nothing matches before camera raw, which is now asked for the first time;
  // the counter goes from 0 to 1.
  UnregisterFormatEntry(100);
  EXPECT_EQ(Detect(Prefix({1}, 40)), ioftCameraRaw);
  EXPECT_EQ(rawCalls, 1);
}

// A host's test, or a registered format's, that replaces or removes itself
// while detection runs it: it keeps what it holds until it returns, and the
// next detection sees the change.
TEST_F(Detection, ATestMayReplaceItselfWhileItRuns) {
  for (const bool entry : {false, true}) {
    SCOPED_TRACE(entry ? "format entry" : "content test");
    // Held by value, large enough to live outside the function object.
    const std::string held(64, 'h');
    std::string seen;
    int runs = 0;
    if (entry) {
      auto info = std::make_unique<TIEFileFormatInfo>();
      info->FormatType = 100;
      info->TryProc = [held, &seen, &runs](TStream&, TIOFileType t) {
        ++runs;
        // The removal comes before the captured string is read. If detection ran the stored
        // function itself and not something that keeps it alive, the string would already be
        // destroyed on the next line.
        UnregisterFormatEntry(t);
        seen = held;
        return true;
      };
      RegisterFormatEntry(std::move(info));
    } else {
      IESetDetectTest(idsTga, [held, &seen, &runs](TStream&) {
        ++runs;
        IESetDetectTest(idsTga, nullptr);
        seen = held;
        return true;
      });
    }
    EXPECT_EQ(Detect(Prefix({1}, 40)), entry ? TIOFileType(100) : ioftTga);
    EXPECT_EQ(seen, held);
    // The second detection finds neither the slot nor the entry, and the run count stays at 1.
    EXPECT_EQ(Detect(Prefix({1}, 40)), ioftUnknown);
    EXPECT_EQ(runs, 1);
  }
}

TEST_F(Detection, AThrowingTestEndsDetectionQuietly) {
  IESetDetectTest(idsTga, [](TStream& s) -> bool {
    // Moves the stream away before throwing, so the start position 3 can only come back if
    // detection also restores it when an exception ends the search.
    s.SetPosition(30);
    throw EReadError("Stream read error");
  });
  IESetDetectTest(idsPnm, [](TStream&) { ADD_FAILURE() << "runs after an exception"; return true; });
  TMemoryStream s;
  auto b = Prefix({1}, 40);
  s.WriteBuffer(b.data(), 40);
  s.SetPosition(3);
  EXPECT_EQ(DetectStreamFormat(s), ioftUnknown);
  EXPECT_EQ(s.Position(), 3);
}

// Installs two small content tests, for TIFF and icons, so that the file tests below depend on
// known bytes and not on real filters. Both put the position back after looking at four bytes. The
// base set-up runs first, before the slots are filled.
class FileDetection : public IOTest {
protected:
  void SetUp() override {
    IOTest::SetUp();
    IESetDetectTest(idsTiff, [](TStream& s) {
      // Zeroed because the count returned by Read is ignored: bytes that a short stream does not
      // deliver then compare as 0 and not as garbage.
      uint8_t b[4] = {};
      const int64_t p = s.Position();
      s.Read(b, 4);
      s.SetPosition(p);
      return b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0;
    });
    IESetDetectTest(idsIco, [](TStream& s) {
      uint8_t b[4] = {};
      const int64_t p = s.Position();
      s.Read(b, 4);
      s.SetPosition(p);
      return b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0;
    });
  }
  const std::vector<uint8_t> tiff_ = Prefix({'I', 'I', 42, 0, 8, 0, 0, 0}, 64);
  const std::vector<uint8_t> icon_ = Prefix({0, 0, 1, 0, 1, 0}, 64);
  const std::vector<uint8_t> junk_ = Prefix({0xAB, 0xCD}, 64);
};

TEST_F(FileDetection, ContentReconciledWithExtension) {
  auto info = std::make_unique<TIEFileFormatInfo>();
  info->FormatType = 100;
  info->Extensions = "FKX";
  RegisterFormatEntry(std::move(info));

  // Loose mode mostly follows the content; strict mode also wants the extension to fit, so TIFF
  // bytes named x.jpg give ioftTiff and ioftUnknown. Some names refine the type: TIFF bytes in
  // x.nef are camera raw in both modes, and icon bytes in x.cur are a cursor only when strict.
  // Icon bytes in icon.jpg give ioftJpeg when strict. The registered FKX extension decides alone,
  // even for junk.
  const struct {
    const char* name;
    const std::vector<uint8_t>* bytes;
    TIOFileType loose, strict;
  } cases[] = {
      {"x.nef", &tiff_, ioftCameraRaw, ioftCameraRaw},
      {"x.jpg", &tiff_, ioftTiff, ioftUnknown},
      {"x.TIF", &tiff_, ioftTiff, ioftTiff},
      {"x.xyz", &tiff_, ioftTiff, ioftUnknown},
      {"x.cur", &icon_, ioftIco, ioftCur},
      {"x.ico", &icon_, ioftIco, ioftIco},
      {"icon.jpg", &icon_, ioftIco, ioftJpeg},
      {"junk.jpg", &junk_, ioftUnknown, ioftUnknown},
      {"a.fkx", &tiff_, 100, 100},
      {"b.fkx", &junk_, 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.name, *c.bytes);
    EXPECT_EQ(DetectFileFormat(Path(c.name), false), c.loose);
    EXPECT_EQ(DetectFileFormat(Path(c.name), true), c.strict);
  }
  // A file that does not exist and an empty name both give the unknown type and no exception. The
  // last call takes the name in UTF-16 and uses x.nef, which the loop has written.
  EXPECT_EQ(DetectFileFormat(Path("missing.tif"), false), ioftUnknown);
  EXPECT_EQ(DetectFileFormat(std::string(), true), ioftUnknown);
  EXPECT_EQ(DetectFileFormat(Utf8ToUtf16(Path("x.nef")), true), ioftCameraRaw);
}

// The extension is looked up after the content: a format's own test that
// registers or unregisters the format an extension names decides the result.
TEST_F(FileDetection, ExtensionEntryIsTheOneAfterTheContentTests) {
  const struct {
    const char* name;
    bool registeredBefore;  // the FKX format exists when detection starts
    bool testRegisters;     // the other format's test registers it, else unregisters it
    TIOFileType loose, strict;
  } cases[] = {
      {"gone.fkx", true, false, ioftUnknown, ioftUnknown},
      {"come.fkx", false, true, 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool strict : {false, true}) {
      if (c.registeredBefore) {
        auto info = std::make_unique<TIEFileFormatInfo>();
        info->FormatType = 100;
        info->Extensions = "FKX";
        RegisterFormatEntry(std::move(info));
      }
      auto other = std::make_unique<TIEFileFormatInfo>();
      other->FormatType = 101;
      // Returns false in both branches, so the content never matches and the result rests on the
      // extension alone. Whether type 100 exists at that moment has just been changed here, after
      // detection began.
      other->TryProc = [register_ = c.testRegisters](TStream&, TIOFileType) {
        if (register_) {
          auto info = std::make_unique<TIEFileFormatInfo>();
          info->FormatType = 100;
          info->Extensions = "FKX";
          RegisterFormatEntry(std::move(info));
        } else {
          UnregisterFormatEntry(100);
        }
        return false;
      };
      RegisterFormatEntry(std::move(other));
      WriteFile(c.name, junk_);
      EXPECT_EQ(DetectFileFormat(Path(c.name), strict), strict ? c.strict : c.loose);
      // Leaves the registry empty for the next pass, which registers anew. In the "gone" case type
      // 100 was already removed during detection, so unregistering a missing type has to be
      // harmless.
      UnregisterFormatEntry(101);
      UnregisterFormatEntry(100);
      EXPECT_EQ(FindFormatByType(100), nullptr);
    }
  }
}

// Files another program made, colour and one bit, are found by their content
// under their own extension (strictly) and loaded whole. WBMP has no content
// test: its files are found by their extension.
using OtherProgramsFiles = IOTest;

TEST_F(OtherProgramsFiles, AreDetectedAndLoadedByContent) {
  if (!extools::Have("convert")) GTEST_SKIP() << "convert missing";
  // Installs the real filters with their content tests; without them the strict detection below
  // would have too little to go by.
  IERegisterFormatFilters();
  const struct {
    const char* name;
    const char* options;  // before the output name
    TIOFileType type;
  } cases[] = {
      {"c.bmp", "", ioftBmp},           {"m.bmp", "-monochrome", ioftBmp},    {"c.gif", "", ioftGif},
      {"c.png", "", ioftPng},           {"m.png", "-monochrome", ioftPng},    {"c.tif", "", ioftTiff},
      {"m.tif", "-monochrome -compress Group4", ioftTiff},                   {"c.jpg", "", ioftJpeg},
      {"c.pcx", "", ioftPcx},           {"m.pcx", "-monochrome", ioftPcx},    {"c.tga", "", ioftTga},
      {"c.ppm", "", ioftPnm},           {"m.pbm", "", ioftPnm},               {"c.ico", "", ioftIco},
      {"m.wbmp", "", ioftUnknown},         {"c.psd", "", ioftPsd},               {"c.dcx", "", ioftDcx},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Path(c.name);
    // The output name comes last and its extension tells convert which format to write. A width of
    // 13 is no multiple of 8, so one-bit rows end in a partly used byte: 8 pixels in the first and
    // 5 in the second.
    ASSERT_TRUE(extools::Run(std::string("convert -size 13x7 gradient:red-blue ") + c.options + " " + file));
    EXPECT_EQ(DetectFileFormat(file, true), c.type);
    EXPECT_EQ(DetectFileFormat(file, false), c.type);
    TDudarEzIO io;
    io.Params().GifLzwDecoder = GifLzwDecode;  // the library's start-up hook
    io.LoadFromFile(file);
    EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
    EXPECT_EQ(io.GetIEBitmap()->Width(), 13);
    EXPECT_EQ(io.GetIEBitmap()->Height(), 7);
  }
}

}  // namespace
