/*
 * Builds reply text on top of StatusLine, which also replaces unknown codes; without a
 * Content-Length, the end of the reply shows only when the connection closes.
 */
#include "control/http/HttpReply.h"

#include "control/http/ReasonPhrases.h"

namespace Agent {

std::string FormatReply(const HttpReply& reply) {
    std::string text = StatusLine(reply.status);
    if (!reply.body.empty()) {
        text += "Content-Length: ";
        text += std::to_string(reply.body.size());
        text += "\r\n";
    }
    text += "\r\n";
    text += reply.body;
    return text;
}

std::string FormatStatusOnly(int status) { return StatusLine(status) + "\r\n"; }

}  // namespace Agent
