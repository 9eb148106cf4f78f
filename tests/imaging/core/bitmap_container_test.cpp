#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/storage.h"
#include "platform/sysutils.h"

namespace {

// Fills every row with a pattern that depends on row and byte position.
void Pattern(TIEBitmap& b) {
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    uint8_t* r = b.Scanline(y);
    for (int32_t i = 0; i < b.GetRowLength(); ++i) r[i] = static_cast<uint8_t>(y * 31 + i * 7);
  }
}

bool HasPattern(TIEBitmap& b, int32_t bytes) {
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    const uint8_t* r = b.Scanline(y);
    for (int32_t i = 0; i < bytes; ++i)
      if (r[i] != static_cast<uint8_t>(y * 31 + i * 7)) return false;
  }
  return true;
}

}  // namespace

TEST(IEBitmapContainer, NewContainerIsEmpty) {
  TIEBitmap b;
  EXPECT_EQ(b.GetWidth(), 0);
  EXPECT_EQ(b.GetHeight(), 0);
  EXPECT_EQ(b.GetRowLength(), 0);
  EXPECT_EQ(b.GetPixelFormat(), ieNoFormat);
  EXPECT_EQ(b.Location(), ieTempFile);
  EXPECT_TRUE(b.IsUnallocated());
  EXPECT_FALSE(b.HasAlpha());
  EXPECT_EQ(b.GetScanlineAccess(), iesReadWrite);
  EXPECT_EQ(b.RowAlignment(), 32);
  EXPECT_TRUE(b.GetForceReallocate());
  // No pixels, no rows, wherever the picture is asked to live.
  for (TIEBitmapLocation loc : {ieTempFile, ieInMemory}) {
    TIEBitmap e;
    e.SetLocation(loc);
    EXPECT_EQ(e.Scanline(4), nullptr) << int(loc);
    EXPECT_EQ(e.ScanlineHeld(0), nullptr) << int(loc);
  }
}

// A resize, realignment or move whose new rows cannot be had (here no block
// is large enough and the temporary folder does not exist) raises and leaves
// the picture, its palette and its alpha channel as they were.
TEST(IEBitmapContainer, StorageThatCannotBeHadKeepsThePicture) {
  struct Case {
    const char* name;
    TIEBitmapPixelFormat format;
    void (*change)(TIEBitmap&);
  } cases[] = {
      {"SetWidth", ie24RGB, [](TIEBitmap& b) { b.SetWidth(400); }},
      {"SetHeight", ie8p, [](TIEBitmap& b) { b.SetHeight(400); }},
      {"ResizeCanvas", ie24RGB, [](TIEBitmap& b) { b.ResizeCanvas(400, 400, 0, 0, 1, 1); }},
      {"ResizeCanvas narrower", ie8g, [](TIEBitmap& b) { b.ResizeCanvas(10, 400, 0, 0, 2, 2); }},
      {"SetRowAlignment", ie24RGB, [](TIEBitmap& b) { b.SetRowAlignment(64); }},
      {"SetLocation file", ie24RGB, [](TIEBitmap& b) { b.SetLocation(ieTempFile); }},
      // A class-library bitmap has no layout for these.
      {"SetLocation bitmap", ieCMYK, [](TIEBitmap& b) { b.SetLocation(ieTBitmap); }},
      {"SetLocation bitmap", ie32f, [](TIEBitmap& b) { b.SetLocation(ieTBitmap); }},
  };
  const std::string savedFolder = IETempDirectory;
  const int64_t savedBlock = TIEBitmap::MaxBlockBytes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    b.SetLocation(ieInMemory);
    ASSERT_TRUE(b.Allocate(40, 30, c.format));
    Pattern(b);
    if (c.format == ie8p) b.SetPaletteEntry(5, IEMakeRGB(1, 2, 3));
    b.GetAlphaBitmap()->WriteByteAt(39, 29, 42);
    const int32_t rowLength = b.GetRowLength();
    IETempDirectory = "/nonexistent-folder-for-pixels/";
    TIEBitmap::MaxBlockBytes = 512;
    EXPECT_THROW(c.change(b), EOutOfMemory);
    IETempDirectory = savedFolder;
    TIEBitmap::MaxBlockBytes = savedBlock;
    EXPECT_EQ(b.GetWidth(), 40);
    EXPECT_EQ(b.GetHeight(), 30);
    EXPECT_EQ(b.GetPixelFormat(), c.format);
    EXPECT_EQ(b.Location(), ieInMemory);
    EXPECT_EQ(b.RowAlignment(), 32);
    EXPECT_TRUE(HasPattern(b, rowLength));
    if (c.format == ie8p) {
      EXPECT_EQ(b.GetPaletteEntry(5), IEMakeRGB(1, 2, 3));
    }
    ASSERT_TRUE(b.HasAlpha());
    EXPECT_EQ(b.AlphaChannel()->GetWidth(), 40);
    EXPECT_EQ(b.ReadAlphaAt(39, 29), 42);
  }
}

// A conversion or a copy that fills the container anew, whose new storage
// cannot be had, raises and leaves the picture as it was (it used to leave
// it empty, and a conversion said nothing).
TEST(IEBitmapContainer, ConversionsAndCopiesThatCannotBeHadKeepThePicture) {
  // Sources made before storage runs short.
  TIEBitmap picture;
  picture.SetLocation(ieInMemory);
  ASSERT_TRUE(picture.Allocate(50, 50, ie24RGB));
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(50, 50);
  TIEDibbitmap dib;
  ASSERT_TRUE(dib.AllocateDib(50, 50, 24));
  TIEMask mask;
  mask.Prepare(50, 50, 8);
  struct Case {
    const char* name;
    TIEBitmapPixelFormat format;
    std::function<void(TIEBitmap&)> change;
    TIEBitmapLocation location = ieInMemory;
  } cases[] = {
      // Black and white is made apart from a class-library bitmap.
      {"bitmap to 1-bit ordered", ie24RGB, [](TIEBitmap& b) { b.SetPixelFormat(ie1g); }, ieTBitmap},
      {"bitmap to 1-bit threshold", ie24RGB,
       [](TIEBitmap& b) {
         b.SetConvertDither(1);
         b.SetPixelFormat(ie1g);
       },
       ieTBitmap},
      {"bitmap to grey", ie24RGB, [](TIEBitmap& b) { b.SetPixelFormat(ie8g); }, ieTBitmap},
      {"bitmap to CMYK", ie24RGB, [](TIEBitmap& b) { b.SetPixelFormat(ieCMYK); }, ieTBitmap},
      {"file to grey", ie24RGB, [](TIEBitmap& b) { b.SetPixelFormat(ie8g); }, ieTempFile},
      {"Assign into a file", ie8g, [&](TIEBitmap& b) { b.Assign(&picture); }, ieTempFile},
      {"to 48-bit", ie24RGB, [](TIEBitmap& b) { b.SetPixelFormat(ieRGB48); }},
      {"palette to grey", ie8p, [](TIEBitmap& b) { b.SetPixelFormat(ieGray16); }},
      // The new 1-bit rows fit; the 24-bit step between does not.
      {"CMYK to 1-bit via 24-bit", ieCMYK, [](TIEBitmap& b) { b.SetPixelFormat(ie1g); }},
      {"ConvertPixelFormat", ie8g, [](TIEBitmap& b) { b.ConvertPixelFormat(ieCIELab); }},
      {"Assign", ie8p, [&](TIEBitmap& b) { b.Assign(&picture); }},
      {"CopyImageFrom", ie24RGB, [&](TIEBitmap& b) { b.CopyImageFrom(picture); }},
      {"AssignTBitmap", ie8g, [&](TIEBitmap& b) { b.AssignTBitmap(&bitmap); }},
      {"AssignDibbitmap", ie24RGB, [&](TIEBitmap& b) { b.AssignDibbitmap(&dib); }},
      {"LoadFromMask", ie8p, [&](TIEBitmap& b) { b.LoadFromMask(&mask); }},
  };
  const std::string savedFolder = IETempDirectory;
  const int64_t savedBlock = TIEBitmap::MaxBlockBytes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    b.SetLocation(c.location);
    if (c.location == ieTempFile) b.SetFileThreshold(0);
    ASSERT_TRUE(b.Allocate(40, 30, c.format));
    Pattern(b);
    if (c.format == ie8p) b.SetPaletteEntry(5, IEMakeRGB(1, 2, 3));
    b.GetAlphaBitmap()->WriteByteAt(39, 29, 42);
    b.SetConvertDither(0);
    const int32_t rowLength = b.GetRowLength();
    IETempDirectory = "/nonexistent-folder-for-pixels/";
    TIEBitmap::MaxBlockBytes = 16;  // nor in pieces
    EXPECT_THROW(c.change(b), EOutOfMemory);
    IETempDirectory = savedFolder;
    TIEBitmap::MaxBlockBytes = savedBlock;
    EXPECT_EQ(b.GetWidth(), 40);
    EXPECT_EQ(b.GetHeight(), 30);
    EXPECT_EQ(b.GetPixelFormat(), c.format);
    EXPECT_EQ(b.Location(), c.location);
    EXPECT_EQ(b.GetRowLength(), rowLength);
    EXPECT_TRUE(HasPattern(b, rowLength));
    if (c.format == ie8p) {
      EXPECT_EQ(b.GetPaletteEntry(5), IEMakeRGB(1, 2, 3));
    }
    EXPECT_TRUE(b.HasAlpha());
    if (b.HasAlpha()) {
      EXPECT_EQ(b.AlphaChannel()->GetWidth(), 40);
      EXPECT_EQ(b.ReadAlphaAt(39, 29), 42);
    }
    // Storage back, the same call does its work.
    EXPECT_NO_THROW(c.change(b));
    EXPECT_NE(b.GetPixelFormat(), ieNoFormat);
  }
  // A copy of an empty picture is an empty picture, wherever the pixels were.
  for (const TIEBitmapLocation location : {ieInMemory, ieTempFile}) {
    TIEBitmap b;
    b.SetLocation(location);
    ASSERT_TRUE(b.Allocate(40, 30, ie24RGB));
    TIEBitmap empty;
    b.Assign(&empty);
    EXPECT_TRUE(b.IsUnallocated()) << int(location);
  }
}

TEST(IEBitmapContainer, AllocateInMemoryIsBottomUpAndReusedUnlessForced) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(10, 10, ie24RGB));
  EXPECT_EQ(b.Location(), ieInMemory);
  EXPECT_EQ(b.GetRowLength(), 32);
  EXPECT_EQ(b.GetBitsPerPixel(), 24);
  EXPECT_EQ(b.GetChannels(), 3);
  EXPECT_FALSE(b.GetForceReallocate());
  for (int y = 1; y < 10; ++y) EXPECT_EQ(b.Scanline(y - 1) - b.Scanline(y), 32);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Scanline(9)) % 64, 0u);

  b.Scanline(3)[0] = 77;
  uint8_t* row3 = b.Scanline(3);
  ASSERT_TRUE(b.Allocate(10, 10, ie24RGB));
  EXPECT_EQ(b.Scanline(3), row3);
  EXPECT_EQ(b.Scanline(3)[0], 77);

  b.SetForceReallocate(true);
  ASSERT_TRUE(b.Allocate(10, 10, ie24RGB));
  EXPECT_FALSE(b.GetForceReallocate());
}

TEST(IEBitmapContainer, AllocationFailuresLeaveEmpty) {
  struct Case {
    int32_t w, h;
    TIEBitmapPixelFormat f;
  } cases[] = {{0, 10, ie8g}, {10, 0, ie8g}, {-5, 10, ie8g}, {10, 10, ieNoFormat},
               // A width whose row length does not fit 32 bits must not wrap into a short row.
               {0x7FFFFFFF, 1, ieRGB48}};
  for (const auto& c : cases) {
    TIEBitmap b;
    b.SetFileThreshold(int64_t(1) << 62);
    EXPECT_FALSE(b.Allocate(c.w, c.h, c.f)) << c.w << "x" << c.h;
    EXPECT_TRUE(b.IsUnallocated());
    EXPECT_EQ(b.GetWidth(), 0);
  }
}

// An empty picture with a format sized one side at a time has rows once both
// sides are set (its alpha channel too); until then nothing reads a row it
// does not have. Without a format the size waits for one.
TEST(IEBitmapContainer, SizingAnEmptyPictureSideBySideGivesItRows) {
  TIEBitmap b;
  EXPECT_FALSE(b.Allocate(0, 0, ie8g));
  b.GetAlphaBitmap();
  b.SetHeight(5);
  TIEMask m;
  b.StoreToMask(&m);
  EXPECT_EQ(m.GetHeight(), 5);
  b.SetWidth(4);
  ASSERT_EQ(b.GetWidth(), 4);
  ASSERT_EQ(b.GetHeight(), 5);
  for (int32_t y = 0; y < 5; ++y) {
    ASSERT_NE(b.Scanline(y), nullptr) << y;
    ASSERT_NE(b.AlphaChannel()->Scanline(y), nullptr) << y;
  }
  EXPECT_EQ(b.Scanline(4)[3], 0);

  // An alpha channel made while the picture had one side takes the size
  // the picture gets.
  TIEBitmap late;
  late.Allocate(0, 0, ie24RGB);
  late.SetHeight(5);
  late.GetAlphaBitmap();
  late.SetWidth(4);
  ASSERT_TRUE(late.HasAlpha());
  EXPECT_EQ(late.AlphaChannel()->GetWidth(), 4);
  EXPECT_EQ(late.AlphaChannel()->GetHeight(), 5);
  late.WriteAlphaAt(3, 4, 7);
  EXPECT_EQ(late.ReadAlphaAt(3, 4), 7);

  TIEBitmap bare;
  bare.SetWidth(7);
  bare.SetHeight(3);
  EXPECT_TRUE(bare.IsUnallocated());
  bare.SetPixelFormat(ie24RGB);
  EXPECT_EQ(bare.GetWidth(), 7);
  EXPECT_NE(bare.Scanline(2), nullptr);
}

// Where pixels live for a given request, size and threshold.
TEST(IEBitmapContainer, StorageThresholdTable) {
  struct Case {
    TIEBitmapLocation request;
    int64_t threshold;
    int32_t w, h;  // ie8g, so size = RowLength x h
    TIEBitmapLocation expected;
  } cases[] = {
      {ieTempFile, 1000, 10, 10, ieInMemory},    // 12 x 10 = 120 < 1000
      {ieTempFile, 120, 10, 10, ieTempFile},     // exactly the threshold stays requested
      {ieInMemory, 120, 10, 10, ieInMemory},     // exactly the threshold stays requested
      {ieInMemory, 119, 10, 10, ieTempFile},     // above goes to a file
      {ieTempFile, 0, 1, 1, ieTempFile},         // threshold 0: every picture to a file
      {ieTBitmap, 0, 10, 10, ieTBitmap},         // the class-library bitmap ignores the threshold
  };
  for (const auto& c : cases) {
    TIEBitmap b;
    b.SetFileThreshold(c.threshold);
    if (c.request != ieTempFile) b.SetLocation(c.request);
    ASSERT_TRUE(b.Allocate(c.w, c.h, ie8g));
    EXPECT_EQ(b.Location(), c.expected) << "request " << int(c.request) << " threshold " << c.threshold;
    Pattern(b);
    EXPECT_TRUE(HasPattern(b, b.GetRowLength()));
  }
}

// Every setting a host sets is held in its range: the ends of the integers
// and the non-finite doubles never reach the arithmetic done on them.
TEST(IEBitmapContainer, SettingsAreHeldInTheirRanges) {
  const struct {
    int32_t given;
    int32_t used, dither, allocator, undoLayer, canvasAlpha;
  } cases[] = {
      {INT32_MIN, 1, 1, 2, -1, -1}, {-2, 1, 1, 2, -1, -1},   {-1, 1, 1, 2, -1, -1},
      {0, 1, 0, 0, 0, 0},           {1, 1, 1, 1, 1, 1},      {2, 2, 1, 2, 2, 2},
      {255, 255, 1, 2, 255, 255},   {256, 256, 1, 2, 256, 255}, {257, 256, 1, 2, 257, 255},
      {INT32_MAX, 256, 1, 2, INT32_MAX, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    TIEBitmap b;
    b.SetFileThreshold(c.given);
    b.SetPaletteEntriesUsed(c.given);
    b.SetConvertDither(c.given);
    b.SetAllocatorKind(c.given);
    b.SetUndoLayerIndex(c.given);
    b.SetCanvasAlpha(c.given);
    b.SetScanlineAccess(static_cast<TIEScanlineAccess>(c.given));
    EXPECT_EQ(b.GetFileThreshold(), std::max<int64_t>(c.given, 0));
    EXPECT_EQ(b.GetPaletteEntriesUsed(), c.used);
    EXPECT_EQ(b.GetConvertDither(), c.dither);
    EXPECT_EQ(b.GetAllocatorKind(), c.allocator);
    EXPECT_EQ(b.GetUndoLayerIndex(), c.undoLayer);
    EXPECT_EQ(b.GetCanvasAlpha(), c.canvasAlpha);
    EXPECT_EQ(b.GetScanlineAccess(), static_cast<TIEScanlineAccess>(c.given) & iesReadWrite);
  }
  TIEBitmap b;
  b.SetFileThreshold(INT64_MIN);
  EXPECT_EQ(b.GetFileThreshold(), 0);
  b.SetFileThreshold(INT64_MAX);
  EXPECT_EQ(b.GetFileThreshold(), INT64_MAX);
  EXPECT_FALSE(b.GetWrapsMemory());

  constexpr double inf = std::numeric_limits<double>::infinity(), big = std::numeric_limits<double>::max();
  const struct {
    double given, held;
  } doubles[] = {{std::nan(""), 0}, {inf, 0}, {-inf, 0}, {-big, -big}, {-1, -1}, {0.5, 0.5}, {big, big}};
  for (const auto& d : doubles) {
    SCOPED_TRACE(d.given);
    b.SetDisplayBlackValue(7);
    b.SetDisplayWhiteValue(7);
    b.SetDisplayBlackValue(d.given);
    b.SetDisplayWhiteValue(d.given);
    EXPECT_EQ(b.GetDisplayBlackValue(), d.held);
    EXPECT_EQ(b.GetDisplayWhiteValue(), d.held);
  }
}

TEST(IEBitmapContainer, FileBackedRowsKeepOnlyTheLastRowMapped) {
  TIEBitmap b;
  b.SetFileThreshold(0);
  ASSERT_TRUE(b.Allocate(17, 9, ie24RGB));
  ASSERT_EQ(b.Location(), ieTempFile);
  Pattern(b);
  EXPECT_TRUE(HasPattern(b, b.GetRowLength()));

  // Two rows alive at once through the held-row list.
  uint8_t* r2 = b.ScanlineHeld(2);
  uint8_t* r5 = b.ScanlineHeld(5);
  EXPECT_EQ(r2[0], static_cast<uint8_t>(2 * 31));
  EXPECT_EQ(r5[0], static_cast<uint8_t>(5 * 31));
  r2[1] = 200;
  b.ReleaseHeldRow(2);
  b.ReleaseHeldRow(42);  // not held: ignored
  b.UnmapAllRows();
  EXPECT_EQ(b.Scanline(2)[1], 200);

  // A write-only pass never reads: what it writes is what the file keeps.
  b.SetScanlineAccess(iesWrite);
  std::memset(b.Scanline(4), 9, b.GetRowLength());
  b.SetScanlineAccess(iesRead);
  EXPECT_EQ(b.Scanline(4)[5], 9);
  b.SetScanlineAccess(iesReadWrite);
}

TEST(IEBitmapContainer, FileRequestFallsBackToMemoryWithoutDiskRoom) {
  const std::string saved = IETempDirectory;
  IETempDirectory = "/nonexistent-folder-for-pixels/";
  TIEBitmap b;
  b.SetFileThreshold(0);
  const bool ok = b.Allocate(20, 20, ie24RGB);
  IETempDirectory = saved;
  ASSERT_TRUE(ok);
  EXPECT_EQ(b.Location(), ieInMemory);
  Pattern(b);
  EXPECT_TRUE(HasPattern(b, b.GetRowLength()));
}

TEST(IEBitmapContainer, FragmentsWhenNoSingleBlock) {
  const int64_t saved = TIEBitmap::MaxBlockBytes;
  TIEBitmap::MaxBlockBytes = 11 * 1024 * 1024;  // the whole picture does not fit one block
  TIEBitmap b;
  b.SetLocation(ieInMemory);
  b.SetFileThreshold(int64_t(1) << 40);
  const bool ok = b.Allocate(4096, 1024, ie24RGB);  // 12 MiB
  TIEBitmap::MaxBlockBytes = saved;
  ASSERT_TRUE(ok);
  EXPECT_EQ(b.Location(), ieInMemory);
  EXPECT_TRUE(b.IsFragmented());
  Pattern(b);
  EXPECT_TRUE(HasPattern(b, b.GetRowLength()));
  EXPECT_EQ(b.Scanline(1) - b.Scanline(0), b.GetRowLength());  // top-down inside a fragment
}

TEST(IEBitmapContainer, PaletteIsZeroedAndOutOfRangeReadsBlack) {
  TIEBitmap b(4, 4, ie8p);
  EXPECT_EQ(b.GetPaletteLength(), 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(b.GetPaletteEntry(i), TRGB{});
  b.SetPaletteEntry(7, IEMakeRGB(1, 2, 3));
  b.SetPaletteEntry(256, IEMakeRGB(9, 9, 9));  // ignored
  b.SetPaletteEntry(-1, IEMakeRGB(9, 9, 9));   // ignored
  EXPECT_EQ(b.GetPaletteEntry(7), IEMakeRGB(1, 2, 3));
  EXPECT_EQ(b.GetPaletteEntry(300), TRGB{});
  EXPECT_EQ(b.GetPaletteEntry(-3), TRGB{});
  b.Scanline(1)[2] = 7;
  EXPECT_EQ(b.ReadColorAt(2, 1), IEMakeRGB(1, 2, 3));

  TIEBitmap c(2, 2, ie8g);
  EXPECT_EQ(c.GetPaletteLength(), 0);
  b.ClonePaletteInto(&c);
  EXPECT_EQ(c.GetPaletteLength(), 256);
  EXPECT_EQ(c.GetPaletteEntry(7), IEMakeRGB(1, 2, 3));
}

TEST(IEBitmapContainer, AlphaChannelCreationAndRemoval) {
  TIEBitmap b(6, 5, ie24RGB);
  EXPECT_FALSE(b.HasAlpha());
  TIEBitmap* a = b.GetAlphaBitmap();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(b.HasAlpha());
  EXPECT_TRUE(a->IsAlphaChannel());
  EXPECT_EQ(a->GetPixelFormat(), ie8g);
  EXPECT_EQ(a->GetWidth(), 6);
  EXPECT_EQ(a->GetHeight(), 5);
  EXPECT_TRUE(a->GetAllOpaque());
  EXPECT_EQ(a->GetAlphaBitmap(), nullptr);  // an alpha channel has none
  EXPECT_EQ(b.ReadAlphaAt(5, 4), 255);

  b.SetAllOpaque(true);
  b.WriteAlphaAt(1, 1, 10);
  EXPECT_FALSE(a->GetAllOpaque());
  EXPECT_FALSE(b.GetAllOpaque());
  EXPECT_EQ(b.ReadAlphaAt(1, 1), 10);
  a->WriteByteAt(1, 1, 255);
  a->RecheckAllOpaque();
  EXPECT_TRUE(a->GetAllOpaque());

  // Replacing the alpha channel frees the old one (ASan would see a leak).
  b.SetAlphaBitmap(TIEBitmap::CreateAlpha(6, 5, ieTBitmap));
  EXPECT_EQ(b.AlphaChannel()->Location(), ieInMemory);
  b.RemoveAlpha();
  EXPECT_FALSE(b.HasAlpha());
  b.RemoveAlpha();  // nothing to remove
}

// The alpha channel's storage is the picture's as far as anyone keyed on the
// picture's storage generation knows: each way of replacing or reallocating
// it, the channel's own pointer included, moves the generation to a value
// never seen before; writing pixels and making the channel on first use do
// not move it.
TEST(IEBitmapContainer, EveryAlphaReplacementMovesTheStorageGeneration) {
  struct Case {
    const char* name;
    bool moves;
    std::function<void(TIEBitmap&)> act;
  };
  const Case cases[] = {
      {"write alpha pixels", false, [](TIEBitmap& b) { b.WriteAlphaAt(1, 1, 9); }},
      {"reallocate through the channel", true,
       [](TIEBitmap& b) {
         b.AlphaChannel()->SetForceReallocate(true);
         b.AlphaChannel()->Allocate(6, 5, ie8g);
       }},
      {"reallocate the channel at the same size", true, [](TIEBitmap& b) { b.AlphaChannel()->Allocate(6, 5, ie8g); }},
      {"resize the channel", true, [](TIEBitmap& b) { b.AlphaChannel()->Allocate(3, 2, ie8g); }},
      {"release the channel's storage", true, [](TIEBitmap& b) { b.AlphaChannel()->ReleaseStorage(true); }},
      {"set another channel", true, [](TIEBitmap& b) { b.SetAlphaBitmap(TIEBitmap::CreateAlpha(6, 5, ieInMemory)); }},
      {"detach the channel", true, [](TIEBitmap& b) { (void)b.DetachAlphaBitmap(); }},
      {"remove the channel", true, [](TIEBitmap& b) { b.RemoveAlpha(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b(6, 5, ie24RGB);
    std::set<uint64_t> seen{b.StorageGeneration()};
    ASSERT_NE(b.GetAlphaBitmap(), nullptr);
    EXPECT_EQ(b.StorageGeneration(), *seen.begin());  // made on first use
    // A channel that already moved once: the next move must not fall back.
    b.AlphaChannel()->SetForceReallocate(true);
    ASSERT_TRUE(b.AlphaChannel()->Allocate(6, 5, ie8g));
    EXPECT_TRUE(seen.insert(b.StorageGeneration()).second);
    const uint64_t before = b.StorageGeneration();
    c.act(b);
    if (c.moves)
      EXPECT_TRUE(seen.insert(b.StorageGeneration()).second);
    else
      EXPECT_EQ(b.StorageGeneration(), before);
  }
}

// An alpha channel handed over at another size takes the picture's, since
// every reader walks it with the picture's rows and columns; negative sizes
// are none.
TEST(IEBitmapContainer, AlphaChannelsAndSizesOfAnotherShape) {
  TIEBitmap b(100, 100, ie24RGB);
  auto small = TIEBitmap::CreateAlpha(2, 2, ieInMemory);
  small->Fill(10);
  b.SetAlphaBitmap(std::move(small));
  EXPECT_EQ(b.AlphaChannel()->GetWidth(), 100);
  EXPECT_EQ(b.AlphaChannel()->GetHeight(), 100);
  TIEBitmap d(100, 100, ie24RGB);
  b.StretchCopyTo(&d, 0, 0, 100, 100, 0, 0, 100, 100, rfNone, 255);

  TIEBitmap t(10, 10, ie24RGB);
  t.GetTBitmap();
  t.SetWidth(-5);
  t.SetHeight(-1);
  EXPECT_EQ(t.GetWidth(), 0);
  EXPECT_EQ(t.GetHeight(), 0);
}

TEST(IEBitmapContainer, RemoveAlphaFlattensOverTheBackground) {
  struct Case {
    uint8_t pixel, alpha;
    TColor background;
    uint8_t expected;
  } cases[] = {
      {0, 255, clWhite, 0},      // 255 + floor(-255 * 255 / 256) = 0
      {255, 255, clBlack, 254},  // 0 + floor(255 * 255 / 256) = 254
      {123, 0, clWhite, 255},
      {10, 128, clBlack, 5},
      {10, 128, clWhite, 132},   // 255 + floor(-245 * 128 / 256) = 255 - 123
  };
  for (const auto& c : cases) {
    TIEBitmap b(3, 2, ie24RGB);
    for (int y = 0; y < 2; ++y) std::memset(b.Scanline(y), c.pixel, b.GetRowLength());
    b.WriteAlphaAt(1, 1, c.alpha);
    b.RemoveAlpha(true, c.background);
    EXPECT_FALSE(b.HasAlpha());
    EXPECT_EQ(b.ReadRGBAt(1, 1).g, c.expected) << int(c.pixel) << " a=" << int(c.alpha);
  }
}

TEST(IEBitmapContainer, SetLocationMovesPixelsEverywhere) {
  TIEBitmap b(13, 7, ie24RGB);
  Pattern(b);
  b.GetAlphaBitmap()->WriteByteAt(3, 3, 42);
  const int32_t bytes = 13 * 3;
  for (TIEBitmapLocation loc : {ieTBitmap, ieInMemory, ieTBitmap}) {
    if (loc == ieInMemory) b.SetFileThreshold(0);  // memory request of a big picture goes to a file
    b.SetLocation(loc);
    EXPECT_EQ(b.GetWidth(), 13);
    EXPECT_EQ(b.GetHeight(), 7);
    EXPECT_EQ(b.GetPixelFormat(), ie24RGB);
    EXPECT_TRUE(HasPattern(b, bytes)) << int(loc);
    ASSERT_TRUE(b.HasAlpha());
    EXPECT_EQ(b.ReadAlphaAt(3, 3), 42);
  }
  EXPECT_EQ(b.Location(), ieTBitmap);
  EXPECT_EQ(b.AlphaChannel()->Location(), ieInMemory);

  // An opaque alpha channel moved elsewhere stays known as opaque.
  auto a = TIEBitmap::CreateAlpha(4, 4, ieInMemory);
  a->SetLocation(ieTBitmap);
  EXPECT_TRUE(a->GetAllOpaque());
  EXPECT_EQ(a->GetPixelFormat(), ie8g);
  EXPECT_EQ(a->ReadByteAt(3, 3), 255);
}

// A class-library bitmap (the container's own or a caller's) asked for more
// pixels than a bitmap may hold raises and keeps its picture and channel.
TEST(IEBitmapContainer, ClassLibraryBitmapTooLargeKeepsThePicture) {
  struct Case {
    const char* name;
    void (*change)(TIEBitmap&);
  } cases[] = {
      {"SetWidth", [](TIEBitmap& b) { b.SetWidth(700000000); }},
      {"SetHeight", [](TIEBitmap& b) { b.SetHeight(200000000); }},
      {"ResizeCanvas", [](TIEBitmap& b) { b.ResizeCanvas(700000000, 600, 0, 0, 0, 0); }},
      // The width alone would fit: nothing may change before the height fails.
      {"ResizeCanvas, too tall", [](TIEBitmap& b) { b.ResizeCanvas(5000, 200000000, 0, 0, 0, 0); }},
      {"ResizeCanvas narrower centred, too tall", [](TIEBitmap& b) { b.ResizeCanvas(2000, 200000000, 0, 0, 1, 1); }},
  };
  for (const auto& c : cases) {
    for (bool wrapped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (wrapped ? " wrapped" : " own"));
      TBitmap bmp;
      TIEBitmap b;
      if (wrapped) {
        bmp.SetPixelFormat(pf24bit);
        bmp.SetSize(4000, 600);
        b.WrapTBitmap(&bmp, false);
      } else {
        b.SetLocation(ieTBitmap);
        ASSERT_TRUE(b.Allocate(4000, 600, ie24RGB));
      }
      ASSERT_EQ(b.Location(), ieTBitmap);
      Pattern(b);
      b.GetAlphaBitmap()->WriteByteAt(3999, 599, 42);
      EXPECT_THROW(c.change(b), EOutOfMemory);
      EXPECT_EQ(b.GetWidth(), 4000);
      EXPECT_EQ(b.GetHeight(), 600);
      EXPECT_TRUE(HasPattern(b, 4000 * 3));
      ASSERT_TRUE(b.HasAlpha());
      EXPECT_EQ(b.ReadAlphaAt(3999, 599), 42);
      if (wrapped) {
        EXPECT_EQ(bmp.Width(), 4000);
        EXPECT_EQ(bmp.Height(), 600);
      }
    }
  }
}

// A resized class-library bitmap keeps the overlapping pixels; what is new,
// including the bits past the old width in a packed row, is zero.
TEST(IEBitmapContainer, ClassLibraryBitmapResizeKeepsTheOverlap) {
  struct Case {
    TIEBitmapPixelFormat format;
    int32_t width, height;      // new size of a 13 x 7 picture
    int32_t keptBytes, tailMask;  // whole kept bytes of a row, mask of the next one
  } cases[] = {
      {ie24RGB, 20, 9, 39, 0}, {ie24RGB, 5, 4, 15, 0},    {ie8p, 16, 3, 13, 0},
      {ie1g, 20, 9, 1, 0xF8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.format) << " " << c.width << "x" << c.height);
    TIEBitmap b;
    b.SetLocation(ieTBitmap);
    ASSERT_TRUE(b.Allocate(13, 7, c.format));
    for (int32_t y = 0; y < 7; ++y) std::memset(b.Scanline(y), 0xA0 + y, static_cast<size_t>(b.GetRowLength()));
    b.SetWidth(c.width);
    b.SetHeight(c.height);
    ASSERT_EQ(b.GetWidth(), c.width);
    ASSERT_EQ(b.GetHeight(), c.height);
    for (int32_t y = 0; y < c.height; ++y) {
      const uint8_t* r = b.Scanline(y);
      const int old = y < 7 ? 0xA0 + y : 0;
      for (int32_t i = 0; i < c.keptBytes; ++i) ASSERT_EQ(r[i], old) << y << " " << i;
      if (c.tailMask) {
        EXPECT_EQ(r[c.keptBytes], old & c.tailMask) << y;
      }
      const int32_t used = (c.width * b.GetBitsPerPixel() + 7) / 8;
      for (int32_t i = c.keptBytes + (c.tailMask ? 1 : 0); i < used; ++i) ASSERT_EQ(r[i], 0) << y << " " << i;
    }
  }
}

TEST(IEBitmapContainer, Gray16MovedToClassLibraryBitmapKeepsTheHighByte) {
  TIEBitmap b(3, 2, ieGray16);
  b.WriteWordAt(0, 0, 0x1234);
  b.WriteWordAt(2, 1, 0xFF01);
  b.SetLocation(ieTBitmap);
  EXPECT_EQ(b.GetPixelFormat(), ie8g);
  EXPECT_EQ(b.ReadByteAt(0, 0), 0x12);
  EXPECT_EQ(b.ReadByteAt(2, 1), 0xFF);
}

TEST(IEBitmapContainer, ClassLibraryBitmapViewFollowsTheBitmap) {
  TIEBitmap b(8, 4, ie24RGB);
  b.WriteRGBAt(1, 2, IEMakeRGB(10, 20, 30));
  TBitmap* t = b.GetTBitmap();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(b.Location(), ieTBitmap);
  EXPECT_EQ(t->PixelColor(1, 2), TColor(10 | (20 << 8) | (30 << 16)));
  b.WriteAlphaAt(2, 3, 9);
  t->SetSize(20, 11);
  EXPECT_EQ(b.GetWidth(), 20);
  EXPECT_EQ(b.GetHeight(), 11);
  EXPECT_EQ(b.AlphaChannel()->GetWidth(), 20);
  EXPECT_EQ(b.ReadAlphaAt(2, 3), 9);     // the alpha channel follows, keeping its values
  EXPECT_EQ(b.ReadAlphaAt(19, 10), 255);  // and the new area is opaque
  b.Scanline(10)[59] = 1;  // the last byte of the last row of the grown bitmap

  // Formats a class-library bitmap cannot hold are refused; the location stays.
  b.ReleaseStorage(true);
  EXPECT_EQ(b.Location(), ieTBitmap);
  EXPECT_FALSE(b.Allocate(4, 4, ieCMYK));
  EXPECT_TRUE(b.IsUnallocated());
  EXPECT_TRUE(b.Allocate(4, 4, ieGray16));
  EXPECT_EQ(b.GetPixelFormat(), ie8g);
}

TEST(IEBitmapContainer, WrappedBitmapRowsReplaceEveryEarlierStorage) {
  // Memory, fragments or a file left from before must not answer for the
  // wrapped bitmap's (larger) rows.
  for (TIEBitmapLocation location : {ieInMemory, ieTempFile}) {
    SCOPED_TRACE(int(location));
    TIEBitmap b;
    b.SetFileThreshold(location == ieTempFile ? 0 : b.GetFileThreshold());
    b.SetLocation(location);
    ASSERT_TRUE(b.Allocate(2, 2, ie24RGB));
    ASSERT_EQ(b.Location(), location);
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(64, 48);
    b.WrapTBitmap(&bmp, false);
    ASSERT_EQ(b.GetWidth(), 64);
    for (int32_t y = 0; y < 48; ++y) {
      ASSERT_EQ(b.Scanline(y), bmp.ScanLine(y)) << y;
      std::memset(b.Scanline(y), y, static_cast<size_t>(b.GetRowLength()));
    }
    EXPECT_EQ(bmp.ScanLine(47)[64 * 3 - 1], 47);
  }
}

TEST(IEBitmapContainer, EightBitBitmapIsGrayOnlyWithTheGrayRamp) {
  TIEBitmap b(5, 5, ie8g);
  b.SetLocation(ieTBitmap);
  EXPECT_EQ(b.GetPixelFormat(), ie8g);
  TBitmap* t = b.GetTBitmap();
  auto pal = t->Palette();
  pal[3] = TRGBQuad{0, 0, 255, 0};
  t->SetPalette(pal);
  EXPECT_EQ(b.GetPixelFormat(), ie8p);
  EXPECT_EQ(b.GetPaletteEntry(3), IEMakeRGB(255, 0, 0));
  EXPECT_EQ(b.GetPaletteEntry(4), IEMakeRGB(4, 4, 4));
}

TEST(IEBitmapContainer, ReleaseStorageKeepsFormatAndLocation) {
  TIEBitmap b(10, 10, ie8p);
  b.GetAlphaBitmap();
  b.ReleaseStorage(false);
  EXPECT_TRUE(b.IsUnallocated());
  EXPECT_TRUE(b.HasAlpha());
  EXPECT_EQ(b.GetPixelFormat(), ie8p);
  EXPECT_EQ(b.GetPaletteLength(), 0);
  b.ReleaseStorage(true);
  EXPECT_FALSE(b.HasAlpha());
}

TEST(IEBitmapContainer, MoveStorageToHandsOverEverything) {
  TIEBitmap a(5, 3, ie8p);
  a.SetPaletteEntry(1, IEMakeRGB(4, 5, 6));
  Pattern(a);
  a.GetAlphaBitmap();
  TIEBitmap b(2, 2, ie24RGB);
  a.MoveStorageTo(b);
  EXPECT_TRUE(a.IsUnallocated());
  EXPECT_EQ(a.GetPixelFormat(), ieNoFormat);
  EXPECT_FALSE(a.HasAlpha());
  EXPECT_TRUE(a.GetForceReallocate());
  EXPECT_EQ(b.GetWidth(), 5);
  EXPECT_EQ(b.GetPixelFormat(), ie8p);
  EXPECT_EQ(b.GetPaletteEntry(1), IEMakeRGB(4, 5, 6));
  EXPECT_TRUE(b.HasAlpha());
  EXPECT_TRUE(HasPattern(b, b.GetRowLength()));
}

TEST(IEBitmapContainer, RowAlignmentChangeKeepsPixelsAndPalette) {
  TIEBitmap b(3, 4, ie8p);
  b.SetLocation(ieInMemory);
  b.SetPaletteEntry(2, IEMakeRGB(7, 8, 9));
  Pattern(b);
  b.SetRowAlignment(8);
  EXPECT_EQ(b.RowAlignment(), 8);
  EXPECT_EQ(b.GetRowLength(), 3);
  EXPECT_TRUE(HasPattern(b, 3));
  EXPECT_EQ(b.GetPaletteEntry(2), IEMakeRGB(7, 8, 9));

  TIEBitmap empty;
  empty.SetRowAlignment(16);
  ASSERT_TRUE(empty.Allocate(3, 1, ie8g));
  EXPECT_EQ(empty.GetRowLength(), 4);
}

// Only the alignments a raw stream carries back are taken: a wider one gave
// rows of any length (or none past 32 bits).
TEST(IEBitmapContainer, RowAlignmentTakesOnlyWhatARawStreamCarries) {
  for (int32_t bits : {8, 16, 64, 32}) {
    TIEBitmap b;
    b.SetRowAlignment(bits);
    EXPECT_EQ(b.RowAlignment(), bits);
  }
  for (int32_t bits : {0, -8, 7, 24, 128, 1 << 20, 1 << 30, INT32_MAX, INT32_MIN}) {
    TIEBitmap b(3, 2, ie8g);
    b.SetRowAlignment(bits);
    EXPECT_EQ(b.RowAlignment(), 32) << bits;
    EXPECT_EQ(b.GetRowLength(), 4) << bits;
    TIEBitmap e;
    e.SetRowAlignment(bits);
    EXPECT_EQ(e.RowAlignment(), 32) << bits;
  }
}

TEST(IEBitmapContainer, ReadColorAtEveryFormat) {
  struct Case {
    TIEBitmapPixelFormat f;
    std::vector<uint8_t> bytes;
    TRGB expected;
  } cases[] = {
      {ie1g, {0x40}, IEMakeRGB(255, 255, 255)},  // pixel 1 is the second-highest bit
      {ie8g, {0, 77}, IEMakeRGB(77, 77, 77)},
      {ieGray16, {0, 0, 0x34, 0x12}, IEMakeRGB(0x12, 0x12, 0x12)},
      {ie24RGB, {0, 0, 0, 1, 2, 3}, IEMakeRGB(3, 2, 1)},
      {ieRGB32, {0, 0, 0, 0, 1, 2, 3, 4}, IEMakeRGB(3, 2, 1)},
      {ieRGB48, {0, 0, 0, 0, 0, 0, 0, 0x11, 0, 0x22, 0, 0x33}, IEMakeRGB(0x11, 0x22, 0x33)},
  };
  for (const auto& c : cases) {
    TIEBitmap b(2, 1, c.f);
    std::memcpy(b.Scanline(0), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(b.ReadColorAt(1, 0), c.expected) << int(c.f);
  }
  TIEBitmap f(1, 1, ie32f);
  f.WriteFloatAt(0, 0, 0.5f);
  EXPECT_EQ(f.ReadColorAt(0, 0), IEMakeRGB(127, 127, 127));
}

TEST(IEBitmapContainer, DibBitmapAcceptsOnlyOneAndTwentyFourBits) {
  TIEDibbitmap d;
  EXPECT_FALSE(d.Allocate(10, 10, ie8g));
  ASSERT_TRUE(d.Allocate(10, 3, ie24RGB));
  EXPECT_EQ(d.GetRowLength(), 32);
  EXPECT_EQ(d.GetPixelFormat(), ie24RGB);
  EXPECT_EQ(d.Scanline(0) - d.Scanline(1), 32);  // bottom-up
  TIEDibbitmap e;
  d.Scanline(1)[4] = 5;
  e.Assign(&d);
  EXPECT_EQ(e.Scanline(1)[4], 5);
}

// A size that gets no pixels leaves an empty bitmap, never a size whose rows
// lie nowhere; a bit count the bitmap does not make is refused with the
// bitmap as it was, like a zero size.
TEST(IEBitmapContainer, DibBitmapWithoutPixelsHasNoSize) {
  struct Case {
    int32_t w, h, bits, widthAfter;
  } cases[] = {{INT32_MAX, 2, 24, 0}, {100, 1 << 30, 24, 0}, {10, 10, -1000, 10}, {10, 10, 8, 10}, {0, 10, 24, 10}};
  for (const Case& c : cases) {
    TIEDibbitmap d;
    ASSERT_TRUE(d.AllocateDib(10, 10, 24));
    EXPECT_FALSE(d.AllocateDib(c.w, c.h, c.bits)) << c.w << " x " << c.h << " x " << c.bits;
    EXPECT_EQ(d.GetWidth(), c.widthAfter);
    EXPECT_EQ(d.GetHeight(), c.widthAfter);
    EXPECT_EQ(d.SectionBits() != nullptr, c.widthAfter > 0);
    EXPECT_EQ(d.GetRowLength(), c.widthAfter > 0 ? 32 : 0);
    TIEBitmap b;
    b.AssignDibbitmap(&d);
    EXPECT_EQ(b.GetWidth(), c.widthAfter);
  }
}

// Each accessor's write clears AllOpaque below its format's maximum and
// leaves it at the maximum; CMYK and 24-bit writes leave it as it was.
TEST(IEBitmapContainer, AccessorWritesKeepAllOpaqueByTheirFormatsMaximum) {
  struct Case { TIEBitmapPixelFormat f; std::function<void(TIEBitmap&, bool max)> write; bool clears; } cases[] = {
      {ie8g, [](TIEBitmap& b, bool m) { b.WriteByteAt(1, 1, m ? 255 : 254); }, true},
      {ie8p, [](TIEBitmap& b, bool m) { b.WriteByteAt(1, 1, m ? 255 : 0); }, true},
      {ieGray16, [](TIEBitmap& b, bool m) { b.WriteWordAt(1, 1, m ? 65535 : 65534); }, true},
      {ie32f, [](TIEBitmap& b, bool m) { b.WriteFloatAt(1, 1, m ? 1.0f : std::nanf("")); }, true},
      {ieRGB48, [](TIEBitmap& b, bool m) { b.WriteRGB48At(1, 1, TRGB48{65535, 65535, uint16_t(m ? 65535 : 65534)}); }, true},
      {ieCMYK, [](TIEBitmap& b, bool) { b.WriteCMYKAt(1, 1, 0); }, false},
      {ie24RGB, [](TIEBitmap& b, bool) { b.WriteRGBAt(1, 1, TRGB{}); }, false},
  };
  for (const auto& c : cases)
    for (const bool atMax : {true, false}) {
      TIEBitmap b(3, 3, c.f);
      b.SetAllOpaque(true);
      c.write(b, atMax);
      EXPECT_EQ(b.GetAllOpaque(), atMax || !c.clears) << int(c.f) << " " << atMax;
    }
  // A one-bit picture is opaque when every byte of its pixels is full, and
  // all zero when none is set.
  TIEBitmap one(10, 3, ie1g);
  one.Fill(1);
  one.RecheckAllOpaque();
  EXPECT_TRUE(one.GetAllOpaque());
  one.Scanline(2)[1] &= 0x7F;  // pixel 8 of the last row
  one.RecheckAllOpaque();
  EXPECT_FALSE(one.GetAllOpaque());
  EXPECT_FALSE(one.IsAllZero());
  one.Fill(0);
  EXPECT_TRUE(one.IsAllZero());
  // The bits past the tenth pixel are padding, whatever they hold.
  one.FillRect(0, 0, 9, 2, 1);
  one.RecheckAllOpaque();
  EXPECT_TRUE(one.GetAllOpaque());
  one.Fill(1);
  one.FillRect(0, 0, 9, 2, 0);
  EXPECT_TRUE(one.IsAllZero());
  one.FillRect(9, 2, 9, 2, 1);  // the last pixel, in the padded byte
  EXPECT_FALSE(one.IsAllZero());
}

// A new container takes the library's threshold override while it is set.
TEST(IEBitmapContainer, NewContainersTakeTheThresholdOverride) {
  const int64_t saved = IEFileThresholdOverride;
  IEFileThresholdOverride = 12345;
  TIEBitmap a;
  EXPECT_EQ(a.GetFileThreshold(), 12345);
  IEFileThresholdOverride = -1;
  TIEBitmap b;
  EXPECT_GT(b.GetFileThreshold(), 12345);
  IEFileThresholdOverride = saved;
}

// A palette entry set on a picture kept in a class-library bitmap reaches
// the bitmap's colour table; the address of a 24-bit pixel is its row's
// 3 x X; zeroed global blocks are zero and the heap route gives a block.
TEST(IEBitmapContainer, PaletteReachesTheClassLibraryBitmapAndPixelAddresses) {
  TIEBitmap p;
  p.SetLocation(ieTBitmap);
  ASSERT_TRUE(p.Allocate(4, 2, ie8p));
  p.SetPaletteEntry(3, IEMakeRGB(10, 20, 30));
  const auto pal = p.GetTBitmap()->Palette();
  ASSERT_GT(pal.size(), 3u);
  EXPECT_EQ(pal[3].rgbRed, 10);
  EXPECT_EQ(pal[3].rgbGreen, 20);
  EXPECT_EQ(pal[3].rgbBlue, 30);
  TIEBitmap c(5, 3, ie24RGB);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(c.PixelRGBAddress(4, 2)), c.Scanline(2) + 12);
  void* g = IEGlobalAllocZeroed(4096);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(std::count(static_cast<uint8_t*>(g), static_cast<uint8_t*>(g) + 4096, 0), 4096);
  IEGlobalFree(g);
  EXPECT_EQ(g, nullptr);
  void* h = nullptr;
  EXPECT_TRUE(IETryGetMem(h, 100));
  EXPECT_NE(h, nullptr);
  IEFreeMem(h);
}
