#pragma once
// One log system: the type table, the 16 file slots, the log lock and the
// flush thread. The process has one (core/log/Log.h); tests make their own
// with a clock of their choosing.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/log/LogClock.h"
#include "core/log/LogTypeTable.h"
#include "core/thread/CallOnce.h"
#include "core/thread/CriticalSection.h"
#include "core/thread/ThreadHandle.h"

namespace Quillmar::Log {

inline constexpr std::size_t kFileSlotCount = 16;
// A formatted entry longer than this is cut (and ends in a line end).
inline constexpr std::size_t kMaxEntryBytes = 16384;
// How often the flush thread looks, and how long it waits between passes.
inline constexpr std::uint32_t kFlushWakeMilliseconds = 100;
inline constexpr std::uint64_t kFlushPassMilliseconds = 5001;
inline constexpr std::size_t kFlushThreadStack = 65536;

class LogSystem {
public:
    // The clock must outlive the system. Without the flush thread, files are
    // closed only by CloseIdleFiles, FlushIfDue and slot reuse.
    explicit LogSystem(const Clock& clock = SystemClock(), bool runFlushThread = true);
    ~LogSystem();
    LogSystem(const LogSystem&) = delete;
    LogSystem& operator=(const LogSystem&) = delete;

    // Starts logging when needed, enters the log lock (re-entrant) and grows
    // the type table to hold `type`. False after shutdown or for a negative type.
    bool Lock(std::int32_t type);
    void Unlock(std::int32_t type);

    // When the type is enabled, appends one entry: the stamp (unless the type
    // turns stamps off), then the text. Callers supply their own line ends.
    void VPrintf(std::int32_t type, std::string_view fileName, const char* format, va_list arguments)
        __attribute__((format(printf, 4, 0)));
    void Printf(std::int32_t type, std::string_view fileName, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // The text as it is: nothing in it is read as a format.
    void WriteText(std::int32_t type, std::string_view fileName, std::string_view text);
    // Raw bytes; the file is opened in binary mode.
    void WriteBytes(std::int32_t type, std::string_view fileName, std::span<const std::byte> data);

    bool SetChannelOption(std::int32_t type, std::int32_t option, std::int32_t value);
    bool SetChannelOption(std::int32_t type, std::int32_t option, const char* text);
    bool SetChannelOption(std::int32_t type, std::int32_t option, HeaderBuilder builder);
    bool SetChannelOption(std::int32_t type, std::int32_t option, std::nullptr_t);
    bool IsEnabled(std::int32_t type);
    bool IsTimestamped(std::int32_t type);

    // Closes every open file whose type's open-time or idle limit has passed;
    // every open file when forced.
    void CloseIdleFiles(bool forced);
    // The flush thread's pass: closes expired files once at least
    // kFlushPassMilliseconds have passed since the last pass. True when it ran.
    bool FlushIfDue();

    // The text of the headers' "system:" line; the computer name unless set.
    void SetSystemDescription(std::string_view description);
    void SetClock(const Clock& clock);

    // Stops the flush thread and closes every file; later calls do nothing.
    void Shutdown();

    // What the slots hold, for tests and diagnostics.
    bool IsOpen(std::string_view fileName);
    std::uint64_t OpenedCount();

private:
    struct CloseFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    struct FileSlot {
        std::string name;  // as the caller gave it; empty: never used
        std::string path;
        std::unique_ptr<std::FILE, CloseFile> file;
        std::int32_t type = 0;
        std::uint64_t openedAt = 0;
        std::uint64_t lastWrite = 0;
        bool raw = false;
    };

    void Start();
    void RunFlushThread();
    FileSlot& FindSlot(std::string_view fileName);
    FileSlot* OpenFile(std::int32_t type, std::string_view fileName, bool raw);
    void WriteHeader(std::FILE* file, HeaderBuilder builder);
    void WriteEntry(std::int32_t type, std::string_view fileName, bool raw, std::span<const char> data);
    template <class Use>
    bool WithTypes(std::int32_t type, Use&& use);

    static constexpr std::int32_t kNotStarted = 0;
    static constexpr std::int32_t kRunning = 1;
    static constexpr std::int32_t kShutDown = -1;

    std::atomic<const Clock*> clock_;
    const bool runFlushThread_;
    std::atomic<std::int32_t> state_{kNotStarted};
    Thread::OnceControl startOnce_;

    // Everything below is guarded by lock_.
    CriticalSection lock_;
    CoreTime startTime_ = 0;
    std::string system_;
    LogTypeTable types_;
    std::array<FileSlot, kFileSlotCount> slots_;
    std::unordered_set<std::string> bannerWritten_;  // paths that got their banner
    std::string entry_;                              // format buffer of one entry
    std::uint64_t openedCount_ = 0;
    std::uint64_t lastFlushPass_ = 0;

    // The flush thread and its stop signal.
    ThreadHandle flushThread_;
    std::mutex stopLock_;
    std::condition_variable stopSignal_;
    bool stopRequested_ = false;
};

}  // namespace Quillmar::Log
