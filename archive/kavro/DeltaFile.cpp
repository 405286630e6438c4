/*
 * Presents a stored patch as the content it produces. Open checks the metadata, takes the before
 * and after digests from the patch and opens the base file, but patches nothing yet. The first
 * ReadAt that needs content runs PatchInto, which reads base and patch whole, checks both against
 * their digests, applies the patch and checks the result. Partial reads keep that result in memory
 * for later ones. Raw deltas skip all of this and pass reads to the stored file.
 */
#include "archive/kavro/DeltaFile.h"

#include <cstring>
#include <new>

#include "archive/patch/Patch.h"
#include "core/hash/MD5.h"

namespace Quillmar::Kavro {

namespace {

constexpr std::uint32_t kMetadataSize = 28;
constexpr std::uint32_t kMetadataFlags = 0x80000000;
constexpr std::int32_t kErrorRead = 104;
constexpr std::int32_t kErrorDelta = 131;
// Patches and bases are held whole in memory.
constexpr std::uint64_t kMaxWhole = 1ull << 31;

bool DigestIs(const std::vector<std::uint8_t>& bytes, const std::uint8_t* expected) {
    std::uint8_t actual[16];
    MD5::HashBuffer(actual, bytes.data(), bytes.size());
    return std::memcmp(actual, expected, 16) == 0;
}

// Sizes come from stored data, so a failed allocation is turned into an ordinary false that
// callers report like a read error.
template <typename T>
bool Resize(std::vector<T>& bytes, std::uint64_t size) {
    try {
        bytes.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

std::unique_ptr<OpenFile> DeltaFile::Open(const ArchivePtr& archive, const Kvr::KvrBlock& block,
                                          const std::string& name, std::uint32_t flags) {
    // The constructor is private, out of reach of make_unique, hence the plain new.
    std::unique_ptr<DeltaFile> file(
        new DeltaFile(archive, std::make_unique<ArchivedFile>(*archive, archive, block, name, flags)));
    // Returns before any metadata is read, so a raw delta opens even when its contents would not
    // pass as a patch, and its base is never looked for.
    if (archive->flags & kArchiveRawDeltas) {
        file->raw_ = true;
        return file;
    }
    if (!file->ReadMetadata()) return nullptr;
    // OpenBase has already set the last error; the push here only adds to the error texts.
    if (!file->OpenBase(flags)) {
        PushError(kErrorDelta, "%s - InitializeDeltaData error", "System_Kavro::delta_open");
        return nullptr;
    }
    return file;
}

// A raw delta, or one whose open failed before the base was found, arrives here with base_ still
// 0.
DeltaFile::~DeltaFile() { KFileCloseFile(base_); }

bool DeltaFile::ReadMetadata() {
    std::uint8_t metadata[kMetadataSize];
    if (stored_->Size() < kMetadataSize) {
        // The fields run to byte 28: anything shorter is incomplete.
        SetLastError(kErrorRead);
        PushError(kErrorRead, "%s - read incomplete %d", "System_Kavro::ReadAndInitializeMetadata",
                  static_cast<int>(stored_->Size()));
        return false;
    }
    if (!stored_->ReadAt(0, metadata, kMetadataSize)) {
        SetLastError(kErrorRead);
        PushError(kErrorRead, "%s - fail in Read", "System_Kavro::ReadAndInitializeMetadata");
        return false;
    }
    const std::uint32_t length = Kvr::Read32(metadata);
    const std::uint32_t flags = Kvr::Read32(metadata + 4);
    if (metadata[2] != 0 || flags != kMetadataFlags) {
        SetLastError(kErrorDelta);
        PushError(kErrorDelta, "%s - meta corrupted %u %d", "System_Kavro::ReadAndInitializeMetadata", length,
                  static_cast<int>(flags));
        return false;
    }
    patchedSize_ = Kvr::Read32(metadata + 8);
    std::memcpy(patchDigest_.data(), metadata + 12, 16);
    // ReadAt takes an empty applied_ to mean "not patched yet", which works only because a patched
    // size of 0 is refused here.
    if (patchedSize_ == 0) {
        SetLastError(kErrorInvalidArgument);
        PushError(kErrorInvalidArgument, "%s - m_deltaSize is 0", "System_Kavro::DeltaData::AdjustHandleBlockEntry");
        return false;
    }
    return true;
}

// The subtraction cannot go below zero, because ReadMetadata has refused files shorter than the
// metadata. A stored file of 1000 bytes gives a patch of 972.
bool DeltaFile::ReadPatchBytes(std::vector<std::uint8_t>& patch) {
    const std::uint64_t size = stored_->Size() - kMetadataSize;
    return size <= kMaxWhole && Resize(patch, size) &&
           stored_->ReadAt(kMetadataSize, patch.data(), static_cast<std::uint32_t>(size));
}

// Reads the whole patch only for its two digests and lets it go again; PatchInto reads it afresh
// when content is wanted. The patch's own MD5 is not checked until then.
bool DeltaFile::OpenBase(std::uint32_t flags) {
    std::vector<std::uint8_t> patch;
    if (!ReadPatchBytes(patch) || !Patch::ReadDigests(patch, md5Before_, md5After_) ||
        std::memcmp(md5Before_, md5After_, 16) == 0) {
        // A patch whose result is its base patches nothing.
        SetLastError(kErrorDelta);
        return false;
    }
    // The base: the same name, only in the archives after this one, with the
    // digest the patch was made from.
    Kvr::Digest expected;
    std::memcpy(expected.data(), md5Before_, 16);
    KvrFileHandle base = 0;
    const std::uint32_t baseFlags = (flags & ~(kFileLoose | kFileLooseLastComponent)) | kFileAfterArchive;
    if (KFileOpenFileEx(archive_->id, stored_->Name().c_str(), &expected, baseFlags, base) == 0) {
        SetLastError(kErrorUnusable);
        PushError(kErrorUnusable, "%s - fail to open ", "System_Kavro::DeltaData::OpenSrcFile");
        return false;
    }
    // Set only on success, and from here on owned by this object, whose destructor closes it.
    base_ = base;
    return true;
}

// Fills base with the whole base file and accepts it only when the read is complete and its MD5 is
// the one the patch was made from. If the base is itself a delta, this read patches it in turn.
bool DeltaFile::ReadSource(std::vector<std::uint8_t>& base) {
    const std::uint64_t size = KFileGetFileSize(base_);
    // One more read after a failure, as after a repair.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint32_t read = 0;
        if (size <= kMaxWhole && Resize(base, size) && KFileSetPosition(base_, 0) &&
            KFileReadFile(base_, base.data(), static_cast<std::uint32_t>(size), &read) && read == size &&
            DigestIs(base, md5Before_))
            return true;
        PushError(kErrorRead, "%s - Read source error %u", "System_Kavro::DeltaData::ReadSource",
                  static_cast<unsigned>(size));
    }
    return false;
}

// Leaves nothing behind in the object, so each call reads base and patch again. Output is written
// before the final digest check, so after a false return its bytes must not be used.
bool DeltaFile::PatchInto(std::uint8_t* output) {
    std::vector<std::uint8_t> base;
    if (!ReadSource(base)) return false;
    std::vector<std::uint8_t> patch;
    bool read = false;
    for (int attempt = 0; attempt < 2 && !read; ++attempt) {
        read = ReadPatchBytes(patch) && DigestIs(patch, patchDigest_.data());
        if (!read)
            PushError(kErrorRead, "%s - Read delta error %lld %u", "System_Kavro::DeltaData::PatchLevel",
                      static_cast<long long>(StoredOffset()), static_cast<unsigned>(patch.size()));
    }
    if (!read) return false;
    std::string message;
    const auto parsed = Patch::ReadPatch(
        Patch::PatchBuffer::OverMemory(patch.data(), static_cast<std::uint32_t>(patch.size())), message);
    // The patch's own result size must agree with the metadata, since output has room for exactly
    // patchedSize_ bytes.
    if (parsed == nullptr || parsed->GetSizeAfter() != patchedSize_ ||
        !parsed->Apply(base.data(), base.size(), output, patchedSize_)) {
        PushError(kErrorDelta, "%s - PatchLevel error", "System_Kavro::DeltaData::PatchIntoBuffer");
        return false;
    }
    std::uint8_t actual[16];
    MD5::HashBuffer(actual, output, patchedSize_);
    if (std::memcmp(actual, md5After_, 16) != 0) {
        PushError(kErrorDelta, "%s - PatchLevel error", "System_Kavro::DeltaData::PatchIntoBuffer");
        return false;
    }
    return true;
}

// The caller keeps position + count within Size(); the copy below does not check it. With a
// patched size of 5000, reading 100 bytes at 0 builds all 5000 in applied_, and a later read of
// the full 5000 is copied from there. If the full read comes first, it goes through PatchInto and
// caches nothing.
bool DeltaFile::ReadAt(std::uint64_t position, std::uint8_t* buffer, std::uint32_t count) {
    if (raw_) return stored_->ReadAt(position, buffer, count);
    if (count == 0) return true;
    // The whole content in one read patches straight into the caller's buffer.
    if (applied_.empty() && position == 0 && count == patchedSize_) return PatchInto(buffer);
    if (applied_.empty()) {
        if (!Resize(applied_, patchedSize_) || !PatchInto(applied_.data())) {
            PushError(kErrorDelta, "%s - PatchIntoAppliedBuffer error %lld %d %llu", "System_Kavro::DeltaData::Read",
                      static_cast<long long>(position), static_cast<int>(count),
                      static_cast<unsigned long long>(patchedSize_));
            // Emptied again, so that the next read retries the patch instead of copying unfinished
            // bytes.
            applied_.clear();
            return false;
        }
    }
    std::memcpy(buffer, applied_.data() + position, count);
    return true;
}

}  // namespace Quillmar::Kavro
