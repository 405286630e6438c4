/*
 * Keeps the condition codes free of duplicates and ordered by severity, so that the gravest come
 * first for whoever reads the list.
 */
#include "common/status/DownloadConditions.h"

#include <algorithm>

namespace Download {

int DownloadConditions::Severity(std::int32_t code) {
    switch (code) {
    case 0: return 1;
    case 8:
    case 12:
    case 13:
    case 15: return 3;
    default: return 2;
    }
}

bool DownloadConditions::Contains(std::int32_t code) const {
    return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

void DownloadConditions::Add(std::int32_t code) {
    if (Contains(code)) return;
    codes_.push_back(code);
    // Stability keeps insertion order within one severity: adding 2, 13, 4 gives 13, 2, 4.
    std::stable_sort(codes_.begin(), codes_.end(),
                     [](std::int32_t a, std::int32_t b) { return Severity(a) > Severity(b); });
}

void DownloadConditions::Remove(std::int32_t code) {
    auto it = std::find(codes_.begin(), codes_.end(), code);
    if (it != codes_.end()) codes_.erase(it);
}

int DownloadConditions::Classify() const {
    if (codes_.empty()) return 1;
    for (std::int32_t code : codes_) {
        if (Severity(code) == 3) return 3;
    }
    // Any non-empty list without a severe code lands here, even one holding just code 0.
    return 2;
}

}  // namespace Download
