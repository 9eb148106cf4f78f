/*
 * Selects pixels whose colour is close to a seed pixel's and delivers them as mask values or as a
 * polygon. The picture is read once into a bit map of matching pixels, and later steps test single
 * bits instead of decoding colours again. The connected variants flood from the seed through that
 * map, which gives a second bit map with its bounding box; the whole-picture variant uses the
 * match map directly. The polygon variant redraws the region on a finer grid, walks its border and
 * scales the corners back to pixels.
 */
#include "imaging/core/magic_wand.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "imaging/core/pixel_utils.h"

namespace {

// One bit per pixel, rows of (width / 8) + 1 bytes.
class BitMap {
public:
  // The extra byte is spare when the width is a multiple of 8: 16 pixels take 3 bytes. Get and Set
  // check no range, so callers test x and y first.
  BitMap(int32_t w, int32_t h) : stride_(static_cast<size_t>(w) / 8 + 1), bits_(stride_ * static_cast<size_t>(h)) {}
  bool Get(int32_t x, int32_t y) const { return IEGetBit(&bits_[stride_ * static_cast<size_t>(y)], x); }
  void Set(int32_t x, int32_t y) { IESetBit(&bits_[stride_ * static_cast<size_t>(y)], x, true); }

private:
  size_t stride_;
  std::vector<uint8_t> bits_;
};

// The limit holds for each channel on its own, not for their sum: with tolerance 10, a pixel off
// by 10 in all three channels matches and one off by 11 in red alone does not.
bool matches(TRGB c, TRGB seed, int32_t tolerance) {
  return std::abs(c.r - seed.r) <= tolerance && std::abs(c.g - seed.g) <= tolerance &&
         std::abs(c.b - seed.b) <= tolerance;
}

// Which pixels match the seed, read in one pass over the rows.
BitMap matchMap(TIEBitmap& b, TRGB seed, int32_t tolerance) {
  const int32_t W = b.GetWidth(), H = b.GetHeight();
  BitMap map(W, H);
  std::vector<TRGB> row(static_cast<size_t>(W));
  TIEScanlineAccessScope reading(b, iesRead);
  for (int32_t y = 0; y < H; ++y) {
    IEReadRowColors(b, y, row.data());
    for (int32_t x = 0; x < W; ++x)
      if (matches(row[x], seed, tolerance)) map.Set(x, y);
  }
  return map;
}

// The 4-connected region around a seed, by scanline seed fill with an
// explicit stack of segments.
struct Region {
  BitMap filled;
  int32_t minX, minY, maxX, maxY;
};

// A segment is a span already handled on one row, with the direction of the row to examine next.
// Runs found there are filled and pushed in turn. The caller makes sure that (X, Y) lies in the
// picture.
Region fillRegion(TIEBitmap& b, int32_t X, int32_t Y, int32_t tolerance) {
  const int32_t W = b.GetWidth(), H = b.GetHeight();
  const BitMap match = matchMap(b, b.ReadColorAt(X, Y), tolerance);
  // The bounds start inverted, so the first filled pixel sets all four and an empty region is
  // recognised by a maximum below its minimum.
  Region r{BitMap(W, H), W, H, -1, -1};
  auto fillable = [&](int32_t x, int32_t y) { return match.Get(x, y) && !r.filled.Get(x, y); };
  auto fill = [&](int32_t x, int32_t y) {
    r.filled.Set(x, y);
    r.minX = std::min(r.minX, x);
    r.maxX = std::max(r.maxX, x);
    r.minY = std::min(r.minY, y);
    r.maxY = std::max(r.maxY, y);
  };
  struct Segment { int32_t row, left, right, dir; };
  std::vector<Segment> stack;
  stack.reserve(2 * static_cast<size_t>(W));
  stack.push_back({Y, X, X, 1});
  // Popped first, this segment examines row Y itself and goes on upwards; the one beneath it on
  // the stack later starts at Y + 1 going down.
  stack.push_back({Y + 1, X, X, -1});
  while (!stack.empty()) {
    const Segment s = stack.back();
    stack.pop_back();
    const int32_t y = s.row + s.dir;
    if (y < 0 || y >= H) continue;
    const int32_t L = s.left, R = std::min(s.right, W - 1);
    int32_t x = L;
    while (x >= 0 && fillable(x, y)) fill(x--, y);
    int32_t start = L;
    bool inRun;
    if (x == L) {
      inRun = false;
    } else {
      start = x + 1;
      // A run wider than its parent can touch unvisited pixels on the row the search came from, so
      // each overhang is sent back. With a parent of 5 to 7 and a run of 3 to 9, the spans 3 to 4
      // and 8 to 9 go back while 3 to 9 goes on.
      if (start < L) stack.push_back({y, start, L - 1, -s.dir});
      x = L + 1;
      inRun = true;
    }
    for (;;) {
      if (inRun) {
        while (x < W && fillable(x, y)) fill(x++, y);
        stack.push_back({y, start, x - 1, s.dir});
        if (x > s.right + 1) stack.push_back({y, s.right + 1, x - 1, -s.dir});
      }
      ++x;
      while (x <= R && !fillable(x, y)) ++x;
      start = x;
      if (x > R) break;
      inRun = true;
    }
  }
  return r;
}

// Chain-code steps in search order.
constexpr int32_t kStepX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
constexpr int32_t kStepY[8] = {0, -1, 0, 1, -1, -1, 1, 1};
// Codes count eighths of a turn from right through up, left and down, so entry 1, straight up, is
// code 2.
constexpr int32_t kStepCode[8] = {0, 2, 4, 6, 1, 3, 5, 7};
// Movement of each chain code.
constexpr int32_t kCodeX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int32_t kCodeY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

}  // namespace

void IEMagicWandFill(TIEBitmap* bitmap, int32_t x, int32_t y, bool maxFilter, int32_t tolerance, TIEMask* mask,
                     int32_t maskValue) {
  if (!bitmap || !mask || bitmap->IsUnallocated()) return;
  const int32_t W = bitmap->GetWidth(), H = bitmap->GetHeight();
  if (x < 0 || y < 0 || x >= W || y >= H) return;
  const Region r = fillRegion(*bitmap, x, y, tolerance);
  for (int32_t py = r.minY; py <= r.maxY; ++py)
    for (int32_t px = r.minX; px <= r.maxX; ++px) {
      if (!r.filled.Get(px, py)) continue;
      if (!maxFilter) {
        mask->SetValue(px, py, maskValue);
        continue;
      }
      // The block goes to the mask and not into the region, so the growth stays at one pixel and
      // does not feed itself.
      for (int32_t by = std::max(py - 1, 0); by <= std::min(py + 1, H - 1); ++by)
        for (int32_t bx = std::max(px - 1, 0); bx <= std::min(px + 1, W - 1); ++bx) mask->SetValue(bx, by, maskValue);
    }
}

void IEMagicWandGlobal(TIEBitmap* bitmap, int32_t x, int32_t y, int32_t tolerance, TIEMask* mask, int32_t maskValue) {
  if (!bitmap || !mask || bitmap->IsUnallocated()) return;
  const int32_t W = bitmap->GetWidth(), H = bitmap->GetHeight();
  if (x < 0 || y < 0 || x >= W || y >= H) return;
  const BitMap match = matchMap(*bitmap, bitmap->ReadColorAt(x, y), tolerance);
  for (int32_t py = 0; py < H; ++py)
    for (int32_t px = 0; px < W; ++px)
      if (match.Get(px, py)) mask->SetValue(px, py, maskValue);
}

std::vector<TPoint> IEMagicWandPolygon(TIEBitmap* bitmap, int32_t x, int32_t y, bool maxFilter, int32_t tolerance,
                                       std::string* reason) {
  std::vector<TPoint> out;
  if (reason) reason->clear();
  if (!bitmap || bitmap->IsUnallocated()) return out;
  const int32_t PW = bitmap->GetWidth(), PH = bitmap->GetHeight();
  if (x < 0 || y < 0 || x >= PW || y >= PH) return out;
  const Region r = fillRegion(*bitmap, x, y, tolerance);
  if (r.maxX < r.minX) return out;  // a negative tolerance matches nothing
  const int32_t W = r.maxX - r.minX + 1, H = r.maxY - r.minY + 1;

  // Cells of a quarter pixel with a margin of two; 1 inside the region. A
  // cell takes two bits, 16 cells a pixel of the region's box: the box is
  // bounded so that the grid stays within IEMagicWandOutlineCells.
  const int64_t GW = 4 * static_cast<int64_t>(W) + 4, GH = 4 * static_cast<int64_t>(H) + 4;
  // Dividing the limit instead of multiplying the sides keeps the test clear of overflow.
  if (GW > IEMagicWandOutlineCells / GH) {
    if (reason) *reason = "the region is too large to outline";
    return out;
  }
  // Four cells share a byte: a region of one pixel has 8 x 8 cells in 16 bytes. The values are 0
  // for empty, 1 for region, 3 for untraced boundary and 2 for boundary already traced.
  std::vector<uint8_t> grid(static_cast<size_t>((GW * GH + 3) / 4), 0);
  auto get = [&](int64_t cx, int64_t cy) -> uint8_t {
    const uint64_t i = static_cast<uint64_t>(cy * GW + cx);
    return static_cast<uint8_t>((grid[i >> 2] >> ((i & 3) * 2)) & 3);
  };
  auto set = [&](int64_t cx, int64_t cy, uint8_t v) {
    const uint64_t i = static_cast<uint64_t>(cy * GW + cx);
    uint8_t& byte = grid[i >> 2];
    const int shift = static_cast<int>(i & 3) * 2;
    byte = static_cast<uint8_t>((byte & ~(3 << shift)) | (v << shift));
  };
  // Pixel a covers the cells 4a + 2 to 4a + 5, which leaves two free cells on each side of the box
  // for the boundary.
  auto setPixel = [&](int32_t a, int32_t b) {
    for (int64_t cy = 4 * int64_t(b) + 2; cy <= 4 * int64_t(b) + 5; ++cy)
      for (int64_t cx = 4 * int64_t(a) + 2; cx <= 4 * int64_t(a) + 5; ++cx) set(cx, cy, 1);
  };
  for (int32_t b = 0; b < H; ++b)
    for (int32_t a = 0; a < W; ++a) {
      if (!r.filled.Get(a + r.minX, b + r.minY)) continue;
      if (!maxFilter) {
        setPixel(a, b);
        continue;
      }
      for (int32_t bb = std::max(b - 1, 0); bb <= std::min(b + 1, H - 1); ++bb)
        for (int32_t aa = std::max(a - 1, 0); aa <= std::min(a + 1, W - 1); ++aa) setPixel(aa, bb);
    }

  // Boundary cells (3): just outside every run of region cells, along rows and columns.
  for (int64_t cy = 0; cy < GH; ++cy)
    for (int64_t cx = 1; cx + 1 < GW; ++cx)
      if (get(cx, cy) == 1) {
        if (get(cx - 1, cy) != 1) set(cx - 1, cy, 3);
        if (get(cx + 1, cy) != 1) set(cx + 1, cy, 3);
      }
  for (int64_t cx = 0; cx < GW; ++cx)
    for (int64_t cy = 1; cy + 1 < GH; ++cy)
      if (get(cx, cy) == 1) {
        if (get(cx, cy - 1) != 1) set(cx, cy - 1, 3);
        if (get(cx, cy + 1) != 1) set(cx, cy + 1, 3);
      }

  // Start: the boundary cell nearest the top-left corner of all boundary cells.
  int64_t top = GH, left = GW;
  for (int64_t cy = 0; cy < GH; ++cy)
    for (int64_t cx = 1; cx < GW; ++cx)
      if (get(cx, cy) == 3) {
        top = std::min(top, cy);
        left = std::min(left, cx);
      }
  int64_t sx = -1, sy = -1, best = INT64_MAX;
  for (int64_t cy = 0; cy < GH; ++cy)
    for (int64_t cx = 1; cx < GW; ++cx)
      if (get(cx, cy) == 3) {
        // On equal distance the first cell in row order wins. For a single pixel, (2, 1) and (1,
        // 2) tie and (2, 1) is taken.
        const int64_t d = (cx - left) * (cx - left) + (cy - top) * (cy - top);
        if (d < best) {
          best = d;
          sx = cx;
          sy = cy;
        }
      }
  if (sx < 0) return out;

  // Trace the ring of boundary cells as a chain code.
  auto isBoundary = [&](int64_t cx, int64_t cy) {
    return cx >= 0 && cy >= 0 && cx < GW && cy < GH && get(cx, cy) == 3;
  };
  std::vector<uint8_t> chain;
  chain.reserve(8192);
  int64_t px = sx, py = sy;
  set(px, py, 2);
  int32_t current = 4;
  for (;;) {
    // A step straight on in the last direction is tried before the search, so one pass can advance
    // two cells. Walked cells are marked 2 and no longer count as boundary, which is what ends the
    // loop.
    if (isBoundary(px + kStepX[current], py + kStepY[current])) {
      px += kStepX[current];
      py += kStepY[current];
      set(px, py, 2);
      chain.push_back(static_cast<uint8_t>(kStepCode[current]));
    }
    int32_t found = -1;
    for (int32_t i = 0; i < 8 && found < 0; ++i)
      if (isBoundary(px + kStepX[i], py + kStepY[i])) found = i;
    if (found < 0) break;
    px += kStepX[found];
    py += kStepY[found];
    set(px, py, 2);
    chain.push_back(static_cast<uint8_t>(kStepCode[found]));
    current = found;
  }
  // The start cell was marked at once and cannot be found again, so the step that closes the ring
  // is added here when the trace ends beside it.
  for (int32_t i = 0; i < 8; ++i)
    if (px + kStepX[i] == sx && py + kStepY[i] == sy) {
      chain.push_back(static_cast<uint8_t>(kStepCode[i]));
      break;
    }
  grid = {};

  // Vertices in quarter pixels, a new one wherever the direction changes.
  int64_t vx = sx - 1 + 4 * int64_t(r.minX), vy = sy - 1 + 4 * int64_t(r.minY);
  std::vector<std::pair<int64_t, int64_t>> vertices{{vx, vy}};
  for (size_t i = 0; i < chain.size(); ++i) {
    const uint8_t code = chain[i];
    // The first code is compared with itself, as the start point is already in the list. A single
    // pixel at (0, 0) gives eight vertices, which scale to (0, 0), (1, 0), (1, 0), (1, 1), (1, 1),
    // (0, 1), (0, 1), (0, 0).
    if (code != chain[i == 0 ? 0 : i - 1]) vertices.emplace_back(vx, vy);
    vx += kCodeX[code];
    vy += kCodeY[code];
  }
  out.reserve(vertices.size());
  for (const auto& [qx, qy] : vertices) out.push_back(TPoint{static_cast<int32_t>(qx / 4), static_cast<int32_t>(qy / 4)});
  return out;
}
