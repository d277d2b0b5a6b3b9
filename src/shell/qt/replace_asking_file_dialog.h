#pragma once

#include <QFileDialog>
#include <functional>

namespace pv::shell::qt {

// A file dialog that asks before a save replaces a file through `askToReplace` (over the
// dialog, with the file's name) rather than through Qt's own question, a Qt-modal box.
class ReplaceAskingFileDialog final : public QFileDialog {
public:
    using AskToReplace = std::function<bool(QWidget& over, const QString& name)>;

    explicit ReplaceAskingFileDialog(AskToReplace askToReplace);

    void accept() override;

private:
    AskToReplace askToReplace_;
};

} // namespace pv::shell::qt
