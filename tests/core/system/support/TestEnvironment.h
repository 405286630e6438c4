#pragma once
// Test helpers: environment variables set for one scope.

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

}  // namespace Quillmar::Testing
