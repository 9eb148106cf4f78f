// In-place editing of text and memo objects: a one-line edit over a text
// object, the text control over a memo; the host types into them with plain
// calls and reports the edit's changes and keys to the view.
#include <algorithm>
#include <cmath>

#include "imaging/view/geometry/geometry.h"
#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/objects.h"

namespace {


}  // namespace

int32_t TDudarEzVect::textWidthInObjectFont(const TIEVObject& o, const std::string& text, int32_t handle) {
  TBitmap measure;
  measure.SetSize(1, 1);
  TFont& f = measure.Canvas().Font();
  if (o.Font) {
    const std::string face = LogFontFace(*o.Font);
    if (!face.empty()) f.SetName(face);
    const int32_t h = LogFontHeight(*o.Font);
    // The edit shows the font at the view's zoom.
    f.SetHeight(h != 0 ? IETruncI(h * ZoomFactorY) : IEClampI(int64_t(o.Y2) - o.Y1));
  }
  f.SetStyle(GetObjFontStyle(handle));
  return measure.Canvas().TextWidth(text);
}

void TDudarEzVect::SetTextEditObject(int32_t handle) {
  if (handle == textEditObject_) return;
  TKeepRemoved keep(*this);
  if (textEditObject_ >= 0) {
    EndTextEdit();
    if (keep.Gone()) return;
    // A handler began another edit while this one ended: that edit stands.
    if (textEditObject_ >= 0) return;
  }
  textEditObject_ = handle >= 0 && ObjectByHandle(handle) ? handle : -1;
}

void TDudarEzVect::BeginTextEdit() {
  TKeepRemoved keep(*this);
  TIEVObject* o = ObjectByHandle(textEditObject_);
  if (!o || textEditObject_ < 0 || !o->TextEditable || (o->Kind != ievkText && o->Kind != ievkMemo)) {
    textEditObject_ = -1;
    return;
  }
  if (o->Kind == ievkText) {
    if (!TextEditor) TextEditor = std::make_unique<TIEEdit>();
    TIEEdit& e = *TextEditor;
    e.SetHasParent(true);
    UpdateTextEditor();
    e.SetFocus();
    e.OnKeyDown = [this](TObject*, uint16_t& key, TShiftState shift) { TextEditorKeyDown(key, shift); };
    e.OnChange = [this](TObject*) { TextEditorChanged(); };
    // Its change event may size the object (and reach the host): the
    // record is not used past this point.
    const std::string text = o->Text.value_or(std::string());
    e.SetText(text);
    if (keep.Gone()) return;
    e.SetVisible(true);
  } else {
    if (!MemoEditor) MemoEditor = std::make_unique<TIETextControl>();
    TIETextControl& m = *MemoEditor;
    m.SetBackgroundBitmap([this] { return GetBackBufferTBitmap(); });
    m.SetHasParent(true);
    UpdateTextEditor();
    m.SetFocus();
    m.OnKeyDown = [this](TObject*, uint16_t& key, TShiftState shift) { MemoEditorKeyDown(key, shift); };
    // The control edits copies; the object keeps its text (a save while
    // editing still has it) until the edit ends.
    m.SetText(o->Text.value_or(std::string()));
    std::vector<TIETextFormat> formats;
    for (const TIETextFormatBytes& b : o->MemoFormats) formats.push_back(TIETextFormat::FromBytes(b));
    m.SetFormats(std::move(formats));
    m.SetCharFormats(o->MemoCharFormats.value_or(std::vector<int32_t>()));
    m.InitFromText();
    m.Update();
    m.SetVisible(true);
  }
  if (OnActivateTextEdit) OnActivateTextEdit(this);
}

void TDudarEzVect::UpdateTextEditor() {
  const TIEVObject* o = ObjectByHandle(textEditObject_);
  if (!o || textEditObject_ < 0) return;
  const int32_t x1 = PictureToClientX(o->X1), y1 = PictureToClientY(o->Y1);
  const int32_t x2 = PictureToClientX(o->X2), y2 = PictureToClientY(o->Y2);
  if (o->Kind == ievkText && TextEditor) {
    TextEditorBounds = {x1, y1, x2, y2};
    TIEEdit& e = *TextEditor;
    TFont font;
    font.Assign(&e.GetFont());
    font.SetColor(o->PenColor);
    e.SetColor(o->BrushStyle == bsSolid ? o->BrushColor : Background());
    const int32_t h = o->Font ? LogFontHeight(*o->Font) : 0;
    // A font of no height fills the box.
    font.SetHeight(h != 0 ? IETruncI(h * ZoomFactorY) : IEClampI(int64_t(y2) - y1));
    if (o->Font) {
      const std::string face = LogFontFace(*o->Font);
      if (!face.empty()) font.SetName(face);
    }
    font.SetStyle(GetObjFontStyle(textEditObject_));
    e.SetFont(font);
  } else if (o->Kind == ievkMemo && MemoEditor) {
    TIETextControl& m = *MemoEditor;
    m.SetBounds(x1, y1, IEClampI(int64_t(x2) - x1 + 1), IEClampI(int64_t(y2) - y1 + 1));
    // The editor paints the part of the memo the client area shows.
    TRect shown = Rect(IEClampI(-int64_t(x1)), IEClampI(-int64_t(y1)), IEClampI(int64_t(ClientWidth()) - x1),
                       IEClampI(int64_t(ClientHeight()) - y1));
    // An empty part would mean the whole editor to the control: a client
    // area of no width or height shows none of it.
    if (shown.IsEmpty()) shown = Rect(-2, -2, -1, -1);
    m.SetShownPart(shown);
    m.SetMargins(o->MemoMargins);
    TFont font;
    font.Assign(&m.GetFont());
    if (o->Font) {
      const std::string face = LogFontFace(*o->Font);
      if (!face.empty()) font.SetName(face);
      font.SetHeight(LogFontHeight(*o->Font));
    }
    font.SetStyle(GetObjFontStyle(textEditObject_));
    font.SetColor(o->PenColor);
    m.SetFont(font);
    TBrush brush;
    brush.Color = o->BrushColor;
    brush.Style = o->MemoTextBrushStyle;
    m.SetTextBrush(brush);
    m.SetAlignment(o->TextAlign);
    brush.Style = o->BrushStyle;
    m.SetFillBrush(brush);
    m.SetSingleFormat(o->MemoSingleFormat);
    m.SetAutoSize(o->TextAutoSize);
    m.SetLineSpacing(o->MemoLineSpacing);
    TPen pen;
    pen.Color = o->MemoBorderColor;
    pen.Style = o->MemoBorderStyle;
    m.SetBorderPen(pen);
    m.SetFixedLineHeight(o->MemoLineHeight);
    m.SetZoom(ZoomY() / 100);
  }
}

void TDudarEzVect::Update() {
  const std::weak_ptr<char> alive = Life();
  TDudarEzView::Update();
  if (alive.expired()) return;
  UpdateTextEditor();
}

void TDudarEzVect::ViewChanged(int32_t change) {
  const std::weak_ptr<char> alive = Life();
  TDudarEzView::ViewChanged(change);
  // The change's handler may free the view.
  if (alive.expired()) return;
  if (textEditObject_ >= 0) UpdateTextEditor();
}

void TDudarEzVect::TextEditorChanged() {
  TIEVObject* o = ObjectByHandle(textEditObject_);
  if (!o || textEditObject_ < 0 || o->Kind != ievkText || !TextEditor) return;
  if (o->TextAutoSize) {
    const double w = textWidthInObjectFont(*o, TextEditor->GetText(), textEditObject_),
                 m = textWidthInObjectFont(*o, "M", textEditObject_);
    TextEditorBounds.Right = IEClampI(int64_t(TextEditorBounds.Left) + static_cast<int64_t>(w));
    o->X2 = IEClampI(int64_t(o->X1) + IETruncI((w + m) / ZoomFactorX));
    Update();
  }
}

void TDudarEzVect::TextEditorKeyDown(uint16_t& key, TShiftState shift) {
  // The editor calling this belongs to the view: a handler freeing the view
  // frees it too, and the editor's own call then returns untouched.
  TKeepRemoved keep(*this);
  if (OnTextKeyDown) OnTextKeyDown(TextEditor.get(), key, shift);
  if (keep.Gone()) return;
  if (key == 13) {
    key = 0;
    CancelInteraction();
    if (keep.Gone()) return;
    (void)DoVectorialChanged();
  } else if (key == 27) {
    key = 0;
    // The edit's last change is taken back; the object keeps what is left.
    if (TextEditor) TextEditor->Undo();
    if (keep.Gone()) return;
    CancelInteraction();
  }
}

void TDudarEzVect::MemoEditorKeyDown(uint16_t& key, TShiftState shift) {
  TKeepRemoved keep(*this);
  if (OnTextKeyDown) OnTextKeyDown(MemoEditor.get(), key, shift);
  if (keep.Gone()) return;
  // Enter stays a line break of the memo.
  if (key == 27) {
    key = 0;
    CancelInteraction();
  }
}

void TDudarEzVect::EndTextEdit() {
  // The edit is over before the host hears of it: a handler that ends the
  // interaction again (CancelInteraction) must find nothing left to end,
  // and an edit a handler begins is the one open when this returns. An
  // edit whose object is gone ends too.
  TKeepRemoved keep(*this);
  const int32_t edited = textEditObject_;
  textEditObject_ = -1;
  TIEVObject* o = edited >= 0 ? ObjectByHandle(edited) : nullptr;
  if (!o) return;
  // An object named without an edit begun (SetTextEditObject) keeps its
  // text: the editor still holds an earlier edit's.
  const bool editing = o->Kind == ievkText ? TextEditor && TextEditor->GetVisible()
                                           : o->Kind == ievkMemo && MemoEditor && MemoEditor->GetVisible();
  if (!editing) return;
  // The object drew no text while its editor showed it: however the edit
  // ends, the next paint renders it again with what was typed.
  BackBufferDirty = true;
  repaintWindow();
  if (o->Kind == ievkText && TextEditor) {
    o->Text = TextEditor->GetText();
    if (!destroying_ && o->TextAutoSize)
      o->X2 = IEClampI(int64_t(o->X1) + IETruncI(textWidthInObjectFont(*o, *o->Text, edited) / ZoomFactorX));
    TextEditor->SetVisible(false);
    TextEditor->KillFocus();
    if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
  } else if (o->Kind == ievkMemo && MemoEditor) {
    TIETextControl& m = *MemoEditor;
    m.KillFocus();
    if (!destroying_ && o->TextAutoSize) o->Y2 = IEClampI(int64_t(o->Y1) + IETruncI(m.ClientHeight() / ZoomFactorY));
    // Formats no character uses any more are dropped. A use count that a
    // stored file left at 0 must not drop a format a character still has.
    std::vector<TIETextFormat> formats = m.GetFormats();
    for (int32_t f : m.GetCharFormats())
      if (f >= 0 && f < static_cast<int32_t>(formats.size()) && formats[static_cast<size_t>(f)].UseCount <= 0)
        formats[static_cast<size_t>(f)].UseCount = 1;
    m.SetFormats(std::move(formats));
    m.CompactFormats();
    o->Text = m.GetText();
    o->MemoFormats.clear();
    for (const TIETextFormat& f : m.GetFormats()) o->MemoFormats.push_back(f.ToBytes());
    o->MemoCharFormats = m.GetCharFormats();
    m.SetText({});
    m.SetFormats({});
    m.SetVisible(false);
    if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
  }
  if (keep.Gone()) return;
  // The keyboard comes back from the editor to the view.
  if (!destroying_) SetFocus();
  DoVectorialChanged();
}

void TDudarEzVect::WMSetFocus() {
  const std::weak_ptr<char> alive = Life();
  TDudarEzView::WMSetFocus();
  // Its enter handler may free the view.
  if (alive.expired()) return;
  const TIEVObject* o = textEditObject_ >= 0 ? ObjectByHandle(textEditObject_) : nullptr;
  if (o && o->Kind == ievkText && TextEditor && TextEditor->GetVisible() && TextEditor->GetHasParent())
    TextEditor->SetFocus();
  else if (o && o->Kind == ievkMemo && MemoEditor && MemoEditor->GetVisible() && MemoEditor->GetHasParent())
    MemoEditor->SetFocus();
}

void TDudarEzVect::WMKillFocus() { TDudarEzView::WMKillFocus(); }

void TDudarEzVect::SetOnTextEditCursorMoved(TEventHandler<void(TObject*)> handler) {
  // The editor is otherwise made when a memo is first edited; a handler set
  // before that must not be lost.
  if (!MemoEditor) MemoEditor = std::make_unique<TIETextControl>();
  MemoEditor->OnCursorMoved = std::move(handler);
}

TEventHandler<void(TObject*)> TDudarEzVect::GetOnTextEditCursorMoved() const {
  return MemoEditor ? MemoEditor->OnCursorMoved : nullptr;
}
