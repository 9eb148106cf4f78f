/*
 * Starts and ends the wide dialogs, forms, menus and controls of an application, and carries
 * messages, titles and hints through the application object while they run. The units are plain
 * start and end functions that are handed to a TStartup in order, and the objects they make live
 * in namespace-level pointers that are null outside that span. What they do to the window system
 * goes into one shared record, mostly as log entries. A message enters through the hook function,
 * which blanks it when the application object takes it.
 */
#include "unicode/wide_controls_startup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.h"
#include "platform/runtime.h"
#include "platform/startup.h"

namespace {

TWdxWindowSystem& systemRecord() {
  static TWdxWindowSystem record;
  return record;
}

std::unique_ptr<TWdxApplication> application;
std::unique_ptr<TWdxPopupList> popupList;
std::unique_ptr<TWideComponentHelperList> helperList, componentList;
bool controlsShutDown = false;
bool dialogTextsBound = false;
// Kept from start to end so that the same names are deleted, even if the end runs on another
// thread, where ThreadId would give a different name.
std::string dialogAtom, controlAtom;

uint32_t TickNow() {
  TWdxWindowSystem& ws = systemRecord();
  return ws.Clock ? ws.Clock() : GetTickCount();
}

// Stand-ins for the module handle and the thread id that name the atoms.
uint32_t ModuleHandle() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&systemRecord)); }
uint32_t ThreadId() { return static_cast<uint32_t>(::gettid()); }

// A name keeps its number: with an empty list the first name gets 0xC000 and the second 0xC001,
// and asking for the first again gives 0xC000. The request is logged in either case.
uint32_t RegisterMessage(const std::string& name) {
  TWdxWindowSystem& ws = systemRecord();
  ws.Log.push_back("register message " + name);
  for (size_t i = 0; i < ws.Messages.size(); ++i)
    if (ws.Messages[i] == name) return 0xC000 + static_cast<uint32_t>(i);
  ws.Messages.push_back(name);
  return 0xC000 + static_cast<uint32_t>(ws.Messages.size() - 1);
}

void AddAtom(const std::string& name) {
  TWdxWindowSystem& ws = systemRecord();
  ws.Log.push_back("add atom " + name);
  ws.Atoms.push_back(name);
}

void DeleteAtom(const std::string& name) {
  TWdxWindowSystem& ws = systemRecord();
  ws.Log.push_back("delete atom " + name);
  // Removes one entry only, so a name added twice needs two deletions; an unknown name is just
  // logged.
  if (auto it = std::find(ws.Atoms.begin(), ws.Atoms.end(), name); it != ws.Atoms.end()) ws.Atoms.erase(it);
}

void Record(std::string what) { systemRecord().Log.push_back(std::move(what)); }

// --- the units, in start-up order ---
void ClassesStart() { WdxRuntimeUTFStreaming = false; }

void DialogsStart() {
  dialogTextsBound = true;
  Record("bind 11 dialog texts");
  RegisterMessage("commdlg_help");
  RegisterMessage("commdlg_FindReplace");
  // Both numbers are padded to eight hex digits, so thread 4660 ends the name with "00001234".
  dialogAtom = Format("WndProcPtr%.8X%.8X", ModuleHandle(), ThreadId());
  AddAtom(dialogAtom);
  Record("register class TWdxCommonDialog");
}

void DialogsEnd() {
  if (!dialogAtom.empty()) DeleteAtom(dialogAtom);
  dialogAtom.clear();
  if (dialogTextsBound) Record("release dialog texts");
  dialogTextsBound = false;
}

void FormsStart() {
  application = std::make_unique<TWdxApplication>();
  TWdxWindowSystem& ws = systemRecord();
  if (ws.RefuseHook) {
    // Start-up ends here: nothing of this unit is left behind.
    application.reset();
    throw EOSError(SysErrorMessage(EPERM));
  }
  ws.HookInstalled = true;
  Record("install message hook");
}

void FormsEnd() {
  TWdxWindowSystem& ws = systemRecord();
  // The flag lives in the shared record, so after a reset of that record no removal is logged, yet
  // the application is still freed.
  if (ws.HookInstalled) {
    ws.HookInstalled = false;
    Record("remove message hook");
  }
  application.reset();
}

void MenusStart() {
  popupList = std::make_unique<TWdxPopupList>(systemRecord().ClassPopupList);
  Record("create TWdxPopupList");
}

void MenusEnd() {
  if (popupList) Record("free TWdxPopupList");
  popupList.reset();
}

void ControlsStart() {
  controlsShutDown = false;
  RegisterMessage("WdxUnicodeLib.DestroyWindow");
  helperList = std::make_unique<TWideComponentHelperList>(true);
  componentList = std::make_unique<TWideComponentHelperList>(false);
  SetWdxControlHelpers(helperList.get());
  Record("create component lists");
  // Without the class library there is no control-window atom to add; the
  // atom of the control offsets stays.
  controlAtom = Format("ControlOfs%.8X%.8X", ModuleHandle(), ThreadId());
  AddAtom(controlAtom);
}

void ControlsEnd() {
  if (!controlAtom.empty()) DeleteAtom(controlAtom);
  controlAtom.clear();
  // Cleared before the list is freed, so that WdxControlHelpers never hands out a dangling
  // pointer.
  SetWdxControlHelpers(nullptr);
  if (helperList || componentList) Record("free component lists");
  componentList.reset();
  helperList.reset();
  controlsShutDown = true;
}

}  // namespace

bool WdxRuntimeUTFStreaming = false;

TWdxWindowSystem& WdxWindowSystem() { return systemRecord(); }

// Assigns in place: references to the record stay valid, while registered messages, atoms and the
// log return to their initial state.
void WdxResetWindowSystem() {
  TWdxWindowSystem& ws = systemRecord();
  ws = TWdxWindowSystem{};
}

TWdxApplication* WdxApplication() { return application.get(); }
TWdxPopupList* WdxPopupList() { return popupList.get(); }
TWideComponentHelperList* WdxControlComponents() { return componentList.get(); }
bool WdxControlsShutDown() { return controlsShutDown; }

TWdxApplication::TWdxApplication() {
  Record("create TWdxApplication");
  Record("hook main window");
  settingsChangeTick_ = TickNow();
}

TWdxApplication::~TWdxApplication() {
  *alive_ = false;
  // Freed by hand because a member would otherwise go only after the two log entries below.
  idleControl_.reset();
  Record("unhook main window");
  Record("free TWdxApplication");
}

bool TWdxApplication::ProcessMessage(TWdxMsg& msg) {
  // Runs for every message until a main form exists, then places the control once.
  if (!mainFormChecked_ && systemRecord().HasMainForm) {
    mainFormChecked_ = true;
    idleControl_ = std::make_unique<TWdxAppIdleEventControl>();
    Record("place idle control on the main form");
  }
  // Only characters from 256 up on a Unicode window go on: 0x41 is left to the caller, 0x416 is
  // handled here.
  if (msg.Message != WM_CHAR_MSG || msg.WParam < 256 || !msg.UnicodeWindow) return false;
  if (msg.DialogActive && !msg.DialogUnicode) return false;
  bool handled = false;
  // Calls a copy, so a handler that replaces OnMessage does not destroy itself while running.
  if (auto handler = OnMessage) {
    // The handler may replace itself, or end the units and with them this
    // application: the message is then taken and goes no further.
    const std::shared_ptr<bool> alive = alive_;
    handler(msg, handled);
    // Once the flag is false the object is gone, so no member may be touched below.
    if (!*alive) return true;
  }
  ++hintCancels_;
  if (!handled && !msg.DialogTakes) ++wideDispatches_;
  return true;
}

void TWdxApplication::SettingsChanged() {
  settingsChangeTick_ = TickNow();
  Record("settings changed");
}

void TWdxApplication::SetTitle(const std::u16string& title) {
  title_ = title;
  if (!mainWindowExists_) {
    // Of several titles set before the window exists, only the last reaches it.
    titlePending_ = true;
    return;
  }
  mainWindowText_ = title;
  Record("set main window title");
}

void TWdxApplication::MainWindowCreated() {
  mainWindowExists_ = true;
  if (!titlePending_) return;
  titlePending_ = false;
  mainWindowText_ = title_;
  Record("set main window title");
}

int32_t TWdxApplication::ActionExecute(TWdxActionBase& action) {
  auto* hint = dynamic_cast<THintAction*>(&action);
  // Only a plain hint action whose text equals the 8-bit form of the current hint is replaced by a
  // wide one; otherwise 0 tells that nothing was done.
  if (!hint || dynamic_cast<TWdxHintAction*>(&action) || hint->Hint() != WideToBytes(hint_, DefaultCodePage)) return 0;
  TWdxHintAction wide;
  WideSetActionHint(wide, hint_);
  wide.Execute(*this);
  Record("execute TWdxHintAction");
  return 1;
}

void TWdxPopupList::MenuSelect(TWdxMenuItem* item) {
  // An item hint "Open|Opens a file" shows "Opens a file"; a null item clears the hint.
  if (TWdxApplication* app = WdxApplication()) app->SetHint(item ? WideGetLongHint(item->Hint()) : std::u16string());
}

void TWdxPopupList::ExitMenuLoop() {
  systemRecord().ClassPopupList = replaced_;
  Record("restore popup list");
  Record("refresh menu captions");
}

void WdxGetMessageHook(TWdxMsg& msg) {
  if (application && application->ProcessMessage(msg)) msg.Message = WM_NULL_MSG;
}

void AddWideControlStartupSteps(TStartup& startup) {
  startup.Add("WdxClasses", ClassesStart, [] {});
  startup.Add("WdxActnList", [] {}, [] {});
  startup.Add("WdxStdActns", [] {}, [] {});
  startup.Add("WdxDialogs", DialogsStart, DialogsEnd);
  startup.Add("WdxForms", FormsStart, FormsEnd);
  startup.Add("WdxMenus", MenusStart, MenusEnd);
  startup.Add("WdxControls", ControlsStart, ControlsEnd);
}
