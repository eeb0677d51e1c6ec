#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <mutex>

namespace ltf {

// User defaults: one domain of key/value settings, stored as one JSON file
// in $XDG_CONFIG_HOME/lanternfold/<domain>.json (mode 0600, written
// atomically under a lock file).  The standard domain falls back to the
// registration domain (resources/Defaults.plist plus registerDefaults()).
// Values are bool, integer, double, string, array and dictionary.
//
// A file that does not hold a JSON object in UTF-8, or cannot be read, is
// never overwritten: it is kept aside and reported (see synchronize()).
//
// Every write goes to disk at once.  A read notices a write made by another
// process (or another Defaults object of the same domain) and sees it; such
// a write also raises the key's change signal, on the main thread.
class Defaults : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kStandardDomain = "com.fernhollow.Lanternfold";

    // The standard domain of this program.
    static Defaults& standard();
    // A named suite; the same object for the same name within a process.
    static Defaults& suite(const QString& name);
    // The registered defaults shipped as the resource Defaults.plist; absent
    // when the resource is missing or is not a dictionary.
    static std::optional<QVariantMap> resourceDefaults();

    const QString& domain() const { return m_domain; }
    QString filePath() const;

    // Values in the registration domain are answered when a key is unset.
    void registerDefaults(const QVariantMap& values);

    QVariant objectForKey(const QString& key) const; // invalid QVariant when absent
    bool hasValue(const QString& key) const;          // set or registered
    bool boolForKey(const QString& key) const;        // absent: false
    qint64 integerForKey(const QString& key) const;   // absent: 0
    double doubleForKey(const QString& key) const;    // absent: 0
    QString stringForKey(const QString& key) const;   // absent or not a text: null QString
    QVariantList arrayForKey(const QString& key) const;      // absent or not an array: empty
    QStringList stringArrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;  // absent or not a dictionary: empty

    void setObject(const QString& key, const QVariant& value); // an invalid value removes the key
    void setBool(const QString& key, bool value) { setObject(key, value); }
    void setInteger(const QString& key, qint64 value) { setObject(key, value); }
    void setDouble(const QString& key, double value) { setObject(key, value); }
    void setString(const QString& key, const QString& value) { setObject(key, value); }
    void removeObject(const QString& key);

    // Every key set in this domain (not the registration domain).
    QVariantMap dictionaryRepresentation() const;

    // Re-reads the file when it changed on disk; answers true.  A file that
    // cannot be used (damaged, unreadable, a folder) is kept aside under a
    // dated name beside it and reported (FileProblems); the domain then
    // holds no values of its own.
    bool synchronize();

    // Tests: forget every cached domain object (the files stay).
    static void resetAll();

    ~Defaults() override;

signals:
    // Raised on the main thread after the value of key changed, by this
    // process or by another.
    void changed(const QString& key);

private:
    explicit Defaults(QString domain);
    void announce(const QStringList& keys);
    struct Private;
    std::unique_ptr<Private> d;
    QString m_domain;
};

} // namespace ltf
