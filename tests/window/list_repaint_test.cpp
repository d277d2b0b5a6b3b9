#include "shell/qt/main_window.h"
#include "shell/qt/proxy_table_model.h"
#include "shell/skin/embedded_skin.h"
#include "toolkit/control_names.h"
#include "window/qt_thread_pool_wait.h"
#include "window/window_fixture.h"

#include <QEvent>
#include <QImage>
#include <QScrollBar>
#include <QTableView>
#include <string>

#include <gtest/gtest.h>

namespace pv::shell::qt {
namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// The window as the user sees it, skinned, with more rows than the list shows at once.
class ListRepaintTest : public WindowTest {
protected:
    ListRepaintTest()
        : WindowTest(EmbeddedSkin()) {
        std::string list;
        for (int i = 0; i < 300; ++i) {
            list += "10.0.0." + std::to_string(i % 250) + ":" + std::to_string(1000 + i) + "\r\n";
        }
        testing_support::WriteBytes(File("list.txt"), list);
        AnswerFileDialog(File("list.txt"));
        Click(toolkit::kImportButton);
    }

    QTableView* List() const { return Window().ProxyListView(); }
};

// A run scrolls the list several times a second: only the list's rows and its scroll bar are
// repainted, not the frame and group box below the scroll bar.
TEST_F(ListRepaintTest, ScrollingRepaintsNeitherTheListsFrameNorItsGroupBox) {
    ASSERT_EQ(Rows(), 300);
    ASSERT_TRUE(WaitFor([&] { return List()->verticalScrollBar()->isVisible(); }));
    PaintCounter group(Find<QWidget>(toolkit::kProxyGroup));
    PaintCounter frame(List());
    PaintCounter scrollBar(List()->verticalScrollBar());
    for (const int row : {40, 120, 299}) {
        List()->scrollTo(toolkit_.Model().index(row, 0), QAbstractItemView::EnsureVisible);
        const int before = scrollBar.count;
        ASSERT_TRUE(WaitFor([&] { return scrollBar.count > before; })) << row;
    }
    EXPECT_EQ(group.count, 0);
    EXPECT_EQ(frame.count, 0);
}

TEST_F(ListRepaintTest, TheScrollBarRepaintsWithoutWaitingForQtsThreadPool) {
    ASSERT_TRUE(WaitFor([&] { return List()->verticalScrollBar()->isVisible(); }));
    EXPECT_FALSE(WaitsForQtsThreadPool([&] { List()->verticalScrollBar()->repaint(); }));
}

// The scroll bars fill their own background to be opaque; the style covers every pixel of
// theirs anyway, so the window looks as it would without.
TEST_F(ListRepaintTest, OpaqueScrollBarsLookAsBefore) {
    ASSERT_TRUE(WaitFor([&] { return List()->verticalScrollBar()->isVisible(); }));
    const QImage opaque = Window().grab().toImage();
    for (QScrollBar* bar : {List()->verticalScrollBar(), List()->horizontalScrollBar()}) {
        ASSERT_TRUE(bar->autoFillBackground());
        bar->setAutoFillBackground(false);
    }
    EXPECT_EQ(Window().grab().toImage(), opaque);
}

} // namespace
} // namespace pv::shell::qt
