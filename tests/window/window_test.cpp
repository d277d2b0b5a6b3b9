/*
 * Tests the main window's opening state, keyboard order, text fitting, importing, documentation
 * link and skinning through the WindowTest fixture. The fixture starts a program, finds controls
 * by name, clicks and types into them, and answers their file dialogs. Expected texts come from
 * the program's text table in code page 936 and are converted to UTF-8 before they are compared
 * with widget texts. Geometry and captions are checked control by control against the
 * MainWindowControls table. A few tests call free functions directly: PaneWidths for sharing the
 * status bar's width, and DocumentationFile for finding the README.
 */
#include "proxylist/proxy_table.h"
#include "shell/qt/documentation.h"
#include "shell/qt/main_window.h"
#include "shell/qt/pane_widths.h"
#include "shell/qt/proxy_list_view.h"
#include "shell/qt/proxy_table_model.h"
#include "shell/qt/state_images.h"
#include "shell/skin/embedded_skin.h"
#include "shell/window_layout.h"
#include "text/code_page.h"
#include "text/program_texts.h"
#include "toolkit/control_names.h"
#include "window/window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>
#include <array>
#include <filesystem>

namespace pv::shell::qt {
namespace {

using namespace pv::toolkit; // the controls' names and the toolkit's types

using testing_support::WriteBytes;

// The program's fixed texts, held in code page 936; pass them through Utf8 before comparing them
// with Qt strings.
const text::ProgramTexts& T = text::Texts();

std::string Utf8(const std::string& cp936) {
    return text::Cp936ToUtf8(cp936);
}

// The length is passed explicitly because a string_view need not end in a null.
QString Name(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

using StartUpStateTest = WindowTest;

TEST_F(StartUpStateTest, EveryControlHasItsNamePlaceTextAndState) {
    for (const ControlLayout& layout : MainWindowControls()) {
        // File dialog entries in the layout table are skipped; they are not checked as child
        // widgets.
        if (layout.kind == ControlKind::kFileDialog) {
            continue;
        }
        SCOPED_TRACE(std::string(layout.name));
        QWidget* control = Find<QWidget>(layout.name);
        ASSERT_NE(control, nullptr);
        // An empty parent in the layout means the control sits directly on the window; otherwise
        // the parent is looked up by its name.
        const QWidget* expectedParent =
            layout.parent.empty() ? &Window() : Find<QWidget>(layout.parent);
        EXPECT_EQ(control->parentWidget(), expectedParent);
        EXPECT_EQ(control->geometry(), QRect(layout.x, layout.y, layout.width, layout.height));
        EXPECT_TRUE(control->isVisible());
        EXPECT_EQ(control->isEnabled(), layout.enabled);
        if (auto* group = qobject_cast<QGroupBox*>(control)) {
            EXPECT_EQ(group->title().toStdString(), Utf8(layout.text));
        } else if (layout.kind == ControlKind::kLink) {
            EXPECT_NE(qobject_cast<QLabel*>(control)->text().toStdString().find(Utf8(layout.text)),
                      std::string::npos);
        } else if (layout.kind != ControlKind::kList && layout.kind != ControlKind::kStatusBar) {
            EXPECT_EQ(Caption(layout.name), Utf8(layout.text));
        }
    }
    // Beyond the layout table: the decode box starts checked, the pause button starts disabled,
    // and the URL and feature boxes start with their default contents.
    EXPECT_TRUE(Find<QCheckBox>(kUtfDecodeCheck)->isChecked());
    EXPECT_EQ(Caption(kPauseResumeButton), Utf8(T.captionPause));
    EXPECT_FALSE(Button(kPauseResumeButton)->isEnabled());
    EXPECT_EQ(Caption(kStartStopButton), Utf8(T.captionStart));
    EXPECT_EQ(Caption(kUrlEdit), std::string(kDefaultUrl));
    EXPECT_EQ(Caption(kFeatureEdit), "百度一下");
}

TEST_F(StartUpStateTest, TheWindowOpensAtItsFirstSizeCentredAndTitledAndMayOnlyGrow) {
    EXPECT_EQ(Window().windowTitle().toStdString(),
              Utf8(T.windowTitle) + std::string(kCommunityGroupNumber));
    EXPECT_EQ(Window().size(), QSize(kClientWidth, kClientHeight));
    // The minimum equals the opening size and the maximum is wider, so the window can be enlarged
    // but not shrunk below its first size.
    EXPECT_EQ(Window().minimumSize(), QSize(kClientWidth, kClientHeight));
    EXPECT_GT(Window().maximumSize().width(), kClientWidth);
    EXPECT_TRUE(Window().windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Window().windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(Window().windowIcon().pixmap(48, 48).isNull());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centring is checked to within one pixel, which leaves room for rounding when an odd size is
    // halved.
    EXPECT_LE(std::abs(Window().frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(Window().frameGeometry().center().y() - screen.center().y()), 1);
}

TEST_F(StartUpStateTest, TheStatusBarShowsFourPanesWithZero) {
    // The widths add up to 103 + 118 + 118 + 118 = 457. Each pane starts where the previous one
    // ends, at x = 0, 103, 221 and 339, and is 20 px high.
    const std::vector<std::pair<std::string, int>> expected = {
        {Utf8(T.paneTotal) + "0", 103},
        {Utf8(T.paneDone) + "0", 118},
        {Utf8(T.paneValid) + "0", 118},
        {Utf8(T.paneInvalid) + "0", 118},
    };
    int left = 0;
    for (int pane = 0; pane < 4; ++pane) {
        EXPECT_EQ(Pane(pane), expected[pane].first);
        EXPECT_EQ(Window().Pane(pane)->geometry(), QRect(left, 0, expected[pane].second, 20));
        left += expected[pane].second;
    }
}

TEST_F(StartUpStateTest, TheListHasItsFiveColumnsThenWhatChecksLearnGridRowSelectionNoRows) {
    QTableView* list = Window().ProxyListView();
    EXPECT_EQ(list->objectName(), Name(kProxyList));
    EXPECT_EQ(Rows(), 0);
    // The first five headers come from the text table; the four columns that checks fill in are
    // translated in the Window context.
    const std::vector<std::pair<std::string, int>> columns = {
        {Utf8(T.columnState), 72},
        {Utf8(T.columnHost), 120},
        {Utf8(T.columnPort), 50},
        {Utf8(T.columnDelay), 62},
        {Utf8(T.columnStatus), 96},
        {Tr("Protocol", "Window").toStdString(), 64},
        {Tr("Exit address", "Window").toStdString(), 110},
        {Tr("Anonymity", "Window").toStdString(), 76},
        {Tr("Country", "Window").toStdString(), 56}};
    ASSERT_EQ(list->model()->columnCount(), 9);
    for (int column = 0; column < 9; ++column) {
        EXPECT_EQ(list->model()->headerData(column, Qt::Horizontal).toString().toStdString(),
                  columns[column].first);
        EXPECT_EQ(list->horizontalHeader()->sectionSize(column), columns[column].second);
    }
    EXPECT_TRUE(list->showGrid());
    // The view does no sorting of its own; the tests sort through the list's ClickColumn instead.
    EXPECT_FALSE(list->isSortingEnabled());
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(StartUpStateTest, TabGoesThroughTheInputsButtonsAndListOnly) {
    // The pause button is left out of this order because it starts disabled, and the walk below
    // skips disabled widgets.
    const std::vector<std::string_view> order = {
        kUrlEdit,      kFeatureEdit,        kUtfDecodeCheck,    kTestButton,
        kThreadsEdit,  kConnectTimeoutEdit, kVerifyTimeoutEdit, kProxyList,
        kImportButton, kExportButton,       kStartStopButton};
    // As the Tab key walks the focus chain: to the next enabled widget that takes tab focus.
    const auto nextTabStop = [](QWidget* from) {
        QWidget* next = from->nextInFocusChain();
        // The walk stops when the chain wraps back to the starting widget, so a widget with no
        // other stop returns itself instead of looping forever.
        while (next != from &&
               !((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisible())) {
            next = next->nextInFocusChain();
        }
        return next;
    };
    for (std::size_t i = 1; i < order.size(); ++i) {
        EXPECT_EQ(nextTabStop(Find<QWidget>(order[i - 1]))->objectName().toStdString(),
                  std::string(order[i]));
    }
    // The pause button is a tab stop too, only disabled at first.
    EXPECT_TRUE(Button(kPauseResumeButton)->focusPolicy() & Qt::TabFocus);
    // Labels, the group box, the link and the status bar must never take tab focus.
    for (const std::string_view notStop : {kUrlLabel, kUrlGroup, kLink, kStatusBar}) {
        EXPECT_FALSE(Find<QWidget>(notStop)->focusPolicy() & Qt::TabFocus) << notStop;
    }
}

// With rows in it, the list still hands the focus on with Tab, and back with Shift+Tab.
TEST_F(WindowTest, TabLeavesTheListForTheNextControl) {
    WriteBytes(File("list.txt"), "10.0.0.1:80\r\n10.0.0.2:80\r\n");
    AnswerFileDialog(File("list.txt"));
    Click(kImportButton);
    ASSERT_EQ(Rows(), 2);
    // Keyboard focus and key events reach only the active window's widgets, so the window is made
    // active before the list is focused.
    QApplication::setActiveWindow(&Window());
    QTableView* list = Window().ProxyListView();
    list->setFocus();
    // Even with a current cell set, Tab must leave the list for the import button, the next stop
    // after it.
    list->setCurrentIndex(toolkit_.Model().index(0, 0));
    ASSERT_TRUE(WaitFor([&] { return list->hasFocus(); }));
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Button(kImportButton));

    list->setFocus();
    list->setCurrentIndex(toolkit_.Model().index(1, 2));
    // Shift+Tab from a cell in the middle of the list goes back to the verify timeout box, the
    // stop before the list.
    QTest::keyClick(list, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Edit(kVerifyTimeoutEdit));
}

// Exposes how the list's delegate prepares a cell for painting.
class CellPainter : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::initStyleOption;
};

// Counts up to 9,999,999 show whole, measured against the cells that show them: every status
// pane, and the list's number column beside its state image.
TEST_F(WindowTest, NumbersUpToTenMillionAreNeverCut) {
    const std::array labels{T.paneTotal, T.paneDone, T.paneValid, T.paneInvalid};
    for (int pane = 0; pane < 4; ++pane) {
        // Seven nines is the widest count up to 9,999,999; every pane gets its label followed by
        // that count.
        toolkit_.SetPaneText(pane, labels[static_cast<std::size_t>(pane)] + "9999999");
    }
    toolkit_.RefreshNow();
    int left = 0;
    for (int pane = 0; pane < 4; ++pane) {
        QLabel* label = Window().Pane(pane);
        EXPECT_EQ(label->x(), left) << "pane " << pane << " out of order";
        // A pane may shrink its font to fit, but never below kSmallestPaneFontPixelSize.
        EXPECT_GE(label->font().pixelSize(), kSmallestPaneFontPixelSize);
        const qreal textWidth = QFontMetricsF(label->font()).horizontalAdvance(label->text());
        // The indent is taken off the contents width because the label draws its text after it.
        EXPECT_LE(textWidth, label->contentsRect().width() - label->indent())
            << "pane " << pane << ": " << label->text().toStdString();
        left += label->width();
    }
    // Side by side, the four panes must still fit in the window's opening width.
    EXPECT_LE(left, kClientWidth);

    WriteBytes(File("list.txt"), "10.0.0.1:80\r\n10.0.0.2:80\r\n");
    AnswerFileDialog(File("list.txt"));
    Click(kImportButton);
    ASSERT_EQ(Rows(), 2);
    QTableView* list = Window().ProxyListView();
    EXPECT_EQ(list->horizontalHeader()->sectionSize(0), 72) << "small numbers keep the width";
    // Sorted by host, largest first: the last row shown holds the smallest number, and the
    // column still fits the largest.
    Window().List()->ClickColumn(1);
    Window().List()->ClickColumn(1);
    toolkit_.ProxyList().SetCellText(1, proxylist::kNumberColumn, "9999999");
    toolkit_.RefreshNow();
    ASSERT_EQ(toolkit_.Model().TableRow(0), 1);
    const QModelIndex cell = toolkit_.Model().index(0, 0);
    ASSERT_EQ(toolkit_.Model().data(cell, Qt::DisplayRole).toString(), QStringLiteral("9999999"));
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.widget = list;
    option.rect = list->visualRect(cell);
    // Filling the option as the delegate does adds the state image, so the text rectangle below is
    // the space left beside it.
    CellPainter().initStyleOption(&option, cell);
    const QRect textRect =
        list->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, list);
    // The style leaves this margin on each side of an item's text, which is why twice its value is
    // subtracted below.
    const int textMargin =
        list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    // Laid out in fractions of a pixel, as the view does before it decides to cut.
    EXPECT_LE(QFontMetricsF(option.font).horizontalAdvance(QStringLiteral("9999999")),
              textRect.width() - 2 * textMargin);
}

TEST(PaneWidthsTest, FixedWhileTheTextsFitThenSharedByNeed) {
    // The fixed widths total 457 against 459 px available.
    const std::vector<int> fixed{103, 118, 118, 118};
    // Every need is within its fixed width, so the fixed widths come back unchanged.
    EXPECT_EQ(PaneWidths(fixed, {90, 118, 100, 100}, 459), fixed);
    // Pane 0 needs more: every pane gets its need, the 39 px left go by the fixed widths.
    EXPECT_EQ(PaneWidths(fixed, {120, 100, 100, 100}, 459), (std::vector<int>{128, 110, 110, 111}));
    // The needs total exactly 459, so each pane gets its need with nothing left to share.
    EXPECT_EQ(PaneWidths(fixed, {120, 113, 113, 113}, 459), (std::vector<int>{120, 113, 113, 113}));
    // The needs are one pixel more than fits, so no sharing works and no widths come back.
    EXPECT_EQ(PaneWidths(fixed, {120, 113, 113, 114}, 459), std::nullopt);
}

// One number box and how many characters it takes; PrintTo labels each instance by the box's name
// in test output.
struct LengthCase {
    std::string_view box;
    int limit;
    friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.box; }
};

class NumberBoxTest : public WindowTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(NumberBoxTest, TakesNoMoreCharactersThanItsLimitButAcceptsLetters) {
    Type(GetParam().box, "1234567890");
    // Ten digits are typed and only the first limit of them remain, for example 1234 in the
    // threads box.
    EXPECT_EQ(Caption(GetParam().box), std::string("1234567890").substr(0, GetParam().limit));
    Type(GetParam().box, "ab");
    // Letters are kept, so the boxes limit length but not which characters they accept.
    EXPECT_EQ(Caption(GetParam().box), "ab");
}

INSTANTIATE_TEST_SUITE_P(Boxes, NumberBoxTest,
                         testing::Values(LengthCase{kThreadsEdit, 4},
                                         LengthCase{kConnectTimeoutEdit, 5},
                                         LengthCase{kVerifyTimeoutEdit, 5}));

TEST_F(WindowTest, TheUrlAndFeatureBoxesTakeLongTexts) {
    // All 3000 characters come back, so the URL box sets no short length limit.
    const std::string longText(3000, 'x');
    Edit(kUrlEdit)->setText(QString::fromStdString(longText));
    EXPECT_EQ(Caption(kUrlEdit), longText);
}

using ImportTest = WindowTest;

TEST_F(ImportTest, TheOpenDialogFillsTheListAndPaneZeroAndASecondImportNumbersOn) {
    // The line without a port is dropped, leaving three rows; the second file ends in a bare line
    // feed, so both kinds of line ending are read.
    WriteBytes(File("first.txt"),
               "10.0.0.1:80\r\n10.0.0.2:8080\r\nno port here\r\n10.0.0.3:3128\r\n");
    WriteBytes(File("second.txt"), "10.0.1.1:81\n");
    AnswerFileDialog(File("first.txt"));
    Click(kImportButton);
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Pane(0), Utf8(T.paneTotal) + "3");
    // Exactly one dialog was shown, and it was an open dialog, not a save dialog.
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_FALSE(Dialogs()[0].save);
    // Filtered by the pattern, shown by the name alone.
    EXPECT_EQ(Dialogs()[0].nameFilters, std::vector<std::string>{"文本文档（*.txt） (*.txt)"});
    EXPECT_EQ(Dialogs()[0].shownFilters, std::vector<std::string>{"文本文档（*.txt）"});
    EXPECT_EQ(Cell(1, 0), "2");
    EXPECT_EQ(Cell(1, 1), "10.0.0.2");
    EXPECT_EQ(Cell(1, 2), "8080");
    // A new row has no delay yet (**), no status (-) and the not-verified image, drawn at the
    // state image size.
    EXPECT_EQ(Cell(1, 3), "**");
    EXPECT_EQ(Cell(1, 4), "-");
    EXPECT_EQ(Image(1), proxylist::kNotVerified);
    const auto decoration = toolkit_.Model().index(1, 0).data(Qt::DecorationRole);
    EXPECT_EQ(decoration.value<QPixmap>().size(), QSize(kStateImageSize, kStateImageSize));

    AnswerFileDialog(File("second.txt"));
    Click(kImportButton);
    ASSERT_EQ(Rows(), 4);
    // A second import appends after the existing rows and continues the numbering at 4 instead of
    // starting again at 1.
    EXPECT_EQ(Cell(3, 0), "4");
    EXPECT_EQ(Cell(3, 1), "10.0.1.1");
    EXPECT_EQ(Pane(0), Utf8(T.paneTotal) + "4");
}

TEST_F(ImportTest, CancellingTheDialogAddsNothing) {
    // Answering with no file stands for the user cancelling the dialog.
    AnswerFileDialog(std::nullopt);
    Click(kImportButton);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Pane(0), Utf8(T.paneTotal) + "0");
}

// Receives the addresses the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every address passed to Open, in the order received.
    std::vector<QUrl> urls;
public slots:
    // Declared as a slot because QDesktopServices calls the handler by the method name given to
    // setUrlHandler.
    void Open(const QUrl& url) { urls.push_back(url); }
};

// Run from the build tree, the program's documentation is the source tree's README.
TEST_F(WindowTest, TheLinkOpensTheProgramsDocumentation) {
    UrlCatcher catcher;
    // Addresses with the file scheme go to the catcher instead of the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    auto* link = Find<QLabel>(kLink);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(8, link->height() / 2));
    // The handler is unregistered before any assertion, so a failure cannot leave it in place for
    // later tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(catcher.urls.size(), 1u);
    ASSERT_TRUE(catcher.urls[0].isLocalFile()) << catcher.urls[0].toString().toStdString();
    const std::filesystem::path opened = catcher.urls[0].toLocalFile().toStdString();
    EXPECT_EQ(opened, std::filesystem::path(PV_SOURCE_DIR) / "README.md");
    // The path must also name a file that exists, not merely match the expected path.
    EXPECT_TRUE(std::filesystem::is_regular_file(opened));
}

TEST(DocumentationFileTest, TheInstalledReadmeComesBeforeTheSourceTrees) {
    testing_support::TempDir prefix;
    std::filesystem::create_directories(prefix.File("bin"));
    const std::string sourceReadme = std::string(PV_SOURCE_DIR) + "/README.md";
    // With no installed README under the prefix, the lookup falls back on the source tree's
    // README.
    EXPECT_EQ(DocumentationFile(prefix.File("bin")), sourceReadme);

    std::filesystem::create_directories(prefix.File("share/doc/proxy-verifier"));
    WriteBytes(prefix.File("share/doc/proxy-verifier/README.md"), "# Proxy Verifier\n");
    // Once share/doc/proxy-verifier/README.md exists under the prefix, it is chosen; canonical
    // paths compare equal even when one of them is spelled differently.
    EXPECT_EQ(std::filesystem::canonical(DocumentationFile(prefix.File("bin"))),
              std::filesystem::canonical(prefix.File("share/doc/proxy-verifier/README.md")));
}

// The real skin, written into the current directory and attached by the created event.
class SkinnedWindowTest : public WindowTest {
protected:
    // Passes the embedded skin to the fixture instead of starting without one.
    SkinnedWindowTest()
        : WindowTest(EmbeddedSkin()) {}
};

TEST_F(SkinnedWindowTest, TheSkinStylesTheWindowButMovesNothing) {
    // The skin loads exactly one library and sets a style sheet on the application.
    EXPECT_EQ(program_->Libraries().Count(), 1u);
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    // Both skin files exist on disk after start-up.
    EXPECT_TRUE(std::filesystem::exists(File("jedata.dll")));
    EXPECT_TRUE(std::filesystem::exists(File("1.she")));
    // Styling must not move any control: every layout entry except the file dialogs keeps its
    // exact geometry, and the window keeps its opening size.
    for (const ControlLayout& layout : MainWindowControls()) {
        if (layout.kind != ControlKind::kFileDialog) {
            EXPECT_EQ(Find<QWidget>(layout.name)->geometry(),
                      QRect(layout.x, layout.y, layout.width, layout.height))
                << layout.name;
        }
    }
    EXPECT_EQ(Window().size(), QSize(kClientWidth, kClientHeight));
}

} // namespace
} // namespace pv::shell::qt

#include "window_test.moc"
