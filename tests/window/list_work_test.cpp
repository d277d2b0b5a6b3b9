/*
 * Drives the main window through sorting, filtering, editing, copying, pasting, dropping files,
 * importing from a URL, checking rows again and resizing, and compares the view's rows with the
 * list beneath it. HeldProxy is a loopback server whose handler blocks on a shared gate until
 * Release runs, so a test can catch a run midway. ListWorkTest adds helpers that act as the user
 * does: header clicks, selections, the filter bar's shortcut, and the list's context menu. Several
 * tests rely on rows staying in place while a run writes into them, with the sort and the filter
 * applying again only once the run ends.
 */
#include "proxylist/proxy_table.h"
#include "shell/qt/filter_bar.h"
#include "shell/qt/proxy_list_view.h"
#include "shell/qt/proxy_table_model.h"
#include "support/temp_dir.h"
#include "toolkit/control_names.h"
#include "window/run_window_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <future>

namespace pv::shell::qt {
namespace {

using namespace pv::toolkit; // the controls' names

// A proxy that holds every answer until the test lets them go, or ends.
class HeldProxy {
public:
    HeldProxy() = default;
    // Opens the gate before any member goes, so handler threads still blocked in gate_.wait() can
    // return.
    ~HeldProxy() { Release(); }
    HeldProxy(const HeldProxy&) = delete;
    HeldProxy& operator=(const HeldProxy&) = delete;

    // std::exchange makes the call idempotent: a promise's value may be set only once, and a
    // second set_value would throw.
    void Release() {
        if (!std::exchange(released_, true)) {
            release_.set_value();
        }
    }
    // Counts requests that reached the handler, including those still blocked at the gate.
    int Held() const { return held_.load(); }
    int Port() const { return server_.Port(); }

private:
    std::promise<void> release_;
    // A shared_future lets any number of handler threads wait on the same gate at once. It is
    // built from release_, which is declared just above it.
    std::shared_future<void> gate_ = release_.get_future().share();
    std::atomic<int> held_{0};
    bool released_ = false;
    // Last: it stops, and its connections end, before the gate goes.
    LoopbackHttpServer server_{[this](const auto&) {
        // Counted before the wait, so a test sees that a request has arrived while it is still
        // held.
        ++held_;
        gate_.wait();
        return Reply::Page(kFeaturePageUtf8);
    }};
};

// A window whose list the tests sort, filter, edit and check again.
class ListWorkTest : public RunWindowTest {
protected:
    // Keys reach the window's shortcuts as they do when the user types into it.
    ListWorkTest() { QApplication::setActiveWindow(&Window()); }

    // What an addition of rows says, in the window's language.
    static std::string Added(int added, int skipped, int unusable) {
        // The template goes through Tr, as the window's does, so the expected text matches in
        // whatever language the window uses.
        return Tr("Rows added: %1. Duplicates skipped: %2. Unusable lines: %3.")
            .arg(added)
            .arg(skipped)
            .arg(unusable)
            .toStdString();
    }

    // The rows as the view shows them, by their numbers.
    std::vector<std::string> Numbers() {
        std::vector<std::string> numbers;
        for (int row = 0; row < Rows(); ++row) {
            // Column 0 holds each row's number, read in the order the view shows the rows.
            numbers.push_back(Cell(row, 0));
        }
        return numbers;
    }
    void ClickHeader(int column) {
        QHeaderView* header = Window().ProxyListView()->horizontalHeader();
        // The click lands 10 pixels inside the section's left edge, halfway down the header.
        // sectionViewportPosition already accounts for any horizontal scroll.
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    }
    // Selects these rows of the view, as Ctrl+clicks would.
    void Select(const std::vector<int>& rows) {
        QTableView* list = Window().ProxyListView();
        // Clears first, so only the given rows end up selected.
        list->clearSelection();
        for (const int row : rows) {
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // Focus lets the Ctrl+C and Delete key clicks that follow reach the list.
        list->setFocus();
    }
    void ShowFilter() { QTest::keyClick(&Window(), Qt::Key_F, Qt::ControlModifier); }
    QLineEdit* FilterText() { return Window().findChild<QLineEdit*>(QStringLiteral("FilterText")); }
    QComboBox* FilterCombo(const char* name) {
        return Window().findChild<QComboBox*>(QString::fromLatin1(name));
    }
    // Opens the list's menu, as a right click does, and triggers the command that reads
    // `text`; in the submenu `group` when one is named. The menu closes after it.
    void TriggerInMenu(const std::string& text, const std::string& group = {}) {
        QTableView* list = Window().ProxyListView();
        // The signal is emitted directly instead of sending a right click; the window answers it
        // by building a menu named ListMenu under the list.
        emit list->customContextMenuRequested(QPoint(10, 10));
        // QPointer becomes null if the menu is deleted while the command runs.
        QPointer<QMenu> menu = list->findChild<QMenu*>(QStringLiteral("ListMenu"));
        ASSERT_NE(menu, nullptr);
        const QMenu* holder = menu;
        if (!group.empty()) {
            QAction* groupAction = MenuAction(menu, group);
            ASSERT_NE(groupAction, nullptr) << group;
            // From here on, holder is the submenu, so the text is looked up there.
            holder = groupAction->menu();
        }
        QAction* action = MenuAction(holder, text);
        ASSERT_NE(action, nullptr) << text;
        // A disabled action's trigger does nothing, so this makes a disabled command fail here and
        // not later.
        ASSERT_TRUE(action->isEnabled()) << text;
        action->trigger();
        // The command's box serves events, in which the closed menu may go.
        if (menu) {
            // Closed and scheduled for deletion, so the menu does not stay behind as a child of
            // the list when the next call looks one up.
            menu->close();
            menu->deleteLater();
        }
    }
    void RunAndWaitForReport() {
        // Counting beforehand makes the wait require a new message, not one left over from an
        // earlier run.
        const std::size_t before = Messages().size();
        Click(kStartStopButton);
        ASSERT_TRUE(WaitFor([&] { return Messages().size() > before && ReportShown() && Idle(); }))
            << testing::PrintToString(MessageTexts());
    }
};

TEST_F(ListWorkTest, AHeaderClickSortsByItsColumnAndASecondReversesIt) {
    Import({"10.0.0.10:8080", "9.9.9.9:80", "10.0.0.2:3128", "proxy.localhost:81"});
    proxylist::ProxyTable& table = toolkit_.ProxyList();
    // Results go to list rows 0, 2 and 3 (numbers 1, 3 and 4); number 2 stays unchecked.
    table.SetResult(0, "350", "ok", proxylist::kValid, proxylist::RowOutcome::kValid);
    table.SetResult(2, "90", "ok", proxylist::kValid, proxylist::RowOutcome::kValid);
    table.SetResult(3, "*/*", "bad", proxylist::kInvalid, proxylist::RowOutcome::kInvalid);
    struct Case {
        int column;
        std::vector<std::string> ascending;
        std::vector<std::string> descending;
    };
    const std::vector<Case> cases = {
        {1, {"2", "3", "1", "4"}, {"4", "1", "3", "2"}}, // by address, the name last
        {2, {"2", "4", "3", "1"}, {"1", "3", "4", "2"}}, // as numbers
        {3, {"3", "1", "2", "4"}, {"1", "3", "2", "4"}}, // without a delay last
        {4, {"1", "3", "4", "2"}, {"4", "1", "3", "2"}}, // unchecked last
        {0, {"1", "2", "3", "4"}, {"4", "3", "2", "1"}}, // the list's own order
    };
    for (const Case& sort : cases) {
        ClickHeader(sort.column);
        EXPECT_EQ(Numbers(), sort.ascending) << sort.column;
        EXPECT_EQ(Window().ProxyListView()->horizontalHeader()->sortIndicatorOrder(),
                  Qt::AscendingOrder);
        ClickHeader(sort.column);
        EXPECT_EQ(Numbers(), sort.descending) << sort.column;
    }
    // Exports keep the list's order whatever the view shows.
    AnswerFileDialog(File("all.txt"));
    // Answers the export's question with No, so every row is written.
    AnswerMessages(QuestionsWith(QMessageBox::No));
    Click(kExportButton);
    const std::string written = testing_support::ReadBytes(File("all.txt"));
    // The view's last order is column 0 descending, which would put number 4 first, so the written
    // file must start with number 1.
    EXPECT_TRUE(written.starts_with("10.0.0.10:8080----350")) << written;
}

TEST_F(ListWorkTest, RowsKeepTheirPlacesWhileARunWritesIntoThemAndReorderAtItsEnd) {
    HeldProxy slowProxy;
    const testing_support::RefusingLoopbackPort refusing;
    // The rows are: 1, held until released; 2, refused; 3, a proxy that serves the page.
    Import({Loopback(slowProxy.Port()), Loopback(refusing.Port()), Loopback(pageProxy_.Port())});
    ClickHeader(4); // by status: every row unchecked, so in the list's order
    ASSERT_EQ(Numbers(), (std::vector<std::string>{"1", "2", "3"}));
    Click(kStartStopButton);
    // A done count of 2 means the refused row and the page row are finished while number 1 is
    // still held.
    ASSERT_TRUE(WaitFor([&] { return slowProxy.Held() > 0 && Pane(1) == Utf8(T.paneDone) + "2"; }))
        << Pane(1);
    // Two results are in, in their own rows, and no row has moved.
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_NE(Cell(1, 4), "-");
    // The refused row has some failure status, not the unchecked "-".
    EXPECT_NE(Cell(1, 4), Utf8(T.statusValid));
    EXPECT_EQ(Cell(2, 4), Utf8(T.statusValid));
    EXPECT_EQ(Cell(0, 4), "-");
    slowProxy.Release();
    ASSERT_TRUE(WaitFor([&] { return ReportShown() && Idle(); }));
    // The run is over: the sort applies again, valid rows first.
    ASSERT_TRUE(WaitFor([&] {
        // Numbers 1 and 3 end valid and come first; the refused number 2 goes last.
        return Numbers() == std::vector<std::string>{"1", "3", "2"};
    })) << testing::PrintToString(Numbers());
    EXPECT_EQ(Cell(0, 4), Utf8(T.statusValid));
}

TEST_F(ListWorkTest, AFilteredListKeepsItsRowsWhileARunWritesIntoThemAndFiltersAtItsEnd) {
    HeldProxy slowProxy;
    const testing_support::RefusingLoopbackPort refusing;
    Import({Loopback(slowProxy.Port()), "localhost:" + std::to_string(refusing.Port()),
            Loopback(refusing.Port()), Loopback(pageProxy_.Port())});
    ShowFilter();
    QTest::keyClicks(FilterText(), QStringLiteral("127.0.0.1"));
    FilterCombo("FilterState")->setCurrentIndex(4); // not checked
    ASSERT_EQ(Numbers(), (std::vector<std::string>{"1", "3", "4"}));
    // The run checks every row, the hidden one too; the shown rows stay while they change.
    Click(kStartStopButton);
    // A done count of 3 includes the hidden number 2, so the run checks rows the filter hides.
    ASSERT_TRUE(WaitFor([&] { return slowProxy.Held() > 0 && Pane(1) == Utf8(T.paneDone) + "3"; }))
        << Pane(1);
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"1", "3", "4"}));
    // View row 2 is number 4, the page proxy.
    EXPECT_EQ(Cell(2, 4), Utf8(T.statusValid));
    slowProxy.Release();
    ASSERT_TRUE(WaitFor([&] { return ReportShown() && Idle(); }));
    // Over, the filter applies again: no row is left unchecked.
    ASSERT_TRUE(WaitFor([&] { return Rows() == 0; })) << testing::PrintToString(Numbers());
    // Even with nothing shown, the label stays up and reads 0.
    EXPECT_EQ(Window().ShownPane()->text(), Tr("%1 shown", "Window").arg(0));
    FilterCombo("FilterState")->setCurrentIndex(1); // valid
    // Number 3 was refused, so only numbers 1 and 4 are valid.
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"1", "4"}));
}

TEST_F(ListWorkTest, TheFilterBarCombinesItsPartsCountsTheShownRowsAndExportsThem) {
    Import({"10.0.0.1:80", "socks5://10.0.0.2:1080", "10.0.0.3:8080", "192.168.1.1:80"});
    proxylist::ProxyTable& table = toolkit_.ProxyList();
    table.SetResult(0, "100", "ok", proxylist::kValid, proxylist::RowOutcome::kValid);
    table.SetResult(1, "200", "ok", proxylist::kValid, proxylist::RowOutcome::kValid);
    table.SetResult(2, "*/*", "bad", proxylist::kInvalid, proxylist::RowOutcome::kTimeout);
    QLabel* shown = Window().ShownPane();
    // The count label stays hidden until the filter bar is up.
    EXPECT_TRUE(shown->isHidden());

    ShowFilter();
    ASSERT_TRUE(FilterText()->isVisible());
    QTest::keyClicks(FilterText(), QStringLiteral("10.0.0"));
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_FALSE(shown->isHidden());
    EXPECT_EQ(shown->text(), Tr("%1 shown", "Window").arg(3));
    FilterCombo("FilterState")->setCurrentIndex(1); // valid
    // Number 3 timed out, so the valid filter drops it.
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"1", "2"}));
    FilterCombo("FilterProtocol")->setCurrentText(QStringLiteral("SOCKS5"));
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"2"}));
    EXPECT_EQ(shown->text(), Tr("%1 shown", "Window").arg(1));
    FilterCombo("FilterProtocol")->setCurrentIndex(0);
    FilterCombo("FilterState")->setCurrentIndex(3); // time-out
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"3"}));
    FilterCombo("FilterState")->setCurrentIndex(0);

    // The shown rows, in the order shown, as every row is exported.
    ClickHeader(1);
    // The second click makes the order descending by address: numbers 3, 2, 1.
    ClickHeader(1);
    AnswerFileDialog(File("shown.txt"));
    TriggerInMenu("Export shown rows...");
    // The three shown rows are written in view order, each in the same line form a full export
    // uses.
    EXPECT_EQ(testing_support::ReadBytes(File("shown.txt")),
              "10.0.0.3:8080----*/*----bad\r\nsocks5://10.0.0.2:1080----200----ok\r\n"
              "10.0.0.1:80----100----ok\r\n");

    // Rows imported meanwhile follow the shown ones if they pass.
    Import({"10.0.0.9:80", "172.16.0.1:80"});
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"3", "2", "1", "5"}));
    // Hidden, the bar filters nothing; the sort stays.
    ShowFilter();
    EXPECT_TRUE(shown->isHidden());
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"4", "6", "5", "3", "2", "1"}));
}

TEST_F(ListWorkTest, PasteDropAndSeveralFilesAddRowsAndSayWhatWasSkipped) {
    Import({"10.0.0.1:80"});
    AnswerMessages([](const SeenMessage&) { return QMessageBox::Ok; });
    QGuiApplication::clipboard()->setText(
        QStringLiteral("10.0.0.2:80\r\nnot a proxy\n\nsocks5://u:p@10.0.0.3:1080\n10.0.0.1:80\n"));
    Window().ProxyListView()->setFocus();
    QTest::keyClick(Window().ProxyListView(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(Rows(), 4);
    EXPECT_EQ(Messages().back().text, Added(3, 0, 1));
    EXPECT_EQ(Pane(0), Utf8(T.paneTotal) + "4");
    // The address column shows the user name but not the password.
    EXPECT_EQ(Cell(2, 1), "socks5://u@10.0.0.3");

    // From here on, proxies the list has are skipped.
    TriggerInMenu("Skip it", "Importing a proxy the list has");
    testing_support::WriteBytes(File("a.txt"), "10.0.0.4:80\n10.0.0.2:80\n10.0.0.4:80\n");
    testing_support::WriteBytes(File("b.txt"), "10.0.0.5:80\ngarbage\n10.0.0.1:80\n");
    AnswerFileDialogWithFiles({File("a.txt"), File("b.txt")});
    Click(kImportButton);
    EXPECT_EQ(Messages().back().text, Added(2, 3, 1));
    EXPECT_EQ(Rows(), 6);
    EXPECT_EQ(Cell(4, 1), "10.0.0.4");
    EXPECT_EQ(Cell(5, 1), "10.0.0.5");

    // Files dropped on the window.
    testing_support::WriteBytes(File("c.txt"), "10.0.0.6:80\n10.0.0.5:80\n");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(File("c.txt")))});
    QDragEnterEvent enter(QPoint(200, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&Window(), &enter);
    // A drop reaches the window only after it has accepted the drag's enter event.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(200, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&Window(), &drop);
    // The import after a drop is waited for, because it does not have to finish inside sendEvent.
    ASSERT_TRUE(WaitFor([&] { return Messages().back().text == Added(1, 1, 0); }))
        << Messages().back().text;
    EXPECT_EQ(Rows(), 7);
}

TEST_F(ListWorkTest, ImportFromAUrlAsksForItFetchesThePageAndAddsItsProxies) {
    LoopbackHttpServer site([](const testing_support::RecordedRequest& request) {
        if (request.requestLine.starts_with("GET /gone ")) {
            return Reply::Page("gone", {}, 404, "Not Found");
        }
        // The port is given once as a number and once as a string; a type of socks5 becomes the
        // address's scheme.
        return Reply::Page(R"({"proxies": [{"ip": "10.0.0.1", "port": 80, "type": "socks5"},
                                            {"ip": "10.0.0.2", "port": "8080"}]})");
    });
    AnswerMessages([](const SeenMessage&) { return QMessageBox::Ok; });
    AnswerQuestion(site.Url("/api"));
    TriggerInMenu("Import from a URL...");
    ASSERT_TRUE(WaitFor([&] { return !Messages().empty(); }));
    EXPECT_EQ(Messages().back().text, Added(2, 0, 0));
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(0, 1), "socks5://10.0.0.1");
    EXPECT_EQ(Cell(1, 1), "10.0.0.2");
    ASSERT_EQ(Questions().size(), 1U);
    EXPECT_EQ(Questions()[0].label,
              Tr("The URL of a proxy list (http:// or https://):").toStdString());
    // The question is modal: the window takes no input while it waits.
    EXPECT_FALSE(Questions()[0].windowTookInput) << "the window waits for the answer";

    AnswerQuestion(site.Url("/gone"));
    TriggerInMenu("Import from a URL...");
    ASSERT_TRUE(WaitFor([&] { return Messages().size() == 2; }));
    EXPECT_EQ(Questions().back().initial, site.Url("/api")) << "the last URL is offered";
    EXPECT_EQ(Messages().back().text, Tr("The list could not be fetched: %1.")
                                          .arg(QStringLiteral("answered 404 Not Found"))
                                          .toStdString());
    // A failed fetch leaves the two rows from before.
    EXPECT_EQ(Rows(), 2);
}

TEST_F(ListWorkTest, DeleteRemovesTheSelectedRowsAndCopyTakesThemAsExportLines) {
    Import({"10.0.0.1:80", "10.0.0.2:80", "10.0.0.3:80", "10.0.0.4:80", "10.0.0.2:80"});
    toolkit_.ProxyList().SetResult(2, "120", T.statusValid, proxylist::kValid,
                                   proxylist::RowOutcome::kValid);
    ClickHeader(1);
    // Numbers 2 and 5 are the same address; the view shows 4, 3, 2, 5, 1, so view rows 1 and 4 are
    // numbers 3 and 1.
    ClickHeader(1); // 4, 3, 2, 2, 1 by host, descending
    Select({1, 4});
    QTest::keyClick(Window().ProxyListView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "10.0.0.1:80----**-----\r\n10.0.0.3:80----120----" + Utf8(T.statusValid) + "\r\n");
    QTest::keyClick(Window().ProxyListView(), Qt::Key_Delete);
    // The rows left move up and are numbered by their new places; the sort stays.
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"2", "1", "3"}));
    EXPECT_EQ(Cell(0, 1), "10.0.0.4");
    EXPECT_EQ(Pane(0), Utf8(T.paneTotal) + "3");
    EXPECT_EQ(toolkit_.ProxyList().GetCellText(2, 1), "10.0.0.2");

    TriggerInMenu("Remove duplicates");
    EXPECT_EQ(Messages().back().text, Tr("Duplicate rows removed: %1.").arg(1).toStdString());
    EXPECT_EQ(Rows(), 2);
}

TEST_F(ListWorkTest, CheckAgainChecksOnlyTheChosenRowsAndCountsThem) {
    // Fails its first request and serves the page after that.
    std::atomic<int> flakyRequests{0};
    LoopbackHttpServer flaky{[&flakyRequests](const auto&) {
        // fetch_add returns the old count, so only the very first request gets a reset.
        return flakyRequests.fetch_add(1) == 0 ? Reply::Reset() : Reply::Page(kFeaturePageUtf8);
    }};
    Import({Loopback(pageProxy_.Port()), Loopback(flaky.Port()), Loopback(wrongPageProxy_.Port())});
    RunAndWaitForReport();
    ASSERT_EQ(Cell(1, 4), Utf8(T.statusTimeout)); // its connection was reset
    ASSERT_EQ(Cell(2, 4), Utf8(T.statusInvalid));
    const std::string firstDelay = Cell(0, 3);
    const std::size_t pageRequests = pageProxy_.Requests().size();

    // Only rows 1 and 2 failed, so exactly two rows are checked this time.
    TriggerInMenu("Check failed rows again");
    ASSERT_TRUE(WaitFor([&] { return Idle() && Pane(1) == Utf8(T.paneDone) + "2"; })) << Pane(1);
    EXPECT_EQ(Cell(1, 4), Utf8(T.statusValid));
    EXPECT_EQ(Cell(2, 4), Utf8(T.statusInvalid));
    // The panes count only this run's rows: the flaky one is now valid and the wrong page is still
    // invalid.
    EXPECT_EQ(Pane(2), Utf8(T.paneValid) + "1");
    EXPECT_EQ(Pane(3), Utf8(T.paneInvalid) + "1");
    // The valid row was left as it was.
    EXPECT_EQ(pageProxy_.Requests().size(), pageRequests);
    EXPECT_EQ(Cell(0, 3), firstDelay);

    Select({2});
    const int flakyBefore = flakyRequests.load();
    TriggerInMenu("Check selected rows again");
    ASSERT_TRUE(WaitFor([&] { return Idle() && Pane(1) == Utf8(T.paneDone) + "1"; })) << Pane(1);
    EXPECT_EQ(Pane(3), Utf8(T.paneInvalid) + "1");
    // Only the selected wrong-page row is checked: neither the flaky server nor the page proxy
    // gets another request.
    EXPECT_EQ(flakyRequests.load(), flakyBefore);
    EXPECT_EQ(pageProxy_.Requests().size(), pageRequests);
}

TEST_F(ListWorkTest, TheWindowGrowsWithTheListAndKeepsTheButtonsBelowIt) {
    Window().resize(kClientWidth + 300, kClientHeight + 200);
    QCoreApplication::processEvents();
    QWidget* group = Find<QWidget>(kProxyGroup);
    // The list's group grows by exactly as much as the window.
    EXPECT_EQ(group->size(), QSize(439 + 300, 244 + 200));
    EXPECT_EQ(Window().ProxyListView()->size(), QSize(422 + 300, 217 + 200));
    // The button keeps its x position and moves down by the window's added height.
    EXPECT_EQ(Find<QWidget>(kStartStopButton)->pos(), QPoint(303, 416 + 200));
    // The URL field keeps both its place and its size.
    EXPECT_EQ(Find<QWidget>(kUrlEdit)->geometry(), QRect(100, 20, 314, 20));
    EXPECT_EQ(Find<QWidget>(kStatusBar)->geometry(), QRect(0, 455 + 200, 459 + 300, 20));
    // The filter bar takes its room from the list.
    ShowFilter();
    // The filter bar's height, plus 2 pixels, comes off the list.
    EXPECT_EQ(Window().ProxyListView()->height(), 217 + 200 - FilterBar::kHeight - 2);
    EXPECT_EQ(Window().Filters()->width(), 422 + 300);
}

} // namespace
} // namespace pv::shell::qt
