#pragma once
// One entry of the torrent as the storage keeps it on disk. Every entry with
// a size above 0 has one storage file, chosen by the entry's "type".

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace Quillmar::Torrent::Rasterbar {

// An entry of the torrent: where it lives and the added keys that decide
// its kind.
struct StorageEntry {
    std::string path;  // the save path joined with the entry's relative path
    std::int64_t size = 0;
    std::string type;  // "streaming", "alignment", anything else is loose
    std::vector<std::string> tags;
    std::int32_t streamVersion = 0;
};

// Whether the application accepts an entry with these "tags" (every tag is).
using EntryAcceptance = std::function<bool(std::span<const std::string> tags)>;

enum StorageFileType : int {
    kStorageStreaming = 0,
    kStorageAlignment = 1,
    kStorageLoose = 2,
    kStorageDummy = 3,
};

class StorageFile {
public:
    virtual ~StorageFile() = default;

    // offset: inside the file. length: in, the bytes wanted; out, the bytes
    // moved, which may come back lowered. True when the bytes were moved.
    virtual bool Read(std::int64_t offset, void* buffer, std::uint32_t& length) = 0;
    virtual bool Write(std::int64_t offset, const void* buffer, std::uint32_t& length) = 0;
    // All data present.
    virtual bool IsFinished() = 0;
    virtual std::int64_t GetSize() const = 0;
    virtual const std::string& GetPath() const = 0;
    virtual const std::string& GetName() const = 0;
    virtual bool HasRange(std::int64_t offset, std::int64_t length) = 0;
    virtual int GetType() const = 0;
    // Whether the range is present and passed its piece's hash.
    virtual bool IsVerified(std::int64_t offset, std::int64_t length) { return HasRange(offset, length); }
    // Turns a complete download into its final form. False when that
    // failed; the core thread error says why. lock, when given, is the
    // caller's hold on the storage: long work runs with it released.
    virtual bool Finalize(std::unique_lock<std::mutex>* lock = nullptr) {
        (void)lock;
        return true;
    }
    // Copies bytes of the range that passed their hash to where Finalize
    // puts them, ahead of it, so that Finalize has less left to do. False
    // when that failed (Finalize then copies them itself). lock as for
    // Finalize.
    virtual bool CopyAhead(std::int64_t offset, std::int64_t length, std::unique_lock<std::mutex>* lock = nullptr) {
        (void)offset, (void)length, (void)lock;
        return true;
    }
    // Closes open handles; the next access opens them again.
    virtual void Release() {}
    // Forgets the data of a range that failed its hash, so that it is
    // written again and never taken as present.
    virtual void ClearRange(std::int64_t, std::int64_t) {}
    // Records durably that the range passed its piece's hash: only such
    // data is ever taken as present without being hashed again.
    virtual bool CommitVerified(std::int64_t, std::int64_t) { return true; }
};

// The path and size every kind keeps; the name is the path.
class EntryStorageFile : public StorageFile {
public:
    EntryStorageFile(std::string path, std::int64_t size) : path_(std::move(path)), size_(size) {}

    std::int64_t GetSize() const override { return size_; }
    const std::string& GetPath() const override { return path_; }
    const std::string& GetName() const override { return path_; }

private:
    std::string path_;
    std::int64_t size_;
};

}  // namespace Quillmar::Torrent::Rasterbar
