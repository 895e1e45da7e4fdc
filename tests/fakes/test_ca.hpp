#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "tests/support/scoped_env.hpp"

namespace fakes {

// The server certificates a test can present. Every one except Good must fail verification
// for a client that trusts only TestCa::CaFile() and dials 127.0.0.1, ::1 or localhost.
enum class Leaf {
    Good,                // DNS:localhost, IP:127.0.0.1, IP:::1, serverAuth, signed by the CA
    WrongHost,           // DNS:wrong.example only, signed by the CA
    Expired,             // the names of Good, but its validity ended in the past
    SelfSigned,          // the names of Good, signed by its own key
    IpInCommonNameOnly,  // CN=127.0.0.1 and no subjectAltName, signed by the CA
};

// PEM files of one server identity. CertFile holds the chain the server sends: the leaf,
// then the CA that signed it (the leaf alone when it is self-signed).
struct ServerIdentity {
    std::string CertFile;
    std::string KeyFile;
};

// A throwaway certificate authority made at run time with fresh keys: nothing is committed
// to the tree. Its files live in one directory that the object removes when destroyed
// (unless the directory was given by the caller).
class TestCa {
public:
    // Makes the CA, an unrelated second CA and every Leaf in `dir`, or in a fresh temporary
    // directory when `dir` is empty. Fails with OpenSSL's or the file system's text.
    [[nodiscard]] static base::Result<std::unique_ptr<TestCa>> Create(const std::string& dir = "");

    // One process-wide instance, made on first use (thread-safe) and never destroyed, so a
    // server thread still running at exit never loses its files; its temporary directory is
    // removed at normal exit. Aborts with the reason when it cannot be made.
    static const TestCa& Shared();

    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // The directory holding every file.
    const std::string& Dir() const { return dir; }
    // The CA certificate that clients trust (PEM).
    const std::string& CaFile() const { return caFile; }
    // A CA that signed nothing the servers present; trusting it alone must fail every server.
    const std::string& OtherCaFile() const { return otherCaFile; }
    // The certificate chain and key of one server identity.
    ServerIdentity Identity(Leaf leaf) const;

private:
    TestCa() = default;

    std::string dir;
    bool ownsDir = false;
    std::string caFile;
    std::string otherCaFile;
    ServerIdentity identities[5];
};

// For its lifetime, makes the process trust exactly `caFile`: sets SSL_CERT_FILE to it and
// unsets SSL_CERT_DIR, then restores both variables as they were (set or unset). The machine
// may have both set to the system's roots, so tests never rely on them being absent. Changes
// the environment of the whole process: make it before starting threads that read it.
class TrustOnly {
public:
    explicit TrustOnly(const std::string& caFile) {
        env.Set("SSL_CERT_FILE", caFile);
        env.Unset("SSL_CERT_DIR");
    }

private:
    support::ScopedEnv env;
};

}  // namespace fakes
