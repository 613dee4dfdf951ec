/*
 * Makes a key and a self-signed certificate with OpenSSL, writes both as PEM text and hashes
 * certificates into fingerprints. In makeDtlsIdentity each step goes through check, which turns a
 * failure into an RtcError, and the smart pointers free what was made so far.
 * certificateFingerprint reads a certificate back from PEM and shares the same hashing, so both
 * give the same text for the same certificate.
 */
#include "rtc/gst/dtls_identity.h"

#include "rtc/rtc_error.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

namespace orvanta::rtc::gst {

namespace {

template <auto Free>
struct OpenSslDeleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;

QString fingerprintOf(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &size) != 1) return {};
    // A SHA-256 digest of 32 bytes becomes 64 hex digits and 31 colons, 95 characters: bytes 0x0a
    // 0xff start it as "0A:FF".
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(size)).toHex(':').toUpper());
}

void check(bool ok, const char* what) {
    if (!ok) throw RtcError(QStringLiteral("Cannot make a DTLS certificate (%1)").arg(QLatin1String(what)));
}

}  // namespace

DtlsIdentity makeDtlsIdentity() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");

    X509Ptr cert(X509_new());
    check(cert != nullptr, "certificate");
    // X.509 counts versions from zero, so 2 means version 3.
    check(X509_set_version(cert.get(), 2) == 1, "version");
    // A random positive serial, as browsers use: peers may cache by issuer and serial.
    BnPtr serial(BN_new());
    check(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
    // Valid from a day ago (clock skew between peers) for 30 days; a transport lives far less.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600) != nullptr, "validity");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr, "validity");
    // The name belongs to the certificate and is edited in place, so it must not be freed here.
    // Using it as issuer too makes the certificate self-issued.
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("orvanta"), -1,
                                     -1, 0) == 1,
          "name");
    check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
    check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    // Signing comes last because the signature covers every field set above; a later change would
    // invalidate it. X509_sign returns the signature's length, hence the test for more than zero.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    BioPtr out(BIO_new(BIO_s_mem()));
    check(out != nullptr, "buffer");
    check(PEM_write_bio_X509(out.get(), cert.get()) == 1, "certificate text");
    check(PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "key text");
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);

    DtlsIdentity identity;
    // The data pointer leads into the BIO's own memory, so the bytes are copied before the BIO is
    // freed.
    identity.pem = QByteArray(data, static_cast<int>(size));
    identity.fingerprint = fingerprintOf(cert.get());
    return identity;
}

QString certificateFingerprint(const QByteArray& pem) {
    // The BIO reads the caller's bytes without copying them, so `pem` must stay unchanged until
    // the certificate is parsed.
    BioPtr in(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    X509Ptr cert(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    return cert ? fingerprintOf(cert.get()) : QString();
}

}  // namespace orvanta::rtc::gst
