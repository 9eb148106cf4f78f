// The text model of the text control: characters with their formats, the
// editing operations, caret movement, keys and mouse.
#include "imaging/view/text/text_control.h"

#include <algorithm>
#include <cstring>

#include "imaging/view/geometry/geometry.h"

// ---------------------------------------------------------------------------
// Format records
// ---------------------------------------------------------------------------
void TIETextFormat::SetFontName(const std::string& name) {
  const size_t n = std::min<size_t>(name.size(), sizeof(Name));
  std::memset(Name, 0, sizeof(Name));
  std::memcpy(Name, name.data(), n);
  NameLength = static_cast<uint8_t>(n);
}

bool TIETextFormat::SameAs(const TIETextFormat& other) const {
  return std::memcmp(reinterpret_cast<const uint8_t*>(this) + 4, reinterpret_cast<const uint8_t*>(&other) + 4,
                     sizeof(TIETextFormat) - 4) == 0;
}

std::array<uint8_t, 280> TIETextFormat::ToBytes() const {
  std::array<uint8_t, 280> b;
  std::memcpy(b.data(), this, b.size());
  return b;
}

TIETextFormat TIETextFormat::FromBytes(const uint8_t* bytes) {
  TIETextFormat f;
  std::memcpy(&f, bytes, sizeof(f));
  return f;
}

const std::array<TShortCut, 12> TextEditShortcuts = {
    ShortCut('L', ssCtrl), ShortCut('E', ssCtrl), ShortCut('R', ssCtrl), ShortCut('J', ssCtrl),
    ShortCut('C', ssCtrl), ShortCut('X', ssCtrl), ShortCut('V', ssCtrl), ShortCut('F', ssCtrl),
    ShortCut('B', ssCtrl), ShortCut('I', ssCtrl), ShortCut('U', ssCtrl), ShortCut('G', ssCtrl),
};

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
TIETextControl::TIETextControl(TComponent* owner) : TComponent(owner) {
  PaintBuffer.SetPixelFormat(pf24bit);
  CurrentFormat = DefaultFormat();
}

TIETextControl::~TIETextControl() = default;

void TIETextControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  width = std::max(0, width);
  height = std::max(0, height);
  const bool resized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (resized) Update();
}

void TIETextControl::KillFocus() {
  focused_ = false;
  caretShown_ = false;
}

TIETextFormat TIETextControl::DefaultFormat() const {
  TIETextFormat f;
  f.SetFontName(Font.Name());
  f.Height = Font.Height();
  f.Style = Font.Style();
  f.Color = Font.Color();
  f.BackColor = TextBrush.Color;
  f.BrushStyle = static_cast<uint8_t>(TextBrush.Style);
  f.Alignment = Alignment;
  return f;
}

// ---------------------------------------------------------------------------
// Model
// ---------------------------------------------------------------------------
void TIETextControl::InitFromText() {
  SelStart = SelEnd = 0;
  CaretPos = 0;
  const int32_t n = TextLength();
  // Indexes come from streams and the clipboard: a missing or short list
  // means format 0, and every index is kept inside the format list.
  CharFormats.resize(static_cast<size_t>(n), 0);
  CurrentFormat = DefaultFormat();
  if (Formats.empty() && n > 0) {
    Formats.push_back(CurrentFormat);
    Formats.back().UseCount = n;
  }
  const int32_t last = std::max<int32_t>(0, static_cast<int32_t>(Formats.size()) - 1);
  for (int32_t& f : CharFormats) f = std::clamp(f, 0, last);
  CharWidths.assign(static_cast<size_t>(n) + 1, 0);
  CharHeights.assign(static_cast<size_t>(n) + 1, 0);
  CharLeadings.assign(static_cast<size_t>(n) + 1, 0);
  CharDescents.assign(static_cast<size_t>(n) + 1, 0);
  CharX.assign(static_cast<size_t>(n) + 1, -1);
  CharY.assign(static_cast<size_t>(n) + 1, -1);
  PaintBackground();
}

int32_t TIETextControl::FormatIndexOf(int32_t i) const {
  if (Formats.empty() || i < 0 || i >= static_cast<int32_t>(CharFormats.size())) return -1;
  return std::clamp(CharFormats[static_cast<size_t>(i)], 0, static_cast<int32_t>(Formats.size()) - 1);
}

const TIETextFormat& TIETextControl::FormatOf(int32_t i) const {
  const int32_t k = FormatIndexOf(i);
  if (k < 0) {
    // A text without formats draws with the control's own font.
    fallback_ = DefaultFormat();
    return fallback_;
  }
  return Formats[static_cast<size_t>(k)];
}

void TIETextControl::GrowArrays() {
  const size_t n = Text.size() + 1;
  CharWidths.resize(n, 0);
  CharHeights.resize(n, 0);
  CharLeadings.resize(n, 0);
  CharDescents.resize(n, 0);
  CharX.resize(n, -1);
  CharY.resize(n, -1);
}

void TIETextControl::InsertChar(char ch) { InsertBlock(std::string_view(&ch, 1), {}); }

void TIETextControl::InsertBlock(std::string_view chars, std::span<const TIETextFormat> formats) {
  if (chars.empty()) return;
  CaretPos = std::clamp(CaretPos, 0, TextLength());
  CharFormats.resize(Text.size(), 0);
  // The whole block moves the text once, so that a long paste costs no
  // more than its length; formats are looked up as typing would.
  std::vector<int32_t> indexes(chars.size(), 0);
  int32_t last = -1;
  for (size_t k = 0; k < chars.size(); ++k) {
    const TIETextFormat& f = formats.empty() ? CurrentFormat : formats[k];
    if (last < 0 || !Formats[static_cast<size_t>(last)].SameAs(f)) {
      last = FindFormat(f);
      if (last < 0) {
        Formats.push_back(f);
        Formats.back().UseCount = 0;
        last = static_cast<int32_t>(Formats.size()) - 1;
      }
    }
    ++Formats[static_cast<size_t>(last)].UseCount;
    indexes[k] = last;
  }
  Text.insert(static_cast<size_t>(CaretPos), chars);
  CharFormats.insert(CharFormats.begin() + CaretPos, indexes.begin(), indexes.end());
  GrowArrays();
  InvalidateMetrics(CaretPos, TextLength() - CaretPos + 1);
  CaretPos += static_cast<int32_t>(chars.size());
}

int32_t TIETextControl::DeleteChar(int32_t index) {
  if (index < 0 || index >= TextLength()) return index;
  const int32_t k = FormatIndexOf(index);
  if (k >= 0 && Formats[static_cast<size_t>(k)].UseCount > 0) --Formats[static_cast<size_t>(k)].UseCount;
  Text.erase(Text.begin() + index);
  if (index < static_cast<int32_t>(CharFormats.size())) CharFormats.erase(CharFormats.begin() + index);
  GrowArrays();
  InvalidateMetrics(index, TextLength() - index + 1);
  return index;
}

void TIETextControl::DeleteSelection() {
  if (SelStart >= SelEnd) return;
  const int32_t from = std::clamp(SelStart, 0, TextLength());
  const int32_t to = std::clamp(SelEnd, 0, TextLength());
  // As deleting the characters one by one, with one move of the text.
  for (int32_t i = from; i < to; ++i) {
    const int32_t k = FormatIndexOf(i);
    if (k >= 0 && Formats[static_cast<size_t>(k)].UseCount > 0) --Formats[static_cast<size_t>(k)].UseCount;
  }
  Text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
  const size_t cf = CharFormats.size();
  CharFormats.erase(CharFormats.begin() + std::min<size_t>(cf, from), CharFormats.begin() + std::min<size_t>(cf, to));
  GrowArrays();
  InvalidateMetrics(from, TextLength() - from + 1);
  CaretPos = from;
  ClearSelection();
}

void TIETextControl::UpdateSelection(int32_t oldCaret, TShiftState shift) {
  if (!(shift & ssShift)) {
    ClearSelection();
  } else if (SelEnd == 0) {
    SelStart = oldCaret;
    SelEnd = CaretPos;
  } else if (oldCaret < CaretPos) {
    if (SelEnd < CaretPos)
      SelEnd = CaretPos;
    else
      SelStart = CaretPos;
  } else {
    if (CaretPos < SelStart)
      SelStart = CaretPos;
    else
      SelEnd = CaretPos;
  }
  if (SelStart > SelEnd) std::swap(SelStart, SelEnd);
}

int32_t TIETextControl::FindFormat(const TIETextFormat& format) const {
  for (size_t i = 0; i < Formats.size(); ++i)
    if (Formats[i].SameAs(format)) return static_cast<int32_t>(i);
  return -1;
}

void TIETextControl::SetCharFormat(int32_t index, const TIETextFormat& format) {
  if (index < 0 || index >= static_cast<int32_t>(CharFormats.size())) return;
  int32_t k = FindFormat(format);
  if (k < 0) {
    Formats.push_back(format);
    Formats.back().UseCount = 0;
    k = static_cast<int32_t>(Formats.size()) - 1;
  }
  ++Formats[static_cast<size_t>(k)].UseCount;
  CharFormats[static_cast<size_t>(index)] = k;
}

void TIETextControl::GetCharFormat(int32_t index, TIETextFormat& format) const {
  if (Text.empty()) return;
  format = FormatOf(std::clamp(index, 0, TextLength() - 1));
}

void TIETextControl::CompactFormats() {
  for (int32_t k = static_cast<int32_t>(Formats.size()) - 1; k >= 0; --k) {
    if (Formats[static_cast<size_t>(k)].UseCount != 0) continue;
    Formats.erase(Formats.begin() + k);
    for (int32_t& f : CharFormats)
      if (f > k) --f;
  }
}

void TIETextControl::InvalidateMetrics(int32_t from, int32_t count) {
  const int32_t n = static_cast<int32_t>(CharWidths.size());
  const int32_t a = std::clamp(from, 0, n);
  const int32_t b = static_cast<int32_t>(std::clamp<int64_t>(int64_t(from) + count, a, n));
  for (int32_t i = a; i < b; ++i) {
    CharWidths[static_cast<size_t>(i)] = CharHeights[static_cast<size_t>(i)] = 0;
    CharLeadings[static_cast<size_t>(i)] = CharDescents[static_cast<size_t>(i)] = 0;
  }
  const int32_t m = static_cast<int32_t>(std::min(CharX.size(), CharY.size()));
  for (int32_t i = std::clamp(from, 0, m); i < std::min(b, m); ++i)
    CharX[static_cast<size_t>(i)] = CharY[static_cast<size_t>(i)] = -1;
}

void TIETextControl::Update() {
  InvalidateMetrics(0, TextLength() + 1);
  ++invalidates_;
  paintPending_ = true;
}

void TIETextControl::EnsureLayout() {
  if (paintPending_ && Visible && HasParent) Paint();
}

void TIETextControl::SetSingleFormat(bool value) {
  SingleFormat = value;
  Update();
}

// ---------------------------------------------------------------------------
// Caret movement, on the positions of the last layout
// ---------------------------------------------------------------------------
namespace {
int32_t At(const std::vector<int32_t>& v, int32_t i) {
  return i >= 0 && i < static_cast<int32_t>(v.size()) ? v[static_cast<size_t>(i)] : -1;
}
}  // namespace

bool TIETextControl::CaretLeft() {
  if (CaretPos <= 0) return false;
  --CaretPos;
  return true;
}

bool TIETextControl::CaretRight() {
  if (CaretPos >= TextLength()) return false;
  ++CaretPos;
  return true;
}

void TIETextControl::WordLeft() {
  // At the start there is nothing to the left to read.
  if (CaretPos <= 0 || Text.empty()) {
    CaretPos = 0;
    return;
  }
  auto code = [&](int32_t i) { return static_cast<uint8_t>(Text[static_cast<size_t>(i)]); };
  int32_t i = std::min(CaretPos, TextLength()) - 1;
  while (i >= 1 && code(i) < 33) --i;
  while (i > 0 && code(i) > 32) --i;
  if (code(i) <= 32) ++i;
  CaretPos = std::clamp(i, 0, std::max(0, TextLength() - 1));
}

void TIETextControl::WordRight() {
  auto code = [&](int32_t i) { return static_cast<uint8_t>(Text[static_cast<size_t>(i)]); };
  int32_t i = CaretPos + 1;
  while (i < TextLength() && code(i) < 33) ++i;
  while (i < TextLength() && code(i) > 32) ++i;
  CaretPos = std::clamp(i, 0, std::max(0, TextLength() - 1));
}

void TIETextControl::LineStart() {
  while (CaretPos > 0 && At(CharY, CaretPos) >= CaretY) --CaretPos;
  if (CaretPos > 0) ++CaretPos;
}

void TIETextControl::LineEnd() {
  while (CaretPos < TextLength() && At(CharY, CaretPos) == CaretY) ++CaretPos;
  if (CaretPos < TextLength()) --CaretPos;
}

void TIETextControl::LineUp() {
  int32_t i = 0;
  for (int32_t k = std::min(CaretPos, TextLength()) - 1; k >= 1; --k)
    if (At(CharY, k) < CaretY) {
      i = k;
      break;
    }
  if (At(CharY, CaretPos) == At(CharY, i)) return;
  CaretPos = i;
  while (CaretPos > 0 && At(CharX, CaretPos) > CaretX) --CaretPos;
  const int32_t next = CaretPos + 1;
  if (next <= TextLength() && At(CharY, next) == At(CharY, CaretPos) &&
      std::abs(At(CharX, next) - CaretX) < std::abs(At(CharX, CaretPos) - CaretX))
    ++CaretPos;
  if (At(CharY, CaretPos) != At(CharY, i)) CaretPos = i;
}

void TIETextControl::LineDown() {
  int32_t i = -1;
  for (int32_t k = std::max(CaretPos, 0); k < TextLength(); ++k)
    if (At(CharY, k) != CaretY) {
      i = k;
      break;
    }
  if (i < 0 || At(CharY, CaretPos) == At(CharY, i)) return;
  CaretPos = i;
  while (CaretPos < TextLength() && At(CharX, CaretPos) < CaretX) ++CaretPos;
  const int32_t prev = CaretPos - 1;
  if (CaretPos > 0 && At(CharY, prev) == At(CharY, CaretPos) &&
      std::abs(At(CharX, prev) - CaretX) < std::abs(At(CharX, CaretPos) - CaretX))
    --CaretPos;
  if (At(CharY, CaretPos) != At(CharY, i)) CaretPos = i;
}

void TIETextControl::PositionAt(int32_t x, int32_t y) {
  const int32_t n = TextLength();
  CaretPos = 0;
  while (CaretPos < n && y > At(CharY, CaretPos)) ++CaretPos;
  if (CaretPos > 0 && y <= At(CharY, CaretPos)) --CaretPos;
  // A point left of the line's first character stays on that line.
  const int32_t lineTop = At(CharY, CaretPos);
  while (CaretPos > 0 && x < At(CharX, CaretPos) - 1 && At(CharY, CaretPos - 1) == lineTop) --CaretPos;
  CaretPos = std::max(0, CaretPos);
  GetCharFormat(CaretPos - 1, CurrentFormat);
}

// ---------------------------------------------------------------------------
// Format changes
// ---------------------------------------------------------------------------
template <class Change>
void TIETextControl::ChangeSelectionFormats(Change change) {
  const int32_t from = std::clamp(SelStart, 0, TextLength());
  const int32_t to = std::clamp(SelEnd, 0, TextLength());
  for (int32_t i = from; i < to; ++i) {
    TIETextFormat f = FormatOf(i);
    change(f);
    SetCharFormat(i, f);
  }
  InvalidateMetrics(SelStart, TextLength() - SelStart + 1);
}

namespace {
// A height read from a file may already be at the end of int32: it stays there.
int32_t GrowHeight(int32_t h) { return IEClampI(h < 0 ? int64_t(h) - 1 : int64_t(h) + 1); }
int32_t ShrinkHeight(int32_t h) {
  h = IEClampI(h < 0 ? int64_t(h) + 1 : int64_t(h) - 1);
  return h == 0 ? 1 : h;
}
}  // namespace

void TIETextControl::GrowSelectionFont() {
  ChangeSelectionFormats([](TIETextFormat& f) { f.Height = GrowHeight(f.Height); });
  CurrentFormat.Height = GrowHeight(CurrentFormat.Height);
}

void TIETextControl::ShrinkSelectionFont() {
  ChangeSelectionFormats([](TIETextFormat& f) { f.Height = ShrinkHeight(f.Height); });
  CurrentFormat.Height = ShrinkHeight(CurrentFormat.Height);
}

void TIETextControl::SetSelectionFont(const TFont& font) {
  auto apply = [&](TIETextFormat& f) {
    f.SetFontName(font.Name());
    f.Height = font.Height();
    f.Style = font.Style();
    f.Color = font.Color();
  };
  ChangeSelectionFormats(apply);
  apply(CurrentFormat);
}

void TIETextControl::SetSelectionBackColor(TColor color) {
  ChangeSelectionFormats([&](TIETextFormat& f) { f.BackColor = color; });
  CurrentFormat.BackColor = color;
}

void TIETextControl::ToggleSelectionStyle(int bit) {
  const uint8_t mask = static_cast<uint8_t>(1u << bit);
  if (!HasSelection() || Text.empty()) {
    CurrentFormat.Style ^= mask;
    return;
  }
  const uint8_t first = FormatOf(std::clamp(SelStart, 0, TextLength() - 1)).Style;
  const uint8_t style = (first & mask) ? static_cast<uint8_t>(first & ~mask) : static_cast<uint8_t>(first | mask);
  ChangeSelectionFormats([&](TIETextFormat& f) { f.Style = style; });
}

void TIETextControl::SetParagraphAlignment(uint8_t a) {
  const int32_t n = TextLength();
  int32_t from = std::clamp(CaretPos, 0, n);
  while (from > 0 && Text[static_cast<size_t>(from) - 1] != '\n') --from;
  int32_t to = std::clamp(CaretPos, 0, n);
  while (to < n && Text[static_cast<size_t>(to)] != '\n') ++to;
  for (int32_t i = from; i < to; ++i) {
    TIETextFormat f = FormatOf(i);
    f.Alignment = a;
    SetCharFormat(i, f);
  }
  InvalidateMetrics(from, n - from + 1);
  CurrentFormat.Alignment = a;
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------
bool TIETextControl::WantsKey(uint16_t key) { return key == VK_TAB || (key >= VK_PRIOR && key <= VK_DOWN); }

void TIETextControl::CaretMoved(int32_t oldCaret, TShiftState shift) {
  if (CaretPos == oldCaret) return;
  GetCharFormat(CaretPos - 1, CurrentFormat);
  UpdateSelection(oldCaret, shift);
  Update();
}

void TIETextControl::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_UP || key == VK_DOWN || ((key == VK_HOME || key == VK_END) && !(shift & ssCtrl))) EnsureLayout();
  const int32_t old = CaretPos;
  const bool ctrl = shift & ssCtrl;
  switch (key) {
    case VK_BACK:
      if (HasSelection())
        DeleteSelection();
      else if (CaretLeft())
        DeleteChar(CaretPos);
      Update();
      break;
    case VK_RETURN:
      InsertChar('\n');
      Update();
      break;
    case VK_END:
      if (ctrl)
        CaretPos = TextLength();
      else
        LineEnd();
      CaretMoved(old, shift);
      break;
    case VK_HOME:
      if (ctrl)
        CaretPos = 0;
      else
        LineStart();
      CaretMoved(old, shift);
      break;
    case VK_LEFT:
      if (ctrl)
        WordLeft();
      else
        CaretLeft();
      CaretMoved(old, shift);
      break;
    case VK_UP:
      LineUp();
      CaretMoved(old, shift);
      break;
    case VK_RIGHT:
      if (ctrl)
        WordRight();
      else
        CaretRight();
      CaretMoved(old, shift);
      break;
    case VK_DOWN:
      LineDown();
      CaretMoved(old, shift);
      break;
    case VK_INSERT: InsertMode = !InsertMode; break;
    case VK_DELETE:
      if (HasSelection())
        DeleteSelection();
      else
        CaretPos = DeleteChar(CaretPos);
      Update();
      break;
    case VK_F1:
      if (shift & ssShift) {
        ShrinkSelectionFont();
        Update();
      }
      break;
    case VK_F2:
      if (shift & ssShift) {
        GrowSelectionFont();
        Update();
      }
      break;
    default: break;
  }

  const TShortCut sc = ShortCut(key, shift);
  const auto it = sc == 0 ? TextEditShortcuts.end() : std::find(TextEditShortcuts.begin(), TextEditShortcuts.end(), sc);
  switch (it - TextEditShortcuts.begin()) {
    case 0: SetParagraphAlignment(0); Update(); break;
    case 1: SetParagraphAlignment(2); Update(); break;
    case 2: SetParagraphAlignment(1); Update(); break;
    case 3: SetParagraphAlignment(3); Update(); break;
    case 4: CopyToClipboard(); break;
    case 5:
      CopyToClipboard();
      DeleteSelection();
      Update();
      break;
    case 6:
      DeleteSelection();
      PasteFromClipboard();
      Update();
      break;
    case 7:
      if (!SingleFormat) {
        TFont font;
        font.SetName(CurrentFormat.FontName());
        font.SetHeight(CurrentFormat.Height);
        font.SetStyle(CurrentFormat.Style);
        font.SetColor(CurrentFormat.Color);
        if (OnChooseFont && OnChooseFont(font)) SetSelectionFont(font);
        Update();
      }
      break;
    case 8: ToggleSelectionStyle(0); Update(); break;
    case 9: ToggleSelectionStyle(1); Update(); break;
    case 10: ToggleSelectionStyle(2); Update(); break;
    case 11:
      if (!SingleFormat) {
        TColor c = CurrentFormat.BackColor;
        if (OnChooseColor && OnChooseColor(c)) SetSelectionBackColor(c);
        Update();
      }
      break;
    default: break;
  }
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TIETextControl::KeyPress(char& ch) {
  const uint8_t code = static_cast<uint8_t>(ch);
  if (code >= 32 && code != 127) {
    DeleteSelection();
    if (!InsertMode) CaretPos = DeleteChar(CaretPos);
    InsertChar(ch);
  }
  Paint();
}

void TIETextControl::KeyUp(uint16_t&, TShiftState) {}

void TIETextControl::Cut() {
  uint16_t key = 'X';
  KeyDown(key, ssCtrl);
}

void TIETextControl::Copy() {
  uint16_t key = 'C';
  KeyDown(key, ssCtrl);
}

void TIETextControl::Paste() {
  uint16_t key = 'V';
  KeyDown(key, ssCtrl);
}

// ---------------------------------------------------------------------------
// Mouse
// ---------------------------------------------------------------------------
void TIETextControl::MouseDown(TMouseButton, TShiftState shift, int32_t x, int32_t y) {
  EnsureLayout();
  capture_ = true;
  if (!focused_) SetFocus();
  if (shift & ssShift) {
    PositionAt(AnchorX, AnchorY);
    const int32_t old = CaretPos;
    PositionAt(x, y);
    if (CaretPos != old) {
      UpdateSelection(old, shift);
      Update();
    }
    AnchorX = x;
    AnchorY = y;
  } else {
    AnchorX = x;
    AnchorY = y;
    ClearSelection();
    PositionAt(x, y);
  }
  Update();
  DoCursorMoved();
}

void TIETextControl::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  if (!capture_) return;
  EnsureLayout();
  ClearSelection();
  PositionAt(AnchorX, AnchorY);
  const int32_t old = CaretPos;
  PositionAt(x, y);
  if (CaretPos != old) {
    // A drag selects like Shift does, whatever keys are held.
    UpdateSelection(old, static_cast<TShiftState>(shift | ssShift));
    Update();
  }
  DoCursorMoved();
}

void TIETextControl::MouseUp(TMouseButton, TShiftState, int32_t, int32_t) { capture_ = false; }

void TIETextControl::DblClick(TShiftState) {
  if (Text.empty()) return;
  ClearSelection();
  WordLeft();
  const int32_t start = CaretPos;
  WordRight();
  while (CaretPos > 0 && static_cast<uint8_t>(Text[static_cast<size_t>(CaretPos)]) <= 32) --CaretPos;
  ++CaretPos;
  GetCharFormat(CaretPos - 1, CurrentFormat);
  UpdateSelection(start, ssShift);
  Update();
}

void TIETextControl::DoCursorMoved() {
  if (OnCursorMoved) OnCursorMoved(this);
}

// ---------------------------------------------------------------------------
// The one-line edit
// ---------------------------------------------------------------------------
void TIEEdit::changed(std::string before, int32_t caretBefore) {
  undoText_ = std::move(before);
  undoSelStart_ = caretBefore;
  canUndo_ = true;
  if (OnChange) OnChange(this);
}

void TIEEdit::KeyPress(char& ch) {
  if (ch == '\t') {
    ch = 0;
    return;
  }
  SelStart = std::clamp(SelStart, 0, static_cast<int32_t>(Text.size()));
  const int32_t caret = SelStart;
  if (ch == '\b') {
    if (SelStart == 0) return;
    std::string before = Text;
    Text.erase(static_cast<size_t>(--SelStart), 1);
    changed(std::move(before), caret);
    return;
  }
  if (static_cast<uint8_t>(ch) < 32 || static_cast<uint8_t>(ch) == 127) return;
  std::string before = Text;
  Text.insert(Text.begin() + SelStart, ch);
  ++SelStart;
  changed(std::move(before), caret);
}

void TIEEdit::KeyDown(uint16_t& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
  const int32_t n = static_cast<int32_t>(Text.size());
  SelStart = std::clamp(SelStart, 0, n);
  switch (key) {
    case VK_LEFT: SelStart = std::max(0, SelStart - 1); break;
    case VK_RIGHT: SelStart = std::min(n, SelStart + 1); break;
    case VK_HOME: SelStart = 0; break;
    case VK_END: SelStart = n; break;
    case VK_DELETE:
      if (SelStart < n) {
        std::string before = Text;
        Text.erase(static_cast<size_t>(SelStart), 1);
        changed(std::move(before), SelStart);
      }
      break;
    default: break;
  }
}

void TIEEdit::SetText(const std::string& text) {
  canUndo_ = false;
  undoText_.clear();
  SelStart = static_cast<int32_t>(text.size());
  if (text == Text) return;
  Text = text;
  if (OnChange) OnChange(this);
}

void TIEEdit::Undo() {
  if (!canUndo_) return;
  std::swap(Text, undoText_);
  const int32_t caret = SelStart;
  SelStart = std::clamp(undoSelStart_, 0, static_cast<int32_t>(Text.size()));
  undoSelStart_ = caret;
  if (OnChange) OnChange(this);
}
