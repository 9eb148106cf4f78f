// Drawing of memos: a text control is given the object's text, character
// formats and box, lays them out and draws them, and gives them back.
#include <algorithm>
#include <cstdlib>

#include "imaging/core/utils.h"
#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/object_draw_internal.h"

void vectdraw::DrawMemoObject(TIECanvas& c, int32_t x1, int32_t y1, TIEVObject& o, double zy, bool drawingAlpha) {
  TIETextControl t;
  t.SetText(o.Text.value_or(""));
  std::vector<TIETextFormat> formats;
  formats.reserve(o.MemoFormats.size());
  for (const auto& f : o.MemoFormats) formats.push_back(TIETextFormat::FromBytes(f));
  t.SetFormats(std::move(formats));
  if (o.MemoCharFormats) t.SetCharFormats(*o.MemoCharFormats);
  t.SetZoom(zy);
  t.SetMargins(o.MemoMargins);
  TFont font;
  font.Assign(&t.GetFont());
  if (o.Font) {
    const TLogFontA lf = ToLogFont(*o.Font);
    if (lf.lfFaceName[0]) font.SetName(lf.lfFaceName);
    font.SetStyle(IELogFontToStyles(&lf));
    font.SetHeight(lf.lfHeight);
  }
  font.SetColor(o.PenColor);
  t.SetFont(font);
  TBrush brush;
  brush.Color = o.BrushColor;
  brush.Style = o.MemoTextBrushStyle;
  t.SetTextBrush(brush);
  t.SetAlignment(o.TextAlign);
  brush.Style = o.BrushStyle;
  t.SetFillBrush(brush);
  // In the alpha pass every colour is the object's opacity.
  t.SetKeepCanvasColors(drawingAlpha);
  t.SetSingleFormat(o.MemoSingleFormat);
  t.SetAutoSize(o.TextAutoSize);
  t.SetLineSpacing(o.MemoLineSpacing);
  TPen pen;
  pen.Color = o.MemoBorderColor;
  pen.Style = o.MemoBorderStyle;
  t.SetBorderPen(pen);
  t.SetFixedLineHeight(o.MemoLineHeight);
  t.SetShownOnly(true);
  t.InitFromText();
  t.Update();
  const int64_t w = std::llabs(int64_t(o.X2) - o.X1) + 1, h = std::llabs(int64_t(o.Y2) - o.Y1) + 1;
  t.LayoutAndDraw(c, x1, y1, static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX)),
                  static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX)));
  // The formats come back as the control left them (it may have added the
  // default one); an object without formats stays without.
  if (o.MemoCharFormats) {
    o.MemoCharFormats = t.GetCharFormats();
    o.MemoFormats.clear();
    for (const auto& f : t.GetFormats()) o.MemoFormats.push_back(f.ToBytes());
  }
}
