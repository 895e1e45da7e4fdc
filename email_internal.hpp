#pragma once

// What the readers of the mail package share with each other and with its tests, beside the
// package's own header.

#include <memory>
#include <string_view>
#include <utility>

#include "email.hpp"
#include "platform/base/error.hpp"
#include "platform/mail/message.hpp"
#include "platform/net/conn.hpp"

namespace velkin {

// The writing side of a message queue: a reader puts or offers the messages it has read and
// closes the queue at its end.
class QueueWriter {
public:
    explicit QueueWriter(MessageQueue& queue) : queue(queue) {}

    bool Put(mail::Message m) { return queue.Put(std::move(m)); }
    bool Offer(mail::Message m) { return queue.Offer(std::move(m)); }
    void Close() { queue.Close(); }

private:
    MessageQueue& queue;
};

// The connection of a reader: dials `endpoint` as net::Conn::DialTLS does, and once it is up
// calls e.OnConnected when that is set.
[[nodiscard]] base::Result<std::unique_ptr<net::Conn>> DialTLSFor(const Emailer& e, std::string_view endpoint,
                                                                  const net::Timeouts& timeouts);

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

}  // namespace velkin
