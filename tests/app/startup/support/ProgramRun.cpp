/*
 * Launches the downloader binary inside a private folder and gives a test bounded ways to wait for
 * its exit or its output. The constructor prepares folders and settings, Start sends the standard
 * streams to files in that folder, and the waits then poll the child and those files. child_ ties
 * them together: it is positive from a successful Start until Wait collects the status. Wait and
 * Signal do nothing useful before that, so Start has to come first.
 */
#include "tests/app/startup/support/ProgramRun.h"

#include "app/registry/Registry.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

extern char** environ;

namespace Quillmar::Testing {
namespace {

const std::filesystem::path kProgram = std::filesystem::path(QUILLMAR_BINARY_DIR) / "quillmar-downloader";
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// This process's environment with the program's own folders moved into the
// temporary folder and without a display.
std::vector<std::string> ChildEnvironment(const std::filesystem::path& folder) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // The prefixes include the equals sign, so a variable whose name merely begins with
        // DISPLAY is kept. The inherited folder entries are dropped because a second entry of the
        // same name would leave it open which one the child sees.
        if (text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("XDG_RUNTIME_DIR=") ||
            text.starts_with("DISPLAY=")) {
            continue;
        }
        environment.push_back(text);
    }
    environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    environment.push_back("XDG_RUNTIME_DIR=" + (folder / "runtime").string());
    return environment;
}

// The result points into the strings of texts, so texts must outlive it and stay unchanged while
// it is used. The closing null is how posix_spawn finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Without reaping it, so that Wait still sees its status.
bool IsRunning(pid_t child) {
    if (child <= 0) return false;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    // With WNOHANG, waitid succeeds and leaves si_pid at zero while the child has not ended, which
    // is why info is zeroed first.
    return info.si_pid == 0;
}

}  // namespace

ProgramRun::ProgramRun(const std::string& name) : folder_("quillmar-startup-" + name) {
    std::filesystem::create_directories(folder_ / "config");
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    // The program's session stays on the loopback interface.
    const Platform::SettingsStore store(folder_ / "config" / "Quillmar Entertainment" / "registry.ini");
    EXPECT_TRUE(App::RegistryWriteString(App::kDownloaderSubkey, App::kListenAddressesValue, "127.0.0.1", store));
    EXPECT_TRUE(App::RegistryWriteDword(App::kDownloaderSubkey, App::kPortMappingValue, 0, store));
    EXPECT_TRUE(App::RegistryWriteDword(App::kDownloaderSubkey, App::kLocalDiscoveryValue, 0, store));
}

ProgramRun::~ProgramRun() {
    if (child_ > 0) {
        // SIGKILL cannot be caught or ignored, so the blocking waitpid after it does not hang on a
        // child that refuses to stop.
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
}

bool ProgramRun::Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kProgram.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = ChildEnvironment(folder_.Path());
    const std::string out = (folder_ / "stdout.txt").string();
    const std::string err = (folder_ / "stderr.txt").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder_.Text().c_str());
    // The temporary pointer lists live until the end of this full expression, which covers the
    // whole call.
    const int result =
        posix_spawn(&child_, argv[0].c_str(), &actions, nullptr, Pointers(argv).data(), Pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    // After a failed spawn the pid variable has no specified content, so it is reset before
    // anything can signal it.
    if (result != 0) child_ = -1;
    return result == 0;
}

std::optional<int> ProgramRun::Wait(std::chrono::milliseconds timeout) {
    if (child_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child_, &status, WNOHANG);
        if (ended == child_) {
            // Once reaped, the pid may be given to another process. Clearing it here keeps Signal
            // and the destructor from hitting a stranger.
            child_ = -1;
            const std::string printed = StandardError();
            if (printed.find("Sanitizer") != std::string::npos || printed.find("runtime error:") != std::string::npos) {
                ADD_FAILURE() << "the program reported a fault:\n" << printed;
            }
            if (!WIFEXITED(status)) return std::nullopt;
            return WEXITSTATUS(status);
        }
        // Checked after waitpid, so even a zero time-out looks at the child once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::optional<int> ProgramRun::Run(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    if (!Start(arguments)) return std::nullopt;
    return Wait(timeout);
}

bool ProgramRun::Signal(int signal) const { return child_ > 0 && kill(child_, signal) == 0; }

bool ProgramRun::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (StandardOutput().find(text) != std::string::npos) return true;
        // The text may be written between the read above and the child's end, hence the second
        // read before giving up.
        if (!IsRunning(child_)) {
            // Ended (or gone): what it printed is complete.
            return StandardOutput().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

}  // namespace Quillmar::Testing
