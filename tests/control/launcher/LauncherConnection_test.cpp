/*
 * Runs LauncherConnection against a scripted FakeLauncher and checks both what reaches the wire
 * and what the program is asked to do. App supplies the services and the message handler, and
 * records log lines, close requests and handled types. Connect performs a handshake and then a
 * registration, so the launcher's received list begins with those two and a test's own messages
 * start at index 2. App is declared before the connection because the callbacks point into it and
 * must not outlive it.
 */
#include "control/launcher/LauncherConnection.h"

#include "control/launcher/LauncherMessages.h"
#include "tests/control/launcher/support/FakeLauncher.h"
#include "tests/control/launcher/support/TestOptions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace CommChannel {
namespace {

using namespace std::chrono_literals;
using Testing::FakeLauncher;
using Testing::FastOptions;
using Testing::WaitUntil;

// The application's side: close requests, log lines and the handler's calls.
struct App {
    LauncherConnection::Services Services() {
        return {[this](std::string_view line) {
                    std::lock_guard lock(mutex);
                    log += line;
                },
                [this] {
                    // Counts the request even when there is no window. The false result is what
                    // sends the close message on to the handler.
                    ++closeRequests;
                    return windowExists.load();
                },
                nullptr};
    }
    LauncherConnection::MessageHandler Handler() {
        return [this](const ChannelMessage& message) {
            std::lock_guard lock(mutex);
            // Records the type before deciding, so declined messages show up in the list too. The
            // result is false for the three types the handler declines.
            handled.push_back(message.type);
            return message.type != 0x8008 && message.type != CC_MSG_CLOSE && message.type != CC_MSG_WINDOW_QUERY;
        };
    }
    std::vector<std::uint16_t> Handled() {
        std::lock_guard lock(mutex);
        return handled;
    }

    std::atomic<bool> windowExists{true};
    std::atomic<int> closeRequests{0};
    std::mutex mutex;
    std::string log;
    std::vector<std::uint16_t> handled;
};

// The launcher's half of a successful Connect: one handshake, then one reply whose status decides
// whether the registration is accepted.
void Register(FakeLauncher& l, std::int32_t status = 0) {
    l.AnswerHandshake();
    l.AnswerNextRequest(status);
}

TEST(LauncherConnection, RegistersWithItsValueAndProcessIdAndObeysTheAnswer) {
    for (const std::int32_t status : {0, 2}) {
        FakeLauncher launcher([status](FakeLauncher& l) {
            Register(l, status);
            l.Hold();
        });
        App app;
        LauncherConnection connection(launcher.Port(), app.Services(), FastOptions());
        // Status 0 makes Connect return true and status 2 makes it return false, although the link
        // is up in both cases.
        EXPECT_EQ(connection.Connect(kRegisterValue, 0, app.Handler()), status == 0) << status;
        const auto seen = launcher.Received();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].type, CC_MSG_REGISTER);
        EXPECT_EQ(seen[1].args[0], 1000);
        EXPECT_EQ(seen[1].args[1], ::getpid());
        EXPECT_TRUE(seen[1].WantsReply());
        // A refused registration still leaves a working link.
        EXPECT_TRUE(connection.IsConnected());
    }
}

TEST(LauncherConnection, SendsProgressInHalvesAndErrorTextsWithTheirNul) {
    FakeLauncher launcher([](FakeLauncher& l) {
        Register(l);
        ChannelMessage m;
        while (!l.Stopping() && l.Receive(m, 200ms)) {
        }
    });
    App app;
    LauncherConnection connection(launcher.Port(), app.Services(), FastOptions());
    ASSERT_TRUE(connection.Connect(kRegisterValue, 0, app.Handler()));
    // Both values exceed 32 bits and are split: 5000000000 is 1 * 4294967296 + 705032704, and
    // 6000000000 is 1 * 4294967296 + 1705032704. The low halves travel in the first two arguments
    // and the high halves, both 1, in the fourth and fifth.
    ASSERT_TRUE(connection.SendProgress(5'000'000'000, 6'000'000'000, 123456));
    ASSERT_TRUE(connection.SendError("0123456789", 1));
    ASSERT_TRUE(launcher.WaitForReceived(4));
    const auto seen = launcher.Received();

    const ChannelMessage& progress = seen[2];
    EXPECT_EQ(progress.type, CC_MSG_PROGRESS);
    EXPECT_EQ(progress.args, (std::array<std::int32_t, 7>{705032704, 1705032704, 123456, 1, 1, 0, 0}));
    EXPECT_FALSE(progress.WantsReply());
    // Progress wants no reply, so its id comes from the range above the pending table.
    EXPECT_GE(progress.requestId, 50002);

    const ChannelMessage& error = seen[3];
    EXPECT_EQ(error.type, CC_MSG_ERROR_TEXT);
    EXPECT_EQ(error.args[0], 1);
    EXPECT_EQ(error.args[2], 1);
    // Ten characters and the NUL make 11 bytes. The explicit length is needed because the string
    // would otherwise be cut at the NUL.
    EXPECT_EQ(error.payload, std::string("0123456789\0", 11));
}

TEST(LauncherConnection, LauncherMessagesAreObeyedOrHandedToTheHandler) {
    struct Row {
        std::uint16_t type;
        bool windowExists;
        int closeRequests;
        bool reachesHandler;
    };
    const Row rows[] = {
        {CC_MSG_CLOSE, true, 1, false},        // one close posted
        {CC_MSG_CLOSE, false, 1, true},        // no window yet: the handler declines it
        {CC_MSG_WINDOW_QUERY, true, 0, true},  // the user value 0 names no window
        {CC_MSG_TAGS, true, 0, true},         {0x8008, true, 0, true},
    };
    for (const Row& row : rows) {
        FakeLauncher launcher([&row](FakeLauncher& l) {
            Register(l);
            ChannelMessage message;
            message.type = row.type;
            l.Send(message);
            l.Hold();
        });
        App app;
        app.windowExists = row.windowExists;
        LauncherConnection connection(launcher.Port(), app.Services(), FastOptions());
        ASSERT_TRUE(connection.Connect(kRegisterValue, 0, app.Handler()));
        // Either effect ends the wait, since a row may produce a close request, a handler call or
        // both.
        ASSERT_TRUE(WaitUntil([&] { return app.closeRequests > 0 || !app.Handled().empty(); })) << row.type;
        // Gives a second effect time to arrive, such as the handler call that follows a close
        // request without a window, or an unwanted extra one.
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(app.closeRequests.load(), row.closeRequests) << row.type;
        EXPECT_EQ(app.Handled().size(), row.reachesHandler ? 1u : 0u) << row.type;
        // Taken only after the Handled calls, which lock the same non-recursive mutex. As the last
        // local it is also released before the connection is destroyed.
        std::lock_guard lock(app.mutex);
        EXPECT_EQ(app.log, row.closeRequests ? "Launcher told Downloader to close.\n" : "") << row.type;
        // Nothing is ever answered.
        EXPECT_EQ(launcher.Received().size(), 2u);
    }
}

TEST(LauncherConnection, CloseIsConfirmedRefusedOrUnanswered) {
    struct Row {
        std::function<void(FakeLauncher&)> answer;
        int expected;
    };
    // The third row reads the request so that it is recorded, but leaves it unanswered. SendClose
    // then returns 0 after the 300 ms reply expiry, the same result as a refusal with status 3.
    const Row rows[] = {
        {[](FakeLauncher& l) { l.AnswerNextRequest(0); }, 1},
        {[](FakeLauncher& l) { l.AnswerNextRequest(3); }, 0},
        {[](FakeLauncher& l) {
             ChannelMessage m;
             l.Receive(m);
         },
         0},  // no answer: given up after the reply expiry
    };
    for (const Row& row : rows) {
        FakeLauncher launcher([&row](FakeLauncher& l) {
            Register(l);
            row.answer(l);
            l.Hold();
        });
        App app;
        LauncherConnection connection(launcher.Port(), app.Services(), FastOptions());
        ASSERT_TRUE(connection.Connect(kRegisterValue, 0, app.Handler()));
        EXPECT_EQ(connection.SendClose(), row.expected);
        ASSERT_TRUE(launcher.WaitForReceived(3));
        EXPECT_EQ(launcher.Received()[2].type, CC_MSG_CLOSE);
        EXPECT_EQ(launcher.Received()[2].args[0], 1);
    }
    App app;
    // Never connected, so the port is not used. SendClose reports this with kNoChannel, apart from
    // the 0 of a refusal.
    LauncherConnection none(1, app.Services(), FastOptions());
    EXPECT_EQ(none.SendClose(), LauncherConnection::kNoChannel);
    EXPECT_FALSE(none.SendProgress(1, 2, 3));
    EXPECT_FALSE(none.SendError("x", 1));
}

TEST(LauncherConnection, ProgressOnABrokenLinkClosesTheProgramAndFiresTheHook) {
    FakeLauncher launcher([](FakeLauncher& l) {
        Register(l);
        l.CloseConnection();
    });
    App app;
    LauncherConnection connection(launcher.Port(), app.Services(), FastOptions());
    ASSERT_TRUE(connection.Connect(kRegisterValue, 0, app.Handler()));
    std::atomic<int> failures{0};
    connection.SetFailureHandler([&] { ++failures; });
    // The end of the link must be noticed first: a send into a socket the peer has only just
    // closed can still succeed.
    ASSERT_TRUE(WaitUntil([&] { return !connection.IsConnected(); }));
    EXPECT_FALSE(connection.SendProgress(1, 2, 3));
    // One failed progress report asks the program to close once and calls the failure handler
    // once.
    EXPECT_EQ(app.closeRequests.load(), 1);
    EXPECT_EQ(failures.load(), 1);
}

TEST(LauncherConnection, NoLauncherListeningFailsTheConnect) {
    int port = 0;
    {
        // The launcher is destroyed at the end of the block, so its port no longer has a listener
        // when Connect tries it.
        FakeLauncher gone(nullptr);
        port = gone.Port();
    }
    App app;
    LauncherConnection connection(static_cast<std::uint16_t>(port), app.Services(), FastOptions());
    EXPECT_FALSE(connection.Connect(kRegisterValue, 0, app.Handler()));
    EXPECT_FALSE(connection.IsConnected());
    // The first progress report then ends the run.
    EXPECT_FALSE(connection.SendProgress(1, 2, 3));
    // The failed Connect made no close request of its own; the single one counted here comes with
    // the progress report.
    EXPECT_EQ(app.closeRequests.load(), 1);
}

}  // namespace
}  // namespace CommChannel
