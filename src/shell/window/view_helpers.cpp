/*
 * Small widget helpers: a formatter that rewrites typed website names to their stored form, a way
 * to commit the text edit in progress by taking focus from the field and giving it back, and a way
 * to make a widget fill a container.
 */
#include "shell/window/view_helpers.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QVBoxLayout>

namespace ltf {

QString DomainNameTextFormatter::stringForObjectValue(const QVariant& object)
{
    return object.toString();
}

// Never fails. With a null object pointer nothing is converted; otherwise, for example, "My Site"
// becomes "mysite".
bool DomainNameTextFormatter::getObjectValue(QVariant* object, const QString& string, QString* errorDescription)
{
    if (errorDescription)
        errorDescription->clear();
    if (object) {
        QString value = string;
        value.remove(QLatin1Char(' '));
        *object = value.toLower();
    }
    return true;
}

void DomainNameTextFormatter::attach(QLineEdit* field)
{
    QObject::connect(field, &QLineEdit::editingFinished, field, [field] {
        QVariant value;
        getObjectValue(&value, field->text());
        // The text is set only when the rule changed it, so a name already in stored form is left
        // untouched.
        if (value.toString() != field->text())
            field->setText(value.toString());
    });
}

bool endEditing(QWidget* window)
{
    if (!window)
        return true;
    QWidget* focus = window->window()->focusWidget();
    // Only text-editing widgets count; focus on a button or list is left where it is.
    const bool isTextField = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus)
        || qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus);
    if (!focus || !isTextField)
        return true;
    QPointer<QWidget> restore(focus);
    // Losing focus ends the edit: the field keeps the text and reports it.
    focus->clearFocus();
    // The QPointer covers a field deleted while losing focus. Focus goes back only if the field
    // still exists and is visible.
    if (restore && restore->isVisible())
        restore->setFocus(Qt::OtherFocusReason);
    return true;
}

void pinEdgesTo(QWidget* view, QWidget* container)
{
    QLayout* layout = container->layout();
    // A container without a layout gets a vertical one with no margins or spacing, so the view
    // fills it; an existing layout is reused with its own margins.
    if (!layout) {
        layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    view->setParent(container);
    layout->addWidget(view);
    view->show();
}

} // namespace ltf
