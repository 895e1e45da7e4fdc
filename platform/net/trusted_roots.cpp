/*
 * Gives an SSL_CTX its trusted roots and, after a failure of trust, finds out whether a roots
 * variable is to blame. LoadTrustedRoots chooses between a hashed directory and OpenSSL's
 * defaults; WithTrustFacts later runs CheckRootsVariables to turn an Untrusted into RootsUnusable
 * where a location is unusable. Nothing is kept between calls: the environment is read anew, so
 * the explanation fits the failure only while the variables stay as they were at loading.
 */
#include "platform/net/trusted_roots.hpp"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/base/errno_text.hpp"
#include "platform/base/scope_exit.hpp"

namespace net {
namespace {

// "%08lx.%d": eight lower-case hex digits, a dot and a decimal sequence number.
bool isHashName(std::string_view name) {
    // Eight digits, a dot and one sequence digit make ten characters, so the length test also
    // keeps name[8] in range.
    if (name.size() < 10 || name[8] != '.') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i == 8) continue;
        const bool digit = c >= '0' && c <= '9';
        if (i < 8 ? !(digit || (c >= 'a' && c <= 'f')) : !digit) return false;
    }
    return true;
}

bool isSet(const char* variable) { return std::getenv(variable) != nullptr; }

std::optional<std::string> valueOf(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// What is wrong with `path` as a file of trusted roots, or nothing.
std::optional<std::string> fileProblem(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return "cannot be read: " + base::ErrnoText(errno);
    base::ScopeExit closeFile([f] { std::fclose(f); });
    struct stat st {};
    // fopen for reading can succeed on a directory, which would then be reported as holding no
    // certificate.
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) return std::string("is a directory, not a file");
    // BIO_NOCLOSE leaves `f` to closeFile, so it is closed once; the guards run in reverse order,
    // the file last.
    BIO* bio = BIO_new_fp(f, BIO_NOCLOSE);
    if (bio == nullptr) return "cannot be read: out of memory";
    base::ScopeExit freeBio([bio] { BIO_free(bio); });
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    // A failed parse leaves entries in the thread's error queue, which a later OpenSSL call could
    // be blamed for.
    ERR_clear_error();
    if (infos == nullptr) return std::string("holds no certificate");
    base::ScopeExit freeInfos([infos] { sk_X509_INFO_pop_free(infos, X509_INFO_free); });
    // Keys and CRLs in the file yield entries too, with a null x509; one certificate anywhere is
    // enough.
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i)
        if (sk_X509_INFO_value(infos, i)->x509 != nullptr) return std::nullopt;
    return std::string("holds no certificate");
}

// What is wrong with one directory entry of SSL_CERT_DIR, or nothing.
std::optional<std::string> dirProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "cannot be read: " + base::ErrnoText(errno);
    if (!S_ISDIR(st.st_mode)) return std::string("is not a directory");
    return std::nullopt;
}

}  // namespace

bool IsHashedCertDir(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    base::ScopeExit closeDir([d] { ::closedir(d); });
    while (const dirent* entry = ::readdir(d)) {
        if (isHashName(entry->d_name)) return true;
    }
    return false;
}

bool LoadTrustedRoots(SSL_CTX* ctx, const std::string& systemDir) {
    if (!isSet(X509_get_default_cert_file_env()) && !isSet(X509_get_default_cert_dir_env()) &&
        IsHashedCertDir(systemDir))
        return SSL_CTX_load_verify_dir(ctx, systemDir.c_str()) == 1;
    return SSL_CTX_set_default_verify_paths(ctx) == 1;
}

std::optional<RootsProblem> CheckRootsVariables() {
    const char* fileVar = X509_get_default_cert_file_env();
    if (const char* file = std::getenv(fileVar)) {
        if (auto why = fileProblem(file)) return RootsProblem{fileVar, file, *why};
    }
    const char* dirVar = X509_get_default_cert_dir_env();
    if (const char* dirs = std::getenv(dirVar)) {
        std::string_view rest = dirs;
        // For "/a:/b" the first pass checks "/a" and leaves "/b"; the second finds no colon and
        // takes the whole rest. The break must precede remove_prefix: npos + 1 wraps to 0, so the
        // last entry would be checked forever.
        for (;;) {
            const std::size_t colon = rest.find(':');
            const std::string one(rest.substr(0, colon));
            if (auto why = dirProblem(one)) return RootsProblem{dirVar, one, *why};
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return std::nullopt;
}

base::Cause VerifyFailureCause(long verifyResult) {
    switch (verifyResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return base::Cause::WrongName;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED: return base::Cause::Untrusted;
    // An expired certificate lands here, but so would X509_V_OK: call this only after a failure.
    default: return base::Cause::BadCertificate;
    }
}

base::Error WithTrustFacts(base::Error err, base::Cause cause) {
    err.SetCause(cause);
    if (cause != base::Cause::Untrusted && cause != base::Cause::RootsUnusable) return err;
    base::Facts& f = err.MutableFacts();
    f.CertFile = valueOf(X509_get_default_cert_file_env());
    f.CertDir = valueOf(X509_get_default_cert_dir_env());
    // Without a problem the caller's cause stands, also a RootsUnusable passed in.
    if (auto problem = CheckRootsVariables()) {
        err.SetCause(base::Cause::RootsUnusable);
        f.Name = problem->Variable;
        f.Path = problem->Path;
        f.Reason = problem->Reason;
    }
    return err;
}

bool IsNotTlsError(unsigned long code) {
    // Reason numbers are defined per library, so the same number from another library means
    // something else.
    if (ERR_GET_LIB(code) != ERR_LIB_SSL) return false;
    switch (ERR_GET_REASON(code)) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_RECORD_LENGTH_MISMATCH: return true;
    default: return false;
    }
}

}  // namespace net
