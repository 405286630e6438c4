#pragma once
// Reads one HTTP/1.0 or HTTP/1.1 request from the bytes of a connection, as
// they arrive. The head is at most maxHeadBytes long, request line included;
// the body at most maxBodyBytes. Nothing is kept beyond those bounds.
//
// The request line must stand at the start: one of the methods GET, POST, PUT
// or DELETE, a space, the target, a space and "HTTP/1.0" or "HTTP/1.1".
// Every header line is a name, ": " and a value. Content-Length is a decimal
// number of digits only; a POST or PUT announcing a negative length is told
// that a length is required.

#include "control/http/HttpRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Agent {

struct RequestLimits {
    std::size_t maxHeadBytes = 10240;  // the request line, headers and the empty line
    std::size_t maxBodyBytes = 65536;
};

enum class ParseState {
    NeedMore,        // the request is not complete yet
    Complete,        // Record() holds the request
    Malformed,       // close the connection without a reply
    LengthRequired,  // answer 411 and close
    TooLarge,        // answer 413 and close
};

class RequestParser {
public:
    explicit RequestParser(RequestLimits limits = {});

    // Takes the next bytes of the connection. Once the state is no longer
    // NeedMore, further bytes are ignored.
    ParseState Feed(std::string_view bytes);
    ParseState State() const { return state_; }

    // The request, once complete.
    RequestRecord& Record() { return record_; }

private:
    ParseState ParseHead(std::string_view head);
    ParseState TakeBody(std::string_view bytes);

    RequestLimits limits_;
    ParseState state_ = ParseState::NeedMore;
    std::string head_;
    std::size_t scannedTo_ = 0;  // no "\r\n\r\n" ends before this offset of head_
    bool inBody_ = false;
    std::size_t bodyLength_ = 0;
    RequestRecord record_;
};

// The query of a target split into parameters: each is a name up to "=" and a
// value up to the next "&"; a name with no "=" after it is dropped. No
// percent-decoding.
void SplitQuery(std::string_view query, RequestRecord& record);

}  // namespace Agent
