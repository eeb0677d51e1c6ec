#pragma once

#include "support/temp_home.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace ltf::test {

// A real OpenSSH server on 127.0.0.1 at a free port, with its own host key,
// configuration and authorized client key in a temporary folder, accepting
// the current user (root included) by key only.
class SshdServer {
public:
    SshdServer();
    ~SshdServer(); // stops the server
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    // Starts the server on port (0: a free one).  On failure answers false
    // and says why in reason.
    bool start(QString* reason = nullptr, int port = 0);
    void stop();
    bool isRunning() const;

    // Replaces the host key; takes effect at the next start.
    bool newHostKey();
    // Makes a client key of the given ssh-keygen type; answers its path.
    QString makeClientKey(const QString& name, const QString& type, bool authorize);
    // sshd_config lines added at the next start.
    void setExtraConfig(const QStringList& lines) { m_extraConfig = lines; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString user() const;
    QString clientKeyPath() const { return m_clientKey; }
    QString folder() const { return m_dir.path(); }
    bool isValid() const { return m_valid; }
    QString setupError() const { return m_setupError; }

    // Points the machine's SSH settings (address, port, user, key) at this
    // server.
    void useInEnvironment() const;

private:
    bool writeConfig();
    bool waitUntilReady(QString* reason);

    QTemporaryDir m_dir;
    QString m_clientKey;
    QStringList m_extraConfig;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    bool m_valid = false;
    QString m_setupError;
};

// A free TCP port on 127.0.0.1 with nothing listening on it (at the time of
// the call).
int freeLoopbackPort();

// A test with a temporary home and a running loopback sshd whose address,
// port, user and key are the machine's SSH settings.  Skipped only when sshd
// cannot be started at all.
class SshdTest : public TempHomeTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<SshdServer> sshd;
};

} // namespace ltf::test
