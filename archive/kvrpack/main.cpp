// kvrpack: writes a KVR archive from files on disk.
//
//   kvrpack OUTPUT [archive options] --file NAME=PATH[:file options] ...
//
// Archive options:
//   --version N          0, 1, 2 or 3 (default 3)      --header-size N   (2: 44 or 68)
//   --sector-shift N     sector size 512 << N (3)      --hash-count N    power of two (16)
//   --compress-tables    --extended                    --chunk-size N    MD5 chunk size (0)
//   --no-listfile        --attributes FLAGS            --gap N           hole before the files
//   --prefix FILE        bytes in front (a program), padded to 512
//   --user-data FILE     a user-data header with FILE's bytes in front of the archive
//   --delete-name NAME   a deleted hash entry for NAME
//   --override OFFSET:WIDTH:VALUE        a header field, before the header digest
//   --corrupt PART:FILE:OFFSET[:MASK[:SECTOR]]  XOR a byte afterwards; PART is one of header, hash,
//                        block, extended, sector-table, sector, checksums, digests, data
// File options, comma-separated after ':':
//   whole | sectored | single; raw | zlib | zlib-best | zlib-fast | bzip2 | lzma | sparse | sparse-zlib |
//   sparse-bzip2 (several: the smallest wins); encipher; adjust; checksums | checksums-compressed;
//   locale=N; platform=N; delete; patch; zero-digests; time=N

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/kvrpack/KvrPack.h"

namespace {

using namespace Quillmar::Kvr::Pack;
namespace K = System_KComp;

// Loads the whole file into memory, for file contents, the prefix and the user data alike. Binary
// mode keeps platforms that translate line endings from changing the bytes. An unreadable path
// throws, and main turns that into the error message.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, while "010" gives 8, so
// leading zeros are not padding. Text with no digits, or a value over 64 bits, makes stoull itself
// throw.
std::uint64_t Number(const std::string& text) {
    std::size_t used = 0;
    const std::uint64_t value = std::stoull(text, &used, 0);
    // stoull stops at the first character it cannot use. For "16k" it reports 2 used characters
    // out of 3, so the text is refused instead of being read as 16.
    if (used != text.size()) throw std::invalid_argument("not a number: " + text);
    return value;
}

// Empty parts in the middle are kept, but getline yields nothing after a final separator: "a::b"
// gives three parts, "a:" gives one, and empty text gives none. Callers that check the number of
// fields rely on this.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
    return parts;
}

// Turns NAME=PATH[:options] into a FileSpec. The first '=' ends the name, so a path may contain
// '=' but a name may not. The content is read here, so a missing input stops the run before any
// archive is built.
FileSpec ParseFile(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) throw std::invalid_argument("--file wants NAME=PATH: " + argument);
    FileSpec file;
    file.name = argument.substr(0, equals);
    std::string rest = argument.substr(equals + 1);
    std::string options;
    // The last colon starts the options, so earlier ones stay in the path: "a=d:/x:zlib" reads
    // d:/x with zlib. A path that contains a colon but takes no options needs a closing colon, as
    // in "a=d:/x:".
    if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
        options = rest.substr(colon + 1);
        rest = rest.substr(0, colon);
    }
    file.content = ReadFile(rest);
    // "raw" is absent because it stands for an empty method list, not for a method. The three zlib
    // names share one type and differ only in the second value.
    static const std::map<std::string, K::Method> methods = {{"zlib", {K::kTypeZlib, 0}},
                                                             {"zlib-best", {K::kTypeZlib, 1}},
                                                             {"zlib-fast", {K::kTypeZlib, 2}},
                                                             {"bzip2", {K::kTypeBzip2, 0}},
                                                             {"lzma", {K::kTypeLzma, 0}},
                                                             {"sparse", {K::kTypeSparse, 0}},
                                                             {"sparse-zlib", {K::kTypeSparseZlib, 0}},
                                                             {"sparse-bzip2", {K::kTypeSparseBzip2, 0}}};
    // A FileSpec starts out with zlib in its list. This flag tells that default from methods the
    // user named, so the default goes once, at the first named method, and later ones add up.
    bool methodGiven = false;
    // Options apply from left to right, so the last storage or checksum choice wins. "adjust" also
    // turns on enciphering, since the key adjustment only has meaning with it.
    for (const std::string& option : Split(options, ',')) {
        if (option.empty()) continue;
        if (option == "whole")
            file.storage = Storage::kWhole;
        else if (option == "sectored")
            file.storage = Storage::kSectored;
        else if (option == "single")
            file.storage = Storage::kSingleUnit;
        else if (option == "raw") {
            // Drops the methods named so far as well as the default: "zlib,raw" ends with none,
            // while "raw,zlib" ends with zlib alone.
            file.methods.clear();
            methodGiven = true;
        } else if (methods.count(option)) {
            // With "bzip2,lzma", the first clears the default zlib and the second finds the flag
            // set, leaving bzip2 and lzma.
            if (!methodGiven) file.methods.clear();
            methodGiven = true;
            file.methods.push_back(methods.at(option));
        } else if (option == "encipher")
            file.encipher = true;
        else if (option == "adjust")
            file.encipher = file.adjustKey = true;
        else if (option == "checksums")
            file.checksums = Checksums::kRaw;
        else if (option == "checksums-compressed")
            file.checksums = Checksums::kCompressed;
        else if (option.rfind("locale=", 0) == 0)
            file.locale = static_cast<std::uint16_t>(Number(option.substr(7)));
        else if (option.rfind("platform=", 0) == 0)
            file.platform = static_cast<std::uint8_t>(Number(option.substr(9)));
        else if (option.rfind("time=", 0) == 0)
            file.fileTime = Number(option.substr(5));
        else if (option == "delete")
            file.deleteMarker = true;
        else if (option == "patch")
            file.patchFile = true;
        else if (option == "zero-digests")
            file.zeroDigests = true;
        else
            throw std::invalid_argument("unknown file option: " + option);
    }
    return file;
}

// Reads PART:FILE:OFFSET[:MASK[:SECTOR]]. For example, "sector:1:4:0x01:2" flips the lowest bit of
// byte 4 in sector 2 of the second file. FILE must be present even for parts such as the header
// that belong to no file.
Corruption ParseCorruption(const std::string& argument) {
    static const std::map<std::string, Corruption::Part> parts = {{"header", Corruption::Part::kHeader},
                                                                  {"hash", Corruption::Part::kHashTable},
                                                                  {"block", Corruption::Part::kBlockTable},
                                                                  {"extended", Corruption::Part::kExtendedTable},
                                                                  {"sector-table", Corruption::Part::kSectorTable},
                                                                  {"sector", Corruption::Part::kSector},
                                                                  {"checksums", Corruption::Part::kChecksumTable},
                                                                  {"digests", Corruption::Part::kChunkDigests},
                                                                  {"data", Corruption::Part::kFileData}};
    const auto fields = Split(argument, ':');
    // The count is tested first, so fields[0] exists by the time it is looked up.
    if (fields.size() < 3 || !parts.count(fields[0])) throw std::invalid_argument("bad --corrupt: " + argument);
    // Only the part is set here; the other members keep their defaults, so an omitted mask is 0xFF
    // and inverts the whole byte.
    Corruption c{parts.at(fields[0])};
    c.file = Number(fields[1]);
    c.offset = Number(fields[2]);
    if (fields.size() > 3) c.mask = static_cast<std::uint8_t>(Number(fields[3]));
    // The sector comes after the mask, so choosing a sector means writing the mask out too.
    if (fields.size() > 4) c.sector = Number(fields[4]);
    return c;
}

// Gathers all options into one ArchiveSpec, then builds and writes once. The order of --file
// options matters, because --corrupt refers to files by their index in that order.
int Run(int argc, char** argv) {
    // argc is tested first, so argv[1] is not read when no argument was given.
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::fputs("usage: kvrpack OUTPUT [options] --file NAME=PATH[:options] ... (see the source's head)\n", stderr);
        return argc < 2 ? 64 : 0;
    }
    ArchiveSpec spec;
    const std::string output = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        // Captures i by reference: taking a value also advances the loop past it. Each branch that
        // needs a value must therefore call this exactly once.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(option + " wants a value");
            return argv[++i];
        };
        if (option == "--version")
            spec.version = static_cast<std::uint16_t>(Number(value()));
        else if (option == "--header-size")
            spec.headerSize = static_cast<std::uint32_t>(Number(value()));
        else if (option == "--sector-shift")
            spec.sectorShift = static_cast<std::uint16_t>(Number(value()));
        else if (option == "--hash-count")
            spec.hashCount = static_cast<std::uint32_t>(Number(value()));
        else if (option == "--compress-tables")
            spec.compressTables = true;
        else if (option == "--extended")
            spec.extendedTable = true;
        else if (option == "--chunk-size")
            spec.rawChunkSize = static_cast<std::uint32_t>(Number(value()));
        else if (option == "--no-listfile")
            spec.listfile = false;
        else if (option == "--attributes")
            spec.attributeFlags = static_cast<std::uint32_t>(Number(value()));
        else if (option == "--gap")
            spec.dataGap = Number(value());
        else if (option == "--prefix")
            spec.prefix = ReadFile(value());
        else if (option == "--user-data") {
            // Set apart from the bytes, so an empty file still asks for a user-data header.
            spec.userDataHeader = true;
            spec.userData = ReadFile(value());
        } else if (option == "--delete-name")
            spec.deletedNames.push_back(value());
        else if (option == "--override") {
            const auto fields = Split(value(), ':');
            // "8:4:" is refused too, since Split gives no part after the last colon.
            if (fields.size() != 3) throw std::invalid_argument("--override wants OFFSET:WIDTH:VALUE");
            spec.overrides.push_back({static_cast<std::uint32_t>(Number(fields[0])),
                                      static_cast<std::uint32_t>(Number(fields[1])), Number(fields[2])});
        } else if (option == "--corrupt")
            spec.corruptions.push_back(ParseCorruption(value()));
        else if (option == "--file")
            spec.files.push_back(ParseFile(value()));
        else
            throw std::invalid_argument("unknown option: " + option);
    }
    // Build throws on a description it cannot lay out, before the output path is used.
    const Image image = Build(spec);
    // WriteFile reports failure by its result; throwing sends it down the same path as the other
    // errors.
    if (!image.WriteFile(output)) throw std::invalid_argument("cannot write " + output);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Catches std::exception, not just invalid_argument, because stoull can also throw
    // out_of_range. Any such error ends with status 1, distinct from the 64 for missing arguments.
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kvrpack: %s\n", error.what());
        return 1;
    }
}
