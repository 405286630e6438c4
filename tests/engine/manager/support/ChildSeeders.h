#pragma once
// Seeders of other BitTorrent programs, each its own child process on
// 127.0.0.1: a python3-libtorrent seeder (tests/e2e/seeder.py) and aria2c.
// Each lives at most two minutes and is stopped by its destructor.

#include "tests/support/TemporaryFolder.h"

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace EngineTest {

class ChildProcess {
public:
    // args[0] is looked up in PATH; the child is bounded by timeout(1).
    explicit ChildProcess(std::vector<std::string> args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Seeds the torrent from the folder holding its content folder.
class PythonSeeder {
public:
    static bool Available();
    PythonSeeder(std::span<const char> torrentBytes, const std::filesystem::path& contentFolder);
    // True once it seeds and, with a tracker, has announced.
    bool WaitReady(bool announced);
    // BitTorrent connections other peers opened to it so far; -1 unknown.
    int IncomingConnections() const;

private:
    std::string Status() const;

    Quillmar::Testing::TemporaryFolder folder_{"quillmar-pyseed"};
    std::filesystem::path status_;
    std::unique_ptr<ChildProcess> process_;
};

class Aria2Seeder {
public:
    static bool Available();
    Aria2Seeder(std::span<const char> torrentBytes, const std::filesystem::path& contentFolder);
    // True once it checked the files and listens.
    bool WaitReady();
    int Port() const { return port_; }

private:
    Quillmar::Testing::TemporaryFolder folder_{"quillmar-aria2"};
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace EngineTest
