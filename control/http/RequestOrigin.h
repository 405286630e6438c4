#pragma once
// Keeps web pages out of the control server. Any page the user opens can make
// the browser send simple requests to a loopback port, and a name that
// resolves to 127.0.0.1 lets a page send them under its own host name. The
// agent sends neither "Origin" nor "Sec-Fetch-Site" and names this machine in
// "Host" (or sends no "Host" at all), while browsers send those headers with
// every request a page makes.

#include "control/http/HttpRequest.h"

#include <cstdint>

namespace Agent {

// True when the request names a host other than 127.0.0.1 or localhost (with
// no port, or the server's own), or carries "Origin" or "Sec-Fetch-Site".
bool IsFromOtherOrigin(const RequestRecord& record, std::uint16_t serverPort);

}  // namespace Agent
