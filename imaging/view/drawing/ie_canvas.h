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
  void SetColor(TColor c);
  void SetTransparency(int32_t t);
  void SetWidth(float w);
  void SetStyle(TPenStyle s);
  // The class-library pen's mode: the plain path draws with it.
  void SetMode(TPenMode m);
  void SetLineJoin(uint8_t j);
  // A GDI pen object of the plain path: only its width reaches this system,
  // as the class-library pen's width.
  void SetHandle(int32_t width);

  TPen& Pen;
  TColor Color;
  int32_t Transparency = 255;
  float Width;
  TPenStyle Style;
  TPenMode Mode;
  uint8_t LineJoin = 2;
  // An anti-aliased pen is kept in step: GDI+ was active when the pen was
  // made or last changed.
  bool GdiPen = false;
};

class TIEBrush {
public:
  explicit TIEBrush(TBrush& brush);
  void SetColor(TColor c);
  void SetTransparency(int32_t t);
  void SetStyle(TBrushStyle s);

  TBrush& Brush;
  TColor Color;
  int32_t Transparency = 255;
  TColor BackColor = 0;
  int32_t BackTransparency = 0;
  TBrushStyle Style;
  // Kept in step like TIEPen::GdiPen; false for styles without an
  // anti-aliased brush.
  bool GdiBrush = false;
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
