#include "email.hpp"

namespace velkin {

base::Result<std::shared_ptr<MessageQueue>> Emailer::ReadPOP3() const { return base::Fail("pop3: not built yet"); }

}  // namespace velkin
