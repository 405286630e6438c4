/*
 * Drives CClientChannel against a FakeLauncher whose script plays the other end of a loopback
 * connection. The table-driven cases pair a script with a step on this side, then compare the
 * state code and the number of failure-hook calls. Probe wraps the channel and keeps the messages
 * that completed no pending request. Requests that want a reply take ids from 1 to 50000 in the
 * pending table; other messages are numbered above that range. The separate tests cover waking a
 * waiting sender, id wrap-around, closing during a wait and failed connects.
 */
#include "control/launcher/CommChannel.h"

#include "tests/control/launcher/support/FakeLauncher.h"
#include "tests/control/launcher/support/TestOptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

namespace CommChannel {
namespace {

using namespace std::chrono_literals;
using Testing::FakeLauncher;
using Testing::FastOptions;
using Testing::WaitUntil;
using Clock = std::chrono::steady_clock;

// A channel with its hooks counted and its unmatched messages collected.
struct Probe {
    // The callback is set here, before a test can call Connect, because Connect fails with
    // kStateNoCallback without one.
    explicit Probe(ChannelOptions options = FastOptions()) : channel(options) {
        channel.SetMessageCallback([this](const ChannelMessage& message) {
            std::lock_guard lock(mutex);
            messages.push_back(message);
            return 0;
        });
        channel.ReadFailureHook().Set([this](int) { ++readHooks; });
        channel.SendFailureHook().Set([this](int) { ++sendHooks; });
    }
    std::vector<ChannelMessage> Messages() {
        // Returns a copy made under the lock, since the callback may append while the test looks
        // at the list.
        std::lock_guard lock(mutex);
        return messages;
    }
    // With a reply pointer the call blocks until an answer, the expiry or a close. Without one it
    // returns 0 without waiting for the launcher to react.
    int Send(std::uint16_t type, ChannelMessage* reply = nullptr) {
        ChannelMessage message;
        message.type = type;
        return channel.Send(message, nullptr, reply);
    }

    CClientChannel channel;
    std::atomic<int> readHooks{0};
    std::atomic<int> sendHooks{0};
    std::mutex mutex;
    std::vector<ChannelMessage> messages;
};

// Builds a record block whose announced length, real size and payload length can disagree, which
// EncodeFrames would not produce. The resize pads or cuts after the prefix: with recordBytes 53
// the result is 57 bytes, the 52 of the record plus one zero between prefix and end.
std::string RawRecordBlock(std::uint32_t blockLength, std::size_t recordBytes, std::uint32_t payloadLength = 0) {
    ChannelMessage message;
    message.type = 0x800A;
    Record record = EncodeRecord(message);
    std::memcpy(&record[44], &payloadLength, 4);  // the test runs on a little-endian machine
    std::string bytes(reinterpret_cast<const char*>(&blockLength), 4);
    bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
    bytes.resize(4 + recordBytes, '\0');
    return bytes;
}

// One row: what the launcher does, what this side then does, and the state
// code and hook calls that must follow.
struct Behaviour {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    FakeLauncher::Script launcher;
    // Runs after a successful connect (not for rows whose connect fails).
    std::function<void(Probe&, FakeLauncher&)> then;
    bool connects;
    ChannelState state;
    // Exact counts. In the rows below a read failure reaches this hook only while Connect is still
    // running; a link that breaks later leaves it at 0.
    int readHooks;
    int sendHooks;
    // Long enough for the row's requests to stay pending on a slow machine.
    std::chrono::milliseconds replyExpiry = 300ms;
};

// For rows where the launcher's bytes or its close end the reader. The refused send afterwards
// moves the state to kStateSendFailed and fires the send hook once, which is why those rows expect
// that state and not kStateReadFailed.
void ReaderEnds(Probe& probe, FakeLauncher&) {
    ASSERT_TRUE(WaitUntil([&] { return !probe.channel.IsConnected(); }));
    // The broken channel refuses the next send and says so.
    EXPECT_EQ(probe.Send(0x8003), -1);
}

const Behaviour kBehaviours[] = {
    {"HandshakeAnsweredWithNonZeroType", [](FakeLauncher& l) { l.AnswerHandshake(5); }, nullptr, false,
     kStateReadFailed, 1, 0},
    {"PendingTableFullAt50001",
     [](FakeLauncher& l) {
         l.AnswerHandshake();
         ChannelMessage m;
         // Keeps draining so the socket never fills and no send runs into its deadline; it stops
         // after 200 ms of silence. Nothing is answered, so the requests stay pending.
         while (!l.Stopping() && l.Receive(m, 200ms)) {
         }
         l.Hold();
     },
     [](Probe& probe, FakeLauncher&) {
         for (int i = 0; i < 50000; ++i) {
             ChannelMessage message;
             message.type = 0x8003;
             ASSERT_EQ(probe.channel.Send(
                           message, [](const ChannelMessage&) {}, nullptr),
                       0)
                 << i;
             // Send writes the id it chose back into the message. Ids start at 1, so the last
             // request that fits gets 50000.
             ASSERT_EQ(message.requestId, i + 1);
         }
         ChannelMessage one_more;
         EXPECT_EQ(probe.channel.Send(
                       one_more, [](const ChannelMessage&) {}, nullptr),
                   -1);
         // The refused request must leave no entry behind.
         EXPECT_EQ(probe.channel.PendingCount(), 50000u);
     },
     true, kStateTableFull, 0, 0, 60s},
    {"NoAnswerUntilExpiry",
     [](FakeLauncher& l) {
         l.AnswerHandshake();
         l.Hold();
     },
     [](Probe& probe, FakeLauncher&) {
         ChannelMessage reply;
         const auto start = Clock::now();
         EXPECT_EQ(probe.Send(0x8001, &reply), -1);
         // The lower bound equals the row's reply expiry of 300 ms, so giving up early fails as
         // well as hanging.
         EXPECT_GE(Clock::now() - start, 300ms);
         EXPECT_LT(Clock::now() - start, 2s);
         // Expiry must also free the table entry, or unanswered requests would gradually fill the
         // table.
         EXPECT_EQ(probe.channel.PendingCount(), 0u);
     },
     true, kStateNoReply, 0, 0},
    {"LauncherRequestWithAPendingIdCompletesIt",
     [](FakeLauncher& l) {
         l.AnswerHandshake();
         ChannelMessage request;
         if (!l.Receive(request)) return;
         ChannelMessage query;
         query.type = 0x8005;
         // Marked as a request, not as a reply. The channel still completes the pending send,
         // because it matches on the id and not on the flags.
         query.flags = kFlagWantsReply;
         query.requestId = request.requestId;
         query.payload = "q";
         l.Send(query);
         l.Hold();
     },
     [](Probe& probe, FakeLauncher&) {
         ChannelMessage reply;
         EXPECT_EQ(probe.Send(0x8002, &reply), 0);
         EXPECT_EQ(reply.type, 0x8005);
         EXPECT_EQ(reply.payload, "q");
         EXPECT_TRUE(probe.Messages().empty());
     },
     true, kStateNone, 0, 0},
    {"RecordBlockOf53Bytes",
     [](FakeLauncher& l) {
         l.AnswerHandshake();
         // Announces 53 bytes and delivers all 53, so the reader fails on the wrong length and not
         // on a short read.
         l.SendRaw(RawRecordBlock(53, 53));
         l.Hold();
     },
     ReaderEnds, true, kStateSendFailed, 0, 1},
    {"PayloadLengthOf2To31",
     [](FakeLauncher& l) {
         l.AnswerHandshake();
         // A valid record that announces a payload of 2147483648 bytes, one more than a signed
         // 32-bit length can hold. The payload itself is never sent.
         l.SendRaw(RawRecordBlock(52, 52, 0x80000000u));
         l.Hold();
     },
     [](Probe& probe, FakeLauncher&) {
         // No send follows here, unlike in ReaderEnds, so the state still shows the read failure.
         ASSERT_TRUE(WaitUntil([&] { return !probe.channel.IsConnected(); }));
         EXPECT_EQ(probe.channel.State(), kStateReadFailed);
         EXPECT_TRUE(probe.Messages().empty());
     },
     true, kStateReadFailed, 0, 0},
    {"LauncherCloses",
     [](FakeLauncher& l) {
         l.AnswerHandshake();
         l.CloseConnection();
     },
     ReaderEnds, true, kStateSendFailed, 0, 1},
    {"LauncherStopsReading",
     [](FakeLauncher& l) {
         l.AnswerHandshake();
         l.Hold();
     },
     [](Probe& probe, FakeLauncher&) {
         ChannelMessage big;
         big.type = 0x8004;
         // At most 2000 messages of 60000 bytes, about 120 MB, go towards a launcher that has
         // stopped reading. The buffers fill long before that and a send then has to give up.
         big.payload.assign(60000, 'e');
         Clock::duration slowest{};
         int result = 0;
         for (int i = 0; i < 2000 && result == 0; ++i) {
             const auto start = Clock::now();
             result = probe.channel.Send(big, nullptr, nullptr);
             // Times each send by itself, since many quick ones come before the one that blocks.
             // The limit of 1500 ms leaves room above the 300 ms send deadline.
             slowest = std::max(slowest, Clock::now() - start);
         }
         EXPECT_EQ(result, -1);
         EXPECT_LT(slowest, 1500ms);
     },
     true, kStateSendFailed, 0, 1},
};

class ChannelBehaviour : public testing::TestWithParam<Behaviour> {};

TEST_P(ChannelBehaviour, GivesItsStateAndHookCalls) {
    const Behaviour& row = GetParam();
    // Declared before the probe so that it is destroyed after it and the channel never outlives
    // its peer. The 4096-byte receive buffer makes the row that stops reading fill up sooner.
    FakeLauncher launcher(row.launcher, 4096);
    ChannelOptions options = FastOptions();
    options.replyExpiry = row.replyExpiry;
    Probe probe(options);
    ASSERT_EQ(probe.channel.Connect(launcher.Port(), "127.0.0.1"), row.connects ? 0 : -1);
    // A failed ASSERT inside the step only leaves the step; the checks below still run.
    if (row.connects && row.then) row.then(probe, launcher);
    EXPECT_EQ(probe.channel.State(), row.state);
    EXPECT_EQ(probe.readHooks.load(), row.readHooks);
    EXPECT_EQ(probe.sendHooks.load(), row.sendHooks);
}

INSTANTIATE_TEST_SUITE_P(Launcher, ChannelBehaviour, testing::ValuesIn(kBehaviours),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommChannel, RepliesCompleteRequestsAndOtherMessagesReachTheCallback) {
    FakeLauncher launcher([](FakeLauncher& l) {
        l.AnswerHandshake();
        l.AnswerNextRequest(0);
        ChannelMessage text;
        text.type = 0x800A;
        text.payload = "a;b";  // sent without a NUL
        l.Send(text);
        ChannelMessage progress;
        l.Receive(progress);
        l.Hold();
    });
    ChannelOptions options = FastOptions();
    // Half a second between the sender's own looks, well above the 250 ms allowed below, so a pass
    // shows that the arriving reply woke it.
    options.replyCheck = 500ms;
    Probe probe(options);
    ASSERT_EQ(probe.channel.Connect(launcher.Port(), "127.0.0.1"), 0);
    ChannelMessage reply;
    const auto start = Clock::now();
    ASSERT_EQ(probe.Send(0x8001, &reply), 0);
    // The reader wakes the sender; it does not wait for its next look.
    EXPECT_LT(Clock::now() - start, 250ms);
    EXPECT_EQ(reply.type, CC_MSG_REPLY);
    ASSERT_TRUE(WaitUntil([&] { return probe.Messages().size() == 1; }));
    const ChannelMessage got = probe.Messages()[0];
    EXPECT_EQ(got.payload.size(), 3u);
    EXPECT_EQ(got.payload.c_str()[3], '\0');
    // The script leaves this field alone, so the positive number comes from the receiving channel.
    EXPECT_GT(got.connection, 0);
    // The requests were numbered from the table, the rest from 50,002 up.
    const auto seen = launcher.Received();
    // Index 0 is the handshake and index 1 the request. The third message is not sent until after
    // this snapshot.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].requestId, 1);
    EXPECT_EQ(seen[1].flags, kFlagWantsReply);
    EXPECT_EQ(probe.Send(0x8003), 0);
    ASSERT_TRUE(launcher.WaitForReceived(3));
    EXPECT_EQ(launcher.Received()[2].requestId, 50002);
}

TEST(CommChannel, NoReplyIdsWrapAtTheLargest32BitValue) {
    FakeLauncher launcher([](FakeLauncher& l) {
        l.AnswerHandshake();
        ChannelMessage m;
        while (!l.Stopping() && l.Receive(m, 200ms)) {
        }
    });
    ChannelOptions options = FastOptions();
    // One step below the limit: the first send gets INT32_MAX, and the next restarts at 50001,
    // clear of the ids used by the pending table, instead of overflowing.
    options.lastNoReplyId = INT32_MAX - 1;
    Probe probe(options);
    ASSERT_EQ(probe.channel.Connect(launcher.Port(), "127.0.0.1"), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(probe.Send(0x8003), 0);
    ASSERT_TRUE(launcher.WaitForReceived(4));
    const auto seen = launcher.Received();
    EXPECT_EQ(seen[1].requestId, INT32_MAX);
    EXPECT_EQ(seen[2].requestId, 50001);
    EXPECT_EQ(seen[3].requestId, 50002);
}

TEST(CommChannel, DestructionWhileTheReaderAndASenderWaitEndsPromptly) {
    FakeLauncher launcher([](FakeLauncher& l) {
        l.AnswerHandshake();
        l.Hold();
    });
    ChannelOptions options = FastOptions();
    // Far longer than the test may take, so only Close can end the sender's wait in time.
    options.replyExpiry = 60s;
    auto probe = std::make_unique<Probe>(options);
    ASSERT_EQ(probe->channel.Connect(launcher.Port(), "127.0.0.1"), 0);
    std::atomic<int> result{99};
    ChannelMessage reply;
    // A non-zero start value, so the zero found at the end proves that Send cleared the reply.
    reply.type = 1;
    std::thread sender([&] { result = probe->Send(0x8002, &reply); });
    // A pending entry shows that the sender has registered its request; closing sooner could miss
    // the case under test.
    ASSERT_TRUE(WaitUntil([&] { return probe->channel.PendingCount() == 1; }));
    const auto start = Clock::now();
    probe->channel.Close();
    // The thread uses the probe and the reply, so it must be finished before either is read or
    // destroyed.
    sender.join();
    EXPECT_LT(Clock::now() - start, 500ms);
    // Closing is not a failure; the reply stays zero.
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(reply.type, 0);
    probe.reset();
}

TEST(CommChannel, ConnectFailsWithoutHostCallbackOrListener) {
    CClientChannel noCallback(FastOptions());
    EXPECT_EQ(noCallback.Connect(1, "127.0.0.1"), -1);
    EXPECT_EQ(noCallback.State(), kStateNoCallback);

    Probe probe;
    EXPECT_EQ(probe.channel.Connect(1, ""), -1);
    EXPECT_EQ(probe.channel.State(), kStateNoHost);

    // Nothing listens: retried until the connect time-out, then given up.
    int port = 0;
    {
        // Reserves a port and gives it up at the end of the block, which leaves a number where
        // nothing listens. A null script is allowed.
        FakeLauncher gone(nullptr);
        port = gone.Port();
    }
    const auto start = Clock::now();
    EXPECT_EQ(probe.channel.Connect(static_cast<std::uint16_t>(port), "127.0.0.1"), -1);
    EXPECT_EQ(probe.channel.State(), kStateConnectFailed);
    // The connect time-out in FastOptions is 400 ms with 50 ms between tries, so two seconds is a
    // generous bound.
    EXPECT_LT(Clock::now() - start, 2s);
}

}  // namespace
}  // namespace CommChannel
