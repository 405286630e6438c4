// The announce-reply parser over arbitrary bytes: it either refuses the body
// or gives a reply whose checked fields keep their ranges.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/tracker/AnnounceReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Quillmar::Engine::AnnounceReply reply;
    std::string error;
    if (!Quillmar::Engine::ParseAnnounceReply({reinterpret_cast<const char*>(data), size}, reply, error)) return 0;
    if (reply.interval <= 0 || reply.minInterval <= 0 || reply.direct.threshold < 0) __builtin_trap();
    for (const std::string& url : reply.direct.urls)
        for (const char c : url)
            if (static_cast<unsigned char>(c) <= ' ') __builtin_trap();
    for (const auto& peer : reply.peers)
        if (peer.port() == 0) __builtin_trap();
    return 0;
}
