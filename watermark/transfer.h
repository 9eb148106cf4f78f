#pragma once
// Drawing one TBitmap32 onto another: the clipped block transfer with its
// four draw modes, and the nearest-neighbour stretch between rectangles.
#include "watermark/bitmap32.h"

// Selects the coordinate mapping of the stretches; true from start.
extern bool EdgeMapping;

// Raises EBitmapException "Destination bitmap is nil" / "Source bitmap is nil".
void RequireBitmaps(const TBitmap32* dst, const TBitmap32* src);

// No checks: dstRect is non-empty and inside dst, and the same-sized source
// rectangle at (srcX, srcY) inside src.
void TransferRows(TBitmap32& dst, const TRect& dstRect, const TBitmap32& src, int srcX, int srcY,
                  TDrawMode combineOp, const TPixelCombineEvent& combineCallBack);

// The general, clipped transfer of srcRect of src to (dstX, dstY) of dst.
// Reports the unclipped target rectangle through dst.AreaChanged.
void TransferRect(TBitmap32* dst, int dstX, int dstY, TRect dstClip, const TBitmap32* src, TRect srcRect,
                  TDrawMode combineOp, const TPixelCombineEvent& combineCallBack);

// Nearest-neighbour stretch of srcRect onto dstRect, clipped by dstClip.
// Raises Exception "Invalid SrcRect" for a source rectangle outside src.
void StretchPointSample(TBitmap32& dst, TRect dstRect, TRect dstClip, const TBitmap32& src, TRect srcRect,
                        TDrawMode combineOp, const TPixelCombineEvent& combineCallBack);
