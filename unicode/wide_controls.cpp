/*
 * Keeps UTF-16 texts beside the 8-bit captions and hints that controls, actions and menu items
 * store, so that characters outside the code page survive. The 8-bit text leads: a read compares
 * it with the narrowed wide copy and drops the copy when they differ, while a write stores the
 * wide text and passes the narrowed one to the 8-bit setter. Controls keep their copies in helpers
 * found through a sorted list that must be installed first; actions own their helper as a
 * component; menu items hold the copies themselves. The rest covers hot-key markers, dialogs,
 * streamed wide properties and short-cut names.
 */
#include "unicode/wide_controls.h"

#include <algorithm>

#include "unicode/wide_controls_startup.h"

namespace {

// Narrowing loses the characters the default code page lacks, so different wide texts can give the
// same bytes. The sync routines below are built around that.
std::string ToAnsi(std::u16string_view text) { return WideToBytes(text, DefaultCodePage); }
std::u16string FromAnsi(std::string_view text) { return BytesToWide(text, DefaultCodePage); }

// Null until SetWdxControlHelpers installs a list. While it is null, controls work with their
// 8-bit texts alone.
TWideComponentHelperList* controlHelpers = nullptr;

TWideControlHelper* FindControlHelper(TWdxControl& control) {
  // The cast is unchecked, so the installed list may hold only TWideControlHelper objects.
  return controlHelpers ? static_cast<TWideControlHelper*>(controlHelpers->Find(&control)) : nullptr;
}

// The helper of a control without a Unicode window, made on first need
// (none before the control unit's start-up).
TWideControlHelper* ControlHelperFor(TWdxControl& control) {
  if (!controlHelpers) return nullptr;
  if (TWideControlHelper* h = FindControlHelper(control)) return h;
  return new TWideControlHelper(&control, *controlHelpers);  // the list owns it
}

bool IsUnicodeWindowed(const TWdxControl& control) { return control.Windowed() && control.UnicodeWindow(); }

}  // namespace

// ---------------------------------------------------------------------------
// Wide and 8-bit copies of one text
// ---------------------------------------------------------------------------
std::u16string SyncWideText(std::u16string& wide, const std::string& ansi) {
  // The wide text stays as long as it still narrows to the 8-bit one. If the page lacks "Ж", wide
  // "Ж" narrows to "?" and is kept while ansi is "?"; once ansi becomes "Open", the wide text
  // becomes "Open" too.
  if (ToAnsi(wide) != ansi) wide = FromAnsi(ansi);
  return wide;
}

void SetSyncedWideText(const std::u16string& newWide, std::u16string& wide, const std::string& ansi,
                       const std::function<void(const std::string&)>& setter) {
  // Syncing first makes the comparison run against the text in force now, not against a wide copy
  // that an 8-bit change has outdated.
  if (SyncWideText(wide, ansi) == newWide) return;
  const std::string narrow = ToAnsi(newWide);
  // A lossy text can narrow to the bytes already set, and a setter that ignores equal values would
  // then miss the change. Going from "Ж" to "Я" on a page with neither is "?" to "?", so the
  // setter gets an empty string first and "?" after it.
  if (FromAnsi(narrow) != newWide && ansi == narrow) setter(std::string());
  // Stored between the two setter calls: a synced read during the empty call would wipe the wide
  // text, and one during the final call must already find the new text.
  wide = newWide;
  setter(narrow);
}

// ---------------------------------------------------------------------------
// Helper lists
// ---------------------------------------------------------------------------
TWideComponentHelperList::~TWideComponentHelperList() {
  std::vector<Entry> items;
  // The entries are moved out and each helper's list_ is cleared before the delete, so no helper
  // destructor calls back into remove while this loop runs.
  items.swap(items_);
  for (const Entry& e : items) {
    e.Helper->list_ = nullptr;
    if (owns_) delete e.Helper;
  }
}

TWideComponentHelper* TWideComponentHelperList::Items(int index) const {
  // Valid indexes run from 0 to Count() - 1; others raise EListError, and so does any index into
  // an empty list.
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
  return items_[static_cast<size_t>(index)].Helper;
}

// Binary search over entries sorted by component address. On a miss, index is the place where the
// component belongs: with keys 10, 20 and 40, a search for 30 ends with lo at 2, between 20 and
// 40.
bool TWideComponentHelperList::FindIndex(const TComponent* component, int& index) const {
  const uintptr_t key = reinterpret_cast<uintptr_t>(component);
  int lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const Entry& e = items_[static_cast<size_t>(mid)];
    if (e.Key < key) {
      lo = mid + 1;
    } else if (e.Key > key) {
      hi = mid - 1;
    } else {
      // The key is a copy of the address made at insertion. A helper that no longer points at that
      // component means the list and its helpers have come apart.
      if (e.Helper->Component() != component)
        throw EAssertionFailed("WDX Internal Error: FindWideComponentHelperIndex failed.");
      index = mid;
      return true;
    }
  }
  index = lo;
  return false;
}

TWideComponentHelper* TWideComponentHelperList::Find(const TComponent* component) const {
  int index;
  return FindIndex(component, index) ? items_[static_cast<size_t>(index)].Helper : nullptr;
}

// The index must come from FindIndex with no change to the list in between, or the order that the
// binary search relies on is lost.
void TWideComponentHelperList::insert(int index, TWideComponentHelper* helper, const TComponent* component) {
  items_.insert(items_.begin() + index, Entry{reinterpret_cast<uintptr_t>(component), helper});
}

void TWideComponentHelperList::remove(TWideComponentHelper* helper) {
  // Looks for the helper itself and not for its key, because component_ may already be null when a
  // helper leaves. A helper that is not listed changes nothing.
  std::erase_if(items_, [helper](const Entry& e) { return e.Helper == helper; });
}

TWideComponentHelper::TWideComponentHelper() {
  throw EWdxInternalError("WDX Internal Error: TWideComponentHelper.Create should never be encountered.");
}

TWideComponentHelper::TWideComponentHelper(TComponent* component, TWideComponentHelperList& list)
    : component_(component), list_(&list) {
  // Asks the component to report its destruction, which reaches Notification below. Without this
  // the helper would keep a dangling pointer.
  if (component_) component_->FreeNotification(this);
  int index;
  // Only the position is used here, not the found/not found result. ControlHelperFor looks for an
  // existing helper before it makes one.
  list.FindIndex(component, index);
  list.insert(index, this, component);
}

TWideComponentHelper::~TWideComponentHelper() {
  // Both pointers can be null by now: component_ once the component has gone, list_ once the list
  // has let go of the helper.
  if (component_) component_->RemoveFreeNotification(this);
  if (list_) list_->remove(this);
}

void TWideComponentHelper::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove || component != component_ || !component_) return;
  // Cleared before the delete, so that the destructor does not call RemoveFreeNotification on a
  // component that is being destroyed.
  component_ = nullptr;
  if (list_ && list_->OwnsHelpers()) {
    // The destructor takes the entry out of the list. Nothing of this object may be touched
    // afterwards, hence the return; helpers in an owning list must come from new.
    delete this;
    return;
  }
  // In a list that does not own its helpers, the helper lives on, detached from both the component
  // and the list.
  if (list_) list_->remove(this);
  list_ = nullptr;
}

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------
TWideComponentHelperList* WdxControlHelpers() { return controlHelpers; }
// Only the pointer is stored. The list that was installed before is not freed here.
void SetWdxControlHelpers(TWideComponentHelperList* list) { controlHelpers = list; }

void TWdxControl::SetParent(TWdxControl* parent) {
  if (parent == parent_) return;
  // Walks up from the new parent and refuses it when this control is on the way, since a cycle
  // would make the walks over Parent() endless. The check comes before any change, so the old
  // parent stays when it throws.
  for (TWdxControl* p = parent; p; p = p->parent_)
    if (p == this) throw EInvalidOperation("A control cannot have itself or one of its children as its parent");
  if (parent_) parent_->RemoveFreeNotification(this);
  parent_ = parent;
  if (parent_) parent_->FreeNotification(this);
}

void TWdxControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The parent is going away, so the pointer is dropped without calling back into it.
  if (operation == opRemove && component == parent_) parent_ = nullptr;
}

std::u16string WideGetControlCaption(TWdxControl& control) {
  // A Unicode window holds the full text itself. A control without a window may have a helper with
  // the wide copy, and everything else has only the 8-bit caption to widen.
  if (IsUnicodeWindowed(control)) return control.WindowText();
  if (!control.Windowed())
    if (TWideControlHelper* h = FindControlHelper(control)) return SyncWideText(h->caption_, control.Caption());
  return FromAnsi(control.Caption());
}

void WideSetControlCaption(TWdxControl& control, const std::u16string& text) {
  if (IsUnicodeWindowed(control)) {
    control.SetWindowText(text);
    // The 8-bit caption is kept in step with the window, for code that reads Caption().
    control.SetCaption(ToAnsi(text));
    return;
  }
  // A windowed control without a Unicode window gets no caption helper: it takes the 8-bit text,
  // as does a control set before a helper list is installed.
  TWideControlHelper* h = control.Windowed() ? nullptr : ControlHelperFor(control);
  if (!h) {
    control.SetCaption(ToAnsi(text));
    return;
  }
  SetSyncedWideText(text, h->caption_, control.Caption(), [&control](const std::string& s) { control.SetCaption(s); });
}

std::u16string WideGetControlHint(TWdxControl& control) {
  // Unlike captions, hints are not kept by the window, so windowed controls use a helper for them
  // too. Reading never creates one.
  if (TWideControlHelper* h = FindControlHelper(control)) return SyncWideText(h->hint_, control.Hint());
  return FromAnsi(control.Hint());
}

void WideSetControlHint(TWdxControl& control, const std::u16string& text) {
  TWideControlHelper* h = ControlHelperFor(control);
  if (!h) {
    control.SetHint(ToAnsi(text));
    return;
  }
  SetSyncedWideText(text, h->hint_, control.Hint(), [&control](const std::string& s) { control.SetHint(s); });
}

std::u16string WideGetHintOfControlUnderMouse(TWdxControl* control) {
  // The nearest hint wins: the control's own, then that of its parent and so on upwards. A null
  // control gives an empty hint.
  for (TWdxControl* c = control; c; c = c->Parent()) {
    std::u16string hint = WideGetControlHint(*c);
    if (!hint.empty()) return hint;
  }
  return {};
}

std::u16string WideGetShortHint(std::u16string_view hint) {
  // A hint has the form "short|long", split at the first bar: "Open|Opens a file" gives "Open"
  // here and "Opens a file" from WideGetLongHint. Without a bar both return the whole text.
  const size_t bar = hint.find(u'|');
  return std::u16string(bar == std::u16string_view::npos ? hint : hint.substr(0, bar));
}

std::u16string WideGetLongHint(std::u16string_view hint) {
  const size_t bar = hint.find(u'|');
  return std::u16string(bar == std::u16string_view::npos ? hint : hint.substr(bar + 1));
}

// ---------------------------------------------------------------------------
// Actions
// ---------------------------------------------------------------------------
TCustomActionHelper::TCustomActionHelper(TWdxActionBase* action) : TComponent(action), action_(action) {
  // The wide text and the remembered 8-bit text start from the same caption, so the first read
  // finds them in step.
  caption_.Wide = FromAnsi(action->Caption());
  caption_.AnsiCopy = action->Caption();
  hint_.Wide = FromAnsi(action->Hint());
  hint_.AnsiCopy = action->Hint();
}

std::u16string TCustomActionHelper::get(TText& t, const std::string& ansi) {
  // AnsiCopy is the 8-bit text last seen. When the action's text differs from it, the wide text is
  // rebuilt at once, even if the old one would happen to narrow to the same bytes.
  if (t.AnsiCopy != ansi) {
    t.AnsiCopy = ansi;
    t.Wide = FromAnsi(ansi);
  }
  return SyncWideText(t.Wide, ansi);
}

void TCustomActionHelper::set(TText& t, const std::u16string& text,
                              void (TWdxActionBase::*setAnsi)(const std::string&),
                              const std::string& (TWdxActionBase::*ansi)() const) {
  // The action's setter may lead back here through its change handlers. Such a nested call for the
  // same text is ignored, which ends the loop.
  if (t.Setting) return;
  t.Setting = true;
  TWdxActionBase& action = *action_;
  SetSyncedWideText(text, t.Wide, (action.*ansi)(), [&](const std::string& s) {
    (action.*setAnsi)(s);
    // Runs for each setter call, the intermediate empty one included, so that AnsiCopy follows the
    // action and the next read keeps the wide text.
    t.AnsiCopy = s;
  });
  t.Setting = false;
}

std::u16string TCustomActionHelper::Caption() { return get(caption_, action_->Caption()); }
void TCustomActionHelper::SetCaption(const std::u16string& text) {
  set(caption_, text, &TWdxActionBase::SetCaption, &TWdxActionBase::Caption);
}
std::u16string TCustomActionHelper::Hint() { return get(hint_, action_->Hint()); }
void TCustomActionHelper::SetHint(const std::u16string& text) {
  set(hint_, text, &TWdxActionBase::SetHint, &TWdxActionBase::Hint);
}

TCustomActionHelper& WideActionHelper(TWdxActionBase& action) {
  // The helper is found among the action's own components, so no list is needed. The returned
  // reference is good for as long as the action keeps that component.
  for (int i = 0; i < action.ComponentCount(); ++i)
    if (auto* h = dynamic_cast<TCustomActionHelper*>(action.Components(i))) return *h;
  return *new TCustomActionHelper(&action);  // owned by the action
}

std::u16string WideGetActionCaption(TWdxActionBase& action) {
  // An action that does not support wide texts gets no helper; its 8-bit caption is widened on
  // each read.
  return action.SupportsWideAction() ? WideActionHelper(action).Caption() : FromAnsi(action.Caption());
}

std::u16string WideGetActionHint(TWdxActionBase& action) {
  return action.SupportsWideAction() ? WideActionHelper(action).Hint() : FromAnsi(action.Hint());
}

void WideSetActionCaption(TWdxActionBase& action, const std::u16string& text) {
  if (action.SupportsWideAction()) WideActionHelper(action).SetCaption(text);
  else action.SetCaption(ToAnsi(text));
}

void WideSetActionHint(TWdxActionBase& action, const std::u16string& text) {
  if (action.SupportsWideAction()) WideActionHelper(action).SetHint(text);
  else action.SetHint(ToAnsi(text));
}

void TWdxAction::Assign(const TPersistent* source) {
  if (auto* a = dynamic_cast<const TWdxActionBase*>(source)) {
    // The const is cast away because reading a wide text can sync the stored copy or create the
    // helper.
    auto& from = const_cast<TWdxActionBase&>(*a);
    SetCaption(ToAnsi(WideGetActionCaption(from)));
    SetHint(ToAnsi(WideGetActionHint(from)));
    return;
  }
  if (auto* c = dynamic_cast<const TWdxControl*>(source)) {
    auto& from = const_cast<TWdxControl&>(*c);
    SetCaption(ToAnsi(WideGetControlCaption(from)));
    SetHint(ToAnsi(WideGetControlHint(from)));
    return;
  }
  TWdxActionBase::Assign(source);
}

// ---------------------------------------------------------------------------
// Menu items
// ---------------------------------------------------------------------------
bool WdxFarEastLocale = false;

// Gives the caption as shown, without markers: "&Open" becomes "Open" and "Save && Exit" becomes
// "Save & Exit". A single "&" at the very end is dropped as well.
std::u16string WideStripHotkey(std::u16string_view caption) {
  std::u16string out;
  out.reserve(caption.size());
  for (size_t i = 0; i < caption.size(); ++i) {
    const char16_t c = caption[i];
    if (c != u'&') {
      out.push_back(c);
      continue;
    }
    // "(&K)" as a whole, the way far-east captions carry their hot key.
    if (WdxFarEastLocale && !out.empty() && out.back() == u'(' && i + 2 < caption.size() &&
        caption[i + 2] == u')') {
      // For "Open(&O)" the "(" already copied is taken back and the index moves to the ")", which
      // the loop then steps over, leaving "Open".
      out.pop_back();
      i += 2;
      continue;
    }
    // "&&" stands for one "&"; a single marker goes.
    if (i + 1 < caption.size() && caption[i + 1] == u'&') {
      out.push_back(u'&');
      ++i;
    }
  }
  return out;
}

bool WideSameCaption(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  // Markers do not count, so "&Open" and "O&pen" are the same caption.
  const std::u16string sa = WideStripHotkey(a), sb = WideStripHotkey(b);
  return ignoreCase ? WideUpper(sa) == WideUpper(sb) : sa == sb;
}

// The position is counted in plain characters, a "&&" being one. "A&&B&C" gives 3, the index of
// "C" in "A&BC". No marker, or a lone "&" at the end, gives -1.
int WideHotkeyPos(std::u16string_view caption) {
  int pos = 0;
  for (size_t i = 0; i < caption.size(); ++i, ++pos) {
    if (caption[i] != u'&') continue;
    if (i + 1 >= caption.size()) return -1;
    if (caption[i + 1] == u'&') {
      ++i;
      continue;
    }
    return pos;
  }
  return -1;
}

namespace {

// Index in `caption` of its hot-key marker (the first single "&"), or -1.
int HotkeyIndex(std::u16string_view caption) {
  // Counts raw characters where WideHotkeyPos counts plain ones: for "A&&B&C" this is 4, the place
  // of the "&" itself.
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] != u'&') continue;
    if (i + 1 < caption.size() && caption[i + 1] == u'&') {
      ++i;
      continue;
    }
    return i + 1 < caption.size() ? static_cast<int>(i) : -1;
  }
  return -1;
}

void AppendEscaped(std::u16string& out, std::u16string_view plain) {
  for (char16_t c : plain) {
    out.push_back(c);
    if (c == u'&') out.push_back(u'&');
  }
}

}  // namespace

std::u16string SyncHotKeyPosition(const std::string& ansi, const std::u16string& wide) {
  const std::u16string marked = FromAnsi(ansi);
  const int want = WideHotkeyPos(marked);
  // Both positions are in plain characters, so they can be compared although the letters differ.
  // Equal positions, or no marker on either side, leave the wide caption untouched.
  if (WideHotkeyPos(wide) == want) return wide;
  std::u16string result;
  // A far-east caption carries its hot key as a group "(&K)" of its own,
  // which the wide letters lack: the group goes where the 8-bit caption has
  // it, among the wide caption's plain characters.
  const int at = HotkeyIndex(marked);
  if (WdxFarEastLocale && at > 0 && marked[size_t(at) - 1] == u'(' && size_t(at) + 2 < marked.size() &&
      marked[size_t(at) + 2] == u')') {
    const std::u16string plain = WideStripHotkey(wide);
    // The split is the number of plain characters before the "(", capped at the wide caption's
    // length. With "Open(&O)..." and wide "Open..." it is 4, and the result is "Open(&O)...".
    const size_t split = std::min(WideStripHotkey(std::u16string_view(marked).substr(0, size_t(at) - 1)).size(),
                                  plain.size());
    AppendEscaped(result, std::u16string_view(plain).substr(0, split));
    result += u"(&";
    result.push_back(marked[size_t(at) + 1]);
    result.push_back(u')');
    AppendEscaped(result, std::u16string_view(plain).substr(split));
  } else {
    // Rebuild the caption from its plain characters, "&" doubled, with the
    // marker before the character the 8-bit caption marks.
    std::u16string plain;
    {
      const bool farEast = WdxFarEastLocale;
      // With the flag off, a "(&K)" group in the wide caption loses only its marker and keeps its
      // other characters. WideHotkeyPos counts those too, so the indexes below agree with want.
      WdxFarEastLocale = false;
      plain = WideStripHotkey(wide);
      WdxFarEastLocale = farEast;
    }
    for (size_t i = 0; i < plain.size(); ++i) {
      // With ansi "O&pen" and wide "&Open", want is 1 and the result is "O&pen". A want of -1
      // matches no index, so the marker simply goes.
      if (static_cast<int>(i) == want) result.push_back(u'&');
      result.push_back(plain[i]);
      if (plain[i] == u'&') result.push_back(u'&');
    }
  }
  // The marker may have found no place: if want is 6 and the wide caption has only four plain
  // characters, the loop never puts one in.
  if (WideHotkeyPos(result) != want)
    throw EWdxInternalError(Format("Internal Error: SyncHotKeyPosition Failed (\"%s\" <> \"%s\").", ansi.c_str(),
                                   WideToUTF8(wide).c_str()));
  return result;
}

std::u16string TWdxMenuItem::Caption() {
  if (action_) return WideGetActionCaption(*action_);
  // The class library moves markers by itself: the wide caption follows
  // such a move instead of taking the whole 8-bit text.
  if (ToAnsi(wideCaption_) != caption_ &&
      ToAnsi(WideStripHotkey(wideCaption_)) == ToAnsi(WideStripHotkey(FromAnsi(caption_))))
    wideCaption_ = SyncHotKeyPosition(caption_, wideCaption_);
  // A change of the letters in caption_, unlike a mere marker move, replaces the wide caption
  // here.
  return SyncWideText(wideCaption_, caption_);
}

void TWdxMenuItem::SetCaption(const std::u16string& text) {
  if (action_) {
    WideSetActionCaption(*action_, text);
    // The text belongs to the action while one is set. The item's 8-bit copy is read back from it,
    // as the action decides what it accepted.
    caption_ = action_->Caption();
    return;
  }
  SetSyncedWideText(text, wideCaption_, caption_, [this](const std::string& s) { caption_ = s; });
}

std::u16string TWdxMenuItem::Hint() {
  if (action_) return WideGetActionHint(*action_);
  return SyncWideText(wideHint_, hint_);
}

void TWdxMenuItem::SetHint(const std::u16string& text) {
  if (action_) {
    WideSetActionHint(*action_, text);
    hint_ = action_->Hint();
    return;
  }
  SetSyncedWideText(text, wideHint_, hint_, [this](const std::string& s) { hint_ = s; });
}

void TWdxMenuItem::SetAction(TWdxActionBase* action) {
  if (action_ == action) return;
  if (action_) action_->RemoveFreeNotification(this);
  action_ = action;
  // Clearing the action leaves the item's own texts as they are, and those are what it shows from
  // then on.
  if (!action_) return;
  action_->FreeNotification(this);
  // Both forms are copied, so that the item still has a caption and a hint of its own when the
  // action is destroyed or taken away.
  wideCaption_ = WideGetActionCaption(*action_);
  wideHint_ = WideGetActionHint(*action_);
  caption_ = action_->Caption();
  hint_ = action_->Hint();
}

void TWdxMenuItem::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == action_) action_ = nullptr;
}

// ---------------------------------------------------------------------------
// Hint actions, menu action links and common dialogs
// ---------------------------------------------------------------------------
void THintAction::Execute(TWdxApplication& application) { application.SetHint(FromAnsi(Hint())); }

void TWdxHintAction::Execute(TWdxApplication& application) { application.SetHint(WideGetActionHint(*this)); }

bool TWdxMenuActionLink::IsCaptionLinked() const {
  TWdxActionBase* action = client_.Action();
  // The link lasts as long as both captions are equal. A client that was given its own text no
  // longer matches, and the setters below then leave it alone.
  return action && client_.Caption() == WideGetActionCaption(*action);
}

bool TWdxMenuActionLink::IsHintLinked() const {
  TWdxActionBase* action = client_.Action();
  return action && client_.Hint() == WideGetActionHint(*action);
}

void TWdxMenuActionLink::SetCaption(const std::u16string& text) {
  if (IsCaptionLinked()) client_.SetCaption(text);
}

void TWdxMenuActionLink::SetHint(const std::u16string& text) {
  if (IsHintLinked()) client_.SetHint(text);
}

void TWdxCommonDialog::HelpMessage() {
  // Context 0 stands for no help topic and makes no request.
  if (helpContext_ != 0) helpRequests_.push_back(helpContext_);
}

int32_t TWdxCommonDialog::InitDialog(uintptr_t window) {
  // Set before the handler runs, so that OnShow can already use the window handle.
  handle_ = window;
  // A handler may replace itself: the call runs on a copy.
  if (auto handler = OnShow) handler(this);
  return 0;
}

bool TWdxCommonDialog::Execute(const std::function<bool()>& show) {
  std::vector<std::string>& log = WdxWindowSystem().Log;
  log.push_back("disable task windows");
  log.push_back("hook main window for the dialog");
  // Undoes the two steps above when the scope ends, also when show throws. It fetches the log
  // again and holds no pointer to the dialog.
  struct Restore {
    ~Restore() {
      std::vector<std::string>& log = WdxWindowSystem().Log;
      log.push_back("unhook main window for the dialog");
      log.push_back("enable task windows");
      log.push_back("restore active window and focus");
    }
  } restore;
  // The call may free this dialog: nothing of it is touched afterwards.
  return show ? show() : false;
}

void TWdxCommonDialog::DestroyDialog() {
  if (auto handler = OnClose) handler(this);
}

// ---------------------------------------------------------------------------
// Persisted wide properties
// ---------------------------------------------------------------------------
bool WdxAppliesStreamedValue(const TWdxReaderState& reader) {
  // A streamed value takes effect only with UTF streaming on, for a reader with an owner, and
  // outside design mode.
  return WdxRuntimeUTFStreaming && reader.HasOwner && !reader.Designing;
}

namespace {

[[noreturn]] void InvalidPropertyValue() { throw EReadError("Invalid property value"); }

// The 8-bit string of a value; another kind is no value of these properties.
const std::string& AnsiValue(const TWdxStreamValue& value) {
  if (value.Kind != TWdxStreamValue::vaString) InvalidPropertyValue();
  return value.Ansi;
}

}  // namespace

void TWdxWideStringPropertyFiler::ReadW(const TWdxStreamValue& value, const TWdxReaderState& reader) {
  // Decoded before the check, so a value of the wrong kind raises EReadError even when it would
  // not be applied.
  const std::u16string text = UTF8ToWide(AnsiValue(value));
  if (WdxAppliesStreamedValue(reader)) property_ = text;
}

void TWdxWideStringPropertyFiler::ReadUTF7(const TWdxStreamValue& value, const TWdxReaderState& reader) {
  const std::u16string text = UTF7ToWide(AnsiValue(value));
  if (WdxAppliesStreamedValue(reader)) property_ = text;
}

TWdxStreamValue TWdxWideStringPropertyFiler::WriteUTF7() const {
  TWdxStreamValue v;
  v.Ansi = WideToUTF7(property_);
  return v;
}

void TWdxWideCharPropertyFiler::ReadW(const TWdxStreamValue& value) {
  std::u16string text;
  if (value.Kind == TWdxStreamValue::vaString) text = FromAnsi(value.Ansi);
  else if (value.Kind == TWdxStreamValue::vaWString) text = value.Wide;
  else InvalidPropertyValue();
  // One UTF-16 unit fits. A character beyond U+FFFF takes two and is refused, while an empty text
  // stands for the zero character.
  if (text.size() > 1) InvalidPropertyValue();
  property_ = text.empty() ? u'\0' : text[0];
}

void TWdxWideCharPropertyFiler::ReadUTF7(const TWdxStreamValue& value) {
  const std::u16string text = UTF7ToWide(AnsiValue(value));
  // Takes the first unit and ignores what follows, where ReadW refuses a longer text.
  property_ = text.empty() ? u'\0' : text[0];
}

bool TWdxWideCharPropertyFiler::WritesW(bool stored, const char16_t* ancestor) const {
  // Written only when it differs from the inherited value; without an ancestor there is nothing to
  // compare, so a stored value is always written.
  return stored && (!ancestor || *ancestor != property_);
}

TWdxStreamValue TWdxWideCharPropertyFiler::WriteW() const {
  TWdxStreamValue v;
  v.Kind = TWdxStreamValue::vaWString;
  // A zero character is written as a string of length one, not as an empty one. ReadW turns both
  // into zero.
  v.Wide = std::u16string(1, property_);
  return v;
}

// ---------------------------------------------------------------------------
// Short-cut texts
// ---------------------------------------------------------------------------
namespace {

// The names the system's keyboard gives the keys, by virtual-key code.
std::string KeyName(uint16_t key) {
  // The codes of digits and letters equal their ASCII characters, so the code itself is the name.
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return std::string(1, static_cast<char>(key));
  // 0x70 to 0x87 are F1 to F24: 0x74 gives 4 + 1, "F5".
  if (key >= 0x70 && key <= 0x87) return "F" + std::to_string(key - 0x70 + 1);
  if (key >= 0x60 && key <= 0x69) return "Num " + std::to_string(key - 0x60);
  struct TName {
    uint16_t Key;
    const char* Name;
  };
  static constexpr TName kNames[] = {
      {0x08, "Backspace"}, {0x09, "Tab"},    {0x0D, "Enter"},  {0x1B, "Esc"},   {0x20, "Space"},
      {0x21, "Page Up"},   {0x22, "Page Down"}, {0x23, "End"}, {0x24, "Home"},  {0x25, "Left"},
      {0x26, "Up"},        {0x27, "Right"},  {0x28, "Down"},   {0x2D, "Insert"}, {0x2E, "Delete"},
      {0x6A, "Num *"},     {0x6B, "Num +"},  {0x6D, "Num -"},  {0x6E, "Num Del"}, {0x6F, "Num /"},
      {0xBA, ";"},         {0xBB, "="},      {0xBC, ","},      {0xBD, "-"},     {0xBE, "."},
      {0xBF, "/"},         {0xC0, "`"},      {0xDB, "["},      {0xDC, "\\"},    {0xDD, "]"},
      {0xDE, "'"},
  };
  for (const TName& n : kNames)
    if (n.Key == key) return n.Name;
  // An empty name tells the caller that the key has no text.
  return {};
}

}  // namespace

std::u16string WideShortCutToText(TShortCut shortCut) {
  // The low byte is the key and the modifier flags lie above it. The key "S" with scShift and
  // scCtrl gives "Shift+Ctrl+S", the modifiers coming in a fixed order.
  const std::string key = KeyName(static_cast<uint16_t>(shortCut & 0xFF));
  // Without a key name there is no text at all, even when modifiers are set.
  if (key.empty()) return {};
  std::string text;
  if (shortCut & scShift) text += "Shift+";
  if (shortCut & scCtrl) text += "Ctrl+";
  if (shortCut & scAlt) text += "Alt+";
  return FromAnsi(text + key);
}
