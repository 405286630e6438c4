#pragma once
// What one announce came to.

#include "engine/tracker/AnnounceReply.h"

#include <string>

namespace Quillmar::Engine {

enum class AnnounceResult {
    Reply,        // a reply to use
    Failure,      // the tracker refused with a reason (message)
    HttpStatus,   // an HTTP status other than 2xx (statusCode)
    Unreachable,  // not connected, timed out, or no answer
    Malformed,    // an answer that is not a reply; nothing of it is used
    Cancelled,    // the client stopped first
};

struct AnnounceOutcome {
    std::string trackerUrl;
    AnnounceResult result = AnnounceResult::Unreachable;
    int statusCode = 0;
    std::string message;
    AnnounceReply reply;  // with AnnounceResult::Reply
};

// The outcome of an answer the tracker gave: a reply, or its refusal with
// the reason; both count as status 200.
inline void TakeAnswer(AnnounceOutcome& outcome) {
    outcome.statusCode = 200;
    outcome.result = outcome.reply.failed ? AnnounceResult::Failure : AnnounceResult::Reply;
    if (outcome.reply.failed) outcome.message = outcome.reply.failureReason;
}

}  // namespace Quillmar::Engine
