#pragma once

#include <openssl/ssl.h>

#include <optional>
#include <string>

#include "platform/base/error.hpp"

namespace net {

// True when `dir` holds at least one certificate under its subject-hash name ("1a2b3c4d.0"),
// the form in which OpenSSL looks a root up in a directory when a verification needs it.
bool IsHashedCertDir(const std::string& dir);

// Gives `ctx` the trusted roots: those of SSL_CERT_FILE and SSL_CERT_DIR when either is set,
// the system's otherwise. The system's bundle file is parsed whole, which costs tens of
// milliseconds for a full bundle, while a hashed directory costs one lookup of the issuer a
// chain needs; so when neither variable is set and the system's directory is hashed, only
// the directory is used. `systemDir` is the system's directory (X509_get_default_cert_dir()
// but for tests). Returns false when OpenSSL refuses the locations.
bool LoadTrustedRoots(SSL_CTX* ctx, const std::string& systemDir);

// A roots variable that names something that cannot serve as trusted roots. OpenSSL skips
// such a location without a word, so a failed verification would otherwise look exactly
// like a server with a certificate from an unknown CA.
struct RootsProblem {
    std::string Variable;  // "SSL_CERT_FILE" or "SSL_CERT_DIR"
    std::string Path;      // the file, or the one entry of SSL_CERT_DIR that is unusable
    std::string Reason;    // "cannot be read: No such file or directory", "holds no certificate", ...
};

// Checks the roots variables as they are now: SSL_CERT_FILE, when set, must name a readable
// file holding at least one PEM certificate; SSL_CERT_DIR, when set, must name directories
// (several are separated by ':'). The first problem found, or nothing.
std::optional<RootsProblem> CheckRootsVariables();

// The cause of a verification failure with OpenSSL's result `verifyResult`: WrongName for a
// host or address mismatch, Untrusted when no trusted root was found for the chain,
// BadCertificate otherwise.
base::Cause VerifyFailureCause(long verifyResult);

// Marks `err`, a failure of verification or of loading the roots, with its cause: with
// RootsUnusable and the problem's facts when a roots variable names something unusable and
// the failure is one of trust, with `cause` otherwise. A failure of trust also records the
// roots variables as they are set (Facts CertFile, CertDir). The text stays as it is.
base::Error WithTrustFacts(base::Error err, base::Cause cause);

// Whether OpenSSL's error `code`, queued by a failed handshake, says the peer sent something
// that is not TLS (a plaintext greeting, an HTTP answer).
bool IsNotTlsError(unsigned long code);

}  // namespace net
