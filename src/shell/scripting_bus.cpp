/*
 * Serves the application to scripts over D-Bus as a tree of virtual objects: "/" is the
 * application, kScriptingWebsitesPath lists the websites, and each website sits below that path
 * under its escaped guid. handleMessage moves to the main thread, resolves the path to an object,
 * checks the interface and the argument signature, answers Introspect, and otherwise hands the
 * call to handleApplication or handleWebsite. Registration needs a connected session bus at a
 * local address; the object tree is registered first and the service name second, and m_signals
 * starts only after both succeed. Guid escaping is reversible, and unescaping accepts only the
 * form escapeGUID produces, so each website has exactly one path.
 */
#include "shell/scripting_bus.h"

#include "platform/dispatch.h"
#include "platform/log.h"
#include "shell/keys.h"
#include "store/website_store.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace ltf {

namespace {

const QString kGuidKey = QStringLiteral("guid");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kPeerInterface = QStringLiteral("org.freedesktop.DBus.Peer");

QString str(const char* text) { return QString::fromLatin1(text); }

// Pairs a D-Bus method name with the LTFApplication member it runs.
struct Command {
    const char* name;
    void (LTFApplication::*run)();
};

// The same table drives both introspection and dispatch, so an entry added here is advertised and
// callable at once.
const Command kCommands[] = {
    {"applyChanges", &LTFApplication::applyChanges}, {"restart", &LTFApplication::restart},
    {"powerOn", &LTFApplication::powerOn},           {"powerOff", &LTFApplication::powerOff},
    {"pause", &LTFApplication::pause},               {"resume", &LTFApplication::resume},
    {"update", &LTFApplication::update},             {"destroy", &LTFApplication::destory},
    {"connect", &LTFApplication::connect},           {"openMainWindow", &LTFApplication::openMainWindow},
};

QString propertyXML(const char* name, const char* signature, bool writable)
{
    // A writable property is advertised as "readwrite"; any other as "read".
    return QStringLiteral("    <property name=\"%1\" type=\"%2\" access=\"%3\"/>\n")
        .arg(str(name), str(signature), writable ? QStringLiteral("readwrite") : QStringLiteral("read"));
}

const char* const kIntrospectableXML =
    "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "    <method name=\"Introspect\"><arg name=\"xml_data\" type=\"s\" direction=\"out\"/></method>\n"
    "  </interface>\n";
const char* const kPropertiesXML =
    "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "    <method name=\"Get\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
    "<arg name=\"property_name\" type=\"s\" direction=\"in\"/><arg name=\"value\" type=\"v\" direction=\"out\"/></method>\n"
    "    <method name=\"Set\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
    "<arg name=\"property_name\" type=\"s\" direction=\"in\"/><arg name=\"value\" type=\"v\" direction=\"in\"/></method>\n"
    "    <method name=\"GetAll\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
    "<arg name=\"values\" type=\"a{sv}\" direction=\"out\"/></method>\n"
    "  </interface>\n";

void replyError(const QDBusConnection& connection, const QDBusMessage& message, QDBusError::ErrorType type,
                const QString& text)
{
    connection.send(message.createErrorReply(type, text));
}

void replyValue(const QDBusConnection& connection, const QDBusMessage& message, const QVariant& value)
{
    // The value is wrapped in a QDBusVariant, so the reply carries type "v", as Get declares.
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
}

// The input signature of each method the objects answer.
QString signatureOf(const QString& interface, const QString& member)
{
    if (interface == kPropertiesInterface) {
        if (member == QLatin1String("Get"))
            return QStringLiteral("ss");
        if (member == QLatin1String("GetAll"))
            return QStringLiteral("s");
        if (member == QLatin1String("Set"))
            return QStringLiteral("ssv");
    }
    // Every other method takes no arguments, so a call that carries any is refused.
    return QString(""); // Introspect, the commands, makeWebsite, delete
}

// A call whose arguments do not match its method is refused.
bool checkArguments(const QDBusConnection& connection, const QDBusMessage& message)
{
    const QString expected = signatureOf(message.interface(), message.member());
    if (message.signature() == expected)
        return true;
    // Example: Get sent with a single string fails with "Get takes the arguments "ss", not "s"".
    replyError(connection, message, QDBusError::InvalidArgs,
               QStringLiteral("%1 takes the arguments \"%2\", not \"%3\"").arg(message.member(), expected, message.signature()));
    return false;
}

// The interface a Properties call names must be ours (or left empty).
bool namesInterface(const QDBusMessage& message, const char* interface)
{
    // The interface name is the first argument; when it is missing, the empty value is accepted.
    const QString named = message.arguments().value(0).toString();
    return named.isEmpty() || named == QLatin1String(interface);
}

} // namespace

ScriptingBus::ScriptingBus(LTFApplication& application, QObject* parent)
    : QDBusVirtualObject(parent)
    , m_application(application)
    , m_connection(QString())
    , m_signals(application)
{
}

ScriptingBus::~ScriptingBus()
{
    if (m_connection.isConnected()) {
        m_connection.unregisterService(str(kScriptingServiceName));
        m_connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }
}

bool ScriptingBus::registerOn(QDBusConnection connection)
{
    if (!connection.isConnected()) {
        Log::write(QStringLiteral("Scripting is off: no D-Bus session bus"));
        return false;
    }
    // Stored before registering, so the destructor also unregisters a tree whose service name
    // could not be taken.
    m_connection = connection;
    // SubPath sends every path below "/" to handleMessage, including the per-website paths.
    if (!connection.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath)) {
        Log::write(QStringLiteral("Scripting is off: %1").arg(connection.lastError().message()));
        return false;
    }
    if (!connection.registerService(str(kScriptingServiceName))) {
        Log::write(QStringLiteral("The name %1 is taken: %2").arg(str(kScriptingServiceName), connection.lastError().message()));
        return false;
    }
    // Started only after both registrations succeed.
    m_signals.start(connection);
    return true;
}

bool ScriptingBus::registerOnSessionBus()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    // An unset variable leaves the decision to the default session bus; an address with any
    // non-local part turns scripting off.
    if (!address.isEmpty() && !isLocalBusAddress(address)) {
        Log::write(QStringLiteral("Scripting is off: the session bus is reached over the network"));
        return false;
    }
    return registerOn(QDBusConnection::sessionBus());
}

bool ScriptingBus::isLocalBusAddress(const QString& address)
{
    // Example: "unix:path=/a;tcp:host=b" yields false because of the second part; ";;" yields no
    // parts and also false.
    const QStringList addresses = address.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (addresses.isEmpty())
        return false;
    for (const QString& one : addresses)
        if (!one.trimmed().startsWith(QLatin1String("unix:")))
            return false;
    return true;
}

QString ScriptingBus::escapeGUID(const QString& guid)
{
    QString escaped;
    // Each UTF-8 byte outside A-Z, a-z and 0-9 becomes "_" plus two lowercase hex digits, so "a-b"
    // becomes "a_2db".
    for (const char byte : guid.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            escaped += QLatin1Char(char(c));
        else
            escaped += QStringLiteral("_%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return escaped;
}

std::optional<QString> ScriptingBus::unescapeGUID(const QString& element)
{
    QByteArray bytes;
    const QByteArray text = element.toLatin1();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '_') {
            bytes += c;
            continue;
        }
        const QByteArray hex = text.mid(i + 1, 2);
        // A trailing "_", a single digit after it, or uppercase hex is refused, since escapeGUID
        // only writes two lowercase digits.
        if (hex.size() != 2 || hex != hex.toLower())
            return std::nullopt;
        bool ok = false;
        const int value = hex.toInt(&ok, 16);
        // Digits that are not hex, such as "_zz", are refused.
        if (!ok)
            return std::nullopt;
        bytes += char(value);
        // Skips the two hex digits just read.
        i += 2;
    }
    const QString guid = QString::fromUtf8(bytes);
    // Only the one escaped form of a guid names it.
    if (escapeGUID(guid) != element)
        return std::nullopt;
    return guid;
}

QString ScriptingBus::objectPath(const QString& guid)
{
    return str(kScriptingWebsitesPath) + QLatin1Char('/') + escapeGUID(guid);
}

std::optional<ASWebsite> ScriptingBus::websiteAtPath(const QString& path)
{
    const QString prefix = str(kScriptingWebsitesPath) + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return std::nullopt;
    const std::optional<QString> guid = unescapeGUID(path.mid(prefix.size()));
    // An empty element, or one that decodes to an empty guid, names no website.
    if (!guid || guid->isEmpty())
        return std::nullopt;
    // Listed now: a stored record or a website a script made.
    if (m_application.pendingGUIDs().contains(*guid))
        return ASWebsite::newWithGUID(m_application, *guid);
    if (RecordStore* store = WebsiteStore::shared()) {
        // The store is flushed first, and the guid is then searched in the main context.
        store->flush();
        if (Website::findFirstByAttribute(store->mainContext(), kGuidKey, *guid))
            return ASWebsite::newWithGUID(m_application, *guid);
    }
    return std::nullopt;
}

QString ScriptingBus::introspect(const QString& path) const
{
    // The cast is needed because websiteAtPath is not const.
    auto* self = const_cast<ScriptingBus*>(this);
    QString xml;
    if (path == QLatin1String("/")) {
        xml += QStringLiteral("  <interface name=\"%1\">\n").arg(str(kScriptingApplicationInterface));
        for (const Command& command : kCommands)
            xml += QStringLiteral("    <method name=\"%1\"/>\n").arg(str(command.name));
        xml += QStringLiteral("    <method name=\"makeWebsite\"><arg name=\"website\" type=\"o\" direction=\"out\"/></method>\n");
        xml += propertyXML("isDirty", "b", false);
        xml += propertyXML("websites", "ao", false);
        xml += QStringLiteral("  </interface>\n");
        xml += str(kIntrospectableXML) + str(kPropertiesXML);
        xml += QStringLiteral("  <node name=\"websites\"/>\n");
    } else if (path == QLatin1String(kScriptingWebsitesPath)) {
        xml += str(kIntrospectableXML);
        // Lists each website as a child node under its escaped guid.
        for (const ASWebsite& website : m_application.websites())
            xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(escapeGUID(website.guid()));
    } else if (self->websiteAtPath(path)) {
        xml += QStringLiteral("  <interface name=\"%1\">\n").arg(str(kScriptingWebsiteInterface));
        xml += QStringLiteral("    <method name=\"delete\"/>\n");
        for (const ASWebsite::Property& property : ASWebsite::properties())
            xml += propertyXML(property.name, property.signature, property.writable);
        xml += QStringLiteral("  </interface>\n");
        xml += str(kIntrospectableXML) + str(kPropertiesXML);
    }
    return xml;
}

std::optional<QVariant> ScriptingBus::applicationProperty(const QString& name)
{
    if (name == QLatin1String("isDirty"))
        return m_application.isDirty();
    if (name == QLatin1String("websites")) {
        QList<QDBusObjectPath> paths;
        for (const ASWebsite& website : m_application.websites())
            paths << QDBusObjectPath(objectPath(website.guid()));
        // Returned as a list of object paths, matching the advertised "ao" type.
        return QVariant::fromValue(paths);
    }
    return std::nullopt;
}

bool ScriptingBus::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // The store's main context and the windows belong to the main thread.
    if (!Dispatch::isMainThread()) {
        // Re-queued through this object's event loop; returning true marks the message handled,
        // and the reply follows later.
        QMetaObject::invokeMethod(this, [this, message, connection] { handleMessage(message, connection); },
                                  Qt::QueuedConnection);
        return true;
    }
    const QString path = message.path();
    const QString interface = message.interface();
    const QString member = message.member();

    if (interface == kPeerInterface)
        return false; // Qt answers Ping and GetMachineId

    const bool isApplication = path == QLatin1String("/");
    const bool isWebsites = path == QLatin1String(kScriptingWebsitesPath);
    std::optional<ASWebsite> website;
    if (!isApplication && !isWebsites)
        website = websiteAtPath(path);
    // A path below the websites folder that names no listed website is refused as an unknown
    // object.
    if (!isApplication && !isWebsites && !website) {
        replyError(connection, message, QDBusError::UnknownObject, QStringLiteral("No object at %1").arg(path));
        return true;
    }

    // The interfaces each object has: the application and every website
    // theirs, Introspectable and Properties; the folder of websites only
    // Introspectable.
    const bool known = interface.isEmpty() || interface == kIntrospectableInterface
        || (!isWebsites && interface == kPropertiesInterface)
        || (isApplication && interface == QLatin1String(kScriptingApplicationInterface))
        || (website && interface == QLatin1String(kScriptingWebsiteInterface));
    if (!known) {
        replyError(connection, message, QDBusError::UnknownInterface, QStringLiteral("%1 has no interface %2").arg(path, interface));
        return true;
    }
    // The arguments are checked only after the interface is known, so each error names the first
    // thing that is wrong.
    if (!checkArguments(connection, message))
        return true;

    // A call with no interface and member Introspect is answered as Introspect too.
    if (interface == kIntrospectableInterface || (interface.isEmpty() && member == QLatin1String("Introspect"))) {
        const QString xml = QStringLiteral(
            "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n")
            + introspect(path) + QStringLiteral("</node>\n");
        connection.send(message.createReply(xml));
        return true;
    }
    if (isApplication)
        return handleApplication(message, connection);
    if (website)
        return handleWebsite(*website, message, connection);
    // The websites folder has only Introspectable, so any other method sent to it ends here.
    replyError(connection, message, QDBusError::UnknownMethod, QStringLiteral("%1 has no method %2").arg(path, member));
    return true;
}

bool ScriptingBus::handleApplication(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString interface = message.interface();
    const QString member = message.member();
    if (interface == kPropertiesInterface) {
        // The property name is the second argument; only Get and Set use it.
        const QString name = message.arguments().value(1).toString();
        if (!namesInterface(message, kScriptingApplicationInterface)) {
            replyError(connection, message, QDBusError::UnknownInterface, QStringLiteral("Unknown interface"));
        } else if (member == QLatin1String("Get")) {
            if (const std::optional<QVariant> value = applicationProperty(name))
                replyValue(connection, message, *value);
            else
                replyError(connection, message, QDBusError::UnknownProperty, QStringLiteral("No property %1").arg(name));
        } else if (member == QLatin1String("GetAll")) {
            QVariantMap values;
            for (const char* key : {"isDirty", "websites"})
                values.insert(str(key), *applicationProperty(str(key)));
            connection.send(message.createReply(values));
        } else if (member == QLatin1String("Set")) {
            // Both application properties exist but are read only.
            const bool known = name == QLatin1String("isDirty") || name == QLatin1String("websites");
            replyError(connection, message, known ? QDBusError::PropertyReadOnly : QDBusError::UnknownProperty,
                       QStringLiteral("%1 cannot be set").arg(name));
        } else {
            replyError(connection, message, QDBusError::UnknownMethod, QStringLiteral("Unknown method %1").arg(member));
        }
        return true;
    }
    if (!interface.isEmpty() && interface != QLatin1String(kScriptingApplicationInterface)) {
        replyError(connection, message, QDBusError::UnknownInterface, QStringLiteral("Unknown interface %1").arg(interface));
        return true;
    }
    if (member == QLatin1String("makeWebsite")) {
        // The website built here supplies the guid whose path is returned, and m_signals announces
        // the changed list.
        const ASWebsite website(m_application);
        m_signals.websitesDidChange();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(objectPath(website.guid())))));
        return true;
    }
    for (const Command& command : kCommands) {
        if (member == QLatin1String(command.name)) {
            // Answer first: a command may open windows or wait on the store.
            connection.send(message.createReply());
            (m_application.*command.run)();
            return true;
        }
    }
    replyError(connection, message, QDBusError::UnknownMethod, QStringLiteral("Unknown method %1").arg(member));
    return true;
}

bool ScriptingBus::handleWebsite(const ASWebsite& website, const QDBusMessage& message,
                                   const QDBusConnection& connection)
{
    const QString interface = message.interface();
    const QString member = message.member();
    if (interface == kPropertiesInterface) {
        const QString name = message.arguments().value(1).toString();
        // Null for an unknown name; GetAll does not use it.
        const ASWebsite::Property* property = ASWebsite::property(name);
        // Its later changes are announced against what the script saw.
        m_signals.websiteWasRead(website.guid());
        if (!namesInterface(message, kScriptingWebsiteInterface)) {
            replyError(connection, message, QDBusError::UnknownInterface, QStringLiteral("Unknown interface"));
        } else if (member == QLatin1String("GetAll")) {
            QVariantMap values;
            for (const ASWebsite::Property& each : ASWebsite::properties())
                values.insert(str(each.name), website.value(str(each.name)).value_or(QVariant()));
            connection.send(message.createReply(values));
        } else if (!property && (member == QLatin1String("Get") || member == QLatin1String("Set"))) {
            replyError(connection, message, QDBusError::UnknownProperty, QStringLiteral("No property %1").arg(name));
        } else if (member == QLatin1String("Get")) {
            replyValue(connection, message, website.value(name).value_or(QVariant()));
        } else if (member == QLatin1String("Set")) {
            // The new value is the third argument, unwrapped from its variant.
            const QVariant value = message.arguments().value(2).value<QDBusVariant>().variant();
            // A read-only property fails with PropertyReadOnly; a value setValue rejects fails
            // with InvalidArgs, naming the expected signature.
            if (!property->writable)
                replyError(connection, message, QDBusError::PropertyReadOnly, QStringLiteral("%1 is read only").arg(name));
            else if (!website.setValue(name, value))
                replyError(connection, message, QDBusError::InvalidArgs,
                           QStringLiteral("%1 takes a value of type %2").arg(name, str(property->signature)));
            else
                connection.send(message.createReply());
        } else {
            replyError(connection, message, QDBusError::UnknownMethod, QStringLiteral("Unknown method %1").arg(member));
        }
        return true;
    }
    // delete is also accepted with no interface named; the reply is sent after the website has
    // been deleted.
    if ((interface.isEmpty() || interface == QLatin1String(kScriptingWebsiteInterface)) && member == QLatin1String("delete")) {
        website.deleteFromApp();
        connection.send(message.createReply());
        return true;
    }
    replyError(connection, message, QDBusError::UnknownMethod, QStringLiteral("Unknown method %1").arg(member));
    return true;
}

} // namespace ltf
