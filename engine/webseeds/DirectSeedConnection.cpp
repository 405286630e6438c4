/*
 * Downloads a run of torrent pieces over HTTP by splitting it at file borders and sending one
 * range request per slice, each writing straight into its place in a zero-filled buffer. The
 * constructor sets what stays the same on one curl handle, which all requests share; FetchSlice
 * sets the address, range, speed limit and callback data anew each time. While curl runs, the
 * Response callbacks collect headers and body, and FetchSlice then turns what they saw into a
 * result. The first slice that is not received ends the whole run.
 */
#include "engine/webseeds/DirectSeedConnection.h"

#include "core/url/Session.h"
#include "core/url/Url.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace lt = libtorrent;

namespace Quillmar::Engine {

namespace {

// Seconds to wait when an HTTP error comes without a usable Retry-After.
constexpr int kDefaultRetryAfter = 300;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of a "Name: value" line curl handed us, when the name matches.
bool HeaderValue(std::string_view line, std::string_view name, std::string& value) {
    // The line must be longer than the name before the colon's place is read. The colon has to
    // follow directly, so "Server-Timing: x" does not match "server", while "Server: abc" gives
    // "abc".
    if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name)) return false;
    value = std::string(Trim(line.substr(name.size() + 1)));
    return true;
}

// Besides line ends, a zero byte is refused, since it would cut the text short where it is passed
// on as a C string.
bool SafeHeaderText(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool IsWebAddress(std::string_view url) {
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

// "bytes a-b/total": false when the range's first byte is after its last.
bool RangeInOrder(std::string_view contentRange) {
    // "bytes 200-199/5000" is out of order, "bytes 100-199/5000" is not. Text that can't be read
    // this way, or a header that never came, counts as in order; the length check in FetchSlice
    // still applies.
    const std::size_t space = contentRange.find(' ');
    const std::size_t dash = contentRange.find('-');
    if (space == std::string_view::npos || dash == std::string_view::npos || dash < space) return true;
    const std::size_t slash = contentRange.find('/', dash);
    std::int64_t first = 0, last = 0;
    const char* begin = contentRange.data();
    if (std::from_chars(begin + space + 1, begin + dash, first).ec != std::errc()) return true;
    const std::size_t end = slash == std::string_view::npos ? contentRange.size() : slash;
    if (std::from_chars(begin + dash + 1, begin + end, last).ec != std::errc()) return true;
    return first <= last;
}

}  // namespace

// Called from OnHeader at each status line, when curl already knows the peer. Requests over the
// same kept-alive connection find the same address and port and report nothing.
void DirectSeedConnection::NoteRemote() {
    char* address = nullptr;
    long port = 0;
    CURL* easy = static_cast<CURL*>(easy_);
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &address) != CURLE_OK || !address || !*address) return;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port) != CURLE_OK) return;
    if (remoteAddress_ == address && remotePort_ == port) return;
    remoteAddress_ = address;
    remotePort_ = static_cast<int>(port);
    if (options_.onRemote) options_.onRemote(remoteAddress_, remotePort_);
}

// The state of one request. It lives on FetchSlice's stack, so its address must be handed to curl
// again before each transfer.
struct DirectSeedConnection::Response {
    DirectSeedConnection* self = nullptr;
    char* target = nullptr;
    std::int64_t expected = 0;
    std::int64_t received = 0;
    bool overflow = false;
    int status = 0;
    std::string statusText;
    std::string server;
    std::string contentRange;

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* response = static_cast<Response*>(user);
        const std::string_view line(data, size * count);
        std::string value;
        if (StartsWithNoCase(line, "HTTP/")) {
            // A new response begins (after an interim one or a proxy's).
            const std::string_view rest = Trim(line);
            const std::size_t space = rest.find(' ');
            // "HTTP/1.1 404 Not Found" leaves "404 Not Found"; a status line without a space
            // leaves nothing.
            response->statusText =
                space == std::string_view::npos ? std::string() : std::string(rest.substr(space + 1));
            response->server.clear();
            response->contentRange.clear();
            response->self->NoteRemote();
        } else if (HeaderValue(line, "server", value)) {
            response->server = value;
        } else if (HeaderValue(line, "content-range", value)) {
            response->contentRange = value;
        }
        // Any other count would make curl break off the transfer.
        return size * count;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* response = static_cast<Response*>(user);
        const std::int64_t length = static_cast<std::int64_t>(size * count);
        long status = 0;
        curl_easy_getinfo(static_cast<CURL*>(response->self->easy_), CURLINFO_RESPONSE_CODE, &status);
        // Bodies of other answers are not payload.
        if (status != 200 && status != 206) return size * count;
        // The slice's share of the buffer ends at expected, so this test must come before the
        // copy. With 16384 expected and 16000 received, a block of 1000 is refused whole;
        // returning 0 makes curl fail the transfer, and the flag tells FetchSlice why.
        if (response->received + length > response->expected) {
            response->overflow = true;
            return 0;
        }
        std::memcpy(response->target + response->received, data, static_cast<std::size_t>(length));
        response->received += length;
        // Counted as it arrives, so bytes of a slice that fails later are included.
        if (response->self->options_.onPayload) response->self->options_.onPayload(length);
        return size * count;
    }

    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        const auto* response = static_cast<Response*>(user);
        const std::atomic<bool>* stop = response->self->options_.stop;
        // A nonzero answer makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK. This is how
        // a stop reaches a request that is blocked waiting for data.
        return stop && stop->load(std::memory_order_relaxed) ? 1 : 0;
    }
};

DirectSeedConnection::DirectSeedConnection(std::shared_ptr<const lt::torrent_info> info, std::vector<bool> alignment,
                                           Options options)
    : info_(std::move(info)), alignment_(std::move(alignment)), options_(std::move(options)) {
    CURL* easy = curl_easy_init();
    easy_ = easy;
    // The object stays usable without a handle: Fetch then fails with an error text.
    if (!easy) return;
    // Applied before the options below, so that these win where both set the same one.
    if (URL::Session* session = URL::GetSession(false)) session->Apply(easy);
    // The session's own user agent; the proxy comes from the environment
    // (http_proxy, https_proxy, no_proxy), looked up for every request.
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect must come back to FetchSlice as a 3xx answer, which reports it as a new seed
    // address instead of following it.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops sending for a minute is given up on.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Response::OnHeader);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Response::OnBody);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Response::OnProgress);
    // Curl calls the progress function only with this switched off; without it the stop flag would
    // go unseen.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    // The header set is the seed's own: no "Accept" of curl's.
    curl_slist* list = curl_slist_append(nullptr, "Accept:");
    for (const auto& [name, value] : options_.headers) {
        // A line end would start a header or request of the sender's making.
        if (name.empty() || !SafeHeaderText(name) || !SafeHeaderText(value) || name.find(':') != std::string::npos)
            continue;
        // A failed append returns null and leaves the old list intact, so just that header is
        // lost.
        if (curl_slist* longer = curl_slist_append(list, (name + ": " + value).c_str())) list = longer;
    }
    // Curl keeps the pointer and does not copy the list, so it has to live as long as the handle.
    headerList_ = list;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
}

DirectSeedConnection::~DirectSeedConnection() {
    // The handle goes first, as it still refers to the header list.
    if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
    if (headerList_) curl_slist_free_all(static_cast<curl_slist*>(headerList_));
}

// Gives the address to ask for and, in filePath, the part of it that names the file. An empty
// filePath means the seed's address is itself the file, as for a single-file torrent whose address
// has no closing slash. With several files, "Show/a b.mkv" becomes "Show/a%20b.mkv" in both, the
// form FetchSlice looks for in a redirect.
std::string DirectSeedConnection::FileUrl(int file, std::string& filePath) const {
    const lt::file_storage& files = info_->files();
    std::string url = options_.url;
    if (files.num_files() == 1 && !info_->name().empty()) {
        filePath.clear();
        if (!url.empty() && url.back() == '/') {
            filePath = files.file_path(lt::file_index_t(file));
            url += filePath;
        }
        return url;
    }
    if (url.empty() || url.back() != '/') url += '/';
    filePath = files.file_path(lt::file_index_t(file));
    // Each part of the path escaped on its own; the separators stay.
    std::string escaped;
    std::size_t start = 0;
    // For "a/b" the parts start at 0 and 2; the last sets start to 4, past the size of 3, which
    // ends the loop.
    while (start <= filePath.size()) {
        std::size_t end = filePath.find('/', start);
        if (end == std::string::npos) end = filePath.size();
        const std::string part = filePath.substr(start, end - start);
        if (char* text = curl_easy_escape(static_cast<CURL*>(easy_), part.c_str(), static_cast<int>(part.size()))) {
            escaped += text;
            curl_free(text);
        }
        if (end < filePath.size()) escaped += '/';
        start = end + 1;
    }
    filePath = escaped;
    return url + escaped;
}

DirectSeedResult DirectSeedConnection::Fetch(int first, int count) {
    DirectSeedResult result;
    if (!easy_) {
        result.error = "no HTTP client";
        return result;
    }
    const lt::file_storage& files = info_->files();
    std::int64_t total = 0;
    // Summed piece by piece because a torrent's last piece may be shorter.
    for (int piece = first; piece < first + count; ++piece) total += files.piece_size(lt::piece_index_t(piece));
    // The zeros matter: slices skipped below are never written and must read as zero.
    result.data.assign(static_cast<std::size_t>(total), 0);

    std::int64_t position = 0;
    for (const lt::file_slice& slice :
         files.map_block(lt::piece_index_t(first), 0, static_cast<int>(std::min<std::int64_t>(total, INT32_MAX)))) {
        const int file = static_cast<int>(slice.file_index);
        // Either mark is enough: the caller's alignment flag or the torrent's own pad attribute. A
        // file beyond the end of the flags counts as unflagged.
        const bool zeros = (static_cast<std::size_t>(file) < alignment_.size() && alignment_[file]) ||
                           files.pad_file_at(slice.file_index);
        if (!zeros && slice.size > 0) {
            std::string filePath;
            const std::string url = FileUrl(file, filePath);
            DirectSeedResult sliceResult =
                FetchSlice(file, url, filePath, slice.offset, slice.size, result.data.data() + position);
            // The slice's result carries the reason and no data; what earlier slices brought is
            // dropped with the buffer.
            if (sliceResult.kind != DirectSeedResult::Kind::Received) return sliceResult;
        }
        // Moves on for skipped slices too, or the next file would land too early. In a run of
        // 32768 bytes where the first file ends after 20000, the second slice of 12768 is written
        // at 20000.
        position += slice.size;
    }
    result.kind = DirectSeedResult::Kind::Received;
    return result;
}

DirectSeedResult DirectSeedConnection::FetchSlice(int file, const std::string& url, const std::string& filePath,
                                                  std::int64_t offset, std::int64_t size, char* target) {
    CURL* easy = static_cast<CURL*>(easy_);
    // The kind starts as Failed, so the returns below that set only an error text report a
    // failure.
    DirectSeedResult result;
    result.url = url;
    Response response;
    response.self = this;
    response.target = target;
    response.expected = size;

    // Both ends are included: offset 100 and size 50 ask for "100-149". The size must be above
    // zero, which Fetch sees to.
    const std::string range = std::to_string(offset) + "-" + std::to_string(offset + size - 1);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &response);
    // Asked for again at each request, so a changed limit takes hold with the next slice. A limit
    // of 5 is raised to 10; zero or less becomes 0, which curl takes as no limit.
    int limit = options_.downloadLimit ? options_.downloadLimit() : 0;
    if (limit > 0 && limit < 10) limit = 10;
    curl_easy_setopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(std::max(limit, 0)));

    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);

    // Looked at before the general curl error, so that a wanted stop is not reported as a failed
    // connection.
    if (code == CURLE_ABORTED_BY_CALLBACK && options_.stop && options_.stop->load()) {
        result.kind = DirectSeedResult::Kind::Stopped;
        return result;
    }
    // Also ahead of the curl code, which would say only that writing failed.
    if (response.overflow) {
        result.error = "invalid range";
        return result;
    }
    if (code != CURLE_OK) {
        result.error = curl_easy_strerror(code);
        return result;
    }
    if (status == 200 || status == 206) {
        if (!response.server.empty()) clientText_ = "URL seed @ " + options_.url + " (" + response.server + ")";
        if (status == 206 && !RangeInOrder(response.contentRange)) {
            result.error = "invalid range";
            return result;
        }
        // Catches a body that is too short. A server that ignores the range and sends the whole
        // file with 200 gets through only when the slice is the whole file; a longer body has
        // already overflowed.
        if (response.received != size) {
            result.error = "invalid range";
            return result;
        }
        result.kind = DirectSeedResult::Kind::Received;
        return result;
    }
    if (status >= 300 && status < 400) {
        // Set before the checks, so a redirect that can't be used is still a Redirect, with an
        // empty location and an error text.
        result.kind = DirectSeedResult::Kind::Redirect;
        char* location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        // Copied at once, because the text belongs to the curl handle.
        std::string target = location ? location : "";
        if (target.empty()) {
            result.error = "missing location header";
            return result;
        }
        // With several files the new seed's base address is wanted, not one file's. Cutting from
        // the file's path on turns "mirror/pub/Show/a%20b.mkv" into "mirror/pub/"; a target
        // without that path gives no base.
        const bool multiFile = !filePath.empty() && info_->files().num_files() > 1;
        if (multiFile) {
            const std::size_t at = target.find(filePath);
            if (at == std::string::npos) {
                result.error = "invalid redirection";
                return result;
            }
            target.erase(at);
        }
        if (!IsWebAddress(target)) {
            result.error = "invalid redirection";
            return result;
        }
        result.location = std::move(target);
        return result;
    }
    // What is left is an HTTP answer that is neither payload nor redirect, such as 404 or 503.
    result.kind = DirectSeedResult::Kind::HttpError;
    result.statusText = response.statusText.empty() ? std::to_string(status) : response.statusText;
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter) != CURLE_OK) retryAfter = 0;
    // Curl gives 0 when the header is absent, so the default steps in and the wait is at least one
    // second; a huge value is capped to fit an int.
    result.retryAfter =
        retryAfter > 0 ? static_cast<int>(std::min<curl_off_t>(retryAfter, INT32_MAX)) : kDefaultRetryAfter;
    // The address shown is the seed's with the file's path, unescaped.
    if (info_->files().num_files() > 1) {
        std::string base = options_.url;
        if (base.empty() || base.back() != '/') base += '/';
        result.url = base + info_->files().file_path(lt::file_index_t(file));
    }
    return result;
}

}  // namespace Quillmar::Engine
