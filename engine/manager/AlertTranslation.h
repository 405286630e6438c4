#pragma once
// Turns the torrent library's alerts into the download loop's events.

#include "engine/manager/EngineEvent.h"

#include <libtorrent/alert.hpp>
#include <libtorrent/error_code.hpp>

#include <optional>

namespace Engine {

// The event an alert stands for; nothing for the alerts the loop ignores.
std::optional<EngineEvent> TranslateAlert(const libtorrent::alert& alert);

// The status number of a failed announce: the HTTP status, 200 for a
// "failure reason" reply, -1 when the tracker was not reached.
int TrackerStatusCode(const libtorrent::error_code& error);

// The engine error a file error is reported as (disk full, I/O error, access
// denied, other file error), 0 when it is only logged.
int FileErrorReport(const libtorrent::error_code& error);

}  // namespace Engine
