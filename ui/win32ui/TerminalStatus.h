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

// The progress text of the record: the done and total bytes and, while data
// arrives, the time left at the current rate ("12.0 MB of 28.2 MB - About 5
// minutes"); empty while the total is unknown.
std::string FormatProgressLine(const DownloadStatus& status);

// The state text, the progress in percent with one decimal, the progress
// text, the download rate while it is not 0, and a line per condition:
// "Downloading  42.5%  12.0 MB of 28.2 MB - About 5 minutes  350.00 KB/s".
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
