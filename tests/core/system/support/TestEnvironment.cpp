/*
 * Saves a variable's previous value before changing it, so that nested scopes on one name unwind
 * in reverse order; a separate helper reads a file into a string, which is empty if the file
 * cannot be opened.
 */
#include "tests/core/system/support/TestEnvironment.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace Quillmar::Testing {

ScopedVariable::ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied because the pointer from getenv may be invalid after setenv.
    if (const char* old = getenv(name)) saved_ = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedVariable::~ScopedVariable() {
    if (saved_)
        setenv(name_.c_str(), saved_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace Quillmar::Testing
