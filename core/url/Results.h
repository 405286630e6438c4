#pragma once
// How a reply's status and a transfer's outcome become result codes.

#include <curl/curl.h>

#include <cstdint>

#include "core/url/DownloadCallback.h"

namespace Quillmar::URL {

// Success for 2xx; the codes of 304, 400, 403 and 404; Failure otherwise.
ResultCode StatusResult(long status);

// The result of a transfer that ended with the code and no result of its own
// (no refusal, cancel, time-out or failing status).
ResultCode TransferResult(CURLcode code);

}  // namespace Quillmar::URL
