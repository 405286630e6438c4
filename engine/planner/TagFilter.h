#pragma once
// The set of tags the application accepts. A file entry is accepted when
// every one of its tags is in the set. The launcher's tags and the game
// probe fill it from their own threads while the download manager and the
// storage read it, so every operation takes the filter's lock.

#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace Quillmar::Engine {

class TagFilter {
public:
    TagFilter() = default;
    TagFilter(const TagFilter& other);
    TagFilter& operator=(const TagFilter& other);

    void Add(std::string_view tag);
    void AddAll(std::span<const std::string> tags);
    // Exact, case-sensitive comparison; an empty list is accepted.
    bool AcceptsAll(std::span<const std::string> tags) const;
    // The tags accepted now, for a reader that must not see later changes.
    std::set<std::string, std::less<>> Snapshot() const;

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> accepted_;
};

}  // namespace Quillmar::Engine
