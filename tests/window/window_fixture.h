#pragma once

#include "shell/qt/main_window.h"
#include "shell/qt/qt_toolkit.h"
#include "shell/start_up.h"
#include "support/temp_dir.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;

namespace pv::shell::qt {

// The action of a menu that reads `text`, or null.
// A text the code writes in English, as the window shows it in its language (the window's
// translator serves the whole program while it is open): `context` "ProgramTexts" for the
// engine's texts and the list's menu, "Window" for the window's own.
QString Tr(const std::string& english, const char* context = "ProgramTexts");
// The action of `menu` whose text is `text`, written in English or as the window shows it.
QAction* MenuAction(const QMenu* menu, const std::string& text);

// A message box as the user saw it. Texts in UTF-8.
struct SeenMessage {
    std::string text;
    std::string caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    bool modal;
    // The box while it is open; an answer of NoButton leaves it open.
    QPointer<QMessageBox> box;
};

// A file dialog as the user saw it when it opened.
struct SeenDialog {
    bool save;
    std::string initialFile; // the file it offered, empty for none
    std::vector<std::string> nameFilters;
    std::vector<std::string> shownFilters; // as the dialog's file type list reads them
};

// A question for a line of text as the user saw it. Texts in UTF-8.
struct SeenQuestion {
    std::string label;
    std::string initial;
    bool windowTookInput; // the window was enabled while it was up
};

// The program with its real window, started in a folder of its own as the current
// directory. Dialogs and message boxes are answered by the test: a watcher on the UI thread
// looks for them every few milliseconds, also while a dialog's own loop runs.
class WindowTest : public testing::Test {
protected:
    // `language`: what the window speaks; Chinese, as the window always has by default.
    explicit WindowTest(SkinFiles skin = {}, const QString& language = QStringLiteral("zh"));
    ~WindowTest() override;

    MainWindow& Window() const;
    template <typename Control>
    Control* Find(std::string_view name) const {
        return Window().findChild<Control*>(
            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }
    QPushButton* Button(std::string_view name) const;
    QLineEdit* Edit(std::string_view name) const;
    // What the user reads on a control, in UTF-8.
    std::string Caption(std::string_view name) const;
    std::string Pane(int pane) const;

    // A mouse click, as the user makes it; returns when the click's handler has returned.
    void Click(std::string_view name);
    // Replaces an edit box's text by typing `utf8` into it.
    void Type(std::string_view name, const std::string& utf8);

    // The next file dialog gets `path` typed and confirmed; nothing: cancelled.
    void AnswerFileDialog(std::optional<std::string> path);
    // The next file dialog gets these files chosen together, as the user types them: each
    // in quotes.
    void AnswerFileDialogWithFiles(const std::vector<std::string>& paths);
    // The next question for a line of text gets `text` typed and confirmed; nothing:
    // cancelled.
    void AnswerQuestion(std::optional<std::string> text);
    const std::vector<SeenQuestion>& Questions() const { return questions_; }
    // Message boxes are answered with what `answer` returns (by default their first button).
    void AnswerMessages(std::function<QMessageBox::StandardButton(const SeenMessage&)> answer);
    const std::vector<SeenMessage>& Messages() const { return messages_; }
    const std::vector<SeenDialog>& Dialogs() const { return dialogs_; }
    std::vector<std::string> MessageTexts() const;

    // Serves events until `condition` holds; false after `ms`.
    bool WaitFor(const std::function<bool()>& condition, int ms = 20000);

    // The list as the view shows it, after the changes made so far reach it.
    int Rows();
    std::string Cell(int row, int column);
    int Image(int row);

    std::string File(const std::string& name) const { return dir_.File(name); }

    QString language_;
    testing_support::TempDir dir_;
    testing_support::ScopedCurrentDirectory here_{dir_.File("")};
    QtToolkit toolkit_{QString(), language_};
    std::unique_ptr<Program> program_;

private:
    void Watch();

    QTimer watcher_;
    std::optional<std::optional<std::string>> fileAnswer_;
    std::optional<std::optional<std::string>> questionAnswer_;
    std::vector<SeenQuestion> questions_;
    std::function<QMessageBox::StandardButton(const SeenMessage&)> messageAnswer_;
    std::vector<SeenMessage> messages_;
    std::vector<SeenDialog> dialogs_;
};

} // namespace pv::shell::qt
