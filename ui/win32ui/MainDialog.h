#pragma once
// The main dialog: the window the user interface runs in, from the start of
// the download to the end of the run.

namespace Download {

class UIHost;

// Runs the main dialog modally (main thread): registers the user interface
// with the controller, starts the download from the dialog's initialisation
// and returns once the dialog has ended and the interface is unregistered
// again. The result is the number of the first error reported to the
// controller during the run, 0 when there was none, kUserInterfaceFailed
// when the dialog could not run.
inline constexpr int kUserInterfaceFailed = -1;
int RunUserInterface(UIHost& application);

}  // namespace Download
