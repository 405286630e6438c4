#pragma once
// The calling thread's last error code and its chain of error texts. Failing
// functions return false or null, set the code and push a text; the newest
// entry's text holds the older ones after it. The chain keeps at most
// kMaxChainEntries entries, dropping the oldest.

#include <cstdint>
#include <string>
#include <string_view>

namespace Quillmar {

struct ErrorEntry {
    ErrorEntry* next = nullptr;  // older entry
    std::int32_t depth = 0;      // 0 for a chain's first entry, then counting up
    std::string text;            // "[depth] err=code text=message\n" + the previous text
    std::string message;
    std::int32_t code = 0;
    std::uint32_t argument = 0;  // the source number
};

struct ThreadErrorState {
    std::int32_t lastError = 0;
    ErrorEntry* chain = nullptr;  // newest entry
};

}  // namespace Quillmar

namespace Quillmar::Error {

inline constexpr int kMaxChainEntries = 16;
// Longest chain text, terminator included.
inline constexpr std::size_t kMaxTextBytes = 4096;
inline constexpr const char* kChainTextFormat = "[%d] err=%d text=%s\n%s";

// The calling thread's state, made on first use and freed with the thread.
ThreadErrorState& GetThreadState();
std::int32_t GetLastError();
void SetLastError(std::int32_t code);

// Adds an entry to the calling thread's chain; the last error code is left
// alone. A null message is an empty one. Returns the head, whose address stays
// the same across pushes.
ErrorEntry* Push(std::int32_t code, std::string_view message, std::uint32_t argument);
ErrorEntry* Push(std::int32_t code, const char* message, std::uint32_t argument);

// Builds a new head on `chain` and returns it (the chain unchanged when memory
// runs out).
ErrorEntry* FormatEntry(ErrorEntry* chain, std::int32_t code, std::string_view message, std::uint32_t argument);
// Installs `chain` as the calling thread's chain, freeing the old one when it differs.
void SwapChain(ErrorEntry* chain);
// Frees the entry and every older one.
void FreeChain(ErrorEntry* chain);

}  // namespace Quillmar::Error
