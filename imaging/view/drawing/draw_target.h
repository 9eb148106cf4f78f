#pragma once
// What the drawing facade draws on: paths filled and stroked, pictures drawn
// with a transform, text runs, clipping, save and restore. Two targets exist:
// the Cairo canvas of a bitmap (cairo_target.h) and a recording target that
// keeps every operation for tests (recording_target.h).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "platform/types.h"

// A colour with its opacity (0 transparent .. 255 opaque), channels as bytes.
struct TDrawColor {
  uint8_t R = 0, G = 0, B = 0, A = 255;
  friend bool operator==(const TDrawColor&, const TDrawColor&) = default;
};

// A path in device pixels. Arcs are elliptic: the box (X, Y, W, H) and angles
// in degrees measured clockwise on the screen from the positive x axis, as
// the anti-aliased path gives them. An arc starts with a line from the
// current point, when there is one.
struct TDrawPath {
  enum TKind : uint8_t { pkMove, pkLine, pkArc, pkClose };
  struct TItem {
    TKind Kind = pkMove;
    double X = 0, Y = 0;          // point, or the arc box's left and top
    double W = 0, H = 0;          // arc box size
    double Start = 0, Sweep = 0;  // arc angles
    friend bool operator==(const TItem&, const TItem&) = default;
  };
  std::vector<TItem> Items;
  friend bool operator==(const TDrawPath&, const TDrawPath&) = default;

  void MoveTo(double x, double y) { Items.push_back({pkMove, x, y}); }
  void LineTo(double x, double y) { Items.push_back({pkLine, x, y}); }
  void Arc(double x, double y, double w, double h, double start, double sweep) {
    Items.push_back({pkArc, x, y, w, h, start, sweep});
  }
  void Close() { Items.push_back({pkClose}); }
  // The box every point and arc of the path lies in (arcs count whole).
  bool Bounds(double& x1, double& y1, double& x2, double& y2) const;
};

// Hatch patterns of the brushes; hsNone is a plain fill.
enum TDrawHatch : int8_t { hsNone = -1, hsHorizontal = 0, hsVertical, hsFDiagonal, hsBDiagonal, hsCross, hsDiagCross };
// Dash patterns of the pens, numbered as the pen styles psSolid .. psDashDotDot.
enum TDrawDash : uint8_t { dsSolid = 0, dsDash, dsDot, dsDashDot, dsDashDotDot };
// Line joins: 0 miter, 1 bevel, 2 round, 3 clipped miter.
enum TDrawJoin : uint8_t { djMiter = 0, djBevel, djRound, djMiterClipped };

struct TFillStyle {
  TDrawColor Color;
  TDrawHatch Hatch = hsNone;
  TDrawColor HatchBack{0, 0, 0, 0};  // behind the hatch lines
  bool EvenOdd = true;
  bool AntiAlias = false;
  friend bool operator==(const TFillStyle&, const TFillStyle&) = default;
};

struct TStrokeStyle {
  TDrawColor Color;
  double Width = 1;
  TDrawDash Dash = dsSolid;
  TDrawJoin Join = djRound;
  bool AntiAlias = false;
  // Dashes as cosmetic pens draw them (fixed lengths) instead of scaled by
  // the width.
  bool CosmeticDash = false;
  // Inverts what lies under the line instead of painting a colour.
  bool Invert = false;
  friend bool operator==(const TStrokeStyle&, const TStrokeStyle&) = default;
};

// An affine map from picture pixels to device pixels:
// x' = XX * x + XY * y + X0, y' = YX * x + YY * y + Y0.
struct TDrawTransform {
  double XX = 1, YX = 0, XY = 0, YY = 1, X0 = 0, Y0 = 0;
  friend bool operator==(const TDrawTransform&, const TDrawTransform&) = default;
};

class IDrawTarget {
public:
  virtual ~IDrawTarget() = default;
  // The class-library pen, brush and font that the facade's pen and brush
  // mirror and that text runs use.
  virtual TPen& Pen() = 0;
  virtual TBrush& Brush() = 0;
  virtual TFont& Font() = 0;

  virtual void FillPath(const TDrawPath& path, const TFillStyle& style) = 0;
  virtual void StrokePath(const TDrawPath& path, const TStrokeStyle& style) = 0;
  // Draws a 24- or 32-bit bitmap; `opacity` 0..255.
  virtual void DrawPicture(const TBitmap& picture, const TDrawTransform& transform, uint8_t opacity,
                           bool smooth) = 0;
  // A text run with the target's font, its top-left corner at (x, y); with
  // `clip` the run is cut to that rectangle.
  virtual void TextOut(int32_t x, int32_t y, const std::string& text, const TRect* clip) = 0;
  virtual TSize TextExtent(const std::string& text) = 0;
  // Cell metrics of the target's font (text layout): a target without real
  // fonts gives its text cell with four fifths above the baseline.
  virtual TTextMetric TextMetrics() {
    TTextMetric m;
    m.tmHeight = TextExtent("X").cy;
    m.tmAscent = m.tmHeight * 4 / 5;
    m.tmDescent = m.tmHeight - m.tmAscent;
    return m;
  }
  // Narrows the clipping to a rectangle (right and bottom exclusive).
  virtual void Clip(const TRect& r) = 0;
  virtual void Save() = 0;
  virtual void Restore() = 0;
};
