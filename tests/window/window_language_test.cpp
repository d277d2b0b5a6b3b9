#include "proxylist/proxy_table.h"
#include "shell/qt/filter_bar.h"
#include "shell/qt/main_window.h"
#include "shell/qt/proxy_table_model.h"
#include "shell/qt/window_language.h"
#include "text/code_page.h"
#include "toolkit/control_names.h"
#include "window/run_window_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>

namespace pv::shell::qt {
namespace {

using namespace pv::toolkit; // the controls' names

bool HasChinese(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) {
            return true;
        }
        if (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF) {
            return true; // full-width forms, such as "："
        }
    }
    return false;
}

// Every text a user reads on a widget: captions, titles, placeholders, tips, items.
QStringList ReadTexts(const QWidget* widget) {
    QStringList texts{widget->toolTip(), widget->windowTitle()};
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        texts << button->text();
    } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        texts << label->text();
    } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
        texts << group->title();
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        texts << edit->placeholderText(); // what it holds is the user's data
    } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        for (int i = 0; i < combo->count(); ++i) {
            texts << combo->itemText(i);
        }
    }
    return texts;
}

void ExpectNoChinese(const QStringList& texts, const QString& where) {
    for (const QString& text : texts) {
        EXPECT_FALSE(HasChinese(text)) << where.toStdString() << ": " << text.toStdString();
    }
}

void ExpectNoChineseInMenu(const QMenu* menu) {
    for (const QAction* action : menu->actions()) {
        ExpectNoChinese({action->text(), action->toolTip()}, QStringLiteral("menu"));
        if (action->menu() != nullptr) {
            ExpectNoChineseInMenu(action->menu());
        }
    }
}

class EnglishWindowTest : public RunWindowTest {
protected:
    EnglishWindowTest()
        : RunWindowTest(QStringLiteral("en")) {}
};

TEST_F(EnglishWindowTest, NamesEveryControlMenuColumnAndPaneInEnglish) {
    Window().SetFilterShown(true);
    ExpectNoChinese({Window().windowTitle()}, QStringLiteral("title"));
    for (const QWidget* widget : Window().findChildren<QWidget*>()) {
        ExpectNoChinese(ReadTexts(widget), widget->objectName());
    }
    const QAbstractItemModel* model = Window().ProxyListView()->model();
    for (int column = 0; column < model->columnCount(); ++column) {
        ExpectNoChinese({model->headerData(column, Qt::Horizontal).toString(),
                         model->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString()},
                        QStringLiteral("column %1").arg(column));
    }
    EXPECT_EQ(Caption(kStartStopButton), "Start");
    EXPECT_EQ(Pane(0), "Proxies: 0");
    QTableView* list = Window().ProxyListView();
    emit list->customContextMenuRequested(QPoint(10, 10));
    QPointer<QMenu> menu = list->findChild<QMenu*>(QStringLiteral("ListMenu"));
    ASSERT_NE(menu, nullptr);
    ExpectNoChineseInMenu(menu);
    menu->close();
    // The boxes of an empty list.
    Click(kStartStopButton);
    Click(kExportButton);
    ASSERT_EQ(Messages().size(), 2U);
    for (const SeenMessage& message : Messages()) {
        ExpectNoChinese(
            {QString::fromStdString(message.text), QString::fromStdString(message.caption)},
            QStringLiteral("message"));
    }
    EXPECT_EQ(Messages().front().text, "Import the proxies to check first.");
}

TEST_F(EnglishWindowTest, ARunSpeaksEnglishWhileItsFilesKeepTheStatusTexts) {
    const testing_support::RefusingLoopbackPort refusing;
    Import({Loopback(pageProxy_.Port()), Loopback(refusing.Port())});
    Click(kStartStopButton);
    ASSERT_TRUE(WaitFor([&] {
        return !Messages().empty() && Messages().back().text.starts_with("Check finished.");
    })) << testing::PrintToString(MessageTexts());
    EXPECT_EQ(Messages().back().text, "Check finished.\nValid proxies: 1\nFailed proxies: 1");
    const auto idle = [&] {
        return Caption(kStartStopButton) == "Start" && Button(kStartStopButton)->isEnabled();
    };
    ASSERT_TRUE(WaitFor(idle));
    EXPECT_EQ(Cell(0, 4), "Valid");
    EXPECT_EQ(Pane(2), "Valid: 1");
    // The button's caption reads in English and still drives the run as before.
    Click(kStartStopButton);
    ASSERT_TRUE(WaitFor([&] { return Messages().size() >= 2 && idle(); }))
        << testing::PrintToString(MessageTexts());
    EXPECT_EQ(Messages().back().text, "Check finished.\nValid proxies: 1\nFailed proxies: 1");

    AnswerMessages(QuestionsWith(QMessageBox::Yes));
    AnswerFileDialog(File("valid.txt"));
    Click(kExportButton);
    EXPECT_EQ(testing_support::ReadBytes(File("valid.txt")).find(T.statusValid),
              std::string::npos); // valid only: host:port----delay
    AnswerMessages(QuestionsWith(QMessageBox::No));
    AnswerFileDialog(File("all.txt"));
    Click(kExportButton);
    EXPECT_NE(testing_support::ReadBytes(File("all.txt")).find("----" + T.statusValid + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(Messages().back().text.starts_with("Saved ")) << Messages().back().text;
    EXPECT_TRUE(Messages().back().text.ends_with("\nLines exported: 2.")) << Messages().back().text;
    ASSERT_FALSE(Dialogs().empty());
    EXPECT_EQ(Dialogs().back().shownFilters, std::vector<std::string>{"Text files (*.txt)"});
}

TEST(WindowLanguageTest, FollowsTheLocaleAndFallsBackToEnglish) {
    EXPECT_EQ(WindowLanguage::FromLocale(QStringLiteral("zh_CN")), QStringLiteral("zh"));
    EXPECT_EQ(WindowLanguage::FromLocale(QStringLiteral("zh_TW")), QStringLiteral("zh"));
    EXPECT_EQ(WindowLanguage::FromLocale(QStringLiteral("en_GB")), QStringLiteral("en"));
    EXPECT_EQ(WindowLanguage::FromLocale(QStringLiteral("C")), QStringLiteral("en"));
    EXPECT_EQ(WindowLanguage(QStringLiteral("de_DE")).Name(), QStringLiteral("en"));
    EXPECT_EQ(WindowLanguage(QStringLiteral("zh_CN")).Name(), QStringLiteral("zh"));
    EXPECT_EQ(WindowLanguage(QStringLiteral("EN")).Name(), QStringLiteral("en"));
    const std::vector<QString> available = WindowLanguage::Available();
    EXPECT_NE(std::find(available.begin(), available.end(), QStringLiteral("en")), available.end());
    EXPECT_NE(std::find(available.begin(), available.end(), QStringLiteral("zh")), available.end());
}

TEST(WindowLanguageTest, ShowsEveryProgramTextInEnglishLineByLine) {
    const WindowLanguage english(QStringLiteral("en"));
    const text::ProgramTexts& t = text::Texts();
    const std::vector<std::string> texts = {t.statusValid,
                                            t.statusInvalid,
                                            t.statusTimeout,
                                            t.captionStart,
                                            t.captionStarting,
                                            t.captionStop,
                                            t.captionStopping,
                                            t.captionPause,
                                            t.captionResume,
                                            t.captionImport,
                                            t.captionExport,
                                            t.captionTest,
                                            t.captionUtfDecode,
                                            t.paneTotal + "12",
                                            t.paneDone + "0",
                                            t.paneValid + "3",
                                            t.paneInvalid + "4",
                                            t.messageCaption,
                                            t.startNoRows,
                                            t.startBadInput,
                                            t.testBadInput,
                                            t.testSucceeded,
                                            t.testFailed,
                                            t.reportValid + "1" + t.reportInvalid + "2",
                                            t.exportNoRows,
                                            t.exportAskValidOnly,
                                            t.exportSaved + "/tmp/a b.txt" + t.exportSucceeded +
                                                "7" + t.exportLines,
                                            t.exportSaved + "/tmp/x.txt" + t.exportFailed,
                                            t.fileFilter.substr(0, t.fileFilter.find('|')),
                                            t.windowTitle + "100000",
                                            t.columnState,
                                            t.columnHost,
                                            t.columnPort,
                                            t.columnDelay,
                                            t.columnStatus,
                                            t.groupTarget,
                                            t.groupSettings,
                                            t.groupProxies,
                                            t.labelUrl,
                                            t.labelFeature,
                                            t.labelThreads,
                                            t.labelConnectTimeout,
                                            t.labelVerifyTimeout,
                                            t.linkCaption};
    for (const std::string& text : texts) {
        const QString shown = english.Shown(text);
        EXPECT_FALSE(HasChinese(shown)) << text::Cp936ToUtf8(text) << " -> " << shown.toStdString();
    }
    EXPECT_EQ(
        english.Shown(t.exportSaved + "/tmp/a b.txt" + t.exportSucceeded + "7" + t.exportLines),
        QStringLiteral("Saved /tmp/a b.txt.\r\nLines exported: 7."));
    // Data stays as it is.
    EXPECT_EQ(english.Shown(t.defaultFeature), QString::fromUtf8("百度一下"));
}

} // namespace
} // namespace pv::shell::qt
