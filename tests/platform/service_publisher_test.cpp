#include "platform/environment.h"
#include "platform/module.h"
#include "platform/service_publisher.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

using namespace ltf;

class ServicePublisherTest : public ltf::test::TempHomeTest {};

// The Avahi publisher comes from its module: without it nothing is
// announced, the log names the module once, and the program goes on; with
// it a service is taken and waits for a daemon (the test's system bus
// leads nowhere: nothing reaches the system's Avahi).
TEST_F(ServicePublisherTest, TheAvahiPublisherComesFromItsModule)
{
    ServiceRecord service;
    service.type = QStringLiteral("_http._tcp.");
    service.name = QStringLiteral("blog");
    service.port = 8080;

    setModuleFolder(makeFolder(QStringLiteral("no-modules")));
    {
        ltf::test::LogCapture log;
        const std::shared_ptr<ServicePublisher> publisher = ServicePublisher::make(QStringLiteral("avahi"));
        ASSERT_NE(publisher, nullptr);
        EXPECT_EQ(publisher->publish(service), 0u);
        publisher->stop(1);
        EXPECT_EQ(log.lines().filter(QStringLiteral("lanternfold-avahi.so")).size(), 1)
            << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(publisher->unavailableReason().contains(QStringLiteral("lanternfold-avahi.so could not be loaded")));
    }

    setModuleFolder(QString());
    const std::shared_ptr<ServicePublisher> publisher = ServicePublisher::make(QStringLiteral("avahi"));
    const ServicePublisher::Handle handle = publisher->publish(service);
    EXPECT_NE(handle, 0u);
    EXPECT_TRUE(publisher->unavailableReason().isEmpty());
    publisher->stop(handle);
}

TEST_F(ServicePublisherTest, ServiceNamesAreOneTo63BytesOfUTF8)
{
    const struct {
        QString name;
        bool valid;
    } cases[] = {
        {QString(), false},
        {QStringLiteral("blog"), true},
        {QString(63, QLatin1Char('a')), true},
        {QString(64, QLatin1Char('a')), false},
        {QString(31, QChar(0x00e9)) + QLatin1Char('a'), true}, // 63 bytes
        {QString(32, QChar(0x00e9)), false},                   // 64 bytes
    };
    for (const auto& each : cases)
        EXPECT_EQ(ServicePublisher::isValidServiceName(each.name), each.valid) << each.name.toStdString();
}
