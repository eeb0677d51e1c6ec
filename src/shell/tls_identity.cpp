/*
 * Reaches the loaded TLS module for the default key and certificate. Each entry point looks up the
 * module's function table and returns a failure value (nullopt, false or Unchecked) when the
 * module cannot be found. installIfMissing generates a pair only when a file is absent, and writes
 * the key before the certificate through writeFile. coverHostNames checks an existing certificate
 * against names more than one label under the domain, and has the module issue it again for the
 * same key when they are not covered.
 */
#include "shell/tls_identity.h"

#include "platform/log.h"
#include "platform/module.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace ltf {

namespace {

// Writes a file whole; the permissions are set before anything is written.
bool writeFile(const QString& path, const QByteArray& contents, QFileDevice::Permissions permissions)
{
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed write
    // leaves any earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!file.setPermissions(permissions)) {
        // cancelWriting drops the temporary file, so nothing reaches path.
        file.cancelWriting();
        return false;
    }
    if (file.write(contents) != contents.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

std::optional<TlsIdentity> TlsIdentity::generate(const QString& domain)
{
    // nullopt stands both for a module that cannot be found and for a failed generation.
    const auto* module = moduleTable<TlsModule>(kTlsModuleName);
    TlsIdentity identity;
    if (!module || !module->generate(domain, &identity))
        return std::nullopt;
    return identity;
}

bool TlsIdentity::installIfMissing(const QString& keyPath, const QString& certificatePath, const QString& domain)
{
    // If only one of the two files exists, both are generated again and written; for example, an
    // existing key with no certificate is replaced by a new key.
    if (QFileInfo(keyPath).isFile() && QFileInfo(certificatePath).isFile())
        return true;

    // Either both files are new or neither: a lone key or certificate does
    // not belong to a new partner.
    const std::optional<TlsIdentity> identity = generate(domain);
    if (!identity) {
        Log::write(QStringLiteral("The default TLS key and certificate could not be generated"));
        return false;
    }
    // The key is readable by its owner only (0600); the certificate below is also readable by
    // group and others (0644).
    if (!writeFile(keyPath, identity->privateKeyPem, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        Log::write(QStringLiteral("The default TLS key could not be written to %1").arg(keyPath));
        return false;
    }
    if (!writeFile(certificatePath, identity->certificatePem,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        Log::write(QStringLiteral("The default TLS certificate could not be written to %1").arg(certificatePath));
        return false;
    }
    return true;
}

bool TlsIdentity::coverHostNames(const QString& keyPath, const QString& certificatePath, const QString& domain,
                                 const QStringList& hostNames)
{
    // *.domain covers the names of one more label; only deeper names need
    // names of their own.
    const QString suffix = QLatin1Char('.') + domain;
    QStringList deeper;
    for (const QString& host : hostNames)
        if (host.endsWith(suffix) && host.chopped(suffix.size()).contains(QLatin1Char('.')))
            deeper << host;
    if (deeper.isEmpty())
        return true;
    // Sorting and removing duplicates hand the module a stable list without repeats.
    deeper.sort();
    deeper.removeDuplicates();

    const auto* module = moduleTable<TlsModule>(kTlsModuleName);
    QFile certificate(certificatePath);
    QFile key(keyPath);
    // A missing module or a file that cannot be opened returns false without a log entry.
    if (!module || !certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return false;
    if (module->covers(certificate.readAll(), deeper))
        return true;
    QByteArray reissued;
    // The existing key is reused, so only the certificate file changes, written again with mode
    // 0644.
    if (!module->reissue(key.readAll(), domain, deeper, &reissued)
        || !writeFile(certificatePath, reissued,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        Log::write(QStringLiteral("The default TLS certificate could not be issued again for %1").arg(deeper.join(QStringLiteral(", "))));
        return false;
    }
    Log::write(QStringLiteral("The default TLS certificate now also covers %1").arg(deeper.join(QStringLiteral(", "))));
    return true;
}

TlsIdentity::CustomProblem TlsIdentity::checkCustomCertificate(const QByteArray& certificate, const QByteArray& privateKey,
                                                               const QByteArray& chain)
{
    const auto* module = moduleTable<TlsModule>(kTlsModuleName);
    // Unchecked means the module was not found, so callers can tell it apart from a problem found
    // in the files.
    return module ? module->checkCustom(certificate, privateKey, chain) : CustomProblem::Unchecked;
}

} // namespace ltf
