/*
 * Checks that the window speaks the chosen language. An English window must show no Chinese
 * character on any control, column, menu or message, and its exported files must still hold the
 * program's own status texts. A Chinese window must show no Latin word except listed protocol
 * names and the user's data. Every caption must fit its control at the first size in both
 * languages. WindowLanguage must map locales to a language and render each program text in
 * English.
 */
#include "proxylist/proxy_table.h"
#include "shell/qt/filter_bar.h"
#include "shell/qt/main_window.h"
#include "shell/qt/proxy_table_model.h"
#include "shell/qt/window_language.h"
#include "text/code_page.h"
#include "toolkit/control_names.h"
#include "window/run_window_fixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTextDocument>

namespace pv::shell::qt {
namespace {

using namespace pv::toolkit; // the controls' names

// Works per UTF-16 unit: U+3000 to U+9FFF spans CJK symbols and punctuation through the unified
// ideographs. "Proxies: 0" gives false, while any single ideograph gives true.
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
    // Every widget contributes its tip and window title. A QPushButton or QCheckBox is a
    // QAbstractButton, so it takes the first branch.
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
        // Each offending text is reported on its own, headed by `where`, so one failure names
        // every bad text at once.
        EXPECT_FALSE(HasChinese(text)) << where.toStdString() << ": " << text.toStdString();
    }
}

// The texts of every item of a menu and its submenus.
QStringList MenuTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        // QAction::toolTip falls back to the action's text when no tip was set, so plain items are
        // checked twice at no harm.
        texts << action->text() << action->toolTip();
        if (action->menu() != nullptr) {
            texts << MenuTexts(action->menu());
        }
    }
    return texts;
}

class EnglishWindowTest : public RunWindowTest {
protected:
    EnglishWindowTest()
        : RunWindowTest(QStringLiteral("en")) {}
};

TEST_F(EnglishWindowTest, NamesEveryControlMenuColumnAndPaneInEnglish) {
    // The filter bar is shown first, so its controls are checked in the state a user reading them
    // would see.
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
    // Emitting the signal runs the window's context-menu handler without a mouse event; the menu
    // is then found as the list's child named "ListMenu".
    emit list->customContextMenuRequested(QPoint(10, 10));
    QPointer<QMenu> menu = list->findChild<QMenu*>(QStringLiteral("ListMenu"));
    ASSERT_NE(menu, nullptr);
    ExpectNoChinese(MenuTexts(menu), QStringLiteral("menu"));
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
    // One address goes to the page proxy's port and one to a port that refuses, so the report
    // below counts one valid and one failed.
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
    // The status is written as the program's own text T.statusValid, not its English rendering.
    // The valid-only file must lack it, while the full export ends each line with "----" and that
    // text.
    EXPECT_EQ(testing_support::ReadBytes(File("valid.txt")).find(T.statusValid),
              std::string::npos); // valid only: host:port----delay
    AnswerMessages(QuestionsWith(QMessageBox::No));
    AnswerFileDialog(File("all.txt"));
    Click(kExportButton);
    EXPECT_NE(testing_support::ReadBytes(File("all.txt")).find("----" + T.statusValid + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(Messages().back().text.starts_with("Saved ")) << Messages().back().text;
    // Both rows are exported when the answer is No, hence two lines.
    EXPECT_TRUE(Messages().back().text.ends_with("\nLines exported: 2.")) << Messages().back().text;
    ASSERT_FALSE(Dialogs().empty());
    EXPECT_EQ(Dialogs().back().shownFilters, std::vector<std::string>{"Text files (*.txt)"});
}

// English words a Chinese window may show: the names of protocols and formats.
bool IsProperName(const QString& word) {
    // Matched regardless of case, so "Http" or "socks5" pass as well; "ms" is the delay unit.
    static const QStringList kNames = {
        QStringLiteral("URL"),     QStringLiteral("UTF"),    QStringLiteral("HTTP"),
        QStringLiteral("HTTPS"),   QStringLiteral("SOCKS"),  QStringLiteral("SOCKS4"),
        QStringLiteral("SOCKS4A"), QStringLiteral("SOCKS5"), QStringLiteral("SOCKS5H"),
        QStringLiteral("TLS"),     QStringLiteral("IP"),     QStringLiteral("ms")};
    return kNames.contains(word, Qt::CaseInsensitive);
}

// `data`: words that are the user's data, such as a country code.
void ExpectChineseOnly(const QStringList& texts, const QString& where,
                       const QStringList& data = {}) {
    // A word starts with a Latin letter and runs on through letters and digits. "SOCKS5" is one
    // word and a bare "5" none, so numbers never fail the check.
    static const QRegularExpression kWord(QStringLiteral("[A-Za-z][A-Za-z0-9]*"));
    static const QRegularExpression kMarkup(QStringLiteral("<[^>]*>"));
    for (QString text : texts) {
        // After removing tags, `<a href="x">` and its closing tag leave only the text between them
        // to be scanned.
        text.remove(kMarkup); // a link's address is no text the user reads
        for (auto words = kWord.globalMatch(text); words.hasNext();) {
            const QString word = words.next().captured();
            EXPECT_TRUE(IsProperName(word) || data.contains(word))
                << where.toStdString() << ": \"" << word.toStdString() << "\" in "
                << text.toStdString();
        }
    }
}

class ChineseWindowTest : public RunWindowTest {
protected:
    ChineseWindowTest()
        : RunWindowTest(QStringLiteral("zh")) {}
};

TEST_F(ChineseWindowTest, ShowsNoEnglishWordButTheNamesOfProtocols) {
    Window().SetFilterShown(true);
    for (const QWidget* widget : Window().findChildren<QWidget*>()) {
        QStringList texts = ReadTexts(widget);
        if (qobject_cast<const QComboBox*>(widget) != nullptr &&
            widget->objectName() == QStringLiteral("FilterProtocol")) {
            texts = texts.mid(0, 1); // the protocols' own names follow "any protocol"
        }
        ExpectChineseOnly(texts, widget->objectName());
    }
    // A row of each kind the list can show: what a check learned, and why one failed.
    Import({Loopback(pageProxy_.Port()), Loopback(pageProxy_.Port() + 1),
            Loopback(pageProxy_.Port() + 2)});
    // The three imported rows get results set straight on the table rather than by a run: one
    // valid with a full reveal, one refused with its own address unknown, one timed out on proxy
    // status 502.
    proxylist::ProxyTable& table = toolkit_.ProxyList();
    proxylist::RowReveal reveal;
    reveal.exitAddress = "203.0.113.7";
    reveal.anonymity = judge::Anonymity::kElite;
    reveal.fromExitAddressOnly = true;
    reveal.country = "JP";
    table.SetResult(0, "120", T.statusValid, 1, proxylist::RowOutcome::kValid, {}, reveal);
    proxylist::RowReveal unknown;
    unknown.exitAddress = "203.0.113.8";
    unknown.ownAddressUnknown = true;
    table.SetResult(1, "*/*", T.statusInvalid, 2, proxylist::RowOutcome::kInvalid,
                    {http::FailReason::kRefused, 0}, unknown);
    table.SetResult(2, "*/*", T.statusTimeout, 2, proxylist::RowOutcome::kTimeout,
                    {http::FailReason::kProxyStatus, 502});
    // Without this refresh the model would not yet show the results just set.
    toolkit_.RefreshNow();
    const QAbstractItemModel* model = Window().ProxyListView()->model();
    for (int column = 0; column < model->columnCount(); ++column) {
        ExpectChineseOnly({model->headerData(column, Qt::Horizontal).toString(),
                           model->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString()},
                          QStringLiteral("column %1").arg(column));
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex cell = model->index(row, column);
            ExpectChineseOnly({model->data(cell, Qt::ToolTipRole).toString()},
                              QStringLiteral("tip of row %1").arg(row), {QStringLiteral("JP")});
            // Shown text is checked only in the status column and any column at or past
            // kColumnCount; the others hold the rows' values. Tips are checked in every column,
            // with "JP" allowed as the country.
            if (column == proxylist::kStatusColumn || column >= proxylist::kColumnCount) {
                ExpectChineseOnly({model->data(cell, Qt::DisplayRole).toString()},
                                  QStringLiteral("cell of row %1").arg(row),
                                  {QStringLiteral("JP")});
            }
        }
    }
    // Row 0's tip is compared whole: the reveal's exit address, anonymity with how it was judged,
    // and country, one per line, each after a full-width colon.
    EXPECT_EQ(
        model->data(model->index(0, 0), Qt::ToolTipRole).toString(),
        QStringLiteral("出口地址：203.0.113.7\n匿名度：高匿（仅凭出口地址判断：该代理原样转发请求）"
                       "\n国家：JP"));
    QTableView* list = Window().ProxyListView();
    emit list->customContextMenuRequested(QPoint(10, 10));
    QPointer<QMenu> menu = list->findChild<QMenu*>(QStringLiteral("ListMenu"));
    ASSERT_NE(menu, nullptr);
    ExpectChineseOnly(MenuTexts(menu), QStringLiteral("menu"));
    // A message written in English: duplicates removed.
    for (const QString& command : {QStringLiteral("删除重复代理")}) {
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            // Keeps the last action whose text matches; triggering it must raise a box, whose text
            // the check below scans.
            chosen = action->text() == command ? action : chosen;
        }
        ASSERT_NE(chosen, nullptr) << command.toStdString();
        chosen->trigger();
    }
    // The QPointer becomes null if the triggered command deleted the menu, so only a live menu is
    // closed and released.
    if (menu) {
        menu->close();
        menu->deleteLater();
    }
    ASSERT_FALSE(Messages().empty());
    for (const SeenMessage& message : Messages()) {
        ExpectChineseOnly(
            {QString::fromStdString(message.text), QString::fromStdString(message.caption)},
            QStringLiteral("message"));
    }
}

// Every caption and column name shows whole at the window's first size, in each language: a
// column is at least as wide as its name needs, a text is no wider than its control.
void ExpectCaptionsFit(MainWindow& window, const QString& language) {
    QHeaderView* header = window.ProxyListView()->horizontalHeader();
    for (int column = 0; column < header->count(); ++column) {
        // A section narrower than its size hint would clip the column's name.
        EXPECT_LE(header->sectionSizeHint(column), header->sectionSize(column))
            << language.toStdString() << " column "
            << header->model()->headerData(column, Qt::Horizontal).toString().toStdString();
    }
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible()) {
            continue;
        }
        QString text;
        int room = 0;
        if (const auto* push = qobject_cast<const QPushButton*>(widget)) {
            text = push->text();
            // The text's room is the button's contents width less 4 for the frame's margins.
            room = push->contentsRect().width() - 4; // the frame's margins
        } else if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
            text = check->text();
            // The size hint less the text's advance is the part a check box spends besides its
            // text. With a hint of 120 and text of 100, that part is 20, so a box 110 wide leaves
            // 90 for the text.
            room = check->width() - (check->sizeHint().width() -
                                     check->fontMetrics().horizontalAdvance(check->text()));
        } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            // Rich text is measured as plain text through QTextDocument, so tags and link
            // addresses are not counted as width.
            if (label->textFormat() == Qt::RichText || label->text().contains(QLatin1Char('<'))) {
                QTextDocument document;
                document.setDefaultFont(label->font());
                document.setHtml(label->text());
                text = document.toPlainText();
            } else {
                text = label->text();
            }
            room = label->contentsRect().width() - 2 * label->margin() - label->indent();
        } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
            text = group->title();
            room = group->width();
        } else {
            continue;
        }
        if (text.isEmpty()) {
            continue;
        }
        // QFontMetricsF gives a fractional advance, so a text that overflows by less than one
        // pixel still fails.
        EXPECT_LE(QFontMetricsF(widget->font()).horizontalAdvance(text), room)
            << widget->width() << " wide " << language.toStdString() << " "
            << widget->objectName().toStdString() << ": " << text.toStdString();
    }
}

TEST_F(EnglishWindowTest, EveryCaptionAndColumnNameFitsAtTheFirstSize) {
    ExpectCaptionsFit(Window(), QStringLiteral("en"));
}

TEST_F(ChineseWindowTest, EveryCaptionAndColumnNameFitsAtTheFirstSize) {
    ExpectCaptionsFit(Window(), QStringLiteral("zh"));
}

TEST(WindowLanguageTest, FollowsTheLocaleAndFallsBackToEnglish) {
    // Any Chinese locale, simplified or traditional, maps to "zh"; every other locale, "C"
    // included, falls back to "en". The constructor applies the same rule and ignores case.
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
    // Texts that the window shows with a number or path appended are built the same way here, so
    // the English rendering is checked as a whole line.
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
        // Program texts are kept in code page 936, so the source is converted to UTF-8 only to
        // print it in the failure.
        EXPECT_FALSE(HasChinese(shown)) << text::Cp936ToUtf8(text) << " -> " << shown.toStdString();
    }
    // The line break inside the text is kept as "\r\n" in the English rendering, and the path and
    // count pass through unchanged.
    EXPECT_EQ(
        english.Shown(t.exportSaved + "/tmp/a b.txt" + t.exportSucceeded + "7" + t.exportLines),
        QStringLiteral("Saved /tmp/a b.txt.\r\nLines exported: 7."));
    // Data stays as it is.
    EXPECT_EQ(english.Shown(t.defaultFeature), QString::fromUtf8("百度一下"));
}

} // namespace
} // namespace pv::shell::qt
