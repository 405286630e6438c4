/*
 * Builds the shared nginx site on first use: it creates the folder, computes the file's content,
 * starts the server with the locations below and then writes the file into its root. Tests reach
 * it through Get() and compare replies with File() or Echoed().
 */
#include "tests/core/url/support/TestSite.h"

#include "tests/support/WholeFile.h"

namespace Quillmar::Testing {

namespace {

// An absent header leaves its brackets empty. "/file.bin" has no entry, as it is served from the
// root folder.
constexpr const char* kLocations = R"(
    location = /bad { return 400; }
    location = /forbidden { return 403; }
    location = /error { return 500; }
    location = /moved { return 302 /file.bin; }
    location = /to-file { return 302 "file:///etc/hostname"; }
    location = /to-ftp { return 302 "ftp://127.0.0.1/file.bin"; }
    location = /loop { return 302 /loop; }
    location = /echo {
        return 200 "range=[$http_range] auth=[$http_authorization] extra=[$http_x_quillmar] cookie=[$http_cookie] type=[$content_type] length=[$content_length] since=[$http_if_modified_since] agent=[$http_user_agent] via=[$http_via] method=[$request_method]";
    }
)";

// The shift by one letter every 251 bytes keeps the text from simply repeating every 26, so
// misplaced ranges show: byte 251 is 'q', where the plain pattern has 'p'.
std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

}  // namespace

TestSite& TestSite::Get() {
    static TestSite site;
    return site;
}

// Members are initialised in the order of their declaration, so folder_ exists before nginx_ uses
// its path.
TestSite::TestSite() : folder_("quillmar-url"), file_(Pattern(200000)), nginx_(folder_.Path(), kLocations) {
    WriteWholeFile(nginx_.Root() / "file.bin", file_);
}

std::string TestSite::Echoed(std::string_view name, std::string_view value) {
    return std::string(name) + "=[" + std::string(value) + "]";
}

}  // namespace Quillmar::Testing
