#pragma once
// The drawing facade of the view components: one surface that draws lines,
// shapes and fills either anti-aliased with transparency (the "GDI+" path)
// or plain, aliased and opaque (the "GDI" path). Both paths draw on an
// IDrawTarget; text always goes through the target's class-library canvas.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/view/drawing/draw_target.h"

// --- module state: the anti-aliased renderer with a use count ---
// One more user; the renderer becomes loaded when the switch is on and it
// is available. The count rises in every case.
void LoadGdiPlus();
// One user less; at 0 a loaded renderer is released.
void UnloadGdiPlus();
bool IsGdiPlusLoaded();
// The switch is on and the renderer is loaded.
bool IsGdiPlusActive();
int32_t IEGdiPlusLoadCount();
// Switch on, not loaded, count 0: the first step of the library's start-up.
void GdiPlusModuleInit();
void GdiPlusModuleDone();
// Whether the anti-aliased renderer can be loaded at all (always on a
// system with Cairo). Hosts and tests turn it off to draw every canvas with
// the plain path; it takes effect at the next load.
void IESetGdiPlusAvailable(bool available);

class TIECanvas;

class TIEPen {
public:
  // Mirrors `pen` (not owned); takes its colour, width, style and mode.
  explicit TIEPen(TPen& pen);
  TColor Color() const { return color_; }
  void SetColor(TColor c);
  // 0 (transparent) .. 255 (opaque); values past either end hold that end.
  int32_t Transparency() const { return transparency_; }
  void SetTransparency(int32_t t);
  // 0 .. kMaxWidth; NaN holds 0, values past either end that end (an
  // infinite width made an infinite stroke).
  static constexpr float kMaxWidth = 1e6f;
  float Width() const { return width_; }
  void SetWidth(float w);
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle s);
  // The anti-aliased path's mode, taken from the class-library pen at
  // creation; SetMode changes the class-library pen's mode, with which the
  // plain path draws.
  TPenMode Mode() const { return mode_; }
  void SetMode(TPenMode m);
  // 0 miter, 1 bevel, 2 rounded, 3 clipped miter; larger values hold 3.
  uint8_t LineJoin() const { return lineJoin_; }
  void SetLineJoin(int32_t j);
  // A GDI pen object of the plain path: only its width reaches this system,
  // as the class-library pen's width.
  void SetHandle(int32_t width);
  // The class-library pen mirrored.
  TPen& Pen() const { return pen_; }
  // An anti-aliased pen is kept in step: GDI+ was active when the pen was
  // made or last changed.
  bool GdiPen() const { return gdiPen_; }

private:
  TPen& pen_;
  TColor color_;
  int32_t transparency_ = 255;
  float width_;
  TPenStyle style_;
  TPenMode mode_;
  uint8_t lineJoin_ = 2;
  bool gdiPen_ = false;
};

class TIEBrush {
public:
  explicit TIEBrush(TBrush& brush);
  TColor Color() const { return color_; }
  void SetColor(TColor c);
  // 0 (transparent) .. 255 (opaque); values past either end hold that end.
  int32_t Transparency() const { return transparency_; }
  void SetTransparency(int32_t t);
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle s);
  // The background of hatch brushes: black, fully transparent.
  TColor BackColor() const { return backColor_; }
  int32_t BackTransparency() const { return backTransparency_; }
  // The class-library brush mirrored.
  TBrush& Brush() const { return brush_; }
  // Kept in step like TIEPen::GdiPen; false for styles without an
  // anti-aliased brush.
  bool GdiBrush() const { return gdiBrush_; }

private:
  TBrush& brush_;
  TColor color_;
  int32_t transparency_ = 255;
  TColor backColor_ = 0;
  int32_t backTransparency_ = 0;
  TBrushStyle style_;
  bool gdiBrush_ = false;
};

class TIECanvas {
public:
  // Over a class-library canvas of a 24- or 32-bit bitmap; raises Exception
  // for a bitmap of another pixel format.
  explicit TIECanvas(TCanvas& canvas, bool antiAlias = true, bool useGdiPlus = true);
  // Over any target (not owned).
  explicit TIECanvas(IDrawTarget& target, bool antiAlias = true, bool useGdiPlus = true);
  ~TIECanvas();
  TIECanvas(const TIECanvas&) = delete;
  TIECanvas& operator=(const TIECanvas&) = delete;

  TIEPen& Pen() { return *pen_; }
  TIEBrush& Brush() { return *brush_; }
  TFont& GetFont() { return target_->Font(); }
  IDrawTarget& Target() { return *target_; }
  // This canvas draws on the anti-aliased path (chosen once, at creation).
  bool UseGdiPlus() const { return useGdiPlus_; }
  bool AntiAlias() const { return antiAlias_; }
  TPoint PenPos() const { return penPos_; }

  void SetPenPos(TPoint p) { MoveTo(p.X, p.Y); }
  void MoveTo(int32_t x, int32_t y);
  void LineTo(int32_t x, int32_t y);
  void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void FillRect(const TRect& r);
  void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Ellipse(const TRect& r) { Ellipse(r.Left, r.Top, r.Right, r.Bottom); }
  void RoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
  // The points 0 .. highIndex (clamped to the points given).
  void Polygon(const std::vector<TPoint>& points, int32_t highIndex);
  void Polyline(const std::vector<TPoint>& points, int32_t highIndex);
  void Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4);

  int32_t TextWidth(const std::string& text) { return target_->TextExtent(text).cx; }
  int32_t TextHeight(const std::string& text) { return target_->TextExtent(text).cy; }
  // The text layout's metrics of the current font.
  TTextMetric TextMetrics() { return target_->TextMetrics(); }
  void TextOut(int32_t x, int32_t y, const std::string& text) { target_->TextOut(x, y, text, nullptr); }
  void TextRect(const TRect& r, int32_t x, int32_t y, const std::string& text) { target_->TextOut(x, y, text, &r); }

private:
  void init(bool antiAlias, bool useGdiPlus);
  TStrokeStyle stroke() const;
  TFillStyle fill() const;
  bool strokes() const;
  bool fills() const;
  // Outline and fill of a path; the plain path shifts outlines to pixel centres.
  void strokePath(const TDrawPath& p);
  void fillPath(const TDrawPath& p);

  std::unique_ptr<IDrawTarget> ownedTarget_;
  IDrawTarget* target_;
  std::unique_ptr<TIEPen> pen_;
  std::unique_ptr<TIEBrush> brush_;
  TPoint penPos_{};
  TPoint plainPenPos_{};  // where the class-library canvas's pen would be
  bool useGdiPlus_ = false;
  bool antiAlias_ = false;
};
