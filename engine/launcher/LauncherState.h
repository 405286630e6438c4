#pragma once
// What the game launcher tells the engine over its channel: the tags it wants
// downloaded, a text and three values. The handlers run on the channel's
// reader thread; the tags are read on the main thread before the download
// is added, so everything here is kept under one lock.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

// The parts of a launcher message the handlers use.
struct LauncherMessage {
    std::uint16_t type = 0;
    std::array<std::int32_t, 7> args{};
    // The payload, exactly as long as it came.
    std::string_view text;
};

inline constexpr std::uint16_t kLauncherText = 0x8007;
inline constexpr std::uint16_t kLauncherValues = 0x8009;
inline constexpr std::uint16_t kLauncherTags = 0x800A;
inline constexpr std::uint16_t kLauncherNotify = 0x800C;

// At most this many characters of a launcher text are kept.
inline constexpr std::size_t kLauncherTextKept = 259;

// The tags of a ";"-separated text, read as lines ended by ";": an empty
// piece between two ";" is a tag, a ";" at the very end adds none.
std::vector<std::string> SplitLauncherTags(std::string_view text);

// The prefix, the texts joined by the separator and a line end; for no texts
// the prefix and " <none>" without a line end.
std::string FormatTagList(std::string_view prefix, std::string_view separator, std::span<const std::string> texts);

class LauncherState {
public:
    using Log = std::function<void(std::string_view text)>;

    explicit LauncherState(Log log = nullptr) : log_(std::move(log)) {}

    // True when the message is one of the engine's.
    bool OnLauncherMessage(const LauncherMessage& message);

    // Every tag received so far, in order.
    std::vector<std::string> Tags() const;
    // Appends tags that came another way (the launcher's configuration file).
    void AddTags(std::span<const std::string> tags);
    std::string Text() const;
    std::array<std::int64_t, 3> Values() const;
    // Waits until a text message arrived since the last wait; false on time-out.
    bool WaitForText(std::chrono::milliseconds wait);

private:
    void OnTags(std::string_view text);
    void OnText(std::string_view text);
    void OnValues(const std::array<std::int32_t, 7>& args);

    Log log_;
    mutable std::mutex mutex_;
    std::condition_variable textArrived_;
    bool textSignalled_ = false;
    std::vector<std::string> tags_;
    std::string text_;
    std::array<std::int64_t, 3> values_{};
};

}  // namespace Engine
