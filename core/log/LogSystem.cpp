/*
 * Writes log entries through a fixed set of file slots, all under one re-entrant lock. Each public
 * write locks, which starts logging on first use, checks that the type is enabled, and passes its
 * data to WriteEntry; that gets an open file from OpenFile and adds the stamp and the data. Slots
 * keep their name after their file is closed, so a later write reopens the same file. A flush
 * thread closes expired files under the same lock. Shutdown is final: it stops that thread first,
 * then empties the slots, and Lock refuses from then on.
 */
#include "core/log/LogSystem.h"

#include <cerrno>
#include <chrono>

#include <unistd.h>

#include "core/file/DirectoryTree.h"
#include "core/log/LogPath.h"
#include "core/string/Format.h"
#include "core/system/ProgramPaths.h"
#include "core/thread/Thread.h"

namespace Quillmar::Log {

namespace {

// Holds the log lock of one type for a scope; false when logging has shut down.
class ScopedLog {
public:
    ScopedLog(LogSystem& system, std::int32_t type) : system_(system), type_(type), locked_(system.Lock(type)) {}
    ~ScopedLog() {
        // Lock has already left the lock when it returns false, so only a successful Lock is
        // paired with Unlock.
        if (locked_) system_.Unlock(type_);
    }
    ScopedLog(const ScopedLog&) = delete;
    ScopedLog& operator=(const ScopedLog&) = delete;
    explicit operator bool() const { return locked_; }

private:
    LogSystem& system_;
    std::int32_t type_;
    bool locked_;
};

// A log call leaves errno as the caller had it, so that logging a failure
// does not change what the caller reports next.
class KeepErrno {
public:
    ~KeepErrno() { errno = saved_; }

private:
    int saved_ = errno;
};

constexpr std::size_t kDirectoryBytes = 4096;
constexpr std::size_t kComputerNameBytes = 256;

}  // namespace

LogSystem::LogSystem(const Clock& clock, bool runFlushThread) : clock_(&clock), runFlushThread_(runFlushThread) {}

LogSystem::~LogSystem() { Shutdown(); }

void LogSystem::Start() {
    Thread::CallOnce(startOnce_, [this] {
        const Clock& clock = *clock_.load();
        startTime_ = clock.Now();
        lastFlushPass_ = clock.Milliseconds();
        char directory[kDirectoryBytes];
        // Set on the table directly: SetChannelOption would come back into Start through Lock
        // while this block is still running.
        if (Process::GetExecutableDirectory(directory)) types_.SetOption(0, kOptionBaseDirectory, directory);
        char computer[kComputerNameBytes];
        if (System::GetComputerName(computer)) system_ = computer;
        state_.store(kRunning);
        if (runFlushThread_) {
            flushThread_ = Thread::Create(
                "",
                [this] {
                    RunFlushThread();
                    return 0;
                },
                0, kFlushThreadStack);
        }
    });
}

bool LogSystem::Lock(std::int32_t type) {
    if (type < 0) return false;
    // Must come before the state check, or the first call would find kNotStarted and be refused.
    Start();
    if (state_.load() != kRunning) return false;
    lock_.Enter();
    // Shutdown may have closed everything while this thread waited.
    if (state_.load() != kRunning || !types_.Include(type)) {
        lock_.Leave();
        return false;
    }
    return true;
}

// One lock serves all types, so the type does not matter here.
void LogSystem::Unlock(std::int32_t /*type*/) { lock_.Leave(); }

void LogSystem::Printf(std::int32_t type, std::string_view fileName, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    VPrintf(type, fileName, format, arguments);
    va_end(arguments);
}

void LogSystem::VPrintf(std::int32_t type, std::string_view fileName, const char* format, va_list arguments) {
    // Declared before the guard so that it is destroyed after it: errno is restored once the file
    // calls and the unlock are done.
    KeepErrno keep;
    ScopedLog guard(*this, type);
    if (!guard || !types_.IsEnabled(type)) return;
    // One byte more than an entry may hold tells a cut text from one that fits.
    entry_.resize(kMaxEntryBytes + 2);
    std::size_t length = String::VFormat(entry_.data(), entry_.size(), format, arguments);
    // The buffer of 16386 bytes has room for 16385 characters and the terminator, so a length of
    // 16385 means the text was too long. It is cut to 16384, the last of them replaced by the line
    // end.
    if (length > kMaxEntryBytes) {
        length = kMaxEntryBytes;
        entry_[length - 1] = '\n';
    }
    WriteEntry(type, fileName, false, std::span<const char>(entry_.data(), length));
}

void LogSystem::WriteText(std::int32_t type, std::string_view fileName, std::string_view text) {
    KeepErrno keep;
    ScopedLog guard(*this, type);
    if (guard && types_.IsEnabled(type)) WriteEntry(type, fileName, false, text);
}

void LogSystem::WriteBytes(std::int32_t type, std::string_view fileName, std::span<const std::byte> data) {
    KeepErrno keep;
    ScopedLog guard(*this, type);
    if (guard && types_.IsEnabled(type))
        WriteEntry(type, fileName, true, std::span(reinterpret_cast<const char*>(data.data()), data.size()));
}

void LogSystem::WriteEntry(std::int32_t type, std::string_view fileName, bool raw, std::span<const char> data) {
    FileSlot* slot = OpenFile(type, fileName, raw);
    if (slot == nullptr) return;
    const Clock& clock = *clock_.load();
    if (types_.IsTimestamped(type)) {
        const std::string stamp = LineStamp(clock.Now());
        std::fwrite(stamp.data(), 1, stamp.size(), slot->file.get());
    }
    std::fwrite(data.data(), 1, data.size(), slot->file.get());
    // Feeds both the idle limit and the choice of the slot to reuse.
    slot->lastWrite = clock.Milliseconds();
}

// Looks for the name first, even in a closed slot, so that one name never takes two slots; then
// for a slot never used; only then is another file's slot taken over.
LogSystem::FileSlot& LogSystem::FindSlot(std::string_view fileName) {
    for (FileSlot& slot : slots_)
        if (!slot.name.empty() && slot.name == fileName) return slot;
    for (FileSlot& slot : slots_)
        if (slot.name.empty()) return slot;
    // Every slot is taken: the closed one written longest ago, else the open one.
    FileSlot* oldestClosed = nullptr;
    FileSlot* oldestOpen = nullptr;
    for (FileSlot& slot : slots_) {
        // A reference to one of the two pointers, so a single comparison keeps the oldest of each
        // kind. No slot is free here, so at least one pointer is set after the loop.
        FileSlot*& oldest = slot.file ? oldestOpen : oldestClosed;
        if (oldest == nullptr || slot.lastWrite < oldest->lastWrite) oldest = &slot;
    }
    FileSlot& chosen = oldestClosed != nullptr ? *oldestClosed : *oldestOpen;
    chosen.file.reset();
    return chosen;
}

LogSystem::FileSlot* LogSystem::OpenFile(std::int32_t type, std::string_view fileName, bool raw) {
    FileSlot& slot = FindSlot(fileName);
    // Text and raw writes use different open modes, so a change between them closes the file and
    // opens it again below.
    if (slot.file && slot.raw != raw) slot.file.reset();
    if (slot.file) return &slot;

    const std::optional<LogFilePath> built =
        BuildPath(fileName, types_.BaseDirectory(0), types_.BaseDirectory(type), startTime_);
    if (!built) return nullptr;
    // A folder that cannot be made shows as a file that cannot be opened.
    if (!built->folder.empty()) File::CreateFolderDirect(built->folder, true);

    const std::uint64_t now = clock_.load()->Milliseconds();
    // Recorded before the open is tried: if fopen fails, the slot keeps the name without a file,
    // and the next write to that name tries again.
    slot.name = fileName;
    slot.path = built->path;
    slot.openedAt = slot.lastWrite = now;
    // The type that opens the file decides its time limits in CloseIdleFiles; writes by other
    // types to the open file do not change this.
    slot.type = type;
    slot.raw = raw;

    std::string mode = raw ? std::string("ab") : std::string(types_.FopenMode(type));
    // Has to be asked before fopen, which creates a missing file in append mode. Any mode not
    // starting with 'a' counts as a new file, so its reopenings get the reopen header.
    const bool existed = mode.starts_with('a') && access(slot.path.c_str(), F_OK) == 0;
    mode += 'e';  // close-on-exec: launched programs must not inherit log files
    slot.file.reset(std::fopen(slot.path.c_str(), mode.c_str()));
    if (!slot.file) return nullptr;
    ++openedCount_;

    // insert reports true only for a path not seen before, so the banner is written at the first
    // open even when the file is left from an earlier run. Later opens add the reopen header only
    // if the file was not there; an append to an existing file adds nothing.
    if (bannerWritten_.insert(slot.path).second)
        WriteHeader(slot.file.get(), types_.NewFileHeader(type));
    else if (!existed)
        WriteHeader(slot.file.get(), types_.ReopenHeader(type));
    return &slot;
}

void LogSystem::WriteHeader(std::FILE* file, HeaderBuilder builder) {
    if (builder == nullptr) return;
    std::string header = builder(HeaderInfo{startTime_, clock_.load()->Now(), system_});
    if (header.size() > kMaxHeaderBytes) header.resize(kMaxHeaderBytes);
    std::fwrite(header.data(), 1, header.size(), file);
}

// Enters the lock again when called from FlushIfDue or between Lock and Unlock, which relies on
// the lock being re-entrant.
void LogSystem::CloseIdleFiles(bool forced) {
    ScopedLog guard(*this, 0);
    if (!guard) return;
    const std::uint64_t now = clock_.load()->Milliseconds();
    for (FileSlot& slot : slots_) {
        if (!slot.file) continue;
        // Either limit is enough: a file written to constantly is still closed once its open time
        // has passed.
        if (forced || now - slot.openedAt > types_.OpenTimeLimit(slot.type) ||
            now - slot.lastWrite > types_.IdleLimit(slot.type))
            slot.file.reset();
    }
}

bool LogSystem::FlushIfDue() {
    ScopedLog guard(*this, 0);
    if (!guard) return false;
    const std::uint64_t now = clock_.load()->Milliseconds();
    // After a pass at 1000 ms the next can run from 6001 ms on; the thread's wakes in between end
    // here.
    if (now - lastFlushPass_ < kFlushPassMilliseconds) return false;
    CloseIdleFiles(false);
    lastFlushPass_ = now;
    return true;
}

void LogSystem::RunFlushThread() {
    std::unique_lock wait(stopLock_);
    while (!stopSignal_.wait_for(wait, std::chrono::milliseconds(kFlushWakeMilliseconds),
                                 [this] { return stopRequested_; })) {
        // Released during the pass so that Shutdown can set the stop flag without waiting for
        // files to close.
        wait.unlock();
        FlushIfDue();
        wait.lock();
    }
}

// Runs a query or change on the type table under the lock, after Lock has made room for the type.
// A refused lock gives false without calling use.
template <class Use>
bool LogSystem::WithTypes(std::int32_t type, Use&& use) {
    ScopedLog guard(*this, type);
    return guard && use(types_);
}

bool LogSystem::SetChannelOption(std::int32_t type, std::int32_t option, std::int32_t value) {
    return WithTypes(type, [&](LogTypeTable& types) { return types.SetOption(type, option, value); });
}

bool LogSystem::SetChannelOption(std::int32_t type, std::int32_t option, const char* text) {
    return WithTypes(type, [&](LogTypeTable& types) { return types.SetOption(type, option, text); });
}

bool LogSystem::SetChannelOption(std::int32_t type, std::int32_t option, HeaderBuilder builder) {
    return WithTypes(type, [&](LogTypeTable& types) { return types.SetOption(type, option, builder); });
}

bool LogSystem::SetChannelOption(std::int32_t type, std::int32_t option, std::nullptr_t) {
    return WithTypes(type, [&](LogTypeTable& types) { return types.ClearOption(type, option); });
}

bool LogSystem::IsEnabled(std::int32_t type) {
    return WithTypes(type, [&](LogTypeTable& types) { return types.IsEnabled(type); });
}

bool LogSystem::IsTimestamped(std::int32_t type) {
    return WithTypes(type, [&](LogTypeTable& types) { return types.IsTimestamped(type); });
}

void LogSystem::SetSystemDescription(std::string_view description) {
    ScopedLog guard(*this, 0);
    // The guard has already run Start, so the computer name set there cannot overwrite this
    // description later.
    if (guard) system_ = description;
}

// Takes no lock, because locking would start logging and read the start time from the old clock.
// Set before the first log call, the new clock also supplies the start time.
void LogSystem::SetClock(const Clock& clock) { clock_.store(&clock); }

bool LogSystem::IsOpen(std::string_view fileName) {
    ScopedLog guard(*this, 0);
    if (!guard) return false;
    for (const FileSlot& slot : slots_)
        if (slot.file && slot.name == fileName) return true;
    return false;
}

std::uint64_t LogSystem::OpenedCount() {
    ScopedLog guard(*this, 0);
    return openedCount_;
}

void LogSystem::Shutdown() {
    // A start in progress finishes first; none can begin afterwards.
    Thread::CallOnce(startOnce_, [] {});
    // Only the call that finds logging running goes on; a repeated call, or one made before
    // logging ever started, has nothing to stop.
    if (state_.exchange(kShutDown) != kRunning) return;
    {
        // Setting the flag under stopLock_ keeps the flush thread from missing the signal between
        // its check and its wait.
        std::lock_guard hold(stopLock_);
        stopRequested_ = true;
    }
    stopSignal_.notify_all();
    // Done before lock_ is taken: a pass in progress needs that lock, and holding it here would
    // leave both threads waiting for each other.
    flushThread_.Wait();
    flushThread_.Reset();

    // Taking the lock once waits for a write in progress.
    AutoLock hold(lock_);
    // Replacing a slot closes its file. A thread still waiting in Lock then sees the new state and
    // backs out.
    for (FileSlot& slot : slots_) slot = FileSlot{};
    bannerWritten_.clear();
    entry_ = std::string();
}

}  // namespace Quillmar::Log
