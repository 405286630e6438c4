/*
 * Keeps a download announced to its trackers from one background thread. Loop picks the event that
 * is due, AnnounceRound tries the trackers in turn until one replies, and AnnounceTo builds the
 * request and sends it over UDP or HTTP. The reply sets the time of the next round. The mutex
 * guards the flags shared with Start, Completed and Stop, and is released while announces run.
 * Stop ends the loop, which may then send a last stopped announce before the thread is joined.
 */
#include "engine/tracker/TrackerClient.h"

#include "engine/tracker/HttpAnnounce.h"

#include <algorithm>
#include <random>

namespace Quillmar::Engine {

// The connections are counted from options_, as the parameter has been moved from; options_ must
// therefore be declared before udpConnections_.
TrackerClient::TrackerClient(Options options)
    : options_(std::move(options)), udpConnections_(options_.trackers.size()) {
    std::random_device random;
    static constexpr char kPrintable[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The prefix fills the front and random characters the rest; a prefix longer than the id is
    // cut. 62 is the number of characters in kPrintable.
    for (std::size_t i = 0; i < peerId_.size(); ++i)
        peerId_[i] = i < options_.peerIdPrefix.size() ? options_.peerIdPrefix[i] : kPrintable[random() % 62];
    key_ = random();
}

TrackerClient::~TrackerClient() { Halt(); }

// Does nothing on a second call or with no trackers, which also keeps AnnounceRound from dividing
// by a count of zero.
void TrackerClient::Start() {
    std::lock_guard lock(mutex_);
    if (started_ || options_.trackers.empty()) return;
    started_ = true;
    thread_ = std::thread([this] { Loop(); });
}

void TrackerClient::Completed() {
    std::lock_guard lock(mutex_);
    completedAsked_ = true;
    wake_.notify_all();
}

// Only the first call counts: its wait is the one used, and a later Halt from the destructor
// changes nothing. The callbacks in the options run on the loop's thread and must not call this,
// as a thread cannot join itself.
void TrackerClient::Stop(std::chrono::milliseconds wait) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        stopWait_ = wait;
        // Ends an announce that is under way, so the join need not sit out its full timeout.
        cancel_ = true;
        wake_.notify_all();
    }
    // Joined without the lock, because Loop has to take the mutex again to finish.
    if (thread_.joinable()) thread_.join();
}

void TrackerClient::Halt() { Stop(std::chrono::milliseconds(0)); }

void TrackerClient::Loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // A download that was already whole when it started has nothing to report as completed.
        const bool completedDue = completedAsked_ && !completedSent_ && !completeAtStart_;
        // A due completed event does not wait for the next regular time, but only once a started
        // announce has been answered.
        if (Clock::now() < nextAnnounce_ && !(completedDue && startedSent_)) {
            wake_.wait_until(lock, nextAnnounce_);
            continue;
        }
        const AnnounceEvent event = !startedSent_  ? AnnounceEvent::Started
                                    : completedDue ? AnnounceEvent::Completed
                                                   : AnnounceEvent::None;
        // Holding the lock over network calls would block Completed and Stop for as long as the
        // trackers take.
        lock.unlock();
        const bool answered = AnnounceRound(event, options_.httpTimeout, cancel_);
        lock.lock();
        if (answered) {
            retry_ = std::chrono::milliseconds(0);
            // Marked only after an answer, so an unanswered started event is chosen again in the
            // next round.
            if (event == AnnounceEvent::Started) startedSent_ = true;
            if (event == AnnounceEvent::Completed) completedSent_ = true;
        } else {
            // With a first retry of 10 s and a longest of 60 s, failed rounds in a row give 10,
            // 20, 40, 60, 60.
            retry_ = retry_.count() == 0 ? options_.firstRetry : std::min(retry_ * 2, options_.longestRetry);
            nextAnnounce_ = Clock::now() + retry_;
        }
    }
    const std::chrono::milliseconds wait = stopWait_;
    lock.unlock();
    // Goes only to the tracker that last replied, and its outcome is dropped. cancel_ is already
    // true here and would end the announce at once, hence neverCancel_. Halt passes a wait of 0
    // and so sends nothing.
    if (startedSent_ && wait.count() > 0) AnnounceTo(current_, AnnounceEvent::Stopped, wait, neverCancel_);
}

bool TrackerClient::AnnounceRound(AnnounceEvent event, std::chrono::milliseconds httpTimeout,
                                  const std::atomic<bool>& cancel) {
    const std::size_t count = options_.trackers.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Begins with the tracker that last replied and wraps around: with three trackers and
        // current_ 2 the order is 2, 0, 1.
        const std::size_t tracker = (current_ + i) % count;
        const AnnounceOutcome outcome = AnnounceTo(tracker, event, httpTimeout, cancel);
        // A cancelled announce is not reported to onOutcome and ends the round, since the flag
        // would cancel the others as well.
        if (outcome.result == AnnounceResult::Cancelled) return false;
        if (options_.onOutcome) options_.onOutcome(outcome);
        if (outcome.result != AnnounceResult::Reply) continue;
        current_ = tracker;
        // A reply without an id leaves the earlier one in use.
        if (!outcome.reply.trackerId.empty()) trackerId_ = outcome.reply.trackerId;
        // Taking the larger value respects the tracker's minimum even when its interval is
        // shorter.
        const int seconds = std::max(outcome.reply.interval, outcome.reply.minInterval);
        nextAnnounce_ = Clock::now() + std::chrono::seconds(seconds);
        return true;
    }
    return false;
}

AnnounceOutcome TrackerClient::AnnounceTo(std::size_t tracker, AnnounceEvent event,
                                          std::chrono::milliseconds httpTimeout, const std::atomic<bool>& cancel) {
    const std::string& url = options_.trackers[tracker];
    AnnounceRequest request;
    request.infoHash = options_.infoHash;
    request.peerId = peerId_;
    request.port = options_.listenPort ? options_.listenPort() : 0;
    // Read once, so all the numbers in a request come from the same moment.
    const Figures figures = options_.figures ? options_.figures() : Figures{};
    request.uploaded = figures.uploaded;
    request.downloaded = figures.downloaded;
    request.left = figures.left;
    request.corrupt = figures.corrupt;
    request.redundant = figures.redundant;
    request.direct = figures.direct;
    // A client that leaves wants no peers.
    request.numWant = event == AnnounceEvent::Stopped ? 0 : options_.numWant;
    request.key = key_;
    request.supportCrypto = options_.supportCrypto;
    request.trackerId = trackerId_;
    request.event = event;
    // Set again on each started attempt; Loop reads it to decide whether a completed event is ever
    // due.
    if (event == AnnounceEvent::Started) completeAtStart_ = figures.left == 0;

    AnnounceOutcome outcome;
    if (url.rfind("udp://", 0) == 0) {
        // A leaving client gets the stop wait and the value 1 in place of the configured timing,
        // to keep shutdown short.
        const UdpTiming timing = event == AnnounceEvent::Stopped ? UdpTiming{httpTimeout, 1} : options_.udp;
        outcome = UdpAnnounce(url, request, udpConnections_[tracker], timing, cancel);
    } else {
        outcome = HttpAnnounce(BuildAnnounceUrl(url, request), options_.userAgent, httpTimeout, cancel);
    }
    // Set last, because the assignments above replace the whole outcome.
    outcome.trackerUrl = url;
    return outcome;
}

}  // namespace Quillmar::Engine
