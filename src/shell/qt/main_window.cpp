#include "shell/qt/main_window.h"

#include "proxylist/proxy_table.h"
#include "shell/qt/banded_paint_style.h"
#include "shell/qt/documentation.h"
#include "shell/qt/pane_widths.h"
#include "shell/qt/proxy_table_model.h"
#include "shell/qt/qt_text.h"
#include "shell/qt/state_images.h"
#include "shell/window_layout.h"
#include "text/program_texts.h"
#include "toolkit/control_names.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QUrl>
#include <limits>
#include <optional>

namespace pv::shell::qt {

namespace {

constexpr std::array kColumnWidths{72, 120, 50, 62, 96};

QString ObjectName(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// The hyperlink label leads to the program's own documentation.
QString LinkHtml(const QString& caption) {
    const std::string file =
        DocumentationFile(QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString());
    const QUrl target = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(file)));
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(QString::fromUtf8(target.toEncoded()).toHtmlEscaped(), caption.toHtmlEscaped());
}

} // namespace

MainWindow::MainWindow(ProxyTableModel& model, toolkit::WindowHandlers handlers)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , handlers_(std::move(handlers)) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(ToQString(text::Texts().windowTitle + std::string(kCommunityGroupNumber)));
    setWindowIcon(DrawWindowIcon());
    setFixedSize(kClientWidth, kClientHeight);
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
        control->setEnabled(layout.enabled);
        controls_.emplace(std::string(layout.name), control);
        if (control->focusPolicy() & Qt::TabFocus) {
            tabStops.push_back(control);
        }
    }
    for (std::size_t i = 1; i < tabStops.size(); ++i) {
        setTabOrder(tabStops[i - 1], tabStops[i]);
    }
}

QWidget* MainWindow::MakeControl(const ControlLayout& layout, QWidget* parent) {
    const QString text = ToQString(layout.text);
    switch (layout.kind) {
    case ControlKind::kGroupBox:
        return new QGroupBox(text, parent);
    case ControlKind::kLabel: {
        auto* label = new QLabel(text, parent);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    }
    case ControlKind::kEditBox: {
        auto* edit = new QLineEdit(text, parent);
        edit->setMaxLength(layout.maxLength > 0 ? layout.maxLength
                                                : std::numeric_limits<int>::max());
        edit->setAlignment(layout.alignment == TextAlignment::kCenter ? Qt::AlignCenter
                                                                      : Qt::AlignLeft);
        edit->setCursorPosition(0);
        return edit;
    }
    case ControlKind::kCheckBox: {
        auto* check = new QCheckBox(text, parent);
        check->setChecked(layout.checked);
        // The caption must fit the box's fixed width beside the indicator.
        check->setStyleSheet(QStringLiteral("QCheckBox { spacing: 2px; }"));
        return check;
    }
    case ControlKind::kButton: {
        auto* button = new QPushButton(text, parent);
        button->setAutoDefault(false);
        const std::string name(layout.name);
        connect(button, &QPushButton::clicked, this, [this, name] { Click(name); });
        return button;
    }
    case ControlKind::kLink: {
        auto* link = new QLabel(LinkHtml(text), parent);
        link->setTextFormat(Qt::RichText);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        link->setOpenExternalLinks(true);
        link->setFocusPolicy(Qt::NoFocus);
        link->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return link;
    }
    case ControlKind::kFileDialog:
    case ControlKind::kList:
    case ControlKind::kStatusBar:
        break;
    }
    return nullptr;
}

QTableView* MainWindow::MakeProxyList(ProxyTableModel& model, QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setModel(&model);
    view->setShowGrid(true);
    view->setSortingEnabled(false);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The list is one tab stop among the others: Tab leaves it instead of walking its cells.
    view->setTabKeyNavigation(false);
    view->setWordWrap(false);
    view->setIconSize(QSize(kStateImageSize, kStateImageSize));
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(
        std::max(kStateImageSize + 4, view->fontMetrics().height() + 4));
    QHeaderView* header = view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (std::size_t column = 0; column < kColumnWidths.size(); ++column) {
        header->resizeSection(static_cast<int>(column), kColumnWidths[column]);
    }
    // The list follows a run, so its scroll bar is repainted several times a second. Filling
    // its own background makes it opaque to the repaint, which then leaves the frame and group
    // box below it alone; and the tall vertical bar is drawn in bands (see BandedPaintStyle).
    for (QScrollBar* scrollBar : {view->verticalScrollBar(), view->horizontalScrollBar()}) {
        scrollBar->setAutoFillBackground(true);
    }
    auto* scrollBarStyle = new BandedPaintStyle();
    scrollBarStyle->setParent(view);
    view->verticalScrollBar()->setStyle(scrollBarStyle);
    listView_ = view;
    model_ = &model;
    if (!handlers_.listMenus.empty() || !handlers_.listActions.empty()) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, &MainWindow::ShowListMenu);
        ShowListMenuChoice();
    }
    return view;
}

void MainWindow::ShowListMenu(const QPoint& position) {
    auto* menu = new QMenu(listView_);
    menu->setObjectName(QStringLiteral("ListMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const toolkit::ListMenu& choices : handlers_.listMenus) {
        QMenu* group = menu->addMenu(ToQString(choices.title));
        auto* exclusive = new QActionGroup(group);
        for (const toolkit::ListMenuChoice& choice : choices.choices) {
            QAction* action = group->addAction(ToQString(choice.text));
            action->setCheckable(true);
            action->setChecked(choice.current && choice.current());
            exclusive->addAction(action);
            connect(action, &QAction::triggered, this, [this, choose = choice.choose] {
                if (choose) {
                    choose();
                }
                ShowListMenuChoice();
            });
        }
    }
    for (const toolkit::ListMenuAction& command : handlers_.listActions) {
        QAction* action = menu->addAction(ToQString(command.text));
        connect(action, &QAction::triggered, this, [run = command.run] {
            if (run) {
                run();
            }
        });
    }
    // Not exec: the menu must not hold the UI thread in a loop of its own, where the
    // toolkit's calls from other threads would wait on it.
    menu->popup(listView_->viewport()->mapToGlobal(position));
}

void MainWindow::ShowListMenuChoice() {
    QStringList lines;
    for (const toolkit::ListMenu& group : handlers_.listMenus) {
        for (const toolkit::ListMenuChoice& choice : group.choices) {
            if (choice.current && choice.current()) {
                lines << ToQString(group.title) + QStringLiteral(": ") + ToQString(choice.text);
                break;
            }
        }
    }
    model_->SetHeaderToolTip(lines.join(QLatin1Char('\n')));
}

QWidget* MainWindow::MakeStatusBar(const ControlLayout& layout) {
    auto* bar = new QWidget(this);
    int left = 0;
    const std::vector<StatusPaneLayout> panes = MainWindowStatusPanes();
    for (std::size_t i = 0; i < panes.size() && i < panes_.size(); ++i) {
        auto* pane = new QLabel(ToQString(panes[i].text), bar);
        pane->setObjectName(QStringLiteral("pane%1").arg(i));
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        pane->setGeometry(left, 0, panes[i].width, layout.height);
        pane->setIndent(2);
        left += panes[i].width;
        panes_[i] = pane;
        paneFixedWidths_.push_back(panes[i].width);
    }
    statusBarWidth_ = layout.width;
    return bar;
}

void MainWindow::SetPaneTexts(const std::vector<std::pair<int, QString>>& texts) {
    for (const auto& [pane, text] : texts) {
        if (QLabel* label = Pane(pane)) {
            label->setText(text);
        }
    }
    if (!texts.empty()) {
        FitPanes();
    }
}

void MainWindow::FitPanes() {
    // At the window's font size while the texts fit the bar; a size smaller at a time when
    // they do not, down to the smallest that still reads well.
    std::optional<std::vector<int>> widths;
    for (int pixels = kFontPixelSize; pixels >= kSmallestPaneFontPixelSize && !widths; --pixels) {
        QFont font = this->font();
        font.setPixelSize(pixels);
        std::vector<int> needed;
        for (QLabel* pane : panes_) {
            pane->setFont(font);
            needed.push_back(pane->sizeHint().width());
        }
        widths = PaneWidths(paneFixedWidths_, needed, statusBarWidth_);
    }
    if (!widths) {
        return; // the texts stay as the smallest size left them
    }
    int left = 0;
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        panes_[i]->setGeometry(left, 0, (*widths)[i], panes_[i]->height());
        left += (*widths)[i];
    }
}

void MainWindow::FitNumberColumn() {
    const QAbstractItemModel* model = listView_->model();
    const int rows = model->rowCount();
    if (rows == 0) {
        return;
    }
    // Rows are numbered as they are appended, so the last one holds the largest number. The
    // delegate measures the cell as the view paints it: state image, number and margins.
    const QModelIndex last = model->index(rows - 1, proxylist::kNumberColumn);
    QStyleOptionViewItem option;
    option.initFrom(listView_);
    option.widget = listView_;
    // The hint is exact to the pixel, while the grid line takes one and the text is laid out
    // in fractions of one, which would cut the last digit: room for both.
    constexpr int kGridAndRounding = 4;
    const int needed = listView_->itemDelegate()->sizeHint(option, last).width() + kGridAndRounding;
    QHeaderView* header = listView_->horizontalHeader();
    if (needed > header->sectionSize(proxylist::kNumberColumn)) {
        header->resizeSection(proxylist::kNumberColumn, needed);
    }
}

QWidget* MainWindow::Control(std::string_view name) const {
    const auto it = controls_.find(name);
    return it == controls_.end() ? nullptr : it->second;
}

QLabel* MainWindow::Pane(int pane) const {
    return pane >= 0 && pane < static_cast<int>(panes_.size())
               ? panes_[static_cast<std::size_t>(pane)]
               : nullptr;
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
