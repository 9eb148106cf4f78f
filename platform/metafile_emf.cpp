// Records of the enhanced metafile form: 32-bit little-endian fields after an
// 8-byte type and size; offsets inside a record count from its start.
#include <cmath>
#include <cstring>

#include "platform/codepage.h"
#include "platform/metafile_player_internal.h"

namespace mfplay {

namespace {

// Plays an enhanced metafile by turning its records into calls on the player's drawing methods.
// PlayEmf walks the records by their stored sizes. The first must be the header, from which
// EmfHeader sizes the object table and sets base_, the map from reference device to destination.
// Later records go to EmfRecord, one switch that reads the fields in stored order and then changes
// dc_, the clip, the path or the object table, or draws. A damaged later record is dropped and the
// walk goes on, while a spent budget ends it. The helpers check stored counts and offsets against
// the record before allocating or slicing.
std::vector<Pt> Points(TByteReader& r, uint64_t count, bool small) {
  if (count * (small ? 4 : 8) > r.Remaining()) throw RecordFault{};
  std::vector<Pt> pts(count);
  for (Pt& p : pts) {
    if (small) {
      p.x = r.I16LE();
      p.y = r.I16LE();
    } else {
      p.x = r.I32LE();
      p.y = r.I32LE();
    }
  }
  return pts;
}

// Reads a stored float and faults on infinity or NaN, so transforms and angles built from it start
// out finite.
double F32(TByteReader& r) {
  const uint32_t bits = r.U32LE();
  float f;
  // Copying the bytes reinterprets the bits without breaking the aliasing rule, which a pointer
  // cast would.
  std::memcpy(&f, &bits, 4);
  if (!std::isfinite(f)) throw RecordFault{};
  return f;
}

Xform ReadXform(TByteReader& r) {
  Xform x;
  // The comma operator fixes left-to-right evaluation, so the six fields are taken in the order
  // they are stored.
  x.m11 = F32(r), x.m12 = F32(r), x.m21 = F32(r), x.m22 = F32(r), x.dx = F32(r), x.dy = F32(r);
  Need(r);
  return x;
}

// A piece of the record at (offset, size), or a fault when it lies outside.
std::span<const uint8_t> Piece(std::span<const uint8_t> record, uint64_t offset, uint64_t size) {
  // Testing the offset first keeps the subtraction from wrapping. In a record of 100 bytes, offset
  // 90 with size 10 passes, size 11 faults, and offset 100 with size 0 gives an empty piece.
  if (offset > record.size() || size > record.size() - offset) throw RecordFault{};
  return record.subspan(size_t(offset), size_t(size));
}

// The rectangles of a RGNDATA block: a 32-byte header, then the rectangles.
RegionRects RegionData(std::span<const uint8_t> data) {
  TByteReader r(data);
  const uint32_t header = r.U32LE();
  r.Skip(4);
  const uint32_t count = r.U32LE();
  // The header states its own length, which must cover the 32 fixed bytes and still lie inside the
  // data before it is used as a position.
  if (r.Failed() || header < 32 || header > data.size()) throw RecordFault{};
  // The rectangles begin where the stated header ends, so a header longer than 32 bytes is stepped
  // over.
  r.Seek(header);
  // Each rectangle is four 32-bit fields. The 64-bit product cannot wrap, and the test comes
  // before the allocation, so a huge count faults without claiming memory.
  if (uint64_t(count) * 16 > r.Remaining()) throw RecordFault{};
  RegionRects rects(count);
  for (auto& q : rects)
    for (double& v : q) v = r.I32LE();
  return rects;
}

}  // namespace

// Derives base_ in two steps: the picture's rectangle in reference device pixels, from the frame
// or else the bounds, then the scale and shift that lay it over dest_. The pixels per millimetre
// found on the way also serve the metric mapping modes in Total.
void Player::EmfHeader(TByteReader& r) {
  const int32_t bl = r.I32LE(), bt = r.I32LE(), br = r.I32LE(), bb = r.I32LE();
  const int32_t fl = r.I32LE(), ft = r.I32LE(), fr = r.I32LE(), fb = r.I32LE();
  r.Skip(12);  // signature, version, bytes
  r.Skip(4);   // records
  const uint16_t handles = r.U16LE();
  r.Skip(14);  // reserved, description, palette entries
  const int32_t devX = r.I32LE(), devY = r.I32LE(), mmX = r.I32LE(), mmY = r.I32LE();
  Need(r);
  // The table must have its size before other records play, because CreateAt faults on index 0 and
  // on any index at or past the end.
  ResizeTable(handles);
  // A size of zero or less in any of the four leaves the earlier pixels per millimetre in place
  // and avoids a division by zero.
  if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0) {
    // A device 1920 pixels and 480 millimetres wide gives 4 pixels per millimetre.
    devPerMmX_ = double(devX) / mmX;
    devPerMmY_ = double(devY) / mmY;
  }
  // The frame (hundredths of a millimetre) on the reference device is what
  // the destination shows; without one, the bounds (inclusive pixels).
  double l = fl * devPerMmX_ / 100, t = ft * devPerMmY_ / 100;
  // At 4 pixels per millimetre, a frame from 0 to 10000 is 100 mm, or 400 pixels. Subtracting as
  // doubles avoids overflow between far apart 32-bit edges.
  double w = (double(fr) - fl) * devPerMmX_ / 100, h = (double(fb) - ft) * devPerMmY_ / 100;
  if (!(w > 0) || !(h > 0)) {
    l = bl, t = bt;
    // Both edges belong to the bounds, hence the one added: 0 to 99 is 100 pixels wide.
    w = double(br) - bl + 1, h = double(bb) - bt + 1;
  }
  if (!(w > 0) || !(h > 0)) {
    // The outcome is set before the throw because Fail keeps the first one it is given. PlayEmf's
    // handler then reports a damaged header, and that later call changes nothing.
    Fail(TMetafilePlayResult::NoFrame, "the picture's frame and bounds are empty");
    throw RecordFault{};
  }
  const double sx = (double(dest_.Right) - dest_.Left) / w, sy = (double(dest_.Bottom) - dest_.Top) / h;
  // The shift puts the picture's left edge on the destination's. With l = 10, sx = 0.5 and a
  // destination left of 100, dx is 95, and 10 * 0.5 + 95 is 100 again.
  base_ = Xform{sx, 0, 0, sy, dest_.Left - l * sx, dest_.Top - t * sy};
}

// Returning at the end record is the one exit that reports no failure of its own. A record's size
// is checked before its type is acted on, so the walk moves forward by at least 8 bytes each time.
void Player::PlayEmf(std::span<const uint8_t> data) {
  TByteReader r(data);
  bool first = true;
  while (r.Remaining() >= 8) {
    const size_t at = r.Position();
    const uint32_t type = r.U32LE();
    const uint32_t size = r.U32LE();
    // A record whose size cannot be walked ends the drawing short of its end.
    if (size < 8 || size - 8 > r.Remaining()) break;
    // Going back to the record's start makes the slice include its type and size, as offsets
    // inside the record count from there. Taking the slice also moves r to the next record.
    r.Seek(at);
    const std::span<const uint8_t> record = r.Bytes(size);
    if (type == 14 && !first) return;  // end of file
    // Each record gets a reader of its own, so a case that reads too little or fails cannot
    // disturb the walk.
    TByteReader rec(record);
    rec.Skip(8);
    try {
      if (first) {
        if (type != 1) return Fail(TMetafilePlayResult::CutShort, "the header record is missing");
        EmfHeader(rec);
      } else {
        EmfRecord(type, rec, record);
      }
      // The canvas spent it on work of its own.
      if (budget_.Exceeded()) throw BudgetSpent{};
    } catch (const RecordFault&) {
      // No frame, nothing to map.
      if (first) return Fail(TMetafilePlayResult::CutShort, "the header record is damaged");
    } catch (const EOutOfMemory&) {
    } catch (const BudgetSpent&) {
      // Unlike a fault, a spent budget stops the whole playing. What has been drawn so far stays
      // on the canvas.
      return Fail(TMetafilePlayResult::OverBudget, budget_.Reason());
    }
    first = false;
  }
  // Reached when fewer than 8 bytes remain or a size cannot be followed. An outcome set earlier,
  // such as a text left undrawn, is kept.
  Fail(TMetafilePlayResult::CutShort, "the records end before the end record");
}

void Player::EmfText(TByteReader& r, std::span<const uint8_t> record, bool wide) {
  r.Skip(16);  // bounds
  r.Skip(12);  // graphics mode, scales
  EmfTextEntry(r, record, wide);
}

void Player::EmfPolyText(TByteReader& r, std::span<const uint8_t> record, bool wide) {
  r.Skip(16);  // bounds
  r.Skip(12);  // graphics mode, scales
  const uint32_t count = r.U32LE();
  Need(r);
  // An entry is 40 bytes: 8 for the point, 12 for count, string offset and options, 16 for the
  // rectangle and 4 for the advances' offset.
  if (uint64_t(count) * 40 > r.Remaining()) throw RecordFault{};
  // The entries lie one after another, but their strings and advances are found by offsets from
  // the record's start, so the whole record is passed along. A fault in one entry drops those
  // after it, while earlier ones are already drawn.
  for (uint32_t i = 0; i < count; ++i) EmfTextEntry(r, record, wide);
}

// Reads one string with its placement and hands it to Text. The fixed fields come from r in
// sequence, the characters and advances from anywhere in the record through Piece.
void Player::EmfTextEntry(TByteReader& r, std::span<const uint8_t> record, bool wide) {
  const double x = r.I32LE(), y = r.I32LE();
  const uint32_t n = r.U32LE(), offString = r.U32LE(), options = r.U32LE();
  double rect[4];
  for (double& v : rect) v = r.I32LE();
  const uint32_t offDx = r.U32LE();
  Need(r);
  // Glyph indices are 16-bit whichever form the record has.
  if (options & kEtoGlyphIndex) wide = true;
  auto s = Piece(record, offString, uint64_t(n) * (wide ? 2 : 1));

  std::u16string text;
  if (wide) {
    text.resize(n);
    // Joining the bytes by hand keeps the low byte first on any host and needs no alignment: 0x41
    // then 0x04 gives 0x0441.
    for (uint32_t i = 0; i < n; ++i) text[i] = char16_t(s[2 * i] | (s[2 * i + 1] << 8));
  } else {
    // The bytes are read in the code page of the font selected at this moment, so the font's
    // selection must have been played first. Charset 204, for one, gives code page 1251.
    text = MultiByteToWide(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()),
                           CodePageOfCharset(dc_.font.charset));
  }
  // Advances of each character (pairs with a vertical one under ETO_PDY);
  // bytes of a multi-byte code page have no character of their own.
  std::vector<double> dx;
  // Four bytes that decode to two characters leave dx empty, and Text then spaces the string by
  // the font's own widths.
  if (offDx != 0 && text.size() == n) {
    const uint64_t step = (options & 0x2000) ? 8 : 4;
    TByteReader d(Piece(record, offDx, uint64_t(n) * step));
    dx.resize(n);
    for (double& v : dx) {
      v = d.I32LE();
      // With pairs the step is 8, so the vertical half is skipped. With plain advances this skips
      // nothing.
      d.Skip(size_t(step - 4));
    }
  }
  // An empty or reversed rectangle is passed as none. Otherwise a clipped text would be cut to
  // nothing.
  const bool hasRect = rect[2] > rect[0] && rect[3] > rect[1];
  Text({x, y}, text, options, hasRect ? rect : nullptr, dx.empty() ? nullptr : &dx);
}

// Each case reads its fields in stored order and checks the reader before most uses of them. The
// full record is needed beside r for bitmaps and regions, which are found by offset.
void Player::EmfRecord(uint32_t type, TByteReader& r, std::span<const uint8_t> record) {
  auto u32 = [&] { return r.U32LE(); };
  auto i32 = [&] { return double(r.I32LE()); };
  auto pair = [&]() -> Pt {
    const double x = i32(), y = i32();
    Need(r);
    return {x, y};
  };
  auto box = [&](double& l, double& t, double& rr, double& b) {
    l = i32(), t = i32(), rr = i32(), b = i32();
    Need(r);
  };
  // A bitmap's usage and the offsets and sizes of its BITMAPINFO and bits.
  struct Bitmap {
    uint32_t usage, offBmi, cbBmi, offBits, cbBits;
  };
  // Reads the five fields without checking the reader. The cases that use it call Need after their
  // last read and before they slice the record.
  auto bitmap = [&] {
    Bitmap b;
    b.usage = u32(), b.offBmi = u32(), b.cbBmi = u32(), b.offBits = u32(), b.cbBits = u32();
    return b;
  };
  switch (type) {
    case 2: case 3: case 4: case 5: case 6:                        // PolyBezier, Polygon, Polyline, ...To
    case 85: case 86: case 87: case 88: case 89: {                 // and their 16-bit forms
      r.Skip(16);
      const uint32_t n = u32();
      Need(r);
      const bool small = type >= 85;
      // The 16-bit forms sit 83 above the 32-bit ones, so 85 becomes 2 and 89 becomes 6, and one
      // inner switch serves both.
      const uint32_t kind = small ? type - 83 : type;
      std::vector<Pt> pts = Points(r, n, small);
      switch (kind) {
        case 2: return Bezier(pts, false);
        case 3: return Poly(pts, true);
        case 4: return Poly(pts, false);
        case 5: return Bezier(pts, true);
        default: return PolylineTo(pts);
      }
    }
    case 7: case 8: case 90: case 91: {                            // PolyPolyline, PolyPolygon
      r.Skip(16);
      const uint32_t polys = u32(), total = u32();
      Need(r);
      if (uint64_t(polys) * 4 > r.Remaining()) throw RecordFault{};
      std::vector<uint32_t> counts(polys);
      uint64_t sum = 0;
      // Summing in 64 bits keeps counts that would wrap a 32-bit sum from matching the stored
      // total by accident.
      for (auto& c : counts) sum += (c = u32());
      if (sum != total) throw RecordFault{};
      const bool small = type >= 90;
      std::vector<std::vector<Pt>> all;
      // The points of all figures are stored back to back, and each call takes up where the last
      // one stopped.
      for (uint32_t c : counts) all.push_back(Points(r, c, small));
      return PolyPoly(all, type == 8 || type == 91);
    }
    case 56: case 92: {                                            // PolyDraw
      r.Skip(16);
      const uint32_t n = u32();
      Need(r);
      std::vector<Pt> pts = Points(r, n, type == 92);
      // The type bytes follow the points, one for each. PolyDraw indexes both lists with the same
      // position, so a short list must fault here.
      auto t = r.Bytes(n);
      Need(r);
      return PolyDraw(pts, std::vector<uint8_t>(t.begin(), t.end()));
    }
    // The extents and origins are just stored. Total works out the mapping from them at each use,
    // so the order of these four records among themselves does not matter.
    case 9: { Pt p = pair(); dc_.winExtX = p.x, dc_.winExtY = p.y; return; }  // SetWindowExtEx
    case 10: { Pt p = pair(); dc_.winOrgX = p.x, dc_.winOrgY = p.y; return; } // SetWindowOrgEx
    case 11: { Pt p = pair(); dc_.vpExtX = p.x, dc_.vpExtY = p.y; return; }   // SetViewportExtEx
    case 12: { Pt p = pair(); dc_.vpOrgX = p.x, dc_.vpOrgY = p.y; return; }   // SetViewportOrgEx
    case 31: case 32: {                                            // ScaleViewportExtEx, ScaleWindowExtEx
      const double xn = i32(), xd = i32(), yn = i32(), yd = i32();
      Need(r);
      // Tested before either extent is changed, so a faulty record leaves both as they were.
      if (xd == 0 || yd == 0) throw RecordFault{};
      double& ex = type == 31 ? dc_.vpExtX : dc_.winExtX;
      double& ey = type == 31 ? dc_.vpExtY : dc_.winExtY;
      // An extent of 100 scaled by 3 over 2 becomes 150. Being doubles, the extents keep fractions
      // from one scaling to the next.
      ex = ex * xn / xd, ey = ey * yn / yd;
      return;
    }
    case 15: { Pt p = pair(); const uint32_t c = u32(); Need(r); return SetPixel(p, c); }  // SetPixelV
    case 17: dc_.mapMode = int(u32()); Need(r); return;            // SetMapMode
    case 18: dc_.bkOpaque = u32() == 2; return;                    // SetBkMode
    case 19: dc_.winding = u32() == 2; return;                     // SetPolyFillMode
    // StrokeDevice gives modes 1, 6, 11 and 16 a pen mode of their own. Other values draw as a
    // plain copy.
    case 20: dc_.rop2 = int(u32()); Need(r); return;               // SetROP2
    case 22: dc_.textAlign = u32(); Need(r); return;               // SetTextAlign
    case 24: dc_.textColor = u32(); Need(r); return;               // SetTextColor
    case 25: dc_.bkColor = u32(); Need(r); return;                 // SetBkColor
    case 57: dc_.clockwise = u32() == 2; return;                   // SetArcDirection
    case 13: {                                                     // SetBrushOrgEx
      const int32_t x = r.I32LE(), y = r.I32LE();
      Need(r);
      dc_.brushOrgX = x, dc_.brushOrgY = y;
      return;
    }
    case 58: {                                                     // SetMiterLimit
      // Writers disagree whether the limit is an integer or a float; each
      // reads as nonsense the other way (a tiny fraction, a huge number).
      const uint32_t bits = u32();
      Need(r);
      float f;
      std::memcpy(&f, &bits, 4);
      // The integer 10 read as a float is subnormal, so the integer is used. The float 10.0 has
      // the bits 0x41200000, a normal number, and is taken as it is.
      const double limit = std::isnormal(f) ? double(f) : double(bits);
      // Below 1 is no limit. Held to 100 (a corner of about a degree), which
      // bounds how far a mitre may reach.
      if (limit >= 1) dc_.miterLimit = std::min(limit, 100.0);
      return;
    }
    case 27: return MoveTo(pair());                                // MoveToEx
    case 54: return LineTo(pair());                                // LineTo
    case 29: case 30: {                                            // ExcludeClipRect, IntersectClipRect
      double l, t, rr, b;
      box(l, t, rr, b);
      if (type == 30) IntersectClip(DeviceRect(l, t, rr, b));
      else ExcludeClip(DeviceRect(l, t, rr, b));
      return;
    }
    case 75: {                                                     // ExtSelectClipRgn
      const uint32_t bytes = u32(), mode = u32();
      Need(r);
      // Without a region only a copy means anything: no clip.
      if (bytes == 0) return mode == kRgnCopy ? ResetClip() : void();
      // The region is in pixels of the reference device.
      return CombineClip(ReferenceRegion(RegionData(Piece(record, r.Position(), bytes))), mode);
    }
    case 71: case 72: case 73: case 74: {                          // FillRgn, FrameRgn, InvertRgn, PaintRgn
      r.Skip(16);  // bounds
      const uint32_t bytes = u32();
      uint32_t brushIndex = 0;
      double w = 0, h = 0;
      if (type <= 72) brushIndex = u32();
      if (type == 72) w = i32(), h = i32();
      Need(r);
      // The reader spans the whole record, so its position is also the offset at which the region
      // data starts.
      const RegionRects rects = RegionData(Piece(record, r.Position(), bytes));
      std::optional<BrushData> brush;
      // Fill and frame name a brush, and an index without one drops the record. Invert needs none,
      // and paint passes null so that Region uses the selected brush.
      if (type <= 72 && !(brush = BrushAt(brushIndex))) return;
      const RegionOp op = type == 72 ? RegionOp::Frame : type == 73 ? RegionOp::Invert : RegionOp::Fill;
      // Region maps these rectangles from logical units through Total, unlike the clip region
      // above, which goes through base_ alone.
      return Region(rects, op, brush ? &*brush : nullptr, w, h);
    }
    case 118: {                                                    // GradientFill
      r.Skip(16);
      const uint32_t vertices = u32(), shapes = u32(), mode = u32();
      Need(r);
      if (uint64_t(vertices) * 16 > r.Remaining()) throw RecordFault{};
      struct Vertex {
        double x, y, c[3];
      };
      std::vector<Vertex> v(vertices);
      for (Vertex& q : v) {
        q.x = i32(), q.y = i32();
        // Channels are 16 bits wide with the colour in the high byte: 0xFF00 becomes 255 and
        // 0x8000 becomes 128.
        for (double& c : q.c) c = r.U16LE() / 256.0;
        r.Skip(2);  // alpha
      }
      const uint64_t per = mode == 2 ? 3 : 2;
      if (uint64_t(shapes) * per * 4 > r.Remaining()) throw RecordFault{};
      for (uint32_t k = 0; k < shapes; ++k) {
        // A rectangle fills two of the three places. The third stays 0, so the range test below
        // can cover all three for both shapes.
        uint32_t ix[3] = {0, 0, 0};
        for (uint64_t j = 0; j < per; ++j) ix[j] = u32();
        // A bad index skips its own shape, and the others are still drawn.
        if (ix[0] >= vertices || ix[1] >= vertices || ix[2] >= vertices) continue;
        if (mode == 2) {
          const Vertex &a = v[ix[0]], &b = v[ix[1]], &c = v[ix[2]];
          GradientTriangle({Pt{a.x, a.y}, Pt{b.x, b.y}, Pt{c.x, c.y}}, {a.c, b.c, c.c});
          continue;
        }
        GradientRect(v[ix[0]].x, v[ix[0]].y, v[ix[1]].x, v[ix[1]].y, v[ix[0]].c, v[ix[1]].c, mode == 1);
      }
      return;
    }
    case 53: {                                                     // ExtFloodFill
      const Pt p = pair();
      const uint32_t colour = u32(), mode = u32();
      Need(r);
      return FloodFill(p, colour, mode == 1);
    }
    // OffsetClip maps both this vector and the origin and uses the difference, so the mapping's
    // own shift drops out.
    case 26: { const Pt p = pair(); return OffsetClip(p.x, p.y); }  // OffsetClipRgn
    case 33: return Save();                                        // SaveDC
    case 34: { const int32_t n = r.I32LE(); Need(r); return Restore(n); }  // RestoreDC
    case 35: dc_.world = ReadXform(r); return;                     // SetWorldTransform
    case 36: {                                                     // ModifyWorldTransform
      const Xform x = ReadXform(r);
      const uint32_t mode = u32();
      Need(r);
      // Mode 2 applies the new transform before the current one, mode 3 after it. With a current
      // shift of 10 and a new scale of 2, a point p goes to 2p + 10 under mode 2 and to 2p + 20
      // under mode 3. Unlisted modes change nothing.
      if (mode == 1) dc_.world = Xform{};
      else if (mode == 2) dc_.world = x.Then(dc_.world);
      else if (mode == 3) dc_.world = dc_.world.Then(x);
      else if (mode == 4) dc_.world = x;
      return;
    }
    // An index with its top bit set names a stock object. An empty slot or one past the table
    // leaves the selection as it is.
    case 37: Select(u32()); return;                                // SelectObject
    // Selected pens, brushes and fonts are copies in dc_, so they go on drawing after their slot
    // is emptied. A palette is held by index and falls back to the default one.
    case 40: Delete(u32()); return;                                // DeleteObject
    case 38: {                                                     // CreatePen
      const uint32_t index = u32();
      GdiObject o;
      o.kind = GdiObject::Pen;
      o.pen.style = u32();
      o.pen.width = std::fabs(i32());
      r.Skip(4);
      o.pen.color = u32();
      Need(r);
      // A width of zero marks a pen that stays one pixel wide under any mapping.
      o.pen.cosmetic = o.pen.width == 0;
      return CreateAt(index, o);
    }
    case 95: {                                                     // ExtCreatePen
      const uint32_t index = u32();
      r.Skip(16);  // pattern bitmap
      GdiObject o;
      o.kind = GdiObject::Pen;
      o.pen.style = u32();
      o.pen.width = u32();
      r.Skip(4);  // brush style
      o.pen.color = u32();
      Need(r);
      // Here the style bit decides, not the width: without it the pen is drawn one pixel wide
      // whatever width is stored.
      o.pen.cosmetic = !(o.pen.style & kPsGeometric);
      return CreateAt(index, o);
    }
    case 39: {                                                     // CreateBrushIndirect
      const uint32_t index = u32();
      GdiObject o;
      o.kind = GdiObject::Brush;
      o.brush.style = u32();
      o.brush.color = u32();
      o.brush.hatch = u32();
      Need(r);
      // This record carries no pattern bitmap, so styles past hatched fall back to a solid fill of
      // the stored colour.
      if (o.brush.style > 2) o.brush.style = 0;
      return CreateAt(index, o);
    }
    case 93: case 94: {                                            // CreateMonoBrush, CreateDIBPatternBrushPt
      const uint32_t index = u32(), usage = u32(), offBmi = u32(), cbBmi = u32(), offBits = u32(), cbBits = u32();
      Need(r);
      GdiObject o;
      o.kind = GdiObject::Brush;
      o.brush.color = 0x808080;
      // A fault in the bitmap is caught here so that the grey brush still takes its slot. Were the
      // whole record dropped, later selections of this index would find an empty slot or an older
      // object.
      try {
        const auto info = Piece(record, offBmi, cbBmi), bits = Piece(record, offBits, cbBits);
        // A monochrome brush takes the text and background colours, whatever
        // its colour table says.
        std::optional<BrushData> mono;
        if (type == 93) mono = MonoDibPatternBrush(info, bits);
        o.brush = mono ? *mono : DibPatternBrush(info, bits, usage);
      } catch (const RecordFault&) {
      }
      return CreateAt(index, o);
    }
    case 82: {                                                     // ExtCreateFontIndirectW
      const uint32_t index = u32();
      GdiObject o;
      o.kind = GdiObject::Font;
      FontData& f = o.font;
      ReadLogFont(r, f, true);
      std::u16string face;
      // The name ends at a zero, after 32 units or with the record, whichever comes first, so a
      // record cut short still makes a font. Text draws an empty name in Arial.
      for (int i = 0; i < 32 && r.Remaining() >= 2; ++i) {
        const char16_t c = r.U16LE();
        if (c == 0) break;
        face.push_back(c);
      }
      f.face = Utf16ToUtf8(face);
      return CreateAt(index, o);
    }
    // The index is stored and not the colours, so later changes to the palette's entries reach the
    // bitmaps decoded after them.
    case 48: { const uint32_t index = u32(); Need(r); return SelectPalette(index); }  // SelectPalette
    case 49: {                                                     // CreatePalette
      const uint32_t index = u32();
      r.Skip(2);  // version
      const uint16_t n = r.U16LE();
      Need(r);
      GdiObject o;
      o.kind = GdiObject::Palette;
      o.palette = ReadPaletteEntries(r, n);
      return CreateAt(index, std::move(o));
    }
    case 50: {                                                     // SetPaletteEntries
      const uint32_t index = u32(), start = u32(), n = u32();
      Need(r);
      const PaletteEntries entries = ReadPaletteEntries(r, n);
      // Entries past the palette's end are ignored, as is an index that holds no palette.
      if (PaletteEntries* p = PaletteAt(index)) SetPaletteEntries(*p, start, entries);
      return;
    }
    case 51: {                                                     // ResizePalette
      const uint32_t index = u32(), n = u32();
      Need(r);
      if (PaletteEntries* p = PaletteAt(index)) ResizePalette(*p, n);
      return;
    }
    case 52: return;                                               // RealizePalette: colours come from the palette as it is
    case 42: case 43: {                                            // Ellipse, Rectangle
      double l, t, rr, b;
      box(l, t, rr, b);
      return type == 42 ? Ellipse(l, t, rr, b) : Rectangle(l, t, rr, b);
    }
    case 44: {                                                     // RoundRect
      double l, t, rr, b;
      box(l, t, rr, b);
      Pt corner = pair();
      return RoundRect(l, t, rr, b, corner.x, corner.y);
    }
    case 45: case 46: case 47: case 55: {                          // Arc, Chord, Pie, ArcTo
      double l, t, rr, b;
      box(l, t, rr, b);
      // The two points need not lie on the ellipse: Arc uses them for the angles at which it
      // starts and ends.
      Pt s = pair(), e = pair();
      const ArcKind kind = type == 45 ? kArc : type == 46 ? kChord : type == 47 ? kPie : kArcTo;
      return Arc(kind, l, t, rr, b, s, e);
    }
    case 41: {                                                     // AngleArc
      Pt c = pair();
      const uint32_t radius = u32();
      const double start = F32(r), sweep = F32(r);
      Need(r);
      return AngleArc(c, radius, start, sweep);
    }
    case 59: return BeginPath();
    case 60: return EndPath();
    case 61: return CloseFigure();
    case 62: return FinishPath(true, false);                       // FillPath
    case 63: return FinishPath(true, true);                        // StrokeAndFillPath
    case 64: return FinishPath(false, true);                       // StrokePath
    case 65: return;                                               // FlattenPath: lines that close to a curve draw as it
    // Takes effect once the path is finished. FinishPath then strokes the path in the brush's
    // colour instead of filling its inside.
    case 66: if (!inPath_) widened_ = true; return;                // WidenPath
    case 67: {                                                     // SelectClipPath
      const uint32_t mode = u32();
      Need(r);
      return ClipToPath(mode);
    }
    // Discards the collected path undrawn. Later shapes go straight to the canvas again.
    case 68: inPath_ = false; path_.Clear(); return;               // AbortPath
    case 76: case 77: case 114: case 116: {                        // BitBlt, StretchBlt, AlphaBlend, TransparentBlt
      r.Skip(16);
      const double x = i32(), y = i32(), w = i32(), h = i32();
      const uint32_t rop = u32();
      const int64_t sx = r.I32LE(), sy = r.I32LE();
      r.Skip(24 + 4);  // source transform, background colour
      const uint32_t usage = u32(), offBmi = u32(), cbBmi = u32(), offBits = u32(), cbBits = u32();
      // BitBlt stores no source size, so the destination's is used. The other three store their
      // own after the bitmap fields.
      int64_t sw = int64_t(w), sh = int64_t(h);
      if (type != 76) sw = r.I32LE(), sh = r.I32LE();
      Need(r);
      if (type == 114) {
        // The raster operation field holds the blend: constant opacity in
        // its third byte, a per-pixel alpha flag in its fourth.
        if (cbBmi == 0) return;
        return AlphaDib(x, y, w, h, sx, sy, sw, sh, Piece(record, offBmi, cbBmi), Piece(record, offBits, cbBits), usage,
                        uint8_t(rop >> 16), (rop >> 24) & 1);
      }
      if (type == 116) {
        // Its raster operation field holds the transparent colour.
        if (cbBmi == 0) return;
        return Dib(x, y, w, h, sx, sy, sw, sh, Piece(record, offBmi, cbBmi), Piece(record, offBits, cbBits), usage,
                   cmSrcCopy, rop & 0xFFFFFF);
      }
      // Without a bitmap the operation can involve just the brush and the destination, which
      // PatBlt handles.
      if (cbBmi == 0) return PatBlt(x, y, w, h, rop);
      return Dib(x, y, w, h, sx, sy, sw, sh, Piece(record, offBmi, cbBmi), Piece(record, offBits, cbBits), usage, rop);
    }
    case 78: {                                                     // MaskBlt
      r.Skip(16);
      const double x = i32(), y = i32(), w = i32(), h = i32();
      const uint32_t rop = u32();
      const int64_t sx = r.I32LE(), sy = r.I32LE();
      r.Skip(24 + 4);  // source transform, background colour
      const Bitmap source = bitmap();
      const int64_t mx = r.I32LE(), my = r.I32LE();
      const Bitmap mask = bitmap();  // its usage: always a monochrome bitmap
      Need(r);
      // The top byte belongs to the second operation of the pair. Removing it leaves a code that
      // PatBlt can compare with the plain ones.
      if (source.cbBmi == 0) return PatBlt(x, y, w, h, rop & 0xFFFFFF);
      const auto info = Piece(record, source.offBmi, source.cbBmi), bits = Piece(record, source.offBits, source.cbBits);
      // Source copy where the mask is set, the destination kept elsewhere;
      // other pairs of operations draw with the first of them throughout.
      if (rop == 0xAACC0020 && mask.cbBmi != 0)
        return MaskDib(x, y, w, h, sx, sy, info, bits, source.usage, mx, my, Piece(record, mask.offBmi, mask.cbBmi),
                       Piece(record, mask.offBits, mask.cbBits));
      return Dib(x, y, w, h, sx, sy, int64_t(w), int64_t(h), info, bits, source.usage, rop & 0xFFFFFF);
    }
    case 79: {                                                     // PlgBlt
      r.Skip(16);
      std::array<Pt, 3> corners;
      for (Pt& c : corners) c = pair();
      const int64_t sx = r.I32LE(), sy = r.I32LE(), sw = r.I32LE(), sh = r.I32LE();
      r.Skip(24 + 4);  // source transform, background colour
      const Bitmap source = bitmap();
      const int64_t mx = r.I32LE(), my = r.I32LE();
      const Bitmap mask = bitmap();  // its usage: always a monochrome bitmap
      Need(r);
      if (source.cbBmi == 0) return;
      // Without a mask both pieces are passed empty, which PlgDib takes to mean that all of the
      // source shows.
      const bool masked = mask.cbBmi != 0;
      return PlgDib(corners, sx, sy, sw, sh, Piece(record, source.offBmi, source.cbBmi),
                    Piece(record, source.offBits, source.cbBits), source.usage, mx, my,
                    masked ? Piece(record, mask.offBmi, mask.cbBmi) : std::span<const uint8_t>{},
                    masked ? Piece(record, mask.offBits, mask.cbBits) : std::span<const uint8_t>{});
    }
    case 80: case 81: {                                            // SetDIBitsToDevice, StretchDIBits
      r.Skip(16);
      const double x = i32(), y = i32();
      const int64_t sx = r.I32LE(), sy = r.I32LE(), sw = r.I32LE(), sh = r.I32LE();
      const uint32_t offBmi = u32(), cbBmi = u32(), offBits = u32(), cbBits = u32(), usage = u32();
      uint32_t rop = cmSrcCopy;
      // SetDIBitsToDevice has no destination size, so the source's is used in logical units.
      // StretchDIBits overrides both it and the copy operation with fields of its own.
      double w = double(sw), h = double(sh);
      if (type == 81) {
        rop = u32();
        w = i32(), h = i32();
      }
      Need(r);
      if (cbBmi == 0) return PatBlt(x, y, w, h, rop);
      return Dib(x, y, w, h, sx, sy, sw, sh, Piece(record, offBmi, cbBmi), Piece(record, offBits, cbBits), usage, rop);
    }
    case 83: case 84: return EmfText(r, record, type == 84);       // ExtTextOutA, ExtTextOutW
    case 96: case 97: return EmfPolyText(r, record, type == 97);   // PolyTextOutA, PolyTextOutW
    case 108: {                                                    // SmallTextOut
      const double x = i32(), y = i32();
      const uint32_t n = u32(), options = u32();
      r.Skip(12);  // graphics mode, scales
      double rect[4];
      // When this bit is set no rectangle is stored, and reading one anyway would consume the
      // first 16 bytes of the text.
      const bool hasRect = !(options & 0x100);
      if (hasRect)
        for (double& v : rect) v = i32();
      Need(r);
      std::u16string text;
      if (options & 0x200) {
        // Eight-bit characters, or glyph indices of eight bits.
        auto s = r.Bytes(n);
        Need(r);
        // Each byte is widened to a 16-bit index as it stands. Passing it through a code page
        // would name other glyphs.
        if (options & kEtoGlyphIndex) text.assign(s.begin(), s.end());
        else
          text = MultiByteToWide(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()),
                                 CodePageOfCharset(dc_.font.charset));
      } else {
        if (uint64_t(n) * 2 > r.Remaining()) throw RecordFault{};
        for (uint32_t i = 0; i < n; ++i) text.push_back(char16_t(r.U16LE()));
      }
      // The record has no advances, so the string is drawn in one piece with the font's own
      // spacing.
      return Text({x, y}, text, options, hasRect ? rect : nullptr);
    }
    default:
      // Comments, colour management, regions and records this player does
      // not know are passed over by their size.
      return;
  }
}

}  // namespace mfplay
