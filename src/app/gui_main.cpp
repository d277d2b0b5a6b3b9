#include "shell/qt/qt_toolkit.h"
#include "shell/skin/embedded_skin.h"
#include "shell/start_up.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("proxy-verifier"));
    QApplication::setApplicationVersion(QStringLiteral(PV_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("proxy-verifier"));
    pv::shell::qt::QtToolkit toolkit;
    return pv::shell::StartUp(toolkit, pv::shell::EmbeddedSkin());
}
