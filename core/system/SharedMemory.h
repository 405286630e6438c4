#pragma once
// Named shared memory for one file path and size: every process that opens
// the same path with the same size maps the same bytes.
//
// The object lives as long as some process has it open. The last Close
// removes it, and an object left behind by a process that died without
// closing is never served as it stands: the next opener finds no live user,
// empties it and reports it as created, so users always initialise it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Quillmar {

class SharedMemory {
public:
    enum class OpenResult : int {
        Failed = 0,
        Created = 1,         // new, or recycled from a dead run: zero-filled
        OpenedExisting = 2,  // another live user has it open
    };

    // 32 hexadecimal characters and the terminator.
    static constexpr std::size_t kObjectNameSize = 33;

    // The object name of a path and size: the MD5 of the path, with every
    // separator written as '\', followed by the size in decimal, as 32
    // upper-case hexadecimal characters. Case is kept, since two names that
    // differ only in case are two files here.
    static bool MakeObjectName(std::string_view path, std::uint32_t size, std::span<char, kObjectNameSize> output);

    // Opens or creates the object of path and size, read-write, of exactly
    // size bytes, and maps the whole of it. out is null unless it succeeds.
    // The object is made with mode 0600; an existing one that belongs to
    // another user, or has another size, is refused.
    static OpenResult Open(std::string_view path, std::uint32_t size, std::unique_ptr<SharedMemory>& out);

    // Unmaps the view, leaves the object (removing it when no other user is
    // left) and frees the record; out is null afterwards.
    static void Close(std::unique_ptr<SharedMemory>& memory);

    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    const std::string& Path() const { return path_; }
    std::uint32_t Size() const { return size_; }
    void* View() const { return view_; }
    std::span<std::byte> Bytes() const { return {static_cast<std::byte*>(view_), size_}; }

private:
    SharedMemory(std::string_view path, std::uint32_t size, std::string objectName);
    OpenResult Attach();
    void Release();

    std::string path_;
    std::uint32_t size_ = 0;
    std::string objectName_;  // "/" and the object name
    int handle_ = -1;
    bool joined_ = false;  // holds a user's claim on the object
    void* view_ = nullptr;
};

}  // namespace Quillmar
