#pragma once
// Drawing one TBitmap32 onto another: the clipped block transfer with its
// four draw modes, and the nearest-neighbour stretch between rectangles.
#include "platform/keep_alive.h"
#include "watermark/bitmap32.h"

// Selects the coordinate mapping of the stretches; true from start.
extern bool EdgeMapping;

// A pixel-combine handler may resize either bitmap of a pass. The guard keeps
// the pixels it replaces alive for the length of the pass, and the pass stops
// after the first handler that left either bitmap changed.
class TPassGuard {
public:
  TPassGuard(const TBitmap32& dst, const TBitmap32& src)
      : dst_(dst), src_(src), dBits_(dst.Bits()), sBits_(src.Bits()), dw_(dst.Width()), dh_(dst.Height()),
        sw_(src.Width()), sh_(src.Height()) {}
  TPassGuard(const TPassGuard&) = delete;
  TPassGuard& operator=(const TPassGuard&) = delete;
  bool Moved() const {
    return dst_.Bits() != dBits_ || src_.Bits() != sBits_ || dst_.Width() != dw_ || dst_.Height() != dh_ ||
           src_.Width() != sw_ || src_.Height() != sh_;
  }

private:
  TKeepAlive::TScope scope_;
  const TBitmap32& dst_;
  const TBitmap32& src_;
  const TColor32* dBits_;
  const TColor32* sBits_;
  int dw_, dh_, sw_, sh_;
};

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
