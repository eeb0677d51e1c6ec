// The TLS module: the default key and certificate made with OpenSSL's
// libcrypto, loaded by the program the first time it needs a new pair.
#include "platform/module_entry.h"
#include "shell/tls_identity.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace ltf {

namespace {

// Ten years of 365 days, leap days ignored: 315,360,000 seconds, which fits in a 32-bit long.
constexpr long kValiditySeconds = 10L * 365 * 24 * 60 * 60;

// Binds an OpenSSL free function at compile time, so each object below is freed on every early
// return.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The BIO keeps its buffer, so the bytes are copied before the BIO is freed.
QByteArray bioContents(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? QByteArray(data, static_cast<qsizetype>(length)) : QByteArray();
}

bool addExtension(X509* certificate, int nid, const QByteArray& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are both the certificate itself, which is what the "hash" subject key
    // identifier is computed from; no configuration database is used.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData()));
    // X509_add_ext stores a copy, so the local extension is freed on return in either case.
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool setRandomSerial(X509* certificate)
{
    BigNum serial(BN_new());
    // 127 random bits: positive and at most 16 bytes long.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1)
        return false;
    // Writes straight into the certificate's own serial number field.
    return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

Certificate makeCertificate(EVP_PKEY* key, const QByteArray& domain, const QList<QByteArray>& extraNames = {})
{
    Certificate certificate(X509_new());
    if (!certificate)
        return nullptr;
    X509* x = certificate.get();
    // Version value 2 means X.509 v3, which extensions require.
    if (X509_set_version(x, 2) != 1 || !setRandomSerial(x))
        return nullptr;
    // Validity starts one hour before now, so a client whose clock runs up to an hour behind still
    // accepts the certificate.
    if (!X509_gmtime_adj(X509_getm_notBefore(x), -60 * 60) || !X509_gmtime_adj(X509_getm_notAfter(x), kValiditySeconds))
        return nullptr;

    X509_NAME* name = X509_get_subject_name(x);
    // The subject is set as the issuer too, making the certificate self-signed.
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Lanternfold"), -1, -1, 0) != 1
        || X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(domain.constData()), -1, -1, 0) != 1
        || X509_set_issuer_name(x, name) != 1 || X509_set_pubkey(x, key) != 1)
        return nullptr;

    // Example: domain "test" with extra "b.a.test" gives "DNS:test,DNS:*.test,DNS:b.a.test".
    QByteArray altNames = "DNS:" + domain + ",DNS:*." + domain;
    for (const QByteArray& extra : extraNames)
        altNames += ",DNS:" + extra;
    if (!addExtension(x, NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(x, NID_key_usage, "critical,digitalSignature,keyEncipherment")
        || !addExtension(x, NID_ext_key_usage, "serverAuth")
        || !addExtension(x, NID_subject_key_identifier, "hash")
        || !addExtension(x, NID_subject_alt_name, altNames))
        return nullptr;

    // Signed with the same key that it carries.
    if (X509_sign(x, key, EVP_sha256()) <= 0)
        return nullptr;
    return certificate;
}

// A name that can stand in the list of alternative names as it is.
bool isListableName(const QByteArray& name)
{
    // A comma would split the alternative-name list into another entry; a NUL would cut short the
    // C string passed to X509V3_EXT_conf_nid.
    return !name.isEmpty() && !name.contains(',') && !name.contains('\0');
}

QByteArray certificatePem(X509* certificate)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return QByteArray();
    return bioContents(bio.get());
}

Bio readOnlyBio(const QByteArray& bytes)
{
    // BIO_new_mem_buf reads the bytes in place, so the QByteArray must outlive the BIO, as it does
    // in each caller.
    return Bio(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
}

// No pass phrase is ever asked: an encrypted key reads as no key.
int noPassphrase(char*, int, int, void*)
{
    // Returning length 0 makes decryption fail, so no prompt is ever shown.
    return 0;
}

PKey readPrivateKey(const QByteArray& pem)
{
    Bio bio = readOnlyBio(pem);
    return PKey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &noPassphrase, nullptr) : nullptr);
}

// The certificates of the text's PEM blocks; with onlyCertificates, none
// unless every block is a certificate.
std::vector<Certificate> readCertificates(const QByteArray& pem, bool onlyCertificates)
{
    std::vector<Certificate> certificates;
    Bio bio = readOnlyBio(pem);
    if (!bio)
        return certificates;
    // Blocks of other kinds are passed over.
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, &noPassphrase, nullptr))
        certificates.emplace_back(certificate);
    // The loop ends when the reader finds no more certificates and leaves an error behind;
    // clearing it keeps it out of later OpenSSL error checks.
    ERR_clear_error();
    // Every PEM block begins with "-----BEGIN ". Example: two certificates and one key block give
    // 2 certificates against 3 markers, so the list is emptied.
    if (onlyCertificates && qsizetype(certificates.size()) != pem.count("-----BEGIN "))
        certificates.clear();
    return certificates;
}

bool reissue(const QByteArray& privateKeyPem, const QString& domain, const QStringList& extraNames, QByteArray* pem)
{
    const QByteArray name = domain.toUtf8();
    QList<QByteArray> extras;
    for (const QString& extra : extraNames)
        extras << extra.toUtf8();
    // Every name is checked before the key is parsed.
    if (!isListableName(name) || !std::all_of(extras.begin(), extras.end(), isListableName))
        return false;
    const PKey key = readPrivateKey(privateKeyPem);
    if (!key)
        return false;
    const Certificate certificate = makeCertificate(key.get(), name, extras);
    if (!certificate)
        return false;
    *pem = certificatePem(certificate.get());
    return !pem->isEmpty();
}

bool covers(const QByteArray& pem, const QStringList& hostNames)
{
    const std::vector<Certificate> certificates = readCertificates(pem, false);
    if (certificates.empty())
        return false;
    for (const QString& host : hostNames) {
        const QByteArray name = host.toUtf8();
        // Only the first certificate is tested; flags 0 allow one-label wildcard matching, and a
        // return of 1 means a match.
        if (X509_check_host(certificates.front().get(), name.constData(), size_t(name.size()), 0, nullptr) != 1)
            return false;
    }
    return true;
}

TlsIdentity::CustomProblem checkCustom(const QByteArray& certificate, const QByteArray& privateKey, const QByteArray& chain)
{
    using Problem = TlsIdentity::CustomProblem;
    // The certificate file may carry its chain and its key after it, as
    // Apache allows; the first certificate is the website's.
    const std::vector<Certificate> certificates = readCertificates(certificate, false);
    if (certificates.empty())
        return Problem::NotACertificate;
    const PKey key = readPrivateKey(privateKey);
    // Cleared so that a failed key read leaves no queued error.
    ERR_clear_error();
    if (!key)
        return Problem::NotAPrivateKey;
    if (X509_check_private_key(certificates.front().get(), key.get()) != 1) {
        ERR_clear_error();
        return Problem::KeyDoesNotMatch;
    }
    // An empty chain is accepted; a non-empty chain must consist of certificate blocks only.
    if (!chain.isEmpty() && readCertificates(chain, true).empty())
        return Problem::ChainNotCertificates;
    return Problem::None;
}

bool generate(const QString& domain, TlsIdentity* identity)
{
    const QByteArray name = domain.toUtf8();
    if (!isListableName(name))
        return false;

    PKey key(EVP_EC_gen("P-256"));
    if (!key)
        return false;
    Certificate certificate = makeCertificate(key.get(), name);
    if (!certificate)
        return false;

    Bio keyBio(BIO_new(BIO_s_mem()));
    // A null cipher writes the key unencrypted.
    if (!keyBio || PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    identity->privateKeyPem = bioContents(keyBio.get());
    identity->certificatePem = certificatePem(certificate.get());
    return !identity->privateKeyPem.isEmpty() && !identity->certificatePem.isEmpty();
}

// The order must follow the fields of TlsModule.
const TlsModule kModule{&generate, &reissue, &covers, &checkCustom};

} // namespace

} // namespace ltf

// Exported under kTlsModuleName, the name that TlsIdentity passes to moduleTable.
LTF_MODULE(ltf::kTlsModuleName, ltf::kModule)
