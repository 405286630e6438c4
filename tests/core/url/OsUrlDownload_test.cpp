/*
 * Checks OsUrlDownload and its non-blocking form, which hand data to a plain function with a user
 * pointer. Received is that user object: its Take function records the chunks and the one final
 * call, and Wait blocks the test until the final result is there. Take runs while the test thread
 * waits, so both sides use the mutex. The tests cover the mapping of outcomes, cancelling, and
 * calls that must start nothing.
 */
#include "core/url/Url.h"

#include "tests/support/ScriptedServer.h"
#include "tests/core/url/support/TestSite.h"
#include "tests/support/ServerProcess.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace Quillmar::URL {
namespace {

using namespace std::chrono_literals;
using Testing::ScriptedServer;
using Testing::TestSite;

// What the download function was given.
struct Received {
    std::mutex mutex;
    std::condition_variable done;
    std::string data;
    std::vector<std::size_t> chunks;
    int finalCalls = 0;
    bool callAfterFinal = false;
    bool refuse = false;
    std::optional<OsDownloadResult> result;

    // Data calls carry bytes and Success; the last call carries no bytes and the real outcome.
    // Returning false from a data call refuses the download.
    static bool Take(void* user, const std::byte* data, std::size_t length, bool last, OsDownloadResult result) {
        auto& self = *static_cast<Received*>(user);
        std::lock_guard lock(self.mutex);
        if (self.finalCalls > 0) self.callAfterFinal = true;
        if (last) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(length, 0u);
            ++self.finalCalls;
            self.result = result;
            // Notifying under the lock keeps Wait from returning, and the test from destroying
            // this object, before notify_all is done.
            self.done.notify_all();
            return true;
        }
        EXPECT_EQ(result, OsDownloadResult::Success);
        // The chunk is recorded before it is refused, so a refused download still shows exactly
        // one.
        self.chunks.push_back(length);
        self.data.append(reinterpret_cast<const char*>(data), length);
        return !self.refuse;
    }

    std::optional<OsDownloadResult> Wait() {
        std::unique_lock lock(mutex);
        // The predicate guards against spurious wakeups and a result that came before the wait.
        // After 20 s without one, the optional returned is empty and matches no expected outcome.
        done.wait_for(lock, 20s, [this] { return result.has_value(); });
        return result;
    }
};

class OsUrlDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Testing::ClearProxyEnvironment(); }
    void SetUp() override { ASSERT_TRUE(TestSite::Get().Started()); }
};

TEST_F(OsUrlDownloadTest, OutcomesReachTheFunction) {
    ScriptedServer cutShort([](ScriptedServer::Connection& connection) {
        // The header promises 1000 bytes and only 500 follow, so the download has to fail although
        // data has arrived.
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        connection.Send(std::string(500, 'x'));
    });
    struct Case {
        const char* what;
        std::string url;
        bool refuse;
        OsDownloadResult result;
    };
    const std::string closedPort = "http://127.0.0.1:" + std::to_string(Testing::FreeLoopbackPort()) + "/";
    // Only a missing file and a failed connection have outcomes of their own; a 403, a short body
    // and a refusal all become Failure.
    const Case cases[] = {
        {"file", TestSite::Get().Url("/file.bin"), false, OsDownloadResult::Success},
        {"missing", TestSite::Get().Url("/missing"), false, OsDownloadResult::NotFound},
        {"forbidden", TestSite::Get().Url("/forbidden"), false, OsDownloadResult::Failure},
        {"closed port", closedPort, false, OsDownloadResult::Unreachable},
        {"cut short", cutShort.Url(), false, OsDownloadResult::Failure},
        {"refused", TestSite::Get().Url("/file.bin"), true, OsDownloadResult::Failure},
    };
    for (const Case& c : cases) {
        Received received;
        received.refuse = c.refuse;
        ASSERT_TRUE(OsUrlDownload(c.url, &Received::Take, &received)) << c.what;
        EXPECT_EQ(received.Wait(), c.result) << c.what;
        // Leaves time for a wrong second final call or late data to be seen.
        std::this_thread::sleep_for(10ms);
        // Declared after received, the lock is released before the mutex it holds is destroyed.
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.finalCalls, 1) << c.what;
        EXPECT_FALSE(received.callAfterFinal) << c.what;
        if (c.result == OsDownloadResult::Success) {
            EXPECT_EQ(received.data, TestSite::Get().File());
        }
        if (c.refuse) {
            EXPECT_EQ(received.chunks.size(), 1u);
        }
        for (std::size_t size : received.chunks) EXPECT_LE(size, 16384u) << c.what;
    }
}

TEST_F(OsUrlDownloadTest, ACancelledDownloadEndsSoon) {
    ScriptedServer silent([](ScriptedServer::Connection& connection) { connection.Stall(10s); });
    Received received;
    // The download reads this flag through a pointer, so it must live until the final call, which
    // Wait awaits.
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(OsUrlDownloadNonBlocking(silent.Url(), &Received::Take, &received, 0, &cancel));
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    cancel = true;
    EXPECT_EQ(received.Wait(), OsDownloadResult::Failure);
    // The server stalls for 10 s, so an end within 1 s can only come from the flag.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(OsUrlDownloadTest, ABadAddressStartsNothing) {
    Received received;
    EXPECT_FALSE(OsUrlDownload("", &Received::Take, &received));
    EXPECT_FALSE(OsUrlDownload("file:///etc/hostname", &Received::Take, &received));
    // The address is good here; the missing function alone is the reason to refuse.
    EXPECT_FALSE(OsUrlDownload(TestSite::Get().Url("/file.bin"), nullptr, &received));
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.finalCalls, 0);
}

}  // namespace
}  // namespace Quillmar::URL
