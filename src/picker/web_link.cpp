#include "picker/web_link.h"

#include "platform/workspace.h"

#include <QUrl>

namespace ltf {

namespace {

// The host as rules compare it: without a trailing dot.
QString comparableHost(QString host)
{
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
    link.m_address = WebAddress::read(text);
    return link;
}

QString WebLink::host() const
{
    return m_address ? QUrl::fromAce(m_address->host.toLatin1()) : QString();
}

bool WebLink::matchesRule(const QString& ruleName) const
{
    if (!m_address || ruleName.trimmed().isEmpty())
        return false;
    // The rule's name is read as the host of a link, the way the link's is.
    const std::optional<WebAddress> rule = WebAddress::read(QStringLiteral("http://") + ruleName.trimmed());
    if (!rule || comparableHost(rule->host) != comparableHost(m_address->host))
        return false;
    const int port = m_address->effectivePort();
    return rule->port < 0 ? port == WebAddress::defaultPort(m_address->scheme) : rule->port == port;
}

} // namespace ltf
