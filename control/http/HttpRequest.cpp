/*
 * Implements the case-blind comparisons that order and match header names, and the accessors that
 * look up or join the parsed record's maps. Both comparisons fold through LowerAscii, so they
 * agree on which names are equal.
 */
#include "control/http/HttpRequest.h"

#include <algorithm>

namespace Agent {
namespace {

// Only A to Z change, 'A' (65) to 'a' (97); bytes from 128 up stay as they are, whatever the
// locale.
unsigned char LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return LowerAscii(static_cast<unsigned char>(x)) < LowerAscii(static_cast<unsigned char>(y));
    });
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The size test must come first: std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(static_cast<unsigned char>(x)) == LowerAscii(static_cast<unsigned char>(y));
           });
}

ReceivedRequest::ReceivedRequest(std::int32_t id, std::int32_t serverContext,
                                 const Quillmar::Net::SocketAddress& remote)
    : id_(id), serverContext_(serverContext), remote_(remote) {}

std::string ReceivedRequest::GetParameter(std::string_view name) const {
    const auto found = record_.parameters.find(name);
    return found == record_.parameters.end() ? std::string() : found->second;
}

std::string ReceivedRequest::GetParameterValues() const {
    std::string values;
    for (const auto& [name, value] : record_.parameters) {
        values += value;
        values += '\n';
    }
    return values;
}

std::string ReceivedRequest::GetHeaderText() const {
    std::string text;
    // Insertion keeps the first spelling of a repeated name, so "Host" followed by "HOST" prints
    // as "Host" with the later value.
    for (const auto& [name, value] : record_.headers) {
        text += name;
        text += ": ";
        text += value;
        text += '\n';
    }
    return text;
}

}  // namespace Agent
