/*
 * Builds P-256 keys and X.509 certificates in memory and gives them out as PEM text. A chain grows
 * from the top: root() makes a self-signed certificate, and issue() on an existing identity makes
 * a fresh key and signs a certificate for it with that identity's key. Both go through
 * makeCertificate. An issued identity keeps its issuers' PEM text, so it can still produce its
 * chain after they are gone.
 */
#include "support/TestSigningIdentity.h"

#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace norv {
namespace {

// A fixture that cannot be made leaves the test meaningless, so failures throw.
void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string("test signing identity: ") + what);
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

std::string pemOf(int (*write)(BIO*, void*), void* object) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    require(bio && write(bio.get(), object) == 1, "PEM encoding");
    char* data = nullptr;
    // The buffer behind data belongs to the BIO, so its bytes are copied into the string before
    // bio is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

int writeCertificate(BIO* bio, void* certificate) { return PEM_write_bio_X509(bio, static_cast<X509*>(certificate)); }
int writeKey(BIO* bio, void* key) {
    return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr, nullptr);
}

// The value is in OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. The context supplies the certificates that "hash" and "keyid" are worked out from.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
    // X509_add_ext stores a copy, so this one must still be freed here.
    X509_EXTENSION_free(extension);
}

void addNullExtension(X509* certificate, const std::string& oid) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
    require(object != nullptr, "object identifier");
    static const unsigned char derNull[] = {0x05, 0x00};
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    require(value != nullptr && ASN1_OCTET_STRING_set(value, derNull, sizeof derNull) == 1, "extension value");
    X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, object, 0, value);
    require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
    X509_EXTENSION_free(extension);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(object);
}

Certificate makeCertificate(const TestSigningIdentity::Options& options, EVP_PKEY* subjectKey, X509* issuer,
                            EVP_PKEY* issuerKey) {
    Certificate certificate(X509_new());
    require(certificate != nullptr, "certificate");
    X509* c = certificate.get();
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    require(X509_set_version(c, 2) == 1, "version");
    unsigned char serial[16];
    require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the encoded serial within 16 bytes: a first byte of 0xff becomes
    // 0x7f, where DER would otherwise put a 0x00 in front to keep the number positive.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    require(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c)) != nullptr, "serial");
    BN_free(number);
    // Both offsets count from now, so a negative notAfterOffset gives a certificate that has
    // already expired.
    require(X509_gmtime_adj(X509_getm_notBefore(c), options.notBeforeOffset) != nullptr, "validity");
    require(X509_gmtime_adj(X509_getm_notAfter(c), options.notAfterOffset) != nullptr, "validity");

    X509_NAME* subject = X509_get_subject_name(c);
    const auto addName = [subject](const char* field, const std::string& value) {
        require(X509_NAME_add_entry_by_txt(subject, field, MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
                "subject");
    };
    addName("CN", options.commonName);
    if (options.organizationalUnit) addName("OU", *options.organizationalUnit);
    addName("O", "NORV Test");
    // A self-signed certificate takes its own subject as issuer, so this must follow the last
    // addName.
    require(X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : subject) == 1, "issuer");
    // Needed before the extensions, since the subject key identifier is a hash of this key.
    require(X509_set_pubkey(c, subjectKey) == 1, "public key");

    X509* issuerCertificate = issuer ? issuer : c;
    if (options.certificateAuthority) {
        addExtension(c, issuerCertificate, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(c, issuerCertificate, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        addExtension(c, issuerCertificate, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(c, issuerCertificate, NID_key_usage, "critical,digitalSignature");
        // An authority ignores both this option, including its codeSigning default, and the
        // alternative names.
        if (options.extendedKeyUsage) addExtension(c, issuerCertificate, NID_ext_key_usage, *options.extendedKeyUsage);
        if (options.subjectAlternativeName) addExtension(c, issuerCertificate, NID_subject_alt_name, *options.subjectAlternativeName);
    }
    addExtension(c, issuerCertificate, NID_subject_key_identifier, "hash");
    if (issuer) addExtension(c, issuerCertificate, NID_authority_key_identifier, "keyid:always");
    for (const auto& oid : options.extensionOids) addNullExtension(c, oid);
    // The signature covers everything set above, so signing comes last. X509_sign returns the
    // signature's size, hence the test for more than 0.
    require(X509_sign(c, issuerKey, EVP_sha256()) > 0, "signing");
    return certificate;
}

}  // namespace

struct TestSigningIdentity::State {
    Key key;
    Certificate certificate;
    std::vector<std::string> issuerPems;  // the issuers below the root, nearest first
};

TestSigningIdentity::TestSigningIdentity(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because unique_ptr needs the complete State to delete it. A moved-from identity
// holds no state and can only be assigned to or destroyed.
TestSigningIdentity::TestSigningIdentity(TestSigningIdentity&&) noexcept = default;
TestSigningIdentity& TestSigningIdentity::operator=(TestSigningIdentity&&) noexcept = default;
TestSigningIdentity::~TestSigningIdentity() = default;

TestSigningIdentity TestSigningIdentity::root(const std::string& commonName) {
    auto state = std::make_unique<State>();
    state->key.reset(EVP_EC_gen("P-256"));
    require(state->key != nullptr, "key");
    Options options;
    options.commonName = commonName;
    options.certificateAuthority = true;
    options.notAfterOffset = 365L * 24 * 3600;
    // Without an issuer and with its own key as the signing key, the certificate is self-signed.
    state->certificate = makeCertificate(options, state->key.get(), nullptr, state->key.get());
    return TestSigningIdentity(std::move(state));
}

TestSigningIdentity TestSigningIdentity::issue(const Options& options) const {
    auto state = std::make_unique<State>();
    state->key.reset(EVP_EC_gen("P-256"));
    require(state->key != nullptr, "key");
    state->certificate = makeCertificate(options, state->key.get(), state_->certificate.get(), state_->key.get());
    // The issuer's own chain, unless the issuer is a self-signed root.
    if (X509_check_issued(state_->certificate.get(), state_->certificate.get()) != X509_V_OK) {
        // With a root, A issued by it, B issued by A and a leaf issued by B, the leaf's list is B,
        // then B's own list, which is A. The root never enters, because A's issuer passes the
        // self-issued check.
        state->issuerPems.push_back(certificatePem());
        state->issuerPems.insert(state->issuerPems.end(), state_->issuerPems.begin(), state_->issuerPems.end());
    }
    return TestSigningIdentity(std::move(state));
}

std::string TestSigningIdentity::keyPem() const { return pemOf(writeKey, state_->key.get()); }
std::string TestSigningIdentity::certificatePem() const { return pemOf(writeCertificate, state_->certificate.get()); }

// A root has no issuers listed, so for a root this returns its own certificate.
std::string TestSigningIdentity::chainPem() const {
    std::string chain = certificatePem();
    for (const auto& issuer : state_->issuerPems) chain += issuer;
    return chain;
}

}  // namespace norv
