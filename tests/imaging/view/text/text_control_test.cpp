// The text model, editing keys, format changes and the clipboard of the
// text control.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "imaging/view/geometry/geometry.h"
#include "tests/imaging/view/text/text_test_support.h"

namespace {

using TextControlKeys = ClipboardTest;

TEST_F(TextControlKeys, KeySequences) {
  struct Case {
    const char* start;
    const char* keys;
    const char* text;
    int32_t caret, selStart, selEnd;
  };
  const Case cases[] = {
      {"", "a", "a", 1, 0, 0},
      {"abc", "<BS>", "abc", 0, 0, 0},                  // nothing left of the start
      {"abc", "<C-End><Del>", "abc", 3, 0, 0},          // nothing right of the end
      {"abc", "<C-End><Left><BS>", "ac", 1, 0, 0},
      {"abc", "<Right><Del>", "ac", 1, 0, 0},
      {"abc", "<C-End><Enter>x", "abc\nx", 5, 0, 0},
      {"ab cd", "<C-End><C-Left>", "ab cd", 3, 0, 0},
      {"ab cd", "<C-Right>", "ab cd", 2, 0, 0},
      {"ab cd", "<C-End><Left><Left><C-Right>", "ab cd", 4, 0, 0},  // stops on the last character
      {"ab  cd", "<C-End><C-Left><C-Left>", "ab  cd", 0, 0, 0},
      {"abc", "<S-Right><S-Right>", "abc", 2, 0, 2},
      {"abc", "<S-Right><S-Right><S-Left>", "abc", 1, 0, 1},
      {"abc", "<C-End><S-Left><S-Left>", "abc", 1, 1, 3},
      {"abc", "<S-Right><S-Right><Right>", "abc", 3, 0, 0},
      {"abc", "<S-Right><S-Right>x", "xc", 1, 0, 0},           // typing replaces the selection
      {"abc", "<S-Right><S-Right><BS>", "c", 0, 0, 0},
      {"abc", "<S-Right><S-Right><Del>", "c", 0, 0, 0},
      {"ab", "<S-Right><Enter>", "a\nb", 2, 0, 1},                // Enter keeps the selection's text
      {"ab", "<C-End><Ins>x", "abx", 3, 0, 0},                 // overwrite at the end appends
      {"ab", "<Ins>xy", "xy", 2, 0, 0},
      {"ab", "<Ins><Ins>x", "xab", 1, 0, 0},
      {"ab", "<C-End><C-Home>", "ab", 0, 0, 0},
      {"a", "\x7f", "a", 0, 0, 0},     // DEL and control characters are not typed
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.start) + " | " + k.keys);
    auto c = MonoControl(k.start);
    PlayKeys(*c, k.keys);
    EXPECT_EQ(c->GetText(), k.text);
    EXPECT_EQ(c->GetCaretPos(), k.caret);
    EXPECT_EQ(c->GetSelStart(), k.selStart);
    EXPECT_EQ(c->GetSelEnd(), k.selEnd);
    // The per-character arrays follow the text.
    EXPECT_EQ(c->GetCharFormats().size(), c->GetText().size());
    EXPECT_EQ(c->GetCharX().size(), c->GetText().size() + 1);
  }
}

TEST_F(TextControlKeys, CutCopyPasteSequences) {
  struct Case {
    const char* start;
    const char* keys;
    const char* text;
    int32_t caret;
  };
  const Case cases[] = {
      {"hello world", "<S-C-Right><C-X>", " world", 0},
      {"hello world", "<S-C-Right><C-X><C-End><C-V>", " worldhello", 11},
      {"hello world", "<S-C-Right><C-C><C-V>", "hello world", 5},   // paste replaces the selection
      {"ab", "<S-Right><C-C><C-End><C-V><C-V>", "abaa", 4},
      {"ab", "<C-V>", "ab", 0},                                    // nothing on the clipboard
      {"a\nb", "<S-Right><S-Right><S-Right><C-C><C-Home><C-V>", "a\nba\nb", 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.start) + " | " + k.keys);
    ResetClipboard();
    auto c = MonoControl(k.start);
    PlayKeys(*c, k.keys);
    EXPECT_EQ(c->GetText(), k.text);
    EXPECT_EQ(c->GetCaretPos(), k.caret);
  }
}

TEST(TextControl, TypingIntoAnEmptyControlMakesOneFormat) {
  auto c = MonoControl("");
  char ch = 'a';
  c->KeyPress(ch);
  EXPECT_EQ(c->GetText(), "a");
  EXPECT_EQ(c->GetCaretPos(), 1);
  ASSERT_EQ(c->GetFormats().size(), 1u);
  EXPECT_EQ(c->GetFormats()[0].UseCount, 1);
  EXPECT_TRUE(c->GetFormats()[0].SameAs(c->GetCurrentFormat()));
  EXPECT_EQ(c->GetFormats()[0].FontName(), kMonoFont);
  // Reserved bytes and the rest of the name stay zero.
  const auto bytes = c->GetFormats()[0].ToBytes();
  EXPECT_EQ(bytes[4], std::strlen(kMonoFont));
  for (size_t i = 5 + std::strlen(kMonoFont); i < 260; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[265] | bytes[266] | bytes[267] | bytes[278] | bytes[279], 0);
}

TEST(TextControl, ABlockLongerThanItsFormatsTakesTheCurrentFormatPastThem) {
  // Characters past the formats given are typed in the current format, as
  // with no formats at all; none is read from past the list.
  auto c = MonoControl("");
  TIETextFormat big = c->GetCurrentFormat();
  big.Height = c->GetCurrentFormat().Height + 7;
  const std::vector<TIETextFormat> one = {big};
  c->InsertBlock("abc", one);
  EXPECT_EQ(c->GetText(), "abc");
  TIETextFormat f;
  c->GetCharFormat(0, f);
  EXPECT_TRUE(f.SameAs(big));
  for (int32_t i : {1, 2}) {
    c->GetCharFormat(i, f);
    EXPECT_TRUE(f.SameAs(c->GetCurrentFormat())) << i;
  }
}

TEST(TextControl, AStyleBitOutsideTheStyleByteTogglesNothing) {
  auto c = MonoControl("ab");
  const uint8_t before = c->GetCurrentFormat().Style;
  for (int bit : {-50, -1, 8, 31, 32, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
    c->ToggleSelectionStyle(bit);
    EXPECT_EQ(c->GetCurrentFormat().Style, before) << bit;
  }
  c->ToggleSelectionStyle(0);
  EXPECT_EQ(c->GetCurrentFormat().Style, before ^ 1);
}

TEST(TextControl, BoldToggleFollowsTheFirstSelectedCharacter) {
  auto c = MonoControl("abc");
  // "a" bold and italic, "b" plain, "c" underlined.
  TIETextFormat f = c->GetFormats()[0];
  f.Style = fsBold | fsItalic;
  c->SetCharFormat(0, f);
  f.Style = fsUnderline;
  c->SetCharFormat(2, f);
  c->SetSelStart(0);
  c->SetSelEnd(3);
  PlayKeys(*c, "<C-B>");
  TIETextFormat g;
  for (int32_t i = 0; i < 3; ++i) {
    c->GetCharFormat(i, g);
    EXPECT_EQ(g.Style, fsItalic) << i;
  }
  // Without a selection only the format of the next typed character changes.
  c->SetSelStart(0);
  c->SetSelEnd(0);
  const uint8_t before = c->GetCurrentFormat().Style;
  PlayKeys(*c, "<C-U>");
  EXPECT_EQ(c->GetCurrentFormat().Style, before ^ fsUnderline);
}

TEST(TextControl, FontHeightSteps) {
  struct Case {
    const char* key;
    int32_t from, to, kept;
  };
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  const int32_t lim = kTextHeightLimit;
  // Heights from a memo's file may lie at the ends of the integers: they
  // enter at the height limit and stay there.
  const Case cases[] = {{"<S-F2>", -11, -12, -11}, {"<S-F2>", 11, 12, 11},       {"<S-F1>", -11, -10, -11},
                        {"<S-F1>", 1, 1, 1},       {"<S-F1>", -1, 1, -1},        {"<F2>", -11, -11, -11},
                        {"<S-F2>", hi, lim, lim},  {"<S-F2>", lo, -lim, -lim},   {"<S-F1>", lo, -lim + 1, -lim},
                        {"<S-F1>", hi, lim - 1, lim}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.key) + std::to_string(k.from));
    auto c = MonoControl("ab");
    ChangeFont(*c, [&](TFont& f) { f.SetHeight(k.from); });
    c->SetFormats({});
    c->SetCharFormats({});
    c->InitFromText();
    c->SetSelStart(0);
    c->SetSelEnd(1);
    PlayKeys(*c, k.key);
    TIETextFormat g;
    c->GetCharFormat(0, g);
    EXPECT_EQ(g.Height, k.to);
    EXPECT_EQ(c->GetCurrentFormat().Height, k.to);
    c->GetCharFormat(1, g);
    EXPECT_EQ(g.Height, k.kept);  // outside the selection
  }
}

TEST(TextControl, UseCountsAndCompaction) {
  auto c = MonoControl("abc");
  ASSERT_EQ(c->GetFormats().size(), 1u);
  TIETextFormat red = c->GetFormats()[0];
  red.Color = clRed;
  c->SetCharFormat(1, red);
  ASSERT_EQ(c->GetFormats().size(), 2u);
  EXPECT_EQ(c->GetFormats()[0].UseCount, 3);  // re-formatting does not lower the former count
  c->DeleteChar(1);
  EXPECT_EQ(c->GetFormats()[1].UseCount, 0);
  c->CompactFormats();
  ASSERT_EQ(c->GetFormats().size(), 1u);
  EXPECT_EQ(c->GetCharFormats(), (std::vector<int32_t>{0, 0}));

  // A format emptied before later ones: the indexes after it move down.
  auto d = MonoControl("ab");
  TIETextFormat x = d->GetFormats()[0], y = d->GetFormats()[0];
  x.Color = clRed;
  y.Color = clBlue;
  d->SetCharFormat(0, x);
  d->SetCharFormat(1, y);
  std::vector<TIETextFormat> unused = d->GetFormats();
  unused[0].UseCount = unused[1].UseCount = 0;
  d->SetFormats(unused);
  d->CompactFormats();
  ASSERT_EQ(d->GetFormats().size(), 1u);
  EXPECT_EQ(d->GetFormats()[0].Color, clBlue);
  EXPECT_EQ(d->GetCharFormats(), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(d->DeleteChar(7), 7);  // outside the text: nothing
  EXPECT_EQ(d->DeleteChar(-1), -1);
  EXPECT_EQ(d->GetText(), "ab");
}

TEST(TextControl, ParagraphAlignmentKeys) {
  auto c = MonoControl("ab\ncd\nef");
  c->SetCaretPos(4);
  PlayKeys(*c, "<C-E>");
  TIETextFormat g;
  const uint8_t want[] = {0, 0, 0, 2, 2, 0, 0, 0};
  for (int32_t i = 0; i < 8; ++i) {
    c->GetCharFormat(i, g);
    EXPECT_EQ(g.Alignment, want[i]) << i;
  }
  EXPECT_EQ(c->GetCurrentFormat().Alignment, 2);
  PlayKeys(*c, "<C-R>");
  c->GetCharFormat(3, g);
  EXPECT_EQ(g.Alignment, 1);
  PlayKeys(*c, "<C-J>");
  c->GetCharFormat(3, g);
  EXPECT_EQ(g.Alignment, 3);
  PlayKeys(*c, "<C-L>");
  c->GetCharFormat(3, g);
  EXPECT_EQ(g.Alignment, 0);
}

TEST(TextControl, FontAndColourDialogs) {
  auto c = MonoControl("ab");
  c->SetSelStart(0);
  c->SetSelEnd(1);
  PlayKeys(*c, "<C-F><C-G>");  // no host dialog: cancelled, nothing changes
  ASSERT_EQ(c->GetFormats().size(), 1u);
  c->OnChooseFont = [](TFont& f) {
    EXPECT_EQ(f.Name(), kMonoFont);
    f.SetName("Liberation Serif");
    f.SetHeight(-30);
    return true;
  };
  c->OnChooseColor = [](TColor& col) {
    col = clYellow;
    return true;
  };
  PlayKeys(*c, "<C-F><C-G>");
  TIETextFormat g;
  c->GetCharFormat(0, g);
  EXPECT_EQ(g.FontName(), "Liberation Serif");
  EXPECT_EQ(g.Height, -30);
  EXPECT_EQ(g.BackColor, clYellow);
  c->GetCharFormat(1, g);
  EXPECT_EQ(g.FontName(), kMonoFont);
  // Single-format controls have no dialogs.
  c->SetSingleFormat(true);
  c->SetSelStart(1);
  c->SetSelEnd(2);
  PlayKeys(*c, "<C-F>");
  c->GetCharFormat(1, g);
  EXPECT_EQ(g.FontName(), kMonoFont);
}

// Keys that move by lines work on the positions of the last layout.
TEST(TextControl, LineKeysFollowTheLayout) {
  const int32_t cw = MonoWidth();
  auto c = MonoControl("abcd efgh\nij");
  c->SetVisible(true);
  c->SetHasParent(true);
  c->SetBounds(0, 0, 6 * cw + 2, 200);  // "abcd " / "efgh" / "ij"
  c->SetCaretPos(2);
  c->Paint();
  PlayKeys(*c, "<End>");
  EXPECT_EQ(c->GetCaretPos(), 4);  // before the space that ends the line
  c->Paint();
  PlayKeys(*c, "<Home>");
  EXPECT_EQ(c->GetCaretPos(), 0);
  c->SetCaretPos(6);  // "f"
  c->Paint();
  PlayKeys(*c, "<Up>");
  EXPECT_EQ(c->GetCaretPos(), 1);
  c->Paint();
  PlayKeys(*c, "<Down>");
  EXPECT_EQ(c->GetCaretPos(), 6);
  c->Paint();
  PlayKeys(*c, "<S-Down>");
  EXPECT_EQ(c->GetCaretPos(), 11);
  EXPECT_EQ(c->GetSelStart(), 6);
  EXPECT_EQ(c->GetSelEnd(), 11);
}

// The host paints nothing between keys: the pending paint of a shown
// control runs before a key that needs the laid-out lines.
TEST(TextControl, LineKeySequencesWithoutHostPaints) {
  const int32_t cw = MonoWidth();
  struct Case {
    int32_t caret;
    const char* keys;
    int32_t after, selStart, selEnd;
  };
  // Lines "abcd " / "efgh" LF / "ij".
  const Case cases[] = {
      {2, "<End>", 4, 0, 0},      {2, "<End><Home>", 0, 0, 0}, {6, "<Up>", 1, 0, 0},
      {1, "<Down><Down>", 11, 0, 0}, {6, "<S-Down>", 11, 6, 11}, {11, "<Home>", 10, 0, 0},
      {10, "<End>", 12, 0, 0},    {0, "<Up>", 0, 0, 0},        {11, "<Down>", 11, 0, 0},
      {8, "<S-Home><S-Up>", 0, 0, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.caret) + k.keys);
    auto c = MonoControl("abcd efgh\nij");
    c->SetVisible(true);
    c->SetHasParent(true);
    c->SetBounds(0, 0, 6 * cw + 2, 200);
    c->SetCaretPos(k.caret);
    PlayKeys(*c, k.keys);
    EXPECT_EQ(c->GetCaretPos(), k.after);
    EXPECT_EQ(c->GetSelStart(), k.selStart);
    EXPECT_EQ(c->GetSelEnd(), k.selEnd);
  }
}

TEST(TextControl, PaintBackgroundShowsTheParentBehindAClearFill) {
  TBitmap parent;
  parent.SetPixelFormat(pf24bit);
  parent.SetSize(100, 100);
  parent.Canvas().Brush().Color = clRed;
  parent.Canvas().FillRect(Rect(0, 0, 100, 100));
  for (TBrushStyle style : {bsClear, bsSolid}) {
    auto c = MonoControl("");
    c->SetBackgroundBitmap([&parent] { return &parent; });
    TBrush fill;
    fill.Assign(&c->GetFillBrush());
    fill.Style = style;
    c->SetFillBrush(fill);
    c->SetVisible(true);
    c->SetHasParent(true);
    c->SetBounds(10, 10, 40, 30);
    c->Paint();
    EXPECT_EQ(c->GetPaintBuffer().PixelColor(20, 15), style == bsClear ? clRed : clWhite);
  }
}

TEST(TextControl, MouseAndDoubleClick) {
  const int32_t cw = MonoWidth();
  auto c = MonoControl("one two\nthree");
  c->SetVisible(true);
  c->SetHasParent(true);
  c->SetBounds(0, 0, 200, 100);
  c->Paint();
  int moved = 0;
  c->OnCursorMoved = [&](TObject*) { ++moved; };
  const int32_t line2 = c->GetCharY()[8] + 2;
  c->MouseDown(mbLeft, 0, 1 + 2 * cw + 2, line2);
  EXPECT_TRUE(c->Focused());
  EXPECT_TRUE(c->MouseCapture());
  EXPECT_EQ(c->GetCaretPos(), 10);
  c->Paint();
  c->MouseMove(ssLeft, 1 + 4 * cw + 2, line2);
  EXPECT_EQ(c->GetSelStart(), 10);
  EXPECT_EQ(c->GetSelEnd(), 12);
  c->MouseUp(mbLeft, 0, 0, 0);
  EXPECT_FALSE(c->MouseCapture());
  c->MouseMove(0, 1, line2);  // no capture: nothing
  EXPECT_EQ(c->GetSelEnd(), 12);
  EXPECT_EQ(moved, 2);
  // A click left of the second line stays on that line.
  c->SetMargins({20, 0, 0, 0});
  c->Paint();
  c->MouseDown(mbLeft, 0, 3, line2);
  EXPECT_EQ(c->GetCaretPos(), 8);
  // A double click selects the word under the caret.
  c->SetMargins({0, 0, 0, 0});
  c->Paint();
  c->MouseDown(mbLeft, 0, 1 + 5 * cw + 2, 3);
  c->DblClick();
  EXPECT_EQ(c->GetSelStart(), 4);
  EXPECT_EQ(c->GetSelEnd(), 7);
}

// --- clipboard ---

TEST_F(ClipboardTest, CopyPutsTextAndFormattedBlocks) {
  // The library's start-up registered the formatted block's format.
  EXPECT_NE(TextMemoClipboardFormat, 0u);
  EXPECT_EQ(RegisterClipboardFormat("DUDAREZ TEXTMEMO"), TextMemoClipboardFormat);
  auto c = MonoControl("a\nb");
  c->SetSelStart(0);
  c->SetSelEnd(3);
  c->CopyToClipboard();
  ASSERT_TRUE(OpenClipboard());
  auto text = GetClipboardData(CF_TEXT);
  auto memo = GetClipboardData(TextMemoClipboardFormat);
  CloseClipboard();
  ASSERT_TRUE(text && memo);
  EXPECT_EQ(*text, (std::vector<uint8_t>{'a', '\r', '\n', 'b', 0, 0, 0}));
  ASSERT_EQ(memo->size(), 3u + 1u + 840u);
  EXPECT_EQ(std::string(memo->begin(), memo->begin() + 4), std::string("a\nb\0", 4));
  const TIETextFormat rec = TIETextFormat::FromBytes(memo->data() + 4 + 280);
  EXPECT_TRUE(rec.SameAs(c->GetFormats()[0]));
}

TEST_F(ClipboardTest, PasteKeepsFormatsAndTurnsCrLf) {
  auto from = MonoControl("xy");
  TIETextFormat bold = from->GetFormats()[0];
  bold.Style = fsBold;
  from->SetCharFormat(1, bold);
  from->SetSelStart(0);
  from->SetSelEnd(2);
  from->CopyToClipboard();
  auto to = MonoControl("");
  to->PasteFromClipboard();
  EXPECT_EQ(to->GetText(), "xy");
  TIETextFormat g;
  to->GetCharFormat(1, g);
  EXPECT_EQ(g.Style, fsBold);
  EXPECT_EQ(to->GetCurrentFormat().Style, fsBold);  // the last pasted format stays
  to->GetCharFormat(0, g);
  EXPECT_EQ(g.Style, 0);

  ResetClipboard();
  ASSERT_TRUE(OpenClipboard());
  SetClipboardData(CF_TEXT, {'x', '\r', '\n', 'y', 0, 'z'});
  CloseClipboard();
  auto p = MonoControl("");
  p->PasteFromClipboard();
  EXPECT_EQ(p->GetText(), "x\ny");
}

// A formatted block is checked against its size before a record is read:
// one too short, or without its zero byte, gives way to the plain text.
TEST_F(ClipboardTest, HostilePastedBlocks) {
  auto block = [](const std::string& chars, size_t records, size_t extra) {
    std::vector<uint8_t> b(chars.begin(), chars.end());
    b.push_back(0);
    TIETextFormat f;
    f.SetFontName(kMonoFont);
    f.Height = -16;
    for (size_t i = 0; i < records; ++i) {
      const auto r = f.ToBytes();
      b.insert(b.end(), r.begin(), r.end());
    }
    b.resize(b.size() + extra, 0xEE);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> memo;
    const char* pasted;
  };
  std::vector<uint8_t> noZero(300, 'q');
  std::vector<uint8_t> oneShort = block("abc", 3, 0);
  oneShort.pop_back();
  const Case cases[] = {
      {"complete", block("abc", 3, 0), "abc"},
      {"trailing bytes", block("abc", 3, 17), "abc"},
      {"one record missing", block("abc", 2, 0), "plain"},
      {"one byte short", oneShort, "plain"},
      {"no zero byte", noZero, "plain"},
      {"empty block", {}, "plain"},
      {"no characters", block("", 0, 0), ""},
      {"huge count claimed", block(std::string(5000, 'w'), 1, 0), "plain"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ResetClipboard();
    ASSERT_TRUE(OpenClipboard());
    SetClipboardData(TextMemoClipboardFormat, k.memo);
    SetClipboardData(CF_TEXT, {'p', 'l', 'a', 'i', 'n', 0});
    CloseClipboard();
    auto c = MonoControl("");
    c->PasteFromClipboard();
    EXPECT_EQ(c->GetText(), k.pasted);
    EXPECT_EQ(c->GetCharFormats().size(), c->GetText().size());
  }
  // Plain text without its zero byte ends with the block.
  ResetClipboard();
  ASSERT_TRUE(OpenClipboard());
  SetClipboardData(CF_TEXT, {'a', 'b'});
  CloseClipboard();
  auto c = MonoControl("");
  c->PasteFromClipboard();
  EXPECT_EQ(c->GetText(), "ab");
}

// A long paste and a long cut move the text once, not once per character.
TEST_F(ClipboardTest, LongTextPastesAndCutsAtOnce) {
  const size_t n = 1 << 18;
  std::vector<uint8_t> big(n, 'w');
  for (size_t i = 0; i < n; i += 64) big[i] = '\r';
  big.push_back(0);
  ASSERT_TRUE(OpenClipboard());
  SetClipboardData(CF_TEXT, big);
  CloseClipboard();
  auto c = MonoControl("ab");
  c->SetCaretPos(1);
  c->PasteFromClipboard();
  const int32_t pasted = static_cast<int32_t>(n - n / 64);
  ASSERT_EQ(c->TextLength(), 2 + pasted);
  EXPECT_EQ(c->GetCaretPos(), 1 + pasted);
  EXPECT_EQ(c->GetFormats()[0].UseCount, c->TextLength());
  c->SetSelStart(1);
  c->SetSelEnd(c->GetCaretPos());
  c->DeleteSelection();
  EXPECT_EQ(c->GetText(), "ab");
  EXPECT_EQ(c->GetFormats()[0].UseCount, 2);
  // The formatted block of a long selection.
  auto d = MonoControl(std::string(1 << 14, 'z'));
  d->SetSelStart(0);
  d->SetSelEnd(1 << 14);
  PlayKeys(*d, "<C-X>");
  EXPECT_EQ(d->TextLength(), 0);
  c->PasteFromClipboard();
  EXPECT_EQ(c->TextLength(), 2 + (1 << 14));
}

TEST_F(ClipboardTest, UnavailableClipboardChangesNothing) {
  auto c = MonoControl("abc");
  c->SetSelStart(0);
  c->SetSelEnd(2);
  SetClipboardAvailable(false);
  c->CopyToClipboard();
  SetClipboardAvailable(true);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  c->CopyToClipboard();
  SetClipboardAvailable(false);
  c->SetCaretPos(3);
  c->ClearSelection();
  c->PasteFromClipboard();
  EXPECT_EQ(c->GetText(), "abc");
  SetClipboardAvailable(true);
  c->PasteFromClipboard();
  EXPECT_EQ(c->GetText(), "abcab");
}

TEST(TextControl, OneLineEdit) {
  struct Case {
    const char* keys;  // characters typed; L, R, H, E, D for Left, Right, Home, End, Delete; U undoes
    const char* text;
    int32_t caret;
    int32_t changes;  // OnChange calls: one per change of the text
  };
  const Case cases[] = {
      {"a\tb", "ab", 2, 2},  {"abc\b", "ab", 2, 4}, {"\b", "", 0, 0},      {"abLLx", "xab", 1, 3},
      {"abHD", "b", 0, 3},    {"abED", "ab", 2, 2},  {"abHRRRx", "abx", 3, 3},
      // Undo takes back the last change only, and a second undo takes back the undo.
      {"abU", "a", 1, 3},     {"abUU", "ab", 2, 4},  {"abLLDU", "ab", 0, 4}, {"U", "", 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    TIEEdit e;
    int32_t changes = 0;
    e.OnChange = [&](TObject* sender) {
      EXPECT_EQ(sender, &e);
      ++changes;
    };
    for (const char* p = k.keys; *p; ++p) {
      if (*p == 'U') {
        e.Undo();
        continue;
      }
      const char* named = std::strchr("LRHED", *p);
      if (named) {
        static const uint16_t kKeys[] = {VK_LEFT, VK_RIGHT, VK_HOME, VK_END, VK_DELETE};
        uint16_t key = kKeys[named - "LRHED"];
        e.KeyDown(key, 0);
        continue;
      }
      char ch = *p;
      e.KeyPress(ch);
      if (*p == '\t') {
        EXPECT_EQ(ch, 0);  // Tab is dropped, not passed on
      }
    }
    EXPECT_EQ(e.GetText(), k.text);
    EXPECT_EQ(e.GetSelStart(), k.caret);
    EXPECT_EQ(changes, k.changes);
  }
  // OnKeyDown hears a key first and may take it; setting the text tells a
  // change only when it differs, and leaves nothing to undo.
  TIEEdit e;
  int32_t changes = 0;
  e.OnChange = [&](TObject*) { ++changes; };
  e.OnKeyDown = [&](TObject* sender, uint16_t& key, TShiftState) {
    EXPECT_EQ(sender, &e);
    if (key == VK_DELETE) key = 0;
  };
  e.SetText("xy");
  e.SetText("xy");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(e.GetSelStart(), 2);
  EXPECT_FALSE(e.CanUndo());
  e.Undo();
  EXPECT_EQ(e.GetText(), "xy");
  uint16_t key = VK_HOME;
  e.KeyDown(key, 0);
  key = VK_DELETE;
  e.KeyDown(key, 0);
  EXPECT_EQ(e.GetText(), "xy");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(TIEEdit::WantsKey(VK_TAB));
  EXPECT_TRUE(TIETextControl::WantsKey(VK_LEFT));
  EXPECT_FALSE(TIETextControl::WantsKey(VK_RETURN));
}

// Shown, laid out and typed into after a setting: what a host does next.
void PaintAndType(TIETextControl& c) {
  c.SetVisible(true);
  c.SetHasParent(true);
  c.Paint();
  char ch = 'x';
  c.KeyPress(ch);
  uint16_t key = VK_LEFT;
  c.KeyDown(key, ssShift);
  c.MouseDown(mbLeft, ssShift, 3, 3);
  c.MouseMove(0, INT32_MAX, INT32_MIN);
  c.MouseUp(mbLeft, 0, 0, 0);
  key = VK_F2;
  c.KeyDown(key, ssShift);
  c.Paint();
}

// A control of vast size shown whole (no shown part): its paint has no room
// for the whole, and typing and painting go on without raising.
TEST(TextControl, AVastControlShownWholeIsTypedInAndPainted) {
  for (const auto& [w, h] : {std::pair{100000, 1000000}, std::pair{INT32_MAX, 10}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    auto c = MonoControl("ab");
    c->SetBounds(0, 0, w, h);
    c->SetShownPart(Rect(0, 0, 0, 0));
    c->SetCollectText(true);
    EXPECT_NO_THROW(PaintAndType(*c));
    EXPECT_NE(c->GetText().find('x'), std::string::npos);
  }
}

// Each setting at the ends of its range, alone and all at once: the control
// keeps it within its documented range, and a paint and typing end without
// a sanitizer report, in bounded time (the paint covers the shown part).
TEST(TextControlSettings, ValuesAtTheEndsOfTheRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Setting {
    const char* name;
    std::function<void(TIETextControl&, int32_t, double)> set;
    std::function<bool(const TIETextControl&)> inRange;
  };
  auto height = [](int32_t h) { return h >= -kTextHeightLimit && h <= kTextHeightLimit; };
  auto host = [](int32_t v) { return v >= -kHostCoordLimit && v <= kHostCoordLimit; };
  const Setting settings[] = {
      {"SetZoom", [](TIETextControl& c, int32_t, double d) { c.SetZoom(d); },
       [](const TIETextControl& c) { return c.GetZoom() >= kTextZoomMin && c.GetZoom() <= kTextZoomMax; }},
      {"SetMargins", [](TIETextControl& c, int32_t, double d) { c.SetMargins({d, d, -d, d}); },
       [](const TIETextControl& c) {
         for (double m : c.GetMargins())
           if (!(std::abs(m) <= kTextMarginLimit)) return false;
         return true;
       }},
      {"SetLineSpacing", [](TIETextControl& c, int32_t v, double) { c.SetLineSpacing(v); },
       [&](const TIETextControl& c) { return height(c.GetLineSpacing()); }},
      {"SetFixedLineHeight", [](TIETextControl& c, int32_t v, double) { c.SetFixedLineHeight(v); },
       [&](const TIETextControl& c) { return height(c.GetFixedLineHeight()); }},
      {"SetFont", [](TIETextControl& c, int32_t v, double) { ChangeFont(c, [&](TFont& f) { f.SetHeight(v); }); },
       [&](const TIETextControl& c) { return height(c.GetFont().Height()); }},
      {"SetCurrentFormat",
       [](TIETextControl& c, int32_t v, double) {
         TIETextFormat f = c.GetCurrentFormat();
         f.Height = v;
         f.Alignment = static_cast<uint8_t>(v);
         c.SetCurrentFormat(f);
       },
       [&](const TIETextControl& c) { return height(c.GetCurrentFormat().Height); }},
      {"SetFormats",
       [](TIETextControl& c, int32_t v, double) {
         std::vector<TIETextFormat> formats = c.GetFormats();
         for (TIETextFormat& f : formats) f.Height = v, f.Alignment = 3;
         c.SetFormats(formats);
         c.SetCharFormats({v, v, v});
       },
       [&](const TIETextControl& c) {
         for (const TIETextFormat& f : c.GetFormats())
           if (!height(f.Height)) return false;
         for (int32_t k : c.GetCharFormats())
           if (k < 0 || k >= static_cast<int32_t>(c.GetFormats().size())) return false;
         return c.GetCharFormats().size() == c.GetText().size();
       }},
      {"SetCaretPos and selection",
       [](TIETextControl& c, int32_t v, double) {
         c.SetCaretPos(v);
         c.SetSelStart(v == INT32_MAX ? 0 : v);
         c.SetSelEnd(v);
       },
       [](const TIETextControl& c) {
         const int32_t n = c.TextLength();
         return c.GetCaretPos() >= 0 && c.GetCaretPos() <= n && c.GetSelStart() >= 0 && c.GetSelStart() <= n &&
                c.GetSelEnd() >= 0 && c.GetSelEnd() <= n;
       }},
      {"SetAnchor", [](TIETextControl& c, int32_t v, double) { c.SetAnchor(v, v); },
       [&](const TIETextControl& c) { return host(c.GetAnchorX()) && host(c.GetAnchorY()); }},
      {"SetBounds", [](TIETextControl& c, int32_t v, double) { c.SetBounds(v, v, v, v); },
       [&](const TIETextControl& c) {
         return host(c.Left()) && host(c.Top()) && c.Width() >= 0 && c.Width() <= kHostCoordLimit &&
                c.Height() >= 0 && c.Height() <= kHostCoordLimit;
       }},
      {"SetShownPart", [](TIETextControl& c, int32_t v, double) { c.SetShownPart(Rect(v, v, INT32_MAX, INT32_MAX)); },
       [](const TIETextControl& c) {
         // A part beyond the control paints no more than a pixel.
         const TBitmap& b = c.GetPaintBuffer();
         const TRect& r = c.GetShownPart();
         return r.IsEmpty() || (r.Left < c.Width() && r.Top < c.Height()) || int64_t(b.Width()) * b.Height() <= 1;
       }},
  };
  const int32_t ints[] = {INT32_MIN, -1, 0, INT32_MAX};
  const double doubles[] = {nan, -1, 0, inf, -inf, 5e-324, 1e300};
  auto fresh = [] {
    auto c = MonoControl("ab cd\nef");
    c->SetBounds(0, 0, 300, 80);
    c->SetShownPart(Rect(0, 0, 300, 80));
    c->SetCollectText(true);
    return c;
  };
  for (size_t k = 0; k < std::size(ints); ++k) {
    auto all = fresh();
    for (const Setting& s : settings) {
      SCOPED_TRACE(std::string(s.name) + " " + std::to_string(ints[k]) + " " + std::to_string(doubles[k]));
      auto c = fresh();
      const auto start = std::chrono::steady_clock::now();
      s.set(*c, ints[k], doubles[k]);
      EXPECT_TRUE(s.inRange(*c));
      PaintAndType(*c);
      EXPECT_TRUE(s.inRange(*c));
      EXPECT_EQ(c->GetCharFormats().size(), c->GetText().size());
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      s.set(*all, ints[k], doubles[k + 3]);
    }
    SCOPED_TRACE(ints[k]);
    const auto start = std::chrono::steady_clock::now();
    // What a window shows of the control.
    all->SetShownPart(Rect(0, 0, 300, 80));
    PaintAndType(*all);
    for (const Setting& s : settings) EXPECT_TRUE(s.inRange(*all)) << s.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // A zoom that is no scale leaves the zoom as it was.
  auto c = fresh();
  c->SetZoom(2);
  for (const double d : {0.0, -1.0, inf, -inf}) {
    c->SetZoom(d);
    EXPECT_EQ(c->GetZoom(), 2) << d;
  }
  c->SetZoom(nan);
  EXPECT_EQ(c->GetZoom(), 1);
}

// A justified line stretched over a control far wider than its parent shows:
// the spaces of the stretched gap are drawn where the paint shows them, not
// at each of the control's pixels.
TEST(TextControlSettings, AStretchedGapCostsWhatIsShown) {
  for (const double zoom : {1.0, 0.5}) {
    SCOPED_TRACE(zoom);
    auto c = MonoControl("a " + std::string(1000, 'W'));
    ChangeFont(*c, [](TFont& f) { f.SetHeight(INT32_MIN); });
    EXPECT_EQ(c->GetFont().Height(), -kTextHeightLimit);
    c->SetSingleFormat(true);
    c->SetAlignment(3);
    c->SetZoom(zoom);
    c->SetBounds(0, 0, 1 << 22, 1 << 16);
    c->SetShownPart(Rect(0, 0, 200, 60));
    c->SetCollectText(true);
    const auto start = std::chrono::steady_clock::now();
    c->SetVisible(true);
    c->SetHasParent(true);
    c->Paint();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(c->GetLaidOutText().substr(0, 3), "a \n");  // the line was stretched
    EXPECT_EQ(c->GetPaintBuffer().Width(), 200);
  }
}

// The one-line edit keeps its caret in its text and its font height bounded.
TEST(TextControlSettings, OneLineEditValuesAtTheEnds) {
  TIEEdit e;
  e.SetText("abc");
  for (const int32_t v : {INT32_MIN, -1, 0, 2, INT32_MAX}) {
    SCOPED_TRACE(v);
    e.SetSelStart(v);
    EXPECT_EQ(e.GetSelStart(), std::clamp(v, 0, 3));
    TFont f;
    f.SetHeight(v);
    e.SetFont(f);
    EXPECT_EQ(e.GetFont().Height(), std::clamp(v, -kTextHeightLimit, kTextHeightLimit));
    char ch = 'z';
    e.KeyPress(ch);
    ch = '\b';
    e.KeyPress(ch);
    EXPECT_EQ(e.GetText(), "abc");
  }
}

}  // namespace
