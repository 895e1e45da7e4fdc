#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/error.hpp"
#include "platform/base/queue.hpp"
#include "platform/base/task_group.hpp"
#include "platform/mail/message.hpp"

namespace velkin {

// Makes the messages of a queue while its caller takes them, on the caller's own thread:
// the IMAP reader reads its server's answer this way, so that a message goes from the
// network to the caller without a hand-over between threads.
class MessageSource {
public:
    virtual ~MessageSource() = default;

    // Appends to `out` the next messages: all that are ready without waiting or, when none
    // is, those that the next read from the server completes. Gives false once no more
    // will come; it is not called again then.
    virtual bool Fill(std::deque<mail::Message>& out) = 0;

    // The caller takes no more messages: let go of the server at once.
    virtual void Stop() = 0;
};

// The parsed messages a reader delivers, with a way to wait for the reader's own tasks.
// Either a writer fills it (the POP3 reader, before it returns), or a source makes its
// messages as the caller takes them (the IMAP reader). Its caller is its one reader, on
// one thread: Take, Ready and Stop are the caller's; only the readers of this package
// put messages and close the queue.
class MessageQueue : private base::Queue<mail::Message> {
public:
    // A queue of `capacity` whose reader counts its tasks in `tasks`.
    explicit MessageQueue(std::uint64_t capacity, base::TaskGroup tasks = {})
        : base::Queue<mail::Message>(capacity), tasks(std::move(tasks)) {}

    using base::Queue<mail::Message>::Closed;

    // A queue whose messages `source` makes as they are taken; the reader counts its tasks
    // in `tasks`. It closes when the source has no more.
    MessageQueue(std::unique_ptr<MessageSource> source, base::TaskGroup tasks);

    // The oldest message, waiting while the queue is open and none is ready; nothing once
    // it is closed and empty, or after Stop.
    std::optional<mail::Message> Take();

    // Whether Take would return at once, with a message or with the end.
    bool Ready() const;

    // Waits up to `timeout` for every task that the reader left running to end (for IMAP:
    // the one that logs out). True when none is running any more.
    bool WaitForTasks(std::chrono::milliseconds timeout) const { return tasks.WaitFor(timeout); }

    // Called by the caller instead of taking the rest: it takes no more messages. Closes
    // the queue from the taking side and drops what is queued; the IMAP reader then stops
    // reading from its server and closes the connection without waiting for the rest (the
    // POP3 reader is done by then). Closing the queue again at the reader's end has no
    // further effect.
    void Stop();
    // Whether the caller has stopped. Any thread may ask.
    bool Stopped() const { return stopped.load(); }

private:
    // The writing side, which the readers hold (email_internal.hpp).
    friend class QueueWriter;

    std::atomic<bool> stopped = false;
    // The source while it may make more, and what it made that was not taken yet.
    std::unique_ptr<MessageSource> source;
    std::deque<mail::Message> made;
    bool sourced = false;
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
    [[nodiscard]] base::Result<std::shared_ptr<MessageQueue>> Read() const;

    // Logs in over IMAP, opens INBOX read-only and returns a queue that tasks of the reader
    // fill with the newest Limit messages, oldest first, while the caller takes them.
    [[nodiscard]] base::Result<std::shared_ptr<MessageQueue>> ReadIMAP() const;

    // Logs in over POP3, retrieves the newest messages, newest first, and returns them in a
    // queue that is already closed.
    [[nodiscard]] base::Result<std::shared_ptr<MessageQueue>> ReadPOP3() const;
};

// A new account record: From from the variable FROM (empty text when absent), Password
// from PASSWORD (empty text when absent). A variable present with empty text wins.
Emailer NewEmailer();

}  // namespace velkin
