/*
 * Checks that Workspace requests go through whichever implementation is installed: a recording one
 * sees each reveal, open and URL request in order, addresses that are not absolute web addresses
 * are refused before they reach it, and a process reset puts the desktop implementation back.
 */
#include "platform/workspace.h"

#include "support/temp_home.h"

using namespace ltf;

namespace {

class WorkspaceTest : public ltf::test::TempHomeTest {};

} // namespace

TEST_F(WorkspaceTest, RecordingImplementationSeesEveryRequest)
{
    auto recorder = std::make_shared<RecordingWorkspace>();
    // Installing the recorder first routes every call below to it, so nothing is opened on the
    // desktop.
    Workspace::setImplementation(recorder);
    const QString file = writeFile(QStringLiteral("Downloads/vagrant.pkg"), "x");

    EXPECT_TRUE(Workspace::revealFile(file));
    EXPECT_TRUE(Workspace::openFile(file));
    EXPECT_TRUE(Workspace::openURL(QUrl(QStringLiteral("https://lanternfold.app/support"))));

    const QList<RecordingWorkspace::Request> expected = {
        {QStringLiteral("revealFile"), file},
        {QStringLiteral("openFile"), file},
        {QStringLiteral("openURL"), QStringLiteral("https://lanternfold.app/support")},
    };
    EXPECT_EQ(recorder->requests(), expected);
}

TEST_F(WorkspaceTest, OnlyAbsoluteWebAddressesAreOpened)
{
    auto recorder = std::make_shared<RecordingWorkspace>();
    Workspace::setImplementation(recorder);
    // None of these is an absolute http or https address with a host, so each call returns false
    // and the recorder stays empty.
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/x", "example.com",
                                "/relative/path", "http://", "lanternfold://ssh"})
        EXPECT_FALSE(Workspace::openURL(QUrl(QString::fromLatin1(address)))) << address;
    EXPECT_TRUE(recorder->requests().isEmpty());
    // The scheme's capitals, a port and a .localhost host do not stop the address from being
    // opened.
    EXPECT_TRUE(Workspace::openURL(QUrl(QStringLiteral("HTTP://site.lanternfold.localhost:8080/"))));
}

TEST_F(WorkspaceTest, ResetRestoresTheDesktopImplementation)
{
    Workspace::setImplementation(std::make_shared<RecordingWorkspace>());
    // After the reset, Workspace::implementation() is a DesktopWorkspace again, so a recorder
    // installed by one test does not carry over into the next.
    ltf::test::resetProcessState();
    EXPECT_NE(dynamic_cast<DesktopWorkspace*>(Workspace::implementation().get()), nullptr);
}
