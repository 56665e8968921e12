// How a user session took the warning before the action: for the engine,
// which decides on the answers, and for the Windows part that asks.
#pragma once

#include <cstdint>
#include <string>

namespace qvignition::service {

struct SessionAnswer {
    // Listed: the sessions with a signed-in user that the warning goes to,
    // `sessions` of them (0: nobody is signed in); given once for the whole
    // warning, before any session's own answer. Shown: the notice is on the
    // screen. Yes, No: the answer to the question; NotAnswered: the question
    // timed out. NotReachable: the message could not be sent (session 0 when
    // the sessions themselves could not be listed).
    enum class Kind { Listed, Shown, Yes, No, NotAnswered, NotReachable };
    Kind kind = Kind::Listed;
    uint32_t sessions = 0;  // Listed: how many
    uint32_t session = 0;
    std::string user;            // "DOMAIN\name" of the session's user, "" when unknown
    bool administrator = false;  // the session's user is known to be an administrator
    std::string error;           // NotReachable: why, in words
};

}  // namespace qvignition::service
