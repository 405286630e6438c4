/*
 * Sorts launcher messages by type and stores tags, text and values under mutex_ for other threads
 * to read as copies. Tags pile up in arrival order, while a new text or set of values replaces the
 * last one. Only a text wakes WaitForText, through textSignalled_ and textArrived_.
 */
#include "engine/launcher/LauncherState.h"

namespace Engine {

std::vector<std::string> SplitLauncherTags(std::string_view text) {
    std::vector<std::string> tags;
    // "a;;b;" gives "a", an empty tag and "b": after the last ";" nothing is left, so the loop
    // ends without another tag.
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        tags.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return tags;
}

std::string FormatTagList(std::string_view prefix, std::string_view separator, std::span<const std::string> texts) {
    std::string out(prefix);
    if (texts.empty()) return out + " <none>";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += separator;
        out += texts[i];
    }
    return out + "\n";
}

bool LauncherState::OnLauncherMessage(const LauncherMessage& message) {
    switch (message.type) {
    case kLauncherText: OnText(message.text); return true;
    case kLauncherValues: OnValues(message.args); return true;
    case kLauncherTags: OnTags(message.text); return true;
    case kLauncherNotify: return true;
    default: return false;
    }
}

void LauncherState::OnTags(std::string_view text) {
    const std::vector<std::string> tags = SplitLauncherTags(text);
    // AddTags locks for itself; the log runs with the lock released.
    AddTags(tags);
    if (log_) log_(FormatTagList("Launcher sent tags: ", ", ", tags));
}

void LauncherState::AddTags(std::span<const std::string> tags) {
    std::lock_guard lock(mutex_);
    tags_.insert(tags_.end(), tags.begin(), tags.end());
}

void LauncherState::OnText(std::string_view text) {
    // The text ends at its NUL, when the launcher sent one.
    text = text.substr(0, text.find('\0'));
    {
        std::lock_guard lock(mutex_);
        text_.assign(text.substr(0, kLauncherTextKept));
        // Set under the same lock as the text, so a waiter that sees the flag also sees the text.
        textSignalled_ = true;
    }
    textArrived_.notify_all();
}

void LauncherState::OnValues(const std::array<std::int32_t, 7>& args) {
    // Three values, each as (high word, low word).
    const auto join = [](std::int32_t high, std::int32_t low) {
        // The low word goes through uint32 first, or a negative one would sign-extend over the
        // high word: 1 and -1 give 0x1FFFFFFFF.
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) |
                                         static_cast<std::uint32_t>(low));
    };
    std::lock_guard lock(mutex_);
    values_ = {join(args[0], args[1]), join(args[2], args[3]), join(args[4], args[5])};
}

std::vector<std::string> LauncherState::Tags() const {
    std::lock_guard lock(mutex_);
    return tags_;
}

std::string LauncherState::Text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::array<std::int64_t, 3> LauncherState::Values() const {
    std::lock_guard lock(mutex_);
    return values_;
}

bool LauncherState::WaitForText(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    const bool arrived = textArrived_.wait_for(lock, wait, [this] { return textSignalled_; });
    // Uses up the signal: a text that came before the call ends the wait at once, and several
    // texts between two waits count as one.
    textSignalled_ = false;
    return arrived;
}

}  // namespace Engine
