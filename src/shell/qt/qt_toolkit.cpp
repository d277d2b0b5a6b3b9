#include "shell/qt/qt_toolkit.h"

#include "shell/qt/main_window.h"
#include "shell/qt/proxy_table_model.h"
#include "shell/qt/qt_text.h"
#include "shell/qt/replace_asking_file_dialog.h"
#include "shell/qt/ui_dispatcher.h"
#include "shell/qt/window_settings.h"
#include "shell/ui_call.h"
#include "shell/window_layout.h"
#include "text/program_texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTableView>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <future>
#include <type_traits>

namespace pv::shell::qt {

namespace {

// The answer of a box closed without a button: its only button, or No.
toolkit::MessageResult EscapeResult(toolkit::MessageButtons buttons) {
    return buttons == toolkit::MessageButtons::kYesNo ? toolkit::kNoPressed : toolkit::kOkPressed;
}

toolkit::MessageResult ResultOf(QMessageBox::StandardButton button,
                                toolkit::MessageButtons buttons) {
    switch (button) {
    case QMessageBox::Yes:
        return toolkit::kYesPressed;
    case QMessageBox::No:
        return toolkit::kNoPressed;
    case QMessageBox::Ok:
        return toolkit::kOkPressed;
    default:
        return EscapeResult(buttons);
    }
}

QMessageBox* MakeMessageBox(const QString& text, const QString& caption, toolkit::MessageIcon icon,
                            toolkit::MessageButtons buttons) {
    auto* box = new QMessageBox(
        icon == toolkit::MessageIcon::kInformation ? QMessageBox::Information
                                                   : QMessageBox::Warning,
        caption, text,
        buttons == toolkit::MessageButtons::kYesNo ? QMessageBox::Yes | QMessageBox::No
                                                   : QMessageBox::StandardButtons(QMessageBox::Ok));
    box->setDefaultButton(buttons == toolkit::MessageButtons::kYesNo ? QMessageBox::Yes
                                                                     : QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    return box;
}

void BringToFront(QWidget* widget) {
    widget->show();
    // The offscreen platform of tests and benchmarks has no stacking to change.
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
        widget->raise();
    }
    widget->activateWindow();
}

// "Description|pattern" as Qt writes a name filter: "Description (pattern)".
QString NameFilter(std::string_view filter, const WindowLanguage& language) {
    const std::size_t bar = filter.find('|');
    if (bar == std::string_view::npos) {
        return language.Shown(filter);
    }
    return language.Shown(filter.substr(0, bar)) + QStringLiteral(" (") +
           ToQString(filter.substr(bar + 1)) + QStringLiteral(")");
}

} // namespace

QtToolkit::QtToolkit(QString settingsFile, const QString& language)
    : language_(language)
    , dispatcher_(std::make_unique<UiDispatcher>())
    , model_(std::make_unique<ProxyTableModel>(table_, language_))
    , panes_(MainWindowStatusPanes()) {
    // The loop ends when the main window closes, whatever other windows are open.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    refreshTimer_.setSingleShot(true);
    QObject::connect(&refreshTimer_, &QTimer::timeout, dispatcher_.get(), [this] { RefreshNow(); });
    sinceRefresh_.start();
    table_.SetChangeListener([this] { RequestRefresh(); });
    if (!settingsFile.isEmpty()) {
        settings_.emplace(std::move(settingsFile));
    }
}

QtToolkit::~QtToolkit() {
    table_.SetChangeListener(nullptr);
    for (QMessageBox* box : std::set(otherThreadBoxes_)) {
        box->done(0);
    }
    window_.reset();
    model_.reset();
    // Calls still posted by other threads are dropped; their callers get empty answers.
    dispatcher_->Close();
}

bool QtToolkit::IsUiThread() const {
    return QThread::currentThread() == dispatcher_->thread();
}

template <typename Work>
auto QtToolkit::Call(Work work) -> decltype(work()) {
    if (IsUiThread()) {
        return work();
    }
    // Work posted after the toolkit has gone is dropped unrun (see UiDispatcher).
    return CallOnUiThread(
        [this](std::function<void()> queued) {
            dispatcher_->Post(std::move(queued));
            return true;
        },
        std::move(work));
}

void QtToolkit::RequestRefresh() {
    if (refreshRequested_.exchange(true)) {
        return;
    }
    dispatcher_->Post([this] {
        if (!refreshTimer_.isActive()) {
            const qint64 wait = kRefreshIntervalMs - sinceRefresh_.elapsed();
            refreshTimer_.start(static_cast<int>(std::clamp<qint64>(wait, 0, kRefreshIntervalMs)));
        }
    });
}

void QtToolkit::RefreshNow() {
    refreshRequested_.store(false);
    sinceRefresh_.restart();
    const ProxyTableModel::AppliedChanges applied = model_->ApplyChanges();
    const std::vector<std::pair<int, std::string>> changedPanes = panes_.TakeChanged();
    if (!window_) {
        return;
    }
    // The number column fits the last row's number, so it is measured only when that changed.
    if (applied.lastRowChanged) {
        window_->FitNumberColumn();
    }
    if (applied.scrollToRow >= 0) {
        window_->ProxyListView()->scrollTo(model_->index(applied.scrollToRow, 0),
                                           QAbstractItemView::EnsureVisible);
    }
    std::vector<std::pair<int, QString>> paneTexts;
    for (const auto& [pane, text] : changedPanes) {
        paneTexts.emplace_back(pane, language_.Shown(text));
    }
    window_->SetPaneTexts(paneTexts);
}

void QtToolkit::SetPaneText(int pane, std::string_view text) {
    if (panes_.Set(pane, text)) {
        RequestRefresh();
    }
}

void QtToolkit::SetEnabled(std::string_view control, bool enabled) {
    Call([&] {
        if (QWidget* widget = window_ ? window_->Control(control) : nullptr) {
            widget->setEnabled(enabled);
        }
    });
}

std::string QtToolkit::GetCaption(std::string_view control) {
    return Call([&] {
        QWidget* widget = window_ ? window_->Control(control) : nullptr;
        if (widget == nullptr) {
            return std::string();
        }
        // A caption the program set is read back as it was set, whatever language shows it.
        if (std::optional<std::string> source = WindowLanguage::Source(widget)) {
            return *std::move(source);
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            return FromQString(button->text());
        }
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            return FromQString(edit->text());
        }
        if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            return FromQString(group->title());
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            return FromQString(label->text());
        }
        return std::string();
    });
}

void QtToolkit::SetCaption(std::string_view control, std::string_view text) {
    Call([&] {
        QWidget* widget = window_ ? window_->Control(control) : nullptr;
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            edit->setText(ToQString(text));
        } else if (widget != nullptr) {
            language_.SetCaption(widget, text);
        }
    });
}

std::string QtToolkit::GetText(std::string_view control) {
    return GetCaption(control);
}

bool QtToolkit::GetChecked(std::string_view control) {
    return Call([&] {
        auto* check = qobject_cast<QCheckBox*>(window_ ? window_->Control(control) : nullptr);
        return check != nullptr && check->isChecked();
    });
}

bool QtToolkit::ShowFileDialog(toolkit::FileDialogKind kind, std::string_view filter) {
    return Call([&] {
        if (windowGone_) {
            return false; // a dialog after the window has closed would wait for nobody
        }
        ReplaceAskingFileDialog dialog(
            [this](QWidget& over, const QString& name) { return AskToReplace(over, name); });
        dialog.setNameFilter(NameFilter(filter, language_));
        // The filter reads as the program names it; Qt would repeat the pattern after it.
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        if (kind == toolkit::FileDialogKind::kOpen) {
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(QFileDialog::ExistingFiles);
        } else {
            // Adds no extension; asks before the save replaces a file.
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
        }
        if (!dialogPath_.empty()) {
            dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(dialogPath_)));
        }
        if (AnswerForUiThread(dialog, window_.get()) != QDialog::Accepted ||
            dialog.selectedFiles().isEmpty()) {
            return false;
        }
        dialogPaths_.clear();
        for (const QString& file : dialog.selectedFiles()) {
            dialogPaths_.push_back(QFile::encodeName(file).toStdString());
        }
        dialogPath_ = dialogPaths_.front();
        return true;
    });
}

bool QtToolkit::AskToReplace(QWidget& over, const QString& name) {
    const std::unique_ptr<QMessageBox> box(MakeMessageBox(
        QCoreApplication::translate("Window", "%1 already exists.\nDo you want to replace it?")
            .arg(name),
        over.windowTitle(), toolkit::MessageIcon::kExclamation, toolkit::MessageButtons::kYesNo));
    // Qt's own question answers No unless told otherwise; so does this one.
    box->setDefaultButton(QMessageBox::No);
    return AnswerForUiThread(*box, &over) != 0 &&
           box->standardButton(box->clickedButton()) == QMessageBox::Yes;
}

int QtToolkit::AnswerForUiThread(QDialog& dialog, QWidget* over) {
    // Modal to `over` as a dialog is to its thread's windows: `over` takes no input while the
    // dialog is up. Not a modal window of Qt's, which would make Qt drop a close that the
    // window system asks of the window meanwhile: a close ends the program, dialog and all.
    dialog.setWindowModality(Qt::NonModal);
    const QPointer<QWidget> below = over;
    const bool belowWasEnabled = below && below->isEnabled();
    if (below) {
        // Stacked above `over` by the window manager, as Qt stacks a dialog above its parent;
        // not its child, which `over` would disable with itself.
        dialog.winId();
        below->winId();
        dialog.windowHandle()->setTransientParent(below->windowHandle());
        below->setEnabled(false);
    }
    QEventLoop answered;
    QObject::connect(&dialog, &QDialog::finished, &answered, &QEventLoop::quit);
    uiThreadDialogs_.insert(&dialog);
    BringToFront(&dialog);
    answered.exec();
    uiThreadDialogs_.erase(&dialog);
    if (below && !windowGone_) {
        below->setEnabled(belowWasEnabled);
    }
    return windowGone_ ? QDialog::Rejected : dialog.result();
}

std::string QtToolkit::FileDialogPath() {
    return Call([&] { return dialogPath_; });
}

std::vector<std::string> QtToolkit::FileDialogPaths() {
    return Call([&] { return dialogPaths_; });
}

void QtToolkit::RunEnded() {
    dispatcher_->Post([this] {
        if (window_ && !windowGone_) {
            // What the run wrote last reaches the list before it orders anew.
            RefreshNow();
            window_->OnRunEnded();
        }
    });
}

toolkit::MessageResult QtToolkit::ShowMessage(std::string_view text, toolkit::MessageIcon icon,
                                              toolkit::MessageButtons buttons) {
    QString shown = language_.Shown(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!IsUiThread()) {
        return ShowMessageForOtherThread(shown, icon, buttons);
    }
    if (windowGone_) {
        // A box after the window has closed would keep the program waiting for nobody.
        return EscapeResult(buttons);
    }
    const std::unique_ptr<QMessageBox> box(
        MakeMessageBox(shown, language_.Shown(text::Texts().messageCaption), icon, buttons));
    AnswerForUiThread(*box, window_.get());
    return windowGone_ ? EscapeResult(buttons)
                       : ResultOf(box->standardButton(box->clickedButton()), buttons);
}

toolkit::MessageResult QtToolkit::ShowMessageForOtherThread(const QString& text,
                                                            toolkit::MessageIcon icon,
                                                            toolkit::MessageButtons buttons) {
    auto answer = std::make_shared<std::promise<toolkit::MessageResult>>();
    std::future<toolkit::MessageResult> answered = answer->get_future();
    dispatcher_->Post([this, answer, text, icon, buttons] {
        if (windowGone_) {
            answer->set_value(EscapeResult(buttons));
            return;
        }
        QMessageBox* box =
            MakeMessageBox(text, language_.Shown(text::Texts().messageCaption), icon, buttons);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        otherThreadBoxes_.insert(box);
        QObject::connect(
            box, &QMessageBox::finished, dispatcher_.get(), [this, box, answer, buttons] {
                otherThreadBoxes_.erase(box);
                answer->set_value(ResultOf(box->standardButton(box->clickedButton()), buttons));
            });
        BringToFront(box);
    });
    try {
        return answered.get();
    } catch (const std::future_error&) {
        return EscapeResult(buttons);
    }
}

void QtToolkit::PumpMessages() {
    if (IsUiThread()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void QtToolkit::RegisterExitRoutine(std::function<void()> routine) {
    Call([&] { exitRoutine_ = std::move(routine); });
}

void QtToolkit::ShowWindow(toolkit::WindowHandlers handlers) {
    Call([&] {
        const std::function<void()> created = std::move(handlers.created);
        window_ = std::make_unique<MainWindow>(*model_, std::move(handlers));
        QObject::connect(window_.get(), &MainWindow::Closed, dispatcher_.get(),
                         [this] { OnWindowClosed(); });
        QObject::connect(window_.get(), &MainWindow::RestoreDefaultsChosen, window_.get(),
                         &MainWindow::RestoreDefaults);
        const bool placed = settings_ && settings_->Restore(*window_);
        if (created) {
            created();
        }
        BringToFront(window_.get());
        if (!placed) {
            window_->CentreOnScreen();
        }
    });
}

void QtToolkit::OnWindowClosed() {
    windowGone_ = true;
    if (settings_ && window_) {
        settings_->Save(*window_);
    }
    // A box that another thread waits for would keep that thread, and so the end of the
    // program, waiting for a window that is gone.
    for (QMessageBox* box : std::set(otherThreadBoxes_)) {
        box->done(0);
    }
    // So would a box or a file dialog of its own thread, which the handler that showed it
    // waits for.
    for (QDialog* dialog : std::set(uiThreadDialogs_)) {
        dialog->done(QDialog::Rejected);
    }
    if (loop_ != nullptr) {
        loop_->quit();
    }
}

int QtToolkit::RunMessageLoop() {
    if (window_ && !windowGone_) {
        QEventLoop loop;
        loop_ = &loop;
        loop.exec();
        loop_ = nullptr;
    }
    if (exitRoutine_) {
        std::exchange(exitRoutine_, nullptr)();
    }
    window_.reset();
    return 0;
}

} // namespace pv::shell::qt
