/*
 * Picks the window's translation file, installs it in the application and shows program texts
 * through it. Shown translates each line by exact lookup, else by matching it against patterns
 * built from catalogue entries holding %1, then fills the translated pattern with what was
 * captured. SetCaption records a widget's source and shown text, so Source can return the source
 * while the caption is still the one it set.
 */
#include "shell/qt/window_language.h"

#include "shell/qt/program_text_catalogue.h"
#include "shell/qt/qt_text.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QStringList>

namespace pv::shell::qt {

namespace {

constexpr char kSourceProperty[] = "pvSourceText";

QString TranslationFile(const QString& language) {
    return QStringLiteral(":/i18n/proxy_verifier_%1.qm").arg(language);
}

QString Caption(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
        return group->title();
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    return {};
}

} // namespace

WindowLanguage::WindowLanguage(const QString& language) {
    // The file of the whole name ("pt_br"), else of its language ("pt"); Chinese needs none.
    QString name = language.toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
    // Example: "pt-BR" becomes "pt_br"; without that file it falls back to "pt", and without that,
    // unless it is "zh", to "en".
    if (!QFile::exists(TranslationFile(name))) {
        name = name.section(QLatin1Char('_'), 0, 0);
    }
    if (name != QStringLiteral("zh") && !QFile::exists(TranslationFile(name))) {
        name = QStringLiteral("en");
    }
    auto translator = std::make_unique<QTranslator>();
    // A missing or unloadable file is replaced by a fresh, empty translator.
    if (!QFile::exists(TranslationFile(name)) || !translator->load(TranslationFile(name))) {
        translator = std::make_unique<QTranslator>(); // the texts show as they are written
    }
    name_ = name;
    // Only a loaded translator is installed and kept; with translator_ null, Shown returns texts
    // as they come.
    if (!translator->isEmpty()) {
        translator_ = std::move(translator);
        QCoreApplication::installTranslator(translator_.get());
    }
    // Patterns hold a number or a path where %1 stands: each becomes an expression that
    // matches a whole line and takes what stands there.
    for (const char* entry : ProgramTextCatalogue()) {
        const QString source = QString::fromUtf8(entry);
        if (!source.contains(QStringLiteral("%1"))) {
            continue;
        }
        // The whole source is escaped so its other characters match literally; escape may write %
        // as \%, so both forms of each %n become a capture group.
        QString expression = QRegularExpression::escape(source);
        for (int n = 1; n <= 9; ++n) {
            expression.replace(QStringLiteral("\\%") + QString::number(n), QStringLiteral("(.*)"));
            expression.replace(QStringLiteral("%") + QString::number(n), QStringLiteral("(.*)"));
        }
        // Anchored, so a pattern matches only a whole line, with dot matching line breaks too.
        patterns_.push_back({QRegularExpression(QRegularExpression::anchoredPattern(expression),
                                                QRegularExpression::DotMatchesEverythingOption),
                             source});
    }
}

WindowLanguage::~WindowLanguage() {
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
    }
}

QString WindowLanguage::FromLocale(const QString& localeName) {
    return localeName.startsWith(QStringLiteral("zh")) ? QStringLiteral("zh")
                                                       : QStringLiteral("en");
}

std::vector<QString> WindowLanguage::Available() {
    std::vector<QString> languages{QStringLiteral("zh")};
    for (const QString& file : QDir(QStringLiteral(":/i18n")).entryList({QStringLiteral("*.qm")})) {
        // The language is the part after the last underscore and before the dot:
        // "proxy_verifier_en.qm" gives "en".
        const QString language = file.section(QLatin1Char('_'), -1).section(QLatin1Char('.'), 0, 0);
        if (language != QStringLiteral("zh")) {
            languages.push_back(language);
        }
    }
    return languages;
}

QString WindowLanguage::Line(const QString& line) const {
    const QByteArray key = line.toUtf8();
    const QString exact =
        translator_ ? translator_->translate(kProgramTextContext, key.constData()) : QString();
    // An exact translation wins; with no translator the line is returned as it is.
    if (!exact.isEmpty() || !translator_) {
        return exact.isEmpty() ? line : exact;
    }
    for (const Pattern& pattern : patterns_) {
        const QRegularExpressionMatch match = pattern.match.match(line);
        if (!match.hasMatch()) {
            continue;
        }
        QString shown =
            translator_->translate(kProgramTextContext, pattern.source.toUtf8().constData());
        if (shown.isEmpty()) {
            return line;
        }
        // Each arg call fills the lowest-numbered marker left, so captures go in order: a pattern
        // "%1 rows" matching "12 rows" gives its translation with 12 in place.
        for (int n = 1; n <= match.lastCapturedIndex(); ++n) {
            shown = shown.arg(match.captured(n));
        }
        return shown;
    }
    return line;
}

QString WindowLanguage::Shown(std::string_view cp936) const {
    QString text = ToQString(cp936);
    if (!translator_) {
        return text;
    }
    // The text's own line ending is kept: \r\n if it appears anywhere, else \n.
    const QString lineEnd =
        text.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = text.split(lineEnd);
    for (QString& line : lines) {
        line = Line(line);
    }
    return lines.join(lineEnd);
}

void WindowLanguage::SetCaption(QWidget* widget, std::string_view cp936) const {
    const QString shown = Shown(cp936);
    widget->setProperty(kSourceProperty,
                        QByteArray(cp936.data(), static_cast<qsizetype>(cp936.size())));
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(shown);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(shown);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(shown);
    }
    // Kept beside the source so Source can tell whether the caption has changed since.
    widget->setProperty("pvShownText", shown);
}

std::optional<std::string> WindowLanguage::Source(const QWidget* widget) {
    const QVariant source = widget->property(kSourceProperty);
    // The source is given back only while the caption is still what SetCaption showed; a text set
    // some other way since gives none.
    if (!source.isValid() || Caption(widget) != widget->property("pvShownText").toString()) {
        return std::nullopt;
    }
    return source.toByteArray().toStdString();
}

} // namespace pv::shell::qt
