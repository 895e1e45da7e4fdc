// The built command against a complete recorded session that the server cuts after k bytes,
// for every k, and against the same session delivered in two writes split at every offset.
// A cut run must end by itself with exit status 0 or 2, print only whole text blocks that
// begin the clean run's output (or a JSON array of the clean run's first records), print
// nothing on standard output when it fails, and send nothing but the session's own
// commands. A split run must print exactly the clean run's output.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/run.hpp"
#include "tests/faults/sessions.hpp"
#include "tests/faults/support.hpp"

namespace faults {
namespace {

// "full" tries every offset; "light" (the default under the sanitizers, whose runs are much
// slower) tries the offsets near every line end, reply end and literal edge, the first 64
// bytes, and a stride through the rest. The variable FERROW_FAULT_SWEEP chooses.
bool fullSweep() {
    if (const char* v = std::getenv("FERROW_FAULT_SWEEP"); v != nullptr && *v != '\0')
        return std::string_view(v) == "full";
    return std::string_view(FERROW_FAULT_SWEEP_DEFAULT) == "full";
}

std::string protocolName(Protocol p) { return p == Protocol::IMAP ? "IMAP" : "POP3"; }

std::vector<std::size_t> replyEnds(const Recording& r) {
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    for (const Exchange& e : r.Exchanges) ends.push_back(at += e.Reply.size());
    return ends;
}

// The offsets within two bytes of every place where the client's reading changes course.
std::set<std::size_t> criticalOffsets(const Recording& r) {
    const std::string bytes = r.ServerBytes();
    std::set<std::size_t> out;
    auto around = [&](std::size_t p, std::size_t width) {
        for (std::size_t k = p >= width ? p - width : 0; k <= p + width && k <= bytes.size(); ++k) out.insert(k);
    };
    for (std::size_t k = 0; k < 64 && k <= bytes.size(); ++k) out.insert(k);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') around(i + 1, 2);
    for (std::size_t p : replyEnds(r)) around(p, 2);
    for (std::size_t p : r.LiteralEdges) around(p, 2);
    return out;
}

std::vector<std::size_t> sweepOffsets(const Recording& r, std::size_t first, std::size_t last) {
    std::set<std::size_t> ks;
    if (fullSweep()) {
        for (std::size_t k = first; k <= last; ++k) ks.insert(k);
    } else {
        for (std::size_t k : criticalOffsets(r))
            if (k >= first && k <= last) ks.insert(k);
        for (std::size_t k = first; k <= last; k += 17) ks.insert(k);
        ks.insert(last);
    }
    return {ks.begin(), ks.end()};
}

// The offsets also run in JSON mode: every reply end and literal edge, and a stride.
bool jsonPoint(const Recording& r, std::size_t k) {
    for (std::size_t p : replyEnds(r))
        if (k + 1 >= p && k <= p + 1) return true;
    for (std::size_t p : r.LiteralEdges)
        if (k + 1 >= p && k <= p + 1) return true;
    return k % 97 == 0;
}

bool isBlockPrefix(const std::string& out, const std::vector<std::string>& blocks) {
    std::string prefix;
    if (out == prefix) return true;
    for (const std::string& b : blocks) {
        prefix += b;
        if (out == prefix) return true;
    }
    return false;
}

struct Sweep {
    Recording rec;
    Account account;
    nlohmann::json cleanRecords;
};

// Whether `tail`, what the client sent beyond the commands `want` that the cut script waited
// for, is how the protocol ends a session cut there.
bool tailOk(const Sweep& s, const std::string& want, const std::string& tail, bool greeted) {
    if (s.rec.Via == Protocol::IMAP) return tail.empty() || tail == "A5 LOGOUT\r\n";
    if (!greeted || want.ends_with("RSET\r\n")) return tail.empty();
    // A CAPA without its whole reply is one that failed: USER still follows, meets the end of
    // the connection, and RSET ends the session.
    if (want.ends_with("CAPA\r\n")) return tail == "USER " + s.account.User + "\r\nRSET\r\n";
    // RETRs sent ahead went out together, with RSET after the last: all of them reached the
    // server, whichever reply the cut fell in.
    const std::size_t lastLine = want.rfind('\n', want.size() - 2);
    const bool inRetrievals = want.compare(lastLine == std::string::npos ? 0 : lastLine + 1, 5, "RETR ") == 0;
    if (s.rec.Pipelined && inRetrievals) return tail == ExpectedCommands(Whole(s.rec)).substr(want.size());
    return tail.empty() || tail == "RSET\r\n";
}

// What is wrong with one cut run, or nothing.
std::optional<std::string> cutViolation(const Sweep& s, const std::vector<fakes::Step>& steps, const Outcome& o,
                                        bool json) {
    const e2e::RunResult& r = o.Result;
    if (r.TimedOut) return "did not end by itself";
    if (r.Signal != 0) return "ended by signal " + std::to_string(r.Signal);
    if (r.ExitCode != 0 && r.ExitCode != 2) return "exit status " + std::to_string(r.ExitCode);
    if (auto canary = e2e::CanaryAbsent(r, s.account.Password); !canary) return std::string(canary.message());
    if (!OnlyLogLines(r.Err, r.ExitCode)) return "wrote more than log lines and its error:\n" + r.Err;
    if (r.ExitCode == 2 && !r.Out.empty()) return "failed after printing " + r.Out;
    if (r.ExitCode == 2 && (r.Err.empty() || r.Err.back() != '\n')) return "failed without an error line";
    if (r.ExitCode == 0 && !json && !isBlockPrefix(r.Out, s.rec.Blocks))
        return "printed what is not whole blocks of the clean output:\n" + r.Out;
    if (r.ExitCode == 0 && json) {
        const nlohmann::json got = nlohmann::json::parse(r.Out, nullptr, false);
        if (got.is_discarded() || !got.is_array()) return "printed what is not a JSON array:\n" + r.Out;
        if (got.size() > s.cleanRecords.size()) return "printed more records than the clean run";
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i] != s.cleanRecords[i]) return "record " + std::to_string(i) + " differs from the clean run";
    }
    if (!o.Problems.empty()) return "the server saw: " + o.Problems;
    // After the cut the client may only try to end the session as the protocol has it.
    const std::string want = ExpectedCommands(steps);
    if (!o.Received.starts_with(want)) return "sent other commands:\n" + o.Received;
    const std::string tail = o.Received.substr(want.size());
    const bool greeted = !steps.empty() && steps.front().What == fakes::Step::Kind::Send &&
                         steps.front().Bytes == s.rec.Exchanges.front().Reply;
    if (!tailOk(s, want, tail, greeted)) return "sent after the cut: " + tail;
    return std::nullopt;
}

// The recorded session of `via`, with the output of its clean run, which must be exactly
// the recording's in text mode and as many records in JSON mode. A POP3 server without
// pipelining refuses CAPA.
void prepare(Protocol via, Sweep& s, bool pipelining) {
    s.account = NewAccount();
    s.rec = via == Protocol::IMAP ? ImapSession(s.account) : Pop3Session(s.account, pipelining);
    auto clean = RunAgainst(Whole(s.rec), s.account, Via(via));
    ASSERT_TRUE(clean) << clean.error().Text();
    ASSERT_EQ(clean->Result.ExitCode, 0) << clean->Result.Describe();
    ASSERT_EQ(clean->Result.Out, s.rec.Text());
    ASSERT_TRUE(clean->Finished) << clean->Transcript;
    ASSERT_TRUE(e2e::CanaryAbsent(clean->Result, s.account.Password));
    auto cleanJson = RunAgainst(Whole(s.rec), s.account, Via(via, {"-json"}));
    ASSERT_TRUE(cleanJson) << cleanJson.error().Text();
    ASSERT_EQ(cleanJson->Result.ExitCode, 0) << cleanJson->Result.Describe();
    s.cleanRecords = nlohmann::json::parse(cleanJson->Result.Out, nullptr, false);
    ASSERT_TRUE(s.cleanRecords.is_array()) << cleanJson->Result.Out;
    ASSERT_EQ(s.cleanRecords.size(), s.rec.Blocks.size());
}

void cutSweep(Protocol via, bool pipelining = true) {
    Sweep s;
    prepare(via, s, pipelining);
    if (testing::Test::HasFatalFailure()) return;
    const std::size_t total = s.rec.ServerBytes().size();
    const std::vector<std::size_t> ks = sweepOffsets(s.rec, 0, total);
    struct Run {
        std::size_t k = 0;
        bool json = false;
        int exit = -1;
        std::size_t blocks = 0;  // whole blocks printed by a text run that succeeded
        std::optional<std::string> violation;
    };
    std::vector<Run> runs;
    for (std::size_t k : ks) {
        for (bool json : {false, true}) {
            if (json && !jsonPoint(s.rec, k)) continue;
            Run run;
            run.k = k;
            run.json = json;
            runs.push_back(run);
        }
    }
    ForEachParallel(runs.size(), [&](std::size_t i) {
        Run& run = runs[i];
        const std::vector<fakes::Step> steps = CutAfter(s.rec, run.k);
        auto o = RunAgainst(steps, s.account,
                            Via(via, run.json ? std::vector<std::string>{"-json"} : std::vector<std::string>{}));
        if (!o) {
            run.violation = o.error().Text();
            return;
        }
        run.exit = o->Result.ExitCode;
        std::size_t end = 0;
        for (const std::string& b : s.rec.Blocks)
            if (o->Result.Out.size() >= (end += b.size())) ++run.blocks;
        run.violation = cutViolation(s, steps, *o, run.json);
        if (run.violation) *run.violation += "\nstandard error:\n" + o->Result.Err + "\nserver:\n" + o->Transcript;
    });

    std::map<std::string, std::size_t> byExit;
    std::size_t violations = 0;
    for (const Run& run : runs) {
        ++byExit[(run.json ? "json exit " : "text exit ") + std::to_string(run.exit)];
        if (!run.json && run.exit == 0) ++byExit["text exit 0 with " + std::to_string(run.blocks) + " blocks"];
        if (!run.violation) continue;
        ++violations;
        ADD_FAILURE() << "cut after " << run.k << " of " << total << " bytes" << (run.json ? " (JSON)" : "") << ": "
                      << *run.violation;
    }
    std::string summary = protocolName(via) + (via == Protocol::POP3 && !pipelining ? " lock-step" : "") +
                          " cut sweep (" + (fullSweep() ? "full" : "light") + "): " + std::to_string(ks.size()) +
                          " offsets of " + std::to_string(total + 1) + ", " + std::to_string(runs.size()) + " runs;";
    for (const auto& [what, n] : byExit) summary += " " + what + ": " + std::to_string(n) + ";";
    summary += " violations: " + std::to_string(violations);
    std::printf("%s\n", summary.c_str());
    testing::Test::RecordProperty("summary", summary);
}

void splitSweep(Protocol via, bool pipelining = true) {
    Sweep s;
    prepare(via, s, pipelining);
    if (testing::Test::HasFatalFailure()) return;
    const std::size_t total = s.rec.ServerBytes().size();
    const std::vector<std::size_t> ks = sweepOffsets(s.rec, 1, total - 1);
    const std::string commands = ExpectedCommands(Whole(s.rec));
    std::vector<std::optional<std::string>> violations(ks.size());
    ForEachParallel(ks.size(), [&](std::size_t i) {
        auto o = RunAgainst(SplitAt(s.rec, ks[i]), s.account, Via(via));
        if (!o) {
            violations[i] = o.error().Text();
            return;
        }
        const e2e::RunResult& r = o->Result;
        if (r.ExitCode != 0)
            violations[i] = r.Describe();
        else if (r.Out != s.rec.Text())
            violations[i] = "printed:\n" + r.Out;
        else if (auto canary = e2e::CanaryAbsent(r, s.account.Password); !canary)
            violations[i] = canary.message();
        else if (via == Protocol::IMAP ? !r.Err.empty() : !OnlyLogLines(r.Err, r.ExitCode))
            violations[i] = "wrote more than the reader's log lines:\n" + r.Err;
        else if (!o->Finished || o->Received != commands)
            violations[i] = "the server saw:\n" + o->Transcript;
    });
    std::size_t bad = 0;
    for (std::size_t i = 0; i < ks.size(); ++i) {
        if (!violations[i]) continue;
        ++bad;
        ADD_FAILURE() << "split at " << ks[i] << " of " << total << ": " << *violations[i];
    }
    const std::string summary = protocolName(via) + (via == Protocol::POP3 && !pipelining ? " lock-step" : "") +
                                " split sweep (" + (fullSweep() ? "full" : "light") +
                                "): " + std::to_string(ks.size()) + " offsets of " + std::to_string(total - 1) +
                                ", violations: " + std::to_string(bad);
    std::printf("%s\n", summary.c_str());
    testing::Test::RecordProperty("summary", summary);
}

TEST(CutSweep, IMAP) { cutSweep(Protocol::IMAP); }
TEST(CutSweep, POP3) { cutSweep(Protocol::POP3); }
TEST(CutSweep, POP3WithoutPipelining) { cutSweep(Protocol::POP3, false); }
TEST(SplitSweep, IMAP) { splitSweep(Protocol::IMAP); }
TEST(SplitSweep, POP3) { splitSweep(Protocol::POP3); }
TEST(SplitSweep, POP3WithoutPipelining) { splitSweep(Protocol::POP3, false); }

}  // namespace
}  // namespace faults
