#include "picker/web_link.h"

#include "platform/workspace.h"

namespace ltf {

namespace {

// How browsers read the text of an http or https link before they parse
// it: tabs are dropped and a backslash is a slash.
QUrl readAsBrowsersDo(const QString& text)
{
    QString normalized = text;
    normalized.remove(QLatin1Char('\t'));
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QUrl(normalized, QUrl::TolerantMode);
}

// The host as rules compare it: encoded, in lower case, without a trailing dot.
QString comparableHost(const QUrl& url)
{
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

} // namespace

std::optional<WebLink> WebLink::fromText(const QString& text, QString* refusal)
{
    // As the default browser, the picker is also handed local HTML files.
    if (const QString document = Workspace::localWebDocumentURL(text); !document.isEmpty()) {
        WebLink link;
        link.m_text = document;
        link.m_url = QUrl(document);
        return link;
    }
    if (!Workspace::isWebLinkText(text)) {
        if (refusal) {
            const QString scheme = text.section(QLatin1Char(':'), 0, 0).toLower();
            if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
                *refusal = QStringLiteral("only http and https links and local HTML files go to a browser");
            else if (text.size() > 64 * 1024)
                *refusal = QStringLiteral("the link is longer than 64 KiB");
            else
                *refusal = QStringLiteral("the link holds a control character");
        }
        return std::nullopt;
    }
    WebLink link;
    link.m_text = text;
    link.m_url = readAsBrowsersDo(text);
    return link;
}

bool WebLink::matchesRule(const QString& ruleName) const
{
    const QString host = comparableHost(m_url);
    if (host.isEmpty() || ruleName.trimmed().isEmpty())
        return false;
    const QUrl rule(QStringLiteral("http://") + ruleName.trimmed(), QUrl::TolerantMode);
    if (comparableHost(rule) != host)
        return false;
    const int defaultPort = m_url.scheme() == QLatin1String("https") ? 443 : 80;
    const int port = m_url.port(defaultPort);
    return rule.port() < 0 ? port == defaultPort : rule.port() == port;
}

} // namespace ltf
