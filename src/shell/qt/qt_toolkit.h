#pragma once

#include "proxylist/proxy_table.h"
#include "shell/pane_store.h"
#include "shell/qt/window_language.h"
#include "shell/qt/window_settings.h"
#include "toolkit/toolkit.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QDialog;
class QEventLoop;
class QMessageBox;
class QWidget;

namespace pv::shell::qt {

class MainWindow;
class ProxyTableModel;
class UiDispatcher;

// The toolkit of the product: the main window drawn with Qt Widgets. Needs a QApplication,
// made before it on the thread that becomes the UI thread, and outliving it.
//
// A control operation from another thread is posted to the UI thread and the caller waits
// until it has been served; the UI thread serves such calls whenever it runs events: in its
// loop, in a dialog's, and in PumpMessages. The proxy list and the status bar's panes take
// changes at once from any thread and are redrawn in batches, at most every
// kRefreshIntervalMs. Message boxes and file dialogs from the UI thread are modal to the window
// (it takes no input while they are up, yet a close still reaches it); a box for another thread
// is shown by the UI thread but leaves the window usable, and its thread waits for it.
class QtToolkit final : public toolkit::Toolkit {
public:
    static constexpr int kRefreshIntervalMs = 40;

    // `settingsFile`: where the window keeps what its user set between starts (see
    // WindowSettings); none: the window opens as at first and keeps nothing.
    // `language`: what the window speaks (see WindowLanguage).
    explicit QtToolkit(QString settingsFile = {}, const QString& language = QStringLiteral("zh"));
    ~QtToolkit() override;
    QtToolkit(const QtToolkit&) = delete;
    QtToolkit& operator=(const QtToolkit&) = delete;

    proxylist::ProxyTable& ProxyList() override { return table_; }
    void SetPaneText(int pane, std::string_view text) override;
    void SetEnabled(std::string_view control, bool enabled) override;
    std::string GetCaption(std::string_view control) override;
    void SetCaption(std::string_view control, std::string_view text) override;
    std::string GetText(std::string_view control) override;
    bool GetChecked(std::string_view control) override;
    bool ShowFileDialog(toolkit::FileDialogKind kind, std::string_view filter) override;
    std::string FileDialogPath() override;
    std::vector<std::string> FileDialogPaths() override;
    void RunEnded() override;
    std::optional<std::string> AskText(std::string_view prompt, std::string_view initial) override;
    toolkit::MessageResult ShowMessage(std::string_view text, toolkit::MessageIcon icon,
                                       toolkit::MessageButtons buttons) override;
    void PumpMessages() override;
    void RegisterExitRoutine(std::function<void()> routine) override;
    void ShowWindow(toolkit::WindowHandlers handlers) override;
    int RunMessageLoop() override;

    // The main window, once shown and until the message loop has ended; else null.
    MainWindow* Window() const { return window_.get(); }
    ProxyTableModel& Model() const { return *model_; }
    const WindowLanguage& Language() const { return language_; }
    // Redraws the list and the panes with every change made so far. UI thread.
    void RefreshNow();

private:
    template <typename Work>
    auto Call(Work work) -> decltype(work());
    bool IsUiThread() const;
    void RequestRefresh();
    toolkit::MessageResult ShowMessageForOtherThread(const QString& text, toolkit::MessageIcon icon,
                                                     toolkit::MessageButtons buttons);
    void OnWindowClosed();
    // Shows `dialog` and serves events until it is answered; `over` (may be null) takes no
    // input meanwhile. The dialog's result; Rejected once the window has closed.
    int AnswerForUiThread(QDialog& dialog, QWidget* over);
    // Whether the file `name` may be replaced, asked over the save dialog `over`.
    bool AskToReplace(QWidget& over, const QString& name);

    proxylist::ProxyTable table_;
    // Before the model and the window, which show their texts through it.
    WindowLanguage language_;
    // Lives on the UI thread; calls from other threads are posted to it.
    std::unique_ptr<UiDispatcher> dispatcher_;
    std::unique_ptr<ProxyTableModel> model_;
    std::unique_ptr<MainWindow> window_;

    PaneStore panes_;
    std::optional<WindowSettings> settings_;

    std::atomic<bool> refreshRequested_{false};
    QTimer refreshTimer_;
    QElapsedTimer sinceRefresh_;

    // Touched on the UI thread only.
    std::string dialogPath_;
    std::vector<std::string> dialogPaths_;
    std::function<void()> exitRoutine_;
    std::set<QMessageBox*> otherThreadBoxes_;
    // Boxes and file dialogs shown for the UI thread, while their handler waits for an answer.
    std::set<QDialog*> uiThreadDialogs_;
    QEventLoop* loop_ = nullptr;
    bool windowGone_ = false;
};

} // namespace pv::shell::qt
