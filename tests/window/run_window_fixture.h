#pragma once

#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "text/code_page.h"
#include "text/program_texts.h"
#include "toolkit/control_names.h"
#include "window/window_fixture.h"

#include <QMessageBox>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

namespace pv::shell::qt {

using testing_support::LoopbackHttpServer;
using testing_support::Reply;
using testing_support::WriteBytes;

inline const text::ProgramTexts& T = text::Texts();

// A program text as a message box shows it: UTF-8, lines ended by LF.
inline std::string Utf8(const std::string& cp936) {
    std::string utf8 = text::Cp936ToUtf8(cp936);
    std::erase(utf8, '\r');
    return utf8;
}

using testing_support::kFeaturePageUtf8;

// Answers Yes/No questions with `answer` and other boxes with OK.
inline std::function<QMessageBox::StandardButton(const SeenMessage&)>
QuestionsWith(QMessageBox::StandardButton answer) {
    return [answer](const SeenMessage& seen) {
        return seen.buttons & answer ? answer : QMessageBox::Ok;
    };
}

// A window with a verification page on loopback and proxies in front of it.
class RunWindowTest : public WindowTest {
protected:
    explicit RunWindowTest(const QString& language = QStringLiteral("zh"))
        : WindowTest({}, language) {
        Type(toolkit::kUrlEdit, target_.Url());
    }

    // Imports "host:port" lines through the open dialog.
    void Import(const std::vector<std::string>& proxies) {
        std::string lines;
        for (const std::string& proxy : proxies) {
            lines += proxy + "\r\n";
        }
        WriteBytes(File("proxies.txt"), lines);
        AnswerFileDialog(File("proxies.txt"));
        Click(toolkit::kImportButton);
    }
    static std::string Loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

    bool ReportShown() {
        for (const std::string& text : MessageTexts()) {
            if (text.starts_with(Utf8(T.reportValid))) {
                return true;
            }
        }
        return false;
    }
    // No run under way: the start button offers to start again.
    bool Idle() const {
        return Caption(toolkit::kStartStopButton) == Utf8(T.captionStart) &&
               Button(toolkit::kStartStopButton)->isEnabled();
    }

    LoopbackHttpServer target_{[](const auto&) { return Reply::Page(kFeaturePageUtf8); }};
    // Answers every request itself with the page, as a proxy with its own cache would.
    LoopbackHttpServer pageProxy_{[](const auto&) { return Reply::Page(kFeaturePageUtf8); }};
    LoopbackHttpServer wrongPageProxy_{
        [](const auto&) { return Reply::Page("<html>nothing</html>"); }};
    LoopbackHttpServer silentProxy_{[](const auto&) { return Reply::Stall(); }};
};

} // namespace pv::shell::qt
