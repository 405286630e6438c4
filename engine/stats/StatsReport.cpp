/*
 * Collects periodic counters into a text report and names the finished report for storage. The
 * schedule says on each tick whether to add an item and whether to submit. Items are appended
 * between a header and a footer; closing returns the finished text and at once begins the next
 * report. The last counters are kept across that change, so rates continue from one report to the
 * next.
 */
#include "engine/stats/StatsReport.h"

#include "engine/stats/SignedPut.h"

namespace Quillmar::Engine::Stats {

// Items are tested before the count goes up and submission after it. Counting from 0 with
// intervals 2 and 4, items fall on ticks 1 and 3 and the submission on tick 4. An interval of 0
// turns its step off.
TickSchedule::Step TickSchedule::Tick() {
    Step step;
    step.item = loggingInterval_ != 0 && ticks_ % loggingInterval_ == 0;
    ++ticks_;
    step.submit = submitInterval_ != 0 && ticks_ % submitInterval_ == 0;
    return step;
}

void StatsReport::WriteHeader(std::time_t time) {
    const auto line = [this](std::string_view tag, std::string_view value) {
        text_.append("<").append(tag).append(">").append(value).append("</").append(tag).append(">\n");
    };
    // This assigns rather than appends, so any text still held is discarded.
    text_ = "<header report_version=\"1\">\n";
    line("internal_ip", identity_.localAddress);
    line("external_ip", identity_.externalAddress);
    line("torrent_hash", identity_.infoHash);
    line("os_version", identity_.osDescription);
    line("process", identity_.process);
    line("build", identity_.build);
    line("timestamp", FormatReportTimestamp(time));
    line("fingerprint", identity_.fingerprint);
    text_ += "</header>\n";
}

void StatsReport::AppendItem(const ItemCounters& counters) {
    // Times are in milliseconds and rates in bytes per second: 5000 bytes over 2000 ms give 2500.
    const std::int64_t elapsed = counters.now - lastItemTime_;
    lastItemTime_ = counters.now;
    // Two items within one millisecond have no rate to show, not a division by zero.
    const auto rate = [elapsed](std::int64_t bytes) { return elapsed > 0 ? bytes * 1000 / elapsed : 0; };
    const std::int64_t downRate = rate(counters.downloaded - lastDownloaded_);
    const std::int64_t upRate = rate(counters.uploaded - lastUploaded_);
    lastDownloaded_ = counters.downloaded;
    lastUploaded_ = counters.uploaded;
    text_ += "<item timestamp=\"" + std::to_string(counters.now) + "\">";
    for (const std::int64_t value : {downRate, upRate, counters.downloaded, counters.uploaded, counters.directPayload,
                                     counters.peers, counters.failedBytes})
        text_ += std::to_string(value) + ",";
    text_ += "</item>\n";
}

std::string StatsReport::Close(std::string_view reason, std::time_t time) {
    text_.append("<footer>\n<timestamp>").append(FormatReportTimestamp(time)).append("</timestamp>\n<reason>");
    text_.append(reason).append("</reason>\n</footer>\n");
    std::string closed = std::move(text_);
    // Starts text_ afresh after the move, so items can be appended again straight away.
    WriteHeader(time);
    return closed;
}

// The timestamp is only exact to the second; the body's MD5 keeps different reports from the same
// second apart.
std::string ReportKey(const ReportIdentity& identity, std::time_t time, std::string_view body) {
    return identity.infoHash + "-" + identity.externalAddress + "-" + identity.localAddress + "-" +
           FormatReportTimestamp(time) + "-" + ContentMd5(body);
}

}  // namespace Quillmar::Engine::Stats
