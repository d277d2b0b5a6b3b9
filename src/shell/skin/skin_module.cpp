// The skin module, loaded by name into the running program. It reads a style file (".SHE"
// followed by a Qt style sheet in UTF-8) and gives the style sheet to the application.
// Nothing here outlives the call, so the module can be unloaded while the application runs.

#include <QApplication>
#include <QFile>

namespace {

constexpr char kMagic[] = ".SHE";

} // namespace

// Returns 1 when the style was attached, 0 otherwise. The password must be empty: the
// program's style files have none.
extern "C" __attribute__((visibility("default"))) int SkinH_AttachEx(const char* styleFilePath,
                                                                     const char* password) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr || styleFilePath == nullptr ||
        (password != nullptr && password[0] != '\0')) {
        return 0;
    }
    QFile file(QFile::decodeName(styleFilePath));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray content = file.readAll();
    const QByteArray magic(kMagic);
    if (!content.startsWith(magic)) {
        return 0;
    }
    application->setStyleSheet(QString::fromUtf8(content.mid(magic.size())));
    return 1;
}
