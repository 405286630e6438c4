#include "ui/win32ui/UiText.h"

#include <array>
#include <utility>

namespace Download {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kEnglishTexts = {{
    {"Title", "Quillmar Downloader"},
    {"BackgroundTitle", "Quillmar Background Downloader"},
    {"Error", "Error"},
    {"Cancel", "&Cancel"},
    {"Close", "&Close"},
    {"Waiting", "Waiting..."},
    {"Closing", "Closing..."},
    {"ChooseDestinationDirectory", "Choose a destination directory:"},
    {"InvalidPath", "Invalid path chosen!  Please choose again."},
    {"Initializing", "Initializing \"%s\"..."},
    {"CheckingExisting", "Checking \"%s\"..."},
    {"Downloading", "Downloading \"%s\"..."},
    {"DownloadComplete", "Finished downloading \"%s\"."},
    {"Failed", "Failed to download \"%s\"."},
}};

}  // namespace

std::string UiText(std::string_view key)
{
    for (const auto& [name, text] : kEnglishTexts) {
        if (name == key) return std::string(text);
    }
    return "{" + std::string(key) + "}";
}

}  // namespace Download
