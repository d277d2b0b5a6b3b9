#include "shell/qt/qt_toolkit.h"
#include "shell/qt/window_language.h"
#include "shell/qt/window_settings.h"
#include "shell/skin/embedded_skin.h"
#include "shell/start_up.h"

#include <QApplication>
#include <QLocale>
#include <QStringList>
#include <string>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("proxy-verifier"));
    QApplication::setApplicationVersion(QStringLiteral(PV_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("proxy-verifier"));
    // The desktop's menu starts the program in the user's home, which is no place for the
    // skin's files: its entry says so with this argument.
    const bool fromDesktopMenu =
        QApplication::arguments().contains(QStringLiteral("--desktop-entry"));
    pv::shell::SkinFiles skin = pv::shell::EmbeddedSkin();
    std::string skinFolder;
    if (fromDesktopMenu) {
        skinFolder = pv::shell::DesktopSkinFolder();
        if (skinFolder.empty()) {
            skin = {}; // cosmetic: without a cache folder the window goes without it
        }
    }
    // The window speaks the desktop's language unless --lang LANG (or --lang=LANG) says.
    QString language = pv::shell::qt::WindowLanguage::FromLocale(QLocale::system().name());
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--lang") && i + 1 < arguments.size()) {
            language = arguments[++i];
        } else if (arguments[i].startsWith(QStringLiteral("--lang="))) {
            language = arguments[i].mid(7);
        }
    }
    pv::shell::qt::QtToolkit toolkit(pv::shell::qt::WindowSettings::DefaultFile(), language);
    return pv::shell::StartUp(toolkit, skin, skinFolder);
}
