/*
 * Keeps two long-lived sessions, one with libcurl's default proxy choice and one direct, and gives
 * a new handle the settings of one of them. GetSession builds both on first use, after libcurl's
 * global setup, and PrepareRequest then calls Apply. Handles on different threads share cached
 * names and TLS sessions through the share object, guarded by the session's mutexes; the
 * authorities path has a lock of its own.
 */
#include "core/url/Session.h"

#include <memory>
#include <utility>

#include "core/url/Url.h"

namespace Quillmar::URL {

namespace {

std::mutex authorityLock;
std::string authorityFile;

bool InitLibrary() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

}  // namespace

// The lock functions must be in place before handles on several threads use the share. If a step
// fails, share_ ends up null and Valid() is false.
Session::Session(bool direct) : direct_(direct) {
    share_ = curl_share_init();
    if (!share_) return;
    bool ok = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Session::Lock) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Session::Unlock) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
        curl_share_cleanup(share_);
        share_ = nullptr;
    }
}

Session::~Session() {
    if (share_) curl_share_cleanup(share_);
}

void Session::Apply(CURL* easy) const {
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    // An empty proxy also overrides the environment's.
    if (direct_) curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // The path is copied out under the lock and libcurl copies the string in turn, so the local
    // may go away. A later change of the path affects only handles set up after it.
    std::string authorities = CertificateAuthorityFile();
    if (!authorities.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, authorities.c_str());
}

// There is one mutex for each kind of shared data, so work on cached names does not hold up the
// TLS sessions.
void Session::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Session*>(self)->locks_[data].lock();
}

void Session::Unlock(CURL*, curl_lock_data data, void* self) { static_cast<Session*>(self)->locks_[data].unlock(); }

std::string CertificateAuthorityFile() {
    std::lock_guard lock(authorityLock);
    return authorityFile;
}

void SetCertificateAuthorityFile(std::string path) {
    std::lock_guard lock(authorityLock);
    authorityFile = std::move(path);
}

Session* GetSession(bool direct) {
    // Made once and kept for the rest of the process: requests may still be
    // running on pool workers while static objects are destroyed.
    static Session* const sessions[2] = {
        InitLibrary() ? new Session(false) : nullptr,
        InitLibrary() ? new Session(true) : nullptr,
    };
    // A failed setup is kept as well: later calls go on returning null, and PrepareRequest then
    // refuses the request.
    Session* session = sessions[direct ? 1 : 0];
    return session && session->Valid() ? session : nullptr;
}

}  // namespace Quillmar::URL
