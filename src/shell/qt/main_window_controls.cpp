// The window's controls, made from their layout in the window's language.
#include "shell/qt/documentation.h"
#include "shell/qt/main_window.h"
#include "shell/qt/proxy_table_model.h"
#include "shell/qt/qt_text.h"
#include "shell/qt/window_language.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <limits>

namespace pv::shell::qt {

namespace {

// The hyperlink label leads to the program's own documentation.
QString LinkHtml(const QString& caption) {
    const std::string file =
        DocumentationFile(QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString());
    const QUrl target = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(file)));
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(QString::fromUtf8(target.toEncoded()).toHtmlEscaped(), caption.toHtmlEscaped());
}

} // namespace

void MainWindow::FitCaption(QLabel& label) {
    // The fixed places were drawn for one language; a caption a little wider than its label
    // in another is set a pixel smaller at a time, as the status bar's panes are.
    QFont font = label.font();
    int size = font.pixelSize() > 0 ? font.pixelSize() : kFontPixelSize;
    while (size > kSmallestPaneFontPixelSize &&
           QFontMetricsF(font).horizontalAdvance(label.text()) > label.contentsRect().width()) {
        font.setPixelSize(--size);
    }
    label.setFont(font);
}

QWidget* MainWindow::MakeControl(const ControlLayout& layout, QWidget* parent) {
    const WindowLanguage& language = model_->Language();
    switch (layout.kind) {
    case ControlKind::kGroupBox: {
        auto* group = new QGroupBox(parent);
        language.SetCaption(group, layout.text);
        return group;
    }
    case ControlKind::kLabel: {
        auto* label = new QLabel(parent);
        language.SetCaption(label, layout.text);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    }
    case ControlKind::kEditBox: {
        // An edit box holds data, which no language changes.
        auto* edit = new QLineEdit(ToQString(layout.text), parent);
        edit->setMaxLength(layout.maxLength > 0 ? layout.maxLength
                                                : std::numeric_limits<int>::max());
        edit->setAlignment(layout.alignment == TextAlignment::kCenter ? Qt::AlignCenter
                                                                      : Qt::AlignLeft);
        edit->setCursorPosition(0);
        return edit;
    }
    case ControlKind::kCheckBox: {
        auto* check = new QCheckBox(parent);
        language.SetCaption(check, layout.text);
        check->setChecked(layout.checked);
        // The caption must fit the box's fixed width beside the indicator.
        check->setStyleSheet(QStringLiteral("QCheckBox { spacing: 2px; }"));
        return check;
    }
    case ControlKind::kButton: {
        auto* button = new QPushButton(parent);
        language.SetCaption(button, layout.text);
        button->setAutoDefault(false);
        const std::string name(layout.name);
        connect(button, &QPushButton::clicked, this, [this, name] { Click(name); });
        return button;
    }
    case ControlKind::kLink: {
        auto* link = new QLabel(LinkHtml(language.Shown(layout.text)), parent);
        link->setTextFormat(Qt::RichText);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        link->setOpenExternalLinks(true);
        link->setFocusPolicy(Qt::NoFocus);
        link->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return link;
    }
    case ControlKind::kFileDialog:
    case ControlKind::kList:
    case ControlKind::kStatusBar:
        break;
    }
    return nullptr;
}

} // namespace pv::shell::qt
