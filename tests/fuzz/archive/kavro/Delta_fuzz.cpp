// Delta files read through the archive library: the stored metadata, the
// patch's chunks and its transform applied onto a base in a later archive.
// The first byte chooses how much of the input the harness makes valid, so
// that the patch reaches the transform: bit 0 writes the 28 metadata bytes
// (the patched size from the next two bytes and the patch's digest), bit 1
// puts the base's digest where a "MD5_" chunk after a "PTCH" chunk holds it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/kavro/Kavro.h"
#include "archive/kvrpack/KvrPack.h"
#include "core/hash/MD5.h"

namespace {

using namespace Quillmar;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kName = "file";

Kvr::Digest DigestOf(const Bytes& bytes) {
    Kvr::Digest digest;
    MD5::HashBuffer(digest, bytes.data(), bytes.size());
    return digest;
}

const Bytes& Base() {
    static const Bytes base = [] {
        Bytes bytes(3000);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
        return bytes;
    }();
    return base;
}

// The archive as a memory file; its path, or empty.
std::string MemoryFile(const Bytes& bytes, int& fd) {
    fd = memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) return {};
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {};
    return "/proc/self/fd/" + std::to_string(fd);
}

Bytes ArchiveWith(const Bytes& stored, bool patchFile, const Kvr::Digest& recorded) {
    Kvr::Pack::ArchiveSpec spec;
    spec.attributeFlags = 5;
    Kvr::Pack::FileSpec file{kName, stored};
    file.storage = Kvr::Pack::Storage::kWhole;
    file.patchFile = patchFile;
    file.recordedMD5 = recorded;
    spec.files = {file};
    return Kvr::Pack::Build(spec).Flatten();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t options = data[0];
    Bytes patch(data + 3, data + size);
    if ((options & 2) && patch.size() >= 56) {
        const Kvr::Digest base = DigestOf(Base());
        std::copy(base.begin(), base.end(), patch.begin() + 24);
    }
    Bytes stored;
    if (options & 1) {
        const std::uint32_t patched = data[1] | data[2] << 8;
        const std::uint8_t head[12] = {
            28, 0, 0, 0, 0, 0, 0, 0x80, static_cast<std::uint8_t>(patched), static_cast<std::uint8_t>(patched >> 8),
            0,  0};
        stored.assign(head, head + 12);
        const Kvr::Digest digest = DigestOf(patch);
        stored.insert(stored.end(), digest.begin(), digest.end());
        stored.insert(stored.end(), patch.begin(), patch.end());
    } else {
        stored.assign(data + 1, data + size);
    }

    int baseFd = -1, deltaFd = -1;
    const std::string basePath = MemoryFile(ArchiveWith(Base(), false, DigestOf(Base())), baseFd);
    const std::string deltaPath = MemoryFile(ArchiveWith(stored, true, Kvr::Digest{}), deltaFd);
    Kavro::KvrArchiveHandle base = 0, delta = 0;
    if (!basePath.empty() && !deltaPath.empty() && Kavro::KFileOpenArchive(basePath.c_str(), 0, 0, base) &&
        Kavro::KFileOpenArchive(deltaPath.c_str(), 1, 0, delta)) {
        Kavro::KvrFileHandle file = 0;
        if (Kavro::KFileOpenFileEx(delta, kName, nullptr, 0, file) == 1) {
            if (Kavro::KFileGetFileSize(file) <= (1u << 20)) {
                Bytes content(Kavro::KFileGetFileSize(file));
                std::uint32_t read = 0;
                Kavro::KFileReadFile(file, content.data(), static_cast<std::uint32_t>(content.size()), &read);
                std::uint8_t piece[100];
                Kavro::KFileSetPosition(file, 17);
                Kavro::KFileReadFile(file, piece, sizeof piece, &read);
                if (read > sizeof piece) __builtin_trap();
            }
            Kavro::KFileCloseFile(file);
        }
    }
    Kavro::KFileCloseArchive(delta);
    Kavro::KFileCloseArchive(base);
    if (baseFd >= 0) close(baseFd);
    if (deltaFd >= 0) close(deltaFd);
    return 0;
}
