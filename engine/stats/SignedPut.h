#pragma once
// The storage service's signed upload request: one HTTP PUT whose
// Authorization header carries an HMAC-SHA1 signature over the method, the
// body's MD5, its type, the date and the resource.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/url/DownloadCallback.h"

namespace Quillmar::Engine::Stats {

// The key pair of the storage service; both empty by default (nothing is
// sent without them). The secret never goes into a log or a report.
struct StorageCredentials {
    std::string accessKeyId;
    std::string secretKey;
};

// "Sun, 06 Nov 1994 08:49:37 GMT" for a UTC time.
std::string FormatHttpDate(std::time_t time);
// "19941106T084937" for a UTC time.
std::string FormatReportTimestamp(std::time_t time);

std::string Base64(std::string_view bytes);
// Base64 of the body's 16-byte MD5 digest.
std::string ContentMd5(std::string_view body);

// "AWS " + key id + ":" + Base64(HMAC-SHA1(secret, "PUT\n" md5 "\n" type "\n" date "\n" resource)).
std::string SignRequest(const StorageCredentials& credentials, std::string_view resource, std::string_view md5,
                        std::string_view type, std::string_view date);

struct PutRequest {
    std::string host;      // the Host header: bucket + "." + storage host
    std::string resource;  // the signed resource: "/" + bucket + "/" + key
    std::string path;      // the request path on the connection to the storage host
    std::string body;
    std::time_t time = 0;  // for the Date header
};

// The headers in the order they are sent: Host, Date, Authorization,
// Content-Type, Content-Length and Content-MD5.
URL::HeaderList PutHeaders(const StorageCredentials& credentials, const PutRequest& request);

// The whole request: the request line, the headers, an empty line and the
// body.
std::string BuildPutRequest(const StorageCredentials& credentials, const PutRequest& request);

}  // namespace Quillmar::Engine::Stats
