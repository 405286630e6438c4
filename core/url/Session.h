#pragma once
// A session: what every request of one access type shares (the user agent,
// the proxy choice, cached host names and TLS sessions).

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string>

namespace Quillmar::URL {

inline constexpr const char* kUserAgent = "Quillmar Web Client";

class Session {
public:
    explicit Session(bool direct);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Valid() const { return share_ != nullptr; }
    bool Direct() const { return direct_; }
    // Gives the handle the session's settings.
    void Apply(CURL* easy) const;

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void Unlock(CURL*, curl_lock_data data, void* self);

    const bool direct_;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// The trusted authorities file set by SetCertificateAuthorityFile (empty for
// the system's).
std::string CertificateAuthorityFile();

}  // namespace Quillmar::URL
