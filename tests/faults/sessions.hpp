#pragma once

// Complete recorded sessions of both protocols, from the greeting to the last reply, and the
// scripts that replay them whole, cut after any number of server bytes, or split in two.

#include <cstddef>
#include <string>
#include <vector>

#include "tests/fakes/fake_server.hpp"
#include "tests/faults/support.hpp"

namespace faults {

// One turn of a session: the line the client sends (without CR LF; empty for the greeting)
// and everything the server answers to it.
struct Exchange {
    std::string Command;
    std::string Reply;
};

struct Recording {
    Protocol Via = Protocol::IMAP;
    std::vector<Exchange> Exchanges;
    // The text blocks the command prints for the whole session, in order.
    std::vector<std::string> Blocks;
    // Offsets in the server's bytes where a literal's bytes begin or end.
    std::vector<std::size_t> LiteralEdges;
    // POP3: whether the server allows pipelining, so that the client sends its RETRs and
    // the RSET after them at once, ahead of their replies.
    bool Pipelined = false;

    // Every byte the server sends, in order.
    std::string ServerBytes() const;
    // The whole text output.
    std::string Text() const;
};

// Three messages over IMAP: CAPABILITY asked for, LOGIN, EXAMINE, FETCH 1:3 with an envelope
// and the whole message as literals (one body holding a line that looks like the FETCH's
// own completion, a literal announcement and a lone ")"), LOGOUT, which the client does not
// wait to see answered.
Recording ImapSession(const Account& account);

// The same three messages over POP3, newest first: CAPA (listing PIPELINING, or refused
// when not `pipelining`), USER, PASS, LIST, RETR 3 to 1 with dot-stuffed lines, RSET.
Recording Pop3Session(const Account& account, bool pipelining = true);

// The server's side of the whole session, then it waits for the client to close and takes
// anything more it sends as a mismatch.
std::vector<fakes::Step> Whole(const Recording& r);

// The session cut after `k` server bytes: the server reads each command as the session has
// it, sends its replies until `k` bytes have gone out, then sends the TLS close and reads
// whatever the client still sends. With `k` at the full length this is Whole.
std::vector<fakes::Step> CutAfter(const Recording& r, std::size_t k);

// The whole session with the server's bytes delivered in two writes split at offset `k`
// (the reply holding it goes out as two records).
std::vector<fakes::Step> SplitAt(const Recording& r, std::size_t k);

// The command lines (with CR LF) that a script waits for, in order.
std::string ExpectedCommands(const std::vector<fakes::Step>& steps);

}  // namespace faults
