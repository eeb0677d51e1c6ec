/*
 * Decides whether a value can stand unquoted in a POSIX shell line and otherwise wraps it in
 * single quotes. join() applies quote() to each value.
 */
#include "platform/shell_quote.h"

namespace ltf {

namespace {

bool isSafeCharacter(QChar c)
{
    // This check comes first because isLetterOrNumber() would also accept non-ASCII letters such
    // as é.
    if (c.unicode() > 127)
        return false;
    if (c.isLetterOrNumber())
        return true;
    switch (c.unicode()) {
    case '_': case '@': case '%': case '+': case '=': case ':': case ',': case '.': case '/': case '-':
        return true;
    default:
        return false;
    }
}

} // namespace

bool ShellQuote::isSafeAsIs(const QString& value)
{
    // An empty value must be quoted so that it still reaches the command as an argument.
    if (value.isEmpty())
        return false;
    for (const QChar c : value)
        if (!isSafeCharacter(c))
            return false;
    return true;
}

QString ShellQuote::quote(const QString& value)
{
    if (isSafeAsIs(value))
        return value;
    QString quoted = value;
    // The value it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString ShellQuote::join(const QStringList& values)
{
    QStringList quoted;
    quoted.reserve(values.size());
    for (const QString& value : values)
        quoted << quote(value);
    return quoted.join(QLatin1Char(' '));
}

} // namespace ltf
