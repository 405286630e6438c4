#pragma once
// The process's log files. A call names a log type (a small integer whose
// settings decide the base directory, the fopen mode, whether the type is
// disabled or stamps its lines, the headers and how long files stay open)
// and a file name relative to the type's base directory, such as
// "Logs/Downloader.log". Type 0 is the default that every unset setting of
// another type falls back to; disabling type 0 silences every type. Up to 16
// files stay open; a flush thread closes them when they have been open or
// unwritten too long, and the next write reopens them for appending.
//
// Texts from outside never go in as a format: use WriteText, or "%s" with
// Printf. Secrets (cookies, keys, passwords, tokens) go into a log only
// through Masked() (core/log/Masked.h).
//
// Formats use the core printf engine (core/string/Format.h): write "%lld" /
// "%llu" with casts, never "%ld" or "%zu".

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/log/LogClock.h"
#include "core/log/LogHeaders.h"
#include "core/log/LogTypeTable.h"
#include "core/log/Masked.h"

namespace Quillmar::Log {

class LogSystem;

// The process's log system; shut down with the module "Quillmar::Log".
LogSystem& ProcessLog();

// One entry: the time stamp (unless the type turns stamps off), then the
// formatted text. Callers supply their own line ends. Nothing happens when
// the type or type 0 is disabled, or after shutdown.
void Printf(std::int32_t type, std::string_view fileName, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void VPrintf(std::int32_t type, std::string_view fileName, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
// The text as it is, with the stamp in front.
void WriteText(std::int32_t type, std::string_view fileName, std::string_view text);
// Raw bytes (stamp in front unless turned off); the file is opened in binary mode.
void WriteBytes(std::int32_t type, std::string_view fileName, std::span<const std::byte> data);

// Closes every open log file now.
void CloseIdleFilesNow(std::int32_t type);

// Sets one setting of a type (kOption* in core/log/LogTypeTable.h): numbers
// for options 3 to 6, texts for 0 and 7, header builders for 1 and 2;
// nullptr (or 0) clears any of them. False when the option does not take
// that kind of value, or after shutdown.
bool SetChannelOption(std::int32_t type, std::int32_t option, std::int32_t value);
bool SetChannelOption(std::int32_t type, std::int32_t option, const char* text);
bool SetChannelOption(std::int32_t type, std::int32_t option, HeaderBuilder builder);
bool SetChannelOption(std::int32_t type, std::int32_t option, std::nullptr_t);

// Neither the type nor type 0 is disabled / turns time stamps off.
bool IsEnabled(std::int32_t type);
bool IsTimestamped(std::int32_t type);

// Groups several calls under the log lock (re-entrant). Lock starts logging
// when needed; false after shutdown, and then Unlock must not be called.
bool Lock(std::int32_t type);
void Unlock(std::int32_t type);

// The "system:" line of the headers (the computer name unless set).
void SetSystemDescription(std::string_view description);
// The clock of stamps, headers and file ages; the clock must outlive its use.
void SetClock(const Clock& clock);

}  // namespace Quillmar::Log
