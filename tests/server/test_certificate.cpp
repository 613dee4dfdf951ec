/*
 * Creates a P-256 key and a certificate signed with that same key, then stores both as PEM. All
 * the work happens in the constructor, which throws when key creation, an extension, signing or
 * PEM conversion fails. A server reads the two files, while a client takes the certificate text
 * from memory as its trust root.
 */
#include "test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace orvanta::server::test {
namespace {

// One deleter for four OpenSSL types: overload resolution picks the matching free function for
// each unique_ptr.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};

// The untyped pointer lets one function serve certificates and keys. The BIO owns the bytes, so
// they are copied by length before it is freed.
std::string pemOf(int (*write)(BIO*, void*), void* object) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    if (!write(bio.get(), object)) throw std::runtime_error("cannot write PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so `ext` is still freed here.
void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!ext || !X509_add_ext(cert, ext.get(), -1)) throw std::runtime_error("extension");
}

}  // namespace

TestCertificate::TestCertificate() {
    // Process id plus object address keeps folders of parallel processes and of coexisting objects
    // apart.
    _folder = std::filesystem::temp_directory_path() /
              ("orvanta-tls-" + std::to_string(::getpid()) + "-" +
               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(_folder);

    std::unique_ptr<EVP_PKEY, Free> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, Free> cert(X509_new());
    if (!key || !cert) throw std::runtime_error("cannot create a test key");
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from 60 s ago until one hour ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    // Signing comes last because the signature covers every field set above.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw std::runtime_error("cannot sign");

    _certificatePem = pemOf(
        [](BIO* bio, void* c) { return PEM_write_bio_X509(bio, static_cast<X509*>(c)); },
        cert.get());
    const std::string keyPem = pemOf(
        [](BIO* bio, void* k) {
            // No cipher is given, so the key is written unencrypted and needs no password.
            return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0,
                                            nullptr, nullptr);
        },
        key.get());
    // Each temporary stream closes at the end of its statement, so the files are flushed before
    // the constructor returns.
    std::ofstream(certificateFile()) << _certificatePem;
    std::ofstream(keyFile()) << keyPem;
}

TestCertificate::~TestCertificate() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, as a destructor requires.
    std::filesystem::remove_all(_folder, ignored);
}

}  // namespace orvanta::server::test
