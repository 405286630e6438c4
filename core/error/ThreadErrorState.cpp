/*
 * Keeps a last error code and a chain of error entries, newest first, for each thread.
 * GetThreadState makes the state on first use, and DeleteState frees it with its chain. Push
 * builds an entry from the new message and the previous head's text, then drops the oldest beyond
 * the cap; it leaves the last error code alone.
 */
#include "core/error/ThreadErrorState.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "core/thread/ThreadLocalStorage.h"

namespace Quillmar::Error {

namespace {

constinit ThreadLocalSlot stateSlot;

void* NewState(void*) { return new ThreadErrorState; }

void DeleteState(void* value) {
    auto* state = static_cast<ThreadErrorState*>(value);
    FreeChain(state->chain);
    delete state;
}

std::string FormatChainText(std::int32_t depth, std::int32_t code, const std::string& message,
                            const std::string& previous) {
    // Each text is built from the one before it, so without the cap it would grow with every push.
    const std::size_t capacity = std::min(message.size() + previous.size() + 101, kMaxTextBytes);
    std::string text(capacity, '\0');
    const int written =
        std::snprintf(text.data(), capacity, kChainTextFormat, depth, code, message.c_str(), previous.c_str());
    // snprintf returns the length it wanted, or a negative value on failure. With a capacity of
    // 200, 250 becomes 199 and -1 becomes 0.
    text.resize(std::min(static_cast<std::size_t>(std::max(written, 0)), capacity - 1));
    return text;
}

void SwapContents(ErrorEntry& a, ErrorEntry& b) {
    std::swap(a.next, b.next);
    std::swap(a.depth, b.depth);
    std::swap(a.text, b.text);
    std::swap(a.message, b.message);
    std::swap(a.code, b.code);
    std::swap(a.argument, b.argument);
}

// Frees the oldest entries beyond the cap.
void TrimChain(ErrorEntry* head) {
    ErrorEntry* entry = head;
    // Stops on the last entry to keep: with a cap of 3, on the third. A shorter chain runs out
    // first and stays whole.
    for (int kept = 1; entry && kept < kMaxChainEntries; ++kept) entry = entry->next;
    if (!entry) return;
    FreeChain(entry->next);
    entry->next = nullptr;
}

}  // namespace

ThreadErrorState& GetThreadState() {
    return *static_cast<ThreadErrorState*>(ThreadLocalStorage::GetOrCreate(stateSlot, NewState, nullptr, DeleteState));
}

std::int32_t GetLastError() { return GetThreadState().lastError; }

void SetLastError(std::int32_t code) { GetThreadState().lastError = code; }

ErrorEntry* FormatEntry(ErrorEntry* chain, std::int32_t code, std::string_view message, std::uint32_t argument) {
    ErrorEntry* entry = nullptr;
    try {
        entry = new ErrorEntry;
        entry->depth = chain ? chain->depth + 1 : 0;
        entry->message = message;
        entry->text = FormatChainText(entry->depth, code, entry->message, chain ? chain->text : std::string());
        entry->code = code;
        entry->argument = argument;
    } catch (const std::bad_alloc&) {
        // The chain has not been touched yet, so running out of memory loses only the new message.
        delete entry;
        return chain;
    }
    if (!chain) return entry;

    // The head keeps its address: it takes the new contents, and the new
    // entry takes the old head's contents and sits right behind it.
    SwapContents(*chain, *entry);
    // The swap already gave the entry the old head's link to the rest; only this link is missing.
    chain->next = entry;
    TrimChain(chain);
    return chain;
}

ErrorEntry* Push(std::int32_t code, std::string_view message, std::uint32_t argument) {
    ThreadErrorState& state = GetThreadState();
    state.chain = FormatEntry(state.chain, code, message, argument);
    return state.chain;
}

ErrorEntry* Push(std::int32_t code, const char* message, std::uint32_t argument) {
    return Push(code, message ? std::string_view(message) : std::string_view(), argument);
}

void SwapChain(ErrorEntry* chain) {
    ThreadErrorState& state = GetThreadState();
    // Passing the current head again must not free it. Any other chain replaces the old one and is
    // owned by the state from then on.
    if (state.chain != chain) FreeChain(state.chain);
    state.chain = chain;
}

void FreeChain(ErrorEntry* chain) {
    while (chain) delete std::exchange(chain, chain->next);
}

}  // namespace Quillmar::Error
