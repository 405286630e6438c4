/*
 * Parses a request incrementally: Feed gathers bytes in head_ until the empty line, ParseHead
 * fills the record and sets the body length, and TakeBody collects the body. Bytes that arrive
 * behind the head in the same read are passed on to the body. A state other than NeedMore is
 * final, so one parser serves one request.
 */
#include "control/http/RequestParser.h"

#include <array>
#include <optional>

namespace Agent {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

struct MethodWord {
    std::string_view word;
    int code;
};
constexpr std::array<MethodWord, 4> kMethods{{
    {"GET", kMethodGet},
    {"POST", kMethodPost},
    {"PUT", kMethodPut},
    {"DELETE", kMethodDelete},
}};

// Method, target and version; false when the line is not of that form.
bool ParseRequestLine(std::string_view line, RequestRecord& record) {
    constexpr std::string_view kVersions[] = {" HTTP/1.0", " HTTP/1.1"};
    for (const MethodWord& method : kMethods) {
        // The size test keeps the index after the word within the line; the space test keeps
        // "GETX" from passing as GET.
        if (line.size() <= method.word.size() || !line.starts_with(method.word) || line[method.word.size()] != ' ')
            continue;
        const std::string_view rest = line.substr(method.word.size() + 1);
        for (std::string_view version : kVersions) {
            // A rest no longer than the version has no target, so an empty target is refused.
            if (rest.size() <= version.size() || !rest.ends_with(version)) continue;
            record.method = method.code;
            record.target = rest.substr(0, rest.size() - version.size());
            return true;
        }
        return false;
    }
    return false;
}

struct ContentLength {
    bool negative = false;
    bool overLimit = false;
    std::size_t value = 0;
};

// An optional "-" and at least one digit, nothing else. Values past the limit
// are only marked, never computed, so no announced length can overflow.
std::optional<ContentLength> ParseContentLength(std::string_view text, std::size_t limit) {
    ContentLength length;
    if (text.starts_with('-')) {
        length.negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Later digits are still checked after the mark. With a limit of 65536, "65537" is marked
        // at its last digit (6553 * 10 + 7), while "99999999x" is marked early and still refused
        // for the "x".
        if (length.overLimit) continue;
        length.value = length.value * 10 + static_cast<std::size_t>(c - '0');
        if (length.value > limit) length.overLimit = true;
    }
    return length;
}

}  // namespace

void SplitQuery(std::string_view query, RequestRecord& record) {
    std::size_t position = 0;
    while (position < query.size()) {
        const std::size_t equals = query.find('=', position);
        if (equals == std::string_view::npos) break;
        // The search starts after the first "=", so a value may hold more of them: "a=1&b=2=3&c"
        // gives a as "1" and b as "2=3", and the trailing c is dropped.
        const std::size_t amp = query.find('&', equals + 1);
        const std::size_t valueEnd = amp == std::string_view::npos ? query.size() : amp;
        record.parameters.insert_or_assign(std::string(query.substr(position, equals - position)),
                                           std::string(query.substr(equals + 1, valueEnd - equals - 1)));
        position = amp == std::string_view::npos ? query.size() : amp + 1;
    }
}

RequestParser::RequestParser(RequestLimits limits) : limits_(limits) {}

ParseState RequestParser::Feed(std::string_view bytes) {
    if (state_ != ParseState::NeedMore) return state_;
    if (inBody_) return state_ = TakeBody(bytes);

    // Only as much as a head may hold is kept before its end has been found.
    const std::size_t room = limits_.maxHeadBytes - head_.size();
    const std::string_view taken = bytes.substr(0, room);
    head_.append(taken);
    // Searched before the size check below, so a head of exactly maxHeadBytes, its empty line
    // included, is accepted.
    const std::size_t end = head_.find(kHeadEnd, scannedTo_);
    if (end == std::string::npos) {
        if (head_.size() >= limits_.maxHeadBytes) return state_ = ParseState::TooLarge;
        // The end mark may be split between reads, so the last three bytes are searched again:
        // with 10 bytes held, the next search starts at 7.
        scannedTo_ = head_.size() < kHeadEnd.size() ? 0 : head_.size() - (kHeadEnd.size() - 1);
        return state_;
    }

    const std::size_t headLength = end + kHeadEnd.size();
    // The body's first bytes can lie in two places: behind the empty line in head_, and in the
    // part of this read that did not fit there. They are joined in order of arrival.
    std::string rest = head_.substr(headLength);
    rest.append(bytes.substr(taken.size()));
    // Keeps the last line's own "\r\n", since ParseHead expects one after every line. The record
    // holds copies, so head_ can be released afterwards.
    head_.resize(end + kLineEnd.size());
    state_ = ParseHead(head_);
    head_.clear();
    head_.shrink_to_fit();
    if (state_ != ParseState::NeedMore) return state_;
    inBody_ = true;
    // Called even when rest is empty: a request without a body has length 0 and becomes Complete
    // here, without waiting for another read.
    return state_ = TakeBody(rest);
}

ParseState RequestParser::ParseHead(std::string_view head) {
    // head: every line of the head, each ended by "\r\n", without the empty line.
    std::size_t lineEnd = head.find(kLineEnd);
    if (!ParseRequestLine(head.substr(0, lineEnd), record_)) return ParseState::Malformed;

    const std::string_view target = record_.target;
    const std::size_t question = target.find('?');
    // Without a "?", question is npos and the whole target becomes the path.
    record_.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) SplitQuery(target.substr(question + 1), record_);

    for (std::size_t start = lineEnd + kLineEnd.size(); start < head.size(); start = lineEnd + kLineEnd.size()) {
        lineEnd = head.find(kLineEnd, start);
        const std::string_view line = head.substr(start, lineEnd - start);
        const std::size_t separator = line.find(": ");
        // The space after the colon is required: "Name:value" makes the request malformed.
        if (separator == std::string_view::npos) return ParseState::Malformed;
        record_.headers.insert_or_assign(std::string(line.substr(0, separator)),
                                         std::string(line.substr(separator + 2)));
    }

    const auto header = record_.headers.find(std::string_view("Content-Length"));
    // NeedMore here means the head was accepted; bodyLength_ is still 0, so Feed finishes the
    // request at once.
    if (header == record_.headers.end()) return ParseState::NeedMore;
    const std::optional<ContentLength> length = ParseContentLength(header->second, limits_.maxBodyBytes);
    if (!length) return ParseState::Malformed;
    if (length->negative) {
        const bool sendsBody = record_.method == kMethodPost || record_.method == kMethodPut;
        // For GET and DELETE a negative length counts as no body.
        return sendsBody ? ParseState::LengthRequired : ParseState::NeedMore;
    }
    if (length->overLimit) return ParseState::TooLarge;
    bodyLength_ = length->value;
    // The length has passed the limit check, so a client cannot make this reserve more than
    // maxBodyBytes.
    record_.body.reserve(bodyLength_);
    return ParseState::NeedMore;
}

ParseState RequestParser::TakeBody(std::string_view bytes) {
    // Takes no more than is still missing; bytes past the announced length are dropped.
    record_.body.append(bytes.substr(0, bodyLength_ - record_.body.size()));
    return record_.body.size() == bodyLength_ ? ParseState::Complete : ParseState::NeedMore;
}

}  // namespace Agent
