#include "email.hpp"

namespace velkin {

base::Result<std::shared_ptr<MessageQueue>> Emailer::ReadIMAP() const { return base::Fail("imap: not built yet"); }

}  // namespace velkin
