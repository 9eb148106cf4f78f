// Records of the 16-bit metafile form. Parameters are 16-bit words, most of
// them in reverse order (y before x, bottom-right before top-left).
#include <cmath>

#include "platform/codepage.h"
#include "platform/metafile_player.h"
#include "platform/metafile_player_internal.h"

namespace mfplay {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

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

// A device-dependent bitmap (Bitmap16 header and its rows, top row first,
// rows padded to words) as a top-down DIB; monochrome and 24-bit bitmaps
// only: the others index a device palette the file does not hold.
bool Bitmap16AsDib(TByteReader& r, std::vector<uint8_t>& info, std::vector<uint8_t>& bits) {
  r.Skip(2);  // type
  const int64_t w = r.I16LE(), h = r.I16LE(), rowBytes = r.I16LE();
  const uint8_t planes = r.U8(), bpp = r.U8();
  r.Skip(4);  // the bits' unused address
  if (r.Failed() || w <= 0 || h <= 0 || planes != 1 || (bpp != 1 && bpp != 24)) return false;
  if (rowBytes < (w * bpp + 7) / 8 || rowBytes * h > int64_t(r.Remaining())) return false;
  const int64_t dibRow = (w * bpp + 31) / 32 * 4;
  TByteWriter i;
  i.U32LE(40);
  i.U32LE(uint32_t(w));
  i.U32LE(uint32_t(-h));  // top-down
  i.U16LE(1);
  i.U16LE(bpp);
  for (int k = 0; k < 6; ++k) i.U32LE(0);
  if (bpp == 1) i.U32LE(0), i.U32LE(0xFFFFFF);  // clear bits black, set bits white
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
  bool placeable = false;
  if (r.U32LE() == kPlaceableKey) {
    r.Skip(2);
    bl = r.I16LE(), bt = r.I16LE(), br = r.I16LE(), bb = r.I16LE();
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

  // The picture's window is mapped onto the destination; the metafile's own
  // window records move it, the viewport is the destination's.
  if (!placeable) {
    TMetafileHeader h;
    ReadMetafileHeader(data, h);
    br = h.Width > 0 ? h.Width : dest_.Width();
    bb = h.Height > 0 ? h.Height : dest_.Height();
  }
  dc_.mapMode = kMmAnisotropic;
  dc_.winOrgX = bl, dc_.winOrgY = bt;
  dc_.winExtX = br - bl, dc_.winExtY = bb - bt;
  dc_.vpOrgX = dest_.Left, dc_.vpOrgY = dest_.Top;
  dc_.vpExtX = double(dest_.Right) - dest_.Left, dc_.vpExtY = double(dest_.Bottom) - dest_.Top;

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
  switch (function) {
    case 0x001E: Save(); return;                                   // SaveDC
    case 0x0127: Restore(r.I16LE()); return;                       // RestoreDC
    case 0x0201: dc_.bkColor = r.U32LE(); Need(r); return;         // SetBkColor
    case 0x0209: dc_.textColor = r.U32LE(); Need(r); return;       // SetTextColor
    case 0x0102: dc_.bkOpaque = u16() == 2; return;                // SetBkMode
    case 0x0103: dc_.mapMode = u16(); Need(r); return;             // SetMapMode
    case 0x0104: dc_.rop2 = u16(); Need(r); return;                // SetROP2
    case 0x0106: dc_.winding = u16() == 2; return;                 // SetPolyFillMode
    case 0x012E: dc_.textAlign = u16(); Need(r); return;           // SetTextAlign
    case 0x020B: {                                                 // SetWindowOrg
      const double y = i16(), x = i16();
      Need(r);
      dc_.winOrgX = x, dc_.winOrgY = y;
      return;
    }
    case 0x020C: {                                                 // SetWindowExt
      const double y = i16(), x = i16();
      Need(r);
      dc_.winExtX = x, dc_.winExtY = y;
      return;
    }
    case 0x020F: {                                                 // OffsetWindowOrg
      const double y = i16(), x = i16();
      Need(r);
      dc_.winOrgX += x, dc_.winOrgY += y;
      return;
    }
    case 0x0410: {                                                 // ScaleWindowExt
      const double yd = i16(), yn = i16(), xd = i16(), xn = i16();
      Need(r);
      if (xd == 0 || yd == 0) throw RecordFault{};
      dc_.winExtX = dc_.winExtX * xn / xd, dc_.winExtY = dc_.winExtY * yn / yd;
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
      if (options & kEtoGlyphIndex) return;
      const std::string_view bytes(reinterpret_cast<const char*>(s.data()), s.size());
      const std::u16string text = MultiByteToWide(bytes, CodePageOfCharset(dc_.font.charset));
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
      r.Skip(2);
      const uint16_t usage = u16();
      Need(r);
      std::span<const uint8_t> info, bits;
      std::optional<uint32_t> colour;
      if (SplitPackedDib(r.Bytes(r.Remaining()), info, bits)) colour = DibAverageColour(info, bits, usage);
      // A pattern is drawn as its average colour.
      o.brush.color = colour.value_or(0x808080);
      return CreateFirstFree(o);
    }
    case 0x01F9: {                                                 // CreatePatternBrush
      // A device bitmap of 1 plane: drawn as the average of its bits, set
      // bits white and clear ones black for a monochrome pattern.
      GdiObject o;
      o.kind = GdiObject::Brush;
      o.brush.color = 0x808080;
      r.Skip(2);
      const int64_t w = r.I16LE(), h = r.I16LE(), rowBytes = r.I16LE();
      r.Skip(1);
      const uint8_t bpp = r.U8();
      r.Skip(22);  // the bits' unused address, reserved
      if (!r.Failed() && w > 0 && h > 0 && rowBytes > 0 && bpp == 1 && rowBytes * h <= int64_t(r.Remaining()) &&
          w <= rowBytes * 8 && w * h <= 1 << 16) {
        auto bits = r.Bytes(size_t(rowBytes * h));
        int64_t set = 0;
        for (int64_t y = 0; y < h; ++y)
          for (int64_t x = 0; x < w; ++x) set += (bits[size_t(y * rowBytes + x / 8)] >> (7 - x % 8)) & 1;
        const uint8_t grey = uint8_t(set * 255 / (w * h));
        o.brush.color = grey * 0x010101u;
      }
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
    case 0x00F7:                                                   // palette
      return CreateFirstFree(GdiObject{});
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
      if (!Bitmap16AsDib(r, info, bits)) throw RecordFault{};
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
      if (!SplitPackedDib(r.Bytes(r.Remaining()), info, bits)) throw RecordFault{};
      return Dib(x, y, w, h, sx, sy, sw, sh, info, bits, usage, rop);
    }
    case 0x0D33: {                                                 // SetDIBitsToDevice
      const uint16_t usage = u16();
      r.Skip(4);  // scan count, first scan
      const int64_t sy = r.I16LE(), sx = r.I16LE();
      const double h = i16(), w = i16(), y = i16(), x = i16();
      Need(r);
      std::span<const uint8_t> info, bits;
      if (!SplitPackedDib(r.Bytes(r.Remaining()), info, bits)) throw RecordFault{};
      return Dib(x, y, w, h, sx, sy, int64_t(w), int64_t(h), info, bits, usage, cmSrcCopy);
    }
    default:
      // Viewport records (the destination is the viewport), escapes,
      // palettes, regions and records this player does not know.
      return;
  }
}

}  // namespace mfplay
