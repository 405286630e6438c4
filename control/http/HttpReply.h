#pragma once
// The reply a request handler fills, and its bytes on the wire.

#include <string>
#include <string_view>

namespace Agent {

struct HttpReply {
    int status = 404;
    std::string body;

    // Appends to the body and makes the reply a 200, also for an empty text.
    void SetBody(std::string_view text) {
        body += text;
        status = 200;
    }
};

// The status line, "Content-Length" when the body is not empty, the empty
// line and the body.
std::string FormatReply(const HttpReply& reply);

// A reply of only a status line and the empty line, for the answers the
// server gives itself (408, 411, 413, 403).
std::string FormatStatusOnly(int status);

}  // namespace Agent
