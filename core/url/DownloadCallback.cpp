/*
 * Supplies the default answers and empty report handlers of a request, so a derived class
 * overrides just what it needs. Left alone, they describe a GET with a one-minute time-out and no
 * body, range, cookie or extra headers.
 */
#include "core/url/DownloadCallback.h"

namespace Quillmar::URL {

DownloadCallback::~DownloadCallback() = default;

const char* DownloadCallback::GetIfModifiedSince() { return nullptr; }
bool DownloadCallback::WantsBody() { return true; }
void DownloadCallback::OnLastModified(const char*) {}
void DownloadCallback::OnContentLength(std::int64_t) {}
void DownloadCallback::OnResponseStart() {}
void DownloadCallback::OnStatus(std::int32_t) {}
void DownloadCallback::OnStatusText(const char*) {}
std::int32_t DownloadCallback::GetTimeout() { return 60000; }

// Both ends are written, so the caller's variables need no values beforehand.
void DownloadCallback::GetRange(std::int64_t& start, std::int64_t& end) {
    start = -1;
    end = -1;
}

const char* DownloadCallback::GetAuthorization() { return nullptr; }
const HeaderMap* DownloadCallback::GetHeaders() { return nullptr; }
const HeaderList* DownloadCallback::GetHeaderLines() { return nullptr; }
bool DownloadCallback::IsCancelled() { return false; }
bool DownloadCallback::HasPostSendStep() { return false; }
void DownloadCallback::PostSendStep() {}
const char* DownloadCallback::GetBody() { return nullptr; }
const char* DownloadCallback::GetContentType() { return nullptr; }

// Asks the virtual GetBody and WantsBody, so overriding those is enough to change the method. A
// body wins even when WantsBody is false, and an empty text still counts as a body because only
// null is tested.
const char* DownloadCallback::GetVerb() {
    if (GetBody()) return "POST";
    return WantsBody() ? "GET" : "HEAD";
}

bool DownloadCallback::UseDirectConnection() { return false; }

void DownloadCallback::GetCookie(const char*& name, const char*& value) {
    name = nullptr;
    value = nullptr;
}

bool DownloadCallback::NoCookies() { return false; }

}  // namespace Quillmar::URL
