#pragma once
// Test helpers: environment variables set for one scope, and whole-file reads.

#include <optional>
#include <string>

namespace Quillmar::Testing {

// Sets (or, with nullopt, unsets) a variable and restores it on destruction.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// The whole contents of a file ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);

}  // namespace Quillmar::Testing
