/*
 * Keeps the main window's user state in one INI file through QSettings. Save empties the file,
 * then writes five parts: the groups "settings", "menus", "list" and "filter", and the key
 * "window/geometry". The "settings" group holds each first-layout edit box's text and each check
 * box's state. The "menus" group holds each list menu's choice. The "list" group holds the column
 * widths, the sort and whether the filter bar shows. Restore reads the same keys back into a
 * freshly made window and checks ranges as it goes. A value that is missing or out of range leaves
 * the window's own value in place.
 */
#include "shell/qt/window_settings.h"

#include "shell/qt/filter_bar.h"
#include "shell/qt/main_window.h"
#include "shell/qt/proxy_list_view.h"
#include "shell/qt/proxy_table_model.h"
#include "shell/qt/qt_text.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>

namespace pv::shell::qt {

namespace {

// Control names become keys as UTF-8; Save and Restore both use this, so a name maps to the same
// key under "settings/" either way.
QString Key(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Texts are kept as Unicode; the controls take code page 936 through the window's own
// conversion.
void SaveFilter(QSettings& settings, const proxylist::RowFilter& filter) {
    settings.setValue(QStringLiteral("text"), ToQString(filter.text));
    // The enum is kept as its integer; RestoreFilter accepts only 0 through kUnchecked.
    settings.setValue(QStringLiteral("state"), static_cast<int>(filter.state));
    // -1 stands for no protocol; RestoreFilter keeps only values above kNotGiven up to kSocks5h
    // and leaves the protocol unset for anything else.
    settings.setValue(QStringLiteral("protocol"),
                      filter.protocol ? static_cast<int>(*filter.protocol) : -1);
    settings.setValue(QStringLiteral("anonymity"),
                      filter.anonymity ? static_cast<int>(*filter.anonymity) : -1);
    settings.setValue(QStringLiteral("country"), QString::fromStdString(filter.country));
}

// Reads keys relative to the current group, so the caller must enter "filter" first. Each field
// that fails its check keeps RowFilter's default.
proxylist::RowFilter RestoreFilter(const QSettings& settings) {
    proxylist::RowFilter filter;
    filter.text = FromQString(settings.value(QStringLiteral("text")).toString());
    const int state = settings.value(QStringLiteral("state"), 0).toInt();
    if (state >= 0 && state <= static_cast<int>(proxylist::StateFilter::kUnchecked)) {
        filter.state = static_cast<proxylist::StateFilter>(state);
    }
    const int protocol = settings.value(QStringLiteral("protocol"), -1).toInt();
    if (protocol > static_cast<int>(proxylist::ProxyProtocol::kNotGiven) &&
        protocol <= static_cast<int>(proxylist::ProxyProtocol::kSocks5h)) {
        filter.protocol = static_cast<proxylist::ProxyProtocol>(protocol);
    }
    const int anonymity = settings.value(QStringLiteral("anonymity"), -1).toInt();
    if (anonymity > static_cast<int>(judge::Anonymity::kNotKnown) &&
        anonymity <= static_cast<int>(judge::Anonymity::kElite)) {
        filter.anonymity = static_cast<judge::Anonymity>(anonymity);
    }
    const QString country = settings.value(QStringLiteral("country")).toString();
    // Only two ASCII letters pass, upper-cased: "de" becomes "DE", while "DEU", "d1" or letters
    // outside ASCII leave the country empty.
    if (country.size() == 2 && country[0].isLetter() && country[1].isLetter() &&
        country[0].unicode() < 128 && country[1].unicode() < 128) {
        filter.country = country.toUpper().toStdString();
    }
    return filter;
}

} // namespace

// QStandardPaths' generic configuration folder, usually ~/.config on Linux.
QString WindowSettings::DefaultFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/proxy-verifier/window.conf");
}

void WindowSettings::Save(const MainWindow& window) const {
    QSettings settings(file_, QSettings::IniFormat);
    // The file is rewritten whole, so keys for controls or menu titles that no longer exist do not
    // linger.
    settings.clear();
    settings.beginGroup(QStringLiteral("settings"));
    // Only edit boxes and check boxes are kept; controls of other kinds fail both casts and are
    // skipped.
    for (const ControlLayout& layout : window.FirstLayouts()) {
        if (const auto* edit = qobject_cast<const QLineEdit*>(window.Control(layout.name))) {
            settings.setValue(Key(layout.name), edit->text());
        } else if (const auto* check =
                       qobject_cast<const QCheckBox*>(window.Control(layout.name))) {
            settings.setValue(Key(layout.name), check->isChecked());
        }
    }
    settings.endGroup();
    settings.beginGroup(QStringLiteral("menus"));
    for (const auto& [title, choice] : window.MenuChoices()) {
        // Menu titles become keys under "menus/", and Restore gets a title back by cutting that
        // prefix.
        settings.setValue(ToQString(title), ToQString(choice));
    }
    settings.endGroup();
    settings.beginGroup(QStringLiteral("list"));
    const QHeaderView* header = window.ProxyListView()->horizontalHeader();
    QList<QVariant> widths;
    // One width per logical column, by index; Restore applies them by the same index.
    for (int column = 0; column < header->count(); ++column) {
        widths << header->sectionSize(column);
    }
    settings.setValue(QStringLiteral("columnWidths"), widths);
    const ProxyTableModel& model =
        *qobject_cast<const ProxyTableModel*>(window.ProxyListView()->model());
    // "sorted" records whether the header shows a sort indicator; Restore applies the saved sort
    // only when this is true.
    settings.setValue(QStringLiteral("sorted"), header->isSortIndicatorShown());
    settings.setValue(QStringLiteral("sortColumn"), static_cast<int>(model.Sort().column));
    settings.setValue(QStringLiteral("sortDescending"), model.Sort().descending);
    settings.setValue(QStringLiteral("filterShown"), window.FilterShown());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("filter"));
    SaveFilter(settings, window.Filters()->Filter());
    settings.endGroup();
    settings.setValue(QStringLiteral("window/geometry"), window.saveGeometry());
    // Writes to disk before the QSettings object goes out of scope.
    settings.sync();
}

bool WindowSettings::Restore(MainWindow& window) const {
    QSettings settings(file_, QSettings::IniFormat);
    // A file that does not exist reads as no error and no keys, so it also returns false and
    // leaves the window as it opened.
    if (settings.status() != QSettings::NoError || settings.allKeys().isEmpty()) {
        return false;
    }
    for (const ControlLayout& layout : window.FirstLayouts()) {
        const QVariant value = settings.value(QStringLiteral("settings/") + Key(layout.name));
        // A key that is absent leaves the control's first-layout value.
        if (!value.isValid()) {
            continue;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(window.Control(layout.name))) {
            // The edit box's own limit holds, as it does for typing.
            edit->setText(value.toString().left(edit->maxLength()));
            // Puts the cursor at the start so a text longer than the box shows its beginning.
            edit->setCursorPosition(0);
        } else if (auto* check = qobject_cast<QCheckBox*>(window.Control(layout.name))) {
            check->setChecked(value.toBool());
        }
    }
    std::map<std::string, std::string> choices;
    for (const QString& key : settings.allKeys()) {
        if (key.startsWith(QStringLiteral("menus/"))) {
            // mid(6) drops the six characters of "menus/"; all choices go to the window in one
            // call.
            choices[FromQString(key.mid(6))] = FromQString(settings.value(key).toString());
        }
    }
    window.ChooseInMenus(choices);
    QHeaderView* header = window.ProxyListView()->horizontalHeader();
    const QList<QVariant> widths = settings.value(QStringLiteral("list/columnWidths")).toList();
    // Stops at the shorter of the saved list and the current columns. A width outside 8..2000,
    // such as 0 or 5000, keeps that column's current size.
    for (int column = 0; column < widths.size() && column < header->count(); ++column) {
        const int width = widths[column].toInt();
        if (width >= 8 && width <= 2000) {
            header->resizeSection(column, width);
        }
    }
    settings.beginGroup(QStringLiteral("filter"));
    const proxylist::RowFilter filter = RestoreFilter(settings);
    settings.endGroup();
    window.Filters()->SetFilter(filter);
    const int column = settings.value(QStringLiteral("list/sortColumn"), 0).toInt();
    // Both the flag and a column below kSortColumnCount are needed; a missing column reads as 0.
    if (settings.value(QStringLiteral("list/sorted")).toBool() && column >= 0 &&
        column < proxylist::kSortColumnCount) {
        window.List()->SetSort({static_cast<proxylist::SortColumn>(column),
                                settings.value(QStringLiteral("list/sortDescending")).toBool()});
        header->setSortIndicatorShown(true);
    }
    window.SetFilterShown(settings.value(QStringLiteral("list/filterShown")).toBool());
    const QByteArray geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
    // True only when a geometry was stored and restoreGeometry accepted it.
    return !geometry.isEmpty() && window.restoreGeometry(geometry);
}

} // namespace pv::shell::qt
