/*
 * Decides from the headers alone whether a request came from elsewhere; header names match in any
 * case because the record's map orders them so.
 */
#include "control/http/RequestOrigin.h"

#include <string>
#include <string_view>

namespace Agent {
namespace {

bool IsOwnHost(std::string_view host, std::uint16_t serverPort) {
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        // The port is compared as text: with server port 1120, "localhost:1120" passes, while
        // "localhost:" and "localhost:01120" do not.
        if (host.substr(colon + 1) != std::to_string(serverPort)) return false;
        host = host.substr(0, colon);
    }
    return host == "127.0.0.1" || EqualsNoCase(host, "localhost");
}

}  // namespace

bool IsFromOtherOrigin(const RequestRecord& record, std::uint16_t serverPort) {
    const auto& headers = record.headers;
    // Presence alone decides; the values are not looked at.
    if (headers.contains(std::string_view("Origin")) || headers.contains(std::string_view("Sec-Fetch-Site")))
        return true;
    const auto host = headers.find(std::string_view("Host"));
    return host != headers.end() && !IsOwnHost(host->second, serverPort);
}

}  // namespace Agent
