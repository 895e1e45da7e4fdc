// The built command against servers that refuse INBOX until the client has named itself
// with ID: the name goes out once, after LOGIN and only after such a refusal, and the
// second answer to EXAMINE decides. Servers that open INBOX at once, or do not offer ID,
// see the conversation they always saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/run.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/faults/sessions.hpp"
#include "tests/faults/support.hpp"

namespace faults {
namespace {

using fakes::Expect;
using fakes::ExpectNothingMore;
using fakes::Send;
using fakes::Step;

// What the client says of itself: its name and version, nothing of the account.
const std::string idArgs = "ID (\"name\" \"ferrow\" \"version\" \"" FERROW_VERSION "\")";

const std::string unsafeLogin = "SELECT Unsafe Login. Please contact kefu@188.com for help";

// A conversation told one exchange at a time, each command tagged in turn as the client tags it.
class Script {
public:
    explicit Script(std::string greeting) : steps{Send(std::move(greeting))} {}

    Script& Then(std::string_view command, std::string_view reply) {
        const std::string tag = nextTag(command);
        // "$" in a reply stands for the tag of its command.
        std::string r(reply);
        for (std::size_t at = 0; (at = r.find('$', at)) != std::string::npos; at += tag.size()) r.replace(at, 1, tag);
        steps.push_back(Send(r));
        return *this;
    }
    // The rest of a session whose INBOX opened with three messages: their FETCH, answered
    // with `responses` as they are, and the LOGOUT.
    std::vector<Step> Fetched(const std::string& responses) {
        const std::string tag = nextTag("FETCH 1:3 (ENVELOPE BODY[])");
        steps.push_back(Send(responses + tag + " OK FETCH Completed\r\n"));
        Then("LOGOUT", "* BYE LOGOUT received\r\n$ OK LOGOUT Completed\r\n");
        return Ended();
    }
    // The session ended by the client: nothing more may come.
    std::vector<Step> Ended() {
        steps.push_back(ExpectNothingMore());
        return steps;
    }

private:
    // Awaits `command` under the next tag, and gives the tag.
    std::string nextTag(std::string_view command) {
        std::string tag = "A" + std::to_string(++tags);
        steps.push_back(Expect(tag + " " + std::string(command)));
        return tag;
    }

    std::vector<Step> steps;
    int tags = 0;
};

const std::string coremailGreeting = "* OK Coremail System IMap Server Ready(NetEase)\r\n";
const std::string coremailCaps =
    "* CAPABILITY IMAP4rev1 XLIST SPECIAL-USE ID LITERAL+ STARTTLS XAPPLEPUSHSERVICE UIDPLUS X-CM-EXT-1\r\n"
    "$ OK CAPABILITY completed\r\n";
const std::string opened = "* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1] UID validity status\r\n"
                           "* OK [UIDNEXT 4] Predicted next UID\r\n$ OK [READ-ONLY] EXAMINE completed\r\n";
const std::string refused = "$ NO " + unsafeLogin + "\r\n";

// How many times `command` stands in what the client sent.
std::size_t timesSent(std::string_view sent, std::string_view command) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = sent.find(command, at)) != std::string_view::npos; at += command.size()) ++n;
    return n;
}

struct Case {
    std::string name;
    std::vector<Step> steps;
    // 0 with the three messages printed, or 2 with `error` as the error's text.
    int exit;
    std::string error;
    // How many ID and EXAMINE commands the client sent.
    std::size_t ids;
    std::size_t examines;
};

TEST(ClientId, SentOnceAfterARefusedInboxWhenTheServerOffersIt) {
    const Account a = NewAccount();
    const std::string login = "LOGIN \"" + a.User + "\" \"" + a.Password + "\"";
    // The messages of the recorded session: its FETCH responses without their completion
    // (the last line; a body holds a line like it), and what the command prints for them.
    const Recording recorded = ImapSession(a);
    const auto fetch = std::ranges::find_if(recorded.Exchanges,
                                            [](const Exchange& x) { return x.Command.starts_with("A4 FETCH 1:3 "); });
    ASSERT_NE(fetch, recorded.Exchanges.end());
    const std::string& fetchReply = fetch->Reply;
    const std::string three = fetchReply.substr(0, fetchReply.rfind("A4 OK "));
    auto coremail = [] { return std::move(Script(coremailGreeting).Then("CAPABILITY", coremailCaps)); };
    auto withCaps = [](const std::string& caps) {
        return Script("* OK [CAPABILITY IMAP4rev1 " + caps + "] ready\r\n");
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"named after the refusal, then opened",
         coremail().Then(login, "$ OK LOGIN completed\r\n").Then("EXAMINE INBOX", refused)
             .Then(idArgs, "* ID (\"name\" \"Coremail Imap\" \"vendor\" \"Mailtech\")\r\n$ OK ID completed\r\n")
             .Then("EXAMINE INBOX", opened).Fetched(three),
         0, "", 1, 2},
        {"ID answered with NIL",
         coremail().Then(login, "$ OK LOGIN completed\r\n").Then("EXAMINE INBOX", refused)
             .Then(idArgs, "* ID NIL\r\n$ OK ID completed\r\n").Then("EXAMINE INBOX", opened).Fetched(three),
         0, "", 1, 2},
        {"ID in the greeting's capabilities",
         withCaps("ID").Then(login, "$ OK logged in\r\n").Then("EXAMINE INBOX", refused)
             .Then(idArgs, "$ OK ID completed\r\n").Then("EXAMINE INBOX", opened).Fetched(three),
         0, "", 1, 2},
        {"ID only in the LOGIN reply's capabilities",
         withCaps("LITERAL+").Then(login, "$ OK [CAPABILITY IMAP4rev1 ID] logged in\r\n").Then("EXAMINE INBOX", refused)
             .Then(idArgs, "$ OK ID completed\r\n").Then("EXAMINE INBOX", opened).Fetched(three),
         0, "", 1, 2},
        {"refusal that stands after ID",
         coremail().Then(login, "$ OK LOGIN completed\r\n").Then("EXAMINE INBOX", refused)
             .Then(idArgs, "$ OK ID completed\r\n").Then("EXAMINE INBOX", refused).Ended(),
         2, unsafeLogin, 1, 2},
        {"second refusal with its own text",
         coremail().Then(login, "$ OK LOGIN completed\r\n").Then("EXAMINE INBOX", refused)
             .Then(idArgs, "$ OK ID completed\r\n").Then("EXAMINE INBOX", "$ NO Mailbox is locked\r\n").Ended(),
         2, "Mailbox is locked", 1, 2},
        {"ID refused with NO",
         coremail().Then(login, "$ OK LOGIN completed\r\n").Then("EXAMINE INBOX", refused)
             .Then(idArgs, "$ NO ID not allowed\r\n").Ended(),
         2, unsafeLogin, 1, 1},
        {"ID refused with BAD",
         coremail().Then(login, "$ OK LOGIN completed\r\n").Then("EXAMINE INBOX", refused)
             .Then(idArgs, "$ BAD Unknown command\r\n").Ended(),
         2, unsafeLogin, 1, 1},
        {"server without ID",
         Script(coremailGreeting).Then("CAPABILITY", "* CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS\r\n$ OK done\r\n")
             .Then(login, "$ OK LOGIN completed\r\n").Then("EXAMINE INBOX", refused).Ended(),
         2, unsafeLogin, 0, 1},
        // BAD says the command itself was wrong; naming the client would not change that.
        {"EXAMINE answered BAD",
         coremail().Then(login, "$ OK LOGIN completed\r\n").Then("EXAMINE INBOX", "$ BAD " + unsafeLogin + "\r\n")
             .Ended(),
         2, unsafeLogin, 0, 1},
        {"INBOX opened at once",
         coremail().Then(login, "$ OK LOGIN completed\r\n").Then("EXAMINE INBOX", opened).Fetched(three),
         0, "", 0, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = RunAgainst(c.steps, a, Via(Protocol::IMAP));
        ASSERT_TRUE(o) << o.error().Text();
        const e2e::RunResult& r = o->Result;
        ASSERT_FALSE(r.TimedOut) << r.Describe();
        EXPECT_EQ(r.ExitCode, c.exit) << r.Describe();
        EXPECT_EQ(o->Received, ExpectedCommands(c.steps)) << o->Transcript;
        EXPECT_TRUE(o->Finished) << o->Problems;
        EXPECT_EQ(timesSent(o->Received, " ID "), c.ids);
        EXPECT_EQ(timesSent(o->Received, " EXAMINE "), c.examines);
        EXPECT_TRUE(e2e::CanaryAbsent(r, a.Password));
        if (c.exit == 0) {
            EXPECT_EQ(r.Out, recorded.Text());
            EXPECT_EQ(r.Err, "");
            continue;
        }
        EXPECT_EQ(r.Out, "");
        EXPECT_TRUE(OnlyLogLines(r.Err, r.ExitCode)) << r.Err;
        // A refusal that stands keeps the advice of a refused INBOX.
        const FatalLines fatal = Fatal(r.Err);
        EXPECT_EQ(fatal.Error, c.error);
        EXPECT_TRUE(fatal.Hint.starts_with("ferrow: the IMAP server at 127.0.0.1:")) << fatal.Hint;
        EXPECT_TRUE(fatal.Hint.ends_with(" would not open INBOX read-only for \"" + a.User +
                                         "\"; the account may have no INBOX or no right to read it"))
            << fatal.Hint;
    }
}

}  // namespace
}  // namespace faults
