#pragma once
// User-activity sampling as the download loop sees it.

namespace Engine {

class IdleMonitor {
public:
    virtual ~IdleMonitor() = default;

    // Opens the monitor and starts sampling. False when it cannot.
    virtual bool Open() = 0;
    // Takes one sample. state is 0 when the user is idle. False when the
    // sample failed.
    virtual bool Update(int& state) = 0;
    // Stops sampling and closes the monitor.
    virtual void Close() = 0;
};

}  // namespace Engine
