#pragma once
// The status of the plain main window on a terminal, for runs without a
// display: one line that is rewritten in place when the output is a terminal,
// one line per change otherwise (a log file or a pipe).

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace Download {

class DownloadStatus;

// "512 B", "1.5 KB", "12.0 MB", "3.25 GB" (units of 1024).
std::string FormatByteCount(std::int64_t bytes);

// The done and total bytes and the download rate: "12.0 MB of 28.2 MB
// 350.0 KB/s". The size part is left out while the total is unknown, the
// rate while it is 0.
std::string FormatTransferText(const DownloadStatus& status);

// The state text, the progress in percent with one decimal and the transfer
// text: "Downloading  42.5%  12.0 MB of 28.2 MB  350.0 KB/s".
std::string FormatStatusLine(std::string_view stateText, const DownloadStatus& status);

class TerminalStatus {
public:
    // updatingLine: rewrite one line in place (for a terminal).
    TerminalStatus(std::FILE* output, bool updatingLine) : output_(output), updatingLine_(updatingLine) {}
    TerminalStatus(const TerminalStatus&) = delete;
    TerminalStatus& operator=(const TerminalStatus&) = delete;
    ~TerminalStatus() { EndLine(); }

    // For standard output: an updating line when it is a terminal.
    static TerminalStatus ForStandardOutput();

    // Shows the line; a line equal to the one shown is skipped.
    void Show(std::string_view line);
    // Ends the updating line so that other output starts on a line of its own.
    void EndLine();

private:
    std::FILE* output_;
    bool updatingLine_;
    bool lineOpen_ = false;
    std::string lastLine_;
};

}  // namespace Download
