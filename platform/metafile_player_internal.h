#pragma once
// The metafile player's device state and drawing operations, shared by the
// record decoders of the 16-bit form (metafile_wmf.cpp) and the enhanced form
// (metafile_emf.cpp). Coordinates arrive logical, go through the world
// transform, the page mapping (mapping mode, window and viewport) and the
// frame-to-destination mapping, and reach the canvas as pixels with fractions.
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/draw_budget.h"
#include "platform/graphics.h"
#include "platform/metafile_player.h"
#include "platform/pixel_region.h"

namespace mfplay {

// The first four bytes of a 16-bit metafile with the placeable header.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

// Raised inside one record that cannot be drawn (damaged, out of range); the
// player drops that record and goes on.
struct RecordFault {};
// Raised when the drawing's budget is spent: the playing stops.
struct BudgetSpent {};

// Throws RecordFault when the record's reader ran out of bytes.
inline void Need(const TByteReader& r) {
  if (r.Failed()) throw RecordFault{};
}

struct Pt {
  double x = 0, y = 0;
};

// x' = x m11 + y m21 + dx, y' = x m12 + y m22 + dy.
struct Xform {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  Pt Apply(Pt p) const { return {p.x * m11 + p.y * m21 + dx, p.x * m12 + p.y * m22 + dy}; }
  // This transform followed by `b`.
  Xform Then(const Xform& b) const {
    return {m11 * b.m11 + m12 * b.m21, m11 * b.m12 + m12 * b.m22, m21 * b.m11 + m22 * b.m21,
            m21 * b.m12 + m22 * b.m22, dx * b.m11 + dy * b.m21 + b.dx, dx * b.m12 + dy * b.m22 + b.dy};
  }
};

// Graphics objects as the records describe them.
enum PenStyleBits : uint32_t {
  kPsNull = 5,
  kPsStyleMask = 0xF,
  kPsEndCapSquare = 0x100,
  kPsEndCapFlat = 0x200,
  kPsEndCapMask = 0xF00,
  kPsJoinBevel = 0x1000,
  kPsJoinMiter = 0x2000,
  kPsJoinMask = 0xF000,
  kPsGeometric = 0x10000
};
struct PenData {
  // Low four bits: solid, dash, dot, dash-dot, dash-dot-dot, null, inside
  // frame; then the end cap and join bits, which only wide pens heed.
  uint32_t style = 0;
  double width = 0;    // logical units; 0 or cosmetic: one pixel
  bool cosmetic = true;
  uint32_t color = 0;
};
// A pattern brush's picture, painted one pixel for one device pixel. A
// monochrome pattern keeps its bits: at each fill clear bits take the text
// colour and set bits the background colour of that moment.
struct BrushPattern {
  bool mono = false;
  int width = 0, height = 0;
  std::vector<uint8_t> bits;             // mono: 0 or 1 a pixel, top row first
  std::shared_ptr<const TBitmap> image;  // colour: 32-bit pixels; mono: the last colouring
  uint32_t fore = 0, back = 0;           // the colours of that colouring
};
struct BrushData {
  uint32_t style = 0;  // 0 solid, 1 null, 2 hatched, 3 pattern, other: drawn solid
  uint32_t color = 0xFFFFFF;  // a pattern's average, for what cannot tile it
  uint32_t hatch = 0;
  std::shared_ptr<BrushPattern> pattern;  // style 3
};
struct FontData {
  int32_t height = 0, width = 0, escapement = 0, weight = 400;
  bool italic = false, underline = false, strikeOut = false;
  uint8_t charset = 1;
  std::string face;  // UTF-8
};
// A region as its rectangles (left, top, right, bottom), logical units.
using RegionRects = std::vector<std::array<double, 4>>;
// Palette entries as 0xFFBBGGRR: red, green, blue and the entry's flags.
using PaletteEntries = std::vector<uint32_t>;
enum PaletteFlagBits : uint32_t { kPcReserved = 1 };
struct GdiObject {
  enum Kind { Pen, Brush, Font, Region, Palette, Other } kind = Other;
  PenData pen;
  BrushData brush;
  FontData font;
  RegionRects region;
  PaletteEntries palette;
};
// The stock palette's handle: the system's default palette.
constexpr uint32_t kDefaultPaletteIndex = 0x8000000Fu;

enum MapMode { kMmText = 1, kMmLoMetric, kMmHiMetric, kMmLoEnglish, kMmHiEnglish, kMmTwips, kMmIsotropic, kMmAnisotropic };
// The physical size of a logical unit of the fixed mapping modes (x right,
// y up); 0 for the others.
inline double MillimetresPerUnit(int mapMode) {
  switch (mapMode) {
    case kMmLoMetric: return 0.1;
    case kMmHiMetric: return 0.01;
    case kMmLoEnglish: return 0.254;
    case kMmHiEnglish: return 0.0254;
    case kMmTwips: return 25.4 / 1440;
    default: return 0;
  }
}
enum TextAlignBits : uint32_t { kTaUpdateCp = 1, kTaRight = 2, kTaCenter = 6, kTaBottom = 8, kTaBaseline = 24 };
enum TextOptionBits : uint32_t { kEtoOpaque = 2, kEtoClipped = 4, kEtoGlyphIndex = 0x10 };
enum ArcKind { kArc, kArcTo, kChord, kPie };

struct DcState {
  int mapMode = kMmText;
  double winOrgX = 0, winOrgY = 0, winExtX = 1, winExtY = 1;
  double vpOrgX = 0, vpOrgY = 0, vpExtX = 1, vpExtY = 1;
  Xform world;
  PenData pen;
  BrushData brush;
  FontData font;
  uint32_t textColor = 0, bkColor = 0xFFFFFF;
  bool bkOpaque = true;
  bool winding = false;
  uint32_t textAlign = 0;
  int rop2 = 13;  // copy pen
  double miterLimit = 10;
  int32_t brushOrgX = 0, brushOrgY = 0;  // device pixels
  bool clockwise = false;
  Pt cur;  // current position, logical
  // Device pixels; none: the whole device. Shared, never changed in place,
  // so that saved states cost nothing however large the region.
  std::shared_ptr<const TPixelRegion> clip;
  uint32_t palette = kDefaultPaletteIndex;  // the logical palette selected
};

// The embedded bitmaps one playing of a metafile decoded, handed to the
// next playing of the same bytes (the charging, then the drawing) so that
// each is decoded once. A bitmap is known by where its bytes lie in the
// file, and one of palette indices also by the palette it was resolved
// with. The pixels held are bounded: past the bound a bitmap is decoded
// again when drawn.
class DecodedDibs {
public:
  explicit DecodedDibs(int64_t maxPixels) : room_(maxPixels) {}
  struct Entry {
    std::vector<uint32_t> palette;
    std::shared_ptr<TBitmap> bitmap;  // null: the bytes do not decode; only read
    int64_t pixels = 0;
  };
  // The entry for the bytes, or null; `take` removes it, for the last
  // playing that needs it.
  std::optional<Entry> Find(std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage,
                            std::span<const uint32_t> palette, bool take);
  void Keep(std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage,
            std::span<const uint32_t> palette, std::shared_ptr<TBitmap> bitmap, int64_t pixels);

private:
  using Key = std::array<uintptr_t, 5>;
  static Key KeyOf(std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage);
  std::map<Key, Entry> entries_;
  int64_t room_;
};

// How a region joins the clip (the records' numbering).
enum RegionMode { kRgnAnd = 1, kRgnOr, kRgnXor, kRgnDiff, kRgnCopy };

class Player {
public:
  Player(TCanvas& canvas, const TRect& dest, TDrawBudget& budget);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Record loops; each stops at the end record, at the end of the bytes or
  // at a record whose size cannot be walked.
  void PlayWmf(std::span<const uint8_t> data);
  void PlayEmf(std::span<const uint8_t> data);
  const TMetafilePlayResult& Result() const { return result_; }

  // A placeable 16-bit metafile whose records draw past its frame is shown
  // as other players show it: the box of what is drawn, in frame units,
  // stretched onto the destination instead of the frame. Measure() makes a
  // playing that draws nothing and gathers that box; DrawnPastFrame() is
  // the box after it when it leaves the frame, and MapDrawing() gives it to
  // the playing that draws.
  void Measure() { measuring_ = charging_ = true; }
  std::optional<std::array<double, 4>> DrawnPastFrame() const;
  void MapDrawing(const std::array<double, 4>& box) { drawnFrame_ = box; }

  // A playing that charges every record to the budget as the drawing would
  // and leaves the canvas as it was: a drawing refused for its cost is then
  // refused before any of it is drawn.
  void ChargeOnly() { charging_ = true; }
  // Embedded bitmaps are looked up in `dibs` before they are decoded, and
  // kept there when decoded; with `last`, what is found is taken out.
  void ShareDecoded(DecodedDibs& dibs, bool last) {
    dibs_ = &dibs;
    lastUse_ = last;
  }

private:
  // --- mapping
  Xform Total() const;
  Pt ToDevice(Pt logical) const;  // RecordFault beyond 32 bits
  double PenWidthPixels() const;
  double FontHeightPixels(double logical) const;
  TRect DeviceRect(double l, double t, double r, double b, bool keepOrder = false) const;
  Pt ToLogical(Pt device) const;

  // --- work: device pixels an operation may touch (the box is cut to the
  // canvas and the clip first), points laid out, glyphs drawn. BudgetSpent
  // once the budget is used up.
  void ChargeBox(double l, double t, double r, double b, bool mark = true) const;
  // While measuring: device pixels that a record draws on.
  void Mark(double l, double t, double r, double b) const;
  void ChargePath(const TCanvasPath& devicePath, double grow, bool stroke) const;
  void ChargePoints(int64_t n) const;
  void Fail(TMetafilePlayResult::TOutcome outcome, std::string reason);

  // --- shapes (logical coordinates)
  class Figure;
  void Emit(const TCanvasPath& devicePath, bool fill, bool stroke);
  void FillDevice(const TCanvasPath& path);
  void StrokeDevice(const TCanvasPath& path);
  void Poly(const std::vector<Pt>& pts, bool closed);
  void PolyPoly(const std::vector<std::vector<Pt>>& polys, bool closed);
  void Bezier(const std::vector<Pt>& pts, bool fromCurrent);
  void PolylineTo(const std::vector<Pt>& pts);
  void PolyDraw(const std::vector<Pt>& pts, const std::vector<uint8_t>& types);
  void MoveTo(Pt p);
  void LineTo(Pt p);
  void Rectangle(double l, double t, double r, double b);
  void RoundRect(double l, double t, double r, double b, double w, double h);
  void Ellipse(double l, double t, double r, double b);
  void Arc(ArcKind kind, double l, double t, double r, double b, Pt start, Pt end);
  void AngleArc(Pt center, double radius, double startDeg, double sweepDeg);
  void SetPixel(Pt p, uint32_t color);
  // `dx`: the advance of every character, logical units (the record's
  // spacing array), or null for the font's own.
  void Text(Pt at, const std::u16string& text, uint32_t options, const double* rect,
            const std::vector<double>* dx = nullptr);
  void FillRectDevice(const TRect& r, uint32_t color);
  // Whether the transforms turn or skew: bitmaps are then drawn through the
  // whole transform rather than into a rectangle of pixels.
  bool Turned() const;
  // Draws a 32-bit bitmap (alpha in its fourth byte) with its pixel (u, v)
  // at the logical point origin + u ax + v ay.
  void Place(const TBitmap& part, Pt origin, Pt ax, Pt ay, TCopyMode mode);
  // Places `part`, the pixels `src` of a bitmap whose rectangle (sx, top,
  // sw, sh) fills the logical rectangle (x, y, w, h).
  void PlaceInRect(const TBitmap& part, const TRect& src, double x, double y, double w, double h, int64_t sx,
                   int64_t top, int64_t sw, int64_t sh, TCopyMode mode);
  // Draws a device-independent bitmap (BITMAPINFO and bits) into a logical
  // rectangle with a raster operation; a source rectangle in the bitmap's
  // own coordinates (origin bottom-left for bottom-up bitmaps); with a
  // transparent colour, source pixels of that colour are not drawn.
  void Dib(double x, double y, double w, double h, int64_t sx, int64_t sy, int64_t sw, int64_t sh,
           std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage, uint32_t rop,
           std::optional<uint32_t> transparent = std::nullopt);
  // A DIB blended over the destination with a constant opacity (0..255),
  // times its own premultiplied alpha when `perPixel`.
  void AlphaDib(double x, double y, double w, double h, int64_t sx, int64_t sy, int64_t sw, int64_t sh,
                std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage, uint8_t constant,
                bool perPixel);
  // A DIB copied where the monochrome mask's bits are set, the destination
  // left where they are clear (the usual source-copy-or-keep operation).
  void MaskDib(double x, double y, double w, double h, int64_t sx, int64_t sy, std::span<const uint8_t> info,
               std::span<const uint8_t> bits, uint32_t usage, int64_t mx, int64_t my,
               std::span<const uint8_t> maskInfo, std::span<const uint8_t> maskBits);
  // The source rectangle of a DIB mapped onto the parallelogram whose
  // corners for the source's top-left, top-right and bottom-left are given,
  // drawn where the monochrome mask (when given) is set.
  void PlgDib(const std::array<Pt, 3>& corners, int64_t sx, int64_t sy, int64_t sw, int64_t sh,
              std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage, int64_t mx, int64_t my,
              std::span<const uint8_t> maskInfo, std::span<const uint8_t> maskBits);
  void PatBlt(double x, double y, double w, double h, uint32_t rop);
  // Region painting: filled with a brush (the current one without), framed
  // by a brush of (w, h) logical units, or inverted.
  enum class RegionOp { Fill, Frame, Invert };
  void Region(const RegionRects& rects, RegionOp op, const BrushData* brush, double w = 0, double h = 0);
  void InvertDevice(const TRect& r);
  // Fills with the brush from a point: the area of `colour` (surface) or
  // the area bounded by `colour` (border).
  void FloodFill(Pt at, uint32_t colour, bool surface);
  // A triangle shaded between its corners' colours (0..255 red, green,
  // blue); no outline.
  void GradientTriangle(const std::array<Pt, 3>& corners, const std::array<const double*, 3>& colours);
  // A rectangle shaded from colour `from` (at its left or top) to `to`
  // (right or bottom); colours as 0..255 red, green, blue.
  void GradientRect(double x0, double y0, double x1, double y1, const double* from, const double* to, bool vertical);
  const GdiObject* Object(uint32_t index, GdiObject::Kind kind) const;
  // A brush by index: the table's, or a stock brush; null for others.
  std::optional<BrushData> BrushAt(uint32_t index) const;
  // The selected logical palette's entries; the default palette's when the
  // selected one is gone.
  std::span<const uint32_t> LogicalPalette() const;
  // The table's palette at `index` (the default palette cannot be
  // changed); null for any other index.
  PaletteEntries* PaletteAt(uint32_t index);
  void SelectPalette(uint32_t index);
  // Entries from `start` on replaced by `entries`, those past the palette's
  // end dropped; when animating, only entries reserved for it change.
  void SetPaletteEntries(PaletteEntries& palette, uint64_t start, const PaletteEntries& entries, bool animate = false);
  void ResizePalette(PaletteEntries& palette, uint64_t count);
  // Pattern brushes: of a device-independent bitmap, or of monochrome bits
  // (rows of `stride` bytes); a grey solid brush when the pattern cannot
  // be drawn (damaged, or larger than a pattern may be).
  BrushData DibPatternBrush(std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage);
  BrushData MonoPatternBrush(std::span<const uint8_t> bits, int64_t width, int64_t height, int64_t stride,
                             bool bottomUp);
  // A monochrome DIB's pattern brush; nothing for a DIB of more colours.
  std::optional<BrushData> MonoDibPatternBrush(std::span<const uint8_t> info, std::span<const uint8_t> bits);
  BrushData PatternBrush(std::shared_ptr<BrushPattern> pattern, uint32_t average);
  // The pattern's picture for the current text and background colours.
  std::shared_ptr<const TBitmap> PatternImage(BrushPattern& pattern);

  // --- regions and the clip (device pixels)
  // The work of building and combining regions, charged to the budget.
  TPixelRegion::Work RegionWork() const;
  // Throws for a region operation that failed: BudgetSpent once the budget
  // is spent, else RecordFault (a region too large to hold).
  void Require(bool ok) const;
  TRect DeviceBounds() const;  // the canvas's bitmap
  // Logical rectangles as device pixels through the current mapping; those
  // of the reference device through the frame's.
  TPixelRegion DeviceRegion(const RegionRects& logical) const;
  TPixelRegion ReferenceRegion(const RegionRects& reference) const;
  TPixelRegion MapRegion(const RegionRects& rects, const Xform& to) const;
  // Joins a region to the clip by one of the RegionMode values; without a
  // clip, the clip stands for the whole device.
  void CombineClip(TPixelRegion region, uint32_t mode);
  void IntersectClip(const TRect& device);
  void OffsetClip(double x, double y);  // logical units
  void ExcludeClip(const TRect& device);
  void SelectClipRegion(uint32_t index);  // a region object, as it is
  void ResetClip();
  void ApplyClip();
  void Save();
  void Restore(int32_t which);

  // --- paths
  void BeginPath();
  void OpenFigure();
  void EndPath() { inPath_ = false; }
  void CloseFigure();
  void FinishPath(bool fill, bool stroke);
  void ClipToPath(uint32_t mode);

  // --- objects
  void ResizeTable(size_t n) {
    objects_.assign(n, std::nullopt);
    freeHint_ = 0;
  }
  void CreateFirstFree(GdiObject obj);
  void CreateAt(uint32_t index, GdiObject obj);
  void Select(uint32_t index);
  void Delete(uint32_t index);

  // --- record decoders
  void WmfRecord(uint16_t function, TByteReader& r);
  void EmfRecord(uint32_t type, TByteReader& r, std::span<const uint8_t> record);
  void EmfHeader(TByteReader& r);
  void EmfText(TByteReader& r, std::span<const uint8_t> record, bool wide);
  void EmfPolyText(TByteReader& r, std::span<const uint8_t> record, bool wide);
  // One EMRTEXT: reference point, string, options, rectangle, spacing.
  void EmfTextEntry(TByteReader& r, std::span<const uint8_t> record, bool wide);

  TCanvas& canvas_;
  TRect dest_;
  // The canvas's own state, put back afterwards.
  TPen savedPen_;
  TBrush savedBrush_;
  TFont savedFont_;
  TCopyMode savedCopyMode_;
  TPoint savedBrushOrigin_;
  bool hadClip_;
  TRect savedClip_;
  std::shared_ptr<const TPixelRegion> savedRegion_;
  TDrawBudget* savedBudget_ = nullptr;

  bool wmf_ = false;
  Xform base_;  // reference-device pixels (16-bit form: frame units) to destination pixels
  double devPerMmX_ = 96 / 25.4, devPerMmY_ = 96 / 25.4;  // of the same units
  // 16-bit form: frame units in a pixel of the picture at its natural size,
  // the unit of its viewport records.
  double frameUnitsPerPixel_ = 1;
  bool measuring_ = false;
  bool charging_ = false;
  mutable std::array<double, 4> drawn_{INFINITY, INFINITY, -INFINITY, -INFINITY};  // device pixels
  std::array<double, 4> frame_{};  // left, top, right, bottom of the 16-bit form's frame
  std::optional<std::array<double, 4>> drawnFrame_;
  DcState dc_;
  std::vector<DcState> saved_;
  std::vector<std::optional<GdiObject>> objects_;
  size_t freeHint_ = 0;  // no free slot of the table lies below it
  int64_t patternPixels_ = 0;  // decoded by the pattern brushes so far
  TDrawBudget& budget_;
  DecodedDibs* dibs_ = nullptr;
  bool lastUse_ = false;
  TMetafilePlayResult result_;
  bool inPath_ = false;
  bool widened_ = false;  // the path stands for its outline drawn with the pen
  TCanvasPath path_;
};

// The fields of a logical font before its face name: 32-bit sizes in the
// enhanced form, 16-bit in the other. RecordFault when the record is short.
inline void ReadLogFont(TByteReader& r, FontData& f, bool wide) {
  auto next = [&] { return wide ? r.I32LE() : int32_t(r.I16LE()); };
  f.height = next();
  f.width = next();
  f.escapement = next();
  next();  // orientation
  f.weight = next();
  f.italic = r.U8();
  f.underline = r.U8();
  f.strikeOut = r.U8();
  f.charset = r.U8();
  r.Skip(4);  // precisions, quality, pitch and family
  Need(r);
}

// Splits a packed DIB (header, colour table, bits) into its BITMAPINFO and
// its bits; false when the header and table do not fit. With usage 1 the
// colour table holds 16-bit palette indices.
bool SplitPackedDib(std::span<const uint8_t> dib, std::span<const uint8_t>& info, std::span<const uint8_t>& bits,
                    uint32_t usage = 0);

// The system's default palette: the twenty colours every device shows.
std::span<const uint32_t> DefaultPalette();

// Reads `count` palette entries (red, green, blue, flags) of a record.
PaletteEntries ReadPaletteEntries(TByteReader& r, uint64_t count);

// Code page of a font character set (8-bit text of 16-bit metafiles).
int CodePageOfCharset(uint8_t charset);

}  // namespace mfplay
