/*
 * Gives end-to-end tests a handle on a running private mail server. The env file in the server's
 * directory is parsed once into a map, and the endpoints, paths and tool arguments are looked up
 * there. Accounts and messages go in through the seed script and flags come back through doveadm;
 * one helper runs both as child processes and turns an unsuccessful end into an error. The fixture
 * loads the handle before each test, which then makes a user, seeds it and compares flag listings
 * from before and after the client ran.
 */
#include "tests/e2e/dovecot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/base/scope_exit.hpp"

namespace e2e {

namespace {

constexpr std::chrono::milliseconds toolTimeout{60000};

// Yields two digits per byte, so 6 bytes give 12 characters. Only the low 8 bits of each
// random_device value are used.
std::string randomHex(std::size_t bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device rd;
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned v = rd() & 0xff;
        out += hex[v >> 4];
        out += hex[v & 15];
    }
    return out;
}

base::Result<RunResult> runTool(std::vector<std::string> argv) {
    Command c;
    c.Argv = std::move(argv);
    c.Env = Environment::Inherited();
    c.Timeout = toolTimeout;
    ASSIGN_OR_RETURN(RunResult r, Run(c));
    // A timeout, a signal and a nonzero exit code all become errors, so callers that get a
    // RunResult need not check how the tool ended. The prefix is Argv[0] alone because the seed
    // script's arguments include the user's password.
    if (r.TimedOut || r.Signal != 0 || r.ExitCode != 0) return base::Fail(c.Argv[0] + ": " + r.Describe());
    return r;
}

// Writes `text` to a new file in `dir` and returns its path.
base::Result<std::string> writeTemp(const std::string& dir, std::string_view text) {
    std::string path = dir + "/seed-XXXXXX";
    // mkstemp replaces the X characters inside `path` itself, which is why the string is not
    // const. The name it picks is new, so concurrent seeds into the same directory do not collide.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return base::Fail("cannot create a file in " + dir + ": " + std::strerror(errno));
    base::ScopeExit closeFd([&] { ::close(fd); });
    // write may accept fewer bytes than asked, so the loop goes on from `done`. An empty text
    // skips the loop and leaves an empty file.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because unlink may overwrite it. The file is removed here since
            // the caller gets no path on failure and could not clean it up.
            const int err = errno;
            ::unlink(path.c_str());
            return base::Fail("cannot write " + path + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    return path;
}

}  // namespace

// A message without flags still gets the separating space: UID 7 gives "7 " and a newline.
std::string FlagListing::Text() const {
    std::string text;
    for (const MessageFlags& m : Messages) text += std::to_string(m.Uid) + " " + m.Flags + "\n";
    return text;
}

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of FlagListing.
void PrintTo(const FlagListing& listing, std::ostream* os) {
    *os << listing.Count() << " messages\n" << listing.Text();
}

base::Result<Dovecot> Dovecot::Load(const std::string& dir) {
    std::ifstream in(dir + "/env");
    if (!in)
        return base::Fail("no private mail server running from " + dir + " (start it with scripts/dovecot/start " +
                          dir + ")");
    Dovecot d;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first "=", so a value may contain more of them: "A=b=c" stores "b=c" under
        // "A". Lines without a key are skipped, and a repeated key keeps its last value.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        d.values.insert_or_assign(line.substr(0, eq), line.substr(eq + 1));
    }
    // Value() returns an empty string for a missing key as well as for an empty value, so one
    // check covers both and reports the problem at load time, not in some later call.
    for (std::string_view key : {"CONFIG", "IMAPS_PORT", "POP3S_PORT", "CA_FILE", "SCRIPT_DIR"})
        if (d.Value(key).empty()) return base::Fail(dir + "/env has no " + std::string(key));
    return d;
}

base::Result<Dovecot> Dovecot::FromEnvironment() {
    const char* dir = std::getenv("FERROW_DOVECOT_DIR");
    if (dir == nullptr || *dir == '\0')
        return base::Fail("FERROW_DOVECOT_DIR is not set: run the test through ctest, or start a server with "
                          "scripts/dovecot/start DIR and set FERROW_DOVECOT_DIR=DIR");
    return Load(dir);
}

std::string Dovecot::Value(std::string_view key) const {
    // The map's transparent comparator lets a string_view be looked up without building a
    // std::string.
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

std::string Dovecot::ImapsEndpoint() const { return "127.0.0.1:" + Value("IMAPS_PORT"); }
std::string Dovecot::Pop3sEndpoint() const { return "127.0.0.1:" + Value("POP3S_PORT"); }
std::string Dovecot::CaFile() const { return Value("CA_FILE"); }
std::string Dovecot::OtherCaFile() const { return Value("OTHER_CA_FILE"); }
std::string Dovecot::Dir() const { return Value("DIR"); }

Environment Dovecot::ClientEnvironment() const {
    // Starts from a fresh Environment, not from the Inherited() one that runTool uses for the
    // server's own tools.
    Environment env;
    env.Set("PATH", "/usr/local/bin:/usr/bin:/bin").Set("TZ", "UTC").Set("SSL_CERT_FILE", CaFile());
    return env;
}

base::Result<User> Dovecot::NewUser(std::string_view prefix) const {
    // The empty prefix needs its own test because all_of is true for an empty range.
    if (prefix.empty() || !std::all_of(prefix.begin(), prefix.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        }))
        return base::Fail("user name prefix must be lower-case letters, digits and -: " + std::string(prefix));
    // "greeting" becomes "greeting-" plus 12 hex digits, and the password is "canary-" plus 32.
    // The random part keeps tests that share the server out of each other's accounts.
    User u{std::string(prefix) + "-" + randomHex(6), "canary-" + randomHex(16)};
    // Running the seed script with no message files is what makes the account. The span type is
    // spelled out because a bare {} would fit both Seed overloads.
    RETURN_IF_ERROR(Seed(u, std::span<const std::string>()));
    return u;
}

base::Result<> Dovecot::Seed(const User& user, std::span<const std::string> messages) const {
    const std::string tmpDir = Dir() + "/tmp";
    std::vector<std::string> files;
    // Set up before the first file is written, so a failure halfway still removes the files
    // already made. It runs after runTool has returned, when the script no longer needs them.
    base::ScopeExit removeFiles([&] {
        for (const std::string& f : files) ::unlink(f.c_str());
    });
    for (const std::string& m : messages) {
        ASSIGN_OR_RETURN(std::string path, writeTemp(tmpDir, m));
        files.push_back(std::move(path));
    }
    std::vector<std::string> argv{Value("SCRIPT_DIR") + "/seed", Dir(), user.Name, user.Password};
    // The files follow in the order of `messages`, on which the promised UID order rests.
    argv.insert(argv.end(), files.begin(), files.end());
    RETURN_IF_ERROR(runTool(std::move(argv)));
    return {};
}

base::Result<> Dovecot::Seed(const User& user, std::span<const TestMessage> messages) const {
    std::vector<std::string> texts;
    texts.reserve(messages.size());
    for (const TestMessage& m : messages) texts.push_back(m.Text);
    return Seed(user, std::span<const std::string>(texts));
}

base::Result<RunResult> Dovecot::Doveadm(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"doveadm", "-c", Value("CONFIG")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(std::move(argv));
}

base::Result<FlagListing> Dovecot::Flags(const User& user) const {
    ASSIGN_OR_RETURN(RunResult r, Doveadm({"-f", "tab", "fetch", "-u", user.Name, "uid flags", "ALL"}));
    FlagListing listing;
    std::istringstream lines(r.Out);
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (header) {
            header = false;
            // The first line is dropped only when it is the column header; otherwise it is parsed
            // as a message.
            if (line.rfind("uid\t", 0) == 0) continue;
        }
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        MessageFlags m;
        // Without a tab, `tab` is npos and the whole line is taken as the UID, with no flags.
        const std::string uid = line.substr(0, tab);
        char* end = nullptr;
        const unsigned long v = std::strtoul(uid.c_str(), &end, 10);
        // strtoul stops at the first character that is not part of the number, so "12x" leaves
        // `end` at "x" and is refused. An empty UID would pass that test and is checked
        // separately.
        if (uid.empty() || *end != '\0') return base::Fail("doveadm fetch: unexpected line: " + line);
        m.Uid = static_cast<std::uint32_t>(v);
        std::vector<std::string> flags;
        std::istringstream words(tab == std::string::npos ? std::string() : line.substr(tab + 1));
        // Dropping \Recent and sorting makes listings comparable whatever order the server
        // reports: "\Seen \Recent \Answered" becomes "\Answered \Seen".
        for (std::string f; words >> f;)
            if (f != "\\Recent") flags.push_back(f);
        std::sort(flags.begin(), flags.end());
        for (const std::string& f : flags) m.Flags += (m.Flags.empty() ? "" : " ") + f;
        listing.Messages.push_back(std::move(m));
    }
    return listing;
}

base::Result<std::string> FerrowBinary() {
    const char* env = std::getenv("FERROW_BINARY");
    // An empty variable counts as unset and falls back to the path compiled in.
    const std::string path = env != nullptr && *env != '\0' ? env : FERROW_BINARY_PATH;
    if (::access(path.c_str(), X_OK) != 0) return base::Fail(path + " is not built");
    return path;
}

void DovecotTest::SetUp() {
    auto d = Dovecot::FromEnvironment();
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so a body can rely on
    // Server() being loaded.
    ASSERT_TRUE(d) << d.error().Text();
    server = std::move(*d);
}

}  // namespace e2e
