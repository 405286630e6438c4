/*
 * Gives paths process-wide numbers through one locked table that holds both the spelling a caller
 * used and its normalised form. GetPathId adds missing forms to the table, while FindPathId only
 * looks them up. Both rely on NormalisePath, which works on text alone except for making relative
 * paths absolute.
 */
#include "archive/streaming/PathIds.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "core/file/File.h"

namespace Quillmar::Streaming {

namespace {

struct PathTable {
    std::mutex lock;
    std::map<std::string, std::int32_t, std::less<>> ids;
    std::int32_t next = 1;
};

PathTable& Table() {
    static PathTable table;
    return table;
}

}  // namespace

// Splits at '/' and rebuilds from a stack of parts: "/a/./b//../c/" becomes "/a/c". A ".." with
// nothing left to pop is dropped, so a path cannot climb above its root.
std::string NormalisePath(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text[0] != '/') {
        std::vector<char> absolute(4096);
        if (File::MakeAbsolutePath(text.c_str(), absolute)) text = absolute.data();
        std::replace(text.begin(), text.end(), '\\', '/');
    }
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t slash = std::min(text.find('/', start), text.size());
        const std::string part = text.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string normal = text.empty() || text[0] != '/' ? "" : "/";
    for (std::size_t i = 0; i < parts.size(); ++i) normal += (i > 0 ? "/" : "") + parts[i];
    return normal.empty() ? std::string(path) : normal;
}

std::int32_t GetPathId(std::string_view path) {
    const std::string normal = NormalisePath(path);
    PathTable& table = Table();
    std::lock_guard guard(table.lock);
    auto given = table.ids.find(path);
    auto absolute = table.ids.find(normal);
    // The caller's own spelling wins over the normalised form; 0 can mean "none" because the
    // counter starts at 1.
    std::int32_t id = given != table.ids.end() ? given->second : absolute != table.ids.end() ? absolute->second : 0;
    if (id == 0) id = table.next++;
    // emplace leaves existing keys alone, so a spelling keeps its first number.
    table.ids.emplace(std::string(path), id);
    table.ids.emplace(normal, id);
    return id;
}

std::int32_t FindPathId(std::string_view path) {
    PathTable& table = Table();
    {
        std::lock_guard guard(table.lock);
        const auto given = table.ids.find(path);
        if (given != table.ids.end()) return given->second;
    }
    // Normalising happens between the two locked lookups, not under the lock.
    const std::string normal = NormalisePath(path);
    std::lock_guard guard(table.lock);
    const auto absolute = table.ids.find(normal);
    return absolute != table.ids.end() ? absolute->second : 0;
}

}  // namespace Quillmar::Streaming
