/*
 * Generates a throwaway CA, an unrelated second CA and one certificate per Leaf with OpenSSL, and
 * writes them as PEM files into one directory. Create drives the work: for each certificate it
 * makes a key, builds and signs the certificate, then writes the files, and the first failure ends
 * it with a base::Result carrying the reason. The CA comes before the leaves because its key signs
 * all but the self-signed one. Shared keeps one such set for the whole process, and Identity hands
 * out the paths of a leaf's files.
 */
#include "tests/fakes/test_ca.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/base/scope_exit.hpp"
#include "platform/net/conn.hpp"

namespace fakes {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Reports the oldest queued error and drops the rest, so that leftovers can't turn up in the
// message of a later failure. An empty queue gives "unknown error".
std::string opensslText(std::string_view what) {
    char buf[256] = "unknown error";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    return "test CA: " + std::string(what) + ": " + buf;
}

base::Result<KeyPtr> newKey() {
    // P-256 keys are made in microseconds, so every test process can have fresh ones.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) return base::Fail(opensslText("making a key"));
    return KeyPtr(key, EVP_PKEY_free);
}

// Filled by position in caSpec and the leaves table, so a changed field order changes the
// certificates. Days of -30 and -1, as for Leaf::Expired, mean valid from thirty days ago until
// yesterday.
struct CertSpec {
    std::string CommonName;
    bool IsCa = false;
    std::string SubjectAltName;  // empty: no such extension
    long NotBeforeDays = -1;     // relative to now
    long NotAfterDays = 30;
};

base::Result<> addExtension(X509* cert, X509V3_CTX& ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) return base::Fail(opensslText("making extension " + value));
    // X509_add_ext stores a copy, so `ext` stays ours to free whether adding succeeds or not.
    base::ScopeExit freeExt([ext] { X509_EXTENSION_free(ext); });
    if (X509_add_ext(cert, ext, -1) != 1) return base::Fail(opensslText("adding extension " + value));
    return {};
}

// Makes a certificate for `key`, signed by `issuerKey` with `issuer` as issuer (or by `key`
// itself when `issuer` is null).
base::Result<CertPtr> newCert(const CertSpec& shape, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    CertPtr cert(X509_new(), X509_free);
    if (!cert) return base::Fail(opensslText("making a certificate"));
    X509_set_version(cert.get(), X509_VERSION_3);

    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return base::Fail(opensslText("making a serial number"));
    // Clearing the top bit, 0xff becoming 0x7f, keeps the number positive within 16 DER bytes.
    // Serials must differ among certificates of one issuer, hence the random bytes.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    if (bn == nullptr || BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) == nullptr) {
        BN_free(bn);
        return base::Fail(opensslText("setting the serial number"));
    }
    BN_free(bn);

    X509_gmtime_adj(X509_getm_notBefore(cert.get()), shape.NotBeforeDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), shape.NotAfterDays * 86400L);
    X509_set_pubkey(cert.get(), key);

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ferrow tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(shape.CommonName.c_str()), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    // The subject must be complete by now: a self-signed certificate copies its own name as
    // issuer.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Gives the extensions their certificates: "hash" reads the subject's public key, "keyid" the
    // signer's key identifier. So the public key is set earlier, and a CA certificate needs its
    // own identifier before leaves are made from it.
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    if (shape.IsCa) {
        RETURN_IF_ERROR(addExtension(cert.get(), ctx, NID_basic_constraints, "critical,CA:TRUE"));
        RETURN_IF_ERROR(addExtension(cert.get(), ctx, NID_key_usage, "critical,keyCertSign,cRLSign"));
        RETURN_IF_ERROR(addExtension(cert.get(), ctx, NID_subject_key_identifier, "hash"));
    } else {
        RETURN_IF_ERROR(addExtension(cert.get(), ctx, NID_basic_constraints, "critical,CA:FALSE"));
        RETURN_IF_ERROR(addExtension(cert.get(), ctx, NID_key_usage, "critical,digitalSignature"));
        RETURN_IF_ERROR(addExtension(cert.get(), ctx, NID_ext_key_usage, "serverAuth"));
        RETURN_IF_ERROR(addExtension(cert.get(), ctx, NID_subject_key_identifier, "hash"));
        if (issuer != nullptr) RETURN_IF_ERROR(addExtension(cert.get(), ctx, NID_authority_key_identifier, "keyid"));
        if (!shape.SubjectAltName.empty())
            RETURN_IF_ERROR(addExtension(cert.get(), ctx, NID_subject_alt_name, shape.SubjectAltName));
    }
    // Signing comes last because the signature covers everything set above; a later change would
    // invalidate it. `issuer` and `issuerKey` must be null together, or the issuer name and the
    // signing key would not match.
    if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0)
        return base::Fail(opensslText("signing a certificate"));
    return cert;
}

// Writes the certificates in the given order, then the key without encryption. An empty list or a
// null key leaves out that part, and an existing file is replaced.
base::Result<> writePem(const std::string& path, const std::vector<X509*>& certs, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return base::Fail("test CA: cannot write " + path);
    base::ScopeExit closeFile([f] { std::fclose(f); });
    for (X509* cert : certs)
        if (PEM_write_X509(f, cert) != 1) return base::Fail(opensslText("writing " + path));
    if (key != nullptr && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return base::Fail(opensslText("writing " + path));
    return {};
}

CertSpec caSpec(std::string name) { return {std::move(name), true, "", -1, 30}; }

constexpr std::string_view goodNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

struct LeafSpec {
    Leaf Which;
    std::string_view File;
    CertSpec Cert;
    bool SelfSigned = false;
};

}  // namespace

base::Result<std::unique_ptr<TestCa>> TestCa::Create(const std::string& dir) {
    net::InitTls();
    std::unique_ptr<TestCa> ca(new TestCa());
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the six X in place, so the string must be writable and afterwards holds
        // the real path. An empty TMPDIR counts as unset.
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ferrow-ca-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return base::Fail("test CA: cannot make a directory from " + pattern);
        ca->dir = pattern;
        // Set before any later step can fail, so an early return removes the directory through the
        // destructor.
        ca->ownsDir = true;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return base::Fail("test CA: cannot make " + dir + ": " + ec.message());
        ca->dir = dir;
    }

    ASSIGN_OR_RETURN(KeyPtr caKey, newKey());
    ASSIGN_OR_RETURN(CertPtr caCert, newCert(caSpec("ferrow test CA"), caKey.get(), nullptr, nullptr));
    ca->caFile = ca->dir + "/ca.pem";
    // Only the certificate is written; the CA's key stays in memory and is freed when Create
    // returns.
    RETURN_IF_ERROR(writePem(ca->caFile, {caCert.get()}, nullptr));

    ASSIGN_OR_RETURN(KeyPtr otherKey, newKey());
    ASSIGN_OR_RETURN(CertPtr otherCert, newCert(caSpec("ferrow other test CA"), otherKey.get(), nullptr, nullptr));
    ca->otherCaFile = ca->dir + "/other-ca.pem";
    RETURN_IF_ERROR(writePem(ca->otherCaFile, {otherCert.get()}, nullptr));

    const std::string good(goodNames);
    // clang-format off
    const LeafSpec leaves[] = {
        {Leaf::Good, "server", {"localhost", false, good, -1, 30}, false},
        {Leaf::WrongHost, "wrong-host", {"wrong.example", false, "DNS:wrong.example", -1, 30}, false},
        {Leaf::Expired, "expired", {"localhost", false, good, -30, -1}, false},
        {Leaf::SelfSigned, "self-signed", {"localhost", false, good, -1, 30}, true},
        {Leaf::IpInCommonNameOnly, "ip-in-cn", {"127.0.0.1", false, "", -1, 30}, false},
    };
    // clang-format on
    for (const LeafSpec& shape : leaves) {
        ASSIGN_OR_RETURN(KeyPtr key, newKey());
        X509* issuer = shape.SelfSigned ? nullptr : caCert.get();
        EVP_PKEY* issuerKey = shape.SelfSigned ? nullptr : caKey.get();
        ASSIGN_OR_RETURN(CertPtr cert, newCert(shape.Cert, key.get(), issuer, issuerKey));
        // The enum value is the index, so a new Leaf needs a larger `identities` array as well as
        // a row in the table.
        ServerIdentity& id = ca->identities[static_cast<int>(shape.Which)];
        id.CertFile = ca->dir + "/" + std::string(shape.File) + ".pem";
        id.KeyFile = ca->dir + "/" + std::string(shape.File) + "-key.pem";
        std::vector<X509*> chain{cert.get()};
        if (!shape.SelfSigned) chain.push_back(caCert.get());
        RETURN_IF_ERROR(writePem(id.CertFile, chain, nullptr));
        RETURN_IF_ERROR(writePem(id.KeyFile, {}, key.get()));
    }
    return ca;
}

const TestCa& TestCa::Shared() {
    static TestCa* const shared = [] {
        auto made = Create();
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().Text().c_str());
            std::abort();
        }
        // The instance is never deleted, so its destructor can't remove the directory; this
        // handler does. It can name `shared` without a capture because `shared` is static.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(shared->dir, ec);
        });
        return made->release();
    }();
    return *shared;
}

TestCa::~TestCa() {
    if (!ownsDir) return;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

ServerIdentity TestCa::Identity(Leaf leaf) const { return identities[static_cast<int>(leaf)]; }

}  // namespace fakes
