#pragma once
// Decorations of the view drawn on a canvas: bevel frames, text and
// information boxes, drop-shadow strips and soft shadows.
#include <cstdint>
#include <string>

#include "imaging/view/drawing/ie_canvas.h"
#include "platform/graphics.h"

// Left and top edges in `light`, bottom and right in `dark`, one pixel wide.
void IEDrawBevelFrame(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor light, TColor dark);
// The same lines through the facade's pen (its width kept).
void IEDrawBevelFrameIE(TIECanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor light, TColor dark);
// A framed text box held inside (0, 0)..(maxX, maxY) where it fits;
// `saveBitmap` receives what the box covers of that area and the canvas,
// from (max(x, 0), max(y, 0)), so the caller can put it back there.
void IEDrawTextBox(TCanvas& canvas, int32_t& x, int32_t& y, const std::string& text, const TFont& font,
                   const TBrush& brush, TBitmap& saveBitmap, int32_t maxX, int32_t maxY, TColor light, TColor dark);
// The half-transparent yellow information box, as wide as the wider of
// `text` and `widthText`.
void IEDrawInfoBox(TCanvas& canvas, int32_t& x, int32_t& y, const std::string& text, const std::string& widthText);
// Drop-shadow strips of a framed picture: kind 1 flat (brush), 2 darkening,
// 3 gray ramp; `bitmap` is the 24-bit bitmap behind the canvas, or nullptr.
void IEDrawShadowVertical(TCanvas& canvas, TBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          int32_t kind);
void IEDrawShadowHorizontal(TCanvas& canvas, TBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            int32_t kind);
// A blurred shadow around the rectangle on a 24-bit bitmap.
void IEDrawSoftShadow(TBitmap& bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom);
