#include "platform/log.h"

#include "platform/shell_quote.h"

#include <QRegularExpression>
#include <QSet>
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
QSet<QString>& secrets()
{
    static QSet<QString> s;
    return s;
}
} // namespace

QString Log::mask(const QString& line)
{
    static const QRegularExpression passwordOption(QStringLiteral("(^|[\\s'\"])-p[^\\s'\"]+"));
    static const QRegularExpression passwordLong(QStringLiteral("(--password=)[^\\s'\"]+"));
    QString masked = line;
    masked.replace(passwordOption, QStringLiteral("\\1-p********"));
    masked.replace(passwordLong, QStringLiteral("\\1********"));
    QStringList known;
    {
        std::lock_guard<std::mutex> lock(logMutex());
        known = secrets().values();
    }
    // Longest first: a secret's shell-quoted form holds pieces of it.
    std::sort(known.begin(), known.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& secret : known)
        masked.replace(secret, QStringLiteral("********"));
    return masked;
}

void Log::write(const QString& line)
{
    const QString masked = mask(line);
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
    // Also as it stands quoted in a shell line.
    const QString quoted = ShellQuote::quote(secret);
    std::lock_guard<std::mutex> lock(logMutex());
    secrets().insert(secret);
    secrets().insert(quoted);
}

void Log::setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(logMutex());
    currentSink() = std::move(sink);
}

} // namespace ltf
