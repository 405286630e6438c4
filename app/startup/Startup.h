#pragma once
// The spine of the process: start-up in a fixed order, the user interface,
// and shutdown in the reverse order, so that every worker has stopped before
// the objects it uses go away.

#include "app/config/CommandLine.h"

namespace Quillmar::App {

// Exit codes of the process besides the error number of a failed run.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitCommandLineRefused = 64;
inline constexpr int kExitWindowFailed = 70;

// The whole run: start-up, the main window, shutdown. Returns the process's
// exit code: 0 after a normal end and after the help texts, the first
// error number when the run ended with an error, kExitCommandLineRefused
// when the command line was refused, kExitWindowFailed when the main window
// could not run.
int RunProcess(int argc, char** argv);

// Process-level set-up (before any thread starts) and its undoing.
void InitProcess();
void CleanupProcess();

// Application-level set-up. The command line is parsed first, before any
// thread starts and before logging is set up, so that the help texts end the
// process at once and the logging options take effect. Anything but
// Continue means no application was made: the process ends.
CommandLineResult InitApplication(int argc, char** argv);
void ShutdownApplication();

// The window starts hidden while this is set.
bool IsQuietStart();

// The launcher link of hidden-processing mode (not in agent mode).
void StartLauncherConnection();

}  // namespace Quillmar::App
