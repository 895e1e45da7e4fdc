#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/error.hpp"
#include "tests/e2e/messages.hpp"
#include "tests/e2e/run.hpp"

namespace e2e {

// A mail account on the private server. The password is a canary, unique to the test
// that made it: it must never show in anything the system under test prints.
struct User {
    std::string Name;
    std::string Password;
};

// One message of an INBOX as the server's admin tool lists it: its UID and its stored
// flags, sorted and space-separated. \Recent is left out: it belongs to sessions, not to
// the mailbox, and changes when any session opens the mailbox.
struct MessageFlags {
    std::uint32_t Uid = 0;
    std::string Flags;
    bool operator==(const MessageFlags&) const = default;
};

struct FlagListing {
    std::vector<MessageFlags> Messages;

    std::size_t Count() const { return Messages.size(); }
    // One line "UID FLAGS" per message, for failure messages.
    std::string Text() const;
    bool operator==(const FlagListing&) const = default;
};

void PrintTo(const FlagListing& listing, std::ostream* os);

// The private mail server that scripts/dovecot/start runs from a directory. Copies are
// cheap; every method may be called from any thread.
class Dovecot {
public:
    // Reads DIR/env.
    [[nodiscard]] static base::Result<Dovecot> Load(const std::string& dir);
    // Reads the env file of the directory named by FERROW_DOVECOT_DIR, which CTest sets
    // for the tests that require the dovecot fixture.
    [[nodiscard]] static base::Result<Dovecot> FromEnvironment();

    // "127.0.0.1:PORT" of the IMAPS and POP3S listeners.
    std::string ImapsEndpoint() const;
    std::string Pop3sEndpoint() const;
    // The authority that issued the server's certificate, and one that did not.
    std::string CaFile() const;
    std::string OtherCaFile() const;
    std::string Dir() const;
    // Any value of the env file ("CONFIG", "LOG_FILE", ...), empty when absent.
    std::string Value(std::string_view key) const;

    // An environment for the program under test that trusts only the server's authority:
    // PATH, TZ=UTC, SSL_CERT_FILE set to CaFile() and no SSL_CERT_DIR.
    Environment ClientEnvironment() const;

    // Makes an account with a name "<prefix>-<random hex>" and a password
    // "canary-<random hex>", with an empty INBOX. `prefix` is lower-case letters, digits
    // and "-".
    [[nodiscard]] base::Result<User> NewUser(std::string_view prefix) const;

    // Delivers the messages into the user's INBOX; they get increasing UIDs in the order
    // given, after those already there, and are indexed when this returns.
    [[nodiscard]] base::Result<> Seed(const User& user, std::span<const std::string> messages) const;
    [[nodiscard]] base::Result<> Seed(const User& user, std::span<const TestMessage> messages) const;

    // UID and stored flags of every message in the user's INBOX.
    [[nodiscard]] base::Result<FlagListing> Flags(const User& user) const;

    // Runs the admin tool with this server's configuration; `args` follow "-c CONFIG".
    [[nodiscard]] base::Result<RunResult> Doveadm(const std::vector<std::string>& args) const;

private:
    std::map<std::string, std::string, std::less<>> values;
};

// The command under test: the variable FERROW_BINARY when set, else the command of the
// build tree these tests were built in. Fails when it is not there.
[[nodiscard]] base::Result<std::string> FerrowBinary();

// A fixture for tests against the private server: Server() is loaded before each test,
// and the test fails at once when the server is not running.
class DovecotTest : public ::testing::Test {
protected:
    void SetUp() override;
    const Dovecot& Server() const { return server; }

private:
    Dovecot server;
};

}  // namespace e2e
