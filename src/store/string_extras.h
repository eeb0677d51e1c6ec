#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace ltf {

// MD5 of the text's UTF-8 bytes (up to the first NUL) as 32 upper-case hex digits.
QString MD5String(const QString& text);

// The one date format of the program, "EEE, MMM dd yyyy hh:mm a", in the
// user's current locale and time zone; minute precision.
std::optional<QDateTime> standardDate(const QString& text);
QString standardDateString(const QDateTime& date);

// Now, shifted back by the local zone's offset from GMT.
QDateTime GMTDate();

// n spelled out in words in the user's current locale ("two", "twenty-one").
QString spellOutNumber(qint64 n);

} // namespace ltf
