#pragma once

#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QString>

namespace ltf {

// One machine of Vagrant's global machine index, as read at one reload.
// Each text field may be absent (a null QString).
class VagrantEnvironment {
public:
    enum State {
        PoweredOff = 0,
        Running = 1,
        Paused = 2, // Vagrant's "saved"
        Other = 3,
    };

    VagrantEnvironment() = default;
    // An entry of the index's "machines" object; members that are not texts
    // count as absent.
    VagrantEnvironment(const QString& hexId, const QJsonObject& entry);

    QString hexId;
    QString name;
    QString provider;
    QString stateString;
    QString path; // the project folder (the entry's data folder without its last component)

    int state() const;
    QString fullStateString() const;
    // The name, or for the machine named "default" its project folder's name.
    QString friendlyName() const;

    bool operator==(const VagrantEnvironment&) const = default;
};

// Machine id -> machine.
using VagrantEnvironments = QMap<QString, VagrantEnvironment>;

} // namespace ltf

Q_DECLARE_METATYPE(ltf::VagrantEnvironment)
Q_DECLARE_METATYPE(ltf::VagrantEnvironments)
