/*
 * Builds a signed HTTP PUT as one string. The date and the body's MD5 are computed first, then
 * signed together with the content type and resource, and the same values go into the headers. The
 * request text is those headers with the body behind them. Nothing is sent from here and no state
 * is kept between calls.
 */
#include "engine/stats/SignedPut.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

namespace Quillmar::Engine::Stats {

namespace {

// Fixed English names, because HTTP dates must not follow the process locale as strftime names
// would.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm Utc(std::time_t time) {
    std::tm fields{};
    // gmtime_r writes into the local struct, whereas gmtime would share one static result between
    // threads.
    gmtime_r(&time, &fields);
    return fields;
}

}  // namespace

std::string FormatHttpDate(std::time_t time) {
    const std::tm t = Utc(time);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7], t.tm_mday,
                  kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string FormatReportTimestamp(std::time_t time) {
    const std::tm t = Utc(time);
    char text[32];
    // tm_mon counts from 0 and tm_year from 1900, so November 1994 is held as 10 and 94.
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return text;
}

std::string Base64(std::string_view bytes) {
    // Each started group of 3 bytes takes 4 characters, and EVP_EncodeBlock also writes a closing
    // NUL: a 16-byte digest needs 24 + 1.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned length leaves out the NUL, so this drops it from the string.
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string ContentMd5(std::string_view body) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(body.data(), body.size(), digest, &length, EVP_md5(), nullptr);
    return Base64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string SignRequest(const StorageCredentials& credentials, std::string_view resource, std::string_view md5,
                        std::string_view type, std::string_view date) {
    // The order and the line breaks are part of what is signed; the resource comes last without a
    // break. Any difference gives another signature.
    std::string toSign = "PUT\n";
    toSign.append(md5).append("\n").append(type).append("\n").append(date).append("\n").append(resource);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), credentials.secretKey.data(), static_cast<int>(credentials.secretKey.size()),
         reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac, &length);
    return "AWS " + credentials.accessKeyId + ":" +
           Base64(std::string_view(reinterpret_cast<const char*>(mac), length));
}

URL::HeaderList PutHeaders(const StorageCredentials& credentials, const PutRequest& request) {
    constexpr std::string_view kType = "text/plain";
    std::string date = FormatHttpDate(request.time);
    std::string md5 = ContentMd5(request.body);
    // Signing has to come before the moves below, which empty date and md5. Computing the date a
    // second time for the header could give another second than the signed one.
    std::string authorization = SignRequest(credentials, request.resource, md5, kType, date);
    return {
        {"Host", request.host},
        {"Date", std::move(date)},
        {"Authorization", std::move(authorization)},
        {"Content-Type", std::string(kType)},
        {"Content-Length", std::to_string(request.body.size())},
        {"Content-MD5", std::move(md5)},
    };
}

std::string BuildPutRequest(const StorageCredentials& credentials, const PutRequest& request) {
    std::string text = "PUT " + request.path + " HTTP/1.1\r\n";
    for (const auto& [name, value] : PutHeaders(credentials, request)) text += name + ": " + value + "\r\n";
    // The blank line ends the headers. The body follows unchanged, since its length and MD5 were
    // taken from these exact bytes.
    text.append("\r\n").append(request.body);
    return text;
}

}  // namespace Quillmar::Engine::Stats
