#pragma once

#include "app/description/LogSink.h"

#include <span>
#include <string>
#include <string_view>

namespace Quillmar::App {

// Whether the window's browser pane may show this address: an "http" or
// "https" URL without user information whose host is one of the allowed
// domains or lies below one ("www.alpha.test" for "alpha.test"). Letter case
// of the scheme and host does not matter; any port, path, query or fragment
// may follow. An empty list allows nothing.
bool IsPaneUrlAllowed(std::string_view url, std::span<const std::string> allowedDomains);

// Stores the text as the pane address when it is allowed; otherwise drops it
// (and logs that).
void SetPaneUrlIfAllowed(std::string_view text, std::span<const std::string> allowedDomains, std::string& paneUrl,
                         const LogSink& log);

}  // namespace Quillmar::App
