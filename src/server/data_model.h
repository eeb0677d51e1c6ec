#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace ltf {

// One forwarded port: from the host's port to the machine's.
struct PortForward {
    qint64 from = 0;
    qint64 to = 0;
    bool operator==(const PortForward&) const = default;
};

// One synced folder: an absolute path on the host and one in the machine.
struct SyncedDirectory {
    QString host;
    QString guest;
    bool operator==(const SyncedDirectory&) const = default;
};

using PortForwards = QList<PortForward>;
using SyncedDirectories = QList<SyncedDirectory>;

// The virtual machine's definition in memory: box, forwarded ports, synced
// folders, provisioning script and free Vagrantfile text.  Absent texts are
// null QStrings; an empty text is an empty, non-null QString.
class DataModel {
public:
    DataModel(); // a new model: fresh UUID, revision 1, empty lists

    // Fills the model from a definition file's contents (JSON, "wendleVersion"
    // 1 or 2).  Answers false, leaving the model unchanged, for contents that
    // are not such a document.
    bool loadData(const QByteArray& data);

    // Appends one synced folder after the present ones.
    void addSyncedDirectoryWithLocalPath(const QString& localPath, const QString& vmPath);

    QString bootstrapShellCode() const { return m_bootstrapShellCode; }
    void setBootstrapShellCode(const QString& code) { m_bootstrapShellCode = code; }
    QString boxName() const { return m_boxName; }
    void setBoxName(const QString& name) { m_boxName = name; }
    QString additionalVagrantCommands() const { return m_additionalVagrantCommands; }
    void setAdditionalVagrantCommands(const QString& commands) { m_additionalVagrantCommands = commands; }
    // Copies: changing them leaves the model alone.
    PortForwards portForwards() const { return m_portForwards; }
    void setPortForwards(const PortForwards& forwards);
    SyncedDirectories syncedDirectories() const { return m_syncedDirectories; }
    void setSyncedDirectories(const SyncedDirectories& directories);
    std::optional<QDateTime> modificationDate() const { return m_modificationDate; }
    void setModificationDate(const std::optional<QDateTime>& date) { m_modificationDate = date; }
    QString remoteURL() const { return m_remoteURL; }
    void setRemoteURL(const QString& url) { m_remoteURL = url; }
    QString UUID() const { return m_UUID; }
    void setUUID(const QString& uuid) { m_UUID = uuid; }
    QString preamble() const { return m_preamble; }
    void setPreamble(const QString& preamble) { m_preamble = preamble; }
    std::optional<double> revision() const { return m_revision; }
    void setRevision(const std::optional<double>& revision) { m_revision = revision; }

    // A new random UUID in canonical (upper-case) text form.
    static QString newUUID();

private:
    QString m_bootstrapShellCode;
    QString m_boxName;
    QString m_additionalVagrantCommands;
    PortForwards m_portForwards;
    SyncedDirectories m_syncedDirectories;
    std::optional<QDateTime> m_modificationDate;
    QString m_remoteURL;
    QString m_UUID;
    QString m_preamble;
    std::optional<double> m_revision = 1;
};

} // namespace ltf
