/*
 * Exercises the choice and the checking of trusted roots without any network connection.
 * Directories and files are built in temporary places, SSL_CERT_FILE and SSL_CERT_DIR are set for
 * each case, and a certificate is verified directly against the store of a freshly loaded context.
 * The code under test reads the environment at the moment of the call, so each case must arrange
 * its variables first. Tables of cases carry the expected result, and the case name is printed
 * when one fails.
 */
#include "platform/net/trusted_roots.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/scope_exit.hpp"
#include "tests/fakes/test_ca.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using fakes::TestCa;

using support::TempDir;

// Reads the first certificate of a PEM file, or returns null when the file cannot be opened or
// parsed. The caller owns the result and releases it with X509_free.
X509* readCert(const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "r");
    if (f == nullptr) return nullptr;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return cert;
}

// Builds the name under which OpenSSL looks up `cert` in a hashed directory. The hash is padded to
// eight digits, so 0x2b3c4d gives "002b3c4d.0"; sequence number 0 suffices because a case puts
// only one certificate in its directory.
std::string hashName(X509* cert) {
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    return name;
}

// Whether a context given its roots by LoadTrustedRoots(systemDir) accepts `cert`.
bool trusts(const std::string& systemDir, X509* cert) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    base::ScopeExit freeCtx([ctx] { SSL_CTX_free(ctx); });
    // Refused locations and a rejected certificate both come out as false.
    if (!net::LoadTrustedRoots(ctx, systemDir)) return false;
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    base::ScopeExit freeCheck([check] { X509_STORE_CTX_free(check); });
    // No intermediates are passed, so the outcome rests on what the context's store can find. The
    // store still belongs to `ctx`, which outlives `check` because the guards run in reverse
    // order.
    if (X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(ctx), cert, nullptr) != 1) return false;
    return X509_verify_cert(check) == 1;
}

// The rejected names each break a different part of the pattern: "1a2b3c4.0" and "1a2b3c4d." have
// nine characters where ten are needed, "1a2b3c4d.r0" has its dot in place but a letter after it,
// and "1A2B3C4D.0" fails at its first upper-case letter.
TEST(IsHashedCertDir, NeedsOneSubjectHashName) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool hashed;
    };
    // clang-format off
    const Case cases[] = {
        {"hash names beside a bundle", {"ca-certificates.crt", "1a2b3c4d.0", "Some_Root.pem"}, true},
        {"a higher sequence number", {"ffffffff.12"}, true},
        {"a bundle only", {"ca-certificates.crt", "ca-bundle.pem"}, false},
        {"upper-case hex", {"1A2B3C4D.0"}, false},
        {"a revocation list name", {"1a2b3c4d.r0"}, false},
        {"seven hex digits", {"1a2b3c4.0"}, false},
        {"no sequence number", {"1a2b3c4d."}, false},
        {"nothing", {}, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A new directory per case keeps a hash name of an earlier case from making a later one
        // pass.
        TempDir dir;
        ASSERT_FALSE(dir.Path().empty());
        // The content is no certificate on purpose: only the names are judged.
        for (const std::string& f : c.files) std::ofstream(fs::path(dir.Path()) / f) << "x";
        EXPECT_EQ(net::IsHashedCertDir(dir.Path()), c.hashed) << c.name;
    }
    // A directory that cannot be opened counts as not hashed; it is not an error.
    EXPECT_FALSE(net::IsHashedCertDir("/nonexistent/ferrow-roots"));
}

TEST(LoadTrustedRoots, SystemDirectoryAloneOnlyWhenHashedAndNotOverridden) {
    const TestCa& ca = TestCa::Shared();
    X509* caCert = readCert(ca.CaFile());
    ASSERT_NE(caCert, nullptr);
    base::ScopeExit freeCert([caCert] { X509_free(caCert); });

    struct Case {
        const char* name;
        std::string fileName;                 // the CA's name in the system directory
        std::optional<std::string> certFile;  // SSL_CERT_FILE, unset when nullopt
        bool trusted;
    };
    // clang-format off
    const Case cases[] = {
        // The roots come from the directory, looked up by hash as the chain needs them.
        {"hashed directory", hashName(caCert), std::nullopt, true},
        // An unhashed directory cannot be searched: the defaults apply, which lack the CA.
        {"unhashed directory", "test-ca.pem", std::nullopt, false},
        // A variable names the roots to use; the system directory is not consulted.
        {"SSL_CERT_FILE set", hashName(caCert), ca.OtherCaFile(), false},
    };
    // clang-format on
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_FALSE(dir.Path().empty());
        // The same CA file is used in every case; only its name differs. "test-ca.pem" has 'p' at
        // index 8 instead of a dot, so the directory does not count as hashed.
        fs::copy_file(ca.CaFile(), fs::path(dir.Path()) / c.fileName);
        support::ScopedEnv env;
        // A value inherited from the environment would keep LoadTrustedRoots from using the
        // directory alone and spoil the first case.
        env.Unset("SSL_CERT_DIR");
        env.Put("SSL_CERT_FILE", c.certFile);
        // The certificate verified is the CA's own, so it is accepted only if the loaded roots
        // include it.
        EXPECT_EQ(trusts(dir.Path(), caCert), c.trusted) << c.name;
    }
}

}  // namespace

namespace {

// Each roots variable is checked for what OpenSSL would quietly skip: a file that cannot be
// read or holds no certificate, a directory entry that is not a directory.
TEST(CheckRootsVariables, NamesTheFirstUnusableLocation) {
    TempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    const std::string ca = TestCa::Shared().CaFile();
    const std::string missing = tmp.Path() + "/missing.pem";
    const std::string text = tmp.Path() + "/text.pem";
    // A BEGIN line without its END: the reader meets a broken block, whereas the empty file below
    // has no block at all. Both must give the same reason.
    std::ofstream(text) << "-----BEGIN NOTHING-----\nno certificate\n";
    const std::string empty = tmp.Path() + "/empty.pem";
    // The braces matter: with parentheses this would declare a variable named `empty` instead of
    // creating the file.
    std::ofstream{empty};
    // A variable whose value is nullopt is unset for the case, and a `want` of nullopt means no
    // problem. For a list of directories the expected Path is the one bad entry, not the whole
    // value.
    struct Case {
        std::string name;
        std::optional<std::string> file, dir;
        std::optional<net::RootsProblem> want;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"neither set", std::nullopt, std::nullopt, std::nullopt},
        {"a file of certificates", ca, std::nullopt, std::nullopt},
        {"a directory", std::nullopt, tmp.Path(), std::nullopt},
        {"both usable", ca, tmp.Path() + ":" + tmp.Path(), std::nullopt},
        {"missing file", missing, std::nullopt,
         net::RootsProblem{"SSL_CERT_FILE", missing, "cannot be read: No such file or directory"}},
        {"text without a certificate", text, std::nullopt,
         net::RootsProblem{"SSL_CERT_FILE", text, "holds no certificate"}},
        {"empty file", empty, std::nullopt, net::RootsProblem{"SSL_CERT_FILE", empty, "holds no certificate"}},
        {"directory as the file", tmp.Path(), std::nullopt,
         net::RootsProblem{"SSL_CERT_FILE", tmp.Path(), "is a directory, not a file"}},
        {"file as the directory", std::nullopt, ca, net::RootsProblem{"SSL_CERT_DIR", ca, "is not a directory"}},
        {"missing directory", std::nullopt, missing,
         net::RootsProblem{"SSL_CERT_DIR", missing, "cannot be read: No such file or directory"}},
        {"second directory entry", std::nullopt, tmp.Path() + ":" + ca,
         net::RootsProblem{"SSL_CERT_DIR", ca, "is not a directory"}},
        {"the file first", missing, ca,
         net::RootsProblem{"SSL_CERT_FILE", missing, "cannot be read: No such file or directory"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        support::ScopedEnv env;
        // Both variables are set or unset every time, so nothing from outside the test reaches the
        // check.
        for (const auto& [name, value] : {std::pair{"SSL_CERT_FILE", c.file}, std::pair{"SSL_CERT_DIR", c.dir}}) {
            if (value)
                env.Set(name, *value);
            else
                env.Unset(name);
        }
        const auto got = net::CheckRootsVariables();
        // Stops the test on a mismatch, so past this point both hold a problem or neither does,
        // and testing `got` alone makes the dereferences below valid.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->Variable, c.want->Variable) << c.name;
        EXPECT_EQ(got->Path, c.want->Path) << c.name;
        EXPECT_EQ(got->Reason, c.want->Reason) << c.name;
    }
}

// A failure of trust is told apart from an unusable roots variable; other failures keep
// their own cause, whatever the variables say.
TEST(WithTrustFacts, RootsProblemsReplaceOnlyAFailureOfTrust) {
    support::ScopedEnv env;
    env.Set("SSL_CERT_FILE", "/nonexistent/ferrow-roots.pem");
    env.Unset("SSL_CERT_DIR");
    // The file does not exist, so the check finds a problem and the cause given is replaced, while
    // the text stays.
    const base::Error untrusted = net::WithTrustFacts(base::Error("text"), base::Cause::Untrusted);
    EXPECT_EQ(untrusted.Text(), "text");
    EXPECT_EQ(untrusted.Cause(), base::Cause::RootsUnusable);
    EXPECT_EQ(untrusted.Facts().Name, "SSL_CERT_FILE");
    EXPECT_EQ(untrusted.Facts().Path, "/nonexistent/ferrow-roots.pem");
    // The variable still names the missing file, yet a wrong name is no failure of trust and
    // returns before the variables are checked.
    EXPECT_EQ(net::WithTrustFacts(base::Error("text"), base::Cause::WrongName).Cause(), base::Cause::WrongName);
    // With a usable file the same failure keeps its cause, Untrusted.
    env.Set("SSL_CERT_FILE", TestCa::Shared().CaFile());
    const base::Error trusted = net::WithTrustFacts(base::Error("text"), base::Cause::Untrusted);
    EXPECT_EQ(trusted.Cause(), base::Cause::Untrusted);
    // The advice names the roots that judged the chain, as the variables were set.
    EXPECT_EQ(trusted.Facts().CertFile, TestCa::Shared().CaFile());
    // An unset variable is recorded as nullopt, distinct from one set to an empty value.
    EXPECT_EQ(trusted.Facts().CertDir, std::nullopt);
}

}  // namespace
