#pragma once
// Start-up and shut-down of the wide control units: the application
// companion with its thread message hook, the popup list, the control
// helper lists, and the window messages and global atoms the units would
// register. There is no window system: registrations are recorded in
// WdxWindowSystem() for a host or a test to read. The batch program does not
// run these steps (it has no windows, and they change nothing it does).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "unicode/wide_controls.h"

class TStartup;

// What the units asked of the (absent) window system.
struct TWdxWindowSystem {
  // Every request in order ("register message commdlg_help", "add atom
  // ControlOfs...", "install message hook", ...).
  std::vector<std::string> Log;
  std::vector<std::string> Messages;  // registered window messages; number = 0xC000 + index
  std::vector<std::string> Atoms;     // global atoms held now
  bool HookInstalled = false;
  // A host or test that makes the hook installation fail.
  bool RefuseHook = false;
  // Whether the host shows a main form (the idle control goes on it).
  bool HasMainForm = false;
  // The class library's popup list, as an identity.
  uintptr_t ClassPopupList = 1;
  std::function<uint32_t()> Clock;
};
TWdxWindowSystem& WdxWindowSystem();
// Forgets every record (tests).
void WdxResetWindowSystem();

// A message taken from the thread's queue.
enum : uint32_t { WM_NULL_MSG = 0, WM_CHAR_MSG = 0x0102 };
struct TWdxMsg {
  uint32_t Message = 0;
  uintptr_t WParam = 0;
  bool UnicodeWindow = false;
  // An active dialog window exists, and whether it is a Unicode one.
  bool DialogActive = false, DialogUnicode = false;
  // The dialog-message test takes the message.
  bool DialogTakes = false;
};

class TWdxAppIdleEventControl : public TWdxControl {
public:
  using TWdxControl::TWdxControl;
  const char* ClassName() const override { return "TWdxAppIdleEventControl"; }
};

class TWdxApplication : public TComponent {
public:
  using TMessageEvent = TEventHandler<void(TWdxMsg& msg, bool& handled)>;
  TWdxApplication();
  ~TWdxApplication() override;
  const char* ClassName() const override { return "TWdxApplication"; }
  // The thread hook's look at a message: true when it was handled.
  bool ProcessMessage(TWdxMsg& msg);

  const std::u16string& Title() const { return title_; }
  // The title goes to the main window now, or when it is made.
  void SetTitle(const std::u16string& title);
  const std::u16string& Hint() const { return hint_; }
  void SetHint(const std::u16string& hint) { hint_ = hint; }
  // The tick count of the last settings change.
  uint32_t SettingsChangeTick() const { return settingsChangeTick_; }

  // The main window's messages, reported by the host as plain calls.
  // A settings change records its time.
  void SettingsChanged();
  void MainWindowCreated();
  bool MainWindowExists() const { return mainWindowExists_; }
  // A title set before the main window was made, waiting for it.
  bool TitlePending() const { return titlePending_; }
  // What the main window shows as its title.
  const std::u16string& MainWindowText() const { return mainWindowText_; }
  // The class library's execution of an action: a plain hint action that
  // carries the 8-bit form of the wide hint shows the wide hint instead.
  // 1 when taken, else 0.
  int32_t ActionExecute(TWdxActionBase& action);
  // The control placed on the main form at the first message after it
  // exists; nullptr before.
  TWdxAppIdleEventControl* IdleControl() const { return idleControl_.get(); }
  bool MainFormChecked() const { return mainFormChecked_; }
  TMessageEvent OnMessage;
  // Character messages that cancelled the hint, and those dispatched wide.
  int32_t HintCancels() const { return hintCancels_; }
  int32_t WideDispatches() const { return wideDispatches_; }

private:
  std::u16string title_, hint_;
  uint32_t settingsChangeTick_ = 0;
  bool mainWindowExists_ = false, titlePending_ = false;
  std::u16string mainWindowText_;
  std::unique_ptr<TWdxAppIdleEventControl> idleControl_;
  bool mainFormChecked_ = false;
  int32_t hintCancels_ = 0, wideDispatches_ = 0;
  // False once the application is gone: a message handler may end it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class TWdxPopupList : public TComponent {
public:
  explicit TWdxPopupList(uintptr_t replaced) : replaced_(replaced) {}
  const char* ClassName() const override { return "TWdxPopupList"; }
  // The popup list it replaced, put back at the end of a menu loop.
  uintptr_t Replaced() const { return replaced_; }
  // The popup window's messages, reported by the host as plain calls. The
  // selected item's long hint (none: no hint) becomes the application's.
  void MenuSelect(TWdxMenuItem* item);
  // The recorded popup list comes back and the menus show their wide captions.
  void ExitMenuLoop();

private:
  uintptr_t replaced_;
};

TWdxApplication* WdxApplication();
TWdxPopupList* WdxPopupList();
// The control unit's second, non-owning component list.
TWideComponentHelperList* WdxControlComponents();
bool WdxControlsShutDown();

// The thread message hook: the application looks at the message, and a
// handled message becomes a null message for the next hook.
void WdxGetMessageHook(TWdxMsg& msg);

// The six unit steps in their order; shut-down runs them backwards.
void AddWideControlStartupSteps(TStartup& startup);
