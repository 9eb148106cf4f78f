#pragma once
// The drawing target over a class-library canvas: paths and pictures are
// rasterised by Cairo straight into the canvas's bitmap (24- and 32-bit
// bitmaps), text runs go through the canvas itself.
#include <vector>

#include "imaging/view/drawing/draw_target.h"

class TCairoDrawTarget : public IDrawTarget {
public:
  // The canvas must belong to a bitmap; it is not owned.
  explicit TCairoDrawTarget(TCanvas& canvas);

  TPen& Pen() override { return canvas_.Pen(); }
  TBrush& Brush() override { return canvas_.Brush(); }
  TFont& Font() override { return canvas_.Font(); }
  void FillPath(const TDrawPath& path, const TFillStyle& style) override;
  void StrokePath(const TDrawPath& path, const TStrokeStyle& style) override;
  void DrawPicture(const TBitmap& picture, const TDrawTransform& transform, uint8_t opacity, bool smooth) override;
  void TextOut(int32_t x, int32_t y, const std::string& text, const TRect* clip) override;
  TSize TextExtent(const std::string& text) override;
  TTextMetric TextMetrics() override { return canvas_.TextMetrics(); }
  void Clip(const TRect& r) override;
  void Save() override;
  void Restore() override;

  TCanvas& Canvas() { return canvas_; }
  // Bitmap pixels copied to Cairo surfaces and back so far, each counted
  // once: the work that follows what is drawn, not the bitmap's size.
  int64_t PixelsCopied() const { return copied_; }

private:
  TCanvas& canvas_;
  TRect clip_;  // always within the bitmap
  std::vector<TRect> saved_;
  int64_t copied_ = 0;
};
