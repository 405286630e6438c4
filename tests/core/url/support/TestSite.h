#pragma once
// The nginx site the client's tests talk to: a 200000-byte file, status
// replies, redirects and an echo of the request's headers. One per test
// program, started on first use.

#include <string>
#include <string_view>

#include "tests/support/Nginx.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TemporaryFolder.h"

namespace Quillmar::Testing {

class TestSite {
public:
    static TestSite& Get();

    bool Started() const { return nginx_.Started(); }
    std::string Url(std::string_view path) const { return nginx_.Url(path); }
    // The content of "/file.bin".
    const std::string& File() const { return file_; }
    std::string ErrorLog() const { return nginx_.ErrorLog(); }

    // The echo's text for one header, as "/echo" writes it: "name=[value]".
    static std::string Echoed(std::string_view name, std::string_view value);

private:
    TestSite();

    TemporaryFolder folder_;
    std::string file_;
    Nginx nginx_;
};

}  // namespace Quillmar::Testing
