#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

class ObjectTextEditTest : public DrawingModuleTest {
protected:
  std::unique_ptr<TDudarEzVect> View() {
    return WhiteVectView();
  }
  static int32_t AddText(TDudarEzVect& v, TIEVObjectKind kind, const std::string& text) {
    TIEVObject o;
    o.Kind = kind;
    o.X1 = 20, o.Y1 = 20, o.X2 = 120, o.Y2 = 50;
    o.BrushStyle = bsSolid;
    o.Text = text;
    o.Font = v.TemplateObject().Font;
    return v.AddObjectRecord(o);
  }
  // Types one character into the text object's edit, as the host does.
  static void Type(TDudarEzVect& v, char ch) { v.GetTextEditor()->KeyPress(ch); }
  static void Press(TDudarEzVect& v, uint16_t key, TShiftState shift = 0) { v.GetTextEditor()->KeyDown(key, shift); }
  static int32_t WidthOf(const std::string& text) {
    TBitmap b;
    b.SetSize(1, 1);
    b.Canvas().Font().SetName("Arial");
    b.Canvas().Font().SetHeight(-13);
    return b.Canvas().TextWidth(text);
  }
};

TEST_F(ObjectTextEditTest, DoubleClickEditsATextObjectAndEnterKeepsTheText) {
  auto v = View();
  v->SetVectorInteraction(VI(viObjectSelect));
  const int32_t other = v->AddObjectRecord([] { TIEVObject o; o.Kind = ievkBox; o.X1 = 150, o.Y1 = 150, o.X2 = 190, o.Y2 = 190; return o; }());
  const int32_t h = AddText(*v, ievkText, "ab");
  v->SelectObject(other);
  int activated = 0, changed = 0;
  v->OnActivateTextEdit = [&](TObject*) { ++activated; };
  v->OnVectorialChanged = [&](TObject*) { ++changed; };
  v->MouseDown(mbLeft, 0, 60, 30);
  v->MouseUp(mbLeft, 0, 60, 30);
  v->MouseDown(mbLeft, ssDouble, 60, 30);
  v->MouseMove(0, 90, 45);  // the move the double click brings does not drag
  v->MouseUp(mbLeft, 0, 90, 45);
  EXPECT_EQ(v->TextEditObject(), h);
  EXPECT_EQ(v->SelectedObjects(), std::vector<int32_t>{h});
  EXPECT_EQ(v->ObjectByHandle(h)->X1, 20);
  ASSERT_TRUE(v->GetTextEditor());
  EXPECT_TRUE(v->GetTextEditor()->GetVisible());
  EXPECT_EQ(v->GetTextEditorBounds(), (TRect{20, 20, 120, 50}));
  EXPECT_EQ(activated, 1);

  Type(*v, 'c');
  uint16_t key = 13;
  v->TextEditorKeyDown(key, 0);
  EXPECT_EQ(key, 0);
  EXPECT_FALSE(v->IsTextEditing());
  EXPECT_FALSE(v->GetTextEditor()->GetVisible());
  EXPECT_EQ(v->ObjectByHandle(h)->Text, "abc");
  EXPECT_GE(changed, 1);
}

// Both editors exist, hidden, from the view's construction on.
TEST_F(ObjectTextEditTest, TheEditorsAreThereBeforeTheFirstEdit) {
  TDudarEzVect v;
  ASSERT_TRUE(v.GetTextEditor());
  ASSERT_TRUE(v.GetMemoEditor());
  EXPECT_FALSE(v.GetTextEditor()->GetVisible());
  EXPECT_FALSE(v.GetMemoEditor()->GetVisible());
}

// However the edit ends, the next paint shows what was typed, as a view
// that never edited the object shows it.
TEST_F(ObjectTextEditTest, TheTypedTextIsPaintedOnceTheEditEnds) {
  auto rows = [](TIEBitmap& b) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + b.Width() * 3);
    return out;
  };
  for (int how : {0, 13, 27}) {
    SCOPED_TRACE(how);
    auto v = View();
    const int32_t h = AddText(*v, ievkText, "");
    v->SetTextEditObject(h);
    v->BeginTextEdit();
    for (char ch : std::string("WMW")) Type(*v, ch);
    v->Paint();  // while editing, the editor shows the text
    if (how == 0) {
      v->CancelInteraction();
    } else {
      uint16_t key = static_cast<uint16_t>(how);
      v->TextEditorKeyDown(key, 0);
    }
    ASSERT_FALSE(v->IsTextEditing());
    v->Paint();
    auto plain = View();
    AddText(*plain, ievkText, *v->ObjectByHandle(h)->Text);
    plain->Paint();
    EXPECT_TRUE(rows(*v->GetWindowBitmap()) == rows(*plain->GetWindowBitmap()));
  }
}

TEST_F(ObjectTextEditTest, EscTakesBackTheLastChange) {
  auto v = View();
  const int32_t h = AddText(*v, ievkText, "");
  v->SetTextEditObject(h);
  v->BeginTextEdit();
  Type(*v, 'a');
  Type(*v, 'b');
  uint16_t key = 27;
  v->TextEditorKeyDown(key, 0);
  EXPECT_FALSE(v->IsTextEditing());
  EXPECT_EQ(v->ObjectByHandle(h)->Text, "a");
}

TEST_F(ObjectTextEditTest, AutoSizedTextWidensWhileTyping) {
  auto v = View();
  const int32_t h = AddText(*v, ievkText, "");
  v->ObjectByHandle(h)->TextAutoSize = true;
  v->SetTextEditObject(h);
  v->BeginTextEdit();
  for (char ch : std::string("Hello")) Type(*v, ch);
  EXPECT_EQ(v->ObjectByHandle(h)->X2, 20 + WidthOf("Hello") + WidthOf("M"));
  v->CancelInteraction();
  EXPECT_EQ(v->ObjectByHandle(h)->X2, 20 + WidthOf("Hello"));
  EXPECT_EQ(v->ObjectByHandle(h)->Text, "Hello");
}

TEST_F(ObjectTextEditTest, NotEditableObjectsStayClosed) {
  auto v = View();
  const int32_t h = AddText(*v, ievkText, "x");
  v->ObjectByHandle(h)->TextEditable = false;
  v->SetTextEditObject(h);
  v->BeginTextEdit();
  EXPECT_EQ(v->TextEditObject(), -1);
  v->SetTextEditObject(v->AddObjectRecord(TIEVObject{}));  // not a text kind
  v->BeginTextEdit();
  EXPECT_EQ(v->TextEditObject(), -1);
}

TEST_F(ObjectTextEditTest, MemoEditsItsTextAndFormatsAndGivesThemBack) {
  auto v = View();
  const int32_t h = AddText(*v, ievkMemo, "one");
  v->SetTextEditObject(h);
  v->BeginTextEdit();
  ASSERT_TRUE(v->GetMemoEditor());
  TIETextControl& m = *v->GetMemoEditor();
  EXPECT_TRUE(m.GetVisible());
  EXPECT_EQ(m.GetText(), "one");
  EXPECT_EQ(m.Left(), 20);
  EXPECT_EQ(m.Width(), 101);
  m.SetCaretPos(m.TextLength());
  char ch = '!';
  m.KeyPress(ch);
  uint16_t enter = 13;
  v->MemoEditorKeyDown(enter, 0);  // a line break of the memo, not the end
  EXPECT_TRUE(v->IsTextEditing());
  uint16_t esc = 27;
  v->MemoEditorKeyDown(esc, 0);
  EXPECT_FALSE(v->IsTextEditing());
  const TIEVObject& o = *v->ObjectByHandle(h);
  EXPECT_EQ(o.Text, "one!");
  ASSERT_TRUE(o.MemoCharFormats);
  EXPECT_EQ(o.MemoCharFormats->size(), 4u);
  EXPECT_FALSE(o.MemoFormats.empty());
  EXPECT_FALSE(m.GetVisible());
}

TEST_F(ObjectTextEditTest, MemoCaretEventSetBeforeTheEditFires) {
  auto v = View();
  int moved = 0;
  // Set before any memo was edited: the handler must still be there later.
  v->SetOnTextEditCursorMoved([&](TObject*) { ++moved; });
  ASSERT_TRUE(v->GetOnTextEditCursorMoved());
  v->SetTextEditObject(AddText(*v, ievkMemo, "one two"));
  v->BeginTextEdit();
  TIETextControl& m = *v->GetMemoEditor();
  m.Paint();
  m.MouseDown(mbLeft, 0, 5, m.GetCharY()[0] + 2);
  m.MouseMove(ShiftBit(ssLeft), 30, m.GetCharY()[0] + 2);
  m.MouseUp(mbLeft, 0, 30, m.GetCharY()[0] + 2);
  EXPECT_EQ(moved, 2);
  v->SetOnTextEditCursorMoved(nullptr);
  EXPECT_FALSE(v->GetOnTextEditCursorMoved());
  m.MouseDown(mbLeft, 0, 5, m.GetCharY()[0] + 2);
  EXPECT_EQ(moved, 2);
}

TEST_F(ObjectTextEditTest, AViewGoingAwayEndsTheEdit) {
  auto v = View();
  const int32_t h = AddText(*v, ievkText, "a");
  v->ObjectByHandle(h)->TextAutoSize = true;
  v->SetTextEditObject(h);
  v->BeginTextEdit();
  Type(*v, 'b');
  int deactivated = 0;
  v->OnDeactivateTextEdit = [&](TObject*) { ++deactivated; };
  v.reset();
  EXPECT_EQ(deactivated, 1);
}

TEST_F(ObjectTextEditTest, TheTextEditFollowsZoomScrollAndTheObjectsLook) {
  auto v = View();
  const int32_t h = AddText(*v, ievkText, "ab");
  TIEVObject& o = *v->ObjectByHandle(h);
  o.PenColor = clRed;
  o.BrushColor = clYellow;
  SetLogFontHeight(*o.Font, -20);
  v->SetTextEditObject(h);
  v->BeginTextEdit();
  TIEEdit& e = *v->GetTextEditor();
  EXPECT_EQ(e.GetFont().Color(), clRed);
  EXPECT_EQ(e.GetColor(), clYellow);
  EXPECT_EQ(e.GetFont().Height(), -20);
  EXPECT_EQ(e.GetFont().Name(), LogFontFace(*o.Font));

  v->SetZoom(200);
  const TRect zoomed{v->PictureToClientX(20), v->PictureToClientY(20), v->PictureToClientX(120),
                     v->PictureToClientY(50)};
  EXPECT_EQ(zoomed.Right - zoomed.Left, 200);
  EXPECT_EQ(v->GetTextEditorBounds(), zoomed);
  EXPECT_EQ(e.GetFont().Height(), -40);

  v->ScrollTo(30, 10);
  ASSERT_NE(v->PictureToClientX(20), zoomed.Left);
  EXPECT_EQ(v->GetTextEditorBounds(), (TRect{v->PictureToClientX(20), v->PictureToClientY(20), v->PictureToClientX(120),
                                        v->PictureToClientY(50)}));

  // The object changed by the program shows after the next update; a
  // brush that is not solid shows the view's background.
  o.PenColor = clBlue;
  o.BrushStyle = bsClear;
  SetLogFontHeight(*o.Font, 0);
  v->Update();
  EXPECT_EQ(e.GetFont().Color(), clBlue);
  EXPECT_EQ(e.GetColor(), v->Background());
  EXPECT_EQ(e.GetFont().Height(), v->GetTextEditorBounds().Bottom - v->GetTextEditorBounds().Top);  // fills the box
}

// Keys typed into the editors reach the view through their events: Enter
// and Esc end a text edit (Esc taking back the last change), Esc ends a memo
// edit while Enter breaks its line, and OnTextKeyDown hears every key first
// from the editor itself.
TEST_F(ObjectTextEditTest, KeysTypedIntoTheEditorsReachTheView) {
  struct Case {
    TIEVObjectKind kind;
    uint16_t key;
    bool stillEditing;
    const char* text;
  } cases[] = {
      {ievkText, VK_RETURN, false, "abxy"},
      {ievkText, VK_ESCAPE, false, "abx"},
      {ievkText, VK_LEFT, true, "abxy"},
      {ievkMemo, VK_RETURN, true, "abxy\n"},
      {ievkMemo, VK_ESCAPE, false, "abxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.kind) << " key " << c.key);
    auto v = View();
    const int32_t h = AddText(*v, c.kind, "ab");
    std::vector<TObject*> senders;
    v->OnTextKeyDown = [&](TObject* sender, uint16_t&, TShiftState) { senders.push_back(sender); };
    v->SetTextEditObject(h);
    v->BeginTextEdit();
    TObject* editor = nullptr;
    if (c.kind == ievkText) {
      editor = v->GetTextEditor();
      Type(*v, 'x');
      Type(*v, 'y');
      Press(*v, c.key);
    } else {
      TIETextControl& m = *v->GetMemoEditor();
      editor = &m;
      m.SetCaretPos(m.TextLength());
      for (char ch : std::string("xy")) m.KeyPress(ch);
      uint16_t key = c.key;
      m.KeyDown(key, 0);
    }
    EXPECT_EQ(senders, std::vector<TObject*>{editor});
    EXPECT_EQ(v->IsTextEditing(), c.stillEditing);
    if (c.stillEditing) v->CancelInteraction();
    EXPECT_EQ(v->ObjectByHandle(h)->Text, c.text);
  }
}

// The view's focus goes on to the shown editor of the edited object, and
// the view is painted again when it takes or loses the focus.
TEST_F(ObjectTextEditTest, FocusGoesOnToTheEditor) {
  for (TIEVObjectKind kind : {ievkText, ievkMemo}) {
    SCOPED_TRACE(int(kind));
    auto v = View();
    v->Paint();
    ASSERT_FALSE(v->GetFullRepaint());
    v->WMKillFocus();
    EXPECT_TRUE(v->GetFullRepaint());
    v->Paint();
    v->WMSetFocus();  // nothing edited: only the repaint
    EXPECT_TRUE(v->GetFullRepaint());

    v->SetTextEditObject(AddText(*v, kind, "ab"));
    v->BeginTextEdit();
    auto focused = [&] { return kind == ievkText ? v->GetTextEditor()->Focused() : v->GetMemoEditor()->Focused(); };
    EXPECT_TRUE(focused());
    if (kind == ievkText)
      v->GetTextEditor()->KillFocus();
    else
      v->GetMemoEditor()->KillFocus();
    v->WMSetFocus();
    EXPECT_TRUE(focused());
    v->CancelInteraction();
    EXPECT_FALSE(focused());
    v->WMSetFocus();  // the editor is hidden now
    EXPECT_FALSE(focused());
  }
}

// F2 on the object already being edited leaves the edit as it is; F2 on
// another one ends the open edit with what was typed and opens the other.
TEST_F(ObjectTextEditTest, F2KeepsWhatWasTyped) {
  for (TIEVObjectKind kind : {ievkText, ievkMemo}) {
    SCOPED_TRACE(int(kind));
    auto v = View();
    const int32_t a = AddText(*v, kind, "old");
    const int32_t b = AddText(*v, kind, "other");
    auto type = [&](char ch) {
      if (kind == ievkText) {
        Type(*v, ch);
      } else {
        TIETextControl& m = *v->GetMemoEditor();
        m.SetCaretPos(m.TextLength());
        m.KeyPress(ch);
      }
    };
    v->SelectObject(a);
    uint16_t f2 = VK_F2;
    v->KeyDown(f2, 0);
    ASSERT_EQ(v->TextEditObject(), a);
    type('!');
    f2 = VK_F2;
    v->KeyDown(f2, 0);
    EXPECT_EQ(v->TextEditObject(), a);
    type('?');
    v->UnselectAll();
    v->SelectObject(b);
    f2 = VK_F2;
    v->KeyDown(f2, 0);
    EXPECT_EQ(v->TextEditObject(), b);
    EXPECT_EQ(v->ObjectByHandle(a)->Text, "old!?");
    v->CancelInteraction();
    EXPECT_EQ(v->ObjectByHandle(b)->Text, "other");
  }
}

// Formats that no character uses are dropped when a memo edit ends; a use
// count a file left at 0 does not drop a format a character still has.
TEST_F(ObjectTextEditTest, EndingAMemoEditDropsUnusedFormats) {
  const struct {
    const char* what;
    int32_t counts[3];
    std::vector<int32_t> chars;
    size_t kept;
    std::vector<int32_t> charsAfter;
  } cases[] = {
      {"unused middle format", {2, 0, 1}, {0, 2, 0}, 2, {0, 1, 0}},
      {"count 0 but in use", {0, 3, 0}, {0, 1, 1}, 2, {0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = View();
    const int32_t h = AddText(*v, ievkMemo, "abc");
    TIEVObject& o = *v->ObjectByHandle(h);
    for (int i = 0; i < 3; ++i) {
      TIETextFormat f;
      f.SetFontName("Arial");
      f.Height = -10 - i;  // three different formats
      f.UseCount = c.counts[i];
      o.MemoFormats.push_back(f.ToBytes());
    }
    o.MemoCharFormats = c.chars;
    v->SetTextEditObject(h);
    v->BeginTextEdit();
    v->CancelInteraction();
    ASSERT_FALSE(v->IsTextEditing());
    EXPECT_EQ(o.MemoFormats.size(), c.kept);
    EXPECT_EQ(o.MemoCharFormats, c.charsAfter);
    // Every character keeps the height it had.
    for (size_t i = 0; i < c.chars.size(); ++i)
      EXPECT_EQ(TIETextFormat::FromBytes(o.MemoFormats.at(size_t((*o.MemoCharFormats)[i]))).Height,
                -10 - c.chars[i]);
  }
}

}  // namespace

namespace {

// The host's handlers reachable while its own calls on the view's editors
// run (the view's key event, the memo's caret event and font dialog): one
// that frees the view (and the editor with it), changes the editor's text or
// sets its font ends the call or lets it go on with what it left.
TEST_F(ObjectTextEditTest, HostHandlersFreeTheViewOrChangeTheEditorAmidItsCalls) {
  enum Act { FreeTheView, SetText, SetFont };
  enum Site { KeyEvent, CaretEvent, FontDialog };
  const struct {
    const char* name;
    TIEVObjectKind kind;
    std::function<void(TDudarEzVect&)> call;
  } calls[] = {
      {"text: type", ievkText, [](TDudarEzVect& v) { Type(v, 'x'); }},
      {"text: Enter", ievkText, [](TDudarEzVect& v) { Press(v, VK_RETURN); }},
      {"text: Esc", ievkText, [](TDudarEzVect& v) { Press(v, VK_ESCAPE); }},
      {"text: Left", ievkText, [](TDudarEzVect& v) { Press(v, VK_LEFT); }},
      {"memo: type", ievkMemo, [](TDudarEzVect& v) {
         char ch = 'x';
         v.GetMemoEditor()->KeyPress(ch);
       }},
      {"memo: Esc", ievkMemo, [](TDudarEzVect& v) {
         uint16_t key = VK_ESCAPE;
         v.GetMemoEditor()->KeyDown(key, 0);
       }},
      {"memo: Down", ievkMemo, [](TDudarEzVect& v) {
         uint16_t key = VK_DOWN;
         v.GetMemoEditor()->KeyDown(key, 0);
       }},
      {"memo: Ctrl+F", ievkMemo, [](TDudarEzVect& v) {
         uint16_t key = 'F';
         v.GetMemoEditor()->KeyDown(key, ssCtrl);
       }},
      {"memo: click", ievkMemo, [](TDudarEzVect& v) { v.GetMemoEditor()->MouseDown(mbLeft, 0, 10, 5); }},
  };
  for (const auto& c : calls) {
    for (const Site site : {KeyEvent, CaretEvent, FontDialog}) {
      for (const Act act : {FreeTheView, SetText, SetFont}) {
        SCOPED_TRACE(testing::Message() << c.name << ", site " << site << ", act " << act);
        auto v = View();
        v->SetTextEditObject(AddText(*v, c.kind, "one two\nthree"));
        v->BeginTextEdit();
        if (c.kind == ievkMemo) {
          v->GetMemoEditor()->SetSelStart(0);
          v->GetMemoEditor()->SetSelEnd(3);
          v->GetMemoEditor()->Update();
        }
        bool done = false;
        const auto hostCode = [&v, &done, act, kind = c.kind] {
          if (done || !v) return;
          done = true;
          if (act == FreeTheView) {
            v.reset();
            return;
          }
          TFont font;
          font.SetHeight(-40);
          if (kind == ievkText) {
            if (act == SetText) v->GetTextEditor()->SetText("z");
            else v->GetTextEditor()->SetFont(font);
          } else {
            if (act == SetText) v->GetMemoEditor()->SetText("z");
            else v->GetMemoEditor()->SetFont(font);
            v->GetMemoEditor()->Update();
          }
        };
        switch (site) {
          case KeyEvent: v->OnTextKeyDown = [hostCode](TObject*, uint16_t&, TShiftState) { hostCode(); }; break;
          case CaretEvent: v->SetOnTextEditCursorMoved([hostCode](TObject*) { hostCode(); }); break;
          case FontDialog:
            v->GetMemoEditor()->OnChooseFont = [hostCode](TFont&) {
              hostCode();
              return true;
            };
            break;
        }
        c.call(*v);
        if (!v) continue;
        done = true;
        if (v->IsTextEditing()) v->CancelInteraction();
        v->Paint();
      }
    }
  }
}

}  // namespace
