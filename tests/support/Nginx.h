#pragma once
// nginx serving a test's folder on 127.0.0.1, with the test's own
// configuration, stopped with the object.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/ServerProcess.h"

namespace Quillmar::Testing {

class Nginx {
public:
    struct Tls {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };

    // Serves `folder`/www. `serverDirectives` go into the server block (for
    // example location blocks); with `tls` the server speaks https only.
    // `httpDirectives` go into the http block (for example a log_format).
    Nginx(const std::filesystem::path& folder, std::string_view serverDirectives, const Tls* tls = nullptr,
          std::string_view httpDirectives = {});

    bool Started() const { return process_ != nullptr; }
    std::uint16_t Port() const { return port_; }
    const std::filesystem::path& Root() const { return root_; }
    // "http://127.0.0.1:PORT" (https with TLS) followed by the path.
    std::string Url(std::string_view path) const;
    // The folder nginx keeps its logs in.
    const std::filesystem::path& Folder() const { return folder_; }
    // nginx's error log, for failure messages.
    std::string ErrorLog() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path root_;
    std::string scheme_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ServerProcess> process_;
};

}  // namespace Quillmar::Testing
