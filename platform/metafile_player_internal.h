#pragma once
// The metafile player's device state and drawing operations, shared by the
// record decoders of the 16-bit form (metafile_wmf.cpp) and the enhanced form
// (metafile_emf.cpp). Coordinates arrive logical, go through the world
// transform, the page mapping (mapping mode, window and viewport) and the
// frame-to-destination mapping, and reach the canvas as pixels with fractions.
#include <array>
#include <cstdint>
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
enum PenStyleBits : uint32_t { kPsNull = 5, kPsStyleMask = 0xF, kPsGeometric = 0x10000 };
struct PenData {
  uint32_t style = 0;  // low four bits: solid, dash, dot, dash-dot, dash-dot-dot, null, inside frame
  double width = 0;    // logical units; 0 or cosmetic: one pixel
  bool cosmetic = true;
  uint32_t color = 0;
};
struct BrushData {
  uint32_t style = 0;  // 0 solid, 1 null, 2 hatched, other: drawn solid
  uint32_t color = 0xFFFFFF;
  uint32_t hatch = 0;
};
struct FontData {
  int32_t height = 0, width = 0, escapement = 0, weight = 400;
  bool italic = false, underline = false, strikeOut = false;
  uint8_t charset = 1;
  std::string face;  // UTF-8
};
// A region as its rectangles (left, top, right, bottom), logical units.
using RegionRects = std::vector<std::array<double, 4>>;
struct GdiObject {
  enum Kind { Pen, Brush, Font, Region, Other } kind = Other;
  PenData pen;
  BrushData brush;
  FontData font;
  RegionRects region;
};

enum MapMode { kMmText = 1, kMmLoMetric, kMmHiMetric, kMmLoEnglish, kMmHiEnglish, kMmTwips, kMmIsotropic, kMmAnisotropic };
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
  bool clockwise = false;
  Pt cur;  // current position, logical
  // Device pixels; none: the whole device. Shared, never changed in place,
  // so that saved states cost nothing however large the region.
  std::shared_ptr<const TPixelRegion> clip;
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
  void ChargeBox(double l, double t, double r, double b) const;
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
  void PatBlt(double x, double y, double w, double h, uint32_t rop);
  // Region painting: filled with a brush (the current one without), framed
  // by a brush of (w, h) logical units, or inverted.
  enum class RegionOp { Fill, Frame, Invert };
  void Region(const RegionRects& rects, RegionOp op, const BrushData* brush, double w = 0, double h = 0);
  void InvertDevice(const TRect& r);
  // Fills with the brush from a point: the area of `colour` (surface) or
  // the area bounded by `colour` (border).
  void FloodFill(Pt at, uint32_t colour, bool surface);
  void FillPolygon(const std::vector<Pt>& pts, uint32_t color);  // no outline
  // A rectangle shaded from colour `from` (at its left or top) to `to`
  // (right or bottom); colours as 0..255 red, green, blue.
  void GradientRect(double x0, double y0, double x1, double y1, const double* from, const double* to, bool vertical);
  const GdiObject* Object(uint32_t index, GdiObject::Kind kind) const;
  // A brush by index: the table's, or a stock brush; null for others.
  std::optional<BrushData> BrushAt(uint32_t index) const;
  std::optional<uint32_t> DibAverageColour(std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage);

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
  bool hadClip_;
  TRect savedClip_;
  std::shared_ptr<const TPixelRegion> savedRegion_;

  bool wmf_ = false;
  Xform base_;  // reference-device pixels to destination pixels
  double devPerMmX_ = 96 / 25.4, devPerMmY_ = 96 / 25.4;
  DcState dc_;
  std::vector<DcState> saved_;
  std::vector<std::optional<GdiObject>> objects_;
  size_t freeHint_ = 0;  // no free slot of the table lies below it
  TDrawBudget& budget_;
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
// its bits; false when the header and table do not fit.
bool SplitPackedDib(std::span<const uint8_t> dib, std::span<const uint8_t>& info, std::span<const uint8_t>& bits);

// Code page of a font character set (8-bit text of 16-bit metafiles).
int CodePageOfCharset(uint8_t charset);

}  // namespace mfplay
