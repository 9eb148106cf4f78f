// A 1-bit picture goes through every region operation, move, copy and
// stream of the container as its black-and-white 24-bit twin does: the bit
// packing (a run starting inside a byte, the padding after the last pixel)
// must not show in the result.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "imaging/core/bitmap.h"
#include "platform/classes.h"

namespace {

// An irregular pattern of width 13 (two bytes, padding bits in the second).
bool patternBit(int32_t x, int32_t y) { return ((x * 7 + y * 3) % 5) < 2 || x == y; }

void paint(TIEBitmap& b) {
  const int32_t w = b.GetWidth(), h = b.GetHeight();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool on = patternBit(x, y);
      if (b.GetPixelFormat() == ie1g) {
        uint8_t* r = b.Scanline(y);
        if (on) r[x >> 3] |= uint8_t(0x80 >> (x & 7));
        else r[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      } else {
        b.WriteRGBAt(x, y, on ? IEMakeRGB(255, 255, 255) : IEMakeRGB(0, 0, 0));
      }
    }
}

std::string differences(TIEBitmap& one, TIEBitmap& rgb) {
  if (one.GetWidth() != rgb.GetWidth() || one.GetHeight() != rgb.GetHeight())
    return "size " + std::to_string(one.GetWidth()) + "x" + std::to_string(one.GetHeight()) + " against " +
           std::to_string(rgb.GetWidth()) + "x" + std::to_string(rgb.GetHeight());
  for (int32_t y = 0; y < one.GetHeight(); ++y)
    for (int32_t x = 0; x < one.GetWidth(); ++x)
      if (one.ReadColorAt(x, y) != rgb.ReadColorAt(x, y))
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return "";
}

}  // namespace

TEST(OneBitRoad, EveryRegionOperationMatchesTheTwentyFourBitTwin) {
  // `fill` is 1 for white: the 1-bit picture takes it as it is, the 24-bit
  // twin as the colour white.
  using Op = std::function<void(TIEBitmap&, bool oneBit)>;
  const auto fillOf = [](bool oneBit, int white) { return oneBit ? double(white) : (white ? 0xFFFFFF : 0); };
  struct Case { const char* name; Op op; } cases[] = {
      {"FillRect inside bytes", [&](TIEBitmap& b, bool o) { b.FillRect(3, 1, 10, 4, fillOf(o, 1)); }},
      {"FillRect black", [&](TIEBitmap& b, bool o) { b.FillRect(-4, 2, 5, 20, fillOf(o, 0)); }},
      {"MoveRegion odd offsets", [&](TIEBitmap& b, bool o) { b.MoveRegion(2, 1, 8, 5, 5, 3, fillOf(o, 1)); }},
      {"MoveRegion left", [&](TIEBitmap& b, bool o) { b.MoveRegion(6, 0, 12, 8, 1, 0, fillOf(o, 0)); }},
      {"SetWidth wider", [](TIEBitmap& b, bool) { b.SetWidth(21); }},
      {"SetWidth narrower", [](TIEBitmap& b, bool) { b.SetWidth(5); }},
      {"SetHeight", [](TIEBitmap& b, bool) { b.SetHeight(4); }},
      {"SetRowAlignment 8", [](TIEBitmap& b, bool) { b.SetRowAlignment(8); }},
      {"SetRowAlignment 64", [](TIEBitmap& b, bool) { b.SetRowAlignment(64); }},
      {"SetLocation class-library bitmap", [](TIEBitmap& b, bool) { b.SetLocation(ieTBitmap); }},
      {"SetLocation file", [](TIEBitmap& b, bool) { b.SetLocation(ieTempFile); }},
      {"SetLocation bitmap and back", [](TIEBitmap& b, bool) { b.SetLocation(ieTBitmap); b.SetLocation(ieInMemory); }},
      {"SetWidth in a class-library bitmap", [](TIEBitmap& b, bool) { b.SetLocation(ieTBitmap); b.SetWidth(19); }},
      {"SetHeight in a class-library bitmap", [](TIEBitmap& b, bool) { b.SetLocation(ieTBitmap); b.SetHeight(3); }},
      {"raw stream", [](TIEBitmap& b, bool) {
         TMemoryStream s;
         b.SaveRaw(s);
         s.SetPosition(0);
         TIEBitmap c;
         ASSERT_TRUE(c.LoadRaw(s));
         b.Assign(&c);
       }},
      {"Assign", [](TIEBitmap& b, bool) { TIEBitmap c; c.Assign(&b); b.ReleaseStorage(true); b.Assign(&c); }},
      {"CopyImageFrom", [](TIEBitmap& b, bool) { TIEBitmap c; c.CopyImageFrom(b); b.ReleaseStorage(true); b.CopyImageFrom(c); }},
  };
  // Canvas resizes: grow and shrink, every alignment pair, white and black fill.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  std::vector<std::string> names;
  names.reserve(64);
  for (int grow = 0; grow < 2; ++grow)
    for (uint8_t ha = 0; ha < 3; ++ha)
      for (uint8_t va = 0; va < 3; ++va) {
        names.push_back("ResizeCanvas grow " + std::to_string(grow) + " align " + std::to_string(ha) +
                        std::to_string(va));
        all.push_back({names.back().c_str(), [=, &fillOf](TIEBitmap& b, bool o) {
                         const int32_t w = grow ? 22 : 6, h = grow ? 12 : 5;
                         b.ResizeCanvas(w, h, fillOf(o, (ha + va) & 1), 255, ha, va);
                       }});
      }
  for (const TIEBitmapLocation where : {ieInMemory, ieTempFile, ieTBitmap})
    for (const auto& c : all) {
      TIEBitmap one, rgb;
      for (TIEBitmap* b : {&one, &rgb}) {
        b->SetFileThreshold(where == ieTempFile ? 0 : 1 << 30);
        b->SetLocation(where);
        ASSERT_TRUE(b->Allocate(13, 9, b == &one ? ie1g : ie24RGB));
        paint(*b);
      }
      c.op(one, true);
      c.op(rgb, false);
      EXPECT_EQ(one.GetPixelFormat(), ie1g) << c.name;
      EXPECT_EQ(differences(one, rgb), "")
          << c.name << (where == ieTempFile ? " (file)" : where == ieTBitmap ? " (class-library bitmap)" : " (memory)");
    }
}

// Copies and renders into 24-bit targets read the bits as white and black
// wherever the run starts, in memory and from a file.
TEST(OneBitRoad, CopiesAndRendersIntoTwentyFourBitTargets) {
  using Op = std::function<void(TIEBitmap& src, TIEBitmap& dst)>;
  struct Case { const char* name; Op op; } cases[] = {
      {"CopyRegionTo", [](TIEBitmap& s, TIEBitmap& d) { s.CopyRegionTo(&d, 3, 2, 1, 1, 9, 6); }},
      {"CopyRegionTo from a negative target", [](TIEBitmap& s, TIEBitmap& d) { s.CopyRegionTo(&d, 1, 0, -3, -1, 12, 9); }},
      {"StretchCopyTo at its size", [](TIEBitmap& s, TIEBitmap& d) { s.StretchCopyTo(&d, 2, 1, 13, 9, 0, 0, 13, 9, rfNone, 255); }},
      {"StretchCopyTo zoomed", [](TIEBitmap& s, TIEBitmap& d) { s.StretchCopyTo(&d, 0, 0, 26, 18, 0, 0, 13, 9, rfNone, 255); }},
      {"StretchCopyTo part", [](TIEBitmap& s, TIEBitmap& d) { s.StretchCopyTo(&d, -2, 3, 10, 7, 4, 2, 5, 7, rfNone, 255); }},
      {"DrawInto at its size", [](TIEBitmap& s, TIEBitmap& d) { s.DrawInto(&d, 1, 2, 13, 9, 0, 0, 13, 9, 255, rfNone, 0); }},
      {"DrawInto zoomed", [](TIEBitmap& s, TIEBitmap& d) { s.DrawInto(&d, -1, 0, 39, 27, 0, 0, 13, 9, 255, rfNone, 0); }},
      {"DrawInto reduced", [](TIEBitmap& s, TIEBitmap& d) { s.DrawInto(&d, 0, 0, 7, 5, 1, 1, 12, 8, 255, rfNone, 0); }},
      {"DrawInto mixed", [](TIEBitmap& s, TIEBitmap& d) { s.DrawInto(&d, 0, 0, 13, 9, 0, 0, 13, 9, 128, rfNone, 0); }},
  };
  for (const TIEBitmapLocation where : {ieInMemory, ieTempFile})
    for (const auto& c : cases) {
      TIEBitmap one, rgb, d1(30, 20, ie24RGB), d2(30, 20, ie24RGB);
      for (TIEBitmap* b : {&one, &rgb}) {
        b->SetFileThreshold(where == ieTempFile ? 0 : 1 << 30);
        b->SetLocation(where);
        ASSERT_TRUE(b->Allocate(13, 9, b == &one ? ie1g : ie24RGB));
        paint(*b);
      }
      d1.Fill(0x3366CC);
      d2.Fill(0x3366CC);
      c.op(one, d1);
      c.op(rgb, d2);
      EXPECT_EQ(differences(d1, d2), "") << c.name << (where == ieTempFile ? " (file)" : " (memory)");
    }
}

// Blend modes combine colour pictures only: a 1-bit picture draws its black
// and white as it does without one.
TEST(OneBitRoad, BlendModesLeaveOneBitDrawingPlain) {
  TIEBitmap one(13, 9, ie1g), plain(30, 20, ie24RGB), blended(30, 20, ie24RGB);
  paint(one);
  plain.Fill(0x3366CC);
  blended.Fill(0x3366CC);
  one.DrawInto(&plain, 0, 0, 13, 9, 0, 0, 13, 9, 255, rfNone, 0);
  one.DrawInto(&blended, 0, 0, 13, 9, 0, 0, 13, 9, 255, rfNone, 2);
  EXPECT_EQ(differences(plain, blended), "");
}

// A wider picture's new columns are black, whatever padded the old rows: a
// fill writes whole rows, padding included, and the padding used to come
// along as the first new columns (white ones after a white fill).
TEST(OneBitRoad, NewColumnsOfAWiderPictureAreBlackWhateverPaddedTheRows) {
  struct Case { TIEBitmapPixelFormat f; int32_t w; double white; } cases[] = {
      {ie1g, 13, 1}, {ie1g, 3, 1}, {ie8g, 5, 255}, {ie8p, 6, 255}, {ie24RGB, 13, 0xFFFFFF},
      {ieGray16, 3, 65535}, {ieRGB48, 3, 0xFFFFFF}, {ieCIELab, 5, 0x000000},
  };
  for (const TIEBitmapLocation where : {ieInMemory, ieTempFile})
    for (const auto& c : cases) {
      TIEBitmap b;
      b.SetFileThreshold(where == ieTempFile ? 0 : 1 << 30);
      b.SetLocation(where);
      ASSERT_TRUE(b.Allocate(c.w, 4, c.f));
      if (c.f == ie8p) b.SetPaletteEntry(255, IEMakeRGB(255, 255, 255));
      if (c.f == ieCIELab) {
        // Lab bytes of black are not zero: mark the padding by hand.
        for (int32_t y = 0; y < 4; ++y) std::memset(b.Scanline(y), 0xFF, static_cast<size_t>(b.GetRowLength()));
      } else {
        b.Fill(c.white);
      }
      const TRGB before = b.ReadColorAt(c.w - 1, 3);
      b.SetWidth(c.w + 20);
      EXPECT_EQ(b.ReadColorAt(c.w - 1, 3), before) << int(c.f);
      for (int32_t x = c.w; x < c.w + 20; ++x) {
        TIEBitmap zero(1, 1, c.f);
        std::memset(zero.Scanline(0), 0, static_cast<size_t>(zero.GetRowLength()));
        if (c.f == ie8p) zero.SetPaletteEntry(0, b.GetPaletteEntry(0));
        ASSERT_EQ(b.ReadColorAt(x, 3), zero.ReadColorAt(0, 0)) << int(c.f) << " column " << x;
      }
    }
}
