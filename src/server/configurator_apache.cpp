// Apache's verdict on an apply: the configuration test in the machine, and
// only when it passes the restart and the check that Apache runs.
#include "server/configurator.h"

#include "platform/alerts.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "server/keys.h"
#include "server/main_window_access.h"
#include "server/ssh_manager.h"
#include "server/vm_environment.h"
#include "store/keys.h"

#include <QPointer>
#include <QRegularExpression>

namespace ltf {

namespace {

QString latin1(const char* text)
{
    return QString::fromLatin1(text);
}

// Runs command in the machine; handler runs on the main thread, while the
// owner lives.
void runInMachine(QObject* owner, const char* command, std::function<void(const SSHManager::Result&)> handler)
{
    const QPointer<QObject> alive(owner);
    SSHManager::sharedInstance().executeCommandWithResult(latin1(command), [alive, handler = std::move(handler)](SSHManager::Result result) {
        Dispatch::onMain([alive, handler, result = std::move(result)] {
            if (alive)
                handler(result);
        });
    });
}

void tell(const char* message, const QString& informative)
{
    Log::write(QStringLiteral("%1: %2").arg(latin1(message), informative.simplified()));
    Alert alert;
    alert.messageText = latin1(message);
    alert.informativeText = informative;
    Alerts::beginSheet(alert, MainWindowAccess::window(), nullptr);
}

void tellUnreachable()
{
    tell(kMachineUnreachableMessage, latin1(kMachineUnreachableInformative));
}

// Apache's message as an alert quotes it: its first lines, bounded.
QString quoted(const QString& message)
{
    QStringList lines = message.trimmed().split(QLatin1Char('\n'));
    if (lines.size() > kApacheMessageMaxLines) {
        lines = lines.mid(0, kApacheMessageMaxLines);
        lines << QStringLiteral("...");
    }
    QString text = lines.join(QLatin1Char('\n'));
    if (text.size() > kApacheMessageMaxCharacters)
        text = text.left(kApacheMessageMaxCharacters) + QStringLiteral("...");
    return text;
}

} // namespace

QString Configurator::websiteInApacheMessage(const QString& message)
{
    static const QRegularExpression file(QStringLiteral("sites-available/([a-z0-9.-]+)\\.%1\\.conf\\b")
                                             .arg(QRegularExpression::escape(latin1(kLocalSiteDomain))),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString name = file.match(message).captured(1);
    return name == latin1(kStartPageName) ? QString() : name;
}

void Configurator::testAndRestartApache(ApplyCompletion finish)
{
    runInMachine(&m_timers, vm::kApacheApplyTestCommand, [this, finish](const SSHManager::Result& test) {
        if (!test.output || !test.exitStatus) {
            tellUnreachable();
            finish(false);
            return;
        }
        if (*test.exitStatus != 0) {
            // Nothing is restarted: Apache keeps serving what it served.
            const QString website = websiteInApacheMessage(*test.output);
            tell(kApacheRefusedMessage, website.isEmpty()
                     ? latin1(kApacheRefusedFormat).arg(quoted(*test.output))
                     : latin1(kApacheRefusedWebsiteFormat).arg(website, quoted(*test.output)));
            finish(false);
            return;
        }
        runInMachine(&m_timers, vm::kApacheRestartCommand, [this, finish](const SSHManager::Result& restart) {
            if (!restart.output) {
                tellUnreachable();
                finish(false);
                return;
            }
            runInMachine(&m_timers, vm::kApacheRunningCommand, [finish](const SSHManager::Result& running) {
                if (!running.exitStatus)
                    tellUnreachable();
                else if (*running.exitStatus != 0)
                    tell(kApacheNotRunningMessage, latin1(kApacheNotRunningInformative));
                finish(running.exitStatus == 0);
            });
        });
    });
}

} // namespace ltf
