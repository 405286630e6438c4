/*
 * Decodes the description into a tree of nodes, refuses it when a name that becomes a path is not
 * a single plain element, and only then copies the added keys out. The nodes point into the
 * caller's bytes, while the results hold their own strings. The key helpers turn an absent or
 * wrongly typed value into a default, so a bad optional key does not fail the parse; broken
 * structure or an unsafe name does.
 */
#include "engine/torrentkeys/DescriptionKeys.h"

#include "engine/torrentkeys/ContainedPath.h"
#include "engine/torrentkeys/TextEncoding.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/error_code.hpp>

#include <limits>

namespace Quillmar::Engine {
namespace {

using Node = lt::bdecode_node;

std::string_view View(lt::string_view text) { return {text.data(), text.size()}; }

std::string StringKey(const Node& dict, const char* key) {
    const Node value = dict.dict_find_string(key);
    return value ? std::string(value.string_value()) : std::string();
}

std::string TextKey(const Node& dict, const char* key) {
    std::string text = StringKey(dict, key);
    RepairUtf8(text);
    return text;
}

std::int32_t Int32Key(const Node& dict, const char* key, std::int32_t fallback) {
    const Node value = dict.dict_find_int(key);
    if (!value) return fallback;
    const std::int64_t number = value.int_value();
    // The range is tested before narrowing: 4294967297 would otherwise wrap to 1, and gives the
    // fallback instead.
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        return fallback;
    return std::int32_t(number);
}

FileKeys ReadFileKeys(const Node& entry) {
    FileKeys keys;
    if (const Node list = entry.dict_find_list("priorities")) {
        for (int i = 0; i < list.list_size(); ++i) {
            const Node element = list.list_at(i);
            // An element that is no integer becomes 0 rather than being skipped, so the later ones
            // keep their positions.
            keys.priorities.push_back(element.type() == Node::int_t ? element.int_value() : 0);
        }
    }
    if (const Node list = entry.dict_find_list("tags")) {
        for (int i = 0; i < list.list_size(); ++i) keys.tags.emplace_back(list.list_string_value_at(i));
    }
    keys.type = StringKey(entry, "type");
    // These fallbacks equal the defaults of FileKeys, so an entry without the keys looks the same
    // as one that is no dictionary.
    keys.streamVersion = Int32Key(entry, "streamVersion", 0);
    keys.priorityVersion = Int32Key(entry, "priorityVersion", -1);
    return keys;
}

// n separators give n + 1 parts: "a;;b" becomes "a", "" and "b", and an empty text gives one empty
// part.
std::vector<std::string> SplitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// IsContainedRelativePath alone would accept "a/b" as two good parts; a single element must not
// bring in a separator of its own.
bool IsSafePathElement(std::string_view element) {
    return element.find_first_of("/\\") == std::string_view::npos && IsContainedRelativePath(element);
}

// The names of the description that become paths below the destination:
// "name", every element of each file's "path", and the names of a "file tree".
std::optional<std::string> FindUnsafePath(const Node& info) {
    // Either spelling may be the one the library uses, so both must pass; one that is absent or no
    // string is passed over.
    for (const char* key : {"name", "name.utf-8"}) {
        const Node name = info.dict_find_string(key);
        if (name && !IsSafePathElement(View(name.string_value())))
            return "the name \"" + std::string(name.string_value()) + "\"";
    }
    if (const Node files = info.dict_find_list("files")) {
        for (int i = 0; i < files.list_size(); ++i) {
            const Node file = files.list_at(i);
            if (file.type() != Node::dict_t) continue;
            for (const char* key : {"path", "path.utf-8"}) {
                const Node path = file.dict_find_list(key);
                if (!path) continue;
                if (path.list_size() == 0) return "an empty path of file " + std::to_string(i);
                for (int j = 0; j < path.list_size(); ++j) {
                    const Node element = path.list_at(j);
                    if (element.type() != Node::string_t || !IsSafePathElement(View(element.string_value())))
                        return "a path element of file " + std::to_string(i);
                }
            }
        }
    }
    // In a file tree every key is one path element; the empty key holds a file's own entry.
    std::vector<Node> pending;
    // An explicit stack takes the place of recursion, so deep nesting does not use up the call
    // stack.
    if (const Node tree = info.dict_find_dict("file tree")) pending.push_back(tree);
    while (!pending.empty()) {
        const Node dict = pending.back();
        pending.pop_back();
        for (int i = 0; i < dict.dict_size(); ++i) {
            const auto [key, value] = dict.dict_at(i);
            if (key.empty()) continue;
            if (!IsSafePathElement(View(key))) return "the file tree name \"" + std::string(key) + "\"";
            if (value.type() == Node::dict_t) pending.push_back(value);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<DescriptionKeys> ParseDescriptionKeys(std::span<const char> description, std::string& error) {
    lt::error_code code;
    const Node root = lt::bdecode({description.data(), std::ptrdiff_t(description.size())}, code);
    if (code || root.type() != Node::dict_t) {
        error = code ? "it is not valid bencoding (" + code.message() + ")" : "it is not a dictionary";
        return std::nullopt;
    }
    const Node info = root.dict_find_dict("info");
    if (!info) {
        error = "it has no info dictionary";
        return std::nullopt;
    }
    if (const auto unsafe = FindUnsafePath(info)) {
        error = *unsafe + " would leave the destination folder";
        return std::nullopt;
    }

    DescriptionKeys keys;
    if (const Node direct = root.dict_find_string("direct download")) {
        keys.directDownloadUrls = SplitKeepingEmpty(View(direct.string_value()), ';');
        // The URLs stay as written while the seeds get the encoded form, in the same order; their
        // headers stay empty until SetDescriptionCookie adds to them.
        for (const std::string& url : keys.directDownloadUrls) keys.directSeeds.push_back({MaybeUrlEncode(url), {}});
    }
    keys.downloadLabel = TextKey(root, "download label");
    keys.locale = TextKey(root, "locale");
    keys.launchTarget = TextKey(root, "launch target");
    keys.macLaunchTarget = TextKey(root, "mac launch target");
    keys.downloadType = Int32Key(root, "download type", 0);
    keys.choosePath = Int32Key(root, "choose path", 0);
    keys.autolaunch = Int32Key(root, "autolaunch", -2);
    // Taken as raw bytes, without the UTF-8 repair, which could alter a key.
    keys.encryptionKey = StringKey(info, "encryption-key");

    if (const Node files = info.dict_find_list("files")) {
        for (int i = 0; i < files.list_size(); ++i) {
            const Node file = files.list_at(i);
            // An entry that is no dictionary still gets default keys, so that the position here
            // stays the file index.
            keys.files.push_back(file.type() == Node::dict_t ? ReadFileKeys(file) : FileKeys{});
        }
    } else if (info.dict_find_int("length")) {
        keys.files.push_back(ReadFileKeys(info));
    }
    // When info has neither "files" nor "length", as with a file tree alone, files is still empty
    // here and ParseDownloadDescription fills it with defaults.
    return keys;
}

}  // namespace Quillmar::Engine
