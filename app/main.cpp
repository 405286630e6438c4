#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kVersion = "3.0.0.1652";

void PrintUsage()
{
    std::printf("Usage: quillmar-downloader [--responsefile=FILE] [--saveas=DIR] [OPTION=VALUE...]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    std::printf("Quillmar Downloader version %s\n", kVersion);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) return 0;
    }
    PrintUsage();
    return 0;
}
