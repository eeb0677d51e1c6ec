#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace ltf {

class HttpClient;

// Checks a JSON feed ({"version": "7.1", "url": "https://..."}) for a newer
// version of the program.  The background check says something only when
// there is one; the check the user asks for always answers.
class Updater : public QObject {
    Q_OBJECT
public:
    static Updater& sharedInstance();
    Updater();
    ~Updater() override;

    void checkForUpdatesInBackground();
    void checkForUpdates();

    // Whether version a is newer than b (dotted numbers).
    static bool isNewer(const QString& a, const QString& b);

private:
    void check(bool userInitiated);
    std::unique_ptr<HttpClient> m_client;
};

} // namespace ltf
