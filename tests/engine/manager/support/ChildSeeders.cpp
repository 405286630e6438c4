/*
 * Runs other BitTorrent clients as child processes that seed a test's content to the engine. A
 * seeder writes the torrent into its own folder, starts the client through ChildProcess and is
 * then polled until it is ready. The child's output is thrown away, so readiness is read from a
 * status file or from the listening port. Call Available() first, since the constructors don't
 * report a missing tool.
 */
#include "ChildSeeders.h"

#include "LoopbackPeers.h"

#include "tests/support/WholeFile.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// POSIX leaves it to the program to declare this.
extern char** environ;

namespace EngineTest {
namespace {

bool OnPath(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

fs::path WriteTorrent(const fs::path& folder, std::span<const char> bytes) {
    const fs::path path = folder / "seed.torrent";
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // child opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the deadline, so a condition met during the final sleep still counts.
    return done();
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> args) {
    // timeout ends the client after 120 seconds even if the test process dies without running the
    // destructor.
    args.insert(args.begin(), {"timeout", "--kill-after=2", "120s"});
    std::vector<char*> argv;
    // The pointers refer into args, so they are taken only after the insert, which may move the
    // strings.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // On failure -1 makes the destructor do nothing.
    if (posix_spawnp(&pid_, "timeout", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);  // timeout passes it on
    int status = 0;
    // 150 waits of 20 ms are 3 seconds, longer than the 2 that timeout gives the client before
    // killing it.
    for (int i = 0; i < 150 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
    // A child already reaped in the loop gives -1 here, not 0, so its old pid gets no signal.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
}

bool PythonSeeder::Available() {
    // Tries the real import, since an installed python3 may lack the libtorrent module.
    const std::string check = "python3 -c 'import sys; sys.path.insert(0, \"" QUILLMAR_SOURCE_DIR
                              "/tests/e2e\"); import ltimport; ltimport.import_libtorrent()' >/dev/null 2>&1";
    return OnPath("timeout") && std::system(check.c_str()) == 0;
}

// status_ is built from folder_, so folder_ must be declared before it.
PythonSeeder::PythonSeeder(std::span<const char> torrentBytes, const fs::path& contentFolder)
    : status_(folder_ / "status.json") {
    const fs::path torrent = WriteTorrent(folder_.Path(), torrentBytes);
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"python3", QUILLMAR_SOURCE_DIR "/tests/e2e/seeder.py", "--torrent", torrent.string(),
                                 "--save-path", contentFolder.string(), "--status", status_.string()});
}

std::string PythonSeeder::Status() const { return Quillmar::Testing::ReadWholeFile(status_); }

bool PythonSeeder::WaitReady(bool announced) {
    return WaitUntil(
        [&] {
            const std::string s = Status();
            // Matches the text literally, with the one space after the colon. A file without it
            // simply counts as not ready yet.
            return s.find("\"seeding\": true") != std::string::npos &&
                   (!announced || s.find("\"announced\": true") != std::string::npos);
        },
        20s);
}

int PythonSeeder::IncomingConnections() const {
    const std::string s = Status();
    const std::size_t at = s.find("\"incoming\": ");
    // 12 is the length of the searched key with its quotes, colon and space; -1 means the status
    // has no such figure.
    return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + 12);
}

bool Aria2Seeder::Available() { return OnPath("aria2c") && OnPath("timeout"); }

Aria2Seeder::Aria2Seeder(std::span<const char> torrentBytes, const fs::path& contentFolder) : port_(FreePort()) {
    const fs::path torrent = WriteTorrent(folder_.Path(), torrentBytes);
    // The integrity check lets the client find the content already complete and seed it. Peer
    // discovery is switched off and the address is loopback, so peers must be given its port.
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "aria2c", "--check-integrity=true", "--seed-ratio=0.0", "--seed-time=2", "--enable-dht=false",
        "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--disable-ipv6=true",
        "--interface=127.0.0.1", "--listen-port=" + std::to_string(port_), "--file-allocation=none",
        "--allow-overwrite=false", "--summary-interval=0", "--console-log-level=warn",
        "--dir=" + contentFolder.string(), torrent.string()});
}

bool Aria2Seeder::WaitReady() {
    return WaitUntil([&] { return Accepts(port_); }, 20s);
}

}  // namespace EngineTest
