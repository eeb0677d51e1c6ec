#include "server/configurator.h"

#include "platform/admin_runner.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/shared_instance.h"
#include "server/atomic_file.h"
#include "server/configuration_batch.h"
#include "server/hosts_installer.h"
#include "server/keys.h"
#include "server/main_window_access.h"
#include "server/start_writer.h"
#include "server/status_pill_access.h"
#include "server/vagrant_helper.h"
#include "server/wendle_compiler.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/store_hooks.h"
#include "store/website.h"
#include "store/website_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <utility>

namespace ltf {

namespace {

const QString kBlockStart = QStringLiteral("# LTF START");
const QString kBlockEnd = QStringLiteral("# LTF END");

QString virtualHostFileName(const QString& name)
{
    return name + QLatin1Char('.') + QString::fromLatin1(kLocalSiteDomain) + QStringLiteral(".conf");
}

// One "ServerAlias" directive line: the text after the keyword, its names,
// and why they stay out of the hosts file (empty: they go in).
struct AliasLine {
    QString text;
    QStringList names;
    QString problem;
};

QList<AliasLine> aliasLinesOf(const QString& directives)
{
    QList<AliasLine> found;
    for (QString line : directives.split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("ServerAlias")))
            continue;
        line.remove(QStringLiteral("ServerAlias"));
        line = line.trimmed();
        // Every name must be a host name, or the line would change what
        // else the hosts file says.
        AliasLine alias{line, line.split(QRegularExpression(QStringLiteral("[ \\t]+")), Qt::SkipEmptyParts), {}};
        if (alias.names.isEmpty())
            alias.problem = QStringLiteral("it names nobody");
        for (const QString& name : std::as_const(alias.names))
            if (alias.problem.isEmpty() && !Website::isHostName(name))
                alias.problem = QStringLiteral("\"%1\" is not a host name: %2").arg(name, Website::hostNameProblem(name));
        found << alias;
    }
    return found;
}

// The alias names of "ServerAlias" directive lines, one hosts line each.
QStringList aliasLines(const QString& directives, const QString& website)
{
    QStringList lines;
    for (const AliasLine& alias : aliasLinesOf(directives)) {
        if (!alias.problem.isEmpty()) {
            Log::write(QStringLiteral("Skipping the alias line \"%1\" of %2: %3").arg(alias.text, website, alias.problem));
            continue;
        }
        lines << alias.names.join(QLatin1Char(' '));
    }
    return lines;
}

} // namespace

Configurator& Configurator::sharedInstance()
{
    return SharedInstance<Configurator>::get();
}

Configurator::Configurator()
{
    StoreHooks::setPortForwardingProgram([this] { return launchdPortsScriptIsValid(); });
}

Configurator::~Configurator()
{
    StoreHooks::setPortForwardingProgram(nullptr);
}

bool Configurator::needsToDoAFullRestart() const
{
    return Defaults::standard().boolForKey(QString::fromLatin1(kNeedsToDoAFullRestart));
}

void Configurator::setNeedsToDoAFullRestart(bool needed)
{
    if (needed)
        ++m_fullRestartRequests;
    Defaults::standard().setBool(QString::fromLatin1(kNeedsToDoAFullRestart), needed);
}

QVariantMap Configurator::runAppleScriptCommand(const QString& program, const QStringList& arguments)
{
    return AdminRunner::run(program, arguments);
}

bool Configurator::launchdPortsScriptIsInstalled() const
{
    return QFileInfo::exists(ApplicationExtras::bindPortsSystemPlist());
}

QString Configurator::launchdPortsScriptIsValid() const
{
    QFile unit(ApplicationExtras::bindPortsSystemPlist());
    if (!unit.open(QIODevice::ReadOnly))
        return QString();
    // The unit's program: the first word of its ExecStart= line.
    static const QRegularExpression execStart(QStringLiteral("^ExecStart=[-@:+!]*(\\S+)"), QRegularExpression::MultilineOption);
    const auto match = execStart.match(QString::fromUtf8(unit.readAll()));
    if (!match.hasMatch())
        return QString();
    const QString program = match.captured(1);
    return QFileInfo(program).isFile() ? program : QString();
}

QString Configurator::hostsBlock(const QStringList& lines)
{
    QString block = QStringLiteral("\n") + kBlockStart + QLatin1Char('\n');
    for (const QString& line : lines)
        block += QStringLiteral("127.0.0.1 %1\n").arg(line);
    block += kBlockEnd + QLatin1Char('\n');
    return block;
}

QStringList Configurator::aliasProblems(const QString& directives)
{
    QStringList problems;
    for (const AliasLine& alias : aliasLinesOf(directives))
        if (!alias.problem.isEmpty())
            problems << QStringLiteral("ServerAlias %1: %2").arg(alias.text, alias.problem);
    return problems;
}

QString Configurator::mergeHostsBlock(const QString& hostsText, const QString& block)
{
    QStringList lines = hostsText.split(QLatin1Char('\n'));
    if (hostsText.endsWith(QLatin1Char('\n')))
        lines.removeLast(); // a final line feed ends the last line
    if (hostsText.isEmpty())
        lines.clear();

    const qsizetype start = lines.indexOf(kBlockStart);
    QString result;
    if (start < 0) {
        for (const QString& line : lines)
            result += line + QLatin1Char('\n');
        return result + block;
    }
    qsizetype first = start;
    if (first > 0 && lines.at(first - 1).isEmpty())
        --first; // the empty line every block begins with
    qsizetype end = lines.indexOf(kBlockEnd, start + 1);
    const qsizetype after = end < 0 ? lines.size() : end + 1;
    for (qsizetype i = 0; i < first; ++i)
        result += lines.at(i) + QLatin1Char('\n');
    result += block;
    for (qsizetype i = after; i < lines.size(); ++i)
        result += lines.at(i) + QLatin1Char('\n');
    return result;
}

void Configurator::applyChanges(ApplyCompletion completion)
{
    m_waitingApplies.push_back(std::move(completion));
    runNext();
}

void Configurator::restartApache()
{
    m_restartWaiting = true;
    runNext();
}

void Configurator::whenIdle(std::function<void()> done)
{
    m_idleWaiters.push_back(std::move(done));
    runNext();
}

void Configurator::runNext()
{
    if (m_busy)
        return;
    if (!m_waitingApplies.empty()) {
        // Every apply that waited reads the websites as they are now; its
        // restart also stands for a restart that waited.
        m_busy = true;
        m_runningApplies = std::exchange(m_waitingApplies, {});
        m_restartWaiting = false;
        startApply();
    } else if (m_restartWaiting) {
        m_busy = true;
        m_restartWaiting = false;
        restartInPlace();
    } else {
        for (const std::function<void()>& waiter : std::exchange(m_idleWaiters, {}))
            waiter();
    }
}

void Configurator::startApply()
{
    m_fullRestartRequestsAtStart = m_fullRestartRequests;
    // Without the websites there is nothing to write (the store's trouble
    // has been reported when it would not open).
    if (!WebsiteStore::shared()) {
        Log::write(QStringLiteral("Not applying changes: the website store is not open"));
        stopApply();
        return;
    }
    // The batch carries the changes saved and marked before it reads the
    // websites; one saved or marked later stays unapplied.
    WebsiteStore::shared()->flush();
    m_carried = ChangeTracker::sharedInstance().pendingChanges();
    const std::optional<QString> block = writeStagedBatch();
    if (!block) {
        stopApply();
        return;
    }
    // 7.
    Defaults::standard().setBool(QString::fromLatin1(kUserDefaultsHasInstalledStartSite), true);
    Defaults::standard().synchronize();
    // 8-9.
    if (!installHostsBlock(*block)) {
        stopApply();
        return;
    }

    // Nothing changes for the machine: Apache, seen running, already runs
    // with these very files.
    const ConfigurationBatch staged = ConfigurationBatch::staged();
    if (m_apacheRuns && !ConfigurationBatch::unverifiedApply() && staged.matchesFilesInPlace()) {
        Log::write(QStringLiteral("The changes leave the machine's files as they are: neither reloading it nor restarting Apache"));
        ChangeTracker::sharedInstance().markApplied(m_carried);
        finishApply(true);
        return;
    }

    // 10. The machine is reloaded only when what a reload reads changes.
    //     A reload that Vagrant's checks refuse is known before anything
    //     changes in the machine.
    VagrantHelper& vagrant = VagrantHelper::sharedInstance();
    const bool reload = staged.changesVagrantfile();
    if (reload && !vagrant.preflightVagrantCommand(false)) {
        stopApply();
        return;
    }
    if (!reload) {
        vagrant.setTempStatusOverride(QStringLiteral("Restarting Web Server..."));
        vagrant.updateStatusOfLTFEnvironment();
        StatusPillAccess::setProgress(1.0, true, 1.0, true);
        QTimer::singleShot(1200, &m_timers, [] {
            VagrantHelper& helper = VagrantHelper::sharedInstance();
            helper.setTempStatusOverride(std::nullopt);
            helper.updateStatusOfLTFEnvironment();
        });
    }
    testStagedBatch([this, reload](bool accepted) {
        if (accepted)
            promoteAndRestart(reload);
        else
            finishApply(false);
    });
}

std::optional<QString> Configurator::writeStagedBatch()
{
    const ConfigurationBatch staged = ConfigurationBatch::staged();
    const std::optional<QString> virtualHostTemplate = Website::virtualHostTemplate();
    if (!virtualHostTemplate) {
        Log::write(QStringLiteral("Not applying changes: the template VirtualHost.conf cannot be read"));
        return std::nullopt;
    }
    if (!staged.reset()) {
        Log::write(QStringLiteral("Not applying changes: %1 cannot be emptied").arg(staged.folder()));
        return std::nullopt;
    }

    // 2. The machine definition, with one synced folder per valid website.
    WendleCompiler(ApplicationExtras::wendleFilePath()).compile(staged.folder());

    // 3-5. A virtual host and a hosts line (with its aliases) per valid
    //      website.
    QStringList hostLines;
    QStringList served;
    RecordContext& main = WebsiteStore::mainContext();
    const QString startName = QString::fromLatin1(kStartPageName);
    const QString domain = QString::fromLatin1(kLocalSiteDomain);
    const QString sites = staged.sitesFolder() + QLatin1Char('/');
    AtomicFileBatch virtualHosts;
    for (const WebsitePtr& website : Website::findAllValid(main)) {
        const QString name = website->domainName();
        virtualHosts.add(sites + virtualHostFileName(name), website->confString(*virtualHostTemplate));
        served << name + QLatin1Char('.') + domain;
        hostLines << name + QLatin1Char('.') + domain;
        hostLines << aliasLines(website->virtualHostDirectives(), name);
    }

    // 6. The start page, from a record that is never stored.  Its virtual
    //    host is also the first one Apache reads: names no website has get
    //    the start page, never another website; and so does the local
    //    domain itself.
    {
        auto start = Website::create(main);
        start->setIsGroupValue(false);
        start->setDomainName(startName);
        start->setLocalPath(ApplicationExtras::startSiteDirectory());
        const QString directives = start->virtualHostDirectives();
        start->setVirtualHostDirectives(QStringLiteral("ServerAlias ") + domain
                                        + (directives.isEmpty() ? QString() : QLatin1Char('\n') + directives));
        const QString text = start->confString(*virtualHostTemplate);
        virtualHosts.add(sites + virtualHostFileName(startName), text);
        virtualHosts.add(sites + QString::fromLatin1(kDefaultVirtualHostFileName), text);
        main.deleteRecord(start);
        Defaults::suite(QString::fromLatin1(kUserDefaultsDefaultExpansionsDomain)).removeObject(start->guid());
    }
    served << startName + QLatin1Char('.') + domain;
    if (!virtualHosts.commit()) {
        Log::write(QStringLiteral("Not applying changes: the virtual-host files could not be written to %1").arg(sites));
        return std::nullopt;
    }
    // The default certificate covers every name served over HTTPS.
    if (m_certificateCoverage)
        m_certificateCoverage(served);
    return hostsBlock(hostLines);
}

bool Configurator::installHostsBlock(const QString& block)
{
    // 8. Merge the block into the system's hosts text and stage the result.
    //    Without the system's own text nothing is installed: the staged
    //    file would drop every other entry.
    const QString systemHosts = Environment::shared().hostsFilePath;
    QFile systemFile(systemHosts);
    const bool haveSystemText = systemFile.open(QIODevice::ReadOnly);
    const QString systemText = haveSystemText ? QString::fromUtf8(systemFile.readAll()) : QString();
    const QString staged = ApplicationExtras::etcHostsPath();
    const QString hostsText = mergeHostsBlock(systemText, block);
    const bool stagedWritten = writeFileAtomically(staged, hostsText);

    // 9. Install it over the system hosts file.
    if (!Defaults::standard().boolForKey(QString::fromLatin1(kModifyEtcHosts)))
        return true;
    if (!haveSystemText || !stagedWritten) {
        Log::write(QStringLiteral("Not installing the hosts file: %1").arg(
            haveSystemText ? QStringLiteral("the staged copy could not be written") : QStringLiteral("%1 could not be read").arg(systemHosts)));
        return false;
    }
    // Root installs a private copy: the staged file lies in a folder that
    // the machine can write.
    const QVariantMap error = HostsInstaller::install(hostsText, systemHosts, [this](const QString& program, const QStringList& arguments) {
        return runAppleScriptCommand(program, arguments);
    });
    if (!error.isEmpty()) {
        Log::write(QStringLiteral("Installing the hosts file failed: %1").arg(AdminRunner::describe(error)));
        return false;
    }
    return true;
}

void Configurator::stopApply()
{
    Alert alert;
    alert.messageText = QString::fromLatin1(kChangesNotAppliedMessage);
    alert.informativeText = QString::fromLatin1(kChangesNotAppliedInformative);
    Alerts::beginSheet(alert, MainWindowAccess::window(), nullptr);
    finishApply(false);
}

void Configurator::finishApply(bool applied)
{
    // The flag is cleared only when no new request for a full restart
    // arrived meanwhile.
    if (applied && m_fullRestartRequestsAtStart == m_fullRestartRequests)
        setNeedsToDoAFullRestart(false);
    const std::vector<ApplyCompletion> completions = std::exchange(m_runningApplies, {});
    for (const ApplyCompletion& completion : completions)
        if (completion)
            completion(applied);
    m_busy = false;
    runNext();
}

Configurator::ApplyCompletion Configurator::writeStartPageWhenApplied()
{
    return [](bool applied) {
        if (applied)
            StartWriter().save();
    };
}

} // namespace ltf
