#pragma once
// A drawing target that draws nothing and keeps every operation with its
// geometry and style, so that tests can check what a drawing pass asked for.
#include <string>
#include <vector>

#include "imaging/view/drawing/draw_target.h"

class TRecordingDrawTarget : public IDrawTarget {
public:
  enum TOpKind : uint8_t { okFill, okStroke, okPicture, okText, okClip, okSave, okRestore };
  struct TOp {
    TOpKind Kind = okFill;
    TDrawPath Path;            // okFill, okStroke
    TFillStyle Fill;           // okFill
    TStrokeStyle Stroke;       // okStroke
    TDrawTransform Transform;  // okPicture
    TSize PictureSize;         // okPicture
    uint8_t Opacity = 255;     // okPicture
    int32_t X = 0, Y = 0;      // okText
    std::string Text;          // okText
    TRect Rect;                // okClip, and okText's clip when HasClip
    bool HasClip = false;      // okText
  };

  TPen& Pen() override { return pen_; }
  TBrush& Brush() override { return brush_; }
  TFont& Font() override { return font_; }
  void FillPath(const TDrawPath& path, const TFillStyle& style) override;
  void StrokePath(const TDrawPath& path, const TStrokeStyle& style) override;
  void DrawPicture(const TBitmap& picture, const TDrawTransform& transform, uint8_t opacity, bool smooth) override;
  void TextOut(int32_t x, int32_t y, const std::string& text, const TRect* clip) override;
  // Every character 8 by 16 pixels.
  TSize TextExtent(const std::string& text) override;
  void Clip(const TRect& r) override;
  void Save() override;
  void Restore() override;

  std::vector<TOp> Ops;

private:
  TPen pen_;
  TBrush brush_;
  TFont font_;
};
