// The ".part" journal reader over arbitrary journals: opening keeps records
// that lie inside the entry, and reads of the kept bytes stay in bounds.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/LooseFile.h"

// Writes the input out as the journal beside an entry that the first two bytes size, then opens
// the entry and checks the records and one read over its full length. A refused open ends the run
// quietly.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Quillmar::Torrent::Rasterbar::LooseFile;
    if (size < 2) return 0;
    // Made once per process; the process id keeps parallel runs out of each other's files.
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("quillmar-journal-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    // The low byte comes first and the result is 1 to 65536, so the buffer is never empty.
    const std::int64_t entrySize = (data[0] | data[1] << 8) + 1;
    const std::string path = (folder / "entry").string();
    if (std::FILE* journal = std::fopen((path + ".part").c_str(), "wb")) {
        std::fwrite(data + 2, 1, size - 2, journal);
        std::fclose(journal);
    }

    LooseFile file(path, entrySize);
    if (file.Open(nullptr)) {
        for (const auto& [start, segment] : file.Records())
            if (start < 0 || segment.end <= start || segment.end > entrySize) __builtin_trap();
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(entrySize));
        // Passed as the space available and checked again after the read, which may change it.
        std::uint32_t length = static_cast<std::uint32_t>(entrySize);
        (void)file.Read(0, buffer.data(), length);
        if (length > entrySize) __builtin_trap();
        (void)file.IsFinished();
    }
    return 0;
}
