#pragma once

#include "shell/ltf_application.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace ltf {

struct ChangeSet;

// Keeps scripts' proxies current: org.freedesktop.DBus.Properties
// PropertiesChanged for the application's isDirty and websites and for
// each website's properties, whatever changed them (a script, the window,
// a recipe, the tunnel service, the machine's address), gathered over one
// turn of the event loop.  A website's properties are told against the
// values last told or read; one nobody read yet is told whole when its
// record changes.  Main thread.
class ScriptingSignals : public QObject {
public:
    explicit ScriptingSignals(LTFApplication& application, QObject* parent = nullptr);

    // Starts telling the changes on the connection.
    void start(const QDBusConnection& connection);
    // A script read the website: its later changes are told.
    void websiteWasRead(const QString& guid);
    // A script made a website (the list of websites grew).
    void websitesDidChange();

private:
    void storeDidSave(const ChangeSet& changes);
    // Everything a script may have read is checked at the end of the turn.
    void checkEveryReadWebsite();
    void schedule();
    void tell();
    void send(const QString& path, const char* interface, const QVariantMap& changed);

    LTFApplication& m_application;
    QDBusConnection m_connection;
    bool m_started = false;
    bool m_scheduled = false;
    bool m_websitesChanged = false;
    bool m_checkAll = false;
    std::optional<bool> m_isDirty;
    QSet<QString> m_touched;
    // The values last told or read, by guid, and the guids by record id.
    QHash<QString, QVariantMap> m_values;
    QHash<qint64, QString> m_guids;
};

} // namespace ltf
