/*
 * Keeps the registered window classes in a process-wide list guarded by its own mutex.
 * RegisterWindowClass adds a name once and FindWindowClass searches the list in order; both
 * compare through SameName, so "Edit" and "EDIT" are one class.
 */
#include "platform/window/WindowClass.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Quillmar::Win {
namespace {

struct ClassRegistry {
    std::mutex mutex;
    std::vector<std::pair<std::string, WindowProc>> classes;
};

ClassRegistry& Registry() {
    static ClassRegistry registry;
    return registry;
}

// Folds A to Z alone, byte by byte and regardless of the locale, so non-ASCII bytes must match
// exactly.
bool SameName(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

bool RegisterWindowClass(std::string_view name, WindowProc procedure) {
    if (name.empty() || !procedure) return false;
    ClassRegistry& registry = Registry();
    // The search and the insertion share one lock, so two threads cannot both register the same
    // name.
    std::lock_guard lock(registry.mutex);
    for (const auto& entry : registry.classes) {
        if (SameName(entry.first, name)) return false;
    }
    registry.classes.emplace_back(std::string(name), procedure);
    return true;
}

WindowProc FindWindowClass(std::string_view name) {
    ClassRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    for (const auto& entry : registry.classes) {
        if (SameName(entry.first, name)) return entry.second;
    }
    return nullptr;
}

}  // namespace Quillmar::Win
