#pragma once

#include "shell/ltf_application.h"
#include "shell/scripting_signals.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariant>

#include <optional>

class QDBusMessage;

namespace ltf {

// Scripts drive Lanternfold over D-Bus: the application object at "/"
// (commands, isDirty, websites, makeWebsite) and one object per website at
// "/websites/<escaped guid>" with its properties and delete.  Only the
// user's own bus is used (the session bus, never one reached over TCP).
// Messages are handled on the main thread; a call whose arguments do not
// match its method's signature is refused with InvalidArgs, and every
// property change is announced (ScriptingSignals).
class ScriptingBus : public QDBusVirtualObject {
    Q_OBJECT
public:
    explicit ScriptingBus(LTFApplication& application, QObject* parent = nullptr);
    ~ScriptingBus() override;

    // Registers the objects and the name com.fernhollow.Lanternfold on the
    // connection; answers whether both could be registered.
    bool registerOn(QDBusConnection connection);
    // Registers on the user's session bus, unless its address lets other
    // computers in (TCP): a script may destroy the machine unasked.
    bool registerOnSessionBus();
    // Whether every address of a bus address list is a local socket.
    static bool isLocalBusAddress(const QString& address);

    // Object paths: each UTF-8 byte of the guid outside A-Z, a-z and 0-9
    // becomes "_" and two lower-case hex digits.
    static QString escapeGUID(const QString& guid);
    // Nothing for a text that no guid escapes to.
    static std::optional<QString> unescapeGUID(const QString& element);
    static QString objectPath(const QString& guid);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    // The website object at path, when path names one now listed.
    std::optional<ASWebsite> websiteAtPath(const QString& path);
    bool handleApplication(const QDBusMessage& message, const QDBusConnection& connection);
    bool handleWebsite(const ASWebsite& website, const QDBusMessage& message, const QDBusConnection& connection);
    std::optional<QVariant> applicationProperty(const QString& name);

    LTFApplication& m_application;
    QDBusConnection m_connection;
    ScriptingSignals m_signals;
};

} // namespace ltf
