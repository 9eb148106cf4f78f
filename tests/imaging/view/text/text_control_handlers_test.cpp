// Host handlers on the text controls' events (and the host's source of the
// picture behind a memo) that free the control, change its text or set its
// font while a public call runs: the call ends with the control freed, or
// goes on with what the handler left, never reading freed memory or a text
// position past the end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/input.h"
#include "tests/imaging/view/text/text_test_support.h"

namespace {

// What the host's code does to the control when it runs inside a call. Each test tries every value
// against every pairing of an event and a call.
enum class Act { Free, SetText, SetFont };
const char* ActName(Act a) { return a == Act::Free ? "free" : a == Act::SetText ? "set text" : "set font"; }

// A shown memo control over a clear fill, the caret in the middle of its
// text, the whole text selected from 2 on.
std::unique_ptr<TIETextControl> ShownControl() {
  auto c = MonoControl("one two\nthree four\nfive");
  TBrush fill;
  fill.Assign(&c->GetFillBrush());
  // With a clear fill the paint shows the picture behind the control, which gives the background
  // callback a reason to run.
  fill.Style = bsClear;
  c->SetFillBrush(fill);
  c->SetVisible(true);
  c->SetHasParent(true);
  c->SetBounds(0, 0, 200, 100);
  c->Paint();
  // The text has 23 characters. Once a handler sets it to "a", the caret at 12 and the selection
  // from 2 to 20 all lie past the new end, so a position kept across the handler would show up.
  c->SetCaretPos(12);
  c->SetSelStart(2);
  c->SetSelEnd(20);
  c->Update();
  return c;
}

// Runs each call once for every event and act on a fresh control. Not every call raises every
// event; where the event stays silent, the checks after the call still run on what the call itself
// left.
TEST(TextControlHandlers, AHandlerFreesTheControlOrChangesItAmidEachCall) {
  TBitmap parent;
  parent.SetPixelFormat(pf24bit);
  parent.SetSize(300, 200);
  using TSet = std::function<void(TIETextControl&, std::function<void()>)>;
  // Where the host's code runs.
  const struct {
    const char* name;
    TSet set;
  } events[] = {
      {"key down", [](TIETextControl& c, std::function<void()> f) {
         c.OnKeyDown = [f](TObject*, uint16_t&, TShiftState) { f(); };
       }},
      {"cursor moved", [](TIETextControl& c, std::function<void()> f) { c.OnCursorMoved = [f](TObject*) { f(); }; }},
      {"font dialog", [](TIETextControl& c, std::function<void()> f) {
         c.OnChooseFont = [f](TFont& font) {
           // The choice is made before the host's code runs, and true accepts it, so the call
           // still has a format to apply after the control was freed or changed.
           font.SetHeight(-40);
           f();
           return true;
         };
       }},
      {"colour dialog", [](TIETextControl& c, std::function<void()> f) {
         c.OnChooseColor = [f](TColor& col) {
           col = clYellow;
           f();
           return true;
         };
       }},
      {"picture behind", [&parent](TIETextControl& c, std::function<void()> f) {
         // The picture is held by reference; it is declared ahead of the loops and so outlives
         // each control that asks for it.
         c.SetBackgroundBitmap([f, &parent] {
           f();
           return &parent;
         });
       }},
  };
  // Each call after its preparation (made before the host's code is set).
  const struct {
    const char* name;
    // Entries that give no preparation leave this empty, so it is tested before it is called.
    std::function<void(TIETextControl&)> call, prepare = nullptr;
  } calls[] = {
      {"Paint", [](TIETextControl& c) { c.Paint(); }},
      {"KeyPress", [](TIETextControl& c) {
         char ch = 'x';
         c.KeyPress(ch);
       }},
      {"KeyDown Up", [](TIETextControl& c) {
         uint16_t key = VK_UP;
         c.KeyDown(key, 0);
       }},
      {"KeyDown End", [](TIETextControl& c) {
         uint16_t key = VK_END;
         c.KeyDown(key, ssShift);
       }},
      {"KeyDown Ctrl+F", [](TIETextControl& c) {
         // Ctrl+F asks OnChooseFont and Ctrl+G below asks OnChooseColor, the ways into the two
         // dialog events.
         uint16_t key = 'F';
         c.KeyDown(key, ssCtrl);
       }},
      {"KeyDown Ctrl+G", [](TIETextControl& c) {
         uint16_t key = 'G';
         c.KeyDown(key, ssCtrl);
       }},
      {"Cut", [](TIETextControl& c) { c.Cut(); }},
      {"MouseDown", [](TIETextControl& c) { c.MouseDown(mbLeft, ssShift, 30, 20); }},
      {"MouseMove", [](TIETextControl& c) { c.MouseMove(ssLeft, 60, 40); },
       [](TIETextControl& c) {
         // A move without mouse capture does nothing, so the button is pressed first.
         c.MouseDown(mbLeft, 0, 5, 5);
         c.Update();
       }},
  };
  for (const auto& e : events) {
    for (const auto& call : calls) {
      for (const Act act : {Act::Free, Act::SetText, Act::SetFont}) {
        SCOPED_TRACE(std::string(e.name) + ", " + call.name + ", " + ActName(act));
        auto control = ShownControl();
        if (call.prepare) call.prepare(*control);
        bool done = false;
        // The pointer is captured by reference, so freeing the control here also empties the
        // test's own variable, which is how the loop learns of it after the call.
        e.set(*control, [&control, &done, act] {
          if (done || !control) return;
          // Set before acting, so that an event raised by the act itself returns at once instead
          // of acting again.
          done = true;
          if (act == Act::Free) {
            control.reset();
          } else if (act == Act::SetText) {
            control->SetText("a");
            control->Update();
          } else {
            ChangeFont(*control, [](TFont& f) { f.SetHeight(-60); });
            control->Update();
          }
        });
        call.call(*control);
        if (!control) continue;
        // Disarms the handler if its event has not come yet; otherwise the paint or key below
        // could set it off and free the control while the test still uses it.
        done = true;
        // What the handler left is whole: the control goes on working on it.
        EXPECT_LE(control->GetCaretPos(), control->TextLength());
        EXPECT_LE(control->GetSelEnd(), control->TextLength());
        control->Paint();
        uint16_t key = VK_RIGHT;
        control->KeyDown(key, ssShift);
        // There is one position more than there are characters, for the caret after the last one:
        // "a" has two.
        EXPECT_EQ(control->GetCharX().size(), static_cast<size_t>(control->TextLength()) + 1);
      }
    }
  }
}

// The same scheme for the one-line edit, where the change event also comes from setting the text
// and from undo.
TEST(TextControlHandlers, AHandlerFreesTheOneLineEditOrChangesItAmidEachCall) {
  using TSet = std::function<void(TIEEdit&, std::function<void()>)>;
  const struct {
    const char* name;
    TSet set;
  } events[] = {
      {"key down", [](TIEEdit& e, std::function<void()> f) {
         e.OnKeyDown = [f](TObject*, uint16_t&, TShiftState) { f(); };
       }},
      {"change", [](TIEEdit& e, std::function<void()> f) { e.OnChange = [f](TObject*) { f(); }; }},
  };
  const struct {
    const char* name;
    std::function<void(TIEEdit&)> call, prepare = nullptr;
  } calls[] = {
      {"KeyPress", [](TIEEdit& e) {
         char ch = 'x';
         e.KeyPress(ch);
       }},
      {"KeyPress Backspace", [](TIEEdit& e) {
         char ch = '\b';
         e.KeyPress(ch);
       }},
      {"KeyDown Delete", [](TIEEdit& e) {
         uint16_t key = VK_DELETE;
         e.KeyDown(key, 0);
       }},
      {"KeyDown End", [](TIEEdit& e) {
         uint16_t key = VK_END;
         e.KeyDown(key, 0);
       }},
      {"SetText", [](TIEEdit& e) { e.SetText("new text"); }},
      {"Undo", [](TIEEdit& e) { e.Undo(); },
       [](TIEEdit& e) {
         // Setting the text leaves nothing to undo, so a character is typed first; without it Undo
         // would change nothing and raise no change event.
         char ch = 'y';
         e.KeyPress(ch);
       }},
  };
  for (const auto& ev : events) {
    for (const auto& call : calls) {
      for (const Act act : {Act::Free, Act::SetText, Act::SetFont}) {
        SCOPED_TRACE(std::string(ev.name) + ", " + call.name + ", " + ActName(act));
        auto edit = std::make_unique<TIEEdit>();
        edit->SetText("some text");
        // Setting the text puts the caret at its end, 9. At 4 both Backspace and Delete have a
        // character to remove, and the caret is past the end once the text becomes "a".
        edit->SetSelStart(4);
        if (call.prepare) call.prepare(*edit);
        bool done = false;
        ev.set(*edit, [&edit, &done, act] {
          if (done || !edit) return;
          // Setting the text to "a" below raises the change event again from inside this handler;
          // the flag stops that second round.
          done = true;
          if (act == Act::Free) {
            edit.reset();
          } else if (act == Act::SetText) {
            edit->SetText("a");
          } else {
            TFont f;
            f.SetHeight(-60);
            edit->SetFont(f);
          }
        });
        call.call(*edit);
        if (!edit) continue;
        done = true;
        EXPECT_LE(edit->GetSelStart(), static_cast<int32_t>(edit->GetText().size()));
        // Delete and Backspace work on either side of the caret, so a caret left outside the text
        // would be used here.
        uint16_t key = VK_DELETE;
        edit->KeyDown(key, 0);
        char ch = '\b';
        edit->KeyPress(ch);
      }
    }
  }
}

}  // namespace
