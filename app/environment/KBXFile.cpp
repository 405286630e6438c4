/*
 * Keeps the name and value pairs of a configuration file in a sorted map and writes them back as a
 * whole. Load passes each line from ReadLine through ParseLine to SetValue, under a hold and
 * without marking the file dirty, so that reading starts no write. Later changes may set the dirty
 * flag, and Save does nothing while that flag is clear. The flag is cleared only after the new
 * file has taken the old one's name, so a failed save can be tried again.
 */
#include "app/environment/KBXFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/regex/Regex.h"

namespace Quillmar::App::KBX {
namespace {

// The value runs to the last quote of the line.
const std::optional<Text::Regex>& SetLinePattern() {
    // Compiled once, at the first call. If that fails, the optional stays empty and ParseLine
    // turns down every line.
    static const std::optional<Text::Regex> pattern = Text::Regex::Compile(R"re(SET\s+([a-zA-Z]+)\s+"(.*)")re", true);
    return pattern;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool WriteAll(int handle, std::string_view bytes) {
    while (!bytes.empty()) {
        // One write may take only part of the bytes; the loop goes on with the rest.
        const ssize_t written = ::write(handle, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The folder of the file exists afterwards: a plain file in its place is
// removed, missing folders are made with their parents.
bool MakeFolderOf(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    // A bare file name has no folder part, so there is nothing to make.
    if (folder.empty()) return true;
    std::error_code error;
    if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error))
        std::filesystem::remove(folder, error);
    std::filesystem::create_directories(folder, error);
    // Asked afresh, because create_directories also returns false when the folder was already
    // there.
    return std::filesystem::is_directory(folder, error);
}

}  // namespace

bool KBXFile::ReadLine(std::FILE* file, std::string& line) {
    line.clear();
    // An int, so that the byte 0xFF stays distinct from EOF. An empty line still returns true, as
    // does a last line without a newline.
    int c = std::getc(file);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getc(file)) line.push_back(static_cast<char>(c));
    return true;
}

// The line SET Foo "a"b" gives the name Foo and the value a"b. On failure both outputs keep their
// former contents.
bool KBXFile::ParseLine(std::string_view line, std::string& name, std::string& value) {
    const auto& pattern = SetLinePattern();
    std::vector<std::string_view> groups;
    if (!pattern || !pattern->Search(line, groups) || groups.size() < 3) return false;
    name.assign(groups[1]);
    value.assign(groups[2]);
    return true;
}

bool KBXFile::Load(const std::string& path) {
    path_ = path;
    // Changes not yet saved are dropped here. The file counts as loaded even if the open below
    // fails, so GetValue does not try a missing file again at every call.
    values_.clear();
    dirty_ = false;
    loaded_ = true;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    Hold();
    std::string line, name, value;
    while (ReadLine(file.get(), line))
        if (ParseLine(line, name, value)) SetValue(name, value, false);
    Release();
    return true;
}

std::string KBXFile::GetValue(std::string_view name) {
    if (!loaded_) Load(path_);
    const auto found = values_.find(name);
    return found == values_.end() ? std::string() : found->second;
}

void KBXFile::SetValue(std::string_view name, std::string_view value, bool makeDirty) {
    const auto found = values_.find(name);
    // Setting the value it already has neither marks the file dirty nor starts a save.
    if (found != values_.end() && found->second == value) return;
    values_.insert_or_assign(std::string(name), std::string(value));
    if (makeDirty) dirty_ = true;
    if (holdCount_ == 0) Save();
}

// Holds nest: after two calls of Hold, the first Release only lowers the count to 1 and the second
// saves. A Release without a hold does nothing.
void KBXFile::Release() {
    if (holdCount_ > 0 && --holdCount_ == 0) Save();
}

bool KBXFile::Save() {
    if (!dirty_) return true;
    if (path_.empty() || !MakeFolderOf(path_)) return false;
    std::string text;
    for (const auto& [name, value] : values_)
        text.append("SET ").append(name).append(" \"").append(value).append("\"\n");
    // Written beside the file and renamed over it, so that a failed write
    // never leaves a cut file behind.
    const std::string temporary = path_ + ".tmp";
    const int handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (handle < 0) return false;
    // The data is flushed before the rename, so that the final name does not come to stand for
    // contents still unwritten. The close below runs even when the write failed.
    const bool written = WriteAll(handle, text) && ::fsync(handle) == 0;
    const bool closed = ::close(handle) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    dirty_ = false;
    return true;
}

}  // namespace Quillmar::App::KBX
