/*
 * Stores a selection as rows of 1-bit or 8-bit values and fills, measures, moves, draws and copies
 * pictures through it. Rows lie bottom-up, so row y starts at RowLength x (Height - 1 - y). A
 * bounding box and the AllSet flag sit beside the values as shortcuts: single writes and polygon
 * fills widen the box, FillAll leaves it alone, and the two recompute methods rebuild box and flag
 * from the values. The painting methods first scale the visible part of the mask into a shared
 * draw buffer and then test pixels there.
 */
#include "imaging/core/mask.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/storage.h"
#include "platform/runtime.h"
#include "platform/sysutils.h"

namespace {

// Rows are padded to whole 4-byte units: 33 values of 1 bit take (33 + 31) >> 5 = 2 units, 8
// bytes.
int32_t maskRowLength(int32_t width, int32_t bits) {
  return static_cast<int32_t>(((static_cast<int64_t>(width) * bits + 31) >> 5) * 4);
}

// Values of width x height at `bits` a value, refused (the mask kept as it
// was) beyond what a row length holds or the machine has.
void checkMaskSize(int32_t width, int32_t height, int32_t bits) {
  // Worked out in 64 bits, because maskRowLength narrows its result to int32. A memory size of 0
  // switches the memory test off.
  const int64_t rowLength = ((static_cast<int64_t>(std::max(width, 0)) * std::max(bits, 0) + 31) >> 5) * 4;
  const uint64_t bytes = static_cast<uint64_t>(rowLength) * static_cast<uint64_t>(std::max(height, 0));
  const uint64_t memory = IEPhysicalMemory(0);
  if (rowLength > INT32_MAX || (memory != 0 && bytes > memory))
    throw EOutOfMemory("Not enough memory for the mask");
}

}  // namespace

TIEMask::TIEMask() = default;
TIEMask::~TIEMask() { ReleaseBits(); }

// The shrink_to_fit after clear asks for the memory back, which clear alone would keep. The box
// and AllSet are not touched; Prepare resets them after calling this.
void TIEMask::ReleaseBits() {
  drawBuffer_.clear();
  drawBuffer_.shrink_to_fit();
  drawBufferWidth_ = drawBufferHeight_ = drawRowLength_ = 0;
  Values.clear();
  Values.shrink_to_fit();
  Width = Height = BitsPerPixel = RowLength = 0;
}

void TIEMask::Prepare(int32_t width, int32_t height, int32_t bitsPerPixel) {
  // The check comes before ReleaseBits so that a refused size leaves the old mask whole.
  checkMaskSize(width, height, bitsPerPixel);
  ReleaseBits();
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  Width = width;
  Height = height;
  BitsPerPixel = bitsPerPixel;
  RowLength = maskRowLength(width, bitsPerPixel);
  Values.assign(static_cast<size_t>(RowLength) * static_cast<size_t>(height), 0);
  emptyBox();
  AllSet = false;
}

// Content keeps its distance from the top-left corner, and added columns and rows start
// unselected. The new rows are built aside and moved in at the end, since both the row length and
// the bottom-up position of a row can change.
void TIEMask::ChangeSize(int32_t width, int32_t height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  checkMaskSize(width, height, BitsPerPixel);
  const int32_t newRowLength = maskRowLength(width, BitsPerPixel);
  std::vector<uint8_t> values(static_cast<size_t>(newRowLength) * static_cast<size_t>(height), 0);
  const int32_t rows = std::min(Height, height);
  // Only the old values come along: the bytes and bits past the old width
  // may be set (FillAll writes whole rows) and would select new columns.
  const int64_t oldBits = static_cast<int64_t>(Width) * BitsPerPixel;
  const int32_t bytes = static_cast<int32_t>(std::min<int64_t>({RowLength, newRowLength, (oldBits + 7) / 8}));
  // The last copied byte may hold bits past the old width. A 1-bit mask 10 wide copies 2 bytes and
  // keeps 2 bits of the second, as 0xFF00 >> 2 cut to a byte is 0xC0. The value 8 means no
  // trimming, as when the new row ends sooner.
  const int tailBits = bytes == (oldBits + 7) / 8 && oldBits % 8 ? static_cast<int>(oldBits % 8) : 8;
  // A mask without columns has no row storage to copy from.
  if (bytes > 0)
    for (int32_t y = 0; y < rows; ++y) {
      uint8_t* out = values.data() + static_cast<size_t>(newRowLength) * (height - 1 - y);
      std::memcpy(out, RowAddress(y), bytes);
      if (tailBits < 8) out[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> tailBits);
    }
  Values = std::move(values);
  Width = width;
  Height = height;
  RowLength = newRowLength;
  drawBuffer_.clear();
  drawBufferWidth_ = drawBufferHeight_ = 0;
  // Any box that is not empty is kept inside the new size; a box left outside
  // would send later moves and copies outside the values.
  if (!HasNoSelection()) {
    // A box over columns 50 to 80 in a mask cut to 40 columns becomes 39 to 39.
    BoxX1 = std::min(BoxX1, width - 1);
    BoxX2 = std::min(BoxX2, width - 1);
    BoxY1 = std::min(BoxY1, height - 1);
    BoxY2 = std::min(BoxY2, height - 1);
    if (width < 1 || height < 1) emptyBox();
  }
}

// On a 1-bit mask the result is the bit in its place and not 1: column 3 gives 16. Callers should
// compare it with 0. Outside the mask the answer is 0.
int32_t TIEMask::GetValue(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= Width || y >= Height || Values.empty()) return 0;
  const uint8_t* row = RowAddress(y);
  if (BitsPerPixel == 1) return row[x >> 3] & (0x80 >> (x & 7));
  if (BitsPerPixel == 8) return row[x];
  return 0;
}

// The inner max keeps the upper bound from falling below 0 on a mask without columns or rows,
// since std::clamp needs its bounds in order.
void TIEMask::clampBox() {
  BoxX1 = std::clamp(BoxX1, 0, std::max(Width - 1, 0));
  BoxX2 = std::clamp(BoxX2, 0, std::max(Width - 1, 0));
  BoxY1 = std::clamp(BoxY1, 0, std::max(Height - 1, 0));
  BoxY2 = std::clamp(BoxY2, 0, std::max(Height - 1, 0));
}

void TIEMask::extendBox(int32_t x, int32_t y) {
  if (x < BoxX1) BoxX1 = x;
  if (x > BoxX2) BoxX2 = x;
  if (y < BoxY1) BoxY1 = y;
  if (y > BoxY2) BoxY2 = y;
  clampBox();
}

// Only non-zero values widen the box. Clearing pixels does not shrink it, so it can be larger than
// the selection until RecomputeBounds runs.
void TIEMask::SetValue(int32_t x, int32_t y, int32_t value) {
  if (x < 0 || y < 0 || x >= Width || y >= Height || Values.empty()) return;
  if (value != 0) extendBox(x, y);
  uint8_t* row = RowAddress(y);
  if (BitsPerPixel == 1) {
    // AllSet can only be lost here. Finding out whether the last gap was just filled would take a
    // full scan, which is left to RecomputeFull.
    if (AllSet) AllSet = value != 0;
    if (value != 0)
      row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    else
      row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
  } else if (BitsPerPixel == 8) {
    if (AllSet) AllSet = value == 255;
    row[x] = static_cast<uint8_t>(value);
  }
}

// Writes one row between two inclusive columns, clipped to the mask, and returns how many values
// it wrote; FillPolygon uses that count to tell whether anything was painted. The box is left to
// the caller.
int32_t TIEMask::SetSpan(int32_t value, int32_t x1, int32_t x2, int32_t y) {
  // A span on a row outside the mask is dropped, not moved onto the edge row.
  if (y < 0 || y >= Height || Values.empty()) return 0;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, Width - 1);
  if (x2 < x1) return 0;
  uint8_t* row = RowAddress(y);
  if (BitsPerPixel == 1) {
    const bool set = value == 1;
    if (AllSet) AllSet = set;
    int32_t x = x1;
    // Leading bits up to a byte boundary, whole bytes, then trailing bits.
    for (; x <= x2 && (x & 7) != 0; ++x) {
      if (set) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
    // Columns 5 to 20 are written as bits 5 to 7, one whole byte for 8 to 15, then bits 16 to 20,
    // and the method returns 16.
    if (x + 7 <= x2) {
      const int32_t bytes = (x2 + 1 - x) >> 3;
      std::memset(row + (x >> 3), set ? 0xFF : 0, bytes);
      x += bytes * 8;
    }
    for (; x <= x2; ++x) {
      if (set) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
  } else if (BitsPerPixel == 8) {
    if (AllSet) AllSet = value == 255;
    std::memset(row + x1, static_cast<uint8_t>(value), static_cast<size_t>(x2 - x1 + 1));
  } else {
    return 0;
  }
  return x2 - x1 + 1;
}

// The value is stored as a byte over whole rows, padding included, so a 1-bit mask is fully
// selected by 255. The box does not follow; ClearAll empties it separately.
void TIEMask::FillAll(int32_t value) {
  std::fill(Values.begin(), Values.end(), static_cast<uint8_t>(value));
  // Every bit (1-bit) or byte (8-bit) is at its maximum only for 255.
  AllSet = static_cast<uint8_t>(value) == 255 && !Values.empty();
}

void TIEMask::ClearAll() {
  FillAll(0);
  emptyBox();
}

// Merges the first and last selected column of each row. Any non-zero value counts as selected,
// and when there is none the empty box set at the start remains.
void TIEMask::RecomputeBounds() {
  emptyBox();
  if (Values.empty()) return;
  int32_t x1 = kEmptyBox, y1 = kEmptyBox, x2 = -1, y2 = -1;
  for (int32_t y = 0; y < Height; ++y) {
    const uint8_t* row = RowAddress(y);
    int32_t first = -1, last = -1;
    if (BitsPerPixel == 8) {
      for (int32_t x = 0; x < Width; ++x)
        if (row[x]) { if (first < 0) first = x; last = x; }
    } else if (BitsPerPixel == 1) {
      const int32_t bytes = (Width + 7) >> 3;
      for (int32_t b = 0; b < bytes; ++b) {
        if (!row[b]) continue;
        for (int32_t k = 0; k < 8; ++k) {
          const int32_t x = b * 8 + k;
          // Padding bits past the width may be set by FillAll and must not widen the box.
          if (x >= Width) break;
          if (row[b] & (0x80 >> k)) { if (first < 0) first = x; last = x; }
        }
      }
    }
    if (first < 0) continue;
    x1 = std::min(x1, first);
    x2 = std::max(x2, last);
    if (y1 == kEmptyBox) y1 = y;
    y2 = y;
  }
  if (x2 < 0) return;
  BoxX1 = x1; BoxY1 = y1; BoxX2 = x2; BoxY2 = y2;
}

// The flag goes up only after every value was seen at its maximum; the first gap ends the scan
// with it already false. A mask without pixels counts as not full.
void TIEMask::RecomputeFull() {
  AllSet = false;
  if (Values.empty() || Width < 1 || Height < 1) return;
  for (int32_t y = 0; y < Height; ++y) {
    const uint8_t* row = RowAddress(y);
    if (BitsPerPixel == 8) {
      for (int32_t x = 0; x < Width; ++x)
        if (row[x] != 255) return;
    } else if (BitsPerPixel == 1) {
      const int32_t whole = Width >> 3;
      for (int32_t b = 0; b < whole; ++b)
        if (row[b] != 255) return;
      const int32_t rest = Width & 7;
      if (rest) {
        // Only the used bits of the last byte are compared: at width 10 that is 0xC0, two bits, so
        // the padding does not matter.
        const uint8_t want = static_cast<uint8_t>(0xFF00 >> rest);
        if ((row[whole] & want) != want) return;
      }
    } else {
      return;
    }
  }
  AllSet = true;
}

// ---------------------------------------------------------------------------
// Polygon fill (even-odd scan lines)
// ---------------------------------------------------------------------------

namespace {

__extension__ using Int128 = __int128;

// One side of the polygon, turned to run downwards. It covers the rows from yUpper up to but not
// including yLower, so where one side ends and the next goes on downwards only one of them counts
// on that row.
struct PolyEdge {
  int64_t x;       // current x
  int64_t dx, dy;  // lower minus upper (dy > 0)
  int64_t e;       // error term
  int64_t yUpper;  // first row the edge covers
  int64_t yLower;  // first row the edge no longer covers
};

// Orders two edges starting at the same x by their slope dx/dy.
bool edgeBefore(const PolyEdge& a, const PolyEdge& b) {
  if (a.x != b.x) return a.x < b.x;
  // Cross multiplication keeps the direction of the comparison because dy is positive. The factors
  // can pass 32 bits, so their product may not fit in 64.
  return Int128(a.dx) * b.dy < Int128(b.dx) * a.dy;
}

// One row of the integer line-stepping rule.
void stepEdge(PolyEdge& ed) {
  // x moves by the whole part of dx / dy while e gathers twice the remainder. When that passes
  // half a column, x moves one more, which keeps it at the column nearest the true line. With dx =
  // 5 and dy = 3, x goes from 0 to 2, 3 and 5 while e goes to -2, 2 and 0.
  const int64_t q = ed.dx / ed.dy;
  int64_t f = 2 * ed.dx + ed.e - 2 * q * ed.dy;
  ed.x += q;
  if (f > ed.dy || f < -ed.dy) {
    if (ed.dx <= 0) {
      ed.x -= 1;
      f += 2 * ed.dy;
    } else {
      ed.x += 1;
      f -= 2 * ed.dy;
    }
  }
  ed.e = f;
}

// The state `rows` single steps leave a new edge in, without walking them:
// the error term grows by twice the remainder of dx / dy per row, and each
// time it leaves (-dy, dy] x moves one more in the slope's direction.
void advanceNewEdge(PolyEdge& ed, int64_t rows) {
  if (rows <= 0) return;
  const int64_t q = ed.dx / ed.dy, r = ed.dx - q * ed.dy;
  const Int128 drift = Int128(2) * (r < 0 ? -r : r) * rows;  // below 2^66
  const Int128 over = drift - ed.dy, span = Int128(2) * ed.dy;
  // Rounds the number of extra moves up. For dx = 5, dy = 3 and 2 rows, r is 2, drift 8 and m = (5
  // + 5) / 6 = 1, so x gains 2 + 1 = 3 and e becomes 2, the same as after two calls of stepEdge.
  const int64_t m = over <= 0 ? 0 : static_cast<int64_t>((over + span - 1) / span);
  const int64_t sign = ed.dx > 0 ? 1 : -1;
  ed.x += q * rows + sign * m;  // |q x rows| stays below |dx|
  ed.e = static_cast<int64_t>(sign * (drift - span * m));
}

}  // namespace

// On each row the crossings of the sides are kept in column order and the space between the two of
// each pair is painted. The right and bottom borders are left out, so the square (0, 0), (1, 0),
// (1, 1), (0, 1) paints exactly pixel (0, 0).
void TIEMask::FillPolygon(int32_t value, const TPoint* points, int32_t count) {
  if (!points || count < 1) return;
  const int32_t oldX1 = BoxX1, oldY1 = BoxY1, oldX2 = BoxX2, oldY2 = BoxY2;
  if (value != 0) {
    for (int32_t i = 0; i < count; ++i) {
      const int32_t x = points[i].X, y = points[i].Y;
      if (x < BoxX1) BoxX1 = x;
      // The largest coordinates are reduced by 1 because the column and row they name are not
      // painted.
      if (x > BoxX2) BoxX2 = x - 1;
      if (y < BoxY1) BoxY1 = y;
      if (y > BoxY2) BoxY2 = y - 1;
    }
    clampBox();
  }

  int64_t minY = points[0].Y, maxY = points[0].Y;
  std::vector<PolyEdge> edges;
  edges.reserve(count);
  for (int32_t i = 0; i < count; ++i) {
    TPoint a = points[i], b = points[(i + 1) % count];
    minY = std::min<int64_t>(minY, a.Y);
    maxY = std::max<int64_t>(maxY, a.Y);
    // A horizontal side adds no crossing, and dropping it keeps dy above 0 for the divisions in
    // the stepping.
    if (a.Y == b.Y) continue;
    if (b.Y < a.Y) std::swap(a, b);
    edges.push_back({a.X, int64_t(b.X) - a.X, int64_t(b.Y) - a.Y, 0, a.Y, b.Y});
  }
  // Edges sorted by upper row, so each row's new edges are a contiguous run.
  std::stable_sort(edges.begin(), edges.end(),
                   [](const PolyEdge& l, const PolyEdge& r) { return l.yUpper < r.yUpper; });

  // Only rows inside the mask are walked: edges that began above the first
  // of them enter there in the state their steps would have reached.
  const int64_t firstRow = std::max<int64_t>(minY, 0), lastRow = std::min<int64_t>(maxY, Height - 1);
  std::vector<PolyEdge> active;
  size_t next = 0;
  for (; next < edges.size() && edges[next].yUpper < firstRow; ++next) {
    PolyEdge ed = edges[next];
    if (ed.yLower <= firstRow) continue;
    advanceNewEdge(ed, firstRow - ed.yUpper);
    active.push_back(ed);
  }
  int64_t written = 0;
  for (int64_t y = firstRow; y <= lastRow; ++y) {
    if (y > firstRow) {
      // Remove finished edges and step the others.
      size_t keep = 0;
      for (size_t i = 0; i < active.size(); ++i) {
        // Rows advance one at a time, so a side is met exactly on its yLower row and leaves before
        // it could be stepped past its end.
        if (active[i].yLower == y) continue;
        stepEdge(active[i]);
        active[keep++] = active[i];
      }
      active.resize(keep);
    }
    // Crossing edges (a lasso) may have changed their order.
    std::stable_sort(active.begin(), active.end(), [](const PolyEdge& a, const PolyEdge& b) { return a.x < b.x; });
    // New sides go in after the sort, because the insertion looks for the first active side that
    // belongs further right and relies on the order. Sides starting at the same point are placed
    // by slope, as x alone does not tell which is left.
    for (; next < edges.size() && edges[next].yUpper == y; ++next) {
      const PolyEdge& ed = edges[next];
      auto pos = active.begin();
      while (pos != active.end() && !edgeBefore(ed, *pos)) ++pos;
      active.insert(pos, ed);
    }
    // Positions are held to one column beyond either edge before narrowing to int32, and SetSpan
    // drops what is outside. A pair wholly to the left gives -1 to -1 and writes nothing.
    const auto column = [&](int64_t x) { return static_cast<int32_t>(std::clamp<int64_t>(x, -1, Width)); };
    for (size_t i = 0; i + 1 < active.size(); i += 2) {
      const int32_t xl = column(active[i].x), xr = column(active[i + 1].x - 1);
      if (xr >= xl) written += SetSpan(value, xl, xr, static_cast<int32_t>(y));
    }
  }
  // A polygon that painted nothing leaves the box as it was before it, so
  // earlier polygons keep their box.
  if (written == 0) {
    BoxX1 = oldX1; BoxY1 = oldY1; BoxX2 = oldX2; BoxY2 = oldY2;
  }
}

// Each run of points between separators is filled on its own, so where two polygons overlap both
// paint and the overlap stays filled. Neighbouring separators enclose no points and are passed
// over.
void TIEMask::FillPolygons(int32_t value, const TPoint* points, int32_t count) {
  if (points && count > 0) {
    int32_t start = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (points[i].X == IEPolygonSeparator) {
        if (i > start) FillPolygon(value, points + start, i - start);
        start = i + 1;
      }
    }
    if (count > start) FillPolygon(value, points + start, count - start);
  }
  // SetSpan can only take AllSet away, so the flag is worked out anew once all polygons are in.
  RecomputeFull();
}

// ---------------------------------------------------------------------------
// Moving the selected content
// ---------------------------------------------------------------------------

void TIEMask::MoveBy(int32_t& dx, int32_t& dy, bool clipBox) {
  // FillAll can leave values without a box, so the box is rebuilt before the move is given up.
  if (HasNoSelection()) RecomputeBounds();
  if (HasNoSelection() || Values.empty()) return;
  // A caller's move may be anything up to the ends of the range: worked
  // out wide and held within int32.
  auto sat = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // Clipping trims the box to what still lands inside; otherwise the move itself is shortened,
  // which the caller sees in dx and dy. With a box of 10 to 30 and dx = -20, clipping moves only
  // 20 to 30 onto 0 to 10, while the other case sets dx to -10 and moves everything onto 0 to 20.
  if (clipBox) {
    if (int64_t(BoxX1) + dx < 0) BoxX1 = sat(-int64_t(dx));
    if (int64_t(BoxY1) + dy < 0) BoxY1 = sat(-int64_t(dy));
    if (int64_t(BoxX2) + dx >= Width) BoxX2 = sat(int64_t(Width) - 1 - dx);
    if (int64_t(BoxY2) + dy >= Height) BoxY2 = sat(int64_t(Height) - 1 - dy);
  } else {
    if (int64_t(BoxX1) + dx < 0) dx = sat(-int64_t(BoxX1));
    else if (int64_t(BoxX2) + dx >= Width) dx = sat(int64_t(Width) - 1 - BoxX2);
    if (int64_t(BoxY1) + dy < 0) dy = sat(-int64_t(BoxY1));
    else if (int64_t(BoxY2) + dy >= Height) dy = sat(int64_t(Height) - 1 - BoxY2);
  }
  if (dx == 0 && dy == 0) return;

  // Only the part of the box inside the mask is read.
  const int32_t x1 = std::max(BoxX1, 0), y1 = std::max(BoxY1, 0);
  const int32_t x2 = std::min(BoxX2, Width - 1), y2 = std::min(BoxY2, Height - 1);
  if (BitsPerPixel == 1) {
    const int32_t bw = x2 - x1 + 1, bh = y2 - y1 + 1;
    if (bw < 1 || bh < 1) {
      std::fill(Values.begin(), Values.end(), 0);
    } else {
      const int32_t blockRow = (bw + 7) >> 3;
      // The old and new places can overlap, so the content is lifted into a block of its own
      // before the mask is cleared. Values outside the box are cleared too.
      std::vector<uint8_t> block(static_cast<size_t>(blockRow) * bh + 8, 0);
      for (int32_t y = 0; y < bh; ++y)
        IECopyBits(block.data() + static_cast<size_t>(blockRow) * y, RowAddress(y1 + y), 0, RowLength, bw, x1);
      std::fill(Values.begin(), Values.end(), 0);
      for (int32_t y = 0; y < bh; ++y) {
        const int64_t ty = int64_t(y1) + y + dy, tx = int64_t(x1) + dx;
        if (ty < 0 || ty >= Height || tx < 0 || tx + bw > Width) continue;
        IECopyBits(RowAddress(static_cast<int32_t>(ty)), block.data() + static_cast<size_t>(blockRow) * y,
                   static_cast<int32_t>(tx), blockRow, bw, 0);
      }
    }
  } else if (BitsPerPixel == 8) {
    const std::vector<uint8_t> copy = Values;
    std::fill(Values.begin(), Values.end(), 0);
    for (int32_t y = y1; y <= y2; ++y) {
      const int64_t ty = int64_t(y) + dy;
      if (ty < 0 || ty >= Height) continue;
      // The copy has the same bottom-up layout, but RowAddress points into the live values, so the
      // row is worked out by hand.
      const uint8_t* src = copy.data() + static_cast<size_t>(RowLength) * (Height - 1 - y);
      uint8_t* dst = RowAddress(static_cast<int32_t>(ty));
      for (int32_t x = x1; x <= x2; ++x) {
        const int64_t tx = int64_t(x) + dx;
        if (tx >= 0 && tx < Width) dst[tx] = src[x];
      }
    }
  }
  // A move that is not zero leaves at least one cleared column or row behind, so the mask cannot
  // be full.
  AllSet = false;
  BoxX1 = sat(int64_t(BoxX1) + dx), BoxX2 = sat(int64_t(BoxX2) + dx);
  BoxY1 = sat(int64_t(BoxY1) + dy), BoxY2 = sat(int64_t(BoxY2) + dy);
  clampBox();
}

// ---------------------------------------------------------------------------
// Zoomed drawing
// ---------------------------------------------------------------------------

void TIEMask::stretchBits(int32_t destWidth, int32_t destHeight, int32_t xSrc, int32_t ySrc, int32_t srcWidth,
                          int32_t srcHeight, const TRect& part) {
  // The buffer holds only the given part, and its origin is remembered so that drawBufferGet can
  // take destination coordinates. It is reused while the size stays the same and must then be
  // cleared, because the loop below writes only pixels inside the box.
  const int32_t w = part.Right - part.Left, h = part.Bottom - part.Top;
  drawOriginX_ = part.Left;
  drawOriginY_ = part.Top;
  if (drawBufferWidth_ != w || drawBufferHeight_ != h || drawBuffer_.empty()) {
    drawBufferWidth_ = w;
    drawBufferHeight_ = h;
    drawRowLength_ = w;
    drawBuffer_.assign(static_cast<size_t>(w) * h, 0);
  } else {
    std::fill(drawBuffer_.begin(), drawBuffer_.end(), 0);
  }
  // Source pixels per destination pixel, with 14 fraction bits. Stretching 100 columns to 200
  // gives 8192, so destination column 5 reads 5 x 8192 >> 14 = 2.
  const int64_t sx = static_cast<int64_t>(static_cast<double>(srcWidth) / destWidth * 16384.0);
  const int64_t sy = static_cast<int64_t>(static_cast<double>(srcHeight) / destHeight * 16384.0);
  // Pixels outside the box count as unselected without being read, and limiting the box to the
  // mask keeps the row accesses in range.
  const int32_t bx1 = std::max(BoxX1, 0), bx2 = std::min(BoxX2, Width - 1);
  const int32_t by1 = std::max(BoxY1, 0), by2 = std::min(BoxY2, Height - 1);
  std::vector<int64_t> cols(static_cast<size_t>(w));
  for (int32_t x = 0; x < w; ++x) cols[size_t(x)] = xSrc + ((int64_t(part.Left) + x) * sx >> 14);
  for (int32_t y = 0; y < h; ++y) {
    const int64_t my = ySrc + ((int64_t(part.Top) + y) * sy >> 14);
    if (my < by1 || my > by2) continue;
    const uint8_t* row = RowAddress(static_cast<int32_t>(my));
    uint8_t* out = drawBuffer_.data() + static_cast<size_t>(drawRowLength_) * y;
    for (int32_t x = 0; x < w; ++x) {
      const int64_t mx = cols[size_t(x)];
      if (mx < bx1 || mx > bx2) continue;
      out[x] = BitsPerPixel == 1 ? ((row[mx >> 3] & (0x80 >> (mx & 7))) ? 1 : 0) : row[mx];
    }
  }
}

// There is no range check: x and y must lie in the part given to the last stretchBits call.
bool TIEMask::drawBufferGet(int32_t x, int32_t y) const {
  return drawBuffer_[static_cast<size_t>(drawRowLength_) * (y - drawOriginY_) + (x - drawOriginX_)] != 0;
}

namespace {

// The part of a destination of destWidth x destHeight placed at (xDest,
// yDest) that falls on a surface of the given size, grown by `margin`
// pixels (kept within the destination), in destination coordinates. A
// destination far larger than the surface costs only what is drawn.
TRect ShownPart(int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight, int32_t surfaceWidth,
                int32_t surfaceHeight, int32_t margin) {
  auto span = [&](int32_t at, int32_t size, int32_t surface, int32_t& lo, int32_t& hi) {
    // Worked out in 64 bits, since negating the smallest int32 would overflow. A destination 100
    // wide at -30 on a surface of 50 shows 30 to 80 without a margin and 29 to 81 with a margin of
    // 1, the end not included.
    lo = static_cast<int32_t>(std::clamp<int64_t>(-int64_t(at) - margin, 0, size));
    hi = static_cast<int32_t>(std::clamp<int64_t>(int64_t(surface) - at + margin, 0, size));
    if (hi < lo) hi = lo;
  };
  TRect r{};
  span(xDest, destWidth, surfaceWidth, r.Left, r.Right);
  span(yDest, destHeight, surfaceHeight, r.Top, r.Bottom);
  return r;
}

}  // namespace

void TIEMask::PaintInverted(TCanvas& canvas, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight,
                            int32_t xSrc, int32_t ySrc, int32_t srcWidth, int32_t srcHeight) {
  if (BitsPerPixel != 1 || HasNoSelection() || destWidth < 1 || destHeight < 1) return;
  TBitmap* bmp = canvas.Bitmap();
  if (!bmp) return;
  const TRect part = ShownPart(xDest, yDest, destWidth, destHeight, bmp->Width(), bmp->Height(), 0);
  if (part.IsEmpty()) return;
  stretchBits(destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, part);
  const int bpp = TBitmap::BitsPerPixel(bmp->PixelFormat());
  for (int32_t y = part.Top; y < part.Bottom; ++y) {
    const int32_t cy = static_cast<int32_t>(int64_t(yDest) + y);
    if (cy < 0 || cy >= bmp->Height()) continue;
    // Rows of 24 and 32 bits are inverted in place, three bytes a pixel with a fourth left as it
    // is. There a second call with the same arguments and mask restores the colours.
    uint8_t* row = (bpp == 24 || bpp == 32) ? bmp->ScanLine(cy) : nullptr;
    for (int32_t x = part.Left; x < part.Right; ++x) {
      const int32_t cx = static_cast<int32_t>(int64_t(xDest) + x);
      if (cx < 0 || cx >= bmp->Width() || !drawBufferGet(x, y)) continue;
      if (row) {
        uint8_t* p = row + static_cast<size_t>(cx) * (bpp / 8);
        p[0] = ~p[0]; p[1] = ~p[1]; p[2] = ~p[2];
      } else {
        bmp->SetPixelColor(cx, cy, bmp->PixelColor(cx, cy) ^ 0xFFFFFF);
      }
    }
  }
}

void TIEMask::PaintOutline(TCanvas& canvas, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight,
                           int32_t xSrc, int32_t ySrc, int32_t srcWidth, int32_t srcHeight, int32_t phase,
                           TColor colour1, TColor colour2) {
  if (HasNoSelection() || destWidth < 1 || destHeight < 1 || Values.empty()) return;
  const TBitmap* bmp = canvas.Bitmap();
  if (!bmp) return;
  // A pixel's outline test looks at its neighbours: one pixel around the
  // shown part is read too.
  const TRect shown = ShownPart(xDest, yDest, destWidth, destHeight, bmp->Width(), bmp->Height(), 0);
  if (shown.IsEmpty()) return;
  const TRect part = ShownPart(xDest, yDest, destWidth, destHeight, bmp->Width(), bmp->Height(), 1);
  stretchBits(destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, part);
  // Must stay the same scale as in stretchBits, as the box test below maps the same pixels back to
  // the mask.
  const int64_t sx = static_cast<int64_t>(static_cast<double>(srcWidth) / destWidth * 16384.0);
  const int64_t sy = static_cast<int64_t>(static_cast<double>(srcHeight) / destHeight * 16384.0);
  for (int32_t y = shown.Top; y < shown.Bottom; ++y) {
    const int64_t my = ySrc + ((int64_t(y) * sy) >> 14);
    for (int32_t x = shown.Left; x < shown.Right; ++x) {
      if (!drawBufferGet(x, y)) continue;
      bool outline = false;
      for (int32_t ny = y - 1; ny <= y + 1 && !outline; ++ny)
        for (int32_t nx = x - 1; nx <= x + 1; ++nx) {
          if (nx < 0 || ny < 0 || nx >= destWidth || ny >= destHeight || (nx == x && ny == y)) continue;
          if (!drawBufferGet(nx, ny)) { outline = true; break; }
        }
      // Neighbours outside the destination were passed over, so a selected pixel on the
      // destination's own edge is judged by whether it maps to a border of the box. A zoomed view
      // cut through the selection thus gets no line along the cut.
      if (!outline && (x == 0 || y == 0 || x == destWidth - 1 || y == destHeight - 1)) {
        const int64_t mx = xSrc + ((int64_t(x) * sx) >> 14);
        outline = mx == BoxX1 || mx == BoxX2 || my == BoxY1 || my == BoxY2;
      }
      if (!outline) continue;
      const int32_t cx = static_cast<int32_t>(int64_t(xDest) + x), cy = static_cast<int32_t>(int64_t(yDest) + y);
      // Dashes are four pixels long: cx + cy = 10 gives colour2 at phase 0, since 10 & 7 = 2, and
      // colour1 at phase 2, since 12 & 7 = 4. Changing the phase by one shifts the pattern by one
      // pixel.
      canvas.SetPixel(cx, cy, ((cx + cy + phase) & 7) < 4 ? colour2 : colour1);
    }
  }
}

void TIEMask::ShadeUnselected(TBitmap& bitmap, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight,
                              int32_t xSrc, int32_t ySrc, int32_t srcWidth, int32_t srcHeight) {
  if (bitmap.PixelFormat() != pf24bit || destWidth < 1 || destHeight < 1 || HasNoSelection() || Values.empty())
    return;
  // A destination wholly left of or above the bitmap shows nothing.
  if (-int64_t(xDest) >= destWidth || -int64_t(yDest) >= destHeight) return;
  if (xDest < 0) {
    // The hidden left part is cut from both rectangles in proportion, so this must come before
    // destWidth changes. At xDest = -50 with 200 destination and 100 source columns, 25 source
    // columns are skipped and the remaining 75 fill 150.
    const int32_t moved = static_cast<int32_t>(Round(-static_cast<long double>(xDest) * srcWidth / destWidth));
    xSrc += moved;
    srcWidth -= moved;
    destWidth += xDest;
    xDest = 0;
  }
  if (yDest < 0) {
    const int32_t moved = static_cast<int32_t>(Round(-static_cast<long double>(yDest) * srcHeight / destHeight));
    ySrc += moved;
    srcHeight -= moved;
    destHeight += yDest;
    yDest = 0;
  }
  if (destWidth < 1 || destHeight < 1 || srcWidth < 1 || srcHeight < 1) return;
  const TRect part = ShownPart(xDest, yDest, destWidth, destHeight, bitmap.Width(), bitmap.Height(), 0);
  if (part.IsEmpty()) return;
  stretchBits(destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, part);
  for (int32_t y = part.Top; y < part.Bottom; ++y) {
    uint8_t* row = bitmap.ScanLine(yDest + y);
    for (int32_t x = part.Left; x < part.Right; ++x) {
      // Only every second pixel, in a chequerboard, is greyed, so the picture still shows between
      // them.
      if (((x + y) & 1) == 0 && !drawBufferGet(x, y)) {
        uint8_t* p = row + static_cast<size_t>(xDest + x) * 3;
        p[0] = p[1] = p[2] = 97;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Copying through the mask
// ---------------------------------------------------------------------------

void TIEMask::CopySelectedPixels(TIEBitmap* dest, TIEBitmap* source, bool destIsBoxSized, bool sourceIsBoxSized,
                                 bool withAlpha) {
  if (!dest || !source || Values.empty() || HasNoSelection()) return;
  int32_t x1 = BoxX1, y1 = BoxY1, x2 = BoxX2, y2 = BoxY2;
  const int32_t sw = source->GetWidth(), sh = source->GetHeight();
  const int32_t dw = dest->GetWidth(), dh = dest->GetHeight();
  // A box-sized picture holds just the content of the box, with its pixel (0, 0) at the box's
  // top-left corner.
  if (sourceIsBoxSized) {
    x2 = x1 + std::min({BoxX2 - BoxX1, sw - 1, dw - 1});
    y2 = y1 + std::min({BoxY2 - BoxY1, sh - 1, dh - 1});
  }
  // Offsets of the two pictures, and the range every side can serve.
  const int32_t sox = sourceIsBoxSized ? BoxX1 : 0, soy = sourceIsBoxSized ? BoxY1 : 0;
  const int32_t dox = destIsBoxSized ? BoxX1 : 0, doy = destIsBoxSized ? BoxY1 : 0;
  x1 = std::max({x1, sox, dox, 0});
  y1 = std::max({y1, soy, doy, 0});
  // Each limit is brought into mask coordinates before the smallest is taken. With a box from
  // column 10 and a full-size destination 15 wide, columns 10 to 14 remain, which a box-sized
  // source supplies from its columns 0 to 4.
  x2 = std::min({x2, sw - 1 + sox, dw - 1 + dox, Width - 1});
  y2 = std::min({y2, sh - 1 + soy, dh - 1 + doy, Height - 1});
  if (x2 < x1 || y2 < y1) return;

  const TIEBitmapPixelFormat f = source->GetPixelFormat();
  const bool sameFormat = dest->GetPixelFormat() == f;
  // Stays 0 for ie1g, which is copied bit by bit, and for formats whose colours are not copied
  // here. The alpha step further down does not depend on it.
  int32_t bytesPerPixel = 0;
  switch (f) {
    case ie8g: case ie8p: bytesPerPixel = 1; break;
    case ieGray16: bytesPerPixel = 2; break;
    case ie24RGB: case ieCIELab: bytesPerPixel = 3; break;
    case ie32f: case ieCMYK: case ieRGB32: bytesPerPixel = 4; break;
    case ieRGB48: bytesPerPixel = 6; break;
    default: break;
  }
  if (sameFormat && (f == ie1g || bytesPerPixel > 0)) {
    TIEScanlineAccessScope readSource(*source, iesRead), writeDest(*dest, iesReadWrite);
    std::vector<uint8_t> srcRow(static_cast<size_t>(source->GetRowLength()));
    for (int32_t y = y1; y <= y2; ++y) {
      const uint8_t* mrow = RowAddress(y);
      // Working from a copy of the source row keeps writes to dest from changing pixels of this
      // row still to be read, should both be one picture.
      std::memcpy(srcRow.data(), source->Scanline(y - soy), srcRow.size());
      uint8_t* d = dest->Scanline(y - doy);
      const uint8_t* s = srcRow.data();
      bool anyFloat = false;
      for (int32_t x = x1; x <= x2; ++x) {
        const int32_t sx = x - sox, dx = x - dox;
        if (BitsPerPixel == 1) {
          if (!(mrow[x >> 3] & (0x80 >> (x & 7)))) continue;
          if (f == ie1g)
            IESetBit(d, dx, IEGetBit(s, sx));
          else
            std::memcpy(d + static_cast<size_t>(dx) * bytesPerPixel, s + static_cast<size_t>(sx) * bytesPerPixel,
                        bytesPerPixel);
          if (f == ie32f) anyFloat = true;
        } else {
          const int32_t m = mrow[x];
          if (f == ie1g) {
            if (m) IESetBit(d, dx, IEGetBit(s, sx));
          } else if (f == ie24RGB || f == ie8g || f == ie8p) {
            uint8_t* dp = d + static_cast<size_t>(dx) * bytesPerPixel;
            const uint8_t* sp = s + static_cast<size_t>(sx) * bytesPerPixel;
            // Moves the destination towards the source by m / 256: from 100 towards 200 at m = 128
            // gives 150.
            for (int32_t c = 0; c < bytesPerPixel; ++c) dp[c] = static_cast<uint8_t>(dp[c] + (((sp[c] - dp[c]) * m) >> 8));
          }
        }
      }
      // Float values below 1 make the picture no longer all opaque.
      if (anyFloat) {
        for (int32_t x = x1; x <= x2; ++x) {
          if (!(mrow[x >> 3] & (0x80 >> (x & 7)))) continue;
          float v;
          std::memcpy(&v, d + static_cast<size_t>(x - dox) * 4, 4);
          // The negated comparison makes a NaN count as not opaque too.
          if (!(v >= 1.0f)) dest->SetAllOpaque(false);
        }
      }
      if (f == ieRGB48 && BitsPerPixel == 1) {
        for (int32_t x = x1; x <= x2; ++x) {
          if (!(mrow[x >> 3] & (0x80 >> (x & 7)))) continue;
          const uint16_t* w16 = reinterpret_cast<const uint16_t*>(d + static_cast<size_t>(x - dox) * 6);
          uint16_t v[3];
          std::memcpy(v, w16, 6);
          if (v[0] != 65535 || v[1] != 65535 || v[2] != 65535) dest->SetAllOpaque(false);
        }
      }
    }
  }

  if (!withAlpha) return;
  TIEBitmap* dAlpha = dest->GetAlphaBitmap();
  if (!dAlpha) return;
  // A channel a host reallocated to another size is read with the source's rows.
  TIEBitmap* sAlpha = source->HasAlpha() ? source->GetAlphaBitmap() : nullptr;
  for (int32_t y = y1; y <= y2; ++y) {
    const uint8_t* mrow = RowAddress(y);
    std::vector<uint8_t> sa;
    if (sAlpha) {
      const uint8_t* r = sAlpha->Scanline(y - soy);
      sa.assign(r, r + sAlpha->GetWidth());
    }
    uint8_t* da = dAlpha->Scanline(y - doy);
    for (int32_t x = x1; x <= x2; ++x) {
      const size_t si = static_cast<size_t>(x - sox);
      // Without a source channel, or past its width, the pixel counts as opaque.
      const int32_t a = si < sa.size() ? sa[si] : 255;
      // Unselected pixels inside the copied rectangle become transparent in the destination. On an
      // 8-bit mask the smaller of alpha and mask value is stored, so alpha 200 under a mask value
      // of 90 gives 90.
      if (BitsPerPixel == 1)
        da[x - dox] = (mrow[x >> 3] & (0x80 >> (x & 7))) ? static_cast<uint8_t>(std::min(a, 255)) : 0;
      else
        da[x - dox] = mrow[x] ? static_cast<uint8_t>(std::min<int32_t>(a, mrow[x])) : 0;
    }
  }
  dAlpha->SetAllOpaque(false);
}
