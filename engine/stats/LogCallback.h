#pragma once
// Where the statistics logger writes what went wrong: a sink for whole lines
// of text, written as they are (never used as a format).

#include <functional>
#include <string>
#include <utility>

namespace Quillmar::Engine::Stats {

class LogCallback {
public:
    virtual ~LogCallback() = default;
    virtual void log(const std::string& text) = 0;
};

// The manager's log: each text goes to the given function.
class Logging final : public LogCallback {
public:
    explicit Logging(std::function<void(const std::string&)> write) : write_(std::move(write)) {}
    void log(const std::string& text) override {
        if (write_) write_(text);
    }

private:
    std::function<void(const std::string&)> write_;
};

}  // namespace Quillmar::Engine::Stats
