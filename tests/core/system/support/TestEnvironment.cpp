#include "tests/core/system/support/TestEnvironment.h"

#include <stdlib.h>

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

}  // namespace Quillmar::Testing
