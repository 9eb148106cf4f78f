// The text control on the clipboard: plain text with CR LF line ends, and
// the control's own block of characters with their format records.
#include <algorithm>
#include <cstring>

#include "imaging/view/text/text_control.h"
#include "platform/clipboard.h"

uint32_t TextMemoClipboardFormat = 0;

void InitTextControl() { TextMemoClipboardFormat = RegisterClipboardFormat("DUDAREZ TEXTMEMO"); }

void DoneTextControl() {}

namespace {
constexpr size_t kRecord = sizeof(TIETextFormat);

// Holds the clipboard open for one operation.
class ClipboardLock {
public:
  ClipboardLock() : open_(OpenClipboard()) {}
  ~ClipboardLock() {
    if (open_) CloseClipboard();
  }
  ClipboardLock(const ClipboardLock&) = delete;
  ClipboardLock& operator=(const ClipboardLock&) = delete;
  explicit operator bool() const { return open_; }

private:
  bool open_;
};
}  // namespace

void TIETextControl::CopyToClipboard() {
  const int32_t from = std::clamp(selStart_, 0, TextLength());
  const int32_t to = std::clamp(selEnd_, 0, TextLength());
  const size_t n = to > from ? static_cast<size_t>(to - from) : 0;
  if (n == 0) return;
  ClipboardLock lock;
  if (!lock) return;
  EmptyClipboard();

  std::vector<uint8_t> text(2 * n + 1, 0);
  size_t k = 0;
  for (int32_t i = from; i < to; ++i) {
    if (text_[static_cast<size_t>(i)] == '\n') text[k++] = '\r';
    text[k++] = static_cast<uint8_t>(text_[static_cast<size_t>(i)]);
  }
  SetClipboardData(CF_TEXT, std::move(text));

  std::vector<uint8_t> memo((kRecord + 1) * n + 1, 0);
  std::memcpy(memo.data(), text_.data() + from, n);
  for (size_t j = 0; j < n; ++j) {
    const std::array<uint8_t, 280> rec = FormatOf(from + static_cast<int32_t>(j)).ToBytes();
    std::memcpy(memo.data() + n + 1 + j * kRecord, rec.data(), kRecord);
  }
  SetClipboardData(TextMemoClipboardFormat, std::move(memo));
}

void TIETextControl::PasteFromClipboard() {
  ClipboardLock lock;
  if (!lock) return;
  if (IsClipboardFormatAvailable(TextMemoClipboardFormat)) {
    if (auto memo = GetClipboardData(TextMemoClipboardFormat)) {
      // The block is trusted only as far as it reaches: the characters end
      // at a zero byte inside it, and a record must follow for each.
      const auto zero = std::find(memo->begin(), memo->end(), uint8_t{0});
      const size_t n = static_cast<size_t>(zero - memo->begin());
      if (zero != memo->end() && (memo->size() - n - 1) / kRecord >= n) {
        std::vector<TIETextFormat> formats(n);
        for (size_t k = 0; k < n; ++k) formats[k] = TIETextFormat::FromBytes(memo->data() + n + 1 + k * kRecord);
        InsertBlock(std::string_view(reinterpret_cast<const char*>(memo->data()), n), formats);
        if (n > 0) SetCurrentFormat(formats.back());
        return;
      }
    }
  }
  if (IsClipboardFormatAvailable(CF_TEXT)) {
    if (auto text = GetClipboardData(CF_TEXT)) {
      std::string chars;
      for (uint8_t c : *text) {
        if (c == 0) break;
        if (c != '\r') chars += static_cast<char>(c);
      }
      InsertBlock(chars, {});
    }
  }
}
