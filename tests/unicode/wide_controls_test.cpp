#include "unicode/wide_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/startup.h"
#include "unicode/wide_controls_startup.h"

namespace {

// Texts, windows and counts change only through the classes' setters and
// calls: a field written from outside skipped the synchronised-text rule.
template <class T>
concept WritableTexts = requires(T& t) { t.Caption = t.Caption; } || requires(T& t) { t.Hint = t.Hint; };
template <class T>
concept WritableWindowState = requires(T& t) { t.Parent = nullptr; } || requires(T& t) { t.Handle = 0; } ||
                              requires(T& t) { t.HelpRequests.clear(); } || requires(T& t) { t.WideDispatches = 0; } ||
                              requires(T& t) { t.IdleControl.reset(); } || requires(T& t) { t.Replaced = 0; };
static_assert(!WritableTexts<TWdxControl> && !WritableTexts<TWideControlHelper> && !WritableTexts<TWdxActionBase> &&
              !WritableTexts<TCustomActionHelper> && !WritableTexts<TWdxMenuItem> && !WritableTexts<TWdxApplication>);
static_assert(!WritableWindowState<TWdxControl> && !WritableWindowState<TWdxCommonDialog> &&
              !WritableWindowState<TWdxApplication> && !WritableWindowState<TWdxPopupList>);

// 8-bit texts in a code page without Greek, so that "中" does not survive
// the trip to 8 bits and back ("?" there).
class WideControlsTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = DefaultCodePage;
    DefaultCodePage = 1252;
  }
  void TearDown() override {
    DefaultCodePage = saved_;
    WdxFarEastLocale = false;
  }

private:
  int saved_ = 0;
};

TEST_F(WideControlsTest, SynchronisedTextFollowsDirectChangesAndMarksLossyWrites) {
  ASSERT_EQ(WideToBytes(u"\u4E2Dmega", 1252), "?mega");
  std::u16string wide = u"\u4E2Dmega";
  std::string ansi = "?mega";
  // The 8-bit side still matches: the wide text keeps what 8 bits cannot hold.
  EXPECT_EQ(SyncWideText(wide, ansi), u"\u4E2Dmega");
  ansi = "Alpha";  // changed directly
  EXPECT_EQ(SyncWideText(wide, ansi), u"Alpha");
  EXPECT_EQ(wide, u"Alpha");

  struct Case {
    std::u16string wide;
    std::string ansi;
    std::u16string set;
    std::vector<std::string> setterCalls;
  } cases[] = {
      {u"Same", "Same", u"Same", {}},
      {u"Old", "Old", u"New", {"New"}},
      // "?mega" already on the 8-bit side: it would not see the change.
      {u"?mega", "?mega", u"\u4E2Dmega", {"", "?mega"}},
      {u"Old", "Old", u"\u4E2Dmega", {"?mega"}},
      // The 8-bit side was changed to the new value directly.
      {u"Old", "New", u"New", {}},
  };
  for (Case& c : cases) {
    std::vector<std::string> calls;
    SetSyncedWideText(c.set, c.wide, c.ansi, [&](const std::string& s) {
      calls.push_back(s);
      c.ansi = s;
    });
    EXPECT_EQ(calls, c.setterCalls) << WideToUTF8(c.set);
    EXPECT_EQ(c.wide, c.set);
    EXPECT_EQ(SyncWideText(c.wide, c.ansi), c.set);
  }
}

TEST_F(WideControlsTest, HelperListKeepsHelpersSortedAndDropsThemWithTheirComponents) {
  TWideComponentHelperList list;
  std::vector<std::unique_ptr<TComponent>> components;
  for (int i = 0; i < 9; ++i) components.push_back(std::make_unique<TComponent>());
  // Made in an order unrelated to the addresses.
  for (int i : {4, 0, 8, 2, 6, 1, 7, 3, 5}) new TWideComponentHelper(components[size_t(i)].get(), list);
  ASSERT_EQ(list.Count(), 9);
  for (int i = 1; i < list.Count(); ++i)
    EXPECT_LT(reinterpret_cast<uintptr_t>(list.Items(i - 1)->Component()),
              reinterpret_cast<uintptr_t>(list.Items(i)->Component()));
  for (auto& c : components) {
    int index = -1;
    ASSERT_TRUE(list.FindIndex(c.get(), index));
    EXPECT_EQ(list.Items(index)->Component(), c.get());
  }
  // A component without a helper: where it would go.
  TComponent other;
  int index = -1;
  EXPECT_FALSE(list.FindIndex(&other, index));
  EXPECT_EQ(list.Find(&other), nullptr);
  const auto key = reinterpret_cast<uintptr_t>(&other);
  if (index > 0) {
    EXPECT_LT(reinterpret_cast<uintptr_t>(list.Items(index - 1)->Component()), key);
  }
  if (index < list.Count()) {
    EXPECT_GT(reinterpret_cast<uintptr_t>(list.Items(index)->Component()), key);
  }

  // A helper goes with its component.
  TComponent* gone = components[3].get();
  components[3].reset();
  EXPECT_EQ(list.Count(), 8);
  EXPECT_EQ(list.Find(gone), nullptr);
  EXPECT_NE(list.Find(components[4].get()), nullptr);
}

// A helper that took another component after it was listed: a broken list.
class RelinkedHelper : public TWideComponentHelper {
public:
  using TWideComponentHelper::TWideComponentHelper;
  void Relink(TComponent* c) {
    component_->RemoveFreeNotification(this);
    component_ = c;
  }
};

TEST_F(WideControlsTest, HelperErrorsSayWhatBroke) {
  try {
    TWideComponentHelper helper;
    FAIL() << "made without a component";
  } catch (const EWdxInternalError& e) {
    EXPECT_STREQ(e.what(), "WDX Internal Error: TWideComponentHelper.Create should never be encountered.");
  }
  // The components outlive the list that frees the helper.
  TComponent a, b;
  TWideComponentHelperList list;
  auto* helper = new RelinkedHelper(&a, list);
  helper->Relink(&b);
  try {
    list.Find(&a);
    FAIL() << "a broken list was searched";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "WDX Internal Error: FindWideComponentHelperIndex failed.");
  }
}

// The hint walk goes up the parents until none is left: a parent chain that
// loops would never end, and a parent that went would be read after its end.
TEST_F(WideControlsTest, ParentsFormAChainThatEnds) {
  TWdxControl form, panel, label;
  panel.SetParent(&form);
  label.SetParent(&panel);
  struct Case {
    TWdxControl* control;
    TWdxControl* parent;
    bool refused;
  } cases[] = {
      {&label, &label, true},   // itself
      {&form, &panel, true},    // its child
      {&form, &label, true},    // its grandchild
      {&label, &form, false},   // up past its parent
      {&label, &panel, false},  // back
      {&label, nullptr, false},
      {&label, &panel, false},
  };
  for (const Case& c : cases) {
    TWdxControl* before = c.control->Parent();
    if (c.refused) {
      EXPECT_THROW(c.control->SetParent(c.parent), EInvalidOperation) << (&c - cases);
      EXPECT_EQ(c.control->Parent(), before) << (&c - cases);
    } else {
      c.control->SetParent(c.parent);
      EXPECT_EQ(c.control->Parent(), c.parent) << (&c - cases);
    }
  }
  EXPECT_EQ(form.Parent(), nullptr);

  // A parent that goes leaves its children without one; a former parent
  // that goes touches nothing of the child.
  auto gone = std::make_unique<TWdxControl>();
  auto former = std::make_unique<TWdxControl>();
  TWdxControl child;
  child.SetParent(former.get());
  child.SetParent(gone.get());
  former.reset();
  EXPECT_EQ(child.Parent(), gone.get());
  WideSetControlHint(*gone, u"hint");
  EXPECT_EQ(WideGetHintOfControlUnderMouse(&child), u"hint");
  gone.reset();
  EXPECT_EQ(child.Parent(), nullptr);
  EXPECT_EQ(WideGetHintOfControlUnderMouse(&child), u"");
}

TEST_F(WideControlsTest, CaptionsAndHintsOfControls) {
  TWideComponentHelperList helpers;
  SetWdxControlHelpers(&helpers);
  TWdxControl form, panel, label, edit;
  panel.SetParent(&form);
  label.SetParent(&panel);
  edit.SetParent(&panel);
  edit.SetWindowed(true);
  edit.SetUnicodeWindow(true);

  // A Unicode window holds its own text.
  WideSetControlCaption(edit, u"\u4E2D edit");
  EXPECT_EQ(edit.WindowText(), u"\u4E2D edit");
  EXPECT_EQ(edit.Caption(), "? edit");
  EXPECT_EQ(WideGetControlCaption(edit), u"\u4E2D edit");
  // A control without a window keeps its wide text in a helper.
  WideSetControlCaption(label, u"\u4E2D label");
  EXPECT_NE(helpers.Find(&label), nullptr);
  EXPECT_EQ(WideGetControlCaption(label), u"\u4E2D label");
  label.SetCaption("Plain");
  EXPECT_EQ(WideGetControlCaption(label), u"Plain");
  // A window that is not a Unicode one has only 8 bits.
  TWdxControl old;
  old.SetWindowed(true);
  WideSetControlCaption(old, u"\u4E2D");
  EXPECT_EQ(WideGetControlCaption(old), u"?");

  // The hint under the mouse: the first non-empty one up the parents.
  WideSetControlHint(panel, u"\u4E2D short|\u4E2D long");
  EXPECT_EQ(WideGetHintOfControlUnderMouse(&label), u"\u4E2D short|\u4E2D long");
  WideSetControlHint(label, u"own");
  EXPECT_EQ(WideGetHintOfControlUnderMouse(&label), u"own");
  EXPECT_EQ(WideGetHintOfControlUnderMouse(&form), u"");
  SetWdxControlHelpers(nullptr);
}

TEST_F(WideControlsTest, HintsAreCutAtTheFirstBar) {
  struct Case {
    std::u16string hint, shortHint, longHint;
  } cases[] = {
      {u"", u"", u""},
      {u"Open", u"Open", u"Open"},
      {u"Open|Opens a picture", u"Open", u"Opens a picture"},
      {u"|long only", u"", u"long only"},
      {u"short|", u"short", u""},
      {u"a|b|c", u"a", u"b|c"},
      {u"\u4E2D|\u4E2D\u4E2D", u"\u4E2D", u"\u4E2D\u4E2D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideGetShortHint(c.hint), c.shortHint) << WideToUTF8(c.hint);
    EXPECT_EQ(WideGetLongHint(c.hint), c.longHint) << WideToUTF8(c.hint);
  }
}

TEST_F(WideControlsTest, MenuCaptionsCompareWithoutMarkers) {
  struct Case {
    std::u16string a, b;
    bool ignoreCase, farEast, same;
  } cases[] = {
      {u"&Open", u"Open", true, false, true},
      {u"O&pen", u"&Open", false, false, true},
      {u"&open", u"Open", true, false, true},
      {u"&open", u"Open", false, false, false},
      {u"Save && &Close", u"Save && Close", false, false, true},
      {u"Save && Close", u"Save Close", false, false, false},
      {u"\u00E9t&\u00E9", u"\u00C9T\u00C9", true, false, true},
      {u"File(&F)", u"File", true, true, true},
      {u"File(&F)", u"File", true, false, false},
      {u"File(&F)", u"File(F)", true, false, true},
      {u"Open&", u"Open", true, false, true},
  };
  for (const Case& c : cases) {
    WdxFarEastLocale = c.farEast;
    EXPECT_EQ(WideSameCaption(c.a, c.b, c.ignoreCase), c.same)
        << WideToUTF8(c.a) << " / " << WideToUTF8(c.b) << (c.farEast ? " far east" : "");
  }
  WdxFarEastLocale = false;
}

TEST_F(WideControlsTest, HotKeyFollowsTheEightBitCaption) {
  struct Case {
    std::string ansi;
    std::u16string wide, result;
  } cases[] = {
      {"&?mega", u"&\u4E2Dmega", u"&\u4E2Dmega"},
      {"?&mega", u"&\u4E2Dmega", u"\u4E2D&mega"},
      {"?mega", u"&\u4E2Dmega", u"\u4E2Dmega"},
      {"A&&&B", u"A&&B", u"A&&&B"},
  };
  for (const Case& c : cases) EXPECT_EQ(SyncHotKeyPosition(c.ansi, c.wide), c.result) << c.ansi;
  try {
    SyncHotKeyPosition("Ope&n", u"\u4E2D&");
    FAIL() << "no character to mark";
  } catch (const EWdxInternalError& e) {
    EXPECT_STREQ(e.what(), "Internal Error: SyncHotKeyPosition Failed (\"Ope&n\" <> \"\u4E2D&\").");
  }

  // A menu item whose marker the 8-bit side moved keeps its wide letters.
  TWdxMenuItem item;
  item.SetCaption(u"&\u4E2Dmega");
  EXPECT_EQ(item.AnsiCaption(), "&?mega");
  item.SetAnsiCaption("?&mega");
  EXPECT_EQ(item.Caption(), u"\u4E2D&mega");
  item.SetAnsiCaption("Other");
  EXPECT_EQ(item.Caption(), u"Other");
}

// Under a far-east locale the hot key is a group "(&K)" that the class
// library adds to the 8-bit caption; the wide caption takes the same group
// in the same place. Only a caption that cannot carry it is an error.
TEST_F(WideControlsTest, FarEastHotKeyGroupsReachTheWideCaption) {
  WdxFarEastLocale = true;
  struct Case {
    std::string ansi;
    std::u16string wide, result;
  } cases[] = {
      {"File(&F)", u"File", u"File(&F)"},
      {"\?\?(&F)...", u"\u4E2D\u6587...", u"\u4E2D\u6587(&F)..."},
      {"A&&B(&X)", u"A&&B", u"A&&B(&X)"},
      {"File(&F)", u"F&ile", u"File(&F)"},
  };
  for (const Case& c : cases) EXPECT_EQ(SyncHotKeyPosition(c.ansi, c.wide), c.result) << c.ansi;
  EXPECT_THROW(SyncHotKeyPosition("Abc(&F)", u"A"), EWdxInternalError);

  TWdxMenuItem item;
  item.SetCaption(u"\u4E2D\u6587");
  EXPECT_EQ(item.AnsiCaption(), "??");
  item.SetAnsiCaption("\?\?(&F)");
  EXPECT_EQ(item.Caption(), u"\u4E2D\u6587(&F)");
  TWdxMenuItem plain;
  plain.SetCaption(u"File");
  plain.SetAnsiCaption("File(&F)");
  EXPECT_EQ(plain.Caption(), u"File(&F)");
  WdxFarEastLocale = false;
}

TEST_F(WideControlsTest, ActionsKeepWideTextsInTheirHelper) {
  TWdxAction wide;
  WideSetActionCaption(wide, u"\u4E2D run");
  WideSetActionHint(wide, u"Run|Runs \u4E2D");
  EXPECT_EQ(wide.Caption(), "? run");
  EXPECT_EQ(WideGetActionCaption(wide), u"\u4E2D run");
  EXPECT_EQ(WideGetActionHint(wide), u"Run|Runs \u4E2D");
  EXPECT_EQ(wide.ComponentCount(), 1);  // one helper child
  wide.SetCaption("Stop");
  EXPECT_EQ(WideGetActionCaption(wide), u"Stop");

  TWdxActionBase plain;
  WideSetActionCaption(plain, u"\u4E2D");
  EXPECT_EQ(WideGetActionCaption(plain), u"?");
  EXPECT_EQ(plain.ComponentCount(), 0);

  // Assigning copies 8-bit texts.
  TWdxAction copy;
  WideSetActionCaption(wide, u"\u4E2D again");
  copy.Assign(&wide);
  EXPECT_EQ(copy.Caption(), "? again");
  EXPECT_EQ(copy.Hint(), "Run|Runs ?");

  // A menu item linked to an action shows the action's texts and does not
  // store a caption of its own.
  TWdxMenuItem item;
  EXPECT_TRUE(item.IsCaptionStored());
  item.SetAction(&wide);
  EXPECT_FALSE(item.IsCaptionStored());
  EXPECT_EQ(item.Caption(), u"\u4E2D again");
  EXPECT_EQ(item.Hint(), u"Run|Runs \u4E2D");
  {
    TWdxAction temporary;
    item.SetAction(&temporary);
  }
  EXPECT_EQ(item.Action(), nullptr);
}

// The prefix, then two numbers of eight upper-case hexadecimal digits.
bool AtomName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

TEST_F(WideControlsTest, StartUpAndShutDownRunTheUnitsInOrder) {
  WdxResetWindowSystem();
  uint32_t now = 4242;
  WdxWindowSystem().Clock = [&] { return now; };
  WdxRuntimeUTFStreaming = true;
  {
    TStartup startup;
    AddWideControlStartupSteps(startup);
    startup.Initialize();
    TWdxWindowSystem& ws = WdxWindowSystem();
    EXPECT_FALSE(WdxRuntimeUTFStreaming);
    ASSERT_NE(WdxApplication(), nullptr);
    EXPECT_EQ(WdxApplication()->SettingsChangeTick(), 4242u);
    ASSERT_NE(WdxPopupList(), nullptr);
    EXPECT_EQ(WdxPopupList()->Replaced(), ws.ClassPopupList);
    ASSERT_NE(WdxControlHelpers(), nullptr);
    EXPECT_TRUE(WdxControlHelpers()->OwnsHelpers());
    ASSERT_NE(WdxControlComponents(), nullptr);
    EXPECT_FALSE(WdxControlComponents()->OwnsHelpers());
    EXPECT_TRUE(ws.HookInstalled);
    EXPECT_EQ(ws.Messages,
              (std::vector<std::string>{"commdlg_help", "commdlg_FindReplace", "WdxUnicodeLib.DestroyWindow"}));
    ASSERT_EQ(ws.Atoms.size(), 2u);
    EXPECT_TRUE(AtomName(ws.Atoms[0], "WndProcPtr")) << ws.Atoms[0];
    EXPECT_TRUE(AtomName(ws.Atoms[1], "ControlOfs")) << ws.Atoms[1];
    const std::vector<std::string> started{
        "bind 11 dialog texts",
        "register message commdlg_help",
        "register message commdlg_FindReplace",
        "add atom " + ws.Atoms[0],
        "register class TWdxCommonDialog",
        "create TWdxApplication",
        "hook main window",
        "install message hook",
        "create TWdxPopupList",
        "register message WdxUnicodeLib.DestroyWindow",
        "create component lists",
        "add atom " + ws.Atoms[1],
    };
    EXPECT_EQ(ws.Log, started);

    // The hook: wide characters for Unicode windows are taken and become
    // null messages; the first message after a main form places the idle
    // control.
    ws.HasMainForm = true;
    TWdxMsg key{WM_CHAR_MSG, 0x3A9, true};
    WdxGetMessageHook(key);
    EXPECT_EQ(key.Message, uint32_t(WM_NULL_MSG));
    EXPECT_NE(WdxApplication()->IdleControl(), nullptr);
    EXPECT_EQ(WdxApplication()->WideDispatches(), 1);
    TWdxMsg ascii{WM_CHAR_MSG, 'a', true}, narrowWindow{WM_CHAR_MSG, 0x3A9, false},
        ansiDialog{WM_CHAR_MSG, 0x3A9, true, true, false};
    for (TWdxMsg* m : {&ascii, &narrowWindow, &ansiDialog}) {
      WdxGetMessageHook(*m);
      EXPECT_EQ(m->Message, uint32_t(WM_CHAR_MSG));
    }
    WdxApplication()->OnMessage = [](TWdxMsg&, bool& handled) { handled = true; };
    TWdxMsg handled{WM_CHAR_MSG, 0x3A9, true};
    WdxGetMessageHook(handled);
    EXPECT_EQ(handled.Message, uint32_t(WM_NULL_MSG));
    EXPECT_EQ(WdxApplication()->WideDispatches(), 1);
    EXPECT_EQ(WdxApplication()->HintCancels(), 2);

    const std::string dialogAtom = ws.Atoms[0], controlAtom = ws.Atoms[1];
    ws.Log.clear();
    startup.Finalize();
    EXPECT_EQ(ws.Log, (std::vector<std::string>{
                          "delete atom " + controlAtom,
                          "free component lists",
                          "free TWdxPopupList",
                          "remove message hook",
                          "unhook main window",
                          "free TWdxApplication",
                          "delete atom " + dialogAtom,
                          "release dialog texts",
                      }));
    EXPECT_TRUE(ws.Atoms.empty());
    EXPECT_FALSE(ws.HookInstalled);
    EXPECT_EQ(WdxApplication(), nullptr);
    EXPECT_EQ(WdxPopupList(), nullptr);
    EXPECT_EQ(WdxControlHelpers(), nullptr);
    EXPECT_TRUE(WdxControlsShutDown());
  }
  WdxResetWindowSystem();
}

TEST_F(WideControlsTest, AFailedHookEndsStartUp) {
  WdxResetWindowSystem();
  WdxWindowSystem().RefuseHook = true;
  {
    TStartup startup;
    AddWideControlStartupSteps(startup);
    EXPECT_THROW(startup.Initialize(), EOSError);
    EXPECT_EQ(WdxApplication(), nullptr);
    EXPECT_EQ(WdxPopupList(), nullptr);
    EXPECT_FALSE(WdxWindowSystem().HookInstalled);
    startup.Finalize();
    EXPECT_TRUE(WdxWindowSystem().Atoms.empty());
  }
  WdxResetWindowSystem();
}

TEST_F(WideControlsTest, MainWindowAndPopupMessagesAsPlainCalls) {
  WdxResetWindowSystem();
  uint32_t now = 100;
  WdxWindowSystem().Clock = [&] { return now; };
  {
    TStartup startup;
    AddWideControlStartupSteps(startup);
    startup.Initialize();
    TWdxApplication& app = *WdxApplication();
    TWdxWindowSystem& ws = WdxWindowSystem();

    now = 777;
    app.SettingsChanged();
    EXPECT_EQ(app.SettingsChangeTick(), 777u);

    // A title set before the main window exists waits for its creation.
    app.SetTitle(u"Ωmega");
    EXPECT_TRUE(app.MainWindowText().empty());
    EXPECT_TRUE(app.TitlePending());
    app.MainWindowCreated();
    EXPECT_EQ(app.MainWindowText(), u"Ωmega");
    EXPECT_FALSE(app.TitlePending());
    EXPECT_EQ(app.Title(), u"Ωmega");
    app.SetTitle(u"中");
    EXPECT_EQ(app.MainWindowText(), u"中");

    // A plain hint action carrying the 8-bit form of the wide hint shows the
    // wide hint; any other action is left to the class library.
    app.SetHint(u"中 hint");
    THintAction plain;
    plain.SetHint("? hint");
    EXPECT_EQ(app.ActionExecute(plain), 1);
    EXPECT_EQ(app.Hint(), u"中 hint");
    plain.SetHint("other");
    EXPECT_EQ(app.ActionExecute(plain), 0);
    TWdxAction notHint;
    notHint.SetHint("? hint");
    EXPECT_EQ(app.ActionExecute(notHint), 0);

    // A selected menu item's long hint becomes the application's hint.
    TWdxMenuItem item;
    item.SetHint(u"short|long Ω");
    WdxPopupList()->MenuSelect(&item);
    EXPECT_EQ(app.Hint(), u"long Ω");
    WdxPopupList()->MenuSelect(nullptr);
    EXPECT_TRUE(app.Hint().empty());

    const uintptr_t recorded = WdxPopupList()->Replaced();
    ws.ClassPopupList = 99;
    ws.Log.clear();
    WdxPopupList()->ExitMenuLoop();
    EXPECT_EQ(ws.ClassPopupList, recorded);
    EXPECT_EQ(ws.Log, (std::vector<std::string>{"restore popup list", "refresh menu captions"}));
    startup.Finalize();
  }
  WdxResetWindowSystem();
}

TEST_F(WideControlsTest, HintActionsAndMenuLinksCarryWideTexts) {
  WdxResetWindowSystem();
  TStartup startup;
  AddWideControlStartupSteps(startup);
  startup.Initialize();
  TWdxApplication& app = *WdxApplication();
  TWdxHintAction hint;
  WideSetActionHint(hint, u"中 hint");
  EXPECT_EQ(hint.Hint(), "? hint");
  hint.Execute(app);
  EXPECT_EQ(app.Hint(), u"中 hint");  // not the 8-bit form

  TWdxAction action;
  WideSetActionCaption(action, u"&Open Ω");
  TWdxMenuItem item;
  TWdxMenuActionLink link(item);
  EXPECT_FALSE(link.IsCaptionLinked());
  link.SetAction(&action);
  EXPECT_TRUE(link.IsCaptionLinked());
  link.SetCaption(u"&Save Ω");
  EXPECT_EQ(item.Caption(), u"&Save Ω");
  EXPECT_EQ(WideGetActionCaption(action), u"&Save Ω");
  startup.Finalize();
  WdxResetWindowSystem();
}

TEST_F(WideControlsTest, CommonDialogReportsItsWindow) {
  TWdxCommonDialog d;
  EXPECT_TRUE(d.Ctl3D());
  EXPECT_EQ(d.HelpContext(), 0);
  std::vector<std::string> events;
  d.OnShow = [&](TObject*) { events.push_back("show"); };
  d.OnClose = [&](TObject*) { events.push_back("close"); };
  d.HelpMessage();  // no context: no help
  EXPECT_TRUE(d.HelpRequests().empty());
  d.SetHelpContext(12);
  d.HelpMessage();
  EXPECT_EQ(d.HelpRequests(), (std::vector<int32_t>{12}));
  EXPECT_EQ(d.InitDialog(0x55), 0);
  EXPECT_EQ(d.Handle(), 0x55u);
  d.DestroyDialog();
  d.NcDestroy();
  EXPECT_EQ(d.Handle(), 0u);
  EXPECT_EQ(events, (std::vector<std::string>{"show", "close"}));
}

// Running a dialog disables the task's windows and hooks the main window for
// the time of the call only: a dialog call that raises or frees its dialog
// still gives them back.
TEST_F(WideControlsTest, RunningADialogGivesTheWindowsBack) {
  WdxResetWindowSystem();
  const std::vector<std::string> run{"disable task windows", "hook main window for the dialog",
                                     "shown", "unhook main window for the dialog", "enable task windows",
                                     "restore active window and focus"};
  auto d = std::make_unique<TWdxCommonDialog>();
  std::vector<std::string>& log = WdxWindowSystem().Log;
  EXPECT_TRUE(d->Execute([&] {
    log.push_back("shown");
    return true;
  }));
  EXPECT_EQ(log, run);
  log.clear();
  EXPECT_THROW(d->Execute([&]() -> bool {
    log.push_back("shown");
    throw EWdxError("no dialog");
  }),
               EWdxError);
  EXPECT_EQ(log, run);
  log.clear();
  TWdxCommonDialog* raw = d.release();
  EXPECT_FALSE(raw->Execute([&] {
    delete raw;
    log.push_back("shown");
    return false;
  }));
  EXPECT_EQ(log, run);
  WdxResetWindowSystem();
}

// A dialog's show or close handler that frees the dialog: the call that
// ran it touches nothing of the dialog afterwards.
TEST_F(WideControlsTest, AShowOrCloseHandlerFreesItsDialog) {
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "close" : "show");
    auto d = std::make_unique<TWdxCommonDialog>();
    const std::string tag = "a handler's own text, long enough to live on the heap";
    std::string seen;
    auto freeIt = [&d, &seen, tag](TObject*) {
      d.reset();
      seen = tag;
    };
    if (closing) {
      d->OnClose = freeIt;
      d->DestroyDialog();
    } else {
      d->OnShow = freeIt;
      EXPECT_EQ(d->InitDialog(7), 0);
    }
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(seen, tag);
  }
}

// Handlers that replace themselves, or end the units (and the application
// whose message they are handling), while they run.
TEST_F(WideControlsTest, HandlersThatReplaceThemselvesOrEndTheUnits) {
  std::vector<std::string> events;
  TWdxCommonDialog d;
  const std::string shown = "shown, a text too long to be kept inside the handler";
  d.OnShow = [&events, &d, shown](TObject*) {
    d.OnShow = nullptr;
    events.push_back(shown);
  };
  d.OnClose = [&events, &d, closed = shown + " and closed"](TObject*) {
    d.OnClose = [](TObject*) {};
    events.push_back(closed);
  };
  EXPECT_EQ(d.InitDialog(7), 0);
  d.DestroyDialog();
  EXPECT_EQ(events, (std::vector<std::string>{shown, shown + " and closed"}));

  WdxResetWindowSystem();
  {
    TStartup startup;
    AddWideControlStartupSteps(startup);
    startup.Initialize();
    const std::string tag = "a handler's own text, long enough to live on the heap";
    std::string seen;
    WdxApplication()->OnMessage = [&seen, tag](TWdxMsg&, bool&) {
      WdxApplication()->OnMessage = nullptr;
      seen = tag;
    };
    TWdxMsg key{WM_CHAR_MSG, 0x3A9, true};
    WdxGetMessageHook(key);
    EXPECT_EQ(seen, tag);
    EXPECT_EQ(key.Message, uint32_t(WM_NULL_MSG));
    EXPECT_EQ(WdxApplication()->WideDispatches(), 1);

    // Ending the units from the handler frees the application: the message
    // is taken and nothing of the application is touched afterwards.
    WdxApplication()->OnMessage = [&startup, &seen, tag](TWdxMsg&, bool&) {
      startup.Finalize();
      seen = tag + " ended";
    };
    TWdxMsg last{WM_CHAR_MSG, 0x3A9, true};
    WdxGetMessageHook(last);
    EXPECT_EQ(seen, tag + " ended");
    EXPECT_EQ(last.Message, uint32_t(WM_NULL_MSG));
    EXPECT_EQ(WdxApplication(), nullptr);
    TWdxMsg after{WM_CHAR_MSG, 0x3A9, true};
    WdxGetMessageHook(after);  // no application: the message passes
    EXPECT_EQ(after.Message, uint32_t(WM_CHAR_MSG));
  }
  WdxResetWindowSystem();
}

TEST_F(WideControlsTest, ExtraPropertiesOfWideStrings) {
  std::u16string caption = u"old";
  TWdxWideStringPropertyFiler filer(caption, "Caption");
  EXPECT_EQ(filer.NameW(), "CaptionW");
  EXPECT_EQ(filer.NameUTF7(), "Caption_UTF7");
  TWdxStreamValue utf8;
  utf8.Ansi = "\xCE\xA9mega";
  const bool keep = WdxRuntimeUTFStreaming;
  struct Case {
    bool streaming;
    TWdxReaderState reader;
    bool applied;
  };
  const Case cases[] = {
      {false, {true, false}, false},
      {true, {false, false}, false},
      {true, {true, true}, false},
      {true, {true, false}, true},
  };
  for (const Case& c : cases) {
    caption = u"old";
    WdxRuntimeUTFStreaming = c.streaming;
    filer.ReadW(utf8, c.reader);
    EXPECT_EQ(caption, c.applied ? u"Ωmega" : u"old") << c.streaming << c.reader.HasOwner << c.reader.Designing;
  }
  // UTF-7 both ways.
  caption = u"中 Ω";
  const TWdxStreamValue written = filer.WriteUTF7();
  caption.clear();
  filer.ReadUTF7(written, {true, false});
  EXPECT_EQ(caption, u"中 Ω");
  TWdxStreamValue number;
  number.Kind = TWdxStreamValue::vaInteger;
  EXPECT_THROW(filer.ReadW(number, {true, false}), EReadError);
  WdxRuntimeUTFStreaming = keep;
}

TEST_F(WideControlsTest, ExtraPropertiesOfWideCharacters) {
  char16_t ch = u'x';
  TWdxWideCharPropertyFiler filer(ch, "Sep");
  EXPECT_EQ(filer.NameW(), "SepW");
  auto ansi = [](std::string s) {
    TWdxStreamValue v;
    v.Ansi = std::move(s);
    return v;
  };
  auto wide = [](std::u16string s) {
    TWdxStreamValue v;
    v.Kind = TWdxStreamValue::vaWString;
    v.Wide = std::move(s);
    return v;
  };
  filer.ReadW(wide(u"Ω"));
  EXPECT_EQ(ch, u'Ω');
  filer.ReadW(ansi("a"));
  EXPECT_EQ(ch, u'a');
  filer.ReadW(ansi(""));
  EXPECT_EQ(ch, u'\0');
  TWdxStreamValue number;
  number.Kind = TWdxStreamValue::vaInteger;
  for (const TWdxStreamValue& bad : {ansi("ab"), wide(u"Ωx"), number}) {
    try {
      filer.ReadW(bad);
      ADD_FAILURE() << "accepted";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message, "Invalid property value");
    }
  }
  filer.ReadUTF7(ansi(WideToUTF7(u"中文")));
  EXPECT_EQ(ch, u'中');
  filer.ReadUTF7(ansi(""));
  EXPECT_EQ(ch, u'\0');

  ch = u'Ω';
  const char16_t same = u'Ω', other = u'x';
  EXPECT_TRUE(filer.WritesW(true, nullptr));
  EXPECT_FALSE(filer.WritesW(false, nullptr));
  EXPECT_FALSE(filer.WritesW(true, &same));
  EXPECT_TRUE(filer.WritesW(true, &other));
  const TWdxStreamValue w = filer.WriteW();
  EXPECT_EQ(w.Kind, TWdxStreamValue::vaWString);
  EXPECT_EQ(w.Wide, u"Ω");
}

TEST_F(WideControlsTest, ShortCutTextsComeFromKeyNames) {
  struct Case {
    TShortCut shortCut;
    std::u16string text;
  };
  const Case cases[] = {
      {ShortCut('S', ssCtrl), u"Ctrl+S"},
      {ShortCut(VK_F2, ssShift | ssCtrl), u"Shift+Ctrl+F2"},
      {ShortCut(VK_DELETE, 0), u"Delete"},
      {ShortCut(VK_NEXT, ssAlt), u"Alt+Page Down"},
      {ShortCut(0x6B, ssCtrl), u"Ctrl+Num +"},
      {ShortCut(VK_ESCAPE, 0), u"Esc"},
      {ShortCut(0x07, ssCtrl), u""},  // no such key
  };
  for (const Case& c : cases) EXPECT_EQ(WideShortCutToText(c.shortCut), c.text) << std::hex << c.shortCut;
}

}  // namespace
