#pragma once

#include <QRegularExpression>
#include <QString>
#include <QTranslator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace pv::shell::qt {

// The language the window speaks. The program's texts reach the window as the engine writes
// them (Chinese, and English for what came later); the window shows each line of them, and
// its own texts, through Qt's translation files built into the program (":/i18n/
// proxy_verifier_LANG.qm"). Chinese needs no file for the Chinese texts, nor English for the
// English ones. While it lives, its translation is the application's.
class WindowLanguage {
public:
    // "zh", "en", or any language with a translation file; a locale name ("de_DE") falls
    // back to its language. A language without a file speaks English.
    explicit WindowLanguage(const QString& language);
    ~WindowLanguage();
    WindowLanguage(const WindowLanguage&) = delete;
    WindowLanguage& operator=(const WindowLanguage&) = delete;

    // The language a start without --lang takes from the desktop's locale: Chinese for zh*,
    // English otherwise.
    static QString FromLocale(const QString& localeName);
    // The languages with a translation file, and Chinese.
    static std::vector<QString> Available();

    const QString& Name() const { return name_; }

    // A program text (code page 936) as the window shows it, line by line.
    QString Shown(std::string_view cp936) const;

    // Shows a program text as the widget's caption (button, label, group box), keeping the
    // text itself, which Source then gives back while the caption still shows it.
    void SetCaption(QWidget* widget, std::string_view cp936) const;
    static std::optional<std::string> Source(const QWidget* widget);

private:
    QString Line(const QString& line) const;

    QString name_;
    std::unique_ptr<QTranslator> translator_;
    struct Pattern {
        QRegularExpression match;
        QString source;
    };
    std::vector<Pattern> patterns_;
};

} // namespace pv::shell::qt
