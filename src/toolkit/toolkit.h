#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::proxylist {
class ProxyTable;
}

namespace pv::toolkit {

enum class FileDialogKind { kOpen = 0, kSave = 1 };
enum class MessageIcon { kExclamation, kInformation };
enum class MessageButtons { kOk, kYesNo };

// The button that closed a message box, by the codes message boxes have always returned.
// A box closed without a button answers with its only button, or No.
enum MessageResult : int { kOkPressed = 0, kYesPressed = 5, kNoPressed = 6 };

// One choice of a group the proxy list's context menu offers; the menu marks the choice that
// is current. Texts are code page 936.
struct ListMenuChoice {
    std::string text;
    std::function<bool()> current;
    std::function<void()> choose;
};

// A group of choices in the proxy list's context menu, under its title. The window also
// shows each group's title with its current choice where the list's columns are named, so the
// settings are in sight without opening the menu.
struct ListMenu {
    std::string title;
    std::vector<ListMenuChoice> choices;
};

// Which rows a command of the list's menu works on.
enum class ListRows {
    kNone,     // none: run() is called
    kSelected, // the rows the user selected: runOnRows() gets them, in list order
    kShown,    // the rows the list shows, in the order it shows them: runOnRows() gets them
};

// A command of the proxy list's context menu, below its group of choices. Text in code page
// 936. Rows are given as row indices of the proxy table.
struct ListMenuAction {
    std::string text;
    std::function<void()> run;
    ListRows rows = ListRows::kNone;
    std::function<void(const std::vector<int>&)> runOnRows;
};

// What the main window runs for its events. A missing handler leaves the event unhandled.
struct WindowHandlers {
    // The window and its controls exist; runs once, before the window is shown.
    std::function<void()> created;
    // The window is about to be destroyed; runs once, before it goes.
    std::function<void()> destroying;
    // Clicks, by the control's name (control_names.h).
    std::map<std::string_view, std::function<void()>> clicks;
    // The proxy list's context menu: groups of choices, then commands; none when it has
    // neither.
    std::vector<ListMenu> listMenus;
    std::vector<ListMenuAction> listActions;

    // The user's own ways of working with rows; a missing one is not offered.
    // Delete: removes the selected rows (row indices of the proxy table, in list order).
    std::function<void(const std::vector<int>&)> removeRows;
    // Ctrl+C: the selected rows as lines of text (code page 936) for the clipboard.
    std::function<std::string(const std::vector<int>&)> copyRows;
    // Ctrl+V: a pasted text, converted to code page 936.
    std::function<void(const std::string&)> pasteText;
    // Files dropped on the window (paths in the system's bytes).
    std::function<void(const std::vector<std::string>&)> dropFiles;
};

// The operations through which the program's logic reaches its window, whatever toolkit
// draws it. Controls are named by their object names (control_names.h). Texts are code page
// 936 bytes; file paths are the operating system's own bytes.
//
// Threads: the controls belong to the UI thread. A control operation called from another
// thread is served by the UI thread, in the order made, while the caller waits; so the UI
// thread must never block on anything such a caller may hold. Two controls are exceptions,
// because a run writes them thousands of times a second: the proxy list (ProxyList(), see
// ProxyTable) and the status bar's pane texts take effect at once from any thread, and the
// window shows them as the UI thread gets to it, several changes in one. A message box shown
// from another thread belongs to that thread and leaves the window usable.
//
// Once the window has closed, the control operations find no controls and return empty
// values, from any thread.
class Toolkit {
public:
    virtual ~Toolkit() = default;

    // The list control 列表_代理 and its rows.
    virtual proxylist::ProxyTable& ProxyList() = 0;

    // Status bar panes 0 to 3; another pane is ignored. Any thread, without waiting.
    virtual void SetPaneText(int pane, std::string_view text) = 0;
    virtual void SetEnabled(std::string_view control, bool enabled) = 0;
    virtual std::string GetCaption(std::string_view control) = 0;
    virtual void SetCaption(std::string_view control, std::string_view text) = 0;
    // An edit box's text.
    virtual std::string GetText(std::string_view control) = 0;
    virtual bool GetChecked(std::string_view control) = 0;

    // Shows the window's one file dialog over the active window and waits. The filter is a
    // description and a pattern separated by "|". True when the user confirmed a file, whose
    // path FileDialogPath() then gives; it is offered as the initial name next time.
    virtual bool ShowFileDialog(FileDialogKind kind, std::string_view filter) = 0;
    virtual std::string FileDialogPath() = 0;
    // Every file the open dialog's user chose, in the order given; the path alone otherwise.
    virtual std::vector<std::string> FileDialogPaths() { return {FileDialogPath()}; }

    // Shows a box over the window that asks for one line of text, `initial` filled in, and
    // waits; nothing when the user cancels or the window has closed. Texts in code page 936.
    // UI thread.
    virtual std::optional<std::string> AskText(std::string_view /*prompt*/,
                                               std::string_view /*initial*/) {
        return std::nullopt;
    }

    // Shows a message box with the caption "信息：", brought to the front, and waits for a
    // button.
    virtual MessageResult ShowMessage(std::string_view text, MessageIcon icon,
                                      MessageButtons buttons) = 0;

    // A run has ended (its report shown, or stopped): a list the user sorted or filtered,
    // which keeps its rows in place during a run, may now order them anew. Any thread.
    virtual void RunEnded() {}

    // Serves every message pending for the calling thread, then returns; never blocks.
    // Nothing is pending for a thread other than the UI thread.
    virtual void PumpMessages() = 0;

    // The program frame. The exit routine runs once, on the UI thread, when the program ends
    // normally after its window is gone. ShowWindow creates the main window, runs its created
    // handler and shows it. RunMessageLoop serves messages until the window is gone, then
    // runs the exit routine.
    virtual void RegisterExitRoutine(std::function<void()> routine) = 0;
    virtual void ShowWindow(WindowHandlers handlers) = 0;
    virtual int RunMessageLoop() = 0;
};

} // namespace pv::toolkit
