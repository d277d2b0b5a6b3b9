#pragma once

#include <QString>

namespace pv::shell::qt {

class MainWindow;

// What the window's user set, kept between starts in one file (an INI file of QSettings):
// the settings at the top, the list menus' choices, the columns' widths, the sort, the
// filter and whether its bar shows, and the window's size and place. A file that is missing
// or unreadable leaves the window as it opens; a value that makes no sense is passed over.
class WindowSettings {
public:
    explicit WindowSettings(QString file)
        : file_(std::move(file)) {}

    // Where the program keeps them: proxy-verifier/window.conf in the user's configuration
    // folder (~/.config, or $XDG_CONFIG_HOME).
    static QString DefaultFile();

    // Applies what the file holds to a window that has just been made; true when it held
    // the window's size and place.
    bool Restore(MainWindow& window) const;
    void Save(const MainWindow& window) const;

private:
    QString file_;
};

} // namespace pv::shell::qt
