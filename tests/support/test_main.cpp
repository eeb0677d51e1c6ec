// The main() of every test program: an isolated home folder for the whole
// process, a QApplication on the offscreen platform, then GoogleTest.
#include "support/peer_group.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    ltf::test::killPeersWithProgram();
    // A child test process started by a test shares its parent's home.
    QTemporaryDir processHome;
    if (qEnvironmentVariableIsEmpty("LTF_TEST_KEEP_HOME"))
        ltf::test::isolateHome(processHome.path());
    ltf::test::useSafeServiceSettings();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    ltf::test::resetProcessState();
    return result;
}
