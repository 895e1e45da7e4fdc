#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/base/error.hpp"
#include "platform/base/queue.hpp"
#include "platform/base/task_group.hpp"
#include "platform/mail/message.hpp"
#include "platform/net/conn.hpp"

namespace velkin {

// The parsed messages a reader delivers, with a way to wait for the reader's own tasks.
class MessageQueue : public base::Queue<mail::Message> {
public:
    // A queue of `capacity` whose reader counts its tasks in `tasks`.
    explicit MessageQueue(std::uint64_t capacity, base::TaskGroup tasks = {})
        : base::Queue<mail::Message>(capacity), tasks(std::move(tasks)) {}

    // Waits up to `timeout` for every task that the reader left running to end (for IMAP:
    // the fetch task, after its LOGOUT). True when none is running any more.
    bool WaitForTasks(std::chrono::milliseconds timeout) const { return tasks.WaitFor(timeout); }

    // Called by the caller instead of taking the rest: it takes no more messages. Closes
    // the queue from the taking side and drops what is queued, so that a task waiting to
    // hand a message over returns at once; the reader then stops reading from its server
    // and closes the connection (for IMAP; the POP3 reader is done by then). Closing the
    // queue again at the reader's end has no further effect.
    void Stop();
    // Whether the caller has stopped; the reader's tasks look at it. Any thread may ask.
    bool Stopped() const { return stopped.load(); }

private:
    std::atomic<bool> stopped = false;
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

    // ReadPOP3 when POP3 is not empty text, otherwise ReadIMAP; returns what it returns.
    [[nodiscard]] base::Result<std::shared_ptr<MessageQueue>> Read() const;

    // Logs in over IMAP, opens INBOX read-only and returns a queue that tasks of the reader
    // fill with the newest Limit messages, oldest first, while the caller takes them.
    [[nodiscard]] base::Result<std::shared_ptr<MessageQueue>> ReadIMAP() const;

    // Logs in over POP3, retrieves the newest messages, newest first, and returns them in a
    // queue that is already closed.
    [[nodiscard]] base::Result<std::shared_ptr<MessageQueue>> ReadPOP3() const;
};

// ReadPOP3 with the given bounds of the network waits; ReadPOP3 passes the default ones.
[[nodiscard]] base::Result<std::shared_ptr<MessageQueue>> ReadPOP3With(const Emailer& e, net::Timeouts timeouts);

// ReadPOP3 over a connection that is already established in place of dialing e.POP3, so that
// tests can run the whole conversation over any connection.
[[nodiscard]] base::Result<std::shared_ptr<MessageQueue>> ReadPOP3Over(const Emailer& e,
                                                                       std::unique_ptr<net::Conn> conn);

// ReadIMAP with the given bounds of the network waits; ReadIMAP passes the default ones.
[[nodiscard]] base::Result<std::shared_ptr<MessageQueue>> ReadIMAPWith(const Emailer& e, net::Timeouts timeouts);

// ReadIMAP over a connection that is already established in place of dialing e.IMAP, so that
// tests can watch every read and write the reader makes.
[[nodiscard]] base::Result<std::shared_ptr<MessageQueue>> ReadIMAPOver(const Emailer& e,
                                                                       std::unique_ptr<net::Conn> conn);

// A new account record: From from the variable FROM (empty text when absent), Password
// from PASSWORD (empty text when absent). A variable present with empty text wins.
Emailer NewEmailer();

}  // namespace velkin
