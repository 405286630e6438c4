// The readers of the program's own file over arbitrary files: the PE layout
// and its certificate table, the ELF image end, and the records appended
// behind the image.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/description/AppendedRecords.h"
#include "app/description/ElfImage.h"
#include "app/description/PeImage.h"
#include "app/description/ReadOnlyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Quillmar::App;
    const int fd = memfd_create("program", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    auto file = ReadOnlyFile::Open("/proc/self/fd/" + std::to_string(fd));
    close(fd);
    if (!file) return 0;

    (void)ReadPeLayout(*file);
    for (const CertificateEntry& entry : EnumerateCertificates(*file)) {
        if (entry.offset > file->Size() || entry.length > file->Size() - entry.offset) __builtin_trap();
        (void)ReadCertificateData(*file, entry, 1 << 20);
    }
    (void)ElfImageEnd(*file);
    const std::uint64_t imageEnd = ProgramImageEnd(*file);
    for (const AppendedRecord& record : FindAppendedRecords(*file, imageEnd))
        if (record.payloadOffset > file->Size() || record.payloadLength > file->Size() - record.payloadOffset)
            __builtin_trap();
    (void)FindAppendedRecords(*file, 0);
    return 0;
}
