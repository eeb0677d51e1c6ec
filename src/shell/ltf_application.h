#pragma once

#include "store/website.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

class QDBusMessage;

namespace ltf {

class AppDelegate;
class LTFApplication;

// The scripting object of one website: its guid, nothing else.  Every value
// is read from (and written to) the record with that guid, which is looked
// up again on every access and created on the first access when missing.
class ASWebsite {
public:
    // A website made by a script: a fresh guid, pending until first used.
    explicit ASWebsite(LTFApplication& application);
    // The object of an existing or pending guid; leaves nothing pending.
    static ASWebsite newWithGUID(LTFApplication& application, const QString& guid);

    const QString& guid() const { return m_guid; }
    // The record, created (in a save that is waited for) when missing; null
    // only when no store is open.
    WebsitePtr website() const;
    // Deletes the record from the main context; the deletion is written at
    // the next save of the main context.
    void deleteFromApp() const;

    // The properties scripts see: names, D-Bus signatures and whether they
    // may be written.
    struct Property {
        const char* name;
        const char* signature;
        bool writable;
    };
    static const std::vector<Property>& properties();
    static const Property* property(const QString& name);

    // A property's value; nothing for an unknown name.
    std::optional<QVariant> value(const QString& name) const;
    // Sets a writable property; answers false when the value has the wrong
    // type or the name is not a writable property.
    bool setValue(const QString& name, const QVariant& value) const;

private:
    ASWebsite(LTFApplication& application, QString guid);
    LTFApplication* m_application;
    QString m_guid;
};

// Scripts drive Lanternfold over D-Bus: the application object at "/"
// (commands, isDirty, websites, makeWebsite) and one object per website at
// "/websites/<escaped guid>" with its properties and delete.  Only the
// user's own bus is used (the connection main() gives: the session bus).
// Messages arrive on the main thread.
class LTFApplication : public QDBusVirtualObject {
    Q_OBJECT
public:
    explicit LTFApplication(AppDelegate& delegate, QObject* parent = nullptr);
    ~LTFApplication() override;

    // Registers the objects and the name com.fernhollow.Lanternfold on the
    // connection; answers whether both could be registered.
    bool registerOn(QDBusConnection connection);
    // Registers on the user's session bus, unless its address lets other
    // computers in (TCP): a script may destroy the machine unasked.
    bool registerOnSessionBus();
    // Whether every address of a bus address list is a local socket.
    static bool isLocalBusAddress(const QString& address);

    QStringList& pendingGUIDs() { return m_pendingGUIDs; }
    // The element: every record (groups included, in store order), then the
    // pending guids; rebuilt on every read.
    std::vector<ASWebsite> websites();
    bool isDirty() const;

    // Commands.
    void applyChanges();
    void restart();
    void powerOn();
    void powerOff();
    void pause();
    void resume();
    void update();
    void destory();
    void connect();
    void openMainWindow();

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

    AppDelegate& m_delegate;
    QStringList m_pendingGUIDs;
    QDBusConnection m_connection;
};

} // namespace ltf
