// A host reallocated a picture's alpha channel through AlphaChannel() to
// another size or format: every container operation that carries or reads
// the channel takes it at the picture's size, a byte a pixel, reads no row
// it does not have, and leaves a channel of the picture's shape.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "platform/classes.h"

namespace {

// The shape the host gives the channel, independent of the 13 x 9 picture that owns it.
struct Channel {
  int32_t w, h;
  TIEBitmapPixelFormat format;
};

// A 13 x 9 grey picture whose channel is transparent but for (3, 4) where
// the host's channel has that pixel; `where` is the picture's storage.
std::unique_ptr<TIEBitmap> Picture(const Channel& c, TIEBitmapLocation where) {
  auto p = std::make_unique<TIEBitmap>();
  // Threshold and location are both set before Allocate, so the pixels are made in the storage the
  // case asks for.
  p->SetFileThreshold(where == ieTempFile ? 0 : 1 << 30);
  p->SetLocation(where);
  EXPECT_TRUE(p->Allocate(13, 9, ie24RGB));
  p->Fill(0x808080);
  // Creates the channel, so that AlphaChannel() has one to return. From here on the channel is
  // reached only through that pointer, and the odd shape given to it below is still there when the
  // picture is returned.
  p->GetAlphaBitmap();
  TIEBitmap& a = *p->AlphaChannel();
  EXPECT_TRUE(a.Allocate(c.w, c.h, c.format));
  a.Fill(0);
  // A 3 x 2 channel has no row 4 and stays all zero, while a 5 x 5 one just reaches the pixel.
  if (c.w > 3 && c.h > 4) {
    if (c.format == ie8g) a.Scanline(4)[3] = 255;
    // One bit a pixel, leftmost in the high bit: 0x80 >> 3 is 0x10, the bit of x = 3 in the first
    // byte.
    if (c.format == ie1g) a.Scanline(4)[0] = 0x80 >> 3;
    // Three bytes a pixel, so x = 3 starts at byte 9.
    if (c.format == ie24RGB) std::fill_n(a.Scanline(4) + 9, 3, uint8_t{255});
  }
  // The channel is mostly zeros, so it must not be marked as wholly opaque.
  a.SetAllOpaque(false);
  return p;
}

}  // namespace

// Crosses two storages, six channels and 22 operations: 264 pictures, each judged by the shape of
// its channel and not by its pixel values.
TEST(HostAlphaContainer, EveryOperationLeavesAChannelOfThePicturesShape) {
  using Op = std::function<void(TIEBitmap&)>;
  const struct { const char* name; Op op; } ops[] = {
      {"Assign", [](TIEBitmap& p) { TIEBitmap c; c.Assign(&p); p.Assign(&c); }},
      {"CopyImageFrom", [](TIEBitmap& p) { TIEBitmap c(2, 2, ie8g); c.GetAlphaBitmap(); p.CopyImageFrom(c); }},
      {"to 8-bit grey", [](TIEBitmap& p) { p.SetPixelFormat(ie8g); }},
      {"to 1 bit", [](TIEBitmap& p) { p.SetPixelFormat(ie1g); }},
      {"to CMYK", [](TIEBitmap& p) { p.SetPixelFormat(ieCMYK); }},
      {"wider", [](TIEBitmap& p) { p.SetWidth(20); }},
      {"lower", [](TIEBitmap& p) { p.SetHeight(3); }},
      {"canvas", [](TIEBitmap& p) { p.ResizeCanvas(17, 6, 0, 0, 1, 2); }},
      {"row alignment", [](TIEBitmap& p) { p.SetRowAlignment(64); }},
      {"to a file", [](TIEBitmap& p) { p.SetLocation(ieTempFile); }},
      {"to memory", [](TIEBitmap& p) { p.SetLocation(ieInMemory); }},
      {"to a class-library bitmap", [](TIEBitmap& p) { p.SetLocation(ieTBitmap); }},
      {"raw stream", [](TIEBitmap& p) {
         // Saving leaves the stream at its end, hence the rewind. The loaded copy is assigned back
         // because the checks look only at p. A failed ASSERT_TRUE leaves just this lambda, and
         // the loop goes on.
         TMemoryStream s;
         p.SaveRaw(s);
         s.SetPosition(0);
         TIEBitmap c;
         ASSERT_TRUE(c.LoadRaw(s));
         p.Assign(&c);
       }},
      {"combined alpha", [](TIEBitmap& p) { TIEBitmap d(13, 9, ie24RGB); p.CombineAlphaRegionTo(&d, 0, 0, 0, 0, 13, 9); d.CombineAlphaRegionTo(&p, 0, 0, 0, 0, 13, 9); }},
      {"moved region", [](TIEBitmap& p) { p.MoveRegion(0, 0, 12, 8, 2, 1, 0); }},
      {"alpha at the far corner", [](TIEBitmap& p) { p.WriteAlphaAt(12, 8, p.ReadAlphaAt(12, 8)); }},
      {"drawn", [](TIEBitmap& p) { TIEBitmap d(20, 20, ie24RGB); p.DrawInto(&d, 0, 0, 26, 18, 0, 0, 13, 9, 255, rfNone, 0); }},
      {"stretched", [](TIEBitmap& p) { TIEBitmap d(20, 20, ie24RGB); p.StretchCopyTo(&d, 0, 0, 26, 18, 0, 0, 13, 9, rfNone, 200); }},
      {"as a target of a stretch", [](TIEBitmap& p) { TIEBitmap s(5, 5, ie24RGB); s.StretchCopyTo(&p, 0, 0, 13, 9, 0, 0, 5, 5, rfNone, 100); }},
      {"flattened", [](TIEBitmap& p) { p.RemoveAlpha(true, clWhite); }},
      {"masked copy", [](TIEBitmap& p) {
         TIEMask m;
         m.Prepare(13, 9, 8);
         // The bounds are recomputed after the fill, so that they describe the full selection.
         m.FillAll(255);
         m.RecomputeBounds();
         TIEBitmap s(13, 9, ie24RGB);
         s.GetAlphaBitmap();
         m.CopySelectedPixels(&p, &s, false, false, true);
       }},
      {"converted copy", [](TIEBitmap& p) { std::unique_ptr<TIEBitmap> h; IEConvertedCopy(p, ie8g, h); }},
  };
  // Smaller than the picture, larger, and lastly its exact size in a wrong format, where a
  // comparison of sizes alone would notice nothing.
  const Channel channels[] = {{3, 2, ie1g}, {40, 30, ie1g}, {20, 20, ie8g}, {5, 5, ie8g}, {13, 9, ie24RGB}, {13, 9, ie1g}};
  for (const TIEBitmapLocation where : {ieInMemory, ieTempFile})
    for (const auto& c : channels)
      for (const auto& o : ops) {
        const std::string name = std::string(o.name) + " with a " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                 " channel of format " + std::to_string(int(c.format)) +
                                 (where == ieTempFile ? " (file)" : " (memory)");
        // A new picture for each operation, since an earlier one may already have fitted the
        // channel.
        auto p = Picture(c, where);
        // An exception fails its own case by name and lets the remaining ones run.
        try {
          o.op(*p);
        } catch (const std::exception& e) {
          ADD_FAILURE() << name << ": " << e.what();
          continue;
        }
        // Flattening, for one, removes the channel, which leaves no shape to check.
        if (!p->HasAlpha()) continue;
        TIEBitmap* a = p->GetAlphaBitmap();
        EXPECT_EQ(a->GetPixelFormat(), ie8g) << name;
        // Compared with the picture's size after the operation, as some change it: "canvas" makes
        // it 17 x 6.
        EXPECT_EQ(a->GetWidth(), p->GetWidth()) << name;
        EXPECT_EQ(a->GetHeight(), p->GetHeight()) << name;
      }
}
