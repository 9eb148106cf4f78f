// A host's handlers on the class-library bitmap a picture keeps its pixels in
// or wraps, and host values a picture is handed: the container's own writes
// tell the handler once, when the picture is whole, and what the handler
// then does to the picture is what the caller finds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <optional>
#include <utility>

#include "imaging/core/bitmap.h"
#include "imaging/core/blur.h"
#include "imaging/core/storage.h"
#include "platform/files.h"
#include "platform/sysutils.h"

namespace {

bool AllRowsThere(TIEBitmap& b) {
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    if (!b.Scanline(y)) return false;
  return true;
}

}  // namespace

// The wrapped bitmap's handler during Allocate: a handler that only reads
// the size sees the new one (not the bitmap's interim 1 x 1) and the
// allocation succeeds; one that releases or reallocates the picture leaves
// no success behind.
TEST(IEBitmapHostBitmap, WrappedBitmapHandlerRunsOnceThePictureIsMade) {
  enum Act { Read, Release, Reallocate };
  struct Case {
    Act act;
    bool ok;
    int32_t width, height;
  };
  for (const Case c : {Case{Read, true, 100, 50}, Case{Release, false, 0, 0}, Case{Reallocate, false, 3, 3}}) {
    SCOPED_TRACE(c.act);
    TBitmap host;
    host.SetPixelFormat(pf24bit);
    host.SetSize(10, 10);
    TIEBitmap pic;
    pic.WrapTBitmap(&host, true);
    int calls = 0, seen = -1;
    host.OnChange = [&](TObject*) {
      // The reallocation below tells of itself in turn.
      if (calls++ > 0) return;
      seen = pic.GetWidth();
      if (c.act == Release) pic.ReleaseStorage(true);
      if (c.act == Reallocate) pic.Allocate(3, 3, ie24RGB);
    };
    EXPECT_EQ(pic.Allocate(100, 50, ie24RGB), c.ok);
    EXPECT_EQ(calls, c.act == Reallocate ? 2 : 1);
    EXPECT_EQ(seen, 100);
    EXPECT_EQ(pic.GetWidth(), c.width);
    EXPECT_EQ(pic.GetHeight(), c.height);
    EXPECT_TRUE(AllRowsThere(pic));
    if (c.ok) std::memset(pic.Scanline(49), 7, 300);
  }
}

// A size query converts a bitmap the host set to 16 bits; the handler told
// of it releases the picture (its bitmap with it) or allocates it anew.
TEST(IEBitmapHostBitmap, SizeQueryHandlerReleasesOrReallocates) {
  for (bool release : {true, false}) {
    SCOPED_TRACE(release);
    TIEBitmap pic;
    ASSERT_TRUE(pic.Allocate(8, 6, ie24RGB));
    TBitmap* tb = pic.GetTBitmap();
    tb->SetPixelFormat(pf16bit);
    int calls = 0;
    tb->OnChange = [&](TObject*) {
      ++calls;
      if (release)
        pic.ReleaseStorage(true);
      else
        pic.Allocate(3, 3, ie8g);
    };
    EXPECT_EQ(pic.GetWidth(), release ? 0 : 3);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(AllRowsThere(pic));
  }
}

// A copy into the picture's own bitmap, resized in place, tells its handler
// once the copy is whole; the handler may free the source.
TEST(IEBitmapHostBitmap, CopyTellsOnceWhenWholeAndTheSourceMayGo) {
  TIEBitmap pic;
  pic.SetLocation(ieTBitmap);
  ASSERT_TRUE(pic.Allocate(4, 4, ie24RGB));
  auto source = std::make_unique<TIEBitmap>(20, 10, ie24RGB);
  source->Fill(0x336699);
  const TRGB colour = source->ReadRGBAt(19, 9);
  TBitmap* tb = pic.GetTBitmap();
  int calls = 0;
  TRGB seen{};
  tb->OnChange = [&](TObject*) {
    ++calls;
    seen = pic.ReadRGBAt(19, 9);
    source.reset();
  };
  pic.Assign(source.get());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, colour);
  EXPECT_EQ(pic.GetWidth(), 20);
  EXPECT_EQ(pic.GetTBitmap(), tb);
}

// A copy a class-library bitmap cannot take (more bytes than the machine
// has) raises and leaves the picture as it was, instead of emptying it and
// reporting nothing.
TEST(IEBitmapHostBitmap, CopyTheBitmapCannotTakeRaisesAndKeepsThePicture) {
  const uint64_t memory = IEPhysicalMemory(0);
  const int32_t width = 1 << 16;
  const uint64_t rows = memory / width + 1;
  const std::optional<uint64_t> disk = DiskFree(IETempFolder().empty() ? "." : IETempFolder());
  if (rows > INT32_MAX || !disk || *disk < 2 * (rows * width + (uint64_t(1) << 30)))
    GTEST_SKIP() << "no room for a picture larger than the memory in a temporary file";
  TIEBitmap large;
  ASSERT_TRUE(large.Allocate(width, static_cast<int32_t>(rows), ie8g));
  ASSERT_NE(large.Location(), ieTBitmap);
  TIEBitmap pic;
  pic.SetLocation(ieTBitmap);
  ASSERT_TRUE(pic.Allocate(5, 4, ie24RGB));
  pic.Fill(0x123456);
  const TRGB colour = pic.ReadRGBAt(4, 3);
  EXPECT_THROW(pic.Assign(&large), EOutOfMemory);
  EXPECT_EQ(pic.GetWidth(), 5);
  EXPECT_EQ(pic.GetHeight(), 4);
  EXPECT_EQ(pic.ReadRGBAt(4, 3), colour);
}

// An alpha channel a host reallocated through AlphaChannel() takes its
// picture's size before it is read (the soft shadow read past its rows).
TEST(IEBitmapHostBitmap, AnAlphaChannelOfAnotherSizeIsFittedBeforeItIsRead) {
  for (const auto& [w, h] : {std::pair{4, 4}, std::pair{60, 2}, std::pair{1, 70}}) {
    SCOPED_TRACE(w * 100 + h);
    TIEBitmap pic(40, 30, ie24RGB);
    pic.Fill(0xFFFFFF);
    pic.GetAlphaBitmap()->Fill(255);
    ASSERT_TRUE(pic.AlphaChannel()->Allocate(w, h, ie8g));
    pic.AlphaChannel()->Fill(255);
    IEAddSoftShadow(&pic, 3, 3, 5, 5, 30, 20, 0, 80, 2.0);
    ASSERT_TRUE(pic.HasAlpha());
    EXPECT_EQ(pic.AlphaChannel()->GetWidth(), 40);
    EXPECT_EQ(pic.AlphaChannel()->GetHeight(), 30);
  }
}

// Every container operation that changes a picture kept in a class-library
// bitmap of its own, with the bitmap's handler releasing, reallocating or
// freeing the picture when it hears of the change: the operation leaves the
// picture (or its memory) alone afterwards and the picture that is left
// has all its rows.
TEST(IEBitmapHostBitmap, EveryOperationSurvivesAHandlerThatReleasesReallocatesOrFrees) {
  enum Act { Release, Reallocate, Free };
  using Op = std::function<void(TIEBitmap&)>;
  const struct { const char* name; TIEBitmapPixelFormat format; Op op; } ops[] = {
      {"palette entry", ie8p, [](TIEBitmap& p) { p.SetPaletteEntry(7, IEMakeRGB(1, 2, 3)); }},
      {"fill", ie24RGB, [](TIEBitmap& p) { p.Fill(0x102030); }},
      {"wider", ie24RGB, [](TIEBitmap& p) { p.SetWidth(31); }},
      {"lower", ie1g, [](TIEBitmap& p) { p.SetHeight(2); }},
      {"canvas", ie24RGB, [](TIEBitmap& p) { p.ResizeCanvas(9, 17, 0, 0, 1, 1); }},
      {"canvas of bits", ie1g, [](TIEBitmap& p) { p.ResizeCanvas(30, 3, 1, 0, 2, 2); }},
      {"to grey", ie24RGB, [](TIEBitmap& p) { p.SetPixelFormat(ie8g); }},
      {"to bits", ie24RGB, [](TIEBitmap& p) { p.SetPixelFormat(ie1g); }},
      {"bits to colour", ie1g, [](TIEBitmap& p) { p.SetPixelFormat(ie24RGB); }},
      {"assign", ie24RGB, [](TIEBitmap& p) { TIEBitmap s(7, 3, ie8p); p.Assign(&s); }},
      {"copy image", ie24RGB, [](TIEBitmap& p) { TIEBitmap s(7, 3, ie1g); p.CopyImageFrom(s); }},
      {"raw stream", ie24RGB, [](TIEBitmap& p) {
         TIEBitmap s(9, 4, ie8g);
         s.GetAlphaBitmap();
         TMemoryStream m;
         s.SaveRaw(m);
         m.SetPosition(0);
         p.LoadRaw(m);
       }},
      {"raw stream of a palette picture", ie8p, [](TIEBitmap& p) {
         TIEBitmap s(9, 4, ie8p);
         for (int32_t i = 0; i < 256; ++i) s.SetPaletteEntry(i, IEMakeRGB(uint8_t(i), 0, 0));
         TMemoryStream m;
         s.SaveRaw(m);
         m.SetPosition(0);
         p.LoadRaw(m);
       }},
      {"palette copy", ie8p, [](TIEBitmap& p) {
         TIEBitmap s(20, 10, ie8p);
         s.ClonePaletteInto(&p);
       }},
      {"class-library copy", ie24RGB, [](TIEBitmap& p) {
         TBitmap b;
         b.SetPixelFormat(pf8bit);
         b.SetSize(6, 6);
         p.AssignTBitmap(&b);
       }},
      {"device-independent copy", ie24RGB, [](TIEBitmap& p) {
         TIEDibbitmap d;
         ASSERT_TRUE(d.AllocateDib(8, 5, 1));
         p.AssignDibbitmap(&d);
       }},
      {"move to memory", ie24RGB, [](TIEBitmap& p) { p.SetLocation(ieInMemory); }},
      {"stretch into", ie24RGB, [](TIEBitmap& p) { TIEBitmap s(3, 3, ie24RGB); s.StretchCopyTo(&p, 0, 0, 20, 10, 0, 0, 3, 3, rfNone, 255); }},
      {"flatten", ie24RGB, [](TIEBitmap& p) { p.GetAlphaBitmap(); p.RemoveAlpha(true, clBlack); }},
  };
  for (const Act act : {Release, Reallocate, Free})
    for (const auto& o : ops) {
      SCOPED_TRACE(std::string(o.name) + " " + std::to_string(act));
      auto pic = std::make_unique<TIEBitmap>();
      pic->SetLocation(ieTBitmap);
      ASSERT_TRUE(pic->Allocate(20, 10, o.format));
      TBitmap* tb = pic->GetTBitmap();
      int calls = 0;
      tb->OnChange = [&, raw = pic.get()](TObject*) {
        if (calls++ > 0) return;
        if (act == Release) raw->ReleaseStorage(true);
        if (act == Reallocate) raw->Allocate(3, 3, ie8g);
        if (act == Free) pic.reset();
      };
      TIEBitmap* raw = pic.get();
      try {
        o.op(*raw);
      } catch (const EOutOfMemory&) {
        // A picture a handler emptied may refuse the rest of the work.
      }
      if (pic) {
        pic->GetTBitmap()->OnChange = nullptr;
        EXPECT_TRUE(AllRowsThere(*pic));
        if (pic->HasAlpha() && !pic->IsUnallocated()) {
          EXPECT_EQ(pic->GetAlphaBitmap()->GetWidth(), pic->GetWidth());
        }
      }
    }
}
