#pragma once
// A fresh folder under the temporary folder for one test, removed with all it
// holds when the object goes away.

#include <filesystem>
#include <string>
#include <string_view>

namespace Quillmar::Testing {

class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix = "quillmar-test");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The folder's path as text, for interfaces that take C strings.
    const std::string& Text() const { return text_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    std::string text_;
};

}  // namespace Quillmar::Testing
