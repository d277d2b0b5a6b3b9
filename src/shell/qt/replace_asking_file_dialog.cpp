#include "shell/qt/replace_asking_file_dialog.h"

#include <QFileInfo>

namespace pv::shell::qt {

ReplaceAskingFileDialog::ReplaceAskingFileDialog(AskToReplace askToReplace)
    : askToReplace_(std::move(askToReplace)) {
    setOption(QFileDialog::DontConfirmOverwrite);
}

void ReplaceAskingFileDialog::accept() {
    const QStringList files = selectedFiles();
    if (acceptMode() == QFileDialog::AcceptSave && !files.isEmpty()) {
        // A folder is opened by QFileDialog::accept, not saved to.
        const QFileInfo file(files.first());
        if (file.exists() && !file.isDir() && !askToReplace_(*this, file.fileName())) {
            return; // the dialog stays up for another name
        }
    }
    QFileDialog::accept();
}

} // namespace pv::shell::qt
