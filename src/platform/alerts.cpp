/*
 * Shows Alert values through a replaceable presenter held in one slot: the static Alerts calls
 * fetch it under the slot's mutex and make a MessageBoxPresenter when none is set. makeBox() turns
 * an alert into a QMessageBox with plain-text labels, button roles, default and escape buttons, an
 * optional check box and a copyable area. It fills a list that maps each alert index to its
 * button, which responseOf() later uses to map the closed box back to an index. cancelAll() marks
 * each visible dialog with a property before rejecting it, so responseOf() reports kCancelled and
 * sheet completions are skipped. ScriptedAlertPresenter records alerts and hands out queued
 * answers under a mutex of its own.
 */
#include "platform/alerts.h"

#include "platform/dispatch.h"
#include "platform/fixed_font.h"
#include "platform/shared_instance.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace ltf {

namespace {

// The mutex guards the pointer; an empty pointer means the message-box presenter is made on the
// next use.
struct PresenterSlot {
    std::mutex mutex;
    std::shared_ptr<Alerts::Presenter> presenter;
};

PresenterSlot& slot()
{
    return SharedInstance<PresenterSlot>::get();
}

// Matched exactly, letter case included, both for button roles and for the default escape button.
constexpr const char* kCancelTitle = "Cancel";
constexpr const char* kNoTitle = "No";

// Warning is also the result for any value the switch does not list.
QMessageBox::Icon iconOf(Alert::Style style)
{
    switch (style) {
    case Alert::Style::Informational:
        return QMessageBox::Information;
    case Alert::Style::Critical:
        return QMessageBox::Critical;
    case Alert::Style::Warning:
        break;
    }
    return QMessageBox::Warning;
}

// The alert's copyable text, placed between its texts and its buttons.
void addCopyableText(QMessageBox* box, const QString& text)
{
    // Relies on QMessageBox's own grid layout and on its label named "qt_msgbox_label". When
    // either the layout or the label is not found, the copyable area is not added at all.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    auto* buttonBox = box->findChild<QDialogButtonBox*>();
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const int buttonsAt = grid && buttonBox ? grid->indexOf(buttonBox) : -1;
    const int labelAt = grid && label ? grid->indexOf(label) : -1;
    if (buttonsAt < 0 || labelAt < 0)
        return;
    // The text column comes from the label; row, column and spans are then overwritten with the
    // button box's position.
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0, textColumn = 0;
    grid->getItemPosition(labelAt, &row, &textColumn, &rowSpan, &columnSpan);
    grid->getItemPosition(buttonsAt, &row, &column, &rowSpan, &columnSpan);

    auto* area = new QPlainTextEdit(box);
    area->setObjectName(QStringLiteral("txtCopyable"));
    area->setPlainText(text);
    area->setReadOnly(true);
    area->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    area->setLineWrapMode(QPlainTextEdit::NoWrap);
    area->setFont(fixedFont(area->font().pointSize()));
    area->setMinimumSize(440, 150);
    auto* copy = new QPushButton(QStringLiteral("Copy"), box);
    copy->setObjectName(QStringLiteral("btnCopy"));
    copy->setAutoDefault(false); // Return stays the alert's own answer
    QObject::connect(copy, &QPushButton::clicked, area, [area] {
        QGuiApplication::clipboard()->setText(area->toPlainText());
    });

    // For example, with the buttons in row 3, the area takes row 3 from the text column to the
    // last column, Copy goes to row 4, and the button box moves to row 5 with its old column and
    // spans.
    grid->removeWidget(buttonBox);
    grid->addWidget(area, row, textColumn, 1, grid->columnCount() - textColumn);
    grid->addWidget(copy, row + 1, textColumn, 1, 1, Qt::AlignLeft);
    grid->addWidget(buttonBox, row + 2, column, rowSpan, columnSpan);
}

// A message box for the alert; buttons[i] is the alert's button i.
QMessageBox* makeBox(const Alert& alert, QWidget* parent, QList<QAbstractButton*>& buttons)
{
    // The caller owns the box: a sheet deletes it with deleteLater(), and runModal() deletes it
    // through a unique_ptr.
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(QGuiApplication::applicationDisplayName());
    box->setIcon(iconOf(alert.style));
    // Outside text (a feed's message, a file name) must not turn into markup or links.
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.messageText);
    box->setInformativeText(alert.informativeText);
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    // Index 0 is always accepted, whatever its title, so a lone "Cancel" still accepts. For
    // example, {"Delete", "Cancel", "Later"} gives Accept, Reject and Action.
    const QStringList titles = alert.buttonTitles();
    for (int i = 0; i < titles.size(); ++i) {
        QMessageBox::ButtonRole role = QMessageBox::ActionRole;
        if (i == 0)
            role = QMessageBox::AcceptRole;
        else if (titles[i] == QLatin1String(kCancelTitle))
            role = QMessageBox::RejectRole;
        else if (titles[i] == QLatin1String(kNoTitle))
            role = QMessageBox::NoRole;
        buttons << box->addButton(titles[i], role);
    }
    // Both indexes are held within buttonTitles(), which is never empty, so these lookups stay in
    // range.
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons[alert.defaultButtonIndex()]));
    box->setEscapeButton(buttons[alert.escapeButtonIndex()]);
    if (alert.showsSuppressionButton) {
        auto* check = new QCheckBox(alert.suppressionButtonTitle.isEmpty()
                                        ? QStringLiteral("Do not show this message again")
                                        : alert.suppressionButtonTitle);
        check->setChecked(alert.suppressionState);
        box->setCheckBox(check);
    }
    if (!alert.copyableText.isEmpty())
        addCopyableText(box, alert.copyableText);
    return box;
}

// Set on a dialog that cancelAll() closed.
constexpr const char* kCancelledProperty = "ltfCancelled";

bool wasCancelled(const QWidget* dialog)
{
    return dialog->property(kCancelledProperty).toBool();
}

// The cancel mark is checked first. A box closed without a click (Escape or the title bar) counts
// as its escape button, and a button not found in the list gives the last index.
AlertResponse responseOf(QMessageBox* box, const QList<QAbstractButton*>& buttons)
{
    AlertResponse response;
    if (wasCancelled(box)) {
        response.buttonIndex = Alerts::kCancelled;
        return response;
    }
    QAbstractButton* clicked = box->clickedButton();
    if (!clicked)
        clicked = box->escapeButton();
    const int index = buttons.indexOf(clicked);
    response.buttonIndex = index >= 0 ? index : int(buttons.size()) - 1;
    response.suppressed = box->checkBox() && box->checkBox()->isChecked();
    return response;
}

} // namespace

QStringList Alert::buttonTitles() const
{
    return buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
}

// An out-of-range value falls back to 0: defaultButton 5 with two titles gives 0.
int Alert::defaultButtonIndex() const
{
    return defaultButton >= 0 && defaultButton < buttonTitles().size() ? defaultButton : 0;
}

// "Cancel" is searched before "No". For example, {"Save", "Don't Save", "Cancel"} gives 2, {"Yes",
// "No"} gives 1, and {"OK"} gives 0.
int Alert::escapeButtonIndex() const
{
    const QStringList titles = buttonTitles();
    if (escapeButton >= 0 && escapeButton < titles.size())
        return escapeButton;
    for (const char* title : {kCancelTitle, kNoTitle})
        if (const qsizetype index = titles.indexOf(QLatin1String(title)); index >= 0)
            return int(index);
    return int(titles.size()) - 1;
}

void Alerts::beginSheet(const Alert& alert, QWidget* window, Completion completion)
{
    presenter()->beginSheet(alert, window, std::move(completion));
}

AlertResponse Alerts::runModal(const Alert& alert)
{
    return presenter()->runModal(alert);
}

// Only visible top-level QDialogs are closed, and QMessageBox is one. The property is set before
// reject(), so the finished handler already sees it.
void Alerts::cancelAll()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (!dialog || !dialog->isVisible())
            continue;
        dialog->setProperty(kCancelledProperty, true);
        dialog->reject();
    }
}

void Alerts::setPresenter(std::shared_ptr<Presenter> presenter)
{
    PresenterSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.presenter = std::move(presenter);
}

// Returns a copy of the pointer, so the presenter stays alive for the caller's whole call even if
// it is replaced meanwhile.
std::shared_ptr<Alerts::Presenter> Alerts::presenter()
{
    PresenterSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.presenter)
        s.presenter = std::make_shared<MessageBoxPresenter>();
    return s.presenter;
}

void MessageBoxPresenter::beginSheet(const Alert& alert, QWidget* window, Alerts::Completion completion)
{
    QList<QAbstractButton*> buttons;
    // The box is parented to the given widget's top-level window; it is window-modal only when
    // there is one.
    QMessageBox* box = makeBox(alert, window ? window->window() : nullptr, buttons);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // The lambda holds the box and the button list by value, and uses the box as its context, so
    // the connection ends with the box. It uses deleteLater() because this runs inside the box's
    // own signal.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, completion = std::move(completion)] {
        const AlertResponse response = responseOf(box, buttons);
        box->deleteLater();
        if (completion && response.buttonIndex != Alerts::kCancelled)
            completion(response.buttonIndex, response.suppressed);
    });
    // open() returns at once; the answer arrives through finished.
    box->open();
}

AlertResponse MessageBoxPresenter::runModal(const Alert& alert)
{
    QList<QAbstractButton*> buttons;
    // With no parent, exec() blocks in a nested event loop until the box closes.
    std::unique_ptr<QMessageBox> box(makeBox(alert, nullptr, buttons));
    box->exec();
    return responseOf(box.get(), buttons);
}

void ScriptedAlertPresenter::answer(int buttonIndex, bool suppressed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back({buttonIndex, suppressed});
}

// With the queue empty, the answer is button 0 with the alert's initial suppression state.
AlertResponse ScriptedAlertPresenter::next(const Alert& alert, QWidget* window, bool sheet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AlertRecord record;
    // Copies the Alert fields into the record's base part; sheet and window are set after.
    static_cast<Alert&>(record) = alert;
    record.sheet = sheet;
    record.window = window;
    m_alerts << record;
    if (m_answers.empty())
        return {0, alert.suppressionState};
    const AlertResponse response = m_answers.front();
    m_answers.pop_front();
    return response;
}

void ScriptedAlertPresenter::beginSheet(const Alert& alert, QWidget* window, Alerts::Completion completion)
{
    const AlertResponse response = next(alert, window, true);
    // The answer is taken now, while the alert is recorded. Unlike the message box, a scripted
    // kCancelled is still passed to the completion.
    Dispatch::onMain([response, completion = std::move(completion)] {
        if (completion)
            completion(response.buttonIndex, response.suppressed);
    });
}

AlertResponse ScriptedAlertPresenter::runModal(const Alert& alert)
{
    return next(alert, nullptr, false);
}

// Returns a copy taken under the lock, so it can be read while other threads keep adding alerts.
QList<AlertRecord> ScriptedAlertPresenter::alerts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_alerts;
}

} // namespace ltf
