#include "platform/defaults.h"

#include "platform/bundle.h"
#include "platform/dispatch.h"
#include "platform/file_problems.h"
#include "platform/log.h"
#include "platform/plist.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <map>
#include <optional>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ltf {

namespace {

QString defaultsFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/lanternfold");
}

std::recursive_mutex& registryMutex()
{
    static std::recursive_mutex m;
    return m;
}

std::map<QString, std::unique_ptr<Defaults>>& registry()
{
    static std::map<QString, std::unique_ptr<Defaults>> r;
    return r;
}

// The file's identity as last read: a different one means someone wrote it.
// Every write replaces the file, so a new inode or time stamp shows it.
struct FileStamp {
    qint64 size = -1;
    qint64 modifiedNs = -1;
    quint64 inode = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {static_cast<qint64>(info.st_size),
            static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            static_cast<quint64>(info.st_ino)};
}

QStringList differingKeys(const QVariantMap& before, const QVariantMap& after)
{
    QStringList keys;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (before.value(it.key()) != it.value())
            keys << it.key();
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key()))
            keys << it.key();
    return keys;
}

// A settings file that cannot be used is kept aside under a dated name and
// reported; the domain then starts from its registered defaults.
void keepAside(const QString& path, const QString& reason)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString kept = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(); ++n)
        kept = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    const bool moved = ::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) == 0;
    if (!moved && errno == ENOENT)
        return; // the other program has kept it aside (and reported it) already
    FileProblems::report(
        QStringLiteral("Lanternfold's settings could not be read"),
        moved ? QStringLiteral("The settings file %1 %2. It was kept as %3, and Lanternfold started from its default "
                               "settings. Your earlier settings are in the kept file if you want to look at them.")
                    .arg(path, reason, kept)
              : QStringLiteral("The settings file %1 %2, and it could not be moved aside. Lanternfold uses its default "
                               "settings and cannot save changes until you move or remove %1.")
                    .arg(path, reason));
}

// The settings held in the file: empty when there is none.  A file that is
// not a JSON object in UTF-8, or that cannot be read, is kept aside.
QVariantMap readFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    if (info.isDir()) {
        keepAside(path, QStringLiteral("is a folder"));
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        keepAside(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
        return {};
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (decoder.hasError() || error.error != QJsonParseError::NoError || !document.isObject()) {
        keepAside(path, QStringLiteral("is damaged"));
        return {};
    }
    return document.object().toVariantMap();
}

// Holds the domain's lock file for as long as it exists: an advisory lock
// that the system releases when the process ends, whatever way it ends.
class DomainLock {
public:
    explicit DomainLock(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~DomainLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    DomainLock(const DomainLock&) = delete;
    DomainLock& operator=(const DomainLock&) = delete;

private:
    int m_fd;
};

// Replaces the file whole: a new file (mode 0600 from the start) renamed
// over the old one, so readers see either the old or the new settings.
// Settings are written often; they are not forced to the disk each time.
void writeAtomically(const QString& path, const QByteArray& bytes)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open())
        return;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        QFile::remove(file.fileName());
}

} // namespace

struct Defaults::Private {
    mutable std::recursive_mutex mutex;
    QString path;
    QVariantMap values;
    QVariantMap registered;
    mutable FileStamp stamp;
    QFileSystemWatcher* watcher = nullptr;
};

Defaults::Defaults(QString domain)
    : d(std::make_unique<Private>())
    , m_domain(std::move(domain))
{
    const QString folder = defaultsFolder();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    d->path = folder + QLatin1Char('/') + m_domain + QStringLiteral(".json");
    d->values = readFile(d->path);
    d->stamp = stampOf(d->path);

    // Notice writes of the other program (or of another process of ours).
    // The watcher lives on the main thread; a Defaults object created on a
    // background thread gets it there.
    auto installWatcher = [this, folder] {
        d->watcher = new QFileSystemWatcher(this);
        d->watcher->addPath(folder);
        connect(d->watcher, &QFileSystemWatcher::directoryChanged, this, [this] { synchronize(); });
    };
    if (Dispatch::isMainThread() || !QCoreApplication::instance()) {
        installWatcher();
    } else {
        moveToThread(QCoreApplication::instance()->thread());
        QMetaObject::invokeMethod(this, installWatcher, Qt::QueuedConnection);
    }
}

Defaults::~Defaults() = default;

Defaults& Defaults::standard()
{
    return suite(QString::fromLatin1(kStandardDomain));
}

Defaults& Defaults::suite(const QString& name)
{
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    auto& slot = registry()[name];
    if (!slot)
        slot.reset(new Defaults(name));
    return *slot;
}

void Defaults::resetAll()
{
    std::map<QString, std::unique_ptr<Defaults>> old;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex());
        old.swap(registry());
    }
}

std::optional<QVariantMap> Defaults::resourceDefaults()
{
    const QString path = Bundle::pathForResource(QStringLiteral("Defaults"), QStringLiteral("plist"));
    const QVariant values = path.isEmpty() ? QVariant() : Plist::readFile(path);
    if (values.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return values.toMap();
}

QString Defaults::filePath() const
{
    return d->path;
}

void Defaults::registerDefaults(const QVariantMap& values)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    for (auto it = values.begin(); it != values.end(); ++it)
        d->registered.insert(it.key(), it.value());
}

bool Defaults::synchronize()
{
    QStringList changedKeys;
    {
        std::lock_guard<std::recursive_mutex> lock(d->mutex);
        const FileStamp now = stampOf(d->path);
        if (now == d->stamp)
            return true;
        const QVariantMap fresh = readFile(d->path); // keeps an unusable file aside
        d->stamp = stampOf(d->path);
        changedKeys = differingKeys(d->values, fresh);
        d->values = fresh;
    }
    announce(changedKeys);
    return true;
}

void Defaults::announce(const QStringList& keys)
{
    for (const QString& key : keys) {
        if (Dispatch::isMainThread())
            emit changed(key);
        else
            QMetaObject::invokeMethod(this, [this, key] { emit changed(key); }, Qt::QueuedConnection);
    }
}

QVariant Defaults::objectForKey(const QString& key) const
{
    const_cast<Defaults*>(this)->synchronize();
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    auto it = d->values.constFind(key);
    if (it != d->values.constEnd())
        return it.value();
    return d->registered.value(key);
}

bool Defaults::hasValue(const QString& key) const
{
    return objectForKey(key).isValid();
}

bool Defaults::boolForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().toLower();
        return text == QLatin1String("yes") || text == QLatin1String("true") || text.toLongLong() != 0;
    }
    return value.toBool();
}

namespace {
// The integer a stored value holds; nothing for a number no 64-bit integer
// can hold (too large, too small, not a number).
std::optional<qint64> integerValue(const QVariant& value)
{
    if (value.typeId() != QMetaType::Double)
        return value.toLongLong();
    const double number = value.toDouble();
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!(number >= -limit && number < limit))
        return std::nullopt;
    return static_cast<qint64>(number);
}
} // namespace

qint64 Defaults::integerForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (const std::optional<qint64> integer = integerValue(value))
        return *integer;
    QVariant fallback;
    {
        std::lock_guard<std::recursive_mutex> lock(d->mutex);
        fallback = d->registered.value(key);
    }
    Log::write(QStringLiteral("The setting %1 holds %2, which is no whole number in range; its default is used")
                   .arg(key, value.toString()));
    return integerValue(fallback).value_or(0);
}

double Defaults::doubleForKey(const QString& key) const
{
    return objectForKey(key).toDouble();
}

QString Defaults::stringForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        return QString();
    }
}

QVariantList Defaults::arrayForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return {};
    return value.toList();
}

QStringList Defaults::stringArrayForKey(const QString& key) const
{
    QStringList result;
    for (const QVariant& item : arrayForKey(key))
        if (item.typeId() == QMetaType::QString)
            result << item.toString();
    return result;
}

QVariantMap Defaults::dictionaryForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() != QMetaType::QVariantMap)
        return {};
    return value.toMap();
}

QVariantMap Defaults::dictionaryRepresentation() const
{
    const_cast<Defaults*>(this)->synchronize();
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->values;
}

void Defaults::removeObject(const QString& key)
{
    setObject(key, QVariant());
}

void Defaults::setObject(const QString& key, const QVariant& value)
{
    synchronize();
    QStringList changedKeys;
    {
        std::lock_guard<std::recursive_mutex> lock(d->mutex);
        const QVariant wanted = value.isValid() ? QJsonValue::fromVariant(value).toVariant() : QVariant();
        if (d->values.value(key) == wanted && d->values.contains(key) == wanted.isValid())
            return; // nothing to write
        // Read-modify-write under the domain's lock file, so that two
        // processes writing different keys keep each other's values.
        const DomainLock lockFile(d->path + QStringLiteral(".lock"));

        // Unchanged since our last read: what we hold is what the file says.
        const bool unchangedOnDisk = stampOf(d->path) == d->stamp;
        QVariantMap current = unchangedOnDisk ? d->values : readFile(d->path);
        const QVariant stored = QJsonValue::fromVariant(value).toVariant();
        if (value.isValid())
            current.insert(key, stored);
        else
            current.remove(key);

        writeAtomically(d->path, QJsonDocument(QJsonObject::fromVariantMap(current)).toJson(QJsonDocument::Compact));

        // Keys another process changed in the meantime are announced too.
        changedKeys = unchangedOnDisk ? QStringList{key} : differingKeys(d->values, current);
        d->values = current;
        d->stamp = stampOf(d->path);
    }
    announce(changedKeys);
}

} // namespace ltf
