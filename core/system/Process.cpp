#include "core/system/Process.h"

#include "core/system/ChildReaper.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace Quillmar::Process {
namespace {

// Calls visit for every non-empty line of the argument text.
template <typename Visit>
void ForEachArgument(std::string_view arguments, Visit visit) {
    while (!arguments.empty()) {
        std::size_t end = arguments.find('\n');
        std::string_view line = arguments.substr(0, end);
        if (!line.empty()) visit(line);
        if (end == std::string_view::npos) break;
        arguments.remove_prefix(end + 1);
    }
}

void AppendQuoted(std::string& text, std::string_view argument) {
    text += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes only escape when a double quote follows them.
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    text += '"';
}

// Owns one of the spawn interface's objects from init to destroy.
template <typename Object, int (*Init)(Object*), int (*Destroy)(Object*)>
class SpawnObject {
public:
    SpawnObject() { Init(&object_); }
    ~SpawnObject() { Destroy(&object_); }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    Object* get() { return &object_; }

private:
    Object object_;
};

using SpawnFileActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

}  // namespace

std::string BuildCommandLine(std::string_view arguments, std::string_view programPath) {
    std::string text = "\"";
    text.append(programPath).append("\"");
    ForEachArgument(arguments, [&](std::string_view argument) {
        text += ' ';
        if (argument.find_first_of("\t \"") == std::string_view::npos)
            text.append(argument);
        else
            AppendQuoted(text, argument);
    });
    return text;
}

bool Launch(std::string_view programPath, std::string_view arguments, CompletionFunction completion, void* userData,
            pid_t* processId) {
    if (programPath.empty()) return false;
    std::vector<std::string> values{std::string(programPath)};
    ForEachArgument(arguments, [&](std::string_view argument) { values.emplace_back(argument); });
    std::vector<char*> argv;
    for (std::string& value : values) argv.push_back(value.data());
    argv.push_back(nullptr);

    // The child must not inherit log files, storage files or listening
    // sockets, whatever flags they were opened with.
    SpawnFileActions actions;
    if (posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) != 0) return false;

    // A fresh program starts with default signal handling: nothing blocked,
    // nothing ignored (this process ignores SIGPIPE, for one).
    SpawnAttributes attributes;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (posix_spawnattr_setsigmask(attributes.get(), &none) != 0 ||
        posix_spawnattr_setsigdefault(attributes.get(), &all) != 0 ||
        posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
        return false;

    pid_t pid = 0;
    // posix_spawn reports a program that could not be run (missing, not
    // executable) as an error, after the failed child has been reaped.
    if (posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ) != 0) return false;
    if (processId != nullptr) *processId = pid;
    Detail::ChildReaper::Instance().Watch(pid, completion, userData);
    return true;
}

std::size_t DispatchCompletions() { return Detail::ChildReaper::Instance().DispatchCompletions(); }

void SetCompletionWakeup(std::function<void()> wakeup) { Detail::ChildReaper::Instance().SetWakeup(std::move(wakeup)); }

}  // namespace Quillmar::Process
