#pragma once
// What the download engine reads of the configuration. The engine knows the
// configuration only through this interface; Config implements it, and tests
// of the engine may give their own.

#include "common/config/SessionSetting.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Quillmar::App {

// Where and how often the statistics logger reports.
struct StatisticsSettings {
    std::string host;  // empty: no reports
    std::int32_t interval = 0;
    std::int32_t submitInterval = 0;
    std::int32_t percentage = 0;  // of the runs that report
};

class SettingsReader {
public:
    virtual ~SettingsReader() = default;

    // Session-setting answers. Each returns false when it does not answer the
    // id; the engine then keeps its own value.
    virtual bool GetBoolSetting(SessionSettingId id, bool& value) const = 0;
    virtual bool GetIntSetting(SessionSettingId id, std::int32_t& value) const = 0;
    virtual bool GetStringSetting(SessionSettingId id, std::string& value) const = 0;
    virtual std::pair<std::int32_t, std::int32_t> GetListenPortRange() const = 0;
    // The preferences dialog's switch; it may change while the download runs.
    virtual bool IsP2PEnabled() const = 0;
    virtual StatisticsSettings GetStatisticsSettings() const = 0;
};

// The process-wide configuration (Config::Instance()) as the engine reads it.
const SettingsReader& ProcessSettings();

}  // namespace Quillmar::App
