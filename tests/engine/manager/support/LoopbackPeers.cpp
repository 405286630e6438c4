/*
 * Provides a seeder inside this process and a tracker in a child process, both reachable over
 * 127.0.0.1. The seeder is ready to serve as soon as it is constructed, because its torrent is
 * added as already complete. The tracker picks its port in the constructor, and Start then writes
 * the whitelist, spawns the program and polls the port until it accepts a connection. Stop ends
 * and reaps the child, and serves both the destructor and a failed start.
 */
#include "LoopbackPeers.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/peer_class.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include "tests/support/LoopbackSessionSettings.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace lt = libtorrent;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// POSIX leaves this declaration to the program; the tracker child inherits this environment.
extern char** environ;

namespace EngineTest {
namespace {

lt::settings_pack SeederSettings() { return Quillmar::Testing::LoopbackSessionSettings(); }

// Port and address are stored in network byte order. Port 0 makes bind pick a free port.
sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// Lets the kernel choose a TCP port, then tries the same number for UDP while the TCP socket still
// holds it. If UDP is taken, the next attempt starts with a new port; after 20 failures the result
// is 0. Both sockets are closed before returning, so the port is not reserved and should be used
// soon.
int FreePort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        int port = 0;
        // getsockname overwrites the requested port 0 with the one the kernel assigned.
        if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in same = Loopback(port);
        const bool udpFree = port != 0 && bind(udp, reinterpret_cast<const sockaddr*>(&same), sizeof same) == 0;
        close(udp);
        close(tcp);
        if (udpFree) return port;
    }
    return 0;
}

bool Accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool connected = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return connected;
}

LoopbackSeeder::LoopbackSeeder(std::span<const char> torrentBytes, const fs::path& contentFolder, int uploadLimit)
    : session_(lt::session_params(SeederSettings())) {
    // Loopback peers are in the local class, which the global limits leave out.
    lt::peer_class_info local = session_.get_peer_class(lt::session::local_peer_class_id);
    // The class is read, changed and written back so that its other settings survive. The limit is
    // in bytes per second.
    local.upload_limit = uploadLimit;
    session_.set_peer_class(lt::session::local_peer_class_id, local);

    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(
        lt::span<const char>(torrentBytes.data(), static_cast<std::ptrdiff_t>(torrentBytes.size())), lt::from_span);
    params.save_path = contentFolder.string();
    // Seed mode takes the files as complete without hashing them first, so contentFolder must
    // already hold the full content.
    params.flags |= lt::torrent_flags::seed_mode;
    // Both flags are on by default; with them the torrent would wait for the session's queue to
    // start it.
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    torrent_ = session_.add_torrent(std::move(params));
    port_ = session_.listen_port();
}

bool LoopbackTracker::Available() {
    return access("/usr/bin/opentracker", X_OK) == 0 && access("/usr/bin/timeout", X_OK) == 0;
}

LoopbackTracker::LoopbackTracker() : port_(FreePort()) {}

bool LoopbackTracker::Start(const std::vector<std::string>& whitelist) {
    // FreePort found nothing, so there is no port to listen on.
    if (port_ == 0) return false;
    // Run as root, opentracker changes into its folder as "nobody".
    fs::permissions(folder_.Path(), fs::perms(0755));
    {
        // The inner block closes the stream, so the list is fully written before the child can
        // read it.
        std::ofstream list(folder_ / "whitelist.txt");
        for (const std::string& hash : whitelist) list << hash << '\n';
    }
    fs::permissions(folder_ / "whitelist.txt", fs::perms(0644));

    const std::string port = std::to_string(port_);
    const std::string& dir = folder_.Text();
    // timeout bounds the tracker's life should this process die first.
    std::vector<std::string> args = {
        "timeout", "--kill-after=2", "120s", "opentracker", "-i", "127.0.0.1", "-p", port, "-P", port, "-d", dir,
        "-w",      "whitelist.txt"};
    // This has to come before argv is built: argv points into the strings of args, and growing
    // args could move them.
    if (geteuid() == 0) args.insert(args.end(), {"-u", "nobody"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns the error number itself, with 0 for success. Resetting the pid on
    // failure keeps Stop from signalling a process that was never started.
    const int spawned = posix_spawn(&pid_, "/usr/bin/timeout", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        return false;
    }
    // A successful spawn says only that the child exists, so readiness is judged by connecting.
    // The port is tried about every 20 ms for five seconds.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(port_)) return true;
        std::this_thread::sleep_for(20ms);
    }
    Stop();
    return false;
}

LoopbackTracker::~LoopbackTracker() { Stop(); }

void LoopbackTracker::Stop() {
    // Makes a second call harmless, such as the destructor's after a failed Start.
    if (pid_ <= 0) return;
    // timeout passes the signal on to opentracker.
    kill(pid_, SIGTERM);
    int status = 0;
    // waitpid gives 0 while the child still runs, so this waits up to about 100 x 20 ms = 2 s. If
    // the loop has reaped the child, the next waitpid returns -1 rather than 0 and the kill is
    // skipped.
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so this wait may block; it also removes the zombie.
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

std::string LoopbackTracker::AnnounceUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/announce"; }

}  // namespace EngineTest
