#pragma once

#include <openssl/ssl.h>

#include <string>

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

}  // namespace net
