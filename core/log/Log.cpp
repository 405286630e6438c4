#include "core/log/Log.h"

#include "core/log/LogSystem.h"
#include "core/module/ModuleRegistry.h"
#include "core/thread/Thread.h"

namespace Quillmar::Log {

namespace {

void ShutdownProcessLog() { ProcessLog().Shutdown(); }

// "Quillmar::Log" stops the flush thread and closes every file at exit,
// before the time and thread modules it uses go. The thread system is
// started here so that its process-wide tables are built before this object
// and so outlive it: the flush thread still ends through them at exit.
struct LogModule {
    ModuleRef reference{"Quillmar::Log", &ShutdownProcessLog};
    LogModule() {
        ModuleRegistry::AddDependency("Quillmar::Log", "Quillmar::Time");
        ModuleRegistry::AddDependency("Quillmar::Log", "Quillmar::Thread");
        Thread::InitSystem();
    }
};
LogModule logModule;

}  // namespace

LogSystem& ProcessLog() {
    // Never destroyed: the module's shutdown releases what it holds, and a
    // static destructor running after it must still find it.
    static LogSystem* const system = new LogSystem;
    return *system;
}

void Printf(std::int32_t type, std::string_view fileName, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ProcessLog().VPrintf(type, fileName, format, arguments);
    va_end(arguments);
}

void VPrintf(std::int32_t type, std::string_view fileName, const char* format, va_list arguments) {
    ProcessLog().VPrintf(type, fileName, format, arguments);
}

void WriteText(std::int32_t type, std::string_view fileName, std::string_view text) {
    ProcessLog().WriteText(type, fileName, text);
}

void WriteBytes(std::int32_t type, std::string_view fileName, std::span<const std::byte> data) {
    ProcessLog().WriteBytes(type, fileName, data);
}

void CloseIdleFilesNow(std::int32_t type) {
    LogSystem& system = ProcessLog();
    if (!system.Lock(type)) return;
    system.CloseIdleFiles(true);
    system.Unlock(type);
}

bool SetChannelOption(std::int32_t type, std::int32_t option, std::int32_t value) {
    return ProcessLog().SetChannelOption(type, option, value);
}

bool SetChannelOption(std::int32_t type, std::int32_t option, const char* text) {
    return ProcessLog().SetChannelOption(type, option, text);
}

bool SetChannelOption(std::int32_t type, std::int32_t option, HeaderBuilder builder) {
    return ProcessLog().SetChannelOption(type, option, builder);
}

bool SetChannelOption(std::int32_t type, std::int32_t option, std::nullptr_t) {
    return ProcessLog().SetChannelOption(type, option, nullptr);
}

bool IsEnabled(std::int32_t type) { return ProcessLog().IsEnabled(type); }
bool IsTimestamped(std::int32_t type) { return ProcessLog().IsTimestamped(type); }
bool Lock(std::int32_t type) { return ProcessLog().Lock(type); }
void Unlock(std::int32_t type) { ProcessLog().Unlock(type); }
void SetSystemDescription(std::string_view description) { ProcessLog().SetSystemDescription(description); }
void SetClock(const Clock& clock) { ProcessLog().SetClock(clock); }

}  // namespace Quillmar::Log
