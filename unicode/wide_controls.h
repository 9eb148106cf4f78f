#pragma once
// Wide captions and hints of controls, actions and menu items, kept beside
// the 8-bit texts of the class library. No window system exists here: the
// control, action and menu-item classes below are the small stand-ins that
// these rules need (an 8-bit caption and hint, a parent, whether the control
// has a window and whether that window is a Unicode one).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_handler.h"
#include "platform/classes.h"
#include "platform/input.h"
#include "unicode/component_streams.h"
#include "unicode/wide_runtime.h"

// ---------------------------------------------------------------------------
// Wide and 8-bit copies of one text
// ---------------------------------------------------------------------------
// The wide value, after it follows an 8-bit value that was changed directly
// (its 8-bit form no longer equals `ansi`).
std::u16string SyncWideText(std::u16string& wide, const std::string& ansi);
// Stores a new wide value and hands its 8-bit form to `setter`. A text that
// does not survive the 8-bit code page and whose 8-bit form the 8-bit side
// already holds is first set empty, so that the 8-bit side sees a change.
void SetSyncedWideText(const std::u16string& newWide, std::u16string& wide, const std::string& ansi,
                       const std::function<void(const std::string&)>& setter);

// ---------------------------------------------------------------------------
// Helpers that keep wide data for a component
// ---------------------------------------------------------------------------
class TWideComponentHelper;

// Helpers sorted by the address of their component. An owning list frees
// its helpers with itself.
class TWideComponentHelperList {
public:
  explicit TWideComponentHelperList(bool ownsHelpers = true) : owns_(ownsHelpers) {}
  ~TWideComponentHelperList();
  TWideComponentHelperList(const TWideComponentHelperList&) = delete;
  TWideComponentHelperList& operator=(const TWideComponentHelperList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TWideComponentHelper* Items(int index) const;
  bool OwnsHelpers() const { return owns_; }
  // Binary search by address: true with the helper's index, or false with
  // the index where a helper of `component` belongs. A hit on a helper that
  // no longer holds that component raises EAssertionFailed
  // "WDX Internal Error: FindWideComponentHelperIndex failed.".
  bool FindIndex(const TComponent* component, int& index) const;
  TWideComponentHelper* Find(const TComponent* component) const;

private:
  friend class TWideComponentHelper;
  struct Entry {
    uintptr_t Key;  // the component's address when the helper was made
    TWideComponentHelper* Helper;
  };
  void insert(int index, TWideComponentHelper* helper, const TComponent* component);
  void remove(TWideComponentHelper* helper);
  std::vector<Entry> items_;
  bool owns_;
};

class TWideComponentHelper : public TComponent {
public:
  // Helpers belong to a component and a list: this form raises
  // EWdxInternalError.
  TWideComponentHelper();
  TWideComponentHelper(TComponent* component, TWideComponentHelperList& list);
  ~TWideComponentHelper() override;
  const char* ClassName() const override { return "TWideComponentHelper"; }
  TComponent* Component() const { return component_; }

protected:
  // Its component going away: the helper forgets it and frees itself.
  void Notification(TComponent* component, TOperation operation) override;
  TComponent* component_ = nullptr;

private:
  friend class TWideComponentHelperList;
  TWideComponentHelperList* list_ = nullptr;
};

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------
class TWdxControl : public TComponent {
public:
  explicit TWdxControl(TComponent* owner = nullptr) : TComponent(owner) {}
  const char* ClassName() const override { return "TWdxControl"; }
  TWdxControl* Parent() const { return parent_; }
  // The parent goes with its own end (the control then has none). A control
  // that is itself or holds `parent` among its parents raises
  // EInvalidOperation: the walk up the parents would never end.
  void SetParent(TWdxControl* parent);
  // The class library's 8-bit texts.
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& text) { caption_ = text; }
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& text) { hint_ = text; }
  bool Windowed() const { return windowed_; }
  void SetWindowed(bool value) { windowed_ = value; }
  bool UnicodeWindow() const { return unicodeWindow_; }
  void SetUnicodeWindow(bool value) { unicodeWindow_ = value; }
  // The text of a Unicode window, read and written through the wide calls.
  const std::u16string& WindowText() const { return windowText_; }
  void SetWindowText(const std::u16string& text) { windowText_ = text; }

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TWdxControl* parent_ = nullptr;
  std::string caption_, hint_;
  bool windowed_ = false;
  bool unicodeWindow_ = false;
  std::u16string windowText_;
};

class TWideControlHelper : public TWideComponentHelper {
public:
  TWideControlHelper(TWdxControl* control, TWideComponentHelperList& list) : TWideComponentHelper(control, list) {}
  const char* ClassName() const override { return "TWideControlHelper"; }
  // The control, until it goes.
  TWdxControl* Control() const { return static_cast<TWdxControl*>(component_); }

private:
  friend std::u16string WideGetControlCaption(TWdxControl& control);
  friend void WideSetControlCaption(TWdxControl& control, const std::u16string& text);
  friend std::u16string WideGetControlHint(TWdxControl& control);
  friend void WideSetControlHint(TWdxControl& control, const std::u16string& text);
  std::u16string caption_, hint_;
};

// The list of the control helpers, made by the start-up of the control
// unit (nullptr before and after).
TWideComponentHelperList* WdxControlHelpers();
void SetWdxControlHelpers(TWideComponentHelperList* list);

std::u16string WideGetControlCaption(TWdxControl& control);
void WideSetControlCaption(TWdxControl& control, const std::u16string& text);
std::u16string WideGetControlHint(TWdxControl& control);
void WideSetControlHint(TWdxControl& control, const std::u16string& text);
// The first non-empty wide hint of the control and its parents.
std::u16string WideGetHintOfControlUnderMouse(TWdxControl* control);
// A hint is "short|long": the short part is the text before the first "|",
// the long part the text behind it; without "|" both are the whole text.
std::u16string WideGetShortHint(std::u16string_view hint);
std::u16string WideGetLongHint(std::u16string_view hint);

// ---------------------------------------------------------------------------
// Actions
// ---------------------------------------------------------------------------
// The class library's action: 8-bit caption and hint.
class TWdxActionBase : public TComponent {
public:
  explicit TWdxActionBase(TComponent* owner = nullptr) : TComponent(owner) {}
  const char* ClassName() const override { return "TAction"; }
  // Whether the action keeps wide texts of its own.
  virtual bool SupportsWideAction() const { return false; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& text) { caption_ = text; }
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& text) { hint_ = text; }

private:
  std::string caption_, hint_;
};

// The wide caption and hint of an action, with the 8-bit forms they were
// last set with, kept as a child component of the action. It starts with
// the action's 8-bit texts widened.
class TCustomActionHelper : public TComponent {
public:
  explicit TCustomActionHelper(TWdxActionBase* action);
  const char* ClassName() const override { return "TCustomActionHelper"; }
  TWdxActionBase* Action() const { return action_; }
  // The wide texts, following a direct change of the action's 8-bit ones.
  std::u16string Caption();
  void SetCaption(const std::u16string& text);
  std::u16string Hint();
  void SetHint(const std::u16string& text);

private:
  // One text: the wide value, the 8-bit form it was last set with, and
  // whether a set is running (a set it starts again does nothing).
  struct TText {
    std::u16string Wide;
    std::string AnsiCopy;
    bool Setting = false;
  };
  std::u16string get(TText& t, const std::string& ansi);
  void set(TText& t, const std::u16string& text, void (TWdxActionBase::*setAnsi)(const std::string&),
           const std::string& (TWdxActionBase::*ansi)() const);
  TWdxActionBase* action_;
  TText caption_, hint_;
};

class TWdxAction : public TWdxActionBase {
public:
  explicit TWdxAction(TComponent* owner = nullptr) : TWdxActionBase(owner) {}
  const char* ClassName() const override { return "TWdxAction"; }
  bool SupportsWideAction() const override { return true; }
  // Copies the caption and hint of an action or a control, as 8-bit texts.
  void Assign(const TPersistent* source) override;
};

// The helper child of a wide action, made on first use.
TCustomActionHelper& WideActionHelper(TWdxActionBase& action);
std::u16string WideGetActionCaption(TWdxActionBase& action);
void WideSetActionCaption(TWdxActionBase& action, const std::u16string& text);
std::u16string WideGetActionHint(TWdxActionBase& action);
void WideSetActionHint(TWdxActionBase& action, const std::u16string& text);

// ---------------------------------------------------------------------------
// Menu items
// ---------------------------------------------------------------------------
class TWdxMenuItem : public TComponent {
public:
  explicit TWdxMenuItem(TComponent* owner = nullptr) : TComponent(owner) {}
  const char* ClassName() const override { return "TWdxMenuItem"; }
  std::u16string Caption();
  void SetCaption(const std::u16string& text);
  std::u16string Hint();
  void SetHint(const std::u16string& text);
  // A linked action gives the item its caption and hint.
  void SetAction(TWdxActionBase* action);
  TWdxActionBase* Action() const { return action_; }
  // The caption is stored with the item only when no action gives it.
  bool IsCaptionStored() const { return action_ == nullptr; }
  // The class library's 8-bit texts, which it may change by itself.
  const std::string& AnsiCaption() const { return caption_; }
  void SetAnsiCaption(const std::string& text) { caption_ = text; }
  const std::string& AnsiHint() const { return hint_; }
  void SetAnsiHint(const std::string& text) { hint_ = text; }

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  std::string caption_, hint_;
  std::u16string wideCaption_, wideHint_;
  TWdxActionBase* action_ = nullptr;
};

// Whether the system locale is a far-east one, where captions may carry
// their hot key as "(&K)" after the text.
extern bool WdxFarEastLocale;
// The caption without its "&" markers ("&&" is a literal "&"); on a far-east
// locale also without a "(&K)" group.
std::u16string WideStripHotkey(std::u16string_view caption);
// Compares captions without their markers, ignoring case or exactly.
bool WideSameCaption(std::u16string_view a, std::u16string_view b, bool ignoreCase = true);
// Index, in the stripped caption, of the character a single "&" marks; -1
// when none is marked.
int WideHotkeyPos(std::u16string_view caption);
// The wide caption with its marker moved to where the 8-bit caption has it.
// Raises EWdxInternalError "Internal Error: SyncHotKeyPosition Failed ("%s"
// <> "%s")." (8-bit caption, wide caption) when that cannot be done.
std::u16string SyncHotKeyPosition(const std::string& ansi, const std::u16string& wide);

// ---------------------------------------------------------------------------
// Hint actions, menu action links and common dialogs
// ---------------------------------------------------------------------------
class TWdxApplication;

// The class library's hint action: executing it shows its hint as the
// application's hint.
class THintAction : public TWdxActionBase {
public:
  using TWdxActionBase::TWdxActionBase;
  const char* ClassName() const override { return "THintAction"; }
  virtual void Execute(TWdxApplication& application);
};

// A hint action with a wide hint.
class TWdxHintAction : public THintAction {
public:
  using THintAction::THintAction;
  const char* ClassName() const override { return "TWdxHintAction"; }
  bool SupportsWideAction() const override { return true; }
  void Execute(TWdxApplication& application) override;
};

// Carries an action's wide caption and hint to the menu item it is linked to.
class TWdxMenuActionLink {
public:
  explicit TWdxMenuActionLink(TWdxMenuItem& client) : client_(client) {}
  TWdxMenuItem& Client() const { return client_; }
  void SetAction(TWdxActionBase* action) { client_.SetAction(action); }
  // The item shows the action's text (it has not been given another).
  bool IsCaptionLinked() const;
  bool IsHintLinked() const;
  void SetCaption(const std::u16string& text);
  void SetHint(const std::u16string& text);

private:
  TWdxMenuItem& client_;
};

// The base of the wide common dialogs. No dialog window exists here: the
// host reports what the window would receive through the calls below.
class TWdxCommonDialog : public TComponent {
public:
  explicit TWdxCommonDialog(TComponent* owner = nullptr) : TComponent(owner) {}
  const char* ClassName() const override { return "TWdxCommonDialog"; }
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool value) { ctl3D_ = value; }
  int32_t HelpContext() const { return helpContext_; }
  void SetHelpContext(int32_t value) { helpContext_ = value; }
  TEventHandler<void(TObject* sender)> OnClose, OnShow;
  // The dialog's window while it is shown, 0 none.
  uintptr_t Handle() const { return handle_; }
  // Help contexts the dialog asked the application to show, in order.
  const std::vector<int32_t>& HelpRequests() const { return helpRequests_; }
  // The registered help message: help for HelpContext when it is set.
  void HelpMessage();
  // The dialog window is initialised: OnShow; the answer is 0.
  int32_t InitDialog(uintptr_t window);
  // The window is being destroyed: OnClose after the default handling.
  void DestroyDialog();
  // The window's last message: the dialog has no window any more.
  void NcDestroy() { handle_ = 0; }
  // Runs the dialog through `show`, the system's dialog call (its answer is
  // the result). Meanwhile the task's other windows are disabled and the main
  // window is hooked; the active window and the focus come back afterwards,
  // also when `show` raises or frees the dialog.
  bool Execute(const std::function<bool()>& show);

private:
  bool ctl3D_ = true;
  int32_t helpContext_ = 0;
  uintptr_t handle_ = 0;
  std::vector<int32_t> helpRequests_;
};

// ---------------------------------------------------------------------------
// Persisted wide properties
// ---------------------------------------------------------------------------
// Whether a value read is applied or read and dropped (TWdxReaderState).
bool WdxAppliesStreamedValue(const TWdxReaderState& reader);

// The extra properties of a published wide-string property: its name with
// "W" holds UTF-8, with "_UTF7" UTF-7.
class TWdxWideStringPropertyFiler {
public:
  TWdxWideStringPropertyFiler(std::u16string& property, std::string name) : property_(property), name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  std::string NameW() const { return name_ + "W"; }
  std::string NameUTF7() const { return name_ + "_UTF7"; }
  void ReadW(const TWdxStreamValue& value, const TWdxReaderState& reader);
  void ReadUTF7(const TWdxStreamValue& value, const TWdxReaderState& reader);
  TWdxStreamValue WriteUTF7() const;

private:
  // The component's property the filer reads into and writes from.
  std::u16string& property_;
  std::string name_;
};

// The extra properties of a published wide-character property. "W" holds
// one character, 8-bit or wide (empty: character 0); anything else raises
// EReadError "Invalid property value".
class TWdxWideCharPropertyFiler {
public:
  TWdxWideCharPropertyFiler(char16_t& property, std::string name) : property_(property), name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  std::string NameW() const { return name_ + "W"; }
  std::string NameUTF7() const { return name_ + "_UTF7"; }
  void ReadW(const TWdxStreamValue& value);
  void ReadUTF7(const TWdxStreamValue& value);
  // Written when the property is stored and differs from the ancestor's
  // (without an ancestor, whenever it is stored).
  bool WritesW(bool stored, const char16_t* ancestor) const;
  TWdxStreamValue WriteW() const;

private:
  // The component's property the filer reads into and writes from.
  char16_t& property_;
  std::string name_;
};

// ---------------------------------------------------------------------------
// Short-cut texts
// ---------------------------------------------------------------------------
// "Ctrl+Shift+F2": the modifiers' and the key's names joined by "+"; empty
// for a key that has no name.
std::u16string WideShortCutToText(TShortCut shortCut);
