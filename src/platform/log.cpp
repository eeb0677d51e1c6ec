#include "platform/log.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include <cstdio>
#include <mutex>

namespace ltf {

namespace {
std::mutex& logMutex()
{
    static std::mutex m;
    return m;
}
Log::Sink& currentSink()
{
    static Log::Sink sink;
    return sink;
}
// Secrets and their quoted forms, longest first, so that a longer form is
// masked before a shorter one can cut it apart.
QStringList& secrets()
{
    static QStringList s;
    return s;
}

// The forms in which the program itself writes a value into a command or a
// file: shell single quotes, backslash escapes (Ruby, JSON, MySQL) and SQL's
// doubled quotes.
QStringList quotedForms(const QString& secret)
{
    QString backslashed = secret;
    backslashed.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    QString singleQuoted = backslashed;
    singleQuoted.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    QString doubleQuoted = backslashed;
    doubleQuoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return {secret,
            QString(secret).replace(QLatin1Char('\''), QStringLiteral("'\\''")),
            QString(secret).replace(QLatin1Char('\''), QStringLiteral("''")),
            singleQuoted,
            doubleQuoted};
}

// Control characters written as escapes: a logged value can neither start
// a line of its own nor send terminal escape codes.
QString escapeControlCharacters(const QString& line)
{
    QString escaped;
    escaped.reserve(line.size());
    for (const QChar c : line) {
        if (c.category() != QChar::Other_Control) {
            escaped += c;
            continue;
        }
        switch (c.unicode()) {
        case '\n': escaped += QLatin1String("\\n"); break;
        case '\r': escaped += QLatin1String("\\r"); break;
        case '\t': escaped += QLatin1String("\\t"); break;
        default: escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        }
    }
    return escaped;
}
} // namespace

QString Log::mask(const QString& line)
{
    static const QRegularExpression passwordOption(QStringLiteral("(^|[\\s'\"])-p[^\\s'\"]+"));
    static const QRegularExpression passwordLong(QStringLiteral("(--password=)[^\\s'\"]+"));
    QString masked = line;
    if (line.contains(QLatin1String("-p"))) { // in both options; most lines skip the expressions
        masked.replace(passwordOption, QStringLiteral("\\1-p********"));
        masked.replace(passwordLong, QStringLiteral("\\1********"));
    }
    QStringList known;
    {
        std::lock_guard<std::mutex> lock(logMutex());
        known = secrets();
    }
    for (const QString& secret : known)
        masked.replace(secret, QStringLiteral("********"));
    return masked;
}

void Log::write(const QString& line)
{
    const QString masked = escapeControlCharacters(mask(line));
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(logMutex());
        sink = currentSink();
    }
    if (sink) {
        sink(masked);
        return;
    }
    const QByteArray bytes = masked.toUtf8();
    std::fprintf(stderr, "Lanternfold: %s\n", bytes.constData());
}

void Log::addSecret(const QString& secret)
{
    if (secret.size() < 3)
        return; // masking very short texts would garble every line
    std::lock_guard<std::mutex> lock(logMutex());
    QStringList& known = secrets();
    for (const QString& form : quotedForms(secret))
        if (!known.contains(form))
            known << form;
    std::stable_sort(known.begin(), known.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

void Log::setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(logMutex());
    currentSink() = std::move(sink);
}

} // namespace ltf
