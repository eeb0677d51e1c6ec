#include "picker/web_link.h"

#include "platform/single_instance.h"
#include "platform/workspace.h"

#include <QDir>
#include <QRegularExpression>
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

// Text that begins with a scheme ("name:") is a URL, anything else a path,
// as the desktop's link opener tells them apart.
bool hasScheme(const QString& text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return scheme.match(text).hasMatch();
}

} // namespace

std::optional<WebLink> WebLink::fromText(const QString& text, const QString& workingFolder, QString* refusal)
{
    const auto refuse = [refusal](const QString& reason) {
        if (refusal)
            *refusal = reason;
        return std::nullopt;
    };
    const std::size_t bytes = std::size_t(text.toUtf8().size());
    if (bytes > single_instance::kMaxLinkBytes)
        return refuse(QStringLiteral("the link is %1 bytes long, more than %2").arg(bytes).arg(single_instance::kMaxLinkBytes));
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control && c != QLatin1Char('\t'); }))
        return refuse(QStringLiteral("the link holds a control character"));

    WebLink link;
    QString browsersRefuse;
    if (std::optional<WebAddress> address = WebAddress::read(text, &browsersRefuse)) {
        // A link written the usual way goes on as it came.  Other forms that
        // browsers read as the same address ("https:host", "http:/\host/",
        // leading spaces) go as browsers write that address.
        link.m_text = Workspace::isWebLinkText(text) ? text : address->toString();
        link.m_address = std::move(address);
        return link;
    }
    if (!browsersRefuse.isEmpty())
        return refuse(QStringLiteral("browsers refuse this link: ") + browsersRefuse);
    // As the default browser, the picker is also handed local HTML files.
    const bool isPath = !hasScheme(text);
    QString document = Workspace::localWebDocumentURL(text);
    if (document.isEmpty() && isPath && !text.startsWith(QLatin1Char('/')) && !workingFolder.isEmpty())
        document = Workspace::localWebDocumentURL(QDir::cleanPath(QDir(workingFolder).absoluteFilePath(text)));
    if (!document.isEmpty()) {
        link.m_text = document;
        return link;
    }
    const QString scheme = text.section(QLatin1Char(':'), 0, 0).toLower();
    if (isPath || scheme == QLatin1String("file"))
        return refuse(QStringLiteral("it names no readable HTML file"));
    return refuse(QStringLiteral("only http and https links and local HTML files go to a browser"));
}

QString WebLink::host() const
{
    if (!m_address)
        return QString();
    // International names as people write them; addresses as they are.
    return m_address->host.startsWith(QLatin1Char('[')) ? m_address->host : QUrl::fromAce(m_address->host.toLatin1());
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
