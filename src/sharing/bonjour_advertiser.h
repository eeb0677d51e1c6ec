#pragma once

#include "platform/dispatch.h"
#include "platform/service_publisher.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ltf {

class Website;

// Announces this computer and its valid websites on the LAN while LAN
// sharing is on and a PIN exists: one "_ltf._tcp." machine service that
// lets a client check the PIN (only hashes of it are sent), and one
// "_http._tcp." service per valid website.  Every pass withdraws what the
// previous one published and publishes anew.  A website whose service name
// DNS service discovery would refuse is left out, logged, and named with the
// reason (announcementProblem, NotificationLANAnnouncementsDidChange).
// Main thread.
class BonjourAdvertiser : public QObject {
    Q_OBJECT
public:
    static BonjourAdvertiser& sharedInstance();
    BonjourAdvertiser(); // starts
    ~BonjourAdvertiser() override;

    // Observes the changes that call for a new pass and schedules the first.
    void start();
    // Refreshes the machine service.
    void advertiseLTF();
    // Refreshes the website services.
    void loadAllValidHosts();
    void addServiceFor(const Website& website);
    // Each schedules one pass (several in one turn of the loop make one).
    void processUpdates();
    void newIPDetected();
    void portChanged();
    // Looks the computer's name up on the fetchHostQueue, then calls block on main.
    void fetchHostname(std::function<void()> block);

    // Why nothing can be announced in this run, in words for the user
    // (empty when the publisher works).
    static QString unavailableReason();

    static QString hashedName(const QString& computerName, const QString& pin);
    static QString pinHash(const QString& pin);

    // The machine service last published (kept after it was stopped).
    const std::optional<ServiceRecord>& ltfAdvertiser() const { return m_ltfRecord; }
    int serviceCount() const { return static_cast<int>(m_services.size()); }
    // Why the website is left out of the LAN announcements (empty when it
    // is announced, or when nothing is to be announced).
    QString announcementProblem(const QString& guid) const { return m_problems.value(guid); }

private:
    void pass();
    void schedulePass();
    void publishWebsiteServices();

    std::shared_ptr<ServicePublisher> m_publisher;
    std::optional<ServiceRecord> m_ltfRecord;
    std::optional<ServicePublisher::Handle> m_ltfHandle;
    std::vector<ServicePublisher::Handle> m_services;
    QHash<QString, QString> m_problems; // guid -> why it is not announced
    SerialQueue m_fetchHostQueue;
    bool m_passScheduled = false;
};

} // namespace ltf
