/*
 * Text helpers built on Qt and ICU: an MD5 digest, parsing and printing the program's single date
 * pattern, a GMT-shifted now, and numbers spelled out in words. Dates and spelled numbers use the
 * locale taken from the environment. Each call builds a fresh ICU formatter, so a changed locale
 * or host time zone takes effect on the next call.
 */
#include "store/string_extras.h"

#include <QCryptographicHash>
#include <QTimeZone>

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace ltf {

namespace {

constexpr const char16_t* kStandardDatePattern = u"EEE, MMM dd yyyy hh:mm a";

QString fromUnicode(const icu::UnicodeString& text)
{
    // QChar and char16_t are both UTF-16 code units, so the buffer is reinterpreted without any
    // conversion.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString toUnicode(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

// The user's locale as the environment gives it (LC_ALL, LC_TIME, LANG).
icu::Locale currentLocale()
{
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        QByteArray value = qgetenv(variable);
        if (value.isEmpty())
            continue;
        // Drops the encoding part, e.g. "de_DE.UTF-8" becomes "de_DE", a form ICU accepts as a
        // locale id.
        const int dot = value.indexOf('.');
        if (dot >= 0)
            value.truncate(dot);
        // C or POSIX ends the search instead of moving on to the next variable, so the result
        // falls back to en_US.
        if (value == "C" || value == "POSIX")
            break;
        return icu::Locale(value.constData());
    }
    return icu::Locale("en_US");
}

std::unique_ptr<icu::SimpleDateFormat> standardFormat()
{
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(kStandardDatePattern), currentLocale(), status);
    if (U_FAILURE(status))
        return nullptr;
    format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    // Non-lenient parsing rejects out-of-range fields instead of rolling them over into the next
    // unit.
    format->setLenient(false);
    return format;
}

} // namespace

QString MD5String(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

std::optional<QDateTime> standardDate(const QString& text)
{
    auto format = standardFormat();
    if (!format)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::ParsePosition position(0);
    const icu::UnicodeString input = toUnicode(text);
    const UDate date = format->parse(input, position);
    // The text is accepted only when the pattern consumed all of it, so trailing text after "PM"
    // yields no date.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length() || U_FAILURE(status))
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date));
}

QString standardDateString(const QDateTime& date)
{
    auto format = standardFormat();
    if (!format)
        return QString();
    icu::UnicodeString output;
    format->format(static_cast<UDate>(date.toMSecsSinceEpoch()), output);
    return fromUnicode(output);
}

QDateTime GMTDate()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.addSecs(-QTimeZone::systemTimeZone().offsetFromUtc(now));
}

QString spellOutNumber(qint64 n)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat format(icu::URBNF_SPELLOUT, currentLocale(), status);
    // If ICU cannot build spell-out rules for the locale, the number is returned as digits, e.g.
    // 21 gives "21".
    if (U_FAILURE(status))
        return QString::number(n);
    icu::UnicodeString output;
    format.format(static_cast<int64_t>(n), output);
    return fromUnicode(output);
}

} // namespace ltf
