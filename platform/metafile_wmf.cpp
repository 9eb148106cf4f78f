// Records of the 16-bit metafile form. Parameters are 16-bit words, most of
// them in reverse order (y before x, bottom-right before top-left).
#include <cmath>

#include "platform/codepage.h"
#include "platform/graphics_rows.h"
#include "platform/metafile_player.h"
#include "platform/metafile_player_internal.h"

namespace mfplay {

namespace {

std::vector<Pt> Points16(TByteReader& r, uint64_t count) {
  if (count * 4 > r.Remaining()) throw RecordFault{};
  std::vector<Pt> pts(count);
  for (Pt& p : pts) {
    p.x = r.I16LE();
    p.y = r.I16LE();
  }
  return pts;
}

// Reads bottom, right, top, left.
void Box16(TByteReader& r, double& l, double& t, double& rr, double& b) {
  b = r.I16LE();
  rr = r.I16LE();
  t = r.I16LE();
  l = r.I16LE();
  Need(r);
}

// The colours of a device with `bpp` bits a pixel, whose palette the file
// does not hold: black and white; the sixteen standard colours; or the
// default palette's first ten and last ten colours at the ends of 256, with
// the realized logical palette (when one is selected) in order between them.
std::vector<uint32_t> DevicePalette(int bpp, const PaletteEntries* realized) {
  std::vector<uint32_t> pal;
  if (bpp == 1) return {0, 0xFFFFFF};
  if (bpp == 4) {
    for (const TRGBQuad& q : TBitmap::DefaultPalette(pf4bit)) pal.push_back(gfx::PixelToRGB(gfx::QuadToPixel(q)));
    return pal;
  }
  const std::span<const uint32_t> stock = DefaultPalette();
  pal.assign(256, 0);
  std::copy_n(stock.begin(), 10, pal.begin());
  std::copy_n(stock.begin() + 10, 10, pal.end() - 10);
  if (realized)
    for (size_t k = 0; k < realized->size() && k < 236; ++k) pal[10 + k] = (*realized)[k] & 0xFFFFFF;
  return pal;
}

// A device-dependent bitmap (Bitmap16 header and its rows, top row first,
// rows padded to words) as a top-down DIB of one plane: 1, 4, 8 or 24 bits a
// pixel, the paletted ones in the device's colours.
bool Bitmap16AsDib(TByteReader& r, std::vector<uint8_t>& info, std::vector<uint8_t>& bits,
                   const PaletteEntries* realized) {
  r.Skip(2);  // type
  const int64_t w = r.I16LE(), h = r.I16LE(), rowBytes = r.I16LE();
  const uint8_t planes = r.U8(), bpp = r.U8();
  r.Skip(4);  // the bits' unused address
  if (r.Failed() || w <= 0 || h <= 0 || planes != 1 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)) return false;
  if (rowBytes < (w * bpp + 7) / 8 || rowBytes * h > int64_t(r.Remaining())) return false;
  const int64_t dibRow = (w * bpp + 31) / 32 * 4;
  TByteWriter i;
  i.U32LE(40);
  i.U32LE(uint32_t(w));
  i.U32LE(uint32_t(-h));  // top-down
  i.U16LE(1);
  i.U16LE(bpp);
  for (int k = 0; k < 6; ++k) i.U32LE(0);
  if (bpp <= 8)
    for (const uint32_t c : DevicePalette(bpp, realized)) i.U32LE(gfx::RGBToPixel(c));
  info = i.Data();
  bits.assign(size_t(dibRow * h), 0);
  for (int64_t y = 0; y < h; ++y) {
    auto row = r.Bytes(size_t(rowBytes));
    std::copy_n(row.begin(), size_t((w * bpp + 7) / 8), bits.begin() + y * dibRow);
  }
  return true;
}

}  // namespace

void Player::PlayWmf(std::span<const uint8_t> data) {
  wmf_ = true;
  TByteReader r(data);
  double bl = 0, bt = 0, br = 0, bb = 0;
  double perInch = 96;  // the frame's units; without the placeable header, pixels
  bool placeable = false;
  if (r.U32LE() == kPlaceableKey) {
    r.Skip(2);
    bl = r.I16LE(), bt = r.I16LE(), br = r.I16LE(), bb = r.I16LE();
    if (const uint16_t inch = r.U16LE(); inch != 0) perInch = inch;
    r.Seek(22);
    placeable = true;
  } else {
    r.Seek(0);
  }
  const size_t headerAt = r.Position();
  r.Skip(2);
  const uint16_t headerWords = r.U16LE();
  r.Skip(6);
  const uint16_t objects = r.U16LE();
  if (r.Failed() || headerWords < 9 || !r.Seek(headerAt + size_t(headerWords) * 2))
    return Fail(TMetafilePlayResult::CutShort, "the file ends inside its header");
  ResizeTable(objects);

  // The frame is stretched onto the destination. The records start in the
  // anisotropic mapping of the frame onto itself and change it as they would
  // on a device: window records move and scale the logical space, viewport
  // records place it on the frame (their units are pixels of the picture at
  // its natural size, counted from the frame's top-left corner), and the
  // fixed mapping modes keep their physical scale against the frame's units
  // an inch, y pointing up.
  if (!placeable) {
    TMetafileHeader h;
    ReadMetafileHeader(data, h);
    br = h.Width > 0 ? h.Width : dest_.Width();
    bb = h.Height > 0 ? h.Height : dest_.Height();
  }
  const double fw = br - bl, fh = bb - bt;
  devPerMmX_ = devPerMmY_ = perInch / 25.4;
  frameUnitsPerPixel_ = perInch / 96;
  base_ = Xform{fw != 0 ? (double(dest_.Right) - dest_.Left) / fw : 0, 0, 0,
                fh != 0 ? (double(dest_.Bottom) - dest_.Top) / fh : 0, double(dest_.Left), double(dest_.Top)};
  frame_ = {bl, bt, br, bb};
  if (drawnFrame_ && fw > 0 && fh > 0) {
    // What is drawn, rather than the frame, fills the destination; the
    // records' own mapping onto the frame's units is as before.
    const auto& [l, t, r, b] = *drawnFrame_;
    base_.m11 = (double(dest_.Right) - dest_.Left) / (r - l);
    base_.m22 = (double(dest_.Bottom) - dest_.Top) / (b - t);
    base_.dx = dest_.Left - (l - bl) * base_.m11;
    base_.dy = dest_.Top - (t - bt) * base_.m22;
  }
  dc_.mapMode = kMmAnisotropic;
  dc_.winOrgX = bl, dc_.winOrgY = bt;
  dc_.winExtX = fw, dc_.winExtY = fh;
  dc_.vpOrgX = 0, dc_.vpOrgY = 0;
  dc_.vpExtX = fw, dc_.vpExtY = fh;

  while (r.Remaining() >= 6) {
    const uint64_t words = r.U32LE();
    const uint16_t function = r.U16LE();
    if (function == 0) return;  // the end record
    // A record that claims less than its own header, or more than is left,
    // cannot be walked past: the drawing ends there, short of its end.
    if (words < 3 || (words - 3) * 2 > r.Remaining()) break;
    TByteReader rec = r.Sub(size_t((words - 3) * 2));
    try {
      WmfRecord(function, rec);
      // The canvas spent it on work of its own.
      if (budget_.Exceeded()) throw BudgetSpent{};
    } catch (const RecordFault&) {
    } catch (const EOutOfMemory&) {
    } catch (const BudgetSpent&) {
      return Fail(TMetafilePlayResult::OverBudget, budget_.Reason());
    }
  }
  Fail(TMetafilePlayResult::CutShort, "the records end before the end record");
}

void Player::WmfRecord(uint16_t function, TByteReader& r) {
  auto u16 = [&] { return r.U16LE(); };
  auto i16 = [&] { return double(r.I16LE()); };
  // The fixed modes ignore extents.
  auto fixedScale = [&] { return MillimetresPerUnit(dc_.mapMode) != 0; };
  switch (function) {
    case 0x001E: Save(); return;                                   // SaveDC
    case 0x0127: Restore(r.I16LE()); return;                       // RestoreDC
    case 0x0201: dc_.bkColor = r.U32LE(); Need(r); return;         // SetBkColor
    case 0x0209: dc_.textColor = r.U32LE(); Need(r); return;       // SetTextColor
    case 0x0102: dc_.bkOpaque = u16() == 2; return;                // SetBkMode
    case 0x0103: {                                                 // SetMapMode
      const uint16_t mode = u16();
      Need(r);
      if (mode < kMmText || mode > kMmAnisotropic) throw RecordFault{};
      // Leaving a fixed mode for a scalable one keeps its scale.
      if (const double mm = MillimetresPerUnit(dc_.mapMode); mm != 0 && MillimetresPerUnit(mode) == 0) {
        dc_.winExtX = dc_.winExtY = 1000;
        dc_.vpExtX = 1000 * devPerMmX_ * mm, dc_.vpExtY = -1000 * devPerMmY_ * mm;
      }
      dc_.mapMode = mode;
      return;
    }
    case 0x0104: dc_.rop2 = u16(); Need(r); return;                // SetROP2
    case 0x0106: dc_.winding = u16() == 2; return;                 // SetPolyFillMode
    case 0x012E: dc_.textAlign = u16(); Need(r); return;           // SetTextAlign
    case 0x020B: {                                                 // SetWindowOrg
      const double y = i16(), x = i16();
      Need(r);
      dc_.winOrgX = x, dc_.winOrgY = y;
      return;
    }
    case 0x020C: case 0x020E: {                                    // SetWindowExt, SetViewportExt
      const double y = i16(), x = i16();
      Need(r);
      if (fixedScale()) return;
      if (function == 0x020C) dc_.winExtX = x, dc_.winExtY = y;
      else dc_.vpExtX = x * frameUnitsPerPixel_, dc_.vpExtY = y * frameUnitsPerPixel_;
      return;
    }
    case 0x020F: {                                                 // OffsetWindowOrg
      const double y = i16(), x = i16();
      Need(r);
      dc_.winOrgX += x, dc_.winOrgY += y;
      return;
    }
    case 0x020D: case 0x0211: {                                    // SetViewportOrg, OffsetViewportOrg
      const double y = i16() * frameUnitsPerPixel_, x = i16() * frameUnitsPerPixel_;
      Need(r);
      if (function == 0x020D) dc_.vpOrgX = x, dc_.vpOrgY = y;
      else dc_.vpOrgX += x, dc_.vpOrgY += y;
      return;
    }
    case 0x0410: case 0x0412: {                                    // ScaleWindowExt, ScaleViewportExt
      const double yd = i16(), yn = i16(), xd = i16(), xn = i16();
      Need(r);
      if (xd == 0 || yd == 0) throw RecordFault{};
      if (fixedScale()) return;
      double& ex = function == 0x0410 ? dc_.winExtX : dc_.vpExtX;
      double& ey = function == 0x0410 ? dc_.winExtY : dc_.vpExtY;
      ex = ex * xn / xd, ey = ey * yn / yd;
      return;
    }
    case 0x0214: {                                                 // MoveTo
      const double y = i16(), x = i16();
      Need(r);
      return MoveTo({x, y});
    }
    case 0x0213: {                                                 // LineTo
      const double y = i16(), x = i16();
      Need(r);
      return LineTo({x, y});
    }
    case 0x0416:                                                   // IntersectClipRect
    case 0x0415: {                                                 // ExcludeClipRect
      double l, t, rr, b;
      Box16(r, l, t, rr, b);
      if (function == 0x0416) IntersectClip(DeviceRect(l, t, rr, b));
      else ExcludeClip(DeviceRect(l, t, rr, b));
      return;
    }
    case 0x041B: case 0x0418: {                                    // Rectangle, Ellipse
      double l, t, rr, b;
      Box16(r, l, t, rr, b);
      return function == 0x041B ? Rectangle(l, t, rr, b) : Ellipse(l, t, rr, b);
    }
    case 0x061C: {                                                 // RoundRect
      const double h = i16(), w = i16();
      double l, t, rr, b;
      Box16(r, l, t, rr, b);
      return RoundRect(l, t, rr, b, w, h);
    }
    case 0x0817: case 0x081A: case 0x0830: {                       // Arc, Pie, Chord
      const double ye = i16(), xe = i16(), ys = i16(), xs = i16();
      double l, t, rr, b;
      Box16(r, l, t, rr, b);
      const ArcKind kind = function == 0x0817 ? kArc : function == 0x081A ? kPie : kChord;
      return Arc(kind, l, t, rr, b, {xs, ys}, {xe, ye});
    }
    case 0x041F: {                                                 // SetPixel
      const uint32_t c = r.U32LE();
      const double y = i16(), x = i16();
      Need(r);
      return SetPixel({x, y}, c);
    }
    case 0x0324: case 0x0325: {                                    // Polygon, Polyline
      const uint16_t n = u16();
      return Poly(Points16(r, n), function == 0x0324);
    }
    case 0x0538: {                                                 // PolyPolygon
      const uint16_t polys = u16();
      if (uint64_t(polys) * 2 > r.Remaining()) throw RecordFault{};
      std::vector<uint16_t> counts(polys);
      for (auto& c : counts) c = u16();
      std::vector<std::vector<Pt>> all;
      for (uint16_t c : counts) all.push_back(Points16(r, c));
      return PolyPoly(all, true);
    }
    case 0x061D: {                                                 // PatBlt
      const uint32_t rop = r.U32LE();
      const double h = i16(), w = i16(), y = i16(), x = i16();
      Need(r);
      return PatBlt(x, y, w, h, rop);
    }
    case 0x0521: {                                                 // TextOut
      const uint16_t n = u16();
      std::string_view bytes;
      auto s = r.Bytes(n);
      Need(r);
      r.Skip(n & 1);
      const double y = i16(), x = i16();
      Need(r);
      bytes = std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
      return Text({x, y}, MultiByteToWide(bytes, CodePageOfCharset(dc_.font.charset)), 0, nullptr);
    }
    case 0x0A32: {                                                 // ExtTextOut
      const double y = i16(), x = i16();
      const uint16_t n = u16(), options = u16();
      double rect[4];
      const bool hasRect = options & (kEtoOpaque | kEtoClipped);
      if (hasRect)
        for (double& v : rect) v = i16();
      auto s = r.Bytes(n);
      Need(r);
      // The string's bytes are glyph indices themselves under the glyph flag.
      const std::string_view bytes(reinterpret_cast<const char*>(s.data()), s.size());
      const std::u16string text = (options & kEtoGlyphIndex)
                                      ? std::u16string(s.begin(), s.end())
                                      : MultiByteToWide(bytes, CodePageOfCharset(dc_.font.charset));
      // An advance for every byte may follow the (even-padded) string.
      std::vector<double> dx;
      r.Skip(n & 1);
      if (text.size() == n && r.Remaining() >= size_t(n) * 2) {
        dx.resize(n);
        for (double& v : dx) v = i16();
      }
      return Text({x, y}, text, options, hasRect ? rect : nullptr, dx.empty() ? nullptr : &dx);
    }
    case 0x012D: Select(u16()); return;                            // SelectObject
    case 0x01F0: Delete(u16()); return;                            // DeleteObject
    case 0x02FA: {                                                 // CreatePenIndirect
      GdiObject o;
      o.kind = GdiObject::Pen;
      o.pen.style = u16();
      o.pen.width = r.I16LE();
      r.Skip(2);
      o.pen.color = r.U32LE();
      Need(r);
      o.pen.width = std::fabs(o.pen.width);
      o.pen.cosmetic = o.pen.width == 0;
      return CreateFirstFree(o);
    }
    case 0x02FC: {                                                 // CreateBrushIndirect
      GdiObject o;
      o.kind = GdiObject::Brush;
      o.brush.style = u16();
      o.brush.color = r.U32LE();
      o.brush.hatch = u16();
      Need(r);
      if (o.brush.style > 2) o.brush.style = 0;
      return CreateFirstFree(o);
    }
    case 0x02FB: {                                                 // CreateFontIndirect
      GdiObject o;
      o.kind = GdiObject::Font;
      FontData& f = o.font;
      ReadLogFont(r, f, false);
      // The face name may be cut short by the record.
      f.face = WideToMultiByte(MultiByteToWide(r.Text(std::min<size_t>(32, r.Remaining())), CodePageOfCharset(f.charset)), CP_UTF8);
      return CreateFirstFree(o);
    }
    case 0x0142: {                                                 // DibCreatePatternBrush
      GdiObject o;
      o.kind = GdiObject::Brush;
      o.brush.color = 0x808080;
      const uint16_t style = u16();
      const uint16_t usage = u16();
      Need(r);
      std::span<const uint8_t> info, bits;
      // A pattern of the bitmap kind (not of a DIB) comes from a device
      // bitmap: a monochrome one takes the text and background colours.
      const uint32_t dibUsage = style == 3 ? 0 : usage;
      if (SplitPackedDib(r.Bytes(r.Remaining()), info, bits, dibUsage)) {
        std::optional<BrushData> mono;
        if (style == 3) mono = MonoDibPatternBrush(info, bits);
        o.brush = mono ? *mono : DibPatternBrush(info, bits, dibUsage);
      }
      return CreateFirstFree(o);
    }
    case 0x01F9: {                                                 // CreatePatternBrush
      // A device bitmap of 1 plane, rows top first; of more bits a pixel it
      // indexes a device palette the file does not hold and paints grey.
      GdiObject o;
      o.kind = GdiObject::Brush;
      o.brush.color = 0x808080;
      r.Skip(2);
      const int64_t w = r.I16LE(), h = r.I16LE(), rowBytes = r.I16LE();
      r.Skip(1);
      const uint8_t bpp = r.U8();
      r.Skip(22);  // the bits' unused address, reserved
      if (!r.Failed() && bpp == 1) o.brush = MonoPatternBrush(r.Bytes(r.Remaining()), w, h, rowBytes, false);
      return CreateFirstFree(o);
    }
    case 0x06FF: {                                                 // CreateRegion
      GdiObject o;
      o.kind = GdiObject::Region;
      try {
        r.Skip(10);  // next in chain, object type, object count, region size
        const uint16_t scans = u16();
        r.Skip(10);  // largest scan, bounds
        Need(r);
        for (uint16_t i = 0; i < scans; ++i) {
          const uint16_t count = u16();
          const double top = i16(), bottom = i16();
          Need(r);
          if (uint64_t(count) * 2 + 2 > r.Remaining()) throw RecordFault{};
          for (uint16_t k = 0; k + 1 < count; k += 2) {
            const double left = i16(), right = i16();
            o.region.push_back({left, top, right, bottom});
          }
          r.Skip(size_t(count & 1) * 2 + 2);  // an odd count's last value, the count again
        }
      } catch (const RecordFault&) {
        // The slot is taken all the same, so later objects keep their numbers.
      }
      return CreateFirstFree(std::move(o));
    }
    case 0x0228: case 0x0429: {                                    // FillRegion, FrameRegion
      const uint16_t region = u16(), brush = u16();
      double h = 0, w = 0;
      if (function == 0x0429) h = i16(), w = i16();
      Need(r);
      const GdiObject* rg = Object(region, GdiObject::Region);
      const GdiObject* br = Object(brush, GdiObject::Brush);
      if (!rg || !br) return;
      return Region(rg->region, function == 0x0228 ? RegionOp::Fill : RegionOp::Frame, &br->brush, w, h);
    }
    case 0x012A: case 0x012B: {                                    // InvertRegion, PaintRegion
      const uint16_t region = u16();
      Need(r);
      if (const GdiObject* rg = Object(region, GdiObject::Region))
        Region(rg->region, function == 0x012A ? RegionOp::Invert : RegionOp::Fill, nullptr);
      return;
    }
    case 0x0419: case 0x0548: {                                    // FloodFill, ExtFloodFill
      const uint16_t mode = function == 0x0548 ? u16() : 0;
      const uint32_t colour = r.U32LE();
      const double y = i16(), x = i16();
      Need(r);
      return FloodFill({x, y}, colour, mode == 1);
    }
    case 0x012C: {                                                 // SelectClipRegion
      const uint16_t region = u16();
      Need(r);
      return SelectClipRegion(region);
    }
    case 0x0220: {                                                 // OffsetClipRgn
      const double y = i16(), x = i16();
      Need(r);
      return OffsetClip(x, y);
    }
    case 0x00F7: {                                                 // CreatePalette
      GdiObject o;
      o.kind = GdiObject::Palette;
      try {
        r.Skip(2);  // version
        const uint16_t n = u16();
        Need(r);
        o.palette = ReadPaletteEntries(r, n);
      } catch (const RecordFault&) {
        // The slot is taken all the same, so later objects keep their numbers.
      }
      return CreateFirstFree(std::move(o));
    }
    case 0x0234: { const uint16_t index = u16(); Need(r); return SelectPalette(index); }  // SelectPalette
    case 0x0035: return;                                           // RealizePalette
    case 0x0037: case 0x0436: {                                    // SetPalEntries, AnimatePalette
      const uint16_t start = u16(), n = u16();
      Need(r);
      const PaletteEntries entries = ReadPaletteEntries(r, n);
      if (PaletteEntries* p = PaletteAt(dc_.palette)) SetPaletteEntries(*p, start, entries, function == 0x0436);
      return;
    }
    case 0x0139: {                                                 // ResizePalette
      const uint16_t n = u16();
      Need(r);
      if (PaletteEntries* p = PaletteAt(dc_.palette)) ResizePalette(*p, n);
      return;
    }
    case 0x0922: case 0x0B23: {                                    // BitBlt, StretchBlt with a device bitmap
      const uint32_t rop = r.U32LE();
      const bool stretch = function == 0x0B23;
      if (r.Remaining() == size_t(stretch ? 18 : 14)) {          // no bitmap: a pattern blit
        r.Skip(stretch ? 10 : 6);
        const double h = i16(), w = i16(), y = i16(), x = i16();
        Need(r);
        return PatBlt(x, y, w, h, rop);
      }
      int64_t sh = 0, sw = 0;
      if (stretch) sh = r.I16LE(), sw = r.I16LE();
      const int64_t sy = r.I16LE(), sx = r.I16LE();
      const double h = i16(), w = i16(), y = i16(), x = i16();
      Need(r);
      if (!stretch) sw = int64_t(w), sh = int64_t(h);
      std::vector<uint8_t> info, bits;
      if (!Bitmap16AsDib(r, info, bits, PaletteAt(dc_.palette))) throw RecordFault{};
      return Dib(x, y, w, h, sx, sy, sw, sh, info, bits, 0, rop);
    }
    case 0x0940: {                                                 // DibBitBlt
      const uint32_t rop = r.U32LE();
      if (r.Remaining() == 14) {
        const double sy = i16(), sx = i16();
        (void)sy, (void)sx;
        r.Skip(2);
        const double h = i16(), w = i16(), y = i16(), x = i16();
        Need(r);
        return PatBlt(x, y, w, h, rop);
      }
      const int64_t sy = r.I16LE(), sx = r.I16LE();
      const double h = i16(), w = i16(), y = i16(), x = i16();
      Need(r);
      std::span<const uint8_t> info, bits;
      if (!SplitPackedDib(r.Bytes(r.Remaining()), info, bits)) throw RecordFault{};
      return Dib(x, y, w, h, sx, sy, int64_t(w), int64_t(h), info, bits, 0, rop);
    }
    case 0x0B41: {                                                 // DibStretchBlt
      const uint32_t rop = r.U32LE();
      if (r.Remaining() == 18) {
        r.Skip(10);
        const double h = i16(), w = i16(), y = i16(), x = i16();
        Need(r);
        return PatBlt(x, y, w, h, rop);
      }
      const int64_t sh = r.I16LE(), sw = r.I16LE(), sy = r.I16LE(), sx = r.I16LE();
      const double h = i16(), w = i16(), y = i16(), x = i16();
      Need(r);
      std::span<const uint8_t> info, bits;
      if (!SplitPackedDib(r.Bytes(r.Remaining()), info, bits)) throw RecordFault{};
      return Dib(x, y, w, h, sx, sy, sw, sh, info, bits, 0, rop);
    }
    case 0x0F43: {                                                 // StretchDIB
      const uint32_t rop = r.U32LE();
      const uint16_t usage = u16();
      const int64_t sh = r.I16LE(), sw = r.I16LE(), sy = r.I16LE(), sx = r.I16LE();
      const double h = i16(), w = i16(), y = i16(), x = i16();
      Need(r);
      std::span<const uint8_t> info, bits;
      if (!SplitPackedDib(r.Bytes(r.Remaining()), info, bits, usage)) throw RecordFault{};
      return Dib(x, y, w, h, sx, sy, sw, sh, info, bits, usage, rop);
    }
    case 0x0D33: {                                                 // SetDIBitsToDevice
      const uint16_t usage = u16();
      r.Skip(4);  // scan count, first scan
      const int64_t sy = r.I16LE(), sx = r.I16LE();
      const double h = i16(), w = i16(), y = i16(), x = i16();
      Need(r);
      std::span<const uint8_t> info, bits;
      if (!SplitPackedDib(r.Bytes(r.Remaining()), info, bits, usage)) throw RecordFault{};
      return Dib(x, y, w, h, sx, sy, int64_t(w), int64_t(h), info, bits, usage, cmSrcCopy);
    }
    default:
      // Escapes, palettes, regions and records this player does not know.
      return;
  }
}

}  // namespace mfplay
