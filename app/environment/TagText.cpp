/*
 * Cuts separated text into pieces and uses that to turn one value of the launcher's configuration
 * into a tag list.
 */
#include "app/environment/TagText.h"

#include "app/environment/KBXFile.h"

namespace Quillmar::App {

std::vector<std::string> SplitText(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    // The index runs one past the last character, so that the end closes the final piece: "a,,b"
    // gives "a", "" and "b".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            pieces.emplace_back(text.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    return pieces;
}

std::vector<std::string> ReadLauncherTags(const std::filesystem::path& programDirectory, const LogSink& log) {
    const std::string path = (programDirectory / "KBX" / "Launcher.kbx").string();
    KBX::KBXFile launcher(path);
    const std::string value = launcher.GetValue("downloaderTags");
    LogLine(log, "Found downloader tags: '" + value + "' from '" + path + "'.\n");
    // A missing file or value reads as empty text, so the result is then an empty tag followed by
    // "NEXT".
    std::vector<std::string> tags = SplitText(value, ',');
    tags.emplace_back("NEXT");
    return tags;
}

}  // namespace Quillmar::App
