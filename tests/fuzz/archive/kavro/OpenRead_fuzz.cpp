// Whole-archive opening and reading through the archive library: the header
// search over the whole file, the tables, the lookups and every file read,
// with sector checksums and chunk digests, through the block cache and with
// bad sectors collected too. An input whose first byte is odd
// is a recipe for our writer (an archive behind a few bytes, with damaged
// bytes flipped in); an even one is the file as it is.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/kavro/Kavro.h"
#include "archive/kvrpack/KvrPack.h"

namespace {

using namespace Quillmar;
using Bytes = std::vector<std::uint8_t>;

Bytes Recipe(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return {};
    const std::uint8_t options = data[0], more = data[1];
    const std::size_t contentSize = std::min<std::size_t>(size - 4, data[2] * 32u);
    Kvr::Pack::ArchiveSpec spec;
    spec.version = options & 0x2 ? 3 : (options >> 2) & 1;
    spec.sectorShift = 0;
    spec.compressTables = options & 0x8;
    spec.extendedTable = spec.version > 0 && (options & 0x10);
    spec.rawChunkSize = spec.version == 3 && (options & 0x20) ? 200 : 0;
    spec.attributeFlags = options & 0x40 ? 15 : 0;
    spec.prefix = Bytes(data[3] * 8u, 0x90);
    const Bytes content(data + 4, data + 4 + contentSize);
    for (int i = 0; i < 3; ++i) {
        Kvr::Pack::FileSpec file{"f" + std::to_string(i), content};
        file.storage = static_cast<Kvr::Pack::Storage>((more >> (2 * i)) % 3);
        file.encipher = more & 0x40;
        file.adjustKey = more & 0x80;
        file.checksums = static_cast<Kvr::Pack::Checksums>((more + i) % 3);
        file.methods = {{static_cast<std::uint8_t>(i == 0 ? 0x02 : i == 1 ? 0x22 : 0x10), 0}};
        spec.files.push_back(file);
    }
    Bytes archive = Kvr::Pack::Build(spec).Flatten();
    for (std::size_t i = 4 + contentSize; i + 2 < size; i += 3)
        archive[(data[i] | data[i + 1] << 8) % archive.size()] ^= data[i + 2];
    return archive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Bytes file = (data[0] & 1) ? Recipe(data + 1, size - 1) : Bytes(data + 1, data + size);
    const int fd = memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (!file.empty() && write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (std::uint32_t flags :
         {0u, Kavro::kArchiveKeepSearching | Kavro::kArchiveLoadTables | Kavro::kArchiveBlockCache}) {
        Kavro::KvrArchiveHandle archive = 0;
        if (!Kavro::KFileOpenArchive(path.c_str(), 0, flags, archive)) continue;
        for (const char* name : {"f0", "f1", "f2", "(listfile)", "(attributes)"}) {
            // A file's size is the block table's word: up to 4 GiB may be
            // allocated for it by design, more than a fuzz run may take.
            Kavro::KvrFileHandle probe = 0;
            if (Kavro::KFileOpenFileEx(archive, name, nullptr, 0, probe) == 0) continue;
            const std::uint64_t fileSize = Kavro::KFileGetFileSize(probe);
            Kavro::KFileCloseFile(probe);
            if (fileSize > (16u << 20)) continue;
            void* buffer = nullptr;
            std::uint32_t length = 0;
            if (Kavro::KFileLoadFile(archive, name, buffer, &length, 1, Kavro::kFileAllowNotRecorded))
                Kavro::KFileUnloadFile(buffer);
            if (Kavro::KFileLoadFile(archive, name, buffer, &length, 0, Kavro::kFileCollectBadSectors))
                Kavro::KFileUnloadFile(buffer);
            Kavro::KvrFileHandle handle = 0;
            if (Kavro::KFileOpenFileEx(archive, name, nullptr, 0, handle) == 1) {
                std::uint8_t piece[700];
                std::uint32_t read = 0;
                Kavro::KFileSetPosition(handle, 300);
                Kavro::KFileReadFile(handle, piece, sizeof piece, &read);
                if (read > sizeof piece) __builtin_trap();
                Kavro::KFileCloseFile(handle);
            }
        }
        Kavro::KFileCloseArchive(archive);
    }
    close(fd);
    return 0;
}
