/*
 * Publishes this computer and its valid websites as DNS service discovery records, and publishes
 * them again whenever the sharing settings, the PIN, the LAN address or the port change. Every
 * trigger goes through schedulePass, which merges triggers into one pass. A pass withdraws and
 * republishes the machine service (advertiseLTF), then the website services (loadAllValidHosts),
 * and records in m_problems each website whose name cannot be announced. Publisher handles are
 * kept so that the next pass and the destructor can withdraw them.
 */
#include "sharing/bonjour_advertiser.h"

#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/host_info.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/shared_instance.h"
#include "server/configurator.h"
#include "sharing/ip_address.h"
#include "sharing/keys.h"
#include "store/keys.h"
#include "store/string_extras.h"
#include "store/website.h"
#include "store/website_store.h"

#include <QPointer>
#include <QTimer>
#include <QUuid>

namespace ltf {

BonjourAdvertiser& BonjourAdvertiser::sharedInstance()
{
    return SharedInstance<BonjourAdvertiser>::get();
}

// start runs from here, so the observers and the first name lookup begin as soon as the shared
// instance is created.
BonjourAdvertiser::BonjourAdvertiser()
    : m_publisher(ServicePublisher::shared())
    , m_fetchHostQueue(QString::fromLatin1(kFetchHostQueueName))
{
    start();
}

// Withdraws whatever the last pass left published.
BonjourAdvertiser::~BonjourAdvertiser()
{
    if (m_ltfHandle)
        m_publisher->stop(*m_ltfHandle);
    for (ServicePublisher::Handle handle : m_services)
        m_publisher->stop(handle);
}

QString BonjourAdvertiser::unavailableReason()
{
    return ServicePublisher::shared()->unavailableReason();
}

// MD5 of the computer's name, the PIN and the configured constant, joined in that order; a client
// that knows the name and the PIN can compute it again, and a new PIN changes the service name.
QString BonjourAdvertiser::hashedName(const QString& computerName, const QString& pin)
{
    return MD5String(computerName + pin + Environment::shared().nameHashConstant);
}

QString BonjourAdvertiser::pinHash(const QString& pin)
{
    return MD5String(pin + Environment::shared().pinHashConstant);
}

// The observers are registered with this as their owner; the first pass waits until the name
// lookup has run.
void BonjourAdvertiser::start()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(QString::fromLatin1(NOTE_REFRESH_BONJOUR), [this](const QVariant&) { processUpdates(); }, this);
    center.addObserver(QString::fromLatin1(NOTE_SHARING_CHANGED), [this](const QVariant&) { processUpdates(); }, this);
    center.addObserver(QString::fromLatin1(NOTE_SHARE_PIN_CHANGED), [this](const QVariant&) { processUpdates(); }, this);
    center.addObserver(QString::fromLatin1(NOTE_IP_CHANGED), [this](const QVariant&) { newIPDetected(); }, this);
    center.addObserver(QString::fromLatin1(NOTE_PORT_CHANGED), [this](const QVariant&) { portChanged(); }, this);
    fetchHostname([this] { pass(); });
}

void BonjourAdvertiser::fetchHostname(std::function<void()> block)
{
    QPointer<BonjourAdvertiser> self(this);
    // The lookup, which may block, runs on the serial queue and its result is dropped; block then
    // runs on main only while this object still exists.
    m_fetchHostQueue.async([self, block = std::move(block)] {
        HostInfo::localizedName(); // may block (name service)
        Dispatch::onMain([self, block] {
            if (self && block)
                block();
        });
    });
}

void BonjourAdvertiser::processUpdates() { schedulePass(); }
void BonjourAdvertiser::newIPDetected() { schedulePass(); }
void BonjourAdvertiser::portChanged() { schedulePass(); }

// The flag merges triggers: a sharing change and a PIN change in the same turn of the loop give
// one pass. The empty save's completion is the signal that the saves queued earlier are done.
void BonjourAdvertiser::schedulePass()
{
    if (m_passScheduled)
        return;
    m_passScheduled = true;
    // A website change is announced from inside its background save: the
    // pass waits until the saves queued now have reached the main context.
    QPointer<BonjourAdvertiser> self(this);
    if (RecordStore* store = WebsiteStore::shared()) {
        store->saveWithBlock([](RecordContext&) {}, [self](bool) {
            if (self)
                self->pass();
        });
        return;
    }
    // Without a store the pass runs on the next turn of the event loop.
    QTimer::singleShot(0, this, [this] { pass(); });
}

void BonjourAdvertiser::pass()
{
    // Cleared before any work, so a trigger raised during the pass schedules a new one.
    m_passScheduled = false;
    advertiseLTF();
    loadAllValidHosts();
}

void BonjourAdvertiser::advertiseLTF()
{
    // The previous machine service is withdrawn first, so turning sharing off or removing the PIN
    // takes it off the network.
    if (m_ltfHandle) {
        m_publisher->stop(*m_ltfHandle);
        m_ltfHandle.reset();
    }
    Defaults& defaults = Defaults::standard();
    if (!defaults.boolForKey(QString::fromLatin1(kShareLAN)))
        return;
    const QString pin = defaults.stringForKey(QString::fromLatin1(kSharePIN));
    // A null PIN stops the announcement; a stored empty one does not.
    if (pin.isNull())
        return;
    // Created once, in upper case without braces, and synchronized so later runs announce the same
    // UUID.
    QString uuid = defaults.stringForKey(QString::fromLatin1(kShareUUID));
    if (uuid.isNull()) {
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        defaults.setString(QString::fromLatin1(kShareUUID), uuid);
        defaults.synchronize();
    }

    const QString computerName = HostInfo::localizedName();
    const QString hashed = hashedName(computerName, pin);
    ServiceRecord service;
    service.type = QString::fromLatin1(kMachineServiceType);
    service.name = QString::fromLatin1(kMachineServiceNameFormat).arg(hashed);
    service.port = kMachineServicePort;
    // The PIN itself is never sent; only its hash goes out, made with a different constant from
    // the name's hash.
    service.txt = {{QStringLiteral("PIN"), pinHash(pin)},
                   {QStringLiteral("hostName"), computerName},
                   {QStringLiteral("hashedName"), hashed},
                   {QStringLiteral("UUID"), uuid}};
    m_ltfRecord = service;
    m_ltfHandle = m_publisher->publish(service);
}

void BonjourAdvertiser::loadAllValidHosts()
{
    // The old map is taken out so the republish fills an empty one; problems that no longer occur
    // drop out this way.
    const QHash<QString, QString> before = std::exchange(m_problems, {});
    publishWebsiteServices();
    if (m_problems == before)
        return;
    // Only new or changed reasons are logged; a website whose problem went away only triggers the
    // notification.
    for (auto it = m_problems.cbegin(); it != m_problems.cend(); ++it)
        if (before.value(it.key()) != it.value())
            Log::write(it.value());
    NotificationCenter::defaultCenter().post(QString::fromLatin1(NotificationLANAnnouncementsDidChange));
}

void BonjourAdvertiser::publishWebsiteServices()
{
    // Every website service is withdrawn first; when a check below stops the pass, nothing stays
    // announced and m_problems stays empty.
    for (ServicePublisher::Handle handle : m_services)
        m_publisher->stop(handle);
    m_services.clear();
    if (!Defaults::standard().boolForKey(QString::fromLatin1(kShareLAN)))
        return;
    if (IPAddress::sharedInstance().ipAddress().isEmpty())
        return;
    RecordStore* store = WebsiteStore::shared();
    if (!store)
        return;
    for (const WebsitePtr& website : Website::findAllValid(store->mainContext()))
        addServiceFor(*website);
}

void BonjourAdvertiser::addServiceFor(const Website& website)
{
    ServiceRecord service;
    service.type = QString::fromLatin1(kWebsiteServiceType);
    service.name = website.rawXIPHost();
    // Port 80 when the helper check answers non-empty, else 8080, the same choice
    // reallyStartTunnel makes for tunnels.
    service.port = Configurator::sharedInstance().launchdPortsScriptIsValid().isEmpty() ? 8080 : 80;
    const QString pin = Defaults::standard().stringForKey(QString::fromLatin1(kSharePIN));
    // Without a PIN the website is skipped and no problem is recorded for it.
    if (pin.isNull())
        return;
    // Counted in UTF-8 bytes, the unit the message reports against kMaxServiceNameBytes.
    const int bytes = static_cast<int>(service.name.toUtf8().size());
    if (!ServicePublisher::isValidServiceName(service.name)) {
        // The advised length takes the overflow off the domain name: with a 70-byte service name,
        // a limit of 63 and a 20-byte domain name, it advises 13 characters.
        m_problems.insert(website.guid(),
            QStringLiteral("\u201c%1\u201d is not announced on the local network: its LAN name %2 is %3 bytes long, "
                           "and a name announced on the network may have at most %4. Shorten the website's name to %5 "
                           "characters or fewer.")
                .arg(website.domainName(), service.name)
                .arg(bytes)
                .arg(ServicePublisher::kMaxServiceNameBytes)
                .arg(website.domainName().toUtf8().size() - (bytes - ServicePublisher::kMaxServiceNameBytes)));
        return;
    }
    service.txt = {{QStringLiteral("PIN"), pinHash(pin)}, {QStringLiteral("provider"), QString::fromLatin1(kProviderName)}};
    m_services.push_back(m_publisher->publish(service));
}

} // namespace ltf
