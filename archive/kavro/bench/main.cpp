// kvrbench: reading speed of archived files against the same bytes read
// from loose files, and against the codec alone, in one run.
//
//   kvrbench [--size-mb N] [--folder DIR]     (default 1024 MiB in the temporary folder)
//
// Builds an archive of 16 MiB files stored in zlib-compressed 4 KiB sectors
// with checksums, and the same files loose; then loads every file through the
// archive library, reads every loose file, and decompresses every stored
// sector in memory. Prints MiB/s of each and the ratios.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/compress/Compress.h"
#include "archive/kavro/Kavro.h"
#include "archive/kvrpack/KvrPack.h"

namespace {

using namespace Quillmar;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kFileSize = 16u << 20;
constexpr std::size_t kSector = 4096;

std::vector<std::uint8_t> Content(unsigned seed) {
    // Text-like bytes: words from a small vocabulary, about 3:1 under zlib.
    static const char* words[] = {"archive ", "sector ", "quill ", "table ", "block ", "hash ", "file ", "data "};
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kFileSize);
    while (bytes.size() < kFileSize) {
        const char* word = words[generator() % 8];
        for (const char* c = word; *c && bytes.size() < kFileSize; ++c) bytes.push_back(static_cast<std::uint8_t>(*c));
        if (generator() % 16 == 0 && bytes.size() < kFileSize) bytes.push_back(static_cast<std::uint8_t>(generator()));
    }
    return bytes;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    std::size_t sizeMb = 1024;
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kvrbench-" + std::to_string(::getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size-mb")
            sizeMb = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--folder")
            folder = argv[i + 1];
    }
    const std::size_t files = std::max<std::size_t>(1, sizeMb / 16);
    std::filesystem::create_directories(folder);

    // Stored sectors kept for the codec-only pass: one file's worth, reused.
    std::vector<std::vector<std::uint8_t>> sectors;
    const System_KComp::Method zlib{System_KComp::kTypeZlib, 0};
    Kvr::Pack::ArchiveSpec spec;
    spec.hashCount = 1024;
    for (std::size_t i = 0; i < files; ++i) {
        Kvr::Pack::FileSpec file{"data\\file" + std::to_string(i), Content(static_cast<unsigned>(i))};
        file.methods = {zlib};
        file.checksums = Kvr::Pack::Checksums::kRaw;
        std::ofstream(folder / ("file" + std::to_string(i)), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.content.data()),
                   static_cast<std::streamsize>(file.content.size()));
        if (i == 0) {
            for (std::size_t at = 0; at < file.content.size(); at += kSector) {
                std::vector<std::uint8_t> stored(kSector);
                std::size_t length = stored.size();
                int flag = 0;
                System_KComp::Compress(stored.data(), length, flag, file.content.data() + at, kSector, {&zlib, 1});
                stored.resize(length);
                sectors.push_back(std::move(stored));
            }
        }
        spec.files.push_back(std::move(file));
    }
    const std::string archivePath = (folder / "bench.kvr").string();
    if (!Kvr::Pack::Build(spec).WriteFile(archivePath)) return 1;
    spec.files.clear();
    std::printf("kvrbench: %zu files of 16 MiB, %.0f MiB, archive %.0f MiB\n", files, files * 16.0,
                std::filesystem::file_size(archivePath) / 1048576.0);

    Kavro::KvrArchiveHandle archive = 0;
    if (!Kavro::KFileOpenArchive(archivePath.c_str(), 0, 0, archive)) return 1;
    auto start = Clock::now();
    for (std::size_t i = 0; i < files; ++i) {
        void* buffer = nullptr;
        if (!Kavro::KFileLoadFile(archive, ("data\\file" + std::to_string(i)).c_str(), buffer, nullptr, 0, 0)) return 1;
        Kavro::KFileUnloadFile(buffer);
    }
    const double archiveSeconds = Seconds(start);

    std::vector<char> loose(kFileSize);
    start = Clock::now();
    for (std::size_t i = 0; i < files; ++i)
        std::ifstream(folder / ("file" + std::to_string(i)), std::ios::binary).read(loose.data(), kFileSize);
    const double looseSeconds = Seconds(start);

    std::vector<std::uint8_t> out(kSector);
    start = Clock::now();
    for (std::size_t i = 0; i < files; ++i)
        for (const auto& stored : sectors) {
            std::size_t length = kSector;
            System_KComp::Decompress(out.data(), length, stored.data(), stored.size());
        }
    const double codecSeconds = Seconds(start);
    Kavro::KFileCloseArchive(archive);
    std::filesystem::remove_all(folder);

    const double mib = files * 16.0;
    std::printf("archive read: %.1f MiB/s\nloose read:   %.1f MiB/s\ncodec alone:  %.1f MiB/s\n", mib / archiveSeconds,
                mib / looseSeconds, mib / codecSeconds);
    std::printf("archive / loose: %.2f   archive / codec: %.2f\n", looseSeconds / archiveSeconds,
                codecSeconds / archiveSeconds);
    return 0;
}
