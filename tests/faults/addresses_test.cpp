// The built command dialing a name whose first address never answers. The name is
// localhost, which a private hosts file in a mount namespace of the command's own gives as
// ::1 first and 127.0.0.1 second, so no name server is ever asked; ::1 holds a listener that
// drops every connection request, 127.0.0.1 the fake server on the same port.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/dovecot.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/fakes/silent_listener.hpp"
#include "tests/faults/sessions.hpp"
#include "tests/faults/support.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;

// The hosts file and the command prefix that runs a program with it as /etc/hosts, or an
// empty prefix when this machine allows no such namespace.
struct PrivateHosts {
    std::string file;
    std::vector<std::string> prefix;

    PrivateHosts() {
        std::string name = ::testing::TempDir() + "ferrow-hosts-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) return;
        ::close(fd);
        file = name;
        std::ofstream(file) << "::1 localhost\n127.0.0.1 localhost\n";
        const std::string script = "mount --bind \"$0\" /etc/hosts && exec \"$@\"";
        const std::vector<std::string> wrap{"unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, file};
        e2e::Command probe{
            .Argv = wrap, .Env = e2e::Environment::Inherited(), .Stdin = std::nullopt, .Timeout = 10000ms};
        probe.Argv.insert(probe.Argv.end(), {"getent", "ahosts", "localhost"});
        auto r = e2e::Run(probe);
        if (r && r->ExitCode == 0 && r->Out.starts_with("::1 ") && r->Out.find("127.0.0.1 ") != std::string::npos)
            prefix = wrap;
    }
    ~PrivateHosts() {
        if (!file.empty()) ::unlink(file.c_str());
    }
};

TEST(Addresses, ASilentFirstAddressGivesWayToTheNext) {
    if (!fakes::LoopbackIpv6Available()) GTEST_SKIP() << "no IPv6 loopback";
    PrivateHosts hosts;
    if (hosts.prefix.empty()) GTEST_SKIP() << "no mount namespace with a private /etc/hosts here";
    auto binary = e2e::FerrowBinary();
    ASSERT_TRUE(binary) << binary.error().Text();

    for (Protocol via : {Protocol::IMAP, Protocol::POP3}) {
        SCOPED_TRACE(via == Protocol::IMAP ? "IMAP" : "POP3");
        const Account a = NewAccount();
        const Recording rec = via == Protocol::IMAP ? ImapSession(a) : Pop3Session(a);
        // A server on 127.0.0.1 whose port is free on ::1 as well, where the silent listener goes.
        std::unique_ptr<fakes::FakeServer> server;
        std::unique_ptr<fakes::SilentListener> silent;
        for (int i = 0; i < 20 && !(silent && silent->Ok()); ++i) {
            server = std::make_unique<fakes::FakeServer>(Whole(rec));
            silent = std::make_unique<fakes::SilentListener>(AF_INET6, server->Port());
        }
        ASSERT_TRUE(silent->Ok()) << "no silent listener on [::1]";

        e2e::Command cmd{.Argv = hosts.prefix, .Env = BaseEnvironment(a), .Stdin = std::nullopt, .Timeout = 60000ms};
        cmd.Argv.push_back(*binary);
        cmd.Env.Set(via == Protocol::IMAP ? "IMAP" : "POP3", server->Endpoint("localhost"));
        const auto started = std::chrono::steady_clock::now();
        auto r = e2e::Run(cmd);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(r->ExitCode, 0) << r->Describe();
        EXPECT_EQ(r->Out, rec.Text());
        EXPECT_TRUE(OnlyLogLines(r->Err, r->ExitCode)) << r->Err;
        EXPECT_TRUE(e2e::CanaryAbsent(*r, a.Password));
        // Waiting for ::1 to answer would take the whole 30 s bound on the connect, then fail.
        EXPECT_LT(took, 15s);
        EXPECT_TRUE(server->Finished()) << server->Transcript();
    }
}

}  // namespace
}  // namespace faults
