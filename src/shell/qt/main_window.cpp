#include "shell/qt/main_window.h"

#include "proxylist/proxy_table.h"
#include "shell/qt/filter_bar.h"
#include "shell/qt/proxy_list_view.h"
#include "shell/qt/proxy_table_model.h"
#include "shell/qt/qt_text.h"
#include "shell/qt/state_images.h"
#include "shell/qt/status_panes.h"
#include "shell/qt/window_language.h"
#include "shell/window_layout.h"
#include "text/program_texts.h"
#include "toolkit/control_names.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <optional>

namespace pv::shell::qt {

namespace {

QString ObjectName(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace

MainWindow::MainWindow(ProxyTableModel& model, toolkit::WindowHandlers handlers)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
    , handlers_(std::move(handlers))
    , model_(&model) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(
        model.Language().Shown(text::Texts().windowTitle + std::string(kCommunityGroupNumber)));
    setWindowIcon(DrawWindowIcon());
    // The first size is the smallest: every control has its place at it.
    setMinimumSize(kClientWidth, kClientHeight);
    resize(kClientWidth, kClientHeight);
    setAcceptDrops(true);
    // The desktop's font family, at the size the fixed layout was drawn for: larger sizes,
    // which some desktops default to, would clip captions such as the check box's.
    QFont font = this->font();
    font.setPixelSize(kFontPixelSize);
    setFont(font);

    std::vector<QWidget*> tabStops;
    for (const ControlLayout& layout : MainWindowControls()) {
        QWidget* parent = this;
        if (!layout.parent.empty()) {
            parent = Control(layout.parent);
        }
        QWidget* control = layout.kind == ControlKind::kList        ? MakeProxyList(model, parent)
                           : layout.kind == ControlKind::kStatusBar ? MakeStatusBar(layout)
                                                                    : MakeControl(layout, parent);
        if (control == nullptr) {
            continue; // the file dialog is made when it is shown
        }
        control->setObjectName(ObjectName(layout.name));
        control->setGeometry(layout.x, layout.y, layout.width, layout.height);
        if (auto* label = qobject_cast<QLabel*>(control);
            label != nullptr && layout.kind == ControlKind::kLabel) {
            FitCaption(*label);
        }
        layouts_.push_back(layout);
        control->setEnabled(layout.enabled);
        controls_.emplace(std::string(layout.name), control);
        if (control->focusPolicy() & Qt::TabFocus) {
            tabStops.push_back(control);
        }
    }
    for (std::size_t i = 1; i < tabStops.size(); ++i) {
        setTabOrder(tabStops[i - 1], tabStops[i]);
    }
    defaultMenuChoices_ = MenuChoices();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // What reaches the window was not taken by a control: an edit box takes its own pastes,
    // so a paste here is a list.
    if (event->matches(QKeySequence::Paste)) {
        PasteList();
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        SetFilterShown(!FilterShown());
        return;
    }
    QWidget::keyPressEvent(event);
}

QWidget* MainWindow::MakeProxyList(ProxyTableModel& model, QWidget* parent) {
    ProxyListView::WindowCommands commands;
    commands.filterShown = [this] { return FilterShown(); };
    commands.toggleFilter = [this] { SetFilterShown(!FilterShown()); };
    commands.restoreDefaults = [this] { emit RestoreDefaultsChosen(); };
    commands.runGoing = [this] { return RunGoing(); };
    listView_ = new class ProxyListView(model, handlers_, std::move(commands), parent);
    filterBar_ = new FilterBar(parent);
    filterBar_->hide();
    connect(filterBar_, &FilterBar::FilterChanged, this, &MainWindow::ApplyFilter);
    connect(&model, &QAbstractItemModel::modelReset, this, &MainWindow::ShowShownCount);
    connect(&model, &QAbstractItemModel::rowsInserted, this, &MainWindow::ShowShownCount);
    return listView_;
}

QTableView* MainWindow::ProxyListView() const {
    return listView_;
}

bool MainWindow::RunGoing() const {
    // The pause button is offered exactly while a run goes on.
    const QWidget* pause = Control(toolkit::kPauseResumeButton);
    return pause != nullptr && pause->isEnabled();
}

bool MainWindow::FilterShown() const {
    return filterBar_ != nullptr && !filterBar_->isHidden();
}

void MainWindow::SetFilterShown(bool shown) {
    if (filterBar_ == nullptr || shown == FilterShown()) {
        return;
    }
    filterBar_->setVisible(shown);
    LayOut();
    if (shown) {
        filterBar_->findChild<QLineEdit*>(QStringLiteral("FilterText"))->setFocus();
    }
    // A hidden bar filters nothing; shown again, it filters as it reads.
    ApplyFilter();
}

void MainWindow::ApplyFilter() {
    const proxylist::RowFilter filter =
        FilterShown() ? filterBar_->Filter() : proxylist::RowFilter{};
    if (!(filter == model_->Filter())) {
        model_->SetSortAndFilter(model_->Sort(), filter);
    }
    ShowShownCount();
}

void MainWindow::ShowShownCount() {
    if (statusPanes_ != nullptr) {
        statusPanes_->SetShownCount(model_->Filter().Active() ? model_->rowCount() : -1);
    }
}

void MainWindow::OnRunEnded() {
    model_->Reorder();
}

void MainWindow::RestoreDefaults() {
    for (const ControlLayout& layout : layouts_) {
        if (auto* edit = qobject_cast<QLineEdit*>(Control(layout.name))) {
            edit->setText(ToQString(layout.text));
            edit->setCursorPosition(0);
        } else if (auto* check = qobject_cast<QCheckBox*>(Control(layout.name))) {
            check->setChecked(layout.checked);
        }
    }
    ChooseInMenus(defaultMenuChoices_);
    SetFilterShown(false);
    filterBar_->SetFilter({});
    listView_->SetSort({});
    listView_->SetDefaultColumnWidths();
    showNormal();
    resize(kClientWidth, kClientHeight);
    CentreOnScreen();
    ApplyFilter();
}

void MainWindow::CentreOnScreen() {
    // The outer frame is known once the window is shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize outer = frameGeometry().size();
        move(area.x() + (area.width() - outer.width()) / 2,
             area.y() + (area.height() - outer.height()) / 2);
    }
}

std::map<std::string, std::string> MainWindow::MenuChoices() const {
    std::map<std::string, std::string> chosen;
    for (const toolkit::ListMenu& group : handlers_.listMenus) {
        for (const toolkit::ListMenuChoice& choice : group.choices) {
            if (choice.current && choice.current()) {
                chosen[group.title] = choice.text;
            }
        }
    }
    return chosen;
}

void MainWindow::ChooseInMenus(const std::map<std::string, std::string>& choices) {
    for (const toolkit::ListMenu& group : handlers_.listMenus) {
        const auto wanted = choices.find(group.title);
        if (wanted == choices.end()) {
            continue;
        }
        for (const toolkit::ListMenuChoice& choice : group.choices) {
            if (choice.text == wanted->second && choice.choose) {
                choice.choose();
            }
        }
    }
    listView_->ShowMenuChoices();
}

void MainWindow::PasteList() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty() || !handlers_.pasteText) {
        return;
    }
    // A copy: the handler serves messages while it runs.
    const auto paste = handlers_.pasteText;
    paste(FromQString(text));
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    const bool files =
        !urls.isEmpty() &&
        std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    if (files && handlers_.dropFiles) {
        event->acceptProposedAction();
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
        }
    }
    if (paths.empty() || !handlers_.dropFiles) {
        return;
    }
    event->acceptProposedAction();
    // Not within the drop: the handler shows a box and serves messages, which the drag's
    // own handling must not wait for.
    QTimer::singleShot(0, this, [this, paths = std::move(paths)] {
        if (!closing_ && handlers_.dropFiles) {
            const auto drop = handlers_.dropFiles;
            drop(paths);
        }
    });
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void MainWindow::LayOut() {
    const int extraWidth = std::max(0, width() - kClientWidth);
    const int extraHeight = std::max(0, height() - kClientHeight);
    for (const ControlLayout& first : layouts_) {
        QWidget* control = Control(first.name);
        if (control == nullptr) {
            continue;
        }
        const ControlLayout layout = StretchedLayout(first, extraWidth, extraHeight);
        QRect place(layout.x, layout.y, layout.width, layout.height);
        if (control == listView_ && FilterShown()) {
            filterBar_->setGeometry(place.x(), place.y(), place.width(), FilterBar::kHeight);
            place.setTop(place.top() + FilterBar::kHeight + 2);
        }
        const bool widthChanged = control->width() != place.width();
        control->setGeometry(place);
        if (control == statusPanes_ && widthChanged) {
            statusPanes_->Fit();
        }
    }
}

void MainWindow::FitNumberColumn() {
    const QAbstractItemModel* model = listView_->model();
    const int rows = model->rowCount();
    if (rows == 0) {
        return;
    }
    // Rows are numbered as they are appended, so the list's last row holds the largest number,
    // wherever a sort or a filter shows it (or hides it). The delegate measures a shown cell as
    // the view paints it (state image, number and margins); the largest number's text takes the
    // place of that cell's own.
    const QModelIndex shown = model->index(rows - 1, proxylist::kNumberColumn);
    QStyleOptionViewItem option;
    option.initFrom(listView_);
    option.widget = listView_;
    const QFontMetrics metrics(option.font);
    const int widerBy =
        std::max(0, metrics.horizontalAdvance(model_->LargestNumberText()) -
                        metrics.horizontalAdvance(model->data(shown, Qt::DisplayRole).toString()));
    // The hint is exact to the pixel, while the grid line takes one and the text is laid out
    // in fractions of one, which would cut the last digit: room for both.
    constexpr int kGridAndRounding = 4;
    const int needed =
        listView_->itemDelegate()->sizeHint(option, shown).width() + widerBy + kGridAndRounding;
    QHeaderView* header = listView_->horizontalHeader();
    if (needed > header->sectionSize(proxylist::kNumberColumn)) {
        header->resizeSection(proxylist::kNumberColumn, needed);
    }
}

QWidget* MainWindow::MakeStatusBar(const ControlLayout& layout) {
    statusPanes_ = new StatusPanes(model_->Language(), layout.height, kFontPixelSize,
                                   kSmallestPaneFontPixelSize, this);
    return statusPanes_;
}

void MainWindow::SetPaneTexts(const std::vector<std::pair<int, QString>>& texts) {
    statusPanes_->SetTexts(texts);
}

QLabel* MainWindow::ShownPane() const {
    return statusPanes_->ShownPane();
}

QWidget* MainWindow::Control(std::string_view name) const {
    const auto it = controls_.find(name);
    return it == controls_.end() ? nullptr : it->second;
}

QLabel* MainWindow::Pane(int pane) const {
    return statusPanes_->Pane(pane);
}

void MainWindow::Click(std::string_view name) {
    const auto handler = handlers_.clicks.find(name);
    if (handler != handlers_.clicks.end() && handler->second) {
        // A copy: the handler serves messages while it runs.
        const std::function<void()> run = handler->second;
        run();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (std::exchange(closing_, true)) {
        return;
    }
    // The stop below serves messages for up to a second; a click in that time must not start
    // an import, a test or a run that the shut-down would then wait out.
    setEnabled(false);
    hide();
    if (handlers_.destroying) {
        handlers_.destroying();
    }
    emit Closed();
}

} // namespace pv::shell::qt
