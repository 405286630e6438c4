/*
 * Turns a path into a byte stream over a file on disk. The opener gets an owned handle, asks once
 * for its size and hands both to the stream, whose calls go to the file layer with explicit
 * positions, so reads and writes need no seek before them.
 */
#include "archive/kavro/ArchiveStream.h"

#include "core/file/File.h"
#include "core/file/FileHandlePtr.h"

namespace Quillmar::Kavro {

namespace {

class FileStream final : public ArchiveStream {
public:
    FileStream(File::FileHandlePtr file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t length) override {
        return File::ReadAtExact(file_.get(), buffer, static_cast<std::int64_t>(position), length);
    }
    bool WriteAt(std::uint64_t position, const void* data, std::uint32_t length) override {
        return File::WriteAtBuffer(file_.get(), data, static_cast<std::int64_t>(position), length);
    }
    bool SetSize(std::uint64_t size) override {
        return File::SetEndOfFile(file_.get(), static_cast<std::int64_t>(size), 0);
    }
    bool Flush() override { return File::Flush(file_.get()); }

private:
    File::FileHandlePtr file_;
    // The size found at opening; WriteAt and SetSize do not change it.
    std::uint64_t size_;
};

}  // namespace

// A missing file gives null rather than a new one, since the mode opens existing files only.
std::unique_ptr<ArchiveStream> OpenFileStream(const std::string& path, bool writable) {
    constexpr FileOpenMode::Bits kMode = FileOpenMode::kRead | FileOpenMode::kShareRead | FileOpenMode::kOpenExisting;
    File::FileHandlePtr file = File::OpenOwned(path.c_str(), writable ? kMode | FileOpenMode::kWrite : kMode);
    if (file == nullptr) return nullptr;
    const FileInfo* info = File::GetHandleInfo(file.get());
    // Absent info or a negative size counts as 0; a negative value cast to unsigned would become
    // an enormous length.
    const std::uint64_t size = info != nullptr && info->size > 0 ? static_cast<std::uint64_t>(info->size) : 0;
    return std::make_unique<FileStream>(std::move(file), size);
}

}  // namespace Quillmar::Kavro
