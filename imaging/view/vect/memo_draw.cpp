// Drawing of memos: a text control is given the object's text, character
// formats and box, lays them out and draws them, and gives them back.
#include <algorithm>
#include <cstdlib>

#include "imaging/core/utils.h"
#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/object_draw_internal.h"

void vectdraw::DrawMemoObject(TIECanvas& c, int32_t x1, int32_t y1, TIEVObject& o, double zy, bool drawingAlpha) {
  TIETextControl t;
  t.Text = o.Text.value_or("");
  t.Formats.reserve(o.MemoFormats.size());
  for (const auto& f : o.MemoFormats) t.Formats.push_back(TIETextFormat::FromBytes(f));
  if (o.MemoCharFormats) t.CharFormats = *o.MemoCharFormats;
  t.Zoom = zy;
  t.Margins = o.MemoMargins;
  if (o.Font) {
    const TLogFontA lf = ToLogFont(*o.Font);
    if (lf.lfFaceName[0]) t.Font.SetName(lf.lfFaceName);
    t.Font.SetStyle(IELogFontToStyles(&lf));
    t.Font.SetHeight(lf.lfHeight);
  }
  t.Font.SetColor(o.PenColor);
  t.TextBrush.Color = o.BrushColor;
  t.TextBrush.Style = o.MemoTextBrushStyle;
  t.Alignment = o.TextAlign;
  t.FillBrush.Color = o.BrushColor;
  t.FillBrush.Style = o.BrushStyle;
  // In the alpha pass every colour is the object's opacity.
  t.KeepCanvasColors = drawingAlpha;
  t.SingleFormat = o.MemoSingleFormat;
  t.AutoSize = o.TextAutoSize;
  t.LineSpacing = o.MemoLineSpacing;
  t.BorderPen.Color = o.MemoBorderColor;
  t.BorderPen.Style = o.MemoBorderStyle;
  t.FixedLineHeight = o.MemoLineHeight;
  t.ShownOnly = true;
  t.InitFromText();
  t.Update();
  const int64_t w = std::llabs(int64_t(o.X2) - o.X1) + 1, h = std::llabs(int64_t(o.Y2) - o.Y1) + 1;
  t.LayoutAndDraw(c, x1, y1, static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX)),
                  static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX)));
  // The formats come back as the control left them (it may have added the
  // default one); an object without formats stays without.
  if (o.MemoCharFormats) {
    o.MemoCharFormats = std::move(t.CharFormats);
    o.MemoFormats.clear();
    for (const auto& f : t.Formats) o.MemoFormats.push_back(f.ToBytes());
  }
}
