#pragma once
// A game configuration file: lines of SET, a name and a value in double
// quotes. Lines of any other form are skipped when read and not written back.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

namespace Quillmar::App::KBX {

class KBXFile {
public:
    KBXFile() = default;
    explicit KBXFile(std::string path) : path_(std::move(path)) {}

    // Reads the file at the path (remembered for later saves): every SET line
    // gives one value. False when the file cannot be read; the values are
    // then empty and the file counts as loaded.
    bool Load(const std::string& path);
    // The value of the name; empty when absent. Loads the file at the
    // remembered path first when it was not loaded.
    std::string GetValue(std::string_view name);
    // Stores the value; a change marks the file dirty when asked and is saved
    // at once unless a hold is in place.
    void SetValue(std::string_view name, std::string_view value, bool makeDirty = true);
    // Holds back saves until the matching Release.
    void Hold() { ++holdCount_; }
    // Ends a hold; the last one saves.
    void Release();
    // Writes every value in name order when the file is dirty, replacing the
    // file as a whole. False when the file cannot be written; it stays dirty.
    bool Save();

    // The bytes up to the next "\n" (which is not part of the line; a "\r"
    // stays). False at the end of the file with nothing read.
    static bool ReadLine(std::FILE* file, std::string& line);
    // The name and value of a SET line; false for any other line.
    static bool ParseLine(std::string_view line, std::string& name, std::string& value);

    bool IsDirty() const { return dirty_; }
    bool IsLoaded() const { return loaded_; }
    const std::map<std::string, std::string, std::less<>>& Values() const { return values_; }

private:
    bool dirty_ = false;
    bool loaded_ = false;
    std::map<std::string, std::string, std::less<>> values_;
    std::int32_t holdCount_ = 0;
    std::string path_;
};

}  // namespace Quillmar::App::KBX
