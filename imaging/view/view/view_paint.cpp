// Putting the view on its window: the back buffer copied to the window
// bitmap with the outlines, the version caption and the information box
// over it; and the background styles around and under the picture.
#include "imaging/view/view/view_paint.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "imaging/core/defs.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/view/drawing/decorations.h"
#include "imaging/view/view/image_view.h"
#include "platform/byte_reader.h"
#include "platform/held_changes.h"

bool GradientFillRect(TCanvas& canvas, const TRect& rect, TColor color1, TColor color2, bool vertical) {
  const TRGB a = IEColorToRGB(color1), b = IEColorToRGB(color2);
  const int32_t from = vertical ? rect.Top : rect.Left, to = vertical ? rect.Bottom : rect.Right;
  const int64_t span = int64_t(to) - from;
  if (span <= 0 || rect.Right <= rect.Left || rect.Bottom <= rect.Top) return true;
  const TPen keep = canvas.Pen();
  canvas.Pen().Mode = pmCopy;
  canvas.Pen().Style = psSolid;
  canvas.Pen().Width = 1;
  auto mix = [span](uint8_t p, uint8_t q, int64_t i) {
    return static_cast<uint8_t>(p + (int64_t(q) - p) * i / std::max<int64_t>(span - 1, 1));
  };
  // Only the lines within the canvas's drawable box, each in the colour it
  // has on the whole gradient: a host's area may be 2^29 lines long.
  const TRect clip = canvas.ClipRect();
  const int64_t first = std::max<int64_t>(0, int64_t(vertical ? clip.Top : clip.Left) - from);
  const int64_t end = std::min<int64_t>(span, int64_t(vertical ? clip.Bottom : clip.Right) - from);
  for (int64_t i = first; i < end; ++i) {
    canvas.Pen().Color = RGB(mix(a.r, b.r, i), mix(a.g, b.g, i), mix(a.b, b.b, i));
    const int32_t at = static_cast<int32_t>(from + i);
    if (vertical) {
      canvas.MoveTo(rect.Left, at);
      canvas.LineTo(rect.Right, at);
    } else {
      canvas.MoveTo(at, rect.Top);
      canvas.LineTo(at, rect.Bottom);
    }
  }
  canvas.Pen().Assign(&keep);
  return true;
}

namespace {

void FillArea(TCanvas& canvas, const TRect& r, TColor color, TBrushStyle style) {
  const TBrush keep = canvas.Brush();
  canvas.Brush().Color = color;
  canvas.Brush().Style = style;
  canvas.FillRect(r);
  canvas.Brush().Assign(&keep);
}

// The second colour of the chessboard and diagonals. A system colour is
// complemented as its number, before it is looked up: the usual button-face
// background gives a near white, not a near black. A plain colour keeps its
// own complement; taken as a number, it would name a system colour (black
// on a black background).
TColor ComplementColor(TColor color) {
  if (color < 0) return static_cast<TColor>(~static_cast<uint32_t>(color));
  return static_cast<TColor>(~static_cast<uint32_t>(color) & 0xFFFFFF);
}

void Chessboard(TCanvas& canvas, TBitmap* bitmap, TColor color, int32_t x, int32_t y, int32_t width, int32_t height,
                int32_t size, TBrushStyle brushStyle) {
  if (width <= 0 || height <= 0) return;
  size = std::max(size, 1);
  const TColor other = ComplementColor(color);
  if (bitmap && bitmap->PixelFormat() == pf24bit && brushStyle == bsSolid && bitmap->Width() > 0 &&
      bitmap->Height() > 0) {
    const TRGB c1 = IEColorToRGB(color), c2 = IEColorToRGB(other);
    const int32_t x1 = std::max(x, 0), x2 = static_cast<int32_t>(std::min<int64_t>(int64_t(x) + width, bitmap->Width()));
    // Only the rows on the bitmap: a board reaching far past it costs
    // nothing, and rows below it never land on its last row.
    const int32_t r1 = static_cast<int32_t>(std::max<int64_t>(0, -int64_t(y)));
    const int32_t r2 = static_cast<int32_t>(std::min<int64_t>(height, int64_t(bitmap->Height()) - y));
    for (int32_t r = r1; r < r2; ++r) {
      auto* line = reinterpret_cast<TRGB*>(bitmap->ScanLine(y + r));
      const bool bandOdd = (r / size) % 2 != 0;
      for (int32_t c = x1; c < x2; ++c) {
        const bool odd = (((c - x) / size) % 2 != 0) != bandOdd;
        line[c] = odd ? c2 : c1;
      }
    }
    return;
  }
  // Only the squares within the canvas's drawable box, each keeping the
  // colour it has on the whole board.
  const TRect clip = canvas.ClipRect();
  const int64_t firstRow = std::max<int64_t>(0, (int64_t(clip.Top) - y) / size);
  const int64_t firstCol = std::max<int64_t>(0, (int64_t(clip.Left) - x) / size);
  const int64_t bottom = std::min<int64_t>(int64_t(y) + height, clip.Bottom);
  const int64_t right = std::min<int64_t>(int64_t(x) + width, clip.Right);
  // Many small squares (a host's hatched squares of one pixel make two
  // million a window, each a fill of its own): each colour is filled once
  // over the whole box, the second into a copy of what lies there, and each
  // pixel of the second colour's squares is taken from that copy. Fills are
  // of whole pixels, so every pixel comes out as its square's fill made it.
  const int64_t boxLeft = std::max<int64_t>(x, clip.Left), boxTop = std::max<int64_t>(y, clip.Top);
  TBitmap* on = canvas.Bitmap();
  if (on && (on->PixelFormat() == pf24bit || on->PixelFormat() == pf32bit) && right > boxLeft && bottom > boxTop &&
      ((right - boxLeft) / size + 2) * ((bottom - boxTop) / size + 2) > 1024) {
    const int bpp = on->PixelFormat() == pf32bit ? 4 : 3;
    const int32_t bw = int32_t(right - boxLeft), bh = int32_t(bottom - boxTop);
    TBitmap second;
    second.SetPixelFormat(on->PixelFormat());
    second.SetSize(bw, bh);
    for (int32_t r = 0; r < bh; ++r)
      std::memcpy(second.ScanLine(r), on->ScanLine(int32_t(boxTop) + r) + size_t(boxLeft) * bpp, size_t(bw) * bpp);
    second.Canvas().AntiAlias = canvas.AntiAlias;
    second.Canvas().BrushOrigin = Point(int32_t(canvas.BrushOrigin.X - boxLeft), int32_t(canvas.BrushOrigin.Y - boxTop));
    FillArea(second.Canvas(), Rect(0, 0, bw, bh), other, brushStyle);
    const TRect box{int32_t(boxLeft), int32_t(boxTop), int32_t(right), int32_t(bottom)};
    FillArea(canvas, box, color, brushStyle);
    // The square at the board's corner, and every other one from it, takes
    // the second colour.
    for (int32_t r = 0; r < bh; ++r) {
      const int64_t py = boxTop + r, band = (py - y) / size;
      uint8_t* row = on->ScanLine(int32_t(py)) + size_t(boxLeft) * bpp;
      const uint8_t* from = second.ScanLine(r);
      for (int32_t c = 0; c < bw; ++c) {
        const int64_t px = boxLeft + c;
        if ((band + (px - x) / size) % 2 == 0 && canvas.PtVisible(int32_t(px), int32_t(py)))
          std::memcpy(row + size_t(c) * bpp, from + size_t(c) * bpp, size_t(bpp));
      }
    }
    return;
  }
  bool bandOther = firstRow % 2 == 0;
  for (int64_t top = y + firstRow * size; top < bottom; top += size, bandOther = !bandOther) {
    bool useOther = (firstCol % 2 == 0) == bandOther;
    for (int64_t left = x + firstCol * size; left < right; left += size, useOther = !useOther) {
      const TRect sq{static_cast<int32_t>(left), static_cast<int32_t>(top),
                     static_cast<int32_t>(std::min<int64_t>(left + size, int64_t(x) + width)),
                     static_cast<int32_t>(std::min<int64_t>(top + size, int64_t(y) + height))};
      FillArea(canvas, sq, useOther ? other : color, brushStyle);
    }
  }
}

void SunkenEdge(TCanvas& canvas, const TRect& r) {
  TPen& pen = canvas.Pen();
  const TPen keep = pen;
  pen.Mode = pmCopy;
  pen.Style = psSolid;
  pen.Width = 1;
  auto frame = [&](const TRect& f, TColor light, TColor dark) {
    pen.Color = dark;
    canvas.MoveTo(f.Left, f.Bottom - 1);
    canvas.LineTo(f.Left, f.Top);
    canvas.LineTo(f.Right - 1, f.Top);
    pen.Color = light;
    canvas.LineTo(f.Right - 1, f.Bottom - 1);
    canvas.LineTo(f.Left - 1, f.Bottom - 1);
  };
  frame(r, clBtnHighlight, clBtnShadow);
  frame({r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1}, cl3DLight, cl3DDkShadow);
  pen.Assign(&keep);
}

void DrawWallPaper(TCanvas& canvas, TPicture* picture, TIEWallPaperStyle style, int32_t width, int32_t height) {
  if (!picture || !picture->Graphic()) return;
  TGraphic& g = *picture->Graphic();
  switch (style) {
    case iewoNormal: canvas.Draw(0, 0, g); break;
    case iewoStretch: canvas.StretchDraw(Rect(0, 0, width, height), g); break;
    case iewoTile: {
      // The tiles step by the size the graphic has at the start: a host's
      // graphic whose Draw changes its size (to none) would never advance.
      const int64_t gw = g.Width(), gh = g.Height();
      if (gw <= 0 || gh <= 0) return;
      // Its Draw may also free the graphic, or the view and the bitmap this
      // canvas draws into: the tiling ends there.
      const std::weak_ptr<void> graphicLife = g.LifeToken();
      const bool onBitmap = canvas.Bitmap() != nullptr;
      const std::weak_ptr<void> canvasLife = onBitmap ? canvas.Bitmap()->LifeToken() : std::weak_ptr<void>();
      // Tiles past the canvas's drawable box would show nothing.
      const TRect clip = canvas.ClipRect();
      const int64_t h = std::min<int64_t>(height, clip.Bottom), w = std::min<int64_t>(width, clip.Right);
      for (int64_t ty = 0; ty < h; ty += gh)
        for (int64_t tx = 0; tx < w; tx += gw) {
          canvas.Draw(int32_t(tx), int32_t(ty), g);
          if (graphicLife.expired() || (onBitmap && canvasLife.expired())) return;
        }
      break;
    }
  }
}

}  // namespace

void TDudarEzView::PaintBackgroundTo(TCanvas& canvas, TBitmap* bitmap, TIEBackgroundStyle style, TColor color,
                                     int32_t x, int32_t y, int32_t width, int32_t height, int32_t left, int32_t top,
                                     int32_t right, int32_t bottom, int32_t chessSize, TBrushStyle chessBrushStyle,
                                     TColor gradientEnd, TPicture* wallPaper, TIEWallPaperStyle wallPaperStyle) {
  // A host may pass any place: each is held where the edges drawn around
  // the picture (a few pixels out) stay within int32.
  x = IEHostCoord(x), y = IEHostCoord(y), left = IEHostCoord(left), top = IEHostCoord(top);
  right = IEHostCoord(right), bottom = IEHostCoord(bottom);
  width = std::min(width, kHostCoordLimit), height = std::min(height, kHostCoordLimit);
  const TRect area{x, y, static_cast<int32_t>(std::min<int64_t>(int64_t(x) + width, INT32_MAX)),
                   static_cast<int32_t>(std::min<int64_t>(int64_t(y) + height, INT32_MAX))};
  const bool picture2x2 = right - left >= 2 && bottom - top >= 2;
  switch (style) {
    case iebsSolid: FillArea(canvas, area, color, bsSolid); break;
    case iebsHorizontal: FillArea(canvas, area, color, bsHorizontal); break;
    case iebsVertical: FillArea(canvas, area, color, bsVertical); break;
    case iebsFDiagonal: FillArea(canvas, area, color, bsFDiagonal); break;
    case iebsBDiagonal: FillArea(canvas, area, color, bsBDiagonal); break;
    case iebsCross: FillArea(canvas, area, color, bsCross); break;
    case iebsDiagCross: FillArea(canvas, area, color, bsDiagCross); break;
    case iebsChessboard: Chessboard(canvas, bitmap, color, x, y, width, height, chessSize, chessBrushStyle); break;
    case iebsDiagonals: {
      FillArea(canvas, area, color, bsSolid);
      const TPen keep = canvas.Pen();
      canvas.Pen().Color = ComplementColor(color);
      canvas.Pen().Style = psSolid;
      canvas.Pen().Mode = pmCopy;
      canvas.Pen().Width = 1;
      canvas.MoveTo(area.Left, area.Top);
      canvas.LineTo(area.Right, area.Bottom);
      canvas.MoveTo(area.Right, area.Top);
      canvas.LineTo(area.Left, area.Bottom);
      canvas.Pen().Assign(&keep);
      break;
    }
    case iebsCropped:
      FillArea(canvas, area, clBtnFace, bsSolid);
      if (picture2x2)
        SunkenEdge(canvas, {left - IEEdgeWidth, top - IEEdgeHeight, right + IEEdgeWidth, bottom + IEEdgeHeight});
      break;
    case iebsCropShadow:
      FillArea(canvas, area, color, bsSolid);
      if (picture2x2) {
        IEDrawShadowVertical(canvas, bitmap, right, top, right + 5, bottom + 3, 2);
        IEDrawShadowHorizontal(canvas, bitmap, left, bottom, right + 4, bottom + 5, 2);
      }
      break;
    case iebsGradient: GradientFillRect(canvas, area, color, gradientEnd, true); break;
    case iebsSoftShadow:
      if (!bitmap || bitmap->PixelFormat() != pf24bit) break;
      FillArea(canvas, area, color, bsSolid);
      if (picture2x2) IEDrawSoftShadow(*bitmap, left, top, right, bottom);
      break;
    case iebsPhotoLike: {
      FillArea(canvas, area, 0xB0B0B0, bsSolid);
      const TPen keepPen = canvas.Pen();
      const TBrush keepBrush = canvas.Brush();
      canvas.Pen().Mode = pmCopy;
      canvas.Pen().Width = 1;
      canvas.Pen().Style = psSolid;
      canvas.Pen().Color = clBlack;
      canvas.Brush().Style = bsClear;
      canvas.Rectangle(left - 1, top - 1, right + 1, bottom + 1);
      canvas.Pen().Assign(&keepPen);
      canvas.Brush().Assign(&keepBrush);
      Chessboard(canvas, bitmap, color, left, top, right - left, bottom - top, chessSize, chessBrushStyle);
      break;
    }
  }
  DrawWallPaper(canvas, wallPaper, wallPaperStyle, width, height);
}

// ---------------------------------------------------------------------------
// Paint
// ---------------------------------------------------------------------------
void TDudarEzView::BlitBackBuffer(const TRect& rect) {
  if (!HasParentWindow() && !OffScreen) return;
  // The draw's handlers may free the view.
  const std::weak_ptr<char> alive = alive_;
  const int32_t w = std::max(GetClientWidthForView(), 1), h = std::max(GetClientHeightForView(), 1);
  // Pictures of another size are new ones: a paint further out, whose
  // handler resized the view and painted it again, may still draw into the
  // old ones, which stay alive until the outermost call returns.
  if (BackBuffer->Width() != w || BackBuffer->Height() != h || BackBuffer->PixelFormat() != ie24RGB) {
    BackBufferDirty = true;
    auto fresh = std::make_unique<TIEBitmap>();
    // A window larger than any picture the library makes (a host's vast
    // client area) is refused as one the memory cannot hold: its buffers
    // would cost gigabytes, and minutes to draw, for pixels no screen shows.
    if (!IEPixelBudget(w, h) || !fresh->Allocate(w, h, ie24RGB))
      throw EOutOfMemory("The view's back buffer cannot be allocated");
    ReleasePicture(std::exchange(BackBuffer, std::move(fresh)));
  }
  if (BackBufferDirty) {
    {
      // A host may watch the back buffer's class-library bitmap (and its
      // font, pen and brush): it hears of the view's drawing once, when the
      // picture is drawn, not of each primitive, and nothing of the tools
      // the view sets for a moment and puts back. The drawing keeps the
      // buffer in that bitmap (the background is painted on its canvas): it
      // is made first, so that a host who finds it amid a paint at a new
      // size hears of that paint too.
      BackBuffer->GetCanvas();
      TBitmap* store = BackBuffer->Location() == ieTBitmap ? BackBuffer->BitmapStore() : nullptr;
      THeldChanges held(store);
      std::optional<TQuietCanvasTools> quiet;
      if (store) quiet.emplace(store->Canvas());
      DrawViewToBitmap(*BackBuffer, nullptr, nullptr, true, true);
      quiet.reset();
      if (alive.expired()) return;
      if (store && BackBuffer->Location() == ieTBitmap && BackBuffer->BitmapStore() == store) store->NotifyChanged();
      held.Release();
    }
    if (alive.expired()) return;
    if (OnDrawBackBuffer) OnDrawBackBuffer(this);
    if (alive.expired()) return;
    BackBufferDirty = false;
  }
  // A handler that resized the view and painted it again showed it at its
  // new size: there is nothing left to copy at the old one. One that gave
  // the back buffer another pixel format left rows too short to copy from.
  if (BackBuffer->Width() != w || BackBuffer->Height() != h || BackBuffer->PixelFormat() != ie24RGB) return;
  if (!WindowBitmap || WindowBitmap->Width() != w || WindowBitmap->Height() != h ||
      WindowBitmap->PixelFormat() != ie24RGB) {
    auto fresh = std::make_unique<TIEBitmap>();
    if (!fresh->Allocate(w, h, ie24RGB)) throw EOutOfMemory("The view's window picture cannot be allocated");
    fresh->SetLocation(ieTBitmap);
    if (fresh->Width() != w || fresh->Height() != h) throw EOutOfMemory("The view's window picture cannot be allocated");
    ReleasePicture(std::exchange(WindowBitmap, std::move(fresh)));
  }
  const int32_t x1 = std::clamp(rect.Left, 0, w), x2 = std::clamp(rect.Right, 0, w);
  const int32_t y1 = std::clamp(rect.Top, 0, h), y2 = std::clamp(rect.Bottom, 0, h);
  for (int32_t y = y1; y < y2 && x2 > x1; ++y)
    std::memcpy(WindowBitmap->Scanline(y) + size_t(x1) * 3, BackBuffer->Scanline(y) + size_t(x1) * 3,
                size_t(x2 - x1) * 3);
  if (PolygonInProgress) {
    drag_.RubberShown = false;
    drawRubberBand();
  }
  // A new window tells the I/O component (its hook does nothing today).
  const int32_t window = WindowHandle();
  if (lastPaintWindow_ != 0 && lastPaintWindow_ != window) {
    ViewIO();
    DudarEzIOEmptyHook();
  }
  lastPaintWindow_ = window;
}

void TDudarEzView::DrawVersionText() {
  TCanvas* canvas = WindowBitmap ? WindowBitmap->GetCanvas() : nullptr;
  if (!canvas) return;
  // Put back when done: the hosts of the font and brush hear nothing.
  const TQuietChanges quietFont(canvas->Font()), quietBrush(canvas->Brush());
  const TFont keepFont = canvas->Font();
  const TBrush keepBrush = canvas->Brush();
  canvas->Font().SetName("Arial");
  canvas->Font().SetHeight(13);
  canvas->Font().SetColor(clBlack);
  canvas->Brush().Style = bsSolid;
  canvas->Brush().Color = clWhite;
  const std::string text = "DudarEz Version " + GetDudarEzVersion() + " - " + "23" + "/" + "10" + "/" + "2008";
  const TSize e = canvas->TextExtent(text);
  canvas->TextOut(WindowBitmap->Width() - e.cx, WindowBitmap->Height() - e.cy, text);
  canvas->Font().Assign(&keepFont);
  canvas->Brush().Assign(&keepBrush);
}

void TDudarEzView::Paint() {
  // A view no host shows, or shows at no size, has nothing to paint unless
  // it paints off-screen.
  if (!OffScreen && !(HasParentWindow() && ClientWidth() > 0 && ClientHeight() > 0)) return;
  TKeepRemoved keep(*this);
  const int32_t w = std::max(GetClientWidthForView(), 1), h = std::max(GetClientHeightForView(), 1);
  // A failing step or event handler must not stop the caption, box and
  // cursor below; the host hears why once they are drawn.
  std::string failure;
  try {
    if (PaintLock == 0) {
      BlitBackBuffer(Rect(0, 0, w, h));
      if (keep.Gone()) return;
      if (OnDrawCanvas && WindowBitmap && WindowBitmap->GetCanvas()) OnDrawCanvas(this, *WindowBitmap->GetCanvas(), Rect(0, 0, w, h));
      if (keep.Gone()) return;
    }
    FullRepaint = false;
    InvalidRect = {};
    if (!SelectionMoved) DrawOutlines(false, false);
    if (keep.Gone()) return;
    if (OnPaint) OnPaint(this);
    if (keep.Gone()) return;
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "The view could not be painted";
  } catch (...) {
    failure = "The view could not be painted";
  }
  // A handler that failed may have freed the view first.
  if (keep.Gone()) return;
  if (DrawVersion) DrawVersionText();
  // A handler may have given the window picture a format the box cannot be drawn on.
  if (!InfoText.empty() && ShowInfoText && WindowBitmap && WindowBitmap->PixelFormat() == ie24RGB &&
      WindowBitmap->GetCanvas()) {
    int32_t x = InfoX, y = InfoY;
    IEDrawInfoBox(*WindowBitmap->GetCanvas(), x, y, InfoText, InfoTemplate);
  }
  if (HasOwner && CursorPending) {
    SetCursor(Cursor);
    CursorPending = false;
  }
  if (!failure.empty()) {
    // Through a copy: the handler may assign another one.
    if (auto handler = OnPaintError) handler(this, failure);
  }
}

TCanvas* GetViewCanvas(TDudarEzView& view) {
  return view.GetWindowBitmap() ? view.GetWindowBitmap()->GetCanvas() : nullptr;
}
