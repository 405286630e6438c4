#pragma once
// The statistics logger of this program: the session plugin with the storage
// service's bucket and keys from the settings, plugged into the download
// manager, which starts it and sends its shutdown report.

#include <memory>

#include "engine/manager/EngineSeams.h"

namespace Quillmar::App {

std::shared_ptr<::Engine::StatisticsLogger> MakeStatisticsLogger();

}  // namespace Quillmar::App
