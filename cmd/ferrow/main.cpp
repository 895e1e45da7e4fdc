// ferrow: shows the newest messages of one mailbox.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "args/argset.hpp"
#include "args/type.hpp"
#include "cmd/ferrow/hint.hpp"
#include "cmd/ferrow/ignored.hpp"
#include "cmd/ferrow/json_writer.hpp"
#include "cmd/ferrow/output.hpp"
#include "cmd/ferrow/render.hpp"
#include "email.hpp"
#include "platform/base/standard_error.hpp"
#include "platform/confine/confine.hpp"
#include "platform/net/endpoint.hpp"

namespace {

// The IMAP endpoint used when none is configured.
constexpr std::string_view defaultIMAP = "imap.fastmail.com:993";

// How long the end of the run waits for the IMAP reader to log out.
constexpr std::chrono::seconds logoutWait{2};

// The most output gathered before it is written, however many messages are ready.
constexpr std::size_t outputBatch = 64 * 1024;

// The error's text on standard error, then one line that says what failed and what to do,
// and exit status 2; nothing on standard output.
int fatal(const base::Error& err, const ferrow::RunContext& ctx = {}) {
    std::string text = err.Text() + "\n";
    if (const auto hint = ferrow::Hint(err, ctx)) text += *hint + "\n";
    base::WriteStderr(text);
    return 2;
}

// The exit status after a failed write to standard output: 0 when its reader has gone
// (ferrow | head -1), which is how such a run ends normally; otherwise 2, with the reason.
int outputFailed(const base::Error& err) {
    if (err.Is(base::Error::Kind::Closed)) return 0;
    base::WriteStderr("ferrow: cannot write standard output: " + err.Text() + "\n");
    return 2;
}

// What the hint after a failure of Read needs to know about the run. Never the password.
ferrow::RunContext readingContext(const velkin::Emailer& emailer) {
    ferrow::RunContext ctx;
    ctx.Reading = true;
    ctx.Pop3 = !emailer.POP3.empty();
    ctx.Endpoint = ctx.Pop3 ? emailer.POP3 : emailer.IMAP;
    // Only an endpoint that splits was dialled and so can have a certificate judged for its host.
    if (auto hp = net::SplitHostPort(ctx.Endpoint)) ctx.Host = hp->Host;
    ctx.User = emailer.From;
    return ctx;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all, so that no file or socket can take the number of a closed standard
    // stream and receive what is meant for that stream.
    if (auto opened = ferrow::OpenMissingStandardStreams(); !opened) return fatal(opened.error());

    // A reader of our output that goes away (ferrow | head -1) makes the next write fail
    // with EPIPE, which ends the run quietly, instead of ending the process by a signal.
    std::signal(SIGPIPE, SIG_IGN);

    velkin::Emailer emailer = velkin::NewEmailer();

    args::ArgSet as = args::NewArgSet();
    const std::vector<std::string> commandLine(argv, argv + argc);
    as.SetCommandLine(commandLine);
    as.Append(args::STRING, "imap", "imap server:port", std::string(defaultIMAP));
    as.Append(args::STRING, "pop3", "pop3 server:port", std::string());
    as.Append(args::INT, "n", "limit (<1 for inf)", std::int64_t{10});
    as.Append(args::STRING, "u", "username", emailer.From);
    as.Append(args::STRING, "p", "password", emailer.Password).HideDefault = true;
    as.Append(args::INT, "b", "dont read more than this many characters", std::int64_t{4096});
    as.Append(args::BOOL, "json", "output as json", false);
    if (auto parsed = as.Parse(); !parsed) return fatal(parsed.error());
    // The words after the flags change nothing; say so before anything else is said.
    const auto isBoolean = [&as](std::string_view name) {
        const args::Arg* arg = as.Get(name);
        return arg != nullptr && arg->ArgType == args::BOOL;
    };
    const auto arguments = std::span(commandLine).subspan(std::min<std::size_t>(commandLine.size(), 1));
    if (auto ignored = ferrow::IgnoredArguments(arguments, as.Unread().size(), isBoolean))
        base::WriteStderr(*ignored + "\n");

    emailer.IMAP = as.GetString("imap");
    emailer.POP3 = as.GetString("pop3");
    emailer.Limit = as.GetInt("n");
    emailer.From = as.GetString("u");
    emailer.Password = as.GetString("p");
    emailer.OnConnected = [] { (void)confine::Confine(); };

    auto msgs = emailer.Read();
    if (!msgs) return fatal(msgs.error(), readingContext(emailer));

    // Mail shown on a terminal must not be able to control it; pipes and files get the
    // exact bytes.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    ferrow::StandardOutput out(STDOUT_FILENO, terminal);
    const ferrow::Output block = [&out](std::string_view text) { out.AddBlock(text); };
    // The JSON array is written as its records come; `emails` holds the record of the
    // message just rendered until it is added to the array.
    std::vector<ferrow::Record> emails;
    ferrow::RecordsJSONWriter array(terminal ? ferrow::JSONEscapes::Terminal : ferrow::JSONEscapes::Standard);
    std::string json;
    // Once a write has failed nothing more can be shown: no further message is taken.
    while (!out.Failed()) {
        auto message = (*msgs)->Take();
        if (!message) break;
        ferrow::RenderMessage(*message, as, emails, block);
        for (const ferrow::Record& r : emails) {
            json.clear();
            array.Add(json, r);
            out.AddRaw(json);
        }
        emails.clear();
        // The messages that are ready together go out in one write; everything taken is
        // written before the wait for the next message.
        if (!(*msgs)->Ready() || out.Gathered() >= outputBatch) out.Flush();
    }

    if (!out.Failed() && as.GetBool("json")) {
        json.clear();
        array.End(json);
        out.AddRaw(json);
    }
    out.Flush();

    int status = 0;
    if (out.Failed()) {
        // The reader stops fetching and closes its connection instead of reading the rest.
        (*msgs)->Stop();
        status = outputFailed(*out.Failure());
    }

    // The IMAP reader logs out after the queue has closed. Give it a moment, never more;
    // when it is still running, end at once without running the destructors of objects
    // that its thread may still be using.
    if (!(*msgs)->WaitForTasks(logoutWait)) _exit(status);
    return status;
}
