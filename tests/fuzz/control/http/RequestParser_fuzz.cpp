// The request parser over arbitrary connection bytes: fed whole and fed in
// pieces whose sizes come from the input, the outcome and the request must
// be the same, and nothing may exceed the limits.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "control/http/HttpReply.h"
#include "control/http/RequestOrigin.h"
#include "control/http/RequestParser.h"

namespace {

bool SameRecord(const Agent::RequestRecord& a, const Agent::RequestRecord& b) {
    return a.method == b.method && a.target == b.target && a.path == b.path && a.parameters == b.parameters &&
           a.headers == b.headers && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte sets the piece size of the second feeding and picks a
    // beginning put before the rest, so that whole requests come up often.
    static const std::string_view kBeginnings[] = {
        "",
        "GET /",
        "GET /prelim/bgdl?action=pause&session=",
        "DELETE / HTTP/1.0\r\n",
        "POST /x?a=1&b&c=3 HTTP/1.1\r\nContent-Length: ",
        "PUT / HTTP/1.0\r\nHost: 127.0.0.1:1119\r\nContent-Length: 5\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: localhost\r\nOrigin: ",
        "POST / HTTP/1.0\r\nContent-Length: -",
    };
    const std::size_t piece = std::size_t{data[0]} % 32 + 1;
    std::string input(kBeginnings[(data[0] >> 5) % std::size(kBeginnings)]);
    input.append(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view bytes = input;

    Agent::RequestLimits limits;
    Agent::RequestParser whole(limits);
    const Agent::ParseState state = whole.Feed(bytes);

    Agent::RequestParser pieces(limits);
    for (std::size_t at = 0; at < bytes.size(); at += piece) pieces.Feed(bytes.substr(at, piece));
    if (pieces.State() != state) __builtin_trap();
    if (state != Agent::ParseState::Complete) return 0;
    if (!SameRecord(whole.Record(), pieces.Record())) __builtin_trap();

    const Agent::RequestRecord& record = whole.Record();
    if (record.body.size() > limits.maxBodyBytes || record.target.size() > limits.maxHeadBytes) __builtin_trap();
    if (record.method < Agent::kMethodGet || record.method > Agent::kMethodDelete) __builtin_trap();

    Agent::ReceivedRequest request(1, 0, {});
    request.Record() = record;
    Agent::HttpReply reply;
    reply.SetBody(request.GetHeaderText());
    reply.SetBody(request.GetParameterValues());
    reply.status = Agent::IsFromOtherOrigin(request.Record(), 1119) ? 403 : 200;
    if (Agent::FormatReply(reply).size() < reply.body.size()) __builtin_trap();
    return 0;
}
