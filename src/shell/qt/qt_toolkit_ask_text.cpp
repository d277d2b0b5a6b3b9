// The toolkit's question for one line of text, as a dialog of the window's own.
#include "shell/qt/main_window.h"
#include "shell/qt/qt_text.h"
#include "shell/qt/qt_toolkit.h"
#include "text/program_texts.h"

#include <QInputDialog>

namespace pv::shell::qt {

std::optional<std::string> QtToolkit::AskText(std::string_view prompt, std::string_view initial) {
    if (!IsUiThread() || windowGone_ || !window_) {
        return std::nullopt;
    }
    QInputDialog dialog;
    dialog.setObjectName(QStringLiteral("askTextDialog"));
    dialog.setWindowTitle(language_.Shown(text::Texts().messageCaption));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(language_.Shown(prompt));
    dialog.setTextValue(ToQString(initial));
    // Wide enough for a URL of a list site with its query.
    dialog.resize(560, dialog.sizeHint().height());
    if (AnswerForUiThread(dialog, window_.get()) != QDialog::Accepted) {
        return std::nullopt;
    }
    return FromQString(dialog.textValue());
}

} // namespace pv::shell::qt
