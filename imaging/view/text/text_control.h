#pragma once
// The text control: a multi-line text in which every character carries its
// own format, edited with plain key and mouse calls, laid out and painted
// through the drawing facade into an off-screen bitmap; and the one-line
// edit of text objects. No window exists: the host gives the control its
// bounds, visibility and parent, and reads back the paint buffer, the caret
// and the capture.
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_handler.h"
#include "imaging/view/drawing/ie_canvas.h"
#include "platform/classes.h"
#include "platform/graphics.h"
#include "platform/input.h"
#include "platform/keep_alive.h"

static_assert(std::endian::native == std::endian::little, "format records are stored little-endian");

// One character format, 280 bytes, stored byte for byte in objects streams
// and on the clipboard. Built from zeros so that reserved bytes and the
// bytes after the font name stay zero and records compare by their bytes.
#pragma pack(push, 1)
struct TIETextFormat {
  int32_t UseCount = 0;
  uint8_t NameLength = 0;
  char Name[255] = {};
  int32_t Height = 0;  // negative: character height
  uint8_t Style = 0;   // TFontStyle bits
  uint8_t Reserved1[3] = {};
  TColor Color = 0;
  TColor BackColor = 0;
  uint8_t BrushStyle = 0;  // TBrushStyle of the background
  uint8_t Alignment = 0;   // 0 left, 1 right, 2 centre, 3 justify
  uint8_t Reserved2[2] = {};

  std::string FontName() const { return std::string(Name, NameLength); }
  // At most 255 characters; the rest of the name field becomes zero.
  void SetFontName(const std::string& name);
  // Equal from the font name on: the use count does not take part.
  bool SameAs(const TIETextFormat& other) const;

  std::array<uint8_t, 280> ToBytes() const;
  static TIETextFormat FromBytes(const uint8_t* bytes);
  static TIETextFormat FromBytes(const std::array<uint8_t, 280>& bytes) { return FromBytes(bytes.data()); }
};
#pragma pack(pop)
static_assert(sizeof(TIETextFormat) == 280);

// The editing shortcuts: Ctrl with L, E, R, J, C, X, V, F, B, I, U, G.
extern const std::array<TShortCut, 12> TextEditShortcuts;
// The clipboard format "DUDAREZ TEXTMEMO", registered by InitTextControl.
extern uint32_t TextMemoClipboardFormat;
void InitTextControl();
void DoneTextControl();

// What a host or a stored memo sets is held where it enters: font heights,
// line spacing and fixed line heights within kTextHeightLimit pixels of 0,
// margins within kTextMarginLimit percent, the zoom within
// kTextZoomMin..kTextZoomMax, places and sizes within the host coordinate
// range. The layout adds a few of them to coordinates of the box, and
// multiplies them by the zoom, in 64 bits or saturated.
constexpr int32_t kTextHeightLimit = 1 << 16;
constexpr double kTextMarginLimit = 1000;
constexpr double kTextZoomMin = 1e-6, kTextZoomMax = 1e4;

class TIETextControl : public TComponent {
public:
  using TNotifyEvent = TEventHandler<void(TObject* sender)>;

  explicit TIETextControl(TComponent* owner = nullptr);
  ~TIETextControl() override;
  TIETextControl(const TIETextControl&) = delete;
  TIETextControl& operator=(const TIETextControl&) = delete;
  const char* ClassName() const override { return "TIETextControl"; }

  // --- the text and its formats (the owner places them, then InitFromText) ---
  // One byte per character (a byte from 128 on shows as the code point of
  // the same number); LF ends a paragraph. The caret and the selection stay
  // within the text, and every character has a format index.
  const std::string& GetText() const { return text_; }
  void SetText(std::string text);
  int32_t TextLength() const { return static_cast<int32_t>(text_.size()); }
  const std::vector<TIETextFormat>& GetFormats() const { return formats_; }
  // Heights held within kTextHeightLimit; the indexes of the characters kept
  // inside the new list.
  void SetFormats(std::vector<TIETextFormat> formats);
  // One index into the formats per character: a short list is filled with
  // format 0, a long one cut at the text's end.
  const std::vector<int32_t>& GetCharFormats() const { return charFormats_; }
  void SetCharFormats(std::vector<int32_t> indexes);
  const TIETextFormat& GetCurrentFormat() const { return currentFormat_; }
  void SetCurrentFormat(const TIETextFormat& format);

  int32_t GetCaretPos() const { return caretPos_; }
  void SetCaretPos(int32_t value);  // 0..TextLength
  int32_t GetSelStart() const { return selStart_; }
  int32_t GetSelEnd() const { return selEnd_; }
  // Each end within 0..TextLength; start not below end selects nothing.
  void SetSelStart(int32_t value);
  void SetSelEnd(int32_t value);
  int32_t GetAnchorX() const { return anchorX_; }
  int32_t GetAnchorY() const { return anchorY_; }
  void SetAnchor(int32_t x, int32_t y);
  bool GetInsertMode() const { return insertMode_; }
  void SetInsertMode(bool value) { insertMode_ = value; }

  // --- drawing settings ---
  const TFont& GetFont() const { return font_; }
  void SetFont(const TFont& font);  // its height held within kTextHeightLimit
  const TBrush& GetTextBrush() const { return textBrush_; }
  void SetTextBrush(const TBrush& brush) { textBrush_.Assign(&brush); }
  const TPen& GetBorderPen() const { return borderPen_; }
  void SetBorderPen(const TPen& pen) { borderPen_.Assign(&pen); }
  const TBrush& GetFillBrush() const { return fillBrush_; }
  void SetFillBrush(const TBrush& brush) { fillBrush_.Assign(&brush); }
  uint8_t GetAlignment() const { return alignment_; }
  // 0 left, 1 right, 2 centre, 3 justify; any other value is refused.
  void SetAlignment(uint8_t value) {
    if (value <= 3) alignment_ = value;
  }
  // kTextZoomMin..kTextZoomMax; NaN gives 1, zero, negative and infinite
  // values are refused.
  double GetZoom() const { return zoom_; }
  void SetZoom(double value);
  bool GetKeepCanvasColors() const { return keepCanvasColors_; }
  void SetKeepCanvasColors(bool value) { keepCanvasColors_ = value; }
  bool GetSingleFormat() const { return singleFormat_; }
  bool GetAutoSize() const { return autoSize_; }
  void SetAutoSize(bool value) { autoSize_ = value; }
  // Both within -kTextHeightLimit..kTextHeightLimit.
  int32_t GetLineSpacing() const { return lineSpacing_; }
  void SetLineSpacing(int32_t value);
  int32_t GetFixedLineHeight() const { return fixedLineHeight_; }
  void SetFixedLineHeight(int32_t value);
  // Layout stops at the first line below the box (a drawing that is not
  // edited needs no positions for text it does not show).
  bool GetShownOnly() const { return shownOnly_; }
  void SetShownOnly(bool value) { shownOnly_ = value; }
  // Left, top, right, bottom, in percent of the box's width or height;
  // each within -kTextMarginLimit..kTextMarginLimit, NaN gives 0.
  const std::array<double, 4>& GetMargins() const { return margins_; }
  void SetMargins(const std::array<double, 4>& value);
  bool GetCollectText() const { return collectText_; }
  void SetCollectText(bool value) { collectText_ = value; }
  // The text as last laid out, LF at every visual line end.
  const std::string& GetLaidOutText() const { return laidOutText_; }
  // Picture of the parent area behind a fill that is not solid (not owned),
  // asked for at each paint: the parent may have replaced it since.
  const std::function<TBitmap*()>& GetBackgroundBitmap() const { return backgroundBitmap_; }
  void SetBackgroundBitmap(std::function<TBitmap*()> source) { backgroundBitmap_ = std::move(source); }
  TNotifyEvent OnCursorMoved;
  // The font and colour dialogs: the host shows its own and answers whether
  // it was confirmed; unassigned counts as cancelled.
  TEventHandler<bool(TFont& font)> OnChooseFont;
  TEventHandler<bool(TColor& color)> OnChooseColor;

  // --- the layout's results ---
  // Measured metrics per character (0 = not measured), and laid-out x and
  // line top (-1 = not laid out); one entry more than the text.
  const std::vector<int32_t>& GetCharWidths() const { return charWidths_; }
  const std::vector<int32_t>& GetCharHeights() const { return charHeights_; }
  const std::vector<int32_t>& GetCharLeadings() const { return charLeadings_; }
  const std::vector<int32_t>& GetCharDescents() const { return charDescents_; }
  const std::vector<int32_t>& GetCharX() const { return charX_; }
  const std::vector<int32_t>& GetCharY() const { return charY_; }
  int32_t GetCaretX() const { return caretX_; }
  int32_t GetCaretY() const { return caretY_; }
  int32_t GetCaretHeight() const { return caretHeight_; }

  // --- the control in its (absent) parent ---
  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // The place within the host coordinate range; width and height 0..that
  // limit (below zero is none).
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
  void SetHeight(int32_t h) { SetBounds(left_, top_, width_, h); }
  int32_t ClientWidth() const { return width_; }
  int32_t ClientHeight() const { return height_; }
  bool GetVisible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  // The host shows the control inside a parent window.
  bool GetHasParent() const { return hasParent_; }
  void SetHasParent(bool value) { hasParent_ = value; }
  bool Focused() const { return focused_; }
  void SetFocus() { focused_ = true; }
  // Focus leaves: the caret is hidden and destroyed.
  void KillFocus();
  bool MouseCapture() const { return capture_; }
  // crIBeam.
  int32_t GetCursor() const { return cursor_; }
  void SetCursor(int32_t value) { cursor_ = value; }
  // The part of the control its parent shows (control pixels, any place:
  // a part beyond the control shows none of it); empty: the whole control.
  // Paint draws that part only, so that a control placed over a box far
  // larger than the parent's client area costs what is shown.
  const TRect& GetShownPart() const { return shownPart_; }
  void SetShownPart(const TRect& value) { shownPart_ = value; }
  // The control's 24-bit picture, sized by Paint to the shown part of the
  // client area (at least one pixel, so that the text is still laid out);
  // its pixel (0, 0) is the control's pixel PaintOrigin().
  const TBitmap& GetPaintBuffer() const { return paintBuffer_; }
  TPoint PaintOrigin() const { return paintOrigin_; }
  // The caret as the last Paint placed it.
  bool CaretShown() const { return caretShown_; }
  // Repaint requests (window invalidations), and whether one is pending.
  int32_t InvalidateCount() const { return invalidates_; }
  bool PaintPending() const { return paintPending_; }

  // --- model ---
  void InitFromText();
  void InsertChar(char ch);
  // Inserts characters at the caret as InsertChar one after the other would,
  // each with its format (none given, or past the formats given:
  // CurrentFormat).
  void InsertBlock(std::string_view chars, std::span<const TIETextFormat> formats);
  int32_t DeleteChar(int32_t index);
  void DeleteSelection();
  void ClearSelection() { selStart_ = selEnd_ = 0; }
  bool HasSelection() const { return selStart_ < selEnd_; }
  void UpdateSelection(int32_t oldCaret, TShiftState shift);
  int32_t FindFormat(const TIETextFormat& format) const;
  void SetCharFormat(int32_t index, const TIETextFormat& format);
  void GetCharFormat(int32_t index, TIETextFormat& format) const;
  void CompactFormats();
  void InvalidateMetrics(int32_t from, int32_t count);
  // Every metric forgotten and the window invalidated.
  void Update();
  void SetSingleFormat(bool value);
  // The default format: Font, TextBrush and Alignment.
  TIETextFormat DefaultFormat() const;

  // --- caret movement; each answers whether the caret moved ---
  bool CaretLeft();
  bool CaretRight();
  void WordLeft();
  void WordRight();
  void LineStart();
  void LineEnd();
  void LineUp();
  void LineDown();
  void PositionAt(int32_t x, int32_t y);

  // --- format changes of the selection ---
  void SetParagraphAlignment(uint8_t a);
  void GrowSelectionFont();
  void ShrinkSelectionFont();
  void SetSelectionFont(const TFont& font);
  void SetSelectionBackColor(TColor color);
  void ToggleSelectionStyle(int bit);

  // --- clipboard ---
  void CopyToClipboard();
  void PasteFromClipboard();

  // --- keys and mouse ---
  // The special-key query: Tab and the paging, Home, End and arrow keys go
  // to the control.
  static bool WantsKey(uint16_t key);
  void KeyDown(uint16_t& key, TShiftState shift);
  void KeyPress(char& ch);
  void KeyUp(uint16_t& key, TShiftState shift);
  void Cut();
  void Copy();
  void Paste();
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  void MouseMove(TShiftState shift, int32_t x, int32_t y);
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  void DblClick(TShiftState shift = 0);
  void DoCursorMoved();
  // Told last by KeyDown, after the control did what the key asks.
  TEventHandler<void(TObject* sender, uint16_t& key, TShiftState shift)> OnKeyDown;

  // --- layout and painting ---
  // Draws the box (W x H unzoomed units at X, Y) and the text on the canvas;
  // nothing for a box of width or height 1 or less.
  void LayoutAndDraw(TIECanvas& canvas, int32_t X, int32_t Y, int32_t W, int32_t H);
  void Paint();
  void PaintBackground();

private:
  // A host's handler may free the control amid its own call.
  TLifeToken life_;
  struct LayoutRun;
  void MeasureChar(LayoutRun& run, TIECanvas& canvas, int32_t i);
  void ApplyCharFormat(int32_t i, TIECanvas& canvas);
  int32_t AlignOffset(LayoutRun& run, int32_t e);
  void EndLayoutLine(LayoutRun& run);
  void BreakLayoutLine(LayoutRun& run);
  const TIETextFormat& FormatOf(int32_t i) const;
  int32_t FormatIndexOf(int32_t i) const;
  void GrowArrays();
  void ClampIndexes();
  void CaretMoved(int32_t oldCaret, TShiftState shift);
  // A shown control paints what is pending before input that works on the
  // laid-out positions, as a window's pending paint runs before the next
  // input message. False when the paint's host code freed the control.
  [[nodiscard]] bool EnsureLayout();
  template <class Change> void ChangeSelectionFormats(Change change);

  std::string text_;
  std::vector<TIETextFormat> formats_;
  std::vector<int32_t> charFormats_;
  TIETextFormat currentFormat_;
  int32_t caretPos_ = 0;
  int32_t selStart_ = 0, selEnd_ = 0;
  int32_t anchorX_ = 0, anchorY_ = 0;
  bool insertMode_ = true;
  TFont font_;
  TBrush textBrush_;
  TPen borderPen_;
  TBrush fillBrush_;
  uint8_t alignment_ = 0;
  double zoom_ = 1.0;
  bool keepCanvasColors_ = false;
  bool singleFormat_ = false;
  bool autoSize_ = false;
  int32_t lineSpacing_ = 0;
  int32_t fixedLineHeight_ = 0;
  bool shownOnly_ = false;
  std::array<double, 4> margins_{};
  bool collectText_ = false;
  std::string laidOutText_;
  std::function<TBitmap*()> backgroundBitmap_;
  std::vector<int32_t> charWidths_, charHeights_, charLeadings_, charDescents_;
  std::vector<int32_t> charX_, charY_;
  int32_t caretX_ = 0, caretY_ = 0, caretHeight_ = 0;
  bool visible_ = false;
  bool hasParent_ = false;
  int32_t cursor_ = -4;
  TRect shownPart_{};
  TBitmap paintBuffer_;

  int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool focused_ = false;
  bool capture_ = false;
  bool caretShown_ = false;
  int32_t invalidates_ = 0;
  bool paintPending_ = false;
  TPoint paintOrigin_{};
  // While Paint lays out: the paint buffer, in the canvas's pixels.
  TRect paintArea_{};
  mutable TIETextFormat fallback_;  // the default format when the text has none
};

// The one-line edit of text objects: the control's special keys, and Tab is
// never typed.
class TIEEdit : public TComponent {
public:
  using TKeyEvent = TEventHandler<void(TObject* sender, uint16_t& key, TShiftState shift)>;
  using TNotifyEvent = TEventHandler<void(TObject* sender)>;

  explicit TIEEdit(TComponent* owner = nullptr) : TComponent(owner) {}
  const char* ClassName() const override { return "TIEEdit"; }
  static bool WantsKey(uint16_t key) { return TIETextControl::WantsKey(key); }
  // Tab becomes 0; Backspace (8) deletes before the caret; every other
  // character from 32 on is typed at the caret. A change tells OnChange.
  void KeyPress(char& ch);
  // OnKeyDown first; unless it took the key (set it to 0), the caret keys
  // (Left, Right, Home, End) and Delete.
  void KeyDown(uint16_t& key, TShiftState shift);
  // Replaces the whole text, the caret at its end, and forgets the last
  // change; tells OnChange when the text differs.
  void SetText(const std::string& text);
  // Takes back the last change (a second undo takes back the undo) and
  // tells OnChange; nothing after SetText.
  void Undo();
  bool CanUndo() const { return canUndo_; }

  const std::string& GetText() const { return text_; }
  // The caret, within 0..the text's length.
  int32_t GetSelStart() const { return selStart_; }
  void SetSelStart(int32_t value);
  bool GetVisible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  // The host shows the edit inside a parent window.
  bool GetHasParent() const { return hasParent_; }
  void SetHasParent(bool value) { hasParent_ = value; }
  bool Focused() const { return focused_; }
  void SetFocus() { focused_ = true; }
  void KillFocus() { focused_ = false; }
  // How the edit shows its text: font (with its colour; its height held
  // within kTextHeightLimit) and background.
  const TFont& GetFont() const { return font_; }
  void SetFont(const TFont& font);
  TColor GetColor() const { return color_; }
  void SetColor(TColor value) { color_ = value; }
  TKeyEvent OnKeyDown;
  TNotifyEvent OnChange;

private:
  // Keeps `before` (and its caret) for Undo, then tells OnChange.
  void changed(std::string before, int32_t caretBefore);
  std::string text_;
  int32_t selStart_ = 0;
  bool visible_ = false;
  bool hasParent_ = false;
  TFont font_;
  TColor color_ = clWindow;
  std::string undoText_;
  int32_t undoSelStart_ = 0;
  bool canUndo_ = false;
  bool focused_ = false;
  // A host's handler may free the edit amid its own call.
  TLifeToken life_;
};
