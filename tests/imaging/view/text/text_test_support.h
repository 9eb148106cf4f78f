#pragma once
// Shared set-up of the text control tests: a control with a fixed-pitch
// font, laid out on a 24-bit bitmap, and a small key-sequence language.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/text/text_control.h"
#include "platform/clipboard.h"

inline constexpr const char* kMonoFont = "DejaVu Sans Mono";

// A control with the fixed font at character height 16, black on white.
inline std::unique_ptr<TIETextControl> MonoControl(const std::string& text) {
  auto c = std::make_unique<TIETextControl>();
  TFont font;
  font.SetName(kMonoFont);
  font.SetHeight(-16);
  font.SetColor(clBlack);
  c->SetFont(font);
  TBrush brush;
  brush.Color = clWhite;
  brush.Style = bsSolid;
  c->SetTextBrush(brush);
  c->SetFillBrush(brush);
  TPen pen;
  pen.Color = clBlack;
  c->SetBorderPen(pen);
  c->SetText(text);
  c->InitFromText();
  return c;
}

// Changes a copy of the control's font and gives it back.
template <class Change>
void ChangeFont(TIETextControl& c, Change change) {
  TFont f;
  f.Assign(&c.GetFont());
  change(f);
  c.SetFont(f);
}

// Width of one character of the fixed font as the canvas measures it.
inline int32_t MonoWidth() {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(4, 4);
  b.Canvas().Font().SetName(kMonoFont);
  b.Canvas().Font().SetHeight(-16);
  return b.Canvas().TextWidth("m");
}

// A white 24-bit bitmap to lay out on.
struct TextSurface {
  TBitmap Bitmap;
  std::unique_ptr<TIECanvas> Canvas;
  TextSurface(int32_t w, int32_t h) {
    Bitmap.SetPixelFormat(pf24bit);
    Bitmap.SetSize(w, h);
    Bitmap.Canvas().Brush().Color = clWhite;
    Bitmap.Canvas().FillRect(Rect(0, 0, w, h));
    Canvas = std::make_unique<TIECanvas>(Bitmap.Canvas(), false, true);
  }
};

// Plays keys on a control: plain characters are typed; "<Name>" is a key,
// with "S-" for Shift and "C-" for Ctrl before the name (BS, Enter, Del,
// Ins, Left, Right, Up, Down, Home, End, F1, F2, or one letter).
inline void PlayKeys(TIETextControl& c, const std::string& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != '<') {
      char ch = keys[i];
      c.KeyPress(ch);
      continue;
    }
    const size_t close = keys.find('>', i);
    std::string name = keys.substr(i + 1, close - i - 1);
    i = close;
    TShiftState shift = 0;
    while (name.size() > 2 && name[1] == '-') {
      shift |= name[0] == 'S' ? ssShift : ssCtrl;
      name = name.substr(2);
    }
    static const std::pair<const char*, uint16_t> kKeys[] = {
        {"BS", VK_BACK},   {"Enter", VK_RETURN}, {"Del", VK_DELETE}, {"Ins", VK_INSERT}, {"Left", VK_LEFT},
        {"Right", VK_RIGHT}, {"Up", VK_UP},     {"Down", VK_DOWN},  {"Home", VK_HOME},  {"End", VK_END},
        {"F1", VK_F1},     {"F2", VK_F2}};
    uint16_t key = name.size() == 1 ? static_cast<uint16_t>(name[0]) : 0;
    for (const auto& [n, k] : kKeys)
      if (name == n) key = k;
    ASSERT_NE(key, 0) << name;
    c.KeyDown(key, shift);
  }
}

// Every test starts with an empty, available clipboard.
class ClipboardTest : public ::testing::Test {
protected:
  void SetUp() override { ResetClipboard(); }
  void TearDown() override { ResetClipboard(); }
};
