#pragma once
// An X server without a screen (Xvfb) for one test, on a display number it
// picks itself, reached through its local socket only. Stopped and reaped
// when the object goes away.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ChildProgram.h"

namespace Quillmar::Testing {

class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Empty when the server could not be started.
    const std::string& Name() const { return name_; }
    bool Started() const { return !name_.empty(); }

    // Runs a program (xdotool) with DISPLAY naming this display.
    ProgramResult Run(std::vector<std::string> argv, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    int pid_ = -1;
    std::string name_;
};

}  // namespace Quillmar::Testing
