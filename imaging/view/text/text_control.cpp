// The text model of the text control: characters with their formats, the
// editing operations, caret movement, keys and mouse.
#include "imaging/view/text/text_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/view/geometry/geometry.h"

// ---------------------------------------------------------------------------
// Format records
// ---------------------------------------------------------------------------
void TIETextFormat::SetFontName(const std::string& name) {
  const size_t n = std::min<size_t>(name.size(), sizeof(Name));
  // The unused tail is zeroed because SameAs compares raw bytes: leftovers of a longer earlier
  // name would make two equal formats differ. A name longer than the field is cut, and NameLength
  // holds the cut length.
  std::memset(Name, 0, sizeof(Name));
  std::memcpy(Name, name.data(), n);
  NameLength = static_cast<uint8_t>(n);
}

// Bitwise comparison that leaves out the first four bytes of the record. Everything after them
// counts, so fields and unused name bytes must be set the same way for two formats to match.
bool TIETextFormat::SameAs(const TIETextFormat& other) const {
  return std::memcmp(reinterpret_cast<const uint8_t*>(this) + 4, reinterpret_cast<const uint8_t*>(&other) + 4,
                     sizeof(TIETextFormat) - 4) == 0;
}

std::array<uint8_t, 280> TIETextFormat::ToBytes() const {
  std::array<uint8_t, 280> b;
  std::memcpy(b.data(), this, b.size());
  return b;
}

// Reads sizeof(TIETextFormat) bytes without a length check, so the caller must know that a whole
// record is there. PasteFromClipboard checks this for its block before it calls.
TIETextFormat TIETextFormat::FromBytes(const uint8_t* bytes) {
  TIETextFormat f;
  std::memcpy(&f, bytes, sizeof(f));
  return f;
}

// The order matters: KeyDown switches on the position in this table, so an entry added or moved
// here needs the same change in its case labels. Ctrl+E, for example, is at position 1 and sets
// alignment 2.
const std::array<TShortCut, 12> TextEditShortcuts = {
    ShortCut('L', ssCtrl), ShortCut('E', ssCtrl), ShortCut('R', ssCtrl), ShortCut('J', ssCtrl),
    ShortCut('C', ssCtrl), ShortCut('X', ssCtrl), ShortCut('V', ssCtrl), ShortCut('F', ssCtrl),
    ShortCut('B', ssCtrl), ShortCut('I', ssCtrl), ShortCut('U', ssCtrl), ShortCut('G', ssCtrl),
};

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
TIETextControl::TIETextControl(TComponent* owner) : TComponent(owner) {
  paintBuffer_.SetPixelFormat(pf24bit);
  currentFormat_ = DefaultFormat();
}

TIETextControl::~TIETextControl() = default;

namespace {
// Takes 64 bits so that a caller can step a height past the 32-bit range before it is limited, as
// GrowHeight does. The sign is kept, as negative heights are valid too.
int32_t BoundedHeight(int64_t h) { return static_cast<int32_t>(std::clamp<int64_t>(h, -kTextHeightLimit, kTextHeightLimit)); }
TIETextFormat BoundedFormat(TIETextFormat f) {
  f.Height = BoundedHeight(f.Height);
  return f;
}
}  // namespace

void TIETextControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  width = std::clamp(width, 0, kHostCoordLimit);
  height = std::clamp(height, 0, kHostCoordLimit);
  // A pure move keeps the layout; a new width or height discards the metrics and asks for a paint.
  const bool resized = width != width_ || height != height_;
  left_ = IEHostCoord(left);
  top_ = IEHostCoord(top);
  width_ = width;
  height_ = height;
  if (resized) Update();
}

void TIETextControl::SetText(std::string text) {
  text_ = std::move(text);
  // Formats stay with positions, not with characters: text longer than before gets format 0 for
  // the added part, shorter text drops the surplus indexes. This comes before the calls below,
  // which expect both lists to agree.
  charFormats_.resize(text_.size(), 0);
  ClampIndexes();
  GrowArrays();
  InvalidateMetrics(0, TextLength() + 1);
}

void TIETextControl::SetFormats(std::vector<TIETextFormat> formats) {
  for (TIETextFormat& f : formats) f = BoundedFormat(f);
  formats_ = std::move(formats);
  // Indexes into the old list may lie past the end of the new one. With three formats left, an
  // index of 5 becomes 2.
  ClampIndexes();
  InvalidateMetrics(0, TextLength() + 1);
}

void TIETextControl::SetCharFormats(std::vector<int32_t> indexes) {
  indexes.resize(text_.size(), 0);
  charFormats_ = std::move(indexes);
  ClampIndexes();
  InvalidateMetrics(0, TextLength() + 1);
}

void TIETextControl::ClampIndexes() {
  // An empty format list gives 0 here, so the indexes become 0 although there is no format 0.
  // FormatIndexOf covers that case by returning -1.
  const int32_t last = std::max<int32_t>(0, static_cast<int32_t>(formats_.size()) - 1);
  for (int32_t& f : charFormats_) f = std::clamp(f, 0, last);
  const int32_t n = TextLength();
  caretPos_ = std::clamp(caretPos_, 0, n);
  selStart_ = std::clamp(selStart_, 0, n);
  selEnd_ = std::clamp(selEnd_, 0, n);
}

void TIETextControl::SetCurrentFormat(const TIETextFormat& format) { currentFormat_ = BoundedFormat(format); }

void TIETextControl::SetCaretPos(int32_t value) { caretPos_ = std::clamp(value, 0, TextLength()); }
void TIETextControl::SetSelStart(int32_t value) { selStart_ = std::clamp(value, 0, TextLength()); }
void TIETextControl::SetSelEnd(int32_t value) { selEnd_ = std::clamp(value, 0, TextLength()); }

void TIETextControl::SetAnchor(int32_t x, int32_t y) {
  anchorX_ = IEHostCoord(x);
  anchorY_ = IEHostCoord(y);
}

void TIETextControl::SetFont(const TFont& font) {
  font_.Assign(&font);
  font_.SetHeight(BoundedHeight(font.Height()));
}

void TIETextControl::SetZoom(double value) {
  // NaN resets the zoom to 1, while zero, negative and infinite values leave the present zoom
  // alone. What remains is limited to the allowed range.
  if (std::isnan(value)) value = 1.0;
  if (!(value > 0) || std::isinf(value)) return;
  zoom_ = std::clamp(value, kTextZoomMin, kTextZoomMax);
}

void TIETextControl::SetLineSpacing(int32_t value) { lineSpacing_ = BoundedHeight(value); }
void TIETextControl::SetFixedLineHeight(int32_t value) { fixedLineHeight_ = BoundedHeight(value); }

void TIETextControl::SetMargins(const std::array<double, 4>& value) {
  // NaN needs its own test, as it compares false with both limits and std::clamp would hand it
  // through.
  for (size_t k = 0; k < margins_.size(); ++k)
    margins_[k] = std::isnan(value[k]) ? 0.0 : std::clamp(value[k], -kTextMarginLimit, kTextMarginLimit);
}

void TIETextControl::KillFocus() {
  focused_ = false;
  caretShown_ = false;
}

TIETextFormat TIETextControl::DefaultFormat() const {
  TIETextFormat f;
  f.SetFontName(font_.Name());
  f.Height = font_.Height();
  f.Style = font_.Style();
  f.Color = font_.Color();
  f.BackColor = textBrush_.Color;
  f.BrushStyle = static_cast<uint8_t>(textBrush_.Style);
  f.Alignment = alignment_;
  return f;
}

// ---------------------------------------------------------------------------
// Model
// ---------------------------------------------------------------------------
void TIETextControl::InitFromText() {
  selStart_ = selEnd_ = 0;
  caretPos_ = 0;
  const int32_t n = TextLength();
  // Indexes come from streams and the clipboard: a missing or short list
  // means format 0, and every index is kept inside the format list.
  charFormats_.resize(static_cast<size_t>(n), 0);
  currentFormat_ = DefaultFormat();
  if (formats_.empty() && n > 0) {
    formats_.push_back(currentFormat_);
    // With no list given, the clamp below sends all n characters to this one format, so its count
    // starts at n. A count of 0 would let CompactFormats remove a format in use.
    formats_.back().UseCount = n;
  }
  const int32_t last = std::max<int32_t>(0, static_cast<int32_t>(formats_.size()) - 1);
  for (int32_t& f : charFormats_) f = std::clamp(f, 0, last);
  // The arrays have one slot more than the text, for the caret position after the last character.
  // A position of -1 means not laid out yet.
  charWidths_.assign(static_cast<size_t>(n) + 1, 0);
  charHeights_.assign(static_cast<size_t>(n) + 1, 0);
  charLeadings_.assign(static_cast<size_t>(n) + 1, 0);
  charDescents_.assign(static_cast<size_t>(n) + 1, 0);
  charX_.assign(static_cast<size_t>(n) + 1, -1);
  charY_.assign(static_cast<size_t>(n) + 1, -1);
  PaintBackground();
}

// Returns -1 when there are no formats or i is outside the index list. Otherwise the result is a
// valid position in formats_, even if the stored index is not.
int32_t TIETextControl::FormatIndexOf(int32_t i) const {
  if (formats_.empty() || i < 0 || i >= static_cast<int32_t>(charFormats_.size())) return -1;
  return std::clamp(charFormats_[static_cast<size_t>(i)], 0, static_cast<int32_t>(formats_.size()) - 1);
}

// The reference points into formats_ or to the shared fallback_. Adding a format may move the
// list, and the next fallback call overwrites the other, so code that goes on to change formats
// takes a copy first.
const TIETextFormat& TIETextControl::FormatOf(int32_t i) const {
  const int32_t k = FormatIndexOf(i);
  if (k < 0) {
    // A text without formats draws with the control's own font.
    fallback_ = DefaultFormat();
    return fallback_;
  }
  return formats_[static_cast<size_t>(k)];
}

void TIETextControl::GrowArrays() {
  // Shrinks as well as grows. Slots are added or dropped at the end, not at the place of the edit,
  // so the values behind an edit no longer belong to their characters; callers therefore
  // invalidate from the edit to the end.
  const size_t n = text_.size() + 1;
  charWidths_.resize(n, 0);
  charHeights_.resize(n, 0);
  charLeadings_.resize(n, 0);
  charDescents_.resize(n, 0);
  charX_.resize(n, -1);
  charY_.resize(n, -1);
}

void TIETextControl::InsertChar(char ch) { InsertBlock(std::string_view(&ch, 1), {}); }

// Inserts at the caret and leaves the caret behind the block. Repainting is left to the caller,
// and the selection is not touched, so a caller replacing the selection deletes it first.
void TIETextControl::InsertBlock(std::string_view chars, std::span<const TIETextFormat> formats) {
  if (chars.empty()) return;
  caretPos_ = std::clamp(caretPos_, 0, TextLength());
  // The insertion further down uses the caret as an offset into this list, so it must be as long
  // as the text before the block goes in.
  charFormats_.resize(text_.size(), 0);
  // The whole block moves the text once, so that a long paste costs no
  // more than its length; formats are looked up as typing would.
  std::vector<int32_t> indexes(chars.size(), 0);
  int32_t last = -1;
  for (size_t k = 0; k < chars.size(); ++k) {
    // A character past the formats given takes CurrentFormat, as with none.
    const TIETextFormat f = BoundedFormat(k < formats.size() ? formats[k] : currentFormat_);
    // The list is searched when the format differs from the previous character's, so a long run
    // costs one search. With the list holding A, a block formatted A, A, B gets indexes 0, 0, 1,
    // and B is appended.
    if (last < 0 || !formats_[static_cast<size_t>(last)].SameAs(f)) {
      last = FindFormat(f);
      if (last < 0) {
        formats_.push_back(f);
        formats_.back().UseCount = 0;
        last = static_cast<int32_t>(formats_.size()) - 1;
      }
    }
    ++formats_[static_cast<size_t>(last)].UseCount;
    indexes[k] = last;
  }
  text_.insert(static_cast<size_t>(caretPos_), chars);
  charFormats_.insert(charFormats_.begin() + caretPos_, indexes.begin(), indexes.end());
  GrowArrays();
  // Done before the caret moves on, as the invalid range begins where the block went in.
  InvalidateMetrics(caretPos_, TextLength() - caretPos_ + 1);
  caretPos_ += static_cast<int32_t>(chars.size());
}

// Removes the character at index and returns index, which is then the place of the following
// character. An index outside the text changes nothing, so Delete at the end of the text is
// harmless.
int32_t TIETextControl::DeleteChar(int32_t index) {
  if (index < 0 || index >= TextLength()) return index;
  const int32_t k = FormatIndexOf(index);
  // The count goes down before the index is erased, since the index is what names the format. A
  // format that reaches 0 stays in the list until CompactFormats runs.
  if (k >= 0 && formats_[static_cast<size_t>(k)].UseCount > 0) --formats_[static_cast<size_t>(k)].UseCount;
  text_.erase(text_.begin() + index);
  if (index < static_cast<int32_t>(charFormats_.size())) charFormats_.erase(charFormats_.begin() + index);
  GrowArrays();
  InvalidateMetrics(index, TextLength() - index + 1);
  return index;
}

void TIETextControl::DeleteSelection() {
  // An empty selection returns before the caret is touched, so callers such as KeyPress can call
  // this unconditionally.
  if (selStart_ >= selEnd_) return;
  const int32_t from = std::clamp(selStart_, 0, TextLength());
  const int32_t to = std::clamp(selEnd_, 0, TextLength());
  // As deleting the characters one by one, with one move of the text.
  for (int32_t i = from; i < to; ++i) {
    const int32_t k = FormatIndexOf(i);
    if (k >= 0 && formats_[static_cast<size_t>(k)].UseCount > 0) --formats_[static_cast<size_t>(k)].UseCount;
  }
  text_.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
  const size_t cf = charFormats_.size();
  // The index list may be shorter than the text, so both ends are limited to its own size.
  charFormats_.erase(charFormats_.begin() + std::min<size_t>(cf, from), charFormats_.begin() + std::min<size_t>(cf, to));
  GrowArrays();
  InvalidateMetrics(from, TextLength() - from + 1);
  caretPos_ = from;
  ClearSelection();
}

// Call this after the caret has moved, with its earlier position. Without Shift the selection is
// dropped; with Shift, an end of 0 means there is none yet and the span from old to new caret is
// taken.
void TIETextControl::UpdateSelection(int32_t oldCaret, TShiftState shift) {
  if (!(shift & ssShift)) {
    ClearSelection();
  } else if (selEnd_ == 0) {
    selStart_ = oldCaret;
    selEnd_ = caretPos_;
  } else if (oldCaret < caretPos_) {
    if (selEnd_ < caretPos_)
      selEnd_ = caretPos_;
    else
      selStart_ = caretPos_;
  } else {
    if (caretPos_ < selStart_)
      selStart_ = caretPos_;
    else
      selEnd_ = caretPos_;
  }
  // A first selection made towards the left arrives reversed: from 5 to 3 it is stored as 3 to 5.
  // The other methods rely on start not exceeding end.
  if (selStart_ > selEnd_) std::swap(selStart_, selEnd_);
}

int32_t TIETextControl::FindFormat(const TIETextFormat& format) const {
  for (size_t i = 0; i < formats_.size(); ++i)
    if (formats_[i].SameAs(format)) return static_cast<int32_t>(i);
  return -1;
}

void TIETextControl::SetCharFormat(int32_t index, const TIETextFormat& given) {
  if (index < 0 || index >= static_cast<int32_t>(charFormats_.size())) return;
  // The height is limited before the search, so that the format compared is the one that would be
  // stored.
  const TIETextFormat format = BoundedFormat(given);
  int32_t k = FindFormat(format);
  if (k < 0) {
    formats_.push_back(format);
    formats_.back().UseCount = 0;
    k = static_cast<int32_t>(formats_.size()) - 1;
  }
  ++formats_[static_cast<size_t>(k)].UseCount;
  charFormats_[static_cast<size_t>(index)] = k;
}

void TIETextControl::GetCharFormat(int32_t index, TIETextFormat& format) const {
  // An empty text leaves the caller's format as it was. Callers pass the caret minus one, and the
  // clamp turns the -1 at the start of the text into the first character.
  if (text_.empty()) return;
  format = FormatOf(std::clamp(index, 0, TextLength() - 1));
}

void TIETextControl::CompactFormats() {
  // Runs from the end so that an erase does not shift formats still to be visited. Removing format
  // 1 of four turns the indexes 2 and 3 into 1 and 2.
  for (int32_t k = static_cast<int32_t>(formats_.size()) - 1; k >= 0; --k) {
    if (formats_[static_cast<size_t>(k)].UseCount != 0) continue;
    formats_.erase(formats_.begin() + k);
    for (int32_t& f : charFormats_)
      if (f > k) --f;
  }
}

void TIETextControl::InvalidateMetrics(int32_t from, int32_t count) {
  const int32_t n = static_cast<int32_t>(charWidths_.size());
  const int32_t a = std::clamp(from, 0, n);
  // The sum is made in 64 bits so that a large count cannot overflow, then cut to the array. For
  // ten characters there are eleven slots, and from 4 with count 7 resets slots 4 to 10.
  const int32_t b = static_cast<int32_t>(std::clamp<int64_t>(int64_t(from) + count, a, n));
  for (int32_t i = a; i < b; ++i) {
    charWidths_[static_cast<size_t>(i)] = charHeights_[static_cast<size_t>(i)] = 0;
    charLeadings_[static_cast<size_t>(i)] = charDescents_[static_cast<size_t>(i)] = 0;
  }
  const int32_t m = static_cast<int32_t>(std::min(charX_.size(), charY_.size()));
  for (int32_t i = std::clamp(from, 0, m); i < std::min(b, m); ++i)
    charX_[static_cast<size_t>(i)] = charY_[static_cast<size_t>(i)] = -1;
}

// Does not paint: it discards the metrics and marks a paint as pending. EnsureLayout carries it
// out early when a method needs positions.
void TIETextControl::Update() {
  InvalidateMetrics(0, TextLength() + 1);
  ++invalidates_;
  paintPending_ = true;
}

// Brings the character positions up to date before they are read. False means that the control was
// destroyed while painting, and the caller must return without touching a member. True is also
// returned when a hidden or parentless control was not painted.
bool TIETextControl::EnsureLayout() {
  if (!paintPending_ || !visible_ || !hasParent_) return true;
  const auto life = life_.Weak();
  Paint();
  return !life.expired();
}

void TIETextControl::SetSingleFormat(bool value) {
  singleFormat_ = value;
  Update();
}

// ---------------------------------------------------------------------------
// Caret movement, on the positions of the last layout
// ---------------------------------------------------------------------------
namespace {
int32_t At(const std::vector<int32_t>& v, int32_t i) {
  // Answers -1 outside the array, so that the movement code can look one position past either end
  // without a test of its own.
  return i >= 0 && i < static_cast<int32_t>(v.size()) ? v[static_cast<size_t>(i)] : -1;
}
}  // namespace

bool TIETextControl::CaretLeft() {
  if (caretPos_ <= 0) return false;
  --caretPos_;
  return true;
}

bool TIETextControl::CaretRight() {
  if (caretPos_ >= TextLength()) return false;
  ++caretPos_;
  return true;
}

void TIETextControl::WordLeft() {
  // At the start there is nothing to the left to read.
  if (caretPos_ <= 0 || text_.empty()) {
    caretPos_ = 0;
    return;
  }
  auto code = [&](int32_t i) { return static_cast<uint8_t>(text_[static_cast<size_t>(i)]); };
  // Steps back over blanks, then over the word, and forward again if it stopped on a blank. In "ab
  // cd", caret 5 goes to 3 and caret 3 goes to 0. Codes are read unsigned, so that bytes from 128
  // up count as word characters.
  int32_t i = std::min(caretPos_, TextLength()) - 1;
  while (i >= 1 && code(i) < 33) --i;
  while (i > 0 && code(i) > 32) --i;
  if (code(i) <= 32) ++i;
  caretPos_ = std::clamp(i, 0, std::max(0, TextLength() - 1));
}

void TIETextControl::WordRight() {
  auto code = [&](int32_t i) { return static_cast<uint8_t>(text_[static_cast<size_t>(i)]); };
  int32_t i = caretPos_ + 1;
  while (i < TextLength() && code(i) < 33) ++i;
  while (i < TextLength() && code(i) > 32) ++i;
  // The result is an index of an existing character, not the position after the last one: in "ab
  // cd", caret 2 runs to 5 and is set to 4. DblClick reads the character at this position and
  // depends on that.
  caretPos_ = std::clamp(i, 0, std::max(0, TextLength() - 1));
}

void TIETextControl::LineStart() {
  while (caretPos_ > 0 && At(charY_, caretPos_) >= caretY_) --caretPos_;
  // The walk stops on the last character of the line before, so one step forward is needed. With
  // positions 5 to 9 on the caret's line, caret 7 runs back to 4 and ends at 5. On the first line
  // it stops at 0 and stays.
  if (caretPos_ > 0) ++caretPos_;
}

void TIETextControl::LineEnd() {
  while (caretPos_ < TextLength() && At(charY_, caretPos_) == caretY_) ++caretPos_;
  // The walk stops on the first character of the next line and goes back one. At the end of the
  // text there is no such line, and the caret stays behind the last character.
  if (caretPos_ < TextLength()) --caretPos_;
}

void TIETextControl::LineUp() {
  // i becomes the last position of the line above, or 0 when none is found; on the first line this
  // leads to the return below.
  int32_t i = 0;
  for (int32_t k = std::min(caretPos_, TextLength()) - 1; k >= 1; --k)
    if (At(charY_, k) < caretY_) {
      i = k;
      break;
    }
  if (At(charY_, caretPos_) == At(charY_, i)) return;
  caretPos_ = i;
  while (caretPos_ > 0 && At(charX_, caretPos_) > caretX_) --caretPos_;
  // The walk stops at or left of the caret's x, so the right neighbour may be nearer. For caret x
  // 27 and characters at 20 and 30, the distances are 7 and 3, and the caret takes the one at 30.
  const int32_t next = caretPos_ + 1;
  if (next <= TextLength() && At(charY_, next) == At(charY_, caretPos_) &&
      std::abs(At(charX_, next) - caretX_) < std::abs(At(charX_, caretPos_) - caretX_))
    ++caretPos_;
  // On a line that begins right of the caret's x, the walk runs on into an earlier line; the caret
  // then returns to the end of the wanted one.
  if (At(charY_, caretPos_) != At(charY_, i)) caretPos_ = i;
}

void TIETextControl::LineDown() {
  // i becomes the first position of the line below. It stays -1 on the last line, where the caret
  // does not move. The rest mirrors LineUp, walking right and then checking the left neighbour.
  int32_t i = -1;
  for (int32_t k = std::max(caretPos_, 0); k < TextLength(); ++k)
    if (At(charY_, k) != caretY_) {
      i = k;
      break;
    }
  if (i < 0 || At(charY_, caretPos_) == At(charY_, i)) return;
  caretPos_ = i;
  while (caretPos_ < TextLength() && At(charX_, caretPos_) < caretX_) ++caretPos_;
  const int32_t prev = caretPos_ - 1;
  if (caretPos_ > 0 && At(charY_, prev) == At(charY_, caretPos_) &&
      std::abs(At(charX_, prev) - caretX_) < std::abs(At(charX_, caretPos_) - caretX_))
    --caretPos_;
  if (At(charY_, caretPos_) != At(charY_, i)) caretPos_ = i;
}

void TIETextControl::PositionAt(int32_t x, int32_t y) {
  // Works on the positions of the last layout, so callers run EnsureLayout first. With lines at y
  // 0 and 20, a point at y 15 passes the first line, stops at the second and steps back to the end
  // of the first.
  const int32_t n = TextLength();
  caretPos_ = 0;
  while (caretPos_ < n && y > At(charY_, caretPos_)) ++caretPos_;
  if (caretPos_ > 0 && y <= At(charY_, caretPos_)) --caretPos_;
  // A point left of the line's first character stays on that line.
  const int32_t lineTop = At(charY_, caretPos_);
  while (caretPos_ > 0 && x < At(charX_, caretPos_) - 1 && At(charY_, caretPos_ - 1) == lineTop) --caretPos_;
  caretPos_ = std::max(0, caretPos_);
  // Typing continues in the format of the character before the caret.
  GetCharFormat(caretPos_ - 1, currentFormat_);
}

// ---------------------------------------------------------------------------
// Format changes
// ---------------------------------------------------------------------------
template <class Change>
void TIETextControl::ChangeSelectionFormats(Change change) {
  const int32_t from = std::clamp(selStart_, 0, TextLength());
  const int32_t to = std::clamp(selEnd_, 0, TextLength());
  for (int32_t i = from; i < to; ++i) {
    // A copy, because SetCharFormat may append to formats_ and so move the list that FormatOf
    // refers to.
    TIETextFormat f = FormatOf(i);
    change(f);
    SetCharFormat(i, f);
  }
  // Invalid up to the end of the text, since a changed size also moves the characters behind the
  // selection.
  InvalidateMetrics(selStart_, TextLength() - selStart_ + 1);
}

namespace {
// A height at the limit stays there.
int32_t GrowHeight(int32_t h) { return BoundedHeight(h < 0 ? int64_t(h) - 1 : int64_t(h) + 1); }
// Moves the height one step towards zero on either side: 12 gives 11 and -12 gives -11. Both 1 and
// -1 give 1, so that shrinking does not end at height 0.
int32_t ShrinkHeight(int32_t h) {
  h = BoundedHeight(h < 0 ? int64_t(h) + 1 : int64_t(h) - 1);
  return h == 0 ? 1 : h;
}
}  // namespace

void TIETextControl::GrowSelectionFont() {
  ChangeSelectionFormats([](TIETextFormat& f) { f.Height = GrowHeight(f.Height); });
  currentFormat_.Height = GrowHeight(currentFormat_.Height);
}

void TIETextControl::ShrinkSelectionFont() {
  ChangeSelectionFormats([](TIETextFormat& f) { f.Height = ShrinkHeight(f.Height); });
  currentFormat_.Height = ShrinkHeight(currentFormat_.Height);
}

void TIETextControl::SetSelectionFont(const TFont& font) {
  // Background colour, brush style and alignment are not part of a TFont and keep their values.
  // The same change goes to currentFormat_, so that text typed next matches.
  auto apply = [&](TIETextFormat& f) {
    f.SetFontName(font.Name());
    f.Height = BoundedHeight(font.Height());
    f.Style = font.Style();
    f.Color = font.Color();
  };
  ChangeSelectionFormats(apply);
  apply(currentFormat_);
}

void TIETextControl::SetSelectionBackColor(TColor color) {
  ChangeSelectionFormats([&](TIETextFormat& f) { f.BackColor = color; });
  currentFormat_.BackColor = color;
}

void TIETextControl::ToggleSelectionStyle(int bit) {
  if (bit < 0 || bit > 7) return;  // no style of the format's byte
  const uint8_t mask = static_cast<uint8_t>(1u << bit);
  // With nothing selected the toggle applies to the text typed next.
  if (!HasSelection() || text_.empty()) {
    currentFormat_.Style ^= mask;
    return;
  }
  // The first selected character decides for the whole selection, and its complete style byte is
  // assigned. With bit 0 toggled, a first style of 3 and a second of 4 both become 2.
  const uint8_t first = FormatOf(std::clamp(selStart_, 0, TextLength() - 1)).Style;
  const uint8_t style = (first & mask) ? static_cast<uint8_t>(first & ~mask) : static_cast<uint8_t>(first | mask);
  ChangeSelectionFormats([&](TIETextFormat& f) { f.Style = style; });
}

void TIETextControl::SetParagraphAlignment(uint8_t a) {
  if (a > 3) return;  // no alignment beyond left, right, centre and justify
  const int32_t n = TextLength();
  // The paragraph reaches from behind the previous line break up to the next one, which keeps its
  // own format. In "ab\ncd" with the caret at 4, characters 3 and 4 change. An empty paragraph has
  // none, so currentFormat_ carries the alignment.
  int32_t from = std::clamp(caretPos_, 0, n);
  while (from > 0 && text_[static_cast<size_t>(from) - 1] != '\n') --from;
  int32_t to = std::clamp(caretPos_, 0, n);
  while (to < n && text_[static_cast<size_t>(to)] != '\n') ++to;
  for (int32_t i = from; i < to; ++i) {
    TIETextFormat f = FormatOf(i);
    f.Alignment = a;
    SetCharFormat(i, f);
  }
  InvalidateMetrics(from, n - from + 1);
  currentFormat_.Alignment = a;
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------
bool TIETextControl::WantsKey(uint16_t key) { return key == VK_TAB || (key >= VK_PRIOR && key <= VK_DOWN); }

void TIETextControl::CaretMoved(int32_t oldCaret, TShiftState shift) {
  // A key that could not move the caret, such as Left at the start of the text, leaves selection
  // and format as they are, even without Shift.
  if (caretPos_ == oldCaret) return;
  GetCharFormat(caretPos_ - 1, currentFormat_);
  UpdateSelection(oldCaret, shift);
  Update();
}

void TIETextControl::KeyDown(uint16_t& key, TShiftState shift) {
  // These keys find their line through character positions, so a pending paint must run first. If
  // the control did not survive it, nothing more may be touched.
  if ((key == VK_UP || key == VK_DOWN || ((key == VK_HOME || key == VK_END) && !(shift & ssCtrl))) && !EnsureLayout())
    return;
  const int32_t old = caretPos_;
  const bool ctrl = shift & ssCtrl;
  switch (key) {
    // CaretLeft goes first so that the caret names the character to remove. It fails at the start
    // of the text, and then nothing is deleted.
    case VK_BACK:
      if (HasSelection())
        DeleteSelection();
      else if (CaretLeft())
        DeleteChar(caretPos_);
      Update();
      break;
    case VK_RETURN:
      InsertChar('\n');
      Update();
      break;
    case VK_END:
      if (ctrl)
        caretPos_ = TextLength();
      else
        LineEnd();
      CaretMoved(old, shift);
      break;
    case VK_HOME:
      if (ctrl)
        caretPos_ = 0;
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
    case VK_INSERT: insertMode_ = !insertMode_; break;
    case VK_DELETE:
      if (HasSelection())
        DeleteSelection();
      else
        caretPos_ = DeleteChar(caretPos_);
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
  // A key not in the table gives the position 12, which no case handles.
  switch (it - TextEditShortcuts.begin()) {
    case 0: SetParagraphAlignment(0); Update(); break;
    case 1: SetParagraphAlignment(2); Update(); break;
    case 2: SetParagraphAlignment(1); Update(); break;
    case 3: SetParagraphAlignment(3); Update(); break;
    case 4: CopyToClipboard(); break;
    case 5:
      // The copy must come first, since it reads the selection that the next call removes.
      CopyToClipboard();
      DeleteSelection();
      Update();
      break;
    case 6:
      // Leaves the caret where the selection began, which is where the pasted block goes in.
      DeleteSelection();
      PasteFromClipboard();
      Update();
      break;
    case 7:
      if (!singleFormat_) {
        TFont font;
        font.SetName(currentFormat_.FontName());
        font.SetHeight(currentFormat_.Height);
        font.SetStyle(currentFormat_.Style);
        font.SetColor(currentFormat_.Color);
        // The handler may destroy the control while its dialog is open. The weak reference shows
        // this afterwards, before a member is used.
        const auto life = life_.Weak();
        const bool chosen = OnChooseFont && OnChooseFont(font);
        if (life.expired()) return;
        if (chosen) SetSelectionFont(font);
        Update();
      }
      break;
    case 8: ToggleSelectionStyle(0); Update(); break;
    case 9: ToggleSelectionStyle(1); Update(); break;
    case 10: ToggleSelectionStyle(2); Update(); break;
    case 11:
      if (!singleFormat_) {
        TColor c = currentFormat_.BackColor;
        const auto life = life_.Weak();
        const bool chosen = OnChooseColor && OnChooseColor(c);
        if (life.expired()) return;
        if (chosen) SetSelectionBackColor(c);
        Update();
      }
      break;
    default: break;
  }
  // The host hears of the key after the control has acted on it. Nothing follows the call, so a
  // handler that destroys the control does no harm here.
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TIETextControl::KeyPress(char& ch) {
  const uint8_t code = static_cast<uint8_t>(ch);
  if (code >= 32 && code != 127) {
    DeleteSelection();
    // In overwrite mode the character under the caret makes room for the new one. At the end of
    // the text DeleteChar does nothing, and the character is appended.
    if (!insertMode_) caretPos_ = DeleteChar(caretPos_);
    InsertChar(ch);
  }
  Paint();
}

void TIETextControl::KeyUp(uint16_t&, TShiftState) {}

void TIETextControl::Cut() {
  // Goes through KeyDown so that the command does just what the shortcut does, OnKeyDown included.
  // The key is a local variable because KeyDown takes it by reference.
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
  if (!EnsureLayout()) return;
  capture_ = true;
  if (!focused_) SetFocus();
  if (shift & ssShift) {
    // The anchor is kept as a point, so the caret position it stands for is looked up again in the
    // present layout. The selection then runs from there to the clicked point.
    PositionAt(anchorX_, anchorY_);
    const int32_t old = caretPos_;
    PositionAt(x, y);
    if (caretPos_ != old) {
      UpdateSelection(old, shift);
      Update();
    }
    anchorX_ = x;
    anchorY_ = y;
  } else {
    anchorX_ = x;
    anchorY_ = y;
    ClearSelection();
    PositionAt(x, y);
  }
  Update();
  DoCursorMoved();
}

void TIETextControl::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  if (!capture_) return;
  if (!EnsureLayout()) return;
  // The selection is built anew from the anchor on each move, so a drag can shrink, or turn round
  // past its starting point, without leftovers from the previous move.
  ClearSelection();
  PositionAt(anchorX_, anchorY_);
  const int32_t old = caretPos_;
  PositionAt(x, y);
  if (caretPos_ != old) {
    // A drag selects like Shift does, whatever keys are held.
    UpdateSelection(old, static_cast<TShiftState>(shift | ssShift));
    Update();
  }
  DoCursorMoved();
}

void TIETextControl::MouseUp(TMouseButton, TShiftState, int32_t, int32_t) { capture_ = false; }

void TIETextControl::DblClick(TShiftState) {
  if (text_.empty()) return;
  ClearSelection();
  WordLeft();
  const int32_t start = caretPos_;
  WordRight();
  while (caretPos_ > 0 && static_cast<uint8_t>(text_[static_cast<size_t>(caretPos_)]) <= 32) --caretPos_;
  ++caretPos_;
  GetCharFormat(caretPos_ - 1, currentFormat_);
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
  // Keeps one undo step, the text and caret from before the edit. The state is complete before
  // OnChange runs, so a handler may already call Undo.
  undoText_ = std::move(before);
  undoSelStart_ = caretBefore;
  canUndo_ = true;
  if (OnChange) OnChange(this);
}

void TIEEdit::KeyPress(char& ch) {
  if (ch == '\t') {
    // Tab is swallowed: the zero handed back through the reference leaves no character for the
    // caller.
    ch = 0;
    return;
  }
  selStart_ = std::clamp(selStart_, 0, static_cast<int32_t>(text_.size()));
  const int32_t caret = selStart_;
  if (ch == '\b') {
    if (selStart_ == 0) return;
    // The copy must be made before the erase, as it is what Undo brings back.
    std::string before = text_;
    text_.erase(static_cast<size_t>(--selStart_), 1);
    changed(std::move(before), caret);
    return;
  }
  if (static_cast<uint8_t>(ch) < 32 || static_cast<uint8_t>(ch) == 127) return;
  std::string before = text_;
  text_.insert(text_.begin() + selStart_, ch);
  ++selStart_;
  changed(std::move(before), caret);
}

void TIEEdit::KeyDown(uint16_t& key, TShiftState shift) {
  if (OnKeyDown) {
    // Unlike in the text control, the host's handler runs first and may change the key, edit the
    // text or destroy the edit. The length is therefore read after it.
    const auto life = life_.Weak();
    OnKeyDown(this, key, shift);
    if (life.expired()) return;
  }
  const int32_t n = static_cast<int32_t>(text_.size());
  selStart_ = std::clamp(selStart_, 0, n);
  switch (key) {
    case VK_LEFT: selStart_ = std::max(0, selStart_ - 1); break;
    case VK_RIGHT: selStart_ = std::min(n, selStart_ + 1); break;
    case VK_HOME: selStart_ = 0; break;
    case VK_END: selStart_ = n; break;
    case VK_DELETE:
      if (selStart_ < n) {
        std::string before = text_;
        text_.erase(static_cast<size_t>(selStart_), 1);
        changed(std::move(before), selStart_);
      }
      break;
    default: break;
  }
}

void TIEEdit::SetSelStart(int32_t value) { selStart_ = std::clamp(value, 0, static_cast<int32_t>(text_.size())); }

void TIEEdit::SetFont(const TFont& font) {
  font_.Assign(&font);
  font_.SetHeight(BoundedHeight(font.Height()));
}

void TIEEdit::SetText(const std::string& text) {
  // Text set from outside cannot be undone, and the caret goes to its end. This happens even for
  // equal text, for which OnChange stays silent.
  canUndo_ = false;
  undoText_.clear();
  selStart_ = static_cast<int32_t>(text.size());
  if (text == text_) return;
  text_ = text;
  if (OnChange) OnChange(this);
}

void TIEEdit::Undo() {
  if (!canUndo_) return;
  // Text and caret trade places with the saved ones, so a second Undo restores the edit. After
  // typing c behind "ab", the first call gives "ab" with caret 2, the next "abc" with caret 3.
  std::swap(text_, undoText_);
  const int32_t caret = selStart_;
  selStart_ = std::clamp(undoSelStart_, 0, static_cast<int32_t>(text_.size()));
  undoSelStart_ = caret;
  if (OnChange) OnChange(this);
}
