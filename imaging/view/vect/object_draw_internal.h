#pragma once
// Helpers shared by the drawers of vector objects.
#include <climits>
#include <cstring>

#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/geometry/geometry.h"
#include "imaging/view/vect/objects.h"
#include "platform/runtime.h"

namespace vectdraw {

// Truncation of a computed coordinate; NaN and huge values never reach an
// integer cast (coordinates and scales may come from a file).
inline int32_t Tr(double v) { return TruncClamp(v, INT32_MIN / 4, INT32_MAX / 4); }

inline void Grow(TRect& r, int32_t x, int32_t y) { IEExtendRectToPoint(r, x, y); }

// The canvas's font is put back as it was when the scope ends.
class TFontScope {
public:
  explicit TFontScope(TIECanvas& c) : font_(c.GetFont()) { saved_.Assign(&font_); }
  ~TFontScope() { font_.Assign(&saved_); }
  TFontScope(const TFontScope&) = delete;
  TFontScope& operator=(const TFontScope&) = delete;

private:
  TFont& font_;
  TFont saved_;
};

inline TLogFontA ToLogFont(const TIELogFont& f) {
  TLogFontA lf;
  std::memcpy(&lf, f.data(), sizeof lf);
  lf.lfFaceName[31] = 0;
  return lf;
}

// Lays out and draws a memo's formatted text in its box, whose top-left
// corner is (x1, y1) on the canvas.
void DrawMemoObject(TIECanvas& c, int32_t x1, int32_t y1, TIEVObject& o, double zy, bool drawingAlpha);

inline constexpr int32_t kUnsetPoint = -1000000;
// A graduated ruler that would need more ticks than this (a scale of a file
// gone wild) draws none rather than stalling the drawing.
inline constexpr double kMaxRulerTicks = 100000;
inline constexpr size_t kLogFontQualityAt = 26;

}  // namespace vectdraw
