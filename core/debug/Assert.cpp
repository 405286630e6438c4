/*
 * Turns a failed assertion into a dated report line and then ends the process. AssertFailed calls
 * the installed handler, at first DefaultAssertHandler, which picks the log folder and passes
 * everything to ReportAssertion. The handler is an atomic pointer, so it can be replaced while
 * other threads are failing assertions.
 */
#include "core/debug/Assert.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/debug/Debug.h"
#include "core/file/DirectoryTree.h"
#include "core/string/Format.h"
#include "core/system/ProgramPaths.h"
#include "core/time/Calendar.h"

namespace Quillmar::Debug {

namespace {

constexpr std::size_t kDirectoryBytes = 4096;

std::atomic<AssertHandler> installedHandler{&DefaultAssertHandler};

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

void AppendToFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// The assertion has been reported: the abort must not be taken for a crash
// by a handler of the abort signal, and ends the process as itself.
[[noreturn]] void EndProcess() {
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

}  // namespace

void SetAssertHandler(AssertHandler handler) {
    installedHandler.store(handler != nullptr ? handler : &DefaultAssertHandler);
}

std::string FormatAssertion(CoreTime time, const char* expression, const char* message, const char* file,
                            std::int32_t line) {
    const CalendarTime when = Time::ToCalendar(time);
    char source[kSourcePathBytes];
    StripSourceRoot(OrEmpty(file), source);
    char text[kAssertTextBytes];
    const std::size_t length = String::Format(
        text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d  %s(%d) : Assertion failed: %s  \"%s\"\n", when.year,
        when.month, when.day, when.hour, when.minute, when.second, source, line, OrEmpty(expression), OrEmpty(message));
    return std::string(text, length);
}

void ReportAssertion(std::string_view folder, const char* expression, const char* message, const char* file,
                     std::int32_t line) {
    const std::string text = FormatAssertion(Time::Now(), expression, message, file, line);
    // Standard error comes first, so the line is out even when the folder or the file cannot be
    // made.
    PutError(text.c_str());
    if (!folder.empty() && File::CreateFolderDirect(folder, true)) {
        std::string path(folder);
        // The folder may come with or without its last slash; back() is valid because an empty
        // folder never gets here.
        if (path.back() != '/') path += '/';
        AppendToFile(path + "Assert.log", text);
    }
    Break();
    EndProcess();
}

void DefaultAssertHandler(const char* expression, const char* message, const char* file, std::int32_t line) {
    char directory[kDirectoryBytes];
    // "Errors" is joined without a slash, so the directory must end in one. When it cannot be
    // found, the folder stays empty and the report goes to standard error only.
    const std::string folder =
        Process::GetExecutableDirectory(directory) ? std::string(directory) + "Errors" : std::string();
    ReportAssertion(folder, expression, message, file, line);
}

void AssertFailed(const char* expression, const char* message, const char* file, std::int32_t line) {
    installedHandler.load()(expression, message, file, line);
    // Reached only when an installed handler returns, which the default one never does.
    EndProcess();
}

}  // namespace Quillmar::Debug
