#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace ltf {

// The default TLS key and certificate of the local websites: made once per
// installation (never shipped with the program), a self-signed certificate
// for the local domain and every name below it.  They are made by the TLS
// module (tls_module/), loaded only then: libcrypto stays out of start-up.
class TlsIdentity {
public:
    QByteArray privateKeyPem;  // PKCS#8, unencrypted
    QByteArray certificatePem;

    // A new EC P-256 key and a self-signed certificate with the common name
    // domain and the DNS names domain and *.domain, valid for ten years;
    // nothing when the TLS module cannot be loaded.
    static std::optional<TlsIdentity> generate(const QString& domain);

    // Writes a newly generated pair to keyPath (mode 0600) and
    // certificatePath unless both files exist already; an existing pair is
    // left untouched.  Answers whether both files are in place.
    static bool installIfMissing(const QString& keyPath, const QString& certificatePath, const QString& domain);

    // Makes the certificate at certificatePath cover every host name: when
    // a name below domain has a dot of its own (*.domain covers one label
    // only), the certificate is issued again for the same key with the
    // names domain, *.domain and every such name.  Answers whether the
    // certificate covers them all.
    static bool coverHostNames(const QString& keyPath, const QString& certificatePath, const QString& domain,
                               const QStringList& hostNames);

    // What a custom certificate, its private key and its chain (empty when
    // there is none) are, as the TLS library reads them.
    enum class CustomProblem { None, NotACertificate, NotAPrivateKey, KeyDoesNotMatch, ChainNotCertificates, Unchecked };
    static CustomProblem checkCustomCertificate(const QByteArray& certificate, const QByteArray& privateKey,
                                                const QByteArray& chain);
};

// What the TLS module (lanternfold-tls.so) hands the program.
struct TlsModule {
    bool (*generate)(const QString& domain, TlsIdentity* identity);
    // A new certificate for the private key, with the names domain, *.domain
    // and the extra names.
    bool (*reissue)(const QByteArray& privateKeyPem, const QString& domain, const QStringList& extraNames,
                    QByteArray* certificatePem);
    // Whether the certificate covers every host name.
    bool (*covers)(const QByteArray& certificatePem, const QStringList& hostNames);
    TlsIdentity::CustomProblem (*checkCustom)(const QByteArray& certificate, const QByteArray& privateKey,
                                              const QByteArray& chain);
};
inline constexpr char kTlsModuleName[] = "tls";

} // namespace ltf
