#pragma once

#include <optional>
#include <string>

#include "platform/base/error.hpp"

namespace ferrow {

// What the command knows about the run when a fatal error ends it.
struct RunContext {
    // Whether the failure came from reading the mailbox (else from reading the options, when
    // the fields below are not known yet).
    bool Reading = false;
    // The POP3 reader was chosen (else the IMAP reader).
    bool Pop3 = false;
    // The endpoint the reader dialled, its host (the name or address that the certificate
    // was verified for), and the user name it logged in with.
    std::string Endpoint;
    std::string Host;
    std::string User;
    // Whether the password was empty; the password itself is never known here.
    bool PasswordEmpty = false;
};

// The line written after a fatal error's text, without its line end: "ferrow: ", the step
// that failed with the protocol, endpoint and user name where they matter, and the likely
// remedy. It is decided by the error's cause, step, kind and facts, never by its text,
// and never holds the password. Nothing for the help request, which the usage listing has
// already answered.
std::optional<std::string> Hint(const base::Error& err, const RunContext& ctx);

}  // namespace ferrow
