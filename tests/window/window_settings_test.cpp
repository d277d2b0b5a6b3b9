/*
 * Checks that the window's settings persist across runs by starting the program several times on
 * one settings file in a temporary directory. Start builds a toolkit on that file and a program on
 * the toolkit, and its destructor closes the window and releases the program, so the end of each
 * scope stands for a user quitting. The first test changes inputs, menu choices, a column width,
 * the sort, the filter and the window size. It checks them after a restart, restores defaults from
 * the list's context menu, and checks that a third start sees the defaults. The second test feeds
 * a file of malformed values and expects the opening defaults.
 */
#include "shell/qt/filter_bar.h"
#include "shell/qt/main_window.h"
#include "shell/qt/proxy_list_view.h"
#include "shell/qt/proxy_table_model.h"
#include "shell/qt/qt_toolkit.h"
#include "shell/start_up.h"
#include "shell/window_layout.h"
#include "support/temp_dir.h"
#include "toolkit/control_names.h"
#include "window/window_fixture.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace pv::shell::qt {
namespace {

using namespace pv::toolkit; // the controls' names

// The program started and ended as a user does, with its settings in a file of the test's.
class Start {
public:
    // toolkit_ is declared before program_, so it is built first and already exists when the
    // program takes it; an empty SkinFiles starts the program without a skin.
    explicit Start(const std::string& settingsFile)
        : toolkit_(QString::fromStdString(settingsFile))
        , program_(std::make_unique<Program>(toolkit_, SkinFiles{})) {}
    // The window is closed before the program is released, the order a user's quit takes; the next
    // Start on the same file sees whatever these steps left in it. The null check covers a toolkit
    // that holds no window.
    ~Start() {
        if (toolkit_.Window() != nullptr) {
            toolkit_.Window()->close();
        }
        program_.reset();
    }

    MainWindow& Window() { return *toolkit_.Window(); }
    // The length is passed explicitly because a string_view need not end in a null.
    QLineEdit* Edit(std::string_view name) {
        return Window().findChild<QLineEdit*>(QString::fromUtf8(name.data(), name.size()));
    }
    QCheckBox* Check() {
        return Window().findChild<QCheckBox*>(QString::fromUtf8(kUtfDecodeCheck.data()));
    }
    QHeaderView* Header() { return Window().ProxyListView()->horizontalHeader(); }
    const ProxyTableModel& Model() { return toolkit_.Model(); }
    std::map<std::string, std::string> Menus() { return Window().MenuChoices(); }

private:
    QtToolkit toolkit_;
    std::unique_ptr<Program> program_;
};

TEST(WindowSettingsTest, WhatTheUserSetSurvivesARestartUntilDefaultsAreRestored) {
    const testing_support::TempDir dir;
    const std::string file = dir.File("config/window.conf");
    std::map<std::string, std::string> firstMenus;
    {
        Start first(file);
        EXPECT_EQ(first.Edit(kThreadsEdit)->text(), QStringLiteral("500"));
        EXPECT_EQ(first.Edit(kUrlEdit)->text().toStdString(), std::string(kDefaultUrl));
        // Kept so the test can show that restoring defaults brings every menu choice back to what
        // a fresh start has.
        firstMenus = first.Menus();
        first.Edit(kUrlEdit)->setText(QStringLiteral("http://127.0.0.1:9/page"));
        first.Edit(kThreadsEdit)->setText(QStringLiteral("200"));
        first.Edit(kVerifyTimeoutEdit)->setText(QStringLiteral("9000"));
        first.Check()->setChecked(false);
        first.Window().ChooseInMenus({{"Check lines without a scheme as", "SOCKS5"},
                                      {"Importing a proxy the list has", "Skip it"}});
        first.Header()->resizeSection(1, 150);
        // Two clicks on the delay column sort it largest first, which the restart sees as
        // RowSort{kDelay, true}.
        first.Window().List()->ClickColumn(3);
        first.Window().List()->ClickColumn(3);
        first.Window().SetFilterShown(true);
        QTest::keyClicks(first.Window().findChild<QLineEdit*>(QStringLiteral("FilterText")),
                         QStringLiteral("10.0"));
        first.Window().resize(kClientWidth + 200, kClientHeight + 100);
    }
    {
        Start second(file);
        EXPECT_EQ(second.Edit(kUrlEdit)->text(), QStringLiteral("http://127.0.0.1:9/page"));
        EXPECT_EQ(second.Edit(kThreadsEdit)->text(), QStringLiteral("200"));
        EXPECT_EQ(second.Edit(kVerifyTimeoutEdit)->text(), QStringLiteral("9000"));
        EXPECT_FALSE(second.Check()->isChecked());
        EXPECT_EQ(second.Menus().at("Check lines without a scheme as"), "SOCKS5");
        EXPECT_EQ(second.Menus().at("Importing a proxy the list has"), "Skip it");
        EXPECT_EQ(second.Header()->sectionSize(1), 150);
        EXPECT_EQ(second.Model().Sort(), (proxylist::RowSort{proxylist::SortColumn::kDelay, true}));
        EXPECT_TRUE(second.Header()->isSortIndicatorShown());
        EXPECT_TRUE(second.Window().FilterShown());
        EXPECT_EQ(second.Model().Filter().text, "10.0");
        EXPECT_EQ(second.Window().size(), QSize(kClientWidth + 200, kClientHeight + 100));

        QTableView* list = second.Window().ProxyListView();
        emit list->customContextMenuRequested(QPoint(10, 10));
        // QPointer becomes null if the menu is deleted while its action runs.
        QPointer<QMenu> menu = list->findChild<QMenu*>(QStringLiteral("ListMenu"));
        ASSERT_NE(menu, nullptr);
        QAction* restore = MenuAction(menu, "Restore defaults");
        ASSERT_NE(restore, nullptr);
        // Restoring defaults acts at once: the inputs, menus, filter, column width and size
        // checked below change in this same run, without a restart.
        restore->trigger();
        menu->close();
        EXPECT_EQ(second.Edit(kThreadsEdit)->text(), QStringLiteral("500"));
        EXPECT_EQ(second.Menus(), firstMenus);
        EXPECT_FALSE(second.Window().FilterShown());
        EXPECT_EQ(second.Model().Filter(), proxylist::RowFilter{});
        EXPECT_EQ(second.Header()->sectionSize(1), 120);
        EXPECT_EQ(second.Window().size(), QSize(kClientWidth, kClientHeight));
    }
    // A third start shows that the restored defaults also reached the file, including the URL, the
    // check box and the sort, which were not checked right after the restore.
    Start third(file);
    EXPECT_EQ(third.Edit(kUrlEdit)->text().toStdString(), std::string(kDefaultUrl));
    EXPECT_TRUE(third.Check()->isChecked());
    EXPECT_EQ(third.Menus(), firstMenus);
    EXPECT_FALSE(third.Header()->isSortIndicatorShown());
    EXPECT_EQ(third.Model().Sort(), proxylist::RowSort{});
}

TEST(WindowSettingsTest, AFileOfNonsenseLeavesTheWindowAsItOpens) {
    const testing_support::TempDir dir;
    const std::string file = dir.File("window.conf");
    // Every group holds values the reader must reject: a key and value of stray bytes, widths that
    // are not numbers, negative or huge, an out-of-range sort column, an unknown filter state and
    // country, and a geometry that is not valid data.
    testing_support::WriteBytes(
        file, "[settings]\n%E7%BC%96=\x01\xff\n[list]\ncolumnWidths=a, -5, 99999\n"
              "sortColumn=77\nsorted=true\n[filter]\nstate=42\ncountry=12345\n"
              "[window]\ngeometry=@ByteArray(junk)\n");
    Start start(file);
    // Each setting falls back on its own: the thread count, the first column's width, the sort and
    // the window size all keep their opening values.
    EXPECT_EQ(start.Edit(kThreadsEdit)->text(), QStringLiteral("500"));
    EXPECT_EQ(start.Header()->sectionSize(0), 72);
    EXPECT_EQ(start.Model().Sort(), proxylist::RowSort{});
    EXPECT_EQ(start.Window().size(), QSize(kClientWidth, kClientHeight));
}

} // namespace
} // namespace pv::shell::qt
