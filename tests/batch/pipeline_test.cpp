/*
 * Checks the path from a source picture to its output: the extension and type chosen, the colour
 * depth applied, the result text, name counter and file date, and the stream reading and writing
 * underneath. The settings and the current picture objects are globals, so a test sets them, calls
 * the pipeline, and then looks at the globals, at the file, or at the file loaded back through a
 * separate TIEBitmap and TDudarEzIO pair. Small guard structs copy the globals they cover when
 * constructed and put them back when destroyed, which keeps one table row from influencing the
 * next. Tests that go through ProcessPicture or the stream calls first hold a LibraryStarted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "batch/pipeline.h"
#include "batch/run_state.h"
#include "batch/settings.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/library_startup.h"
#include "imaging/core/processing.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "platform/files.h"
#include "tests/unicode/temp_dir.h"

namespace {

// Saves the output format and the four depth settings through its member initialisers and writes
// them back in the destructor, so they are restored on an early return too. Copying is deleted
// because a second copy would restore the same globals twice.
struct DepthSettings {
  int32_t out = OutputFormat, bmp = BmpColor, gif = GIFColor, pcx = PCXColor, tga = TGAColor;
  DepthSettings() = default;
  DepthSettings(const DepthSettings&) = delete;
  DepthSettings& operator=(const DepthSettings&) = delete;
  ~DepthSettings() {
    OutputFormat = out;
    BmpColor = bmp;
    GIFColor = gif;
    PCXColor = pcx;
    TGAColor = tga;
  }
};

// Counts the distinct colours by packing each pixel into one integer and collecting the integers
// in a set.
size_t Colours(TIEBitmap& b) {
  std::set<int32_t> seen;
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x) {
      const TRGB c = b.ReadColorAt(x, y);
      // Each channel gets its own byte, so different colours cannot collide: (6, 8, 90) becomes 6
      // * 65536 + 8 * 256 + 90 = 395354.
      seen.insert(c.r << 16 | c.g << 8 | c.b);
    }
  return seen.size();
}

}  // namespace

// Values 0 to 7 have a format of their own. Anything outside that range, negative or too large,
// falls back to JPEG rather than failing.
TEST(OutputFormatTable, ExtensionAndTypeOfEveryValue) {
  struct Case { int32_t format; const char* ext; int32_t type; } cases[] = {
      {0, ".jpg", ioftJpeg}, {1, ".bmp", ioftBmp}, {2, ".png", ioftPng},  {3, ".tif", ioftTiff},
      {4, ".gif", ioftGif},  {5, ".pcx", ioftPcx}, {6, ".tga", ioftTga},  {7, ".wmf", ioftWmf},
      {8, ".jpg", ioftJpeg}, {9, ".jpg", ioftJpeg}, {-1, ".jpg", ioftJpeg}, {INT32_MIN, ".jpg", ioftJpeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(ExtensionForFormat(c.format), c.ext);
    EXPECT_EQ(FileTypeForFormat(c.format), c.type);
  }
}

// Each setting value reduces the picture and records its depth; any other
// value, and the formats without a depth setting, leave both as the reader set them.
TEST(OutputColourDepth, SettingsTable) {
  DepthSettings keep;
  // With one sample, maxColours is 2 to the power of bits, for example 5 bits give 32. A
  // maxColours of -1 means that no colour may be lost. The last three rows pair a format with
  // another format's setting, to show that the setting is not consulted there.
  struct Row { int32_t format; int32_t* setting; int32_t value; int32_t bits, samples; int32_t maxColours; } rows[] = {
      {1, &BmpColor, 1, 1, 1, 2},    {1, &BmpColor, 2, 4, 1, 16},   {1, &BmpColor, 3, 8, 1, 256},
      {1, &BmpColor, 4, 8, 3, -1},   {1, &BmpColor, 0, 16, 4, -1},  {1, &BmpColor, 5, 16, 4, -1},
      {4, &GIFColor, 1, 1, 1, 2},    {4, &GIFColor, 2, 2, 1, 4},    {4, &GIFColor, 5, 5, 1, 32},
      {4, &GIFColor, 8, 8, 1, 256},  {4, &GIFColor, 0, 16, 4, -1},  {4, &GIFColor, 9, 16, 4, -1},
      {5, &PCXColor, 1, 8, 1, 256},  {5, &PCXColor, 2, 8, 3, -1},   {5, &PCXColor, 3, 16, 4, -1},
      {6, &TGAColor, 1, 8, 1, 256},  {6, &TGAColor, 2, 8, 3, -1},   {6, &TGAColor, 0, 16, 4, -1},
      {0, &BmpColor, 1, 16, 4, -1},  {2, &GIFColor, 1, 16, 4, -1},  {3, &PCXColor, 1, 16, 4, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "format " << r.format << " value " << r.value);
    TIEBitmap picture(40, 30, ie24RGB);
    // Every pixel gets its own colour: x * 6 ends at 234 and y * 8 at 232, so neither wraps in a
    // byte. The 1200 colours are well above 256, so even the mildest palette reduction shows in
    // the count.
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x)
        picture.WriteRGBAt(x, y, IEMakeRGB(static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8), 90));
    TDudarEzIO io;
    TDudarEzProc proc;
    io.AttachBitmap(&picture);
    proc.AttachBitmap(&picture);
    // No reducing row expects 16 bits with 4 samples, so finding this pair after the call proves
    // that the depth was left untouched.
    io.Params().BitsPerSample = 16;
    io.Params().SamplesPerPixel = 4;
    OutputFormat = r.format;
    // The other settings are cleared first, so only the row's own setting can cause a reduction.
    BmpColor = GIFColor = PCXColor = TGAColor = 0;
    *r.setting = r.value;
    ApplyColorDepth(io, proc);
    EXPECT_EQ(io.Params().BitsPerSample, r.bits);
    EXPECT_EQ(io.Params().SamplesPerPixel, r.samples);
    // An upper bound is enough for a palette, since a reduction may use fewer entries than it is
    // allowed. Without one, all 1200 colours must survive.
    if (r.maxColours > 0) {
      EXPECT_LE(Colours(picture), static_cast<size_t>(r.maxColours));
    }
    else EXPECT_EQ(Colours(picture), 40u * 30u);
  }
}

namespace {

// The library as the program starts it (the format registry above all), for
// the tests that need it, finalised again when they started it.
struct LibraryStarted {
  // Asked before the constructor body runs, and remembered: once StaticInitialize has been called,
  // the question could no longer tell who started the library.
  const bool started = !IEStaticInitialized();
  LibraryStarted() {
    if (!started) return;
    // Both registrations come before StaticInitialize; keep this order.
    IERegisterProcessingStartup();
    IERegisterImageIOStartup();
    StaticInitialize();
  }
  LibraryStarted(const LibraryStarted&) = delete;
  LibraryStarted& operator=(const LibraryStarted&) = delete;
  ~LibraryStarted() {
    if (started) StaticFinalize();
  }
};

// The run's shared objects and the settings one picture reads, restored afterwards.
struct PictureRun {
  // The picture is declared before the two objects attached to it, so it is destroyed after them.
  TIEBitmap image;
  TDudarEzIO io;
  TDudarEzProc proc;
  // These initialisers run before the constructor body, so they still see the previous pointers
  // and settings.
  TDudarEzIO* oldIO = ImageIO;
  TDudarEzProc* oldProc = ImageProc;
  TIEBitmap* oldImage = WorkImage;
  int32_t filter = Filter, out = OutputFormat, start = StartNo, changeCase = ChangeCase, bmp = BmpColor;
  bool keepQuality = KeepQuality, rename = RenameChecked, resize = ResizeChecked, mark = WatermarkChecked, keepDate = KeepDateTime;
  std::string mask = RnMask, sourceDir = SourceDir;
  PictureRun() {
    io.AttachBitmap(&image);
    proc.AttachBitmap(&image);
    ImageIO = &io;
    ImageProc = &proc;
    WorkImage = &image;
    // Switched off so that leftover settings cannot resize, mark or redate a picture; a test that
    // needs one turns it on after constructing the run.
    ResizeChecked = WatermarkChecked = KeepDateTime = false;
  }
  PictureRun(const PictureRun&) = delete;
  PictureRun& operator=(const PictureRun&) = delete;
  ~PictureRun() {
    // The globals are pointed back before the members are destroyed, so they do not refer to
    // objects that are gone.
    ImageIO = oldIO;
    ImageProc = oldProc;
    WorkImage = oldImage;
    Filter = filter;
    OutputFormat = out;
    StartNo = start;
    ChangeCase = changeCase;
    BmpColor = bmp;
    KeepQuality = keepQuality;
    RenameChecked = rename;
    ResizeChecked = resize;
    WatermarkChecked = mark;
    KeepDateTime = keepDate;
    RnMask = mask;
    SourceDir = sourceDir;
  }
};

}  // namespace

// One picture's result text, its result, the counter of the name template
// (it advances for every picture that loaded) and the resize filter (values
// -12..-1 become 0, once a picture gets that far).
TEST(ProcessPicture, ResultTextsCounterAndFilter) {
  // Declared first and therefore destroyed last, after the pictures and readers that use the
  // library.
  LibraryStarted library;
  TempDir dir;
  // Both strings serve as prefixes to which file names are appended directly, so each has to end
  // in a separator.
  const std::string src = dir.File(""), dest = dir.File("out/");
  std::filesystem::create_directory(dest);  // the driver makes it before the first picture
  {
    TIEBitmap b(4, 3, ie24RGB);
    b.Fill(0x336699);
    TDudarEzIO w;
    w.AttachBitmap(&b);
    w.SaveToFile(src + "ok.bmp");
    // The upper-case extension makes the ChangeCase values distinguishable: 0 gives upper case, 1
    // lower case, and 2 leaves DIB as it is. It also shows that an output of the source's type
    // keeps the source's extension instead of taking .bmp.
    w.SaveToFile(src + "ok.DIB");
  }
  // The same useless content fails at two different stages: without an extension the type is
  // refused, while with .bmp the reader is tried and reports an error.
  for (const char* name : {"noext", "bad.bmp"}) {
    FILE* f = std::fopen((src + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a picture at all", f);
    std::fclose(f);
  }
  // The last two columns show how far a picture got. A missing file leaves both at 7 and -5, an
  // unreadable one only has its filter reset to 0, and format 7 loads but cannot be written, so
  // the counter has already moved to 8.
  struct Case {
    const char* name;
    int32_t outputFormat, changeCase;
    const char* status;  // after the source path or destination folder
    bool written;
    int32_t startNo, filter;
  } cases[] = {
      {"gone.bmp", 1, 2, "does not Exist!", false, 7, -5},
      {"noext", 1, 2, " files are not supported ...", false, 7, 0},
      {"bad.bmp", 1, 2, "Error reading bad.bmp ...", false, 7, 0},
      {"ok.bmp", 1, 0, "n_7.BMP\tOK!", true, 8, 0},
      {"ok.DIB", 1, 2, "n_7.DIB\tOK!", true, 8, 0},
      {"ok.DIB", 1, 1, "n_7.dib\tOK!", true, 8, 0},
      {"ok.bmp", 2, 2, "n_7.png\tOK!", true, 8, 0},
      {"ok.bmp", 7, 2, "Error on writing file ...", false, 8, 0},
      {"ok.bmp", -1, 2, "n_7.jpg\tOK!", true, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" format ") + std::to_string(c.outputFormat));
    // Built anew for each row, so the counter and filter changed by ProcessPicture are restored
    // before the next row sets them.
    PictureRun run;
    SourceDir = src;
    RenameChecked = true;
    RnMask = "n_#";
    StartNo = 7;
    Filter = -5;
    OutputFormat = c.outputFormat;
    ChangeCase = c.changeCase;
    const bool written = ProcessPicture(src + c.name, dest);
    EXPECT_EQ(written, c.written);
    // The expected text has three forms: the full source path before the message for a missing
    // file, the destination folder before the new name on success, and the bare message for the
    // other failures.
    const std::string status = c.name == std::string("gone.bmp") ? src + c.name + c.status
                               : c.written                       ? dest + c.status
                                                                 : c.status;
    EXPECT_EQ(StatusText, status) << FailureReason;
    EXPECT_EQ(StartNo, c.startNo);
    EXPECT_EQ(Filter, c.filter);
    std::remove((dest + "n_7.BMP").c_str());
  }
}

// With the source's date kept, the output carries the source's last write
// (to the two seconds the date is taken at); without, the time it was written.
TEST(ProcessPicture, KeepsTheSourceDate) {
  LibraryStarted library;
  TempDir dir;
  const std::string src = dir.File("a.bmp"), dest = dir.File("out/");
  std::filesystem::create_directory(dest);
  {
    TIEBitmap b(4, 3, ie24RGB);
    b.Fill(0x336699);
    TDudarEzIO w;
    w.AttachBitmap(&b);
    w.SaveToFile(src);
  }
  const timespec past{981173106, 0};  // 2001-02-03 04:05:06 UTC
  ASSERT_TRUE(SetFileInstants(src, &past, &past));
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    PictureRun run;
    RenameChecked = false;
    OutputFormat = 2;
    ChangeCase = 1;
    KeepDateTime = keep;
    ASSERT_TRUE(ProcessPicture(src, dest)) << FailureReason;
    struct stat st {};
    ASSERT_EQ(::stat((dest + "a.png").c_str(), &st), 0);
    if (keep) {
      EXPECT_LE(std::llabs(static_cast<long long>(st.st_mtim.tv_sec) - past.tv_sec), 2);
    }
    else EXPECT_GT(st.st_mtim.tv_sec, past.tv_sec + 1000000);
    // Removed so that the second pass has to create the file itself and cannot be judged by the
    // first pass's date.
    std::remove((dest + "a.png").c_str());
  }
}

// The output's colour setting applies unless the output is of the source's
// type and its quality is to be kept; TIFF compression goes with it.
TEST(ProcessPicture, KeepQualityOfTheSameType) {
  LibraryStarted library;
  TempDir dir;
  const std::string dest = dir.File("out/");
  std::filesystem::create_directory(dest);
  {
    TIEBitmap b(16, 8, ie24RGB);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 16; ++x) b.WriteRGBAt(x, y, IEMakeRGB(uint8_t(x * 16), uint8_t(y * 30), 77));
    TDudarEzIO w;
    w.AttachBitmap(&b);
    w.SaveToFile(dir.File("a.bmp"));
    w.SaveToFile(dir.File("a.png"));
  }
  // BmpColor asks for one bit. Only the kept BMP to BMP case escapes it, staying at 8 * 3 = 24
  // bits per pixel; the PNG source is reduced although keeping is on, because its type differs
  // from the output's.
  struct Case { const char* source; bool keep; int32_t bits; } cases[] = {
      {"a.bmp", true, 24}, {"a.bmp", false, 1}, {"a.png", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + std::string(c.keep ? " kept" : ""));
    PictureRun run;
    RenameChecked = false;
    OutputFormat = 1;
    ChangeCase = 1;
    BmpColor = 1;
    KeepQuality = c.keep;
    ASSERT_TRUE(ProcessPicture(dir.File(c.source), dest)) << FailureReason;
    // A fresh picture and reader make sure the depth comes from the written file and not from what
    // the run still holds in memory.
    TIEBitmap back;
    TDudarEzIO r;
    r.AttachBitmap(&back);
    r.LoadFromFile(dest + "a.bmp");
    EXPECT_EQ(r.Params().BitsPerSample * r.Params().SamplesPerPixel, c.bits);
    std::remove((dest + "a.bmp").c_str());
  }
}

// A one-bit BMP whose table holds two colours reaches every output in them.
TEST(ProcessPicture, OneBitBmpOfTwoColoursKeepsThem) {
  LibraryStarted library;
  TempDir dir;
  const std::string dest = dir.File("out/");
  std::filesystem::create_directory(dest);
  const TRGB red = IEMakeRGB(255, 0, 0), blue = IEMakeRGB(0, 0, 255);
  {
    TIEBitmap b(8, 2, ie24RGB);
    for (int32_t x = 0; x < 8; ++x)
      for (int32_t y = 0; y < 2; ++y) b.WriteRGBAt(x, y, x < 4 ? red : blue);
    TDudarEzIO w;
    w.AttachBitmap(&b);
    // Only the writer's parameters ask for one bit; the picture in memory stays 24-bit. The left
    // half is red and the right half blue, so the file's table needs exactly these two colours.
    w.Params().BitsPerSample = 1;
    w.Params().SamplesPerPixel = 1;
    w.SaveToFile(dir.File("rb.bmp"));
  }
  for (const int32_t format : {1, 2, 3}) {
    SCOPED_TRACE(format);
    PictureRun run;
    RenameChecked = false;
    OutputFormat = format;
    ChangeCase = 1;
    // Keeps the colour step away from the BMP output, whose BmpColor this test does not set. PNG
    // and TIFF have no depth setting.
    KeepQuality = true;
    ASSERT_TRUE(ProcessPicture(dir.File("rb.bmp"), dest)) << FailureReason;
    TIEBitmap back;
    TDudarEzIO r;
    r.AttachBitmap(&back);
    r.LoadFromFile(dest + "rb" + ExtensionForFormat(format));
    // Stops here when the load failed, since the pixel reads below need a loaded picture.
    ASSERT_FALSE(r.Aborting());
    EXPECT_EQ(back.ReadColorAt(0, 0), red);
    EXPECT_EQ(back.ReadColorAt(7, 1), blue);
  }
}

// The compression settings reach the writer only when the colour step runs:
// a kept JPEG keeps the quality the parameters hold, an unknown TIFF setting
// keeps the compression the reader found, and PackBits has its own number.
TEST(ProcessPicture, CompressionSettingsReachTheWriter) {
  LibraryStarted library;
  TempDir dir;
  const std::string dest = dir.File("out/");
  std::filesystem::create_directory(dest);
  {
    TIEBitmap b(64, 64, ie24RGB);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        // A fixed seed gives the same noise on every run, and the unsigned arithmetic wraps in a
        // defined way. Red and green are noise while blue is a smooth ramp, so file sizes react to
        // the compression settings.
        seed = seed * 1103515245u + 12345u;
        b.WriteRGBAt(x, y, IEMakeRGB(uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(x * 4)));
      }
    TDudarEzIO w;
    w.AttachBitmap(&b);
    w.Params().JpegQuality = 95;
    w.SaveToFile(dir.File("n.jpg"));
    w.Params().TiffCompression = 5;  // LZW
    w.SaveToFile(dir.File("n.tif"));
    w.SaveToFile(dir.File("n.bmp"));
  }
  // PictureRun does not cover these three settings, so the test saves them itself and writes them
  // back after the loop.
  const int32_t oldQuality = JPEGQuality, oldTiff = TIFFComp, oldPng = PNGComp;
  // The checks after the loop address these rows by position, 0 to 7, so inserting or moving a row
  // means renumbering them.
  struct Case { const char* source; int32_t format; bool keep; int32_t quality, tiff, png; } cases[] = {
      {"n.jpg", 0, true, 5, 0, 0},   {"n.jpg", 0, false, 5, 0, 0},  {"n.jpg", 0, false, 95, 0, 0},
      {"n.tif", 3, false, 0, 7, 0},  {"n.tif", 3, false, 0, 6, 0},  {"n.tif", 3, false, 0, 0, 0},
      {"n.bmp", 2, false, 0, 0, 0},  {"n.bmp", 2, false, 0, 0, 9},
  };
  std::vector<uintmax_t> sizes;
  std::vector<int32_t> tiffs;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " keep " << c.keep << " q " << c.quality << " tiff " << c.tiff
                                    << " png " << c.png);
    PictureRun run;
    RenameChecked = false;
    OutputFormat = c.format;
    ChangeCase = 1;
    KeepQuality = c.keep;
    JPEGQuality = c.quality;
    TIFFComp = c.tiff;
    PNGComp = c.png;
    // In the kept JPEG row the setting says 5 while the parameters say 95, so the size of the
    // output reveals which of the two the writer used.
    run.io.Params().JpegQuality = 95;
    ASSERT_TRUE(ProcessPicture(dir.File(c.source), dest)) << FailureReason;
    const std::string out = dest + "n" + ExtensionForFormat(c.format);
    sizes.push_back(std::filesystem::file_size(out));
    TIEBitmap back;
    TDudarEzIO r;
    r.AttachBitmap(&back);
    r.LoadFromFile(out);
    ASSERT_FALSE(r.Aborting());
    // Recorded for the other formats as well, so that the index stays equal to the row number.
    tiffs.push_back(r.Params().TiffCompression);
    std::remove(out.c_str());
  }
  JPEGQuality = oldQuality;
  TIFFComp = oldTiff;
  PNGComp = oldPng;
  // Row 0 is written at 95 and row 1 at 5 from the same source; the factor of two leaves no doubt
  // about which quality was used.
  EXPECT_GT(sizes[0], sizes[1] * 2) << "a kept JPEG took the quality setting";
  EXPECT_GT(sizes[2], sizes[1] * 2) << "the quality setting did not reach the writer";
  // The source was saved with compression 5, and setting 7 matches no known choice, so 5 has to
  // come back.
  EXPECT_EQ(tiffs[3], 5) << "an unknown TIFF setting replaced the reader's compression";
  // Setting 6 comes back as 8: the setting's numbers and the compression values in the parameters
  // are separate scales and must be mapped, not copied.
  EXPECT_EQ(tiffs[4], 8);
  EXPECT_EQ(tiffs[5], 0);
  EXPECT_GT(sizes[5], sizes[3]);
  EXPECT_GT(sizes[6], sizes[7]) << "the PNG level did not reach the writer";
}

// Every type with a built-in stream writer writes through it; the same type's
// stream loader, the content detection and the header-only read take the
// picture back (the WBMP stream is not detected by content, so a load from the
// stream leaves the picture alone).
TEST(StreamDispatch, BuiltInTypesRoundTrip) {
  LibraryStarted library;
  struct Case { TIOFileType type; bool detected; } cases[] = {
      {ioftTiff, true}, {ioftGif, true},  {ioftJpeg, true}, {ioftPcx, true}, {ioftBmp, true},
      {ioftIco, true},  {ioftPng, true},  {ioftTga, true},  {ioftPnm, true}, {ioftJp2, true},
      {ioftJ2k, true},  {ioftWbmp, false}, {ioftDcx, true}, {ioftPsd, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Width and height differ, so a reader that swaps them is caught.
    TIEBitmap picture(7, 5, ie24RGB);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x) picture.WriteRGBAt(x, y, IEMakeRGB(uint8_t(x * 30), uint8_t(y * 50), 60));
    TDudarEzIO io;
    io.AttachBitmap(&picture);
    // An icon's entries are described by lists in the parameters, so the first entry is given the
    // picture's own size and 24 bits in order to come back as 7 by 5.
    if (c.type == ioftIco) {
      io.Params().IcoSizes[0][0] = 7;
      io.Params().IcoSizes[0][1] = 5;
      io.Params().IcoBitCounts[0] = 24;
    }
    TMemoryStream s;
    io.SaveToStreamAs(s, c.type);
    // The reads below all depend on this stream, so a failed write ends the test here.
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    ASSERT_GT(s.Size(), 0);

    TIEBitmap back;
    TDudarEzIO r;
    r.AttachBitmap(&back);
    // The write and the three reads share one stream and its position, so it is rewound before
    // each read.
    s.SetPosition(0);
    r.LoadFromStreamAs(s, c.type);
    EXPECT_FALSE(r.Aborting()) << r.GetAbortReason();
    EXPECT_EQ(back.Width(), 7);
    EXPECT_EQ(back.Height(), 5);
    EXPECT_EQ(r.Params().FileType, c.type);

    // Starts as 1 by 1, a size no stored picture here has, so a width still at 1 shows that the
    // load left the picture alone.
    TIEBitmap detected(1, 1, ie24RGB);
    TDudarEzIO d;
    d.AttachBitmap(&detected);
    s.SetPosition(0);
    d.LoadFromStream(s);
    EXPECT_EQ(detected.Width(), c.detected ? 7 : 1);
    if (c.detected) {
      EXPECT_EQ(d.Params().FileType, c.type);
    }

    // This picture is never given a size; the dimensions are checked in the parameters, which is
    // where a header-only read reports them.
    TIEBitmap none;
    TDudarEzIO h;
    h.AttachBitmap(&none);
    s.SetPosition(0);
    h.ReadInfoFromStreamAs(s, c.type);
    EXPECT_EQ(h.Params().Width, 7);
    EXPECT_EQ(h.Params().Height, 5);
    EXPECT_EQ(h.Params().FileType, c.type);
  }
}
