#pragma once

#include <QString>
#include <QVariant>

class QLineEdit;
class QWidget;

namespace ltf {

// Turns a typed website name into the stored one: spaces (U+0020) removed,
// then lower-cased, the same rule the record applies to a website's name.
class DomainNameTextFormatter {
public:
    static QString stringForObjectValue(const QVariant& object);
    // Always succeeds.
    static bool getObjectValue(QVariant* object, const QString& string, QString* errorDescription = nullptr);
    // Applies the rule to the field's text whenever its editing ends.
    static void attach(QLineEdit* field);
};

// Commits the edit in progress in the window: the text field being edited
// loses focus (its editing ends with the typed text kept) and gets it back.
// Focus elsewhere is left as it is.  Answers true.
bool endEditing(QWidget* window);

// Puts view into container, filling it edge to edge.
void pinEdgesTo(QWidget* view, QWidget* container);

} // namespace ltf
