#include "app/description/PaneAddress.h"

#include <algorithm>

namespace Quillmar::App {
namespace {

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return lowered;
}

bool IsHostCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The host of an http(s) URL, lower-cased; empty when the URL has another
// scheme, user information, or a host that is not a plain DNS name.
std::string HostOfWebUrl(std::string_view url) {
    const std::string lowered = Lowered(url);
    std::string_view rest = lowered;
    if (rest.starts_with("https://"))
        rest.remove_prefix(8);
    else if (rest.starts_with("http://"))
        rest.remove_prefix(7);
    else
        return {};

    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
        authority = authority.substr(0, colon);
    }
    // "@", "\" and every other character outside a DNS name end here, so
    // that what is checked is the host a browser would really contact.
    if (authority.empty() || !std::all_of(authority.begin(), authority.end(), IsHostCharacter)) return {};
    return std::string(authority);
}

}  // namespace

bool IsPaneUrlAllowed(std::string_view url, std::span<const std::string> allowedDomains) {
    const std::string host = HostOfWebUrl(url);
    if (host.empty()) return false;
    return std::any_of(allowedDomains.begin(), allowedDomains.end(), [&](const std::string& allowed) {
        const std::string domain = Lowered(allowed);
        if (domain.empty()) return false;
        return host == domain || (host.size() > domain.size() + 1 && host.ends_with(domain) &&
                                  host[host.size() - domain.size() - 1] == '.');
    });
}

void SetPaneUrlIfAllowed(std::string_view text, std::span<const std::string> allowedDomains, std::string& paneUrl,
                         const LogSink& log) {
    if (IsPaneUrlAllowed(text, allowedDomains)) {
        paneUrl = std::string(text);
        return;
    }
    LogLine(log, "The pane address \"" + std::string(text) + "\" is not on an allowed domain; it is not shown.\n");
}

}  // namespace Quillmar::App
