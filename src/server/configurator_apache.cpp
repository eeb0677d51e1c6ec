// Apache's verdict: the configuration test of an apply's new files in the
// machine, their promotion, the restart of Apache's unit and the check that
// it runs, and putting the previous files back when it does not.
#include "server/configurator.h"

#include "platform/alerts.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/shell_quote.h"
#include "server/configuration_batch.h"
#include "server/keys.h"
#include "server/main_window_access.h"
#include "server/ssh_manager.h"
#include "server/vagrant_helper.h"
#include "server/vm_environment.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/keys.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace ltf {

namespace {

QString latin1(const char* text)
{
    return QString::fromLatin1(text);
}

// Runs command in the machine; handler runs on the main thread, while the
// owner lives.
void runInMachine(QObject* owner, const QString& command, std::function<void(const SSHManager::Result&)> handler)
{
    const QPointer<QObject> alive(owner);
    SSHManager::sharedInstance().executeCommandWithResult(command, [alive, handler = std::move(handler)](SSHManager::Result result) {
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
    QStringList lines = message.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return latin1(kApacheSaidNothing);
    if (lines.size() > kApacheMessageMaxLines) {
        lines = lines.mid(0, kApacheMessageMaxLines);
        lines << QStringLiteral("...");
    }
    QString text = lines.join(QLatin1Char('\n'));
    if (text.size() > kApacheMessageMaxCharacters)
        text = text.left(kApacheMessageMaxCharacters) + QStringLiteral("...");
    return text;
}

// Apache's error log as the machine writes it into the synced logs folder.
QString errorLogPath()
{
    return ApplicationExtras::apacheLogsDirectory() + QLatin1Char('/') + latin1(vm::kApacheErrorLogName);
}

qint64 errorLogSize()
{
    return QFileInfo(errorLogPath()).size();
}

// The errors Apache logged since the log had the given size, without their
// time and process fields; the last few only, read from a bounded tail.
QString errorsLoggedSince(qint64 offset)
{
    constexpr qint64 kMaxRead = 64 * 1024;
    constexpr int kMaxLines = 8;
    QFile log(errorLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = log.size();
    if (offset > size)
        offset = 0; // a new log
    offset = std::max(offset, size - kMaxRead);
    if (!log.seek(offset))
        return QString();
    static const QRegularExpression level(QStringLiteral(":(emerg|alert|crit|error)\\]"));
    static const QRegularExpression fields(QStringLiteral("^\\[[^\\]]*\\] |\\[pid [^\\]]*\\] |\\[client [^\\]]*\\] "));
    QStringList errors;
    for (const QString& line : QString::fromUtf8(log.read(size - offset)).split(QLatin1Char('\n'))) {
        if (level.match(line).hasMatch())
            errors << QString(line).remove(fields).trimmed();
    }
    return errors.mid(std::max<qsizetype>(0, errors.size() - kMaxLines)).join(QLatin1Char('\n'));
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

void Configurator::testStagedBatch(std::function<void(bool accepted)> handler)
{
    const QString batch = vm::machineProjectFolder() + QLatin1Char('/') + latin1(kApplyFolderName) + QLatin1Char('/')
                          + latin1(kStagedBatchName) + QLatin1Char('/') + latin1(kBatchSitesFolderName);
    const QString command = latin1(vm::kApacheBatchTestFormat)
                                .arg(ShellQuote::quote(vm::machineApacheFolder()), ShellQuote::quote(batch));
    runInMachine(&m_timers, command, [handler](const SSHManager::Result& test) {
        if (!test.output || !test.exitStatus) {
            tellUnreachable();
            handler(false);
            return;
        }
        if (*test.exitStatus != 0) {
            // Nothing changes in the machine: the batch is kept aside and
            // Apache goes on with what it had.
            const QString website = websiteInApacheMessage(*test.output);
            tell(kApacheRefusedMessage, website.isEmpty()
                     ? latin1(kApacheRefusedFormat).arg(quoted(*test.output))
                     : latin1(kApacheRefusedWebsiteFormat).arg(website, quoted(*test.output)));
            handler(false);
            return;
        }
        handler(true);
    });
}

void Configurator::promoteAndRestart(bool reload)
{
    const ConfigurationBatch previous = ConfigurationBatch::previous();
    // The files Apache runs with are kept to be put back; the first apply
    // keeps those in place.  Files of an earlier apply that Apache was not
    // seen to run with are never kept.
    if (!previous.isWhole() && !ConfigurationBatch::unverifiedApply() && !previous.keepFilesInPlace()) {
        stopApply();
        return;
    }
    // From here until Apache's verdict the next start knows of this apply.
    if (!ConfigurationBatch::recordUnverifiedApply({m_carried, reload, false})) {
        stopApply();
        return;
    }
    if (!ConfigurationBatch::staged().promote()) {
        putPreviousInPlace();
        stopApply();
        return;
    }
    if (!reload) {
        restartPromoted();
        return;
    }
    VagrantHelper& vagrant = VagrantHelper::sharedInstance();
    const QPointer<QObject> alive(&m_timers);
    const bool started = vagrant.reloadEnvironment(vagrant.ltfEnvironment(), [this, alive](int exitStatus) {
        if (!alive)
            return;
        if (exitStatus == 0) {
            restartPromoted();
            return;
        }
        // The reload's window shows what failed; Apache is set going again
        // with the files it had.
        putPreviousBack([this](const RestartOutcome& outcome) {
            if (outcome.state == RestartOutcome::State::Refused || outcome.state == RestartOutcome::State::Stopped)
                tell(kApacheNotRunningMessage, latin1(kApacheNotRunningFormat).arg(quoted(outcome.said)));
            else
                tell(kChangesNotAppliedMessage, latin1(kChangesNotAppliedInformative));
            finishApply(false);
        });
    }, [](std::optional<QString>) {});
    if (!started) {
        putPreviousInPlace();
        stopApply();
    }
}

void Configurator::restartPromoted()
{
    runRestart([this](const RestartOutcome& first) {
        using State = RestartOutcome::State;
        switch (first.state) {
        case State::Running:
            keepVerifiedFiles(m_carried);
            finishApply(true);
            return;
        case State::Unreachable:
            // Whether the restart ran is not known: what Apache ran with
            // before is what it reads at its next restart.
            putPreviousInPlace();
            tell(kMachineUnreachableMessage, latin1(kRestartUnconfirmedInformative));
            finishApply(false);
            return;
        case State::Refused:
        case State::Stopped:
            putPreviousBack([this, said = first.said](const RestartOutcome& second) {
                if (second.state == State::Running)
                    tell(kApacheRolledBackMessage, latin1(kApacheRolledBackFormat).arg(quoted(said)));
                else
                    tell(kApacheNotRunningMessage, latin1(kApacheNotRunningFormat).arg(quoted(said)));
                finishApply(false);
            });
            return;
        }
    });
}

bool Configurator::putPreviousInPlace()
{
    const ConfigurationBatch previous = ConfigurationBatch::previous();
    // Once its promotion is recorded the previous files go back whatever
    // happens: at the next start a promotion of the staged batch is
    // finished first, then this one.
    if (!previous.beginPromotion())
        return false;
    ConfigurationBatch::clearUnverifiedApply();
    ConfigurationBatch::staged().reset();
    return previous.finishPromotion();
}

void Configurator::putPreviousBack(RestartHandler handler)
{
    putPreviousInPlace();
    runRestart(std::move(handler));
}

void Configurator::keepVerifiedFiles(const QVariantMap& carried)
{
    // Recorded first: a kill while the files are kept is finished at the
    // next start, without asking Apache again.
    ConfigurationBatch::recordUnverifiedApply({carried, false, true});
    if (ConfigurationBatch::previous().keepFilesInPlace())
        ConfigurationBatch::clearUnverifiedApply();
    ChangeTracker::sharedInstance().markApplied(carried);
}

void Configurator::recoverInterruptedApply(bool machineRuns)
{
    ConfigurationBatch::finishInterruptedPromotions();
    const std::optional<ConfigurationBatch::UnverifiedApply> unverified = ConfigurationBatch::unverifiedApply();
    if (!unverified)
        return;
    if (unverified->verified) {
        keepVerifiedFiles(unverified->carried);
    } else if (unverified->reload || !machineRuns) {
        // Whether the machine was reloaded, and whether Apache runs with
        // these files, is not known: the files Apache ran with go back, and
        // the changes stay to apply.
        Log::write(QStringLiteral("An apply ended before Apache's verdict on it: putting back the files Apache ran with"));
        putPreviousInPlace();
    } else {
        Log::write(QStringLiteral("An apply ended before Apache's verdict on it: the next restart of Apache checks it"));
    }
}

void Configurator::runRestart(RestartHandler handler)
{
    const qint64 logged = errorLogSize();
    runInMachine(&m_timers, latin1(vm::kApacheRestartCommand), [this, handler, logged](const SSHManager::Result& restart) {
        using State = RestartOutcome::State;
        RestartOutcome outcome;
        if (!restart.output || !restart.exitStatus) {
            outcome.state = State::Unreachable;
        } else if (*restart.exitStatus == 0) {
            outcome.state = State::Running;
        } else if (*restart.exitStatus == vm::kApacheRestartRefusedStatus) {
            outcome.state = State::Refused;
            outcome.said = *restart.output;
        } else {
            // What Apache wrote into its log says why it stopped; the unit's
            // state and journal follow.
            outcome.state = State::Stopped;
            const QString errors = errorsLoggedSince(logged);
            outcome.said = errors.isEmpty() ? *restart.output : errors + QLatin1Char('\n') + *restart.output;
        }
        m_apacheRuns = outcome.state == State::Running;
        handler(outcome);
    });
}

void Configurator::restartInPlace()
{
    // The files of an apply that ended before Apache's verdict on them are
    // in place: this restart is that verdict.
    const std::optional<ConfigurationBatch::UnverifiedApply> unverified = ConfigurationBatch::unverifiedApply();
    runRestart([this, unverified](const RestartOutcome& outcome) {
        using State = RestartOutcome::State;
        switch (outcome.state) {
        case State::Running:
            if (unverified)
                keepVerifiedFiles(unverified->carried);
            break;
        case State::Refused:
        case State::Stopped:
            if (unverified && !unverified->verified) {
                putPreviousBack([this, said = outcome.said](const RestartOutcome& second) {
                    if (second.state == State::Running)
                        tell(kApacheRolledBackMessage, latin1(kInterruptedApplyRolledBackFormat).arg(quoted(said)));
                    else
                        tell(kApacheNotRunningMessage, latin1(kApacheNotRunningFormat).arg(quoted(said)));
                    finishRestart();
                });
                return;
            }
            if (outcome.state == State::Refused)
                tell(kApacheRestartRefusedMessage, latin1(kApacheRestartRefusedFormat).arg(quoted(outcome.said)));
            else
                tell(kApacheNotRunningMessage, latin1(kApacheStoppedFormat).arg(quoted(outcome.said)));
            break;
        case State::Unreachable:
            tell(kApacheNotRestartedMessage, latin1(kApacheNotRestartedInformative));
            break;
        }
        finishRestart();
    });
}

void Configurator::finishRestart()
{
    m_busy = false;
    runNext();
}

} // namespace ltf
