/*
 * Keeps a set of accepted tags behind a mutex and answers whether a whole tag list is contained in
 * it. Copies are made from a snapshot, so each filter has its own set and its own lock.
 */
#include "engine/planner/TagFilter.h"

#include <algorithm>

namespace Quillmar::Engine {

TagFilter::TagFilter(const TagFilter& other) : accepted_(other.Snapshot()) {}

TagFilter& TagFilter::operator=(const TagFilter& other) {
    if (this == &other) return *this;
    // The snapshot is taken before this filter's lock, so the two locks are never held together
    // and two threads assigning in opposite directions cannot deadlock.
    auto copy = other.Snapshot();
    std::lock_guard lock(mutex_);
    accepted_ = std::move(copy);
    return *this;
}

void TagFilter::Add(std::string_view tag) {
    std::lock_guard lock(mutex_);
    accepted_.emplace(tag);
}

void TagFilter::AddAll(std::span<const std::string> tags) {
    std::lock_guard lock(mutex_);
    accepted_.insert(tags.begin(), tags.end());
}

bool TagFilter::AcceptsAll(std::span<const std::string> tags) const {
    std::lock_guard lock(mutex_);
    return std::all_of(tags.begin(), tags.end(), [this](const std::string& tag) { return accepted_.contains(tag); });
}

std::set<std::string, std::less<>> TagFilter::Snapshot() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

}  // namespace Quillmar::Engine
