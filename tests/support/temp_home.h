#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace ltf::test {

// Gives the test a fresh temporary HOME with its own XDG folders, and fresh
// single instances and defaults.  Nothing of the real user is touched.
class TempHomeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString home() const { return m_home->path(); }
    QString configHome() const;
    QString dataHome() const;
    // A new empty folder below the temporary home.
    QString makeFolder(const QString& relativePath) const;
    // Writes text into a file below the temporary home (folders made as needed).
    QString writeFile(const QString& relativePath, const QByteArray& contents) const;

private:
    std::unique_ptr<QTemporaryDir> m_home;
};

// Points HOME and the XDG variables at folders below root (used by the test
// main and by the fixture).
void isolateHome(const QString& root);

// Points the outside services at places where nothing answers or nothing
// leaves the computer, unless the environment already names them: no ngrok
// agent, the agent's API and the share service on a closed loopback port,
// live refresh on 127.0.0.1 with a free port, LAN services recorded instead
// of published, the build tree's modules, resources and folders.  Called by
// the test and benchmark mains.
void useSafeServiceSettings();

// A file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);

// Forgets every single instance and cached defaults domain.
void resetProcessState();

} // namespace ltf::test
