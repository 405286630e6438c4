#pragma once
// The events the application controller hands to the window's main thread,
// as (type, value) pairs. The download engine raises them through its host;
// the window passes them back to the controller on the main thread.

namespace Download {

enum ControllerEvent : int {
    kEventDownloadFinished = 0,
    kEventEnableP2PChanged = 1,
    kEventSessionSettingsChanged = 2,
    // The value is a start error number or an engine error number.
    kEventReportError = 3,
};

}  // namespace Download
