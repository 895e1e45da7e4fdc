#pragma once

// What the readers of the mail package share with its tests, beside the package's own header.

#include <memory>

#include "email.hpp"
#include "platform/base/error.hpp"
#include "platform/net/conn.hpp"

namespace velkin {

// ReadPOP3 with the given bounds of the network waits; ReadPOP3 passes the default ones.
[[nodiscard]] base::Result<std::unique_ptr<MessageQueue>> ReadPOP3With(const Emailer& e, net::Timeouts timeouts);

// ReadPOP3 over a connection that is already established in place of dialing e.POP3, so that
// tests can run the whole conversation over any connection.
[[nodiscard]] base::Result<std::unique_ptr<MessageQueue>> ReadPOP3Over(const Emailer& e,
                                                                       std::unique_ptr<net::Conn> conn);

// ReadIMAP with the given bounds of the network waits; ReadIMAP passes the default ones.
[[nodiscard]] base::Result<std::unique_ptr<MessageQueue>> ReadIMAPWith(const Emailer& e, net::Timeouts timeouts);

// ReadIMAP over a connection that is already established in place of dialing e.IMAP, so that
// tests can watch every read and write the reader makes.
[[nodiscard]] base::Result<std::unique_ptr<MessageQueue>> ReadIMAPOver(const Emailer& e,
                                                                       std::unique_ptr<net::Conn> conn);

}  // namespace velkin
