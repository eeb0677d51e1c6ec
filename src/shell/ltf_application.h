#pragma once

#include "store/website.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <vector>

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
    // Deletes the record and saves the deletion at once.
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
    // Every property of a record, its virtual-host text from the template
    // given (read once for many records).
    static QVariantMap valuesOf(const Website& record, const std::optional<QString>& virtualHostTemplate);
    // Sets a writable property; answers false when the value has the wrong
    // type or the name is not a writable property.
    bool setValue(const QString& name, const QVariant& value) const;

private:
    ASWebsite(LTFApplication& application, QString guid);
    LTFApplication* m_application;
    QString m_guid;
};

// The application object of scripts: the websites they see (every stored
// record, then the websites scripts made and did not use yet), whether
// changes wait to be applied, and the commands.  ScriptingBus puts it on
// D-Bus.  Main thread.
class LTFApplication {
public:
    explicit LTFApplication(AppDelegate& delegate);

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

private:
    AppDelegate& m_delegate;
    QStringList m_pendingGUIDs;
};

} // namespace ltf
