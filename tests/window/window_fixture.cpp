/*
 * Drives the real Qt window for tests and answers its dialogs. A 5 ms timer runs Watch, which
 * finds visible file dialogs, text questions and message boxes. It records what each showed and
 * answers it with what the test queued through AnswerFileDialog, AnswerQuestion or AnswerMessages.
 * A file or question answer serves only the next dialog of its kind, while the message answer
 * serves every box. Control lookups search the main window's children by object name, and the list
 * readers refresh the toolkit before reading its model.
 */
#include "window/window_fixture.h"

#include "shell/qt/proxy_table_model.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace pv::shell::qt {

// QCoreApplication::translate returns the source text itself when no installed translator knows
// it, so in an English window this gives `english` back unchanged.
QString Tr(const std::string& english, const char* context) {
    return QCoreApplication::translate(context, english.c_str());
}

QAction* MenuAction(const QMenu* menu, const std::string& text) {
    // Each action is compared with the English as written and with its translation under both
    // contexts, so one lookup serves either language; the first match in menu order wins.
    for (QAction* action : menu->actions()) {
        if (action->text() == QString::fromStdString(text) ||
            action->text() == Tr(text, "ProgramTexts") || action->text() == Tr(text, "Window")) {
            return action;
        }
    }
    return nullptr;
}

WindowTest::WindowTest(SkinFiles skin, const QString& language)
    : language_(language) {
    // The timer is its own context object, so the lambda cannot run after the timer is destroyed.
    // It is started before the program is built, so a box the program opens while starting already
    // has a watcher.
    watcher_.setInterval(5);
    QObject::connect(&watcher_, &QTimer::timeout, &watcher_, [this] { Watch(); });
    watcher_.start();
    program_ = std::make_unique<Program>(toolkit_, skin);
}

WindowTest::~WindowTest() {
    // As the user ends the program: the window closes, then the shared objects go.
    if (toolkit_.Window() != nullptr) {
        toolkit_.Window()->close();
    }
    // The program goes while the watcher still runs, so a box it shows while ending is still
    // answered; only then is the timer stopped.
    program_.reset();
    watcher_.stop();
    // A skin styles the whole application: the next test starts unstyled.
    qApp->setStyleSheet({});
}

MainWindow& WindowTest::Window() const {
    MainWindow* window = toolkit_.Window();
    // Throwing instead of returning null makes a test that touches a closed window fail on the
    // spot; Find, Caption and Pane all come through here.
    if (window == nullptr) {
        throw std::logic_error("the window is gone");
    }
    return *window;
}

QPushButton* WindowTest::Button(std::string_view name) const {
    return Find<QPushButton>(name);
}

QLineEdit* WindowTest::Edit(std::string_view name) const {
    return Find<QLineEdit>(name);
}

std::string WindowTest::Caption(std::string_view name) const {
    // A control of any other kind, or a name with no match (qobject_cast of null is null), reads
    // as an empty string.
    QWidget* control = Find<QWidget>(name);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text().toStdString();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text().toStdString();
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text().toStdString();
    }
    return {};
}

std::string WindowTest::Pane(int pane) const {
    return Window().Pane(pane)->text().toStdString();
}

void WindowTest::Click(std::string_view name) {
    QWidget* control = Find<QWidget>(name);
    ASSERT_NE(control, nullptr) << name;
    // QTest::mouseClick delivers press and release directly, so the button's handler has run
    // before this returns.
    QTest::mouseClick(control, Qt::LeftButton);
}

void WindowTest::Type(std::string_view name, const std::string& utf8) {
    QLineEdit* edit = Edit(name);
    ASSERT_NE(edit, nullptr) << name;
    edit->setFocus();
    // Select-all and Delete clear the edit by key events, then each character is typed, so the
    // edit reacts as it would to a user; an empty `utf8` leaves it empty.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromStdString(utf8));
}

void WindowTest::AnswerFileDialog(std::optional<std::string> path) {
    fileAnswer_ = std::move(path);
}

void WindowTest::AnswerFileDialogWithFiles(const std::vector<std::string>& paths) {
    std::string typed;
    for (const std::string& path : paths) {
        // For {"/x/a.txt", "/x/b.txt"} this builds "/x/a.txt" and "/x/b.txt", each in quotes,
        // joined by one space; Watch tells this form from a single path by its leading quote. An
        // empty list gives an empty string, which Watch treats as one path.
        typed += (typed.empty() ? "\"" : " \"") + path + "\"";
    }
    fileAnswer_ = typed;
}

void WindowTest::AnswerQuestion(std::optional<std::string> text) {
    questionAnswer_ = std::move(text);
}

void WindowTest::AnswerMessages(
    std::function<QMessageBox::StandardButton(const SeenMessage&)> answer) {
    messageAnswer_ = std::move(answer);
}

std::vector<std::string> WindowTest::MessageTexts() const {
    std::vector<std::string> texts;
    for (const SeenMessage& message : messages_) {
        texts.push_back(message.text);
    }
    return texts;
}

namespace {

// As the dialog's button does, from the loop: its accept may ask a question and wait for the
// answer, which this watcher gives on its next round.
void AcceptLater(QFileDialog* dialog) {
    QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
}

} // namespace

void WindowTest::Watch() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The pvAnswered mark keeps a widget that stays visible across rounds from being recorded
        // or answered twice, such as a dialog waiting for its deferred accept or a box left open.
        if (!widget->isVisible() || widget->property("pvAnswered").toBool()) {
            continue;
        }
        if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
            if (!fileAnswer_) {
                continue; // the test has not said yet
            }
            dialog->setProperty("pvAnswered", true);
            // Recorded before answering, so initialFile is what the dialog had selected when it
            // opened.
            SeenDialog seen{dialog->acceptMode() == QFileDialog::AcceptSave,
                            dialog->selectedFiles().value(0).toStdString(),
                            {},
                            {}};
            for (const QString& filter : dialog->nameFilters()) {
                seen.nameFilters.push_back(filter.toStdString());
            }
            // When the dialog has a combo box by this name, its items are the filters the user
            // reads; otherwise shownFilters stays empty.
            if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
                for (int i = 0; i < types->count(); ++i) {
                    seen.shownFilters.push_back(types->itemText(i).toStdString());
                }
            }
            dialogs_.push_back(seen);
            // The exchange empties the outer optional, so the answer serves this one dialog; the
            // inner optional chooses between confirming a path and cancelling.
            const std::optional<std::string> path = *std::exchange(fileAnswer_, std::nullopt);
            if (path && path->starts_with('"')) {
                // What the dialog offered stays selected beside what is typed unless let go.
                for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
                    view->clearSelection();
                }
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                    ->setText(QString::fromStdString(*path));
                AcceptLater(dialog);
            } else if (path) {
                dialog->selectFile(QString::fromStdString(*path));
                AcceptLater(dialog);
            } else {
                dialog->reject();
            }
        } else if (auto* question = qobject_cast<QInputDialog*>(widget)) {
            if (!questionAnswer_) {
                continue;
            }
            question->setProperty("pvAnswered", true);
            // windowTookInput is read while the question is up, which is what the field records.
            questions_.push_back(SeenQuestion{
                question->labelText().toStdString(), question->textValue().toStdString(),
                toolkit_.Window() != nullptr && toolkit_.Window()->isEnabled()});
            const std::optional<std::string> text = *std::exchange(questionAnswer_, std::nullopt);
            if (text) {
                question->setTextValue(QString::fromStdString(*text));
                QTimer::singleShot(0, question, [question] { question->accept(); });
            } else {
                question->reject();
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            box->setProperty("pvAnswered", true);
            SeenMessage seen{
                box->text().toStdString(), box->windowTitle().toStdString(), box->icon(),
                box->standardButtons(),
                // Modal to the window: a modal box, or the window takes no input meanwhile.
                box->windowModality() != Qt::NonModal ||
                    (toolkit_.Window() != nullptr && !toolkit_.Window()->isEnabled()),
                box};
            messages_.push_back(seen);
            // With no answer function set, a box offering Yes gets Yes and any other gets Ok. For
            // Ok|Cancel that is Ok; for No|Cancel, Ok is not offered.
            const QMessageBox::StandardButton answer =
                messageAnswer_
                    ? messageAnswer_(seen)
                    : (seen.buttons & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok);
            // When the chosen button is not on the box, including NoButton, the box stays open but
            // stays marked, so it is not answered again.
            if (QAbstractButton* button = box->button(answer)) {
                button->click();
            }
        }
    }
}

bool WindowTest::WaitFor(const std::function<bool()>& condition, int ms) {
    // qWaitFor serves events between checks, so the watcher and queued calls keep running while
    // this waits.
    return QTest::qWaitFor(condition, ms);
}

int WindowTest::Rows() {
    // RefreshNow pushes the changes made so far into the model first; Cell and Image do the same.
    toolkit_.RefreshNow();
    return toolkit_.Model().rowCount();
}

std::string WindowTest::Cell(int row, int column) {
    toolkit_.RefreshNow();
    return toolkit_.Model().index(row, column).data().toString().toStdString();
}

int WindowTest::Image(int row) {
    toolkit_.RefreshNow();
    return toolkit_.Model().index(row, 0).data(ProxyTableModel::kStateImageRole).toInt();
}

} // namespace pv::shell::qt
