#pragma once
// tinyproxy, a forwarding HTTP proxy, on a loopback port, accepting only
// 127.0.0.1, stopped with the object.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ServerProcess.h"

namespace Quillmar::Testing {

class TinyProxy {
public:
    explicit TinyProxy(const std::filesystem::path& folder);
    bool Started() const { return process_ != nullptr; }
    // "http://127.0.0.1:PORT", as the proxy variables take it.
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // What the proxy logged (each request line among it).
    std::string Log() const;

private:
    std::filesystem::path home_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ServerProcess> process_;
};

}  // namespace Quillmar::Testing
