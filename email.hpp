#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/base/task_group.hpp"
#include "platform/mail/message.hpp"

// velkin, the mail package: the account record Emailer, its IMAP and POP3 readers, the message stream they return.
namespace velkin {

// Makes the messages of a queue while its caller takes them, on the caller's own thread:
// the IMAP reader reads its server's answer this way, so that a message goes from the
// network to the caller without a hand-over between threads.
class MessageSource {
public:
    virtual ~MessageSource() = default;

    // Appends to `out` the messages that are ready without waiting or, when none is, those
    // that the next read from the server completes; that read may complete none. Gives
    // false once no more will come, with or without messages appended; it is not called
    // again then.
    virtual bool Fill(std::deque<mail::Message>& out) = 0;

    // The caller takes no more messages: let go of the server at once.
    virtual void Stop() = 0;
};

// The parsed messages a reader returns, as one stream that its caller takes on one thread:
// first the messages it starts with, then those its source makes as they are taken. The
// POP3 reader has read every message before it returns and gives them all at the start,
// with no source; the IMAP reader gives a source that reads its FETCH. The queue is closed
// once no more messages will come beyond those it holds.
class MessageQueue {
public:
    // The messages of `ready`, then those of `source` (none when it is null); the reader
    // counts in `tasks` the tasks it left running.
    explicit MessageQueue(std::deque<mail::Message> ready, std::unique_ptr<MessageSource> source = nullptr,
                          base::TaskGroup tasks = {});

    // The oldest message, made first when none is ready; nothing once the queue is closed
    // and empty, or after Stop.
    std::optional<mail::Message> Take();

    // Whether Take would return at once, with a message or with the end.
    bool Ready() const { return !made.empty() || !source; }

    bool Closed() const { return !source; }

    // Waits up to `timeout` for every task that the reader left running to end (for IMAP:
    // the one that logs out). True when none is running any more.
    bool WaitForTasks(std::chrono::milliseconds timeout) const { return tasks.WaitFor(timeout); }

    // Called by the caller instead of taking the rest: it takes no more messages. Drops
    // what is held and closes the queue; the IMAP reader's source then closes the
    // connection without reading the rest of the FETCH or logging out.
    void Stop();

private:
    // What was made and not taken yet, and the source while it may make more.
    std::deque<mail::Message> made;
    std::unique_ptr<MessageSource> source;
    base::TaskGroup tasks;
};

// One mail account: where its mailbox is reachable, who logs in, with which password, and
// how many of the newest messages to read. A plain record; nothing validates the fields.
struct Emailer {
    std::string From;
    std::string POP3;
    std::string IMAP;
    std::string Password;
    std::int64_t Limit = 0;
    // Called once, on the reader's thread, when the connection is up and the server's
    // certificate has been verified, before the greeting is read and before anything is sent;
    // nothing is called when it is empty. The command gives up the rights it no longer needs
    // here, so that what the server sends is read by a confined process; the readers' own
    // tests leave it empty and run as they are.
    std::function<void()> OnConnected = nullptr;

    // ReadPOP3 when POP3 is not empty text, otherwise ReadIMAP; returns what it returns.
    [[nodiscard]] base::Result<std::unique_ptr<MessageQueue>> Read() const;

    // Logs in over IMAP, opens INBOX read-only and sends the FETCH of the newest Limit
    // messages; returns a queue whose takes read them, oldest first, as the server sends
    // them.
    [[nodiscard]] base::Result<std::unique_ptr<MessageQueue>> ReadIMAP() const;

    // Logs in over POP3, retrieves the newest messages, newest first, and returns them in a
    // queue that is already closed.
    [[nodiscard]] base::Result<std::unique_ptr<MessageQueue>> ReadPOP3() const;
};

// A new account record: From from the variable FROM (empty text when absent), Password
// from PASSWORD (empty text when absent). A variable present with empty text wins.
Emailer NewEmailer();

// The forms in which the readers send `password` and a server may echo it back in a text
// that ferrow shows: as given (POP3, and an IMAP literal) and, when it differs, as the inside
// of IMAP's quoted string with its escapes. None for a password shorter than 4 bytes, so that
// hiding it cannot garble ordinary text.
std::vector<std::string> PasswordForms(std::string_view password);

}  // namespace velkin
