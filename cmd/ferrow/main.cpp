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
#include <utility>
#include <vector>

#include "args/argset.hpp"
#include "args/type.hpp"
#include "cmd/ferrow/argv_scrub.hpp"
#include "cmd/ferrow/hint.hpp"
#include "cmd/ferrow/ignored.hpp"
#include "cmd/ferrow/json_writer.hpp"
#include "cmd/ferrow/not_dumpable.hpp"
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
    ctx.PasswordEmpty = emailer.Password.empty();
    return ctx;
}

// The option values after Parse, read once: the account to read, and how its messages are
// shown.
struct Options {
    velkin::Emailer Account;
    std::int64_t BodyLimit = 0;
    bool JSON = false;
};

// The seven options in their order; the defaults of u and p are what `emailer` took from
// the environment.
void declareOptions(args::ArgSet& as, const velkin::Emailer& emailer) {
    as.Append(args::STRING, "imap", "imap server:port", std::string(defaultIMAP));
    as.Append(args::STRING, "pop3", "pop3 server:port", std::string());
    as.Append(args::INT, "n", "limit (<1 for inf)", std::int64_t{10});
    as.Append(args::STRING, "u", "username", emailer.From);
    as.Append(args::STRING, "p", "password", emailer.Password).HideDefault = true;
    as.Append(args::INT, "b", "dont read more than this many characters", std::int64_t{4096});
    as.Append(args::BOOL, "json", "output as json", false);
}

// The parsed values: copied into the account in the order imap, pop3, n, u, p, then the
// body limit and the output mode. None of them can change after Parse.
Options readOptions(const args::ArgSet& as, velkin::Emailer account) {
    account.IMAP = as.GetString("imap");
    account.POP3 = as.GetString("pop3");
    account.Limit = as.GetInt("n");
    account.From = as.GetString("u");
    account.Password = as.GetString("p");
    return Options{std::move(account), as.GetInt("b"), as.GetBool("json")};
}

// What the command line asks for beyond the options, right after Parse: the password
// leaves the process listing, and whatever standard error will show, before anything is
// said; then the words after the flags are named, since they change nothing. Gives the exit
// status when the run ends here: an endpoint among those words, since the password would go
// to another one.
std::optional<int> answerCommandLine(int argc, char** argv, const args::ArgSet& as,
                                     const std::vector<std::string>& commandLine) {
    const auto isBoolean = [&as](std::string_view name) {
        const args::Arg* arg = as.Get(name);
        return arg != nullptr && arg->ArgType == args::BOOL;
    };
    const auto arguments = std::span(commandLine).subspan(std::min<std::size_t>(commandLine.size(), 1));
    // From here on everything reads the copy in `commandLine`.
    ferrow::ScrubPasswords(argc, argv, ferrow::PasswordValues(arguments, as.Unread().size(), isBoolean));
    base::HideOnStandardError(velkin::PasswordForms(as.GetString("p")));
    if (auto ignored = ferrow::IgnoredArguments(arguments, as.Unread().size(), isBoolean))
        base::WriteStderr(*ignored + "\n");
    if (auto endpoint = ferrow::IgnoredEndpoint(as.Unread())) {
        base::WriteStderr(*endpoint + "\n");
        return 2;
    }
    return std::nullopt;
}

// Shows each message as it is taken, as a text block or as a record of one JSON array, the
// array closed at the end. The messages that are ready together go out in one write, and
// everything taken is written before the wait for the next message. Once a write has failed
// nothing more can be shown: no further message is taken.
void showMessages(velkin::MessageQueue& msgs, ferrow::StandardOutput& out, const Options& options) {
    ferrow::RecordsJSONWriter array(out.Terminal() ? ferrow::JSONEscapes::Terminal : ferrow::JSONEscapes::Standard);
    while (!out.Failed()) {
        auto message = msgs.Take();
        if (!message) break;
        const ferrow::Record r = ferrow::RenderMessage(*message, options.BodyLimit);
        if (options.JSON)
            array.Add(out.Buffer(), r);
        else
            ferrow::AppendBlock(out.Buffer(), r, out.Terminal());
        if (!msgs.Ready() || out.Gathered() >= outputBatch) out.Flush();
    }
    if (!out.Failed() && options.JSON) array.End(out.Buffer());
    out.Flush();
}

}  // namespace

int main(int argc, char** argv) {
    // No core file and no tracing by another process for whatever comes to hold the password.
    ferrow::MarkNotDumpable();

    // Before anything opens a file or a socket, so that none can take the number of a closed
    // standard stream and receive what is meant for that stream.
    if (auto opened = ferrow::OpenMissingStandardStreams(); !opened) return fatal(opened.error());

    // A reader of our output that goes away (ferrow | head -1) makes the next write fail
    // with EPIPE, which ends the run quietly, instead of ending the process by a signal.
    std::signal(SIGPIPE, SIG_IGN);

    velkin::Emailer emailer = velkin::NewEmailer();

    args::ArgSet as = args::NewArgSet();
    const std::vector<std::string> commandLine(argv, argv + argc);
    as.SetCommandLine(commandLine);
    declareOptions(as, emailer);
    if (auto parsed = as.Parse(); !parsed) return fatal(parsed.error());
    if (auto ended = answerCommandLine(argc, argv, as, commandLine)) return *ended;

    // Once connected, the process gives up what reading the server's answer never needs.
    emailer.OnConnected = [] { (void)confine::Confine(); };
    const Options options = readOptions(as, std::move(emailer));

    auto msgs = options.Account.Read();
    if (!msgs) return fatal(msgs.error(), readingContext(options.Account));

    // Mail shown on a terminal must not be able to control it; pipes and files get the
    // exact bytes.
    ferrow::StandardOutput out(STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1);
    showMessages(**msgs, out, options);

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
