/*
 * Drives the load, save and header-only calls of TDudarEzIO and checks what they leave behind:
 * parameters, abort flag and reason, finish events, picture and files on disk. A call settles on a
 * type from the content, the extension or an argument, then hands over to operations set with
 * IERegisterFormatOps or to a run-time format set with RegisterFormatEntry. Both registrations,
 * like the switches and counters of Fake(), lie outside the component, so they still apply when a
 * test makes a new one. Failures show in two ways, as the abort flag or as an exception, and the
 * tests fix which one each call uses and whether the finish event fires.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/imaging/io/io_test_util.h"

namespace {

// Every test gets a new component and a new log, so finish events can be compared with plain
// numbers counted from 0. Only a fake BMP filter is registered here; a test that needs another
// type adds it.
class Dispatch : public IOTest {
protected:
  void SetUp() override {
    IOTest::SetUp();
    IERegisterFormatOps(ioftBmp, FakeBmpOps());
    log_.Attach(io_);
  }
  TDudarEzIO io_;
  EventLog log_;
};

TEST_F(Dispatch, ContentWinsOverExtension) {
  // The arguments are width, height, resolution and pixel byte, as the checks below show. No JPEG
  // operations are registered by this fixture, so following the extension would not reach the fake
  // reader.
  WriteFile("pic.jpg", FakeBmpBytes(3, 2, 72, 0x40));
  io_.Params().XmpData = "stale";
  io_.LoadFromFile(Path("pic.jpg"));
  EXPECT_FALSE(io_.Aborting());
  EXPECT_EQ(Fake().Reads, 1);
  EXPECT_EQ(io_.Params().FileType, ioftBmp);
  EXPECT_EQ(io_.Params().FileName, Utf8ToUtf16(Path("pic.jpg")));
  EXPECT_EQ(io_.Params().XmpData, "");  // metadata cleared before the filter
  EXPECT_EQ(io_.Params().DpiX, 72);
  EXPECT_EQ(io_.GetIEBitmap()->Width(), 3);
  EXPECT_EQ(io_.GetIEBitmap()->Scanline(1)[0], 0x40);
  EXPECT_EQ(log_.Finish, 1);
  ASSERT_FALSE(log_.Progress.empty());
  EXPECT_EQ(log_.Progress, (std::vector<int>{50, 100, 100}));  // rows, then the finish call
}

TEST_F(Dispatch, LowResolutionIsReplacedByTheDefault) {
  // Values below 2 count as no resolution: 0 and 1 become 300, while 2 is kept as it is.
  for (int dpi : {0, 1, 2}) {
    SCOPED_TRACE(dpi);
    WriteFile("a.bmp", FakeBmpBytes(1, 1, dpi, 0));
    io_.LoadFromFile(Path("a.bmp"));
    EXPECT_EQ(io_.Params().DpiX, dpi < 2 ? 300 : 2);
    EXPECT_EQ(io_.Params().DpiY, dpi < 2 ? 300 : 2);
  }
}

TEST_F(Dispatch, UnrecognisedFileAbortsWithEventStreamWithout) {
  WriteFile("junk.xyz", std::vector<uint8_t>(64, 0xEE));
  io_.LoadFromFile(Path("junk.xyz"));
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(log_.Finish, 1);

  // The flag is lowered by hand so that the next check proves this load raised it. The number 42
  // is only a marker: a stream that is not recognised must leave the type alone, and the finish
  // count stays at 1.
  io_.SetAborting(false);
  io_.Params().FileType = 42;
  TMemoryStream s;
  std::vector<uint8_t> junk(64, 0xEE);
  s.WriteBuffer(junk.data(), 64);
  s.SetPosition(0);
  io_.LoadFromStream(s);
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(io_.Params().FileType, 42);
  EXPECT_EQ(log_.Finish, 1);
  EXPECT_EQ(Fake().Reads, 0);
}

TEST_F(Dispatch, AviAndAddressesWithoutTheirUnitsAbort) {
  IELoadFromUrlProc = nullptr;  // never a look-up of the name below
  WriteFile("clip.avi", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' ', 0, 0, 0, 0});
  io_.LoadFromFile(Path("clip.avi"));
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(log_.Finish, 1);
  io_.SetAborting(false);
  // With no address loader installed, an address ends like the AVI file without its operations:
  // abort flag and finish event, but no exception.
  io_.LoadFromFile(std::string("HTTPS://example.invalid/a.jpg"));
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(log_.Finish, 2);

  int frames = 0;
  TIOFormatOps avi;
  // Once operations for the type exist, the same file that was refused above is handed to them and
  // its type is recorded.
  avi.LoadFromFile = [&](TDudarEzIO&, const std::string&) { return ++frames; };
  IERegisterFormatOps(ioftAvi, avi);
  io_.LoadFromFile(Path("clip.avi"));
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(io_.Params().FileType, ioftAvi);
}

// A host's address loader that takes itself away while it runs keeps what
// it holds until it returns.
TEST_F(Dispatch, AnAddressLoaderMayReplaceItselfWhileItRuns) {
  const std::string held(64, 'h');
  std::string seen;
  IELoadFromUrlProc = [held, &seen](TDudarEzIO&, const std::string&) {
    // Clears the very function that is running, and only then reads its captured string. This
    // works only if the caller keeps the running function alive until it returns.
    IELoadFromUrlProc = nullptr;
    seen = held;
  };
  io_.LoadFromFile(std::string("http://example.invalid/a.png"));
  EXPECT_EQ(seen, held);
  EXPECT_FALSE(IELoadFromUrlProc);
}

TEST_F(Dispatch, LayerFilesGoToTheViewOperations) {
  WriteFile("a.lyr", std::vector<uint8_t>(32, 0xEE));
  // The extension alone leads to the layers type here, as the bytes match nothing. The type is
  // recorded even though the load is refused.
  io_.LoadFromFile(Path("a.lyr"));  // no view components installed
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(io_.Params().FileType, ioftLayers);
  EXPECT_EQ(log_.Finish, 1);

  int fileLoads = 0, streamLoads = 0;
  TIOFormatOps layers;
  layers.LoadFromFile = [&](TDudarEzIO& io, const std::string&) {
    // Lowers the flag that the refused load above has left raised, so the check after this load
    // shows that nothing raises it again once the operation is done.
    io.SetAborting(false);
    return ++fileLoads;
  };
  layers.LoadFromStream = [&](TDudarEzIO&, TStream&) { return ++streamLoads; };
  IERegisterFormatOps(ioftLayers, layers);
  // A stream has no extension, so the layers type can only be found there by a content test.
  IESetDetectTest(idsLayers, [](TStream&) { return true; });
  io_.LoadFromFile(Path("a.lyr"));
  EXPECT_EQ(fileLoads, 1);
  EXPECT_FALSE(io_.Aborting());
  TMemoryStream s;
  s.WriteBuffer("layers", 6);
  s.SetPosition(0);
  // Reset so that the final check can only succeed if the stream load itself records the type.
  io_.Params().FileType = 0;
  io_.LoadFromStream(s);
  EXPECT_EQ(streamLoads, 1);
  EXPECT_EQ(io_.Params().FileType, ioftLayers);
}

TEST_F(Dispatch, MissingFilterAbortsWithEvent) {
  // Content says PCX-with-header, but no PCX filter is installed.
  WriteFile("a.pcx", std::vector<uint8_t>{'P', 'C', 'X', '2', 0, 0, 0, 0, 1, 0, 0, 0, 9});
  // The file has 13 bytes, the shortest length at which the PCX2 header is recognised. Content and
  // extension therefore agree, and the refusal comes from the missing operations.
  io_.LoadFromFile(Path("a.pcx"));
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(log_.Finish, 1);
}

TEST_F(Dispatch, ReaderAbortKeepsDetectedType) {
  Fake().AbortRead = true;
  WriteFile("a.bmp", FakeBmpBytes(2, 2, 96, 0));
  io_.LoadFromFile(Path("a.bmp"));
  EXPECT_TRUE(io_.Aborting());
  // A full load that the reader aborts keeps the type, so a caller can tell which format failed.
  // An aborted header-only read, in the last test, sets it to 0 instead.
  EXPECT_EQ(io_.Params().FileType, ioftBmp);
  EXPECT_EQ(log_.Finish, 1);
}

TEST_F(Dispatch, ReaderExceptionPassesAfterTheFinishEvent) {
  Fake().ThrowRead = true;
  WriteFile("a.bmp", FakeBmpBytes(2, 2, 96, 0));
  io_.Params().FileName = u"before";
  EXPECT_THROW(io_.LoadFromFile(Path("a.bmp")), EInvalidGraphic);
  EXPECT_EQ(log_.Finish, 1);
  // The file name is taken over only after the reader has returned normally; here the old one
  // survives the exception. Run-time formats differ: their load clears the name first.
  EXPECT_EQ(io_.Params().FileName, u"before");
}

TEST_F(Dispatch, StreamLoadClearsNameAndTurnsMaskIntoAlpha) {
  Fake().GiveMask = true;
  auto bytes = FakeBmpBytes(4, 3, 96, 0x11);
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  io_.Params().FileName = u"old";
  io_.LoadFromStream(s);
  EXPECT_EQ(io_.Params().FileName, u"");
  EXPECT_EQ(io_.Params().FileType, ioftBmp);
  ASSERT_TRUE(io_.GetIEBitmap()->HasAlpha());
  // Looks at the last pixel of the 4 by 3 picture, so the mask must have been carried over to its
  // far corner. A stream has no name, which is why the old file name is cleared.
  EXPECT_EQ(io_.GetIEBitmap()->AlphaChannel()->Scanline(2)[3], 128);
  EXPECT_EQ(s.Position(), s.Size());
}

TEST_F(Dispatch, LoadFromBufferAndExplicitTypes) {
  auto bytes = FakeBmpBytes(2, 2, 96, 0x22);
  // The unknown type asks for detection, while the second call names BMP and goes straight to its
  // reader. Both end with a finish event, which accounts for the 2 expected further down.
  io_.LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), ioftUnknown);
  EXPECT_EQ(Fake().Reads, 1);
  io_.LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), ioftBmp);
  EXPECT_EQ(Fake().Reads, 2);
  // Types without an entry read nothing and fire no event, but fail.
  WriteFile("a.bmp", bytes);
  io_.SetAborting(false);
  io_.LoadFromFileAs(Path("a.bmp"), ioftRawPixels);
  io_.LoadFromFileAs(Path("a.bmp"), 77);
  EXPECT_EQ(log_.Finish, 2);
  EXPECT_EQ(Fake().Reads, 2);
  EXPECT_TRUE(io_.Aborting());
}

// Every writer type gets a fake writer that records which type wrote.
class SaveDispatch : public Dispatch {
protected:
  void SetUp() override {
    Dispatch::SetUp();
    for (TIOFileType t : {ioftTiff, ioftGif, ioftJpeg, ioftPcx, ioftBmp, ioftIco, ioftPng, ioftTga, ioftPnm,
                          ioftJp2, ioftJ2k, ioftWbmp, ioftPs, ioftPdf, ioftDcx, ioftPsd}) {
      TIOFormatOps ops = FakeBmpOps();
      // The type is captured by value, so each writer reports the one it was registered for. One
      // byte is enough to make a real output file, and no pixel is looked at.
      ops.Write = [this, t](TDudarEzIO&, TStream& s, TIOProgressRecord&) {
        written_ = t;
        s.WriteBuffer("x", 1);
      };
      IERegisterFormatOps(t, ops);
    }
    // A save needs a picture, so a small one is made once for all the names.
    io_.GetIEBitmap()->Allocate(2, 2, ie24RGB);
  }
  TIOFileType written_ = ioftUnknown;
};

TEST_F(SaveDispatch, WriterChosenByLowerCaseExtension) {
  const struct {
    const char* name;
    TIOFileType type;
  } cases[] = {
      {"o.JPG", ioftJpeg}, {"o.jpeg", ioftJpeg}, {"o.jif", ioftJpeg}, {"o.jp2", ioftJp2}, {"o.j2c", ioftJ2k},
      {"o.pcx", ioftPcx},  {"o.dcx", ioftDcx},   {"o.gif", ioftGif},  {"o.tif", ioftTiff}, {"o.g3n", ioftTiff},
      {"o.xif", ioftTiff}, {"o.png", ioftPng},   {"o.rle", ioftBmp},  {"o.Tga", ioftTga},  {"o.win", ioftTga},
      {"o.pix", ioftTga},  {"o.pgm", ioftPnm},   {"o.ico", ioftIco},  {"o.wbmp", ioftWbmp}, {"o.eps", ioftPs},
      {"o.pdf", ioftPdf},  {"o.psd", ioftPsd},
      // The rest of the writers' own extensions.
      {"o.jpg", ioftJpeg}, {"o.jpe", ioftJpeg},  {"o.j2k", ioftJ2k},  {"o.jpc", ioftJ2k},  {"o.tiff", ioftTiff},
      {"o.fax", ioftTiff}, {"o.g3f", ioftTiff},  {"o.bmp", ioftBmp},  {"o.dib", ioftBmp},  {"o.tga", ioftTga},
      {"o.targa", ioftTga}, {"o.vda", ioftTga},  {"o.icb", ioftTga},  {"o.vst", ioftTga},  {"o.pxm", ioftPnm},
      {"o.pbm", ioftPnm},  {"o.ppm", ioftPnm},   {"o.ps", ioftPs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each name, so a save that reaches no writer cannot pass with the type left by the
    // one before.
    written_ = ioftUnknown;
    const int finished = log_.Finish;
    io_.SaveToFile(Path(c.name));
    EXPECT_EQ(written_, c.type);
    EXPECT_FALSE(io_.Aborting());
    EXPECT_TRUE(FileExists(Path(c.name)));
    EXPECT_EQ(io_.Params().FileType, c.type);
    EXPECT_EQ(io_.Params().FileName, Utf8ToUtf16(Path(c.name)));
    EXPECT_EQ(log_.Finish, finished + 1);
  }
  // One file per name, and nothing besides. The count relies on a file system that tells upper
  // from lower case, since o.JPG and o.jpg, like o.Tga and o.tga, have to be separate files.
  EXPECT_EQ(Files().size(), std::size(cases));  // no temporary files left over
}

TEST_F(SaveDispatch, NamesWithoutWriterMakeNoFile) {
  // Covers extensions of known types that have no writer, an unknown extension and a name without
  // one. All are refused before a file is created and before the stage that fires the finish
  // event.
  for (const char* name : {"o.cur", "o.wmf", "o.emf", "o.iev", "o.lyr", "o.all", "o.nef", "o.xyz", "o"}) {
    SCOPED_TRACE(name);
    io_.SetAborting(false);
    io_.SaveToFile(Path(name));
    EXPECT_TRUE(io_.Aborting());
  }
  EXPECT_EQ(log_.Finish, 0);
  EXPECT_TRUE(Files().empty());

  io_.SetAborting(false);
  // An empty name is no failure: the call does nothing and the abort flag stays down.
  io_.SaveToFile(std::string());
  EXPECT_FALSE(io_.Aborting());

  // PNG is in the list of writer types, but its operations are removed here. The missing filter
  // has to be noticed before the output file is created, or an empty o.png would remain.
  IEUnregisterFormatOps(ioftPng);  // a writer type whose filter is not installed
  io_.SaveToFile(Path("o.png"));
  EXPECT_TRUE(io_.Aborting());
  EXPECT_TRUE(Files().empty());
}

TEST_F(Dispatch, FailedSaveLeavesNoPartialFileAndKeepsTheOldOne) {
  io_.GetIEBitmap()->Allocate(2, 2, ie24RGB);
  WriteFile("keep.bmp", {'o', 'l', 'd'});
  // A writer that aborts must neither touch the existing file nor leave a new one. The finish
  // event still fires for both saves.
  Fake().AbortWrite = true;
  io_.SaveToFile(Path("keep.bmp"));
  EXPECT_TRUE(io_.Aborting());
  io_.SaveToFile(Path("new.bmp"));
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(log_.Finish, 2);

  Fake().AbortWrite = false;
  Fake().ThrowWrite = true;
  EXPECT_THROW(io_.SaveToFile(Path("keep.bmp")), EWriteError);
  EXPECT_EQ(log_.Finish, 3);
  // The listing of the whole directory shows that new.bmp is gone and that no temporary file is
  // left either. The size of 3 is that of the old content.
  EXPECT_EQ(Files(), std::vector<std::string>{"keep.bmp"});
  EXPECT_EQ(FileSize(Path("keep.bmp")).value_or(0), 3);

  Fake().ThrowWrite = false;
  io_.SaveToFile(Path("keep.bmp"));
  EXPECT_FALSE(io_.Aborting());
  // Only a completed save replaces the old file. Of the 28 bytes, 12 are pixels: 2 rows of 2
  // pixels with 3 bytes each.
  EXPECT_EQ(FileSize(Path("keep.bmp")).value_or(0), 16 + 12);
  EXPECT_EQ(Files(), std::vector<std::string>{"keep.bmp"});
}

TEST_F(Dispatch, SaveToUncreatableFileRaises) {
  io_.GetIEBitmap()->Allocate(1, 1, ie24RGB);
  // A file that cannot be created raises and also sets the abort flag, unlike the refused types
  // above, which only set the flag.
  EXPECT_THROW(io_.SaveToFile(Path("no/such/dir/a.bmp")), EFCreateError);
  EXPECT_TRUE(io_.Aborting());
}

TEST_F(Dispatch, StreamSaveByTypeAndRoundTrip) {
  io_.GetIEBitmap()->Allocate(2, 1, ie8g);
  TMemoryStream s;
  io_.SaveToStreamAs(s, ioftBmp);
  EXPECT_FALSE(io_.Aborting());
  EXPECT_EQ(Fake().Writes, 1);
  EXPECT_EQ(log_.Finish, 1);
  // Types without a stream writer: refused without an event.
  for (TIOFileType t : {ioftCur, ioftWmf, ioftCameraRaw, ioftLayers, 0, 99}) {
    SCOPED_TRACE(t);
    // Lowered before each type, so every refusal is proven on its own and not by the flag of the
    // previous one.
    io_.SetAborting(false);
    io_.SaveToStreamAs(s, t);
    EXPECT_TRUE(io_.Aborting());
  }
  EXPECT_EQ(log_.Finish, 1);
  // The refused saves wrote nothing, so the stream read from its start gives back the picture of
  // the one save that succeeded.
  s.SetPosition(0);
  io_.LoadFromStream(s);
  EXPECT_EQ(io_.GetIEBitmap()->Width(), 2);
}

TEST_F(Dispatch, StreamHeaderRoundTrip) {
  TIOFormatOps tiff = FakeBmpOps();
  tiff.StreamHeader = ishOptional;
  // The header takes 12 bytes in front of the picture: the tag at offset 0 and the length of the
  // picture at offset 8.
  tiff.StreamHeaderTag = "TIFF";
  IERegisterFormatOps(ioftTiff, tiff);
  io_.GetIEBitmap()->Allocate(3, 2, ie24RGB);
  io_.SetStreamHeaders(true);
  TMemoryStream s;
  io_.SaveToStreamAs(s, ioftTiff);
  const int64_t pictureEnd = s.Position();
  // Bytes after the picture show that the load goes by the recorded length: it must stop at the
  // end of the picture and not at the end of the stream.
  s.WriteBuffer("trailing", 8);
  const auto bytes = s.Bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 4), "TIFF");
  // Compares only the lowest byte of the length, which is enough while the picture stays below 256
  // bytes.
  EXPECT_EQ(bytes[8], pictureEnd - 12);

  s.SetPosition(0);
  io_.LoadFromStream(s);  // detected by the header
  EXPECT_FALSE(io_.Aborting());
  EXPECT_EQ(io_.Params().FileType, ioftTiff);
  EXPECT_EQ(s.Position(), pictureEnd);

  // A different tag is refused with the finish event.
  s.SetPosition(0);
  // Overwrites the four letters and leaves the length as it was. The type is then given
  // explicitly, so no detection gets in the way and the refusal comes from comparing the tag.
  s.WriteBuffer("XIFF", 4);
  s.SetPosition(0);
  const int finished = log_.Finish;
  io_.LoadFromStreamAs(s, ioftTiff);
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(log_.Finish, finished + 1);
}

TEST_F(Dispatch, AlwaysProbedHeaderIsOptionalInTheStream) {
  TIOFormatOps jpeg = FakeBmpOps();
  // The tag is looked for even though stream headers were not switched on. This stream starts
  // directly with the picture, so after a failed look the reader must still get it from its first
  // byte.
  jpeg.StreamHeader = ishAlwaysProbe;
  jpeg.StreamHeaderTag = "JFIF";
  IERegisterFormatOps(ioftJpeg, jpeg);
  auto bytes = FakeBmpBytes(2, 2, 96, 1);
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  io_.LoadFromStreamAs(s, ioftJpeg);
  EXPECT_FALSE(io_.Aborting());
  EXPECT_EQ(io_.Params().FileType, ioftJpeg);
}

TEST_F(Dispatch, RunTimeFormatThroughRegistryFrames) {
  int reads = 0, writes = 0;
  bool throwRead = false;
  auto info = std::make_unique<TIEFileFormatInfo>();
  info->FormatType = 100;
  info->Extensions = "FKX";
  info->ReadProc = [&](TStream&, TIEBitmap& b, TIOParamsVals& p, bool preview, TIOProgressRecord&) {
    if (throwRead) throw EReadError("Stream read error");
    // The procedure serves header-only reads as well and is told so by the preview flag; only full
    // reads are counted.
    if (!preview) ++reads;
    b.Allocate(5, 5, ie24RGB);
    p.Width = 5;
  };
  info->WriteProc = [&](TStream& s, TIEBitmap& b, TIOParamsVals&, TIOProgressRecord&) {
    ++writes;
    // The picture is 8-bit gray when the save starts, so a 24-bit one here shows that it was
    // converted before the writer was called.
    EXPECT_EQ(b.PixelFormat(), ie24RGB);  // converted for the writer
    s.WriteBuffer("fk", 2);
  };
  RegisterFormatEntry(std::move(info));

  io_.GetIEBitmap()->Allocate(2, 2, ie8g);
  io_.SaveToFile(Path("a.fkx"));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(FileSize(Path("a.fkx")).value_or(0), 2);
  EXPECT_EQ(io_.Params().FileType, 100);
  EXPECT_EQ(log_.Finish, 1);

  io_.LoadFromFile(Path("a.fkx"));
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(io_.GetIEBitmap()->Width(), 5);
  EXPECT_EQ(io_.Params().FileType, 100);
  EXPECT_EQ(io_.Params().FileName, Utf8ToUtf16(Path("a.fkx")));
  EXPECT_EQ(log_.Finish, 2);

  throwRead = true;
  // Loading through the detected type passes the reader's exception on, while loading by extension
  // turns it into the abort flag. The finish event fires in both.
  EXPECT_THROW(io_.LoadFromFile(Path("a.fkx")), EReadError);
  EXPECT_EQ(log_.Finish, 3);
  io_.LoadFromFileByExtension(Path("a.fkx"));  // swallowed into Aborting
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(log_.Finish, 4);
}

// The registry's load frame step by step, through each of its entry points:
// the parameters' name, type and metadata cleared first; a file that cannot be
// opened raises (the finish event first, except by extension); a reader's
// exception passes after the finish event, or by extension becomes the abort
// flag; the square-pixel step and the view's resolution follow a read, by
// extension only when it did not abort.
TEST_F(Dispatch, RegistryLoadFrameSteps) {
  enum class Reader { Reads, Aborts, Raises };
  Reader mode = Reader::Reads;
  auto info = std::make_unique<TIEFileFormatInfo>();
  info->FormatType = 100;
  info->Extensions = "FKX";
  info->ReadProc = [&](TStream&, TIEBitmap& b, TIOParamsVals& p, bool, TIOProgressRecord& progress) {
    EXPECT_TRUE(p.ExifMake.empty());  // cleared before the read
    b.Allocate(4, 2, ie24RGB);
    p.Width = 4;
    p.Height = 2;
    // Unequal resolutions make the square-pixel step visible: it raises the height from 2 to 2 x
    // 100 / 50 = 4. A height that stays at 2 means the picture was read but the step did not run.
    p.DpiX = 100;
    p.DpiY = 50;
    if (mode == Reader::Aborts) progress.Abort("fake: damaged");
    if (mode == Reader::Raises) throw EReadError("Stream read error");
  };
  RegisterFormatEntry(std::move(info));
  WriteFile("a.fkx", {'f', 'k'});
  io_.SetAutoAdjustDPI(true);
  // The flags after the name choose the entry point, with both false meaning a file loaded as a
  // given type, and whether the file is missing. Those after the reader are the expected outcome.
  // By extension, only a missing file raises, and that is also the one case without a finish
  // event.
  struct Case {
    const char* name;
    bool byExtension, stream, missingFile;
    Reader reader;
    bool raises, finishes, aborting;
    int32_t height;  // 4 when the square-pixel step ran, 3 when nothing was read
  } cases[] = {
      {"by extension", true, false, false, Reader::Reads, false, true, false, 4},
      {"by extension, the reader aborts", true, false, false, Reader::Aborts, false, true, true, 2},
      {"by extension, the reader raises", true, false, false, Reader::Raises, false, true, true, 2},
      {"by extension, no file", true, false, true, Reader::Reads, true, false, true, 3},
      {"as a type", false, false, false, Reader::Reads, false, true, false, 4},
      {"as a type, the reader aborts", false, false, false, Reader::Aborts, false, true, true, 4},
      {"as a type, the reader raises", false, false, false, Reader::Raises, true, true, false, 2},
      {"as a type, no file", false, false, true, Reader::Reads, true, true, true, 3},
      {"a stream", false, true, false, Reader::Reads, false, true, false, 4},
      {"a stream, the reader raises", false, true, false, Reader::Raises, true, true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mode = c.reader;
    // A height of 3 is one the reader never produces, so finding it afterwards proves that the
    // picture was not touched. The name, type and metadata get stale values for the same purpose.
    io_.GetIEBitmap()->Allocate(3, 3, ie24RGB);
    io_.Params().FileName = u"before";
    io_.Params().FileType = 5;
    io_.Params().ExifMake = "before";
    // Starts from the opposite of the expected flag, so a load has to lower a raised flag as well
    // as raise a lowered one.
    io_.SetAborting(!c.aborting);
    const int finished = log_.Finish;
    const std::string file = Path(c.missingFile ? "missing.fkx" : "a.fkx");
    TMemoryStream stream;
    stream.WriteBuffer("fk", 2);
    stream.SetPosition(0);
    auto run = [&] {
      if (c.stream) io_.LoadFromStreamAs(stream, 100);
      else if (c.byExtension) io_.LoadFromFileByExtension(file);
      else io_.LoadFromFileAs(file, 100);
    };
    if (c.raises) {
      EXPECT_ANY_THROW(run());
    } else {
      EXPECT_NO_THROW(run());
    }
    EXPECT_EQ(log_.Finish, finished + (c.finishes ? 1 : 0));
    EXPECT_EQ(io_.Aborting(), c.aborting);
    EXPECT_EQ(io_.GetIEBitmap()->Height(), c.height);
    EXPECT_TRUE(io_.Params().ExifMake.empty());
    // The type is recorded before the reader runs and survives its exception. When the file cannot
    // be opened, type and name stay cleared; a stream load has no name to record.
    EXPECT_EQ(io_.Params().FileType, c.missingFile ? 0 : 100);
    EXPECT_EQ(io_.Params().FileName, c.stream || c.missingFile ? u"" : Utf8ToUtf16(file));
  }
}

// A run-time format's procedure that frees the component running it, with or
// without raising afterwards: the load or save ends there and touches nothing
// of the component, nor lets the failure out of a call with nobody to tell.
TEST_F(Dispatch, RunTimeFormatFreeingTheComponent) {
  TDudarEzIO* io = nullptr;
  bool raise = false;
  const auto freeIt = [&] {
    // The pointer is set to null before the component is destroyed, so the loop can see that the
    // procedure ran and its own delete cannot free the component twice.
    delete std::exchange(io, nullptr);
    if (raise) throw EReadError("Stream read error");
  };
  auto info = std::make_unique<TIEFileFormatInfo>();
  info->FormatType = 100;
  info->Extensions = "FKX";
  info->ReadProc = [&](TStream&, TIEBitmap& b, TIOParamsVals&, bool preview, TIOProgressRecord&) {
    // A header-only call must leave the component alive, as the full read that may follow still
    // needs it.
    if (preview) return;
    // The picture is used before the component is freed, since nothing that belongs to it may be
    // touched afterwards.
    b.Allocate(5, 5, ie24RGB);
    freeIt();
  };
  info->WriteProc = [&](TStream& s, TIEBitmap&, TIOParamsVals&, TIOProgressRecord&) {
    s.WriteBuffer("fk", 2);
    if (io) freeIt();
  };
  RegisterFormatEntry(std::move(info));
  WriteFile("a.fkx", {'f', 'k'});
  TMemoryStream in;
  in.WriteBuffer("fk", 2);
  TMemoryStream out;
  struct Case {
    const char* name;
    std::function<void(TDudarEzIO&)> run;
  };
  const std::vector<Case> cases = {
      {"LoadFromFile", [&](TDudarEzIO& c) { c.LoadFromFile(Path("a.fkx")); }},
      {"LoadFromFileByExtension", [&](TDudarEzIO& c) { c.LoadFromFileByExtension(Path("a.fkx")); }},
      {"LoadFromStreamAs", [&](TDudarEzIO& c) { c.LoadFromStreamAs(in, 100); }},
      {"SaveToFile", [&](TDudarEzIO& c) { c.SaveToFile(Path("b.fkx")); }},
      {"SaveToStreamAs", [&](TDudarEzIO& c) { c.SaveToStreamAs(out, 100); }},
  };
  for (const Case& c : cases) {
    for (const bool raises : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (raises ? ", raising" : ""));
      in.SetPosition(0);
      // Each run needs a new component, because the one before was freed by the procedure. The
      // input stream is shared and therefore rewound first.
      io = new TDudarEzIO;
      io->GetIEBitmap()->Allocate(2, 2, ie24RGB);
      raise = raises;
      EXPECT_NO_THROW(c.run(*io));
      EXPECT_EQ(io, nullptr);
      // Has no effect after a correct run, as the pointer is null by then. It frees the component
      // if the procedure was never reached.
      delete io;
    }
  }
}

// A host's own operations for the layers types that free the component: the
// load ends there, without recording the type on the freed component.
TEST_F(Dispatch, LayersOperationsFreeingTheComponent) {
  TDudarEzIO* io = nullptr;
  TIOFormatOps ops;
  ops.LoadFromFile = [&](TDudarEzIO&, const std::string&) {
    delete std::exchange(io, nullptr);
    return 0;
  };
  ops.LoadFromStream = [&](TDudarEzIO&, TStream&) {
    delete std::exchange(io, nullptr);
    return 0;
  };
  // The three cases below use each of these types once: the .lyr extension leads to ioftLayers,
  // and the other two are given explicitly.
  for (const TIOFileType type : {ioftLayers, ioftVectObjects, ioftLayersObjects}) IERegisterFormatOps(type, ops);
  WriteFile("a.lyr", {'x'});
  TMemoryStream in;
  in.WriteBuffer("x", 1);
  const std::vector<std::pair<const char*, std::function<void(TDudarEzIO&)>>> cases = {
      {"LoadFromFile", [&](TDudarEzIO& c) { c.LoadFromFile(Path("a.lyr")); }},
      {"LoadFromFileAs", [&](TDudarEzIO& c) { c.LoadFromFileAs(Path("a.lyr"), ioftLayersObjects); }},
      {"LoadFromStreamAs", [&](TDudarEzIO& c) { c.LoadFromStreamAs(in, ioftVectObjects); }},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    in.SetPosition(0);
    io = new TDudarEzIO;
    io->GetIEBitmap()->Allocate(2, 2, ie24RGB);
    EXPECT_NO_THROW(run(*io));
    EXPECT_EQ(io, nullptr);
    delete io;
  }
}

// A format whose own read replaces or removes its registration: the read goes
// on with what it holds, and the next load finds the new registration.
TEST_F(Dispatch, FormatReplacingItsOwnRegistrationWhileItReads) {
  const std::vector<int> held(64, 7);
  int seen = 0;
  TIOFormatOps ops;
  ops.LoadFromStream = [&, held](TDudarEzIO& c, TStream&) {
    // Replaces the operations that are running with empty ones, then reads the last element of the
    // captured vector. That copy must still exist although its registration is gone.
    IERegisterFormatOps(ioftLayers, TIOFormatOps{});
    seen = held[63];
    c.GetIEBitmap()->Allocate(4, 4, ie24RGB);
    return 0;
  };
  IERegisterFormatOps(ioftLayers, ops);
  auto info = std::make_unique<TIEFileFormatInfo>();
  info->FormatType = 100;
  info->Extensions = "FKX";
  info->ReadProc = [&, held](TStream&, TIEBitmap& b, TIOParamsVals&, bool, TIOProgressRecord&) {
    UnregisterFormatEntry(100);
    // Adds to the value left by the first load, so 7 becomes 14 only if both procedures ran to
    // their end after giving up their registration.
    seen += held[0];
    b.Allocate(3, 3, ie24RGB);
  };
  RegisterFormatEntry(std::move(info));
  TMemoryStream in;
  in.WriteBuffer("fk", 2);
  io_.GetIEBitmap()->Allocate(2, 2, ie24RGB);
  in.SetPosition(0);
  io_.LoadFromStreamAs(in, ioftLayers);
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(io_.GetIEBitmap()->Width(), 4);
  in.SetPosition(0);
  io_.LoadFromStreamAs(in, 100);
  EXPECT_EQ(seen, 14);
  EXPECT_FALSE(io_.Aborting());
  EXPECT_EQ(io_.GetIEBitmap()->Width(), 3);
  EXPECT_EQ(FindFormatByType(100), nullptr);
}

// With no picture attached every load and save is refused with a reason:
// nothing is read, nothing is written, and the call never passes for done.
TEST_F(Dispatch, NoPictureRefusesEveryLoadAndSave) {
  auto info = std::make_unique<TIEFileFormatInfo>();
  info->FormatType = 100;
  info->Extensions = "FKX";
  info->ReadProc = [](TStream&, TIEBitmap& b, TIOParamsVals&, bool, TIOProgressRecord&) { b.Allocate(5, 5, ie24RGB); };
  info->WriteProc = [](TStream& s, TIEBitmap&, TIOParamsVals&, TIOProgressRecord&) { s.WriteBuffer("fk", 2); };
  RegisterFormatEntry(std::move(info));
  // The input is a picture the fake reader accepts, so a refusal below can only be due to the
  // missing picture of the component.
  const auto bmp = FakeBmpBytes(3, 2, 72, 0x40);
  WriteFile("a.bmp", bmp);
  WriteFile("a.fkx", {'f', 'k'});
  TMemoryStream in;
  in.WriteBuffer(bmp.data(), static_cast<int64_t>(bmp.size()));
  TMemoryStream fkx;
  fkx.WriteBuffer("fk", 2);
  TMemoryStream out;

  struct Case {
    const char* name;
    std::function<void(TDudarEzIO&)> run;
  };
  const std::vector<Case> cases = {
      {"LoadFromStream", [&](TDudarEzIO& io) { io.LoadFromStream(in); }},
      {"LoadFromStreamAs", [&](TDudarEzIO& io) { io.LoadFromStreamAs(in, ioftBmp); }},
      {"LoadFromStreamAs run-time type", [&](TDudarEzIO& io) { io.LoadFromStreamAs(fkx, 100); }},
      {"LoadFromStreamFormat", [&](TDudarEzIO& io) { io.LoadFromStreamFormat(ioftBmp, in); }},
      {"LoadFromBuffer typed", [&](TDudarEzIO& io) { io.LoadFromBuffer(bmp.data(), int64_t(bmp.size()), ioftBmp); }},
      {"LoadFromBuffer detected",
       [&](TDudarEzIO& io) { io.LoadFromBuffer(bmp.data(), int64_t(bmp.size()), ioftUnknown); }},
      {"LoadFromFile", [&](TDudarEzIO& io) { io.LoadFromFile(Path("a.bmp")); }},
      {"LoadFromFileAs", [&](TDudarEzIO& io) { io.LoadFromFileAs(Path("a.bmp"), ioftBmp); }},
      {"LoadFromFileFormat", [&](TDudarEzIO& io) { io.LoadFromFileFormat(ioftBmp, Path("a.bmp")); }},
      {"LoadFromFileByExtension", [&](TDudarEzIO& io) { io.LoadFromFileByExtension(Path("a.bmp")); }},
      {"LoadFromFile run-time type", [&](TDudarEzIO& io) { io.LoadFromFile(Path("a.fkx")); }},
      {"SaveToStreamFormat", [&](TDudarEzIO& io) { io.SaveToStreamFormat(ioftBmp, out); }},
      {"SaveToStreamAs", [&](TDudarEzIO& io) { io.SaveToStreamAs(out, ioftBmp); }},
      {"SaveToStreamAs run-time type", [&](TDudarEzIO& io) { io.SaveToStreamAs(out, 100); }},
      {"SaveToFile", [&](TDudarEzIO& io) { io.SaveToFile(Path("out.bmp")); }},
      {"SaveToFileFormat", [&](TDudarEzIO& io) { io.SaveToFileFormat(ioftBmp, Path("out.bmp")); }},
      {"SaveToFile run-time type", [&](TDudarEzIO& io) { io.SaveToFile(Path("out.fkx")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzIO io;
    // Takes the picture away from the component. The flag and the reason are emptied next, so that
    // whatever is found after the call was set by it.
    io.AttachBitmap(nullptr);
    ASSERT_EQ(io.GetIEBitmap(), nullptr);
    io.SetAborting(false);
    io.SetAbortReason("");
    in.SetPosition(0);
    fkx.SetPosition(0);
    // Puts the switches and counters back to their defaults, so the sum below counts this case
    // alone.
    Fake() = FakeFilterState{};
    c.run(io);
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(io.GetAbortReason().empty());
    EXPECT_EQ(Fake().Reads + Fake().Writes, 0);
    // The output stream is shared and never emptied, so a byte written by any of the saves would
    // show up here in every later case too.
    EXPECT_EQ(out.Size(), 0);
    EXPECT_FALSE(FileExists(Path("out.bmp")));
    EXPECT_FALSE(FileExists(Path("out.fkx")));
  }
}

// A run-time format registered without a reader refuses every load with a
// reason and the finish event, and the picture is left as it was.
TEST_F(Dispatch, RunTimeFormatWithoutReaderRefusesWithAReason) {
  auto info = std::make_unique<TIEFileFormatInfo>();
  info->FormatType = 100;
  info->Extensions = "FKX";
  // The format has a writer, so it is a complete registration apart from the reader, and only
  // loads are expected to fail.
  info->WriteProc = [](TStream& s, TIEBitmap&, TIOParamsVals&, TIOProgressRecord&) { s.WriteBuffer("fk", 2); };
  RegisterFormatEntry(std::move(info));
  WriteFile("a.fkx", {'f', 'k'});
  TMemoryStream fkx;
  fkx.WriteBuffer("fk", 2);

  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"LoadFromFile", [&] { io_.LoadFromFile(Path("a.fkx")); }},
      {"LoadFromFileByExtension", [&] { io_.LoadFromFileByExtension(Path("a.fkx")); }},
      {"LoadFromFileAs", [&] { io_.LoadFromFileAs(Path("a.fkx"), 100); }},
      {"LoadFromStreamAs", [&] { io_.LoadFromStreamAs(fkx, 100); }},
      {"LoadFromBuffer", [&] { io_.LoadFromBuffer("fk", 2, 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io_.GetIEBitmap()->Allocate(3, 2, ie24RGB);
    io_.SetAborting(false);
    io_.SetAbortReason("");
    fkx.SetPosition(0);
    const int finished = log_.Finish;
    c.run();
    EXPECT_TRUE(io_.Aborting());
    // The text is compared word for word, so rewording the message means changing it here as well.
    // The width of 3 shows that the picture was not replaced.
    EXPECT_EQ(io_.GetAbortReason(), "no reader for this file type");
    EXPECT_EQ(log_.Finish, finished + 1);
    EXPECT_EQ(io_.GetIEBitmap()->Width(), 3);
  }
}

// A stream save of a type nothing can write says why.
TEST_F(Dispatch, StreamSaveOfATypeWithoutWriterGivesAReason) {
  io_.GetIEBitmap()->Allocate(2, 2, ie24RGB);
  // One number lies far above the built-in types and is not registered, the other is 0. Both must
  // come back with a reason and an empty stream.
  for (TIOFileType type : {TIOFileType(ioftBuiltInCount + 500), TIOFileType(0)}) {
    SCOPED_TRACE(type);
    TMemoryStream out;
    io_.SetAborting(false);
    io_.SetAbortReason("");
    io_.SaveToStreamFormat(type, out);
    EXPECT_TRUE(io_.Aborting());
    EXPECT_FALSE(io_.GetAbortReason().empty());
    EXPECT_EQ(out.Size(), 0);
  }
}

TEST_F(Dispatch, HeaderOnlyReadsNeverRaise) {
  WriteFile("a.bmp", FakeBmpBytes(7, 4, 96, 0));
  io_.ReadInfoFromFile(Path("a.bmp"));
  // The reader is called once in its preview mode and never for a full read, yet the size arrives
  // in the parameters.
  EXPECT_EQ(Fake().Previews, 1);
  EXPECT_EQ(Fake().Reads, 0);
  EXPECT_EQ(io_.Params().FileType, ioftBmp);
  EXPECT_EQ(io_.Params().Width, 7);
  EXPECT_EQ(log_.Finish, 1);

  WriteFile("b.jpg", FakeBmpBytes(7, 4, 96, 0));
  io_.ReadInfoFromFile(Path("b.jpg"));  // content and extension disagree
  // The same mismatch of name and content is accepted by a full load, which follows the content. A
  // header-only read gives up and reports type 0.
  EXPECT_EQ(io_.Params().FileType, 0);

  io_.ReadInfoFromFile(Path("missing.bmp"));
  EXPECT_EQ(io_.Params().FileType, 0);
  // Each of the three file reads fires one finish event, the mismatched and the missing file
  // included, and the missing one raises no exception.
  EXPECT_EQ(log_.Finish, 3);

  TMemoryStream s;
  s.WriteBuffer("BM", 2);  // too short for the reader: it aborts
  s.SetPosition(0);
  io_.ReadInfoFromStreamAs(s, ioftBmp);
  EXPECT_EQ(io_.Params().FileType, 0);
}

}  // namespace
