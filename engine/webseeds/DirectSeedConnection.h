#pragma once
// One HTTP connection to a web seed of our own, on libcurl: the slices of a
// run of whole pieces fetched one GET per file slice with a byte range, over
// a connection kept alive between requests. Slices of alignment and pad
// entries are never asked for: they stay zero in the run's buffer.
//
// Blocking; used by one thread at a time.

#include <libtorrent/torrent_info.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quillmar::Engine {

using SeedHeaders = std::vector<std::pair<std::string, std::string>>;

struct DirectSeedResult {
    enum class Kind {
        Received,   // data holds the run
        Redirect,   // location is the seed to use instead (empty: none usable)
        HttpError,  // status, statusText and retryAfter say why
        Failed,     // error says why; the connection should be closed
        Stopped,    // the stop flag was seen
    };
    Kind kind = Kind::Failed;
    std::vector<char> data;
    int status = 0;
    std::string statusText;  // "404 Not Found"
    int retryAfter = 0;      // seconds, at least 1
    std::string location;
    std::string error;
    std::string url;  // the seed's address and the path of the file asked for
};

class DirectSeedConnection {
public:
    struct Options {
        std::string url;
        SeedHeaders headers;
        std::string userAgent;
        // Bytes per second for this connection, 0 for none; read per request.
        std::function<int()> downloadLimit;
        // Every body byte received as payload.
        std::function<void(std::int64_t)> onPayload;
        const std::atomic<bool>* stop = nullptr;
        // The address and port an answer came from (the server, or the
        // proxy when one is used), when they are new.
        std::function<void(const std::string& address, int port)> onRemote;
    };

    // `alignment` has one flag per file of `info`.
    DirectSeedConnection(std::shared_ptr<const libtorrent::torrent_info> info, std::vector<bool> alignment,
                         Options options);
    ~DirectSeedConnection();
    DirectSeedConnection(const DirectSeedConnection&) = delete;
    DirectSeedConnection& operator=(const DirectSeedConnection&) = delete;

    // Fetches pieces first .. first + count - 1.
    DirectSeedResult Fetch(int first, int count);
    // "URL seed @ <url> (<server>)" once a server named itself, else empty.
    const std::string& ClientText() const { return clientText_; }
    const std::string& Url() const { return options_.url; }

private:
    struct Response;
    DirectSeedResult FetchSlice(int file, const std::string& url, const std::string& filePath, std::int64_t offset,
                                std::int64_t size, char* target);
    std::string FileUrl(int file, std::string& filePath) const;
    void NoteRemote();

    std::shared_ptr<const libtorrent::torrent_info> info_;
    std::vector<bool> alignment_;
    Options options_;
    void* easy_ = nullptr;
    void* headerList_ = nullptr;
    std::string clientText_;
    std::string remoteAddress_;
    int remotePort_ = 0;
};

}  // namespace Quillmar::Engine
