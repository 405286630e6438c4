/*
 * Reads a stdio stream back from its start in 1024-byte blocks, after flushing so that buffered
 * writes are included.
 */
#include "tests/ui/win32ui/support/FileText.h"

namespace Download::Testing {

std::string Contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[1024];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, count);
    return text;
}

}  // namespace Download::Testing
