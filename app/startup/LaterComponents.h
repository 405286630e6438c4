#pragma once
// The parts of start-up and shutdown whose components the program does not
// have yet. Each does what the run needs without the component (mostly
// nothing) and is the one place that calls the component once it exists.

#include "app/controller/ControlLinks.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Quillmar::App {

class Config;

// Crash reports and the program's assertion handler.
void InitCrashReporting();
void InstallAssertHandler();

// The regional server addresses and the server-side settings applied to
// the configuration; without them the defaults stay.
void BuildRegionServerAddresses();
void FetchServerSettings(Config& config);
// Cancels a settings fetch still running and waits for its end.
void StopServerSettingsFetch();


}  // namespace Quillmar::App
