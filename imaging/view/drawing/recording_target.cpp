/*
 * Turns each drawing call into one record appended to Ops, so the list holds the pass in call
 * order. A record starts from the defaults with its kind set, and the call then fills in the
 * fields that kind uses.
 */
#include "imaging/view/drawing/recording_target.h"

namespace {
TRecordingDrawTarget::TOp MakeOp(TRecordingDrawTarget::TOpKind kind) {
  TRecordingDrawTarget::TOp op;
  op.Kind = kind;
  return op;
}
}  // namespace

void TRecordingDrawTarget::FillPath(const TDrawPath& path, const TFillStyle& style) {
  TOp op = MakeOp(okFill);
  op.Path = path;
  op.Fill = style;
  Ops.push_back(std::move(op));
}

void TRecordingDrawTarget::StrokePath(const TDrawPath& path, const TStrokeStyle& style) {
  TOp op = MakeOp(okStroke);
  op.Path = path;
  op.Stroke = style;
  Ops.push_back(std::move(op));
}

// Just the picture's size is kept, not its pixels, and the smoothing flag is dropped: calls that
// differ in these alone leave equal records.
void TRecordingDrawTarget::DrawPicture(const TBitmap& picture, const TDrawTransform& transform, uint8_t opacity,
                                       bool) {
  TOp op = MakeOp(okPicture);
  op.Transform = transform;
  op.PictureSize = {picture.Width(), picture.Height()};
  op.Opacity = opacity;
  Ops.push_back(std::move(op));
}

void TRecordingDrawTarget::TextOut(int32_t x, int32_t y, const std::string& text, const TRect* clip) {
  TOp op = MakeOp(okText);
  op.X = x;
  op.Y = y;
  op.Text = text;
  // A null clip leaves HasClip false and Rect at its default.
  if (clip) {
    op.Rect = *clip;
    op.HasClip = true;
  }
  Ops.push_back(std::move(op));
}

// Counts bytes and records nothing: "abc" is 24 wide, a two-byte UTF-8 character 16.
TSize TRecordingDrawTarget::TextExtent(const std::string& text) {
  return {static_cast<int32_t>(text.size() * 8), 16};
}

void TRecordingDrawTarget::Clip(const TRect& r) {
  TOp op = MakeOp(okClip);
  op.Rect = r;
  Ops.push_back(std::move(op));
}

void TRecordingDrawTarget::Save() { Ops.push_back(MakeOp(okSave)); }
void TRecordingDrawTarget::Restore() { Ops.push_back(MakeOp(okRestore)); }
