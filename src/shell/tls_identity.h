#pragma once

#include <QByteArray>
#include <QString>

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
};

// What the TLS module (lanternfold-tls.so) hands the program.
struct TlsModule {
    bool (*generate)(const QString& domain, TlsIdentity* identity);
};
inline constexpr char kTlsModuleName[] = "tls";

} // namespace ltf
