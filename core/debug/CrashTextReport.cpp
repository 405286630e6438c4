// The text report of a crash and the launch of the error reporter.

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/debug/CrashInternal.h"
#include "core/debug/SafeText.h"
#include "core/time/Calendar.h"

// Handed unchanged to the error reporter by execve, so the reporter runs with this process's
// environment.
extern char** environ;

namespace Quillmar::Debug::Crash {

namespace {

// Bounds both stack traces. In the manual one the frame at the fault counts as the first, so at
// most 99 more follow from the chain.
constexpr int kMaxFrames = 100;
// Ids kept for the listing. Threads beyond this are still counted, so 200 threads show as
// "128/200".
constexpr int kMaxThreads = 128;
constexpr std::size_t kCodeBytes = 16;
// Both dump sizes are multiples of the 16-byte row that DumpMemory writes: one row for the code,
// 64 for the stack.
constexpr std::size_t kStackBytes = 1024;

// One report line: at most 509 characters, then "\r\n".
class ReportFile {
public:
    // The descriptor is borrowed: TextReportAction opens it and closes it after the last section.
    explicit ReportFile(int fd) : fd_(fd) {}
    void Line(std::string_view text) {
        WriteAll(fd_, text.substr(0, std::min<std::size_t>(text.size(), 509)));
        WriteAll(fd_, "\r\n");
    }
    // A text whose "\n" become "\r\n".
    void Text(std::string_view text) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // A "\n" that already follows "\r" stays in the pending piece, so it is not widened
            // twice: "a\nb\r\n" goes out as "a", "\r\n", then "b\r\n" from the final write.
            if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
            WriteAll(fd_, text.substr(start, i - start));
            WriteAll(fd_, "\r\n");
            start = i + 1;
        }
        WriteAll(fd_, text.substr(start));
    }
    void Title(const char* title) {
        // One buffer serves all the lines, as each is written out before the next SafeText clears
        // it.
        char buffer[128];
        Line("");
        Line(SafeText(buffer).Repeat('-', 40).view());
        Line(SafeText(buffer).Put("    ").Put(title).view());
        Line(SafeText(buffer).Repeat('-', 40).view());
        Line("");
    }
    void Rule(char c, std::size_t count) {
        // Holds 95 characters and the terminator; a longer rule would be cut. The report uses 78.
        char buffer[96];
        Line(SafeText(buffer).Repeat(c, count).view());
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void WriteHeader(ReportFile& file, const ErrorReport& report) {
    const Prepared& state = State();
    char buffer[512];
    file.Rule('=', 78);
    SafeText header(buffer);
    header.Put(state.info.projectName).Put(": ").Put(state.info.buildType).Put(" (build ");
    file.Line(header.Decimal(state.info.buildNumber).Put(')').view());
    file.Line("");
    file.Line(SafeText(buffer).Left("Exe:", 10).Put(report.text->programPath).view());

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds from the start of 1970 to the start of 2000: 10957 days of 86400 seconds. The
    // calendar conversion below is given nanoseconds counted from 2000, which fit in 64 bits for
    // about 292 years either way.
    constexpr std::int64_t kUnixTo2000 = 946684800;
    // The offset from UTC comes from the prepared state, because localtime may take locks and is
    // not allowed in a signal handler.
    const CalendarTime when =
        Time::ToCalendar((now.tv_sec + state.utcOffsetSeconds - kUnixTo2000) * 1000000000 + now.tv_nsec);
    // Hours 0 and 12 both show as 12, and 15 shows as 3; the AM or PM mark further down still goes
    // by the 24-hour value.
    const int hour12 = when.hour % 12 == 0 ? 12 : when.hour % 12;
    SafeText time(buffer);
    time.Left("Time:", 10).Right(kMonths[(when.month - 1) % 12], 3).Put(' ').Decimal(when.day, 2).Put(", ");
    // Hours are padded with a space, minutes, seconds and milliseconds with zeros: 15:04:09 and
    // 7000000 nanoseconds give " 3:04:09.007 PM".
    time.Decimal(when.year, 4).Put(' ').Decimal(hour12, 2).Put(':').Decimal(when.minute, 2, true).Put(':');
    time.Decimal(when.second, 2, true).Put('.').Decimal(when.nanoseconds / 1000000, 3, true);
    file.Line(time.Put(' ').Put(when.hour < 12 ? 'A' : 'P').Put('M').view());
    file.Line(SafeText(buffer).Left("User:", 10).Put(state.user).view());
    file.Line(SafeText(buffer).Left("Computer:", 10).Put(state.computer).view());
    file.Rule('-', 78);
}

void WriteMessages(ReportFile& file, const ErrorReport& report) {
    const Prepared& state = State();
    file.Text("\r\n");
    // The message can be far longer than the 509 characters that Line keeps, so it goes through
    // Text, which does not cut and also widens its line ends.
    file.Text(report.text->message);
    file.Text("\r\n");
    char buffer[512];
    SafeText extra(buffer);
    extra.Put("Project: ").Decimal(state.info.projectNumber).Put("\nBuild: ").Decimal(state.info.buildNumber);
    extra.Put("\nProject Name: ").Put(state.info.projectName).Put("\n\n");
    file.Text(extra.view());
}

void WriteRegisters(ReportFile& file, const CrashContext& crash) {
    file.Title("x86 Registers");
#if defined(__x86_64__)
    // These are the registers saved by the kernel when the signal came, not those of the running
    // handler.
    const auto& r = crash.context->uc_mcontext.gregs;
    struct Entry {
        const char* name;
        std::uint64_t value;
        int digits;
    };
    // One 64-bit slot packs the selectors 16 bits each, CS lowest, then GS, then FS; the top 16
    // bits are not shown. 0x002B000000000033 gives CS 0033, GS 0000 and FS 0000.
    const auto csgsfs = static_cast<std::uint64_t>(r[REG_CSGSFS]);
    const Entry entries[] = {
        {"RAX", std::uint64_t(r[REG_RAX]), 16},
        {"RBX", std::uint64_t(r[REG_RBX]), 16},
        {"RCX", std::uint64_t(r[REG_RCX]), 16},
        {"RDX", std::uint64_t(r[REG_RDX]), 16},
        {"RSI", std::uint64_t(r[REG_RSI]), 16},
        {"RDI", std::uint64_t(r[REG_RDI]), 16},
        {"R8", std::uint64_t(r[REG_R8]), 16},
        {"R9", std::uint64_t(r[REG_R9]), 16},
        {"R10", std::uint64_t(r[REG_R10]), 16},
        {"R11", std::uint64_t(r[REG_R11]), 16},
        {"R12", std::uint64_t(r[REG_R12]), 16},
        {"R13", std::uint64_t(r[REG_R13]), 16},
        {"R14", std::uint64_t(r[REG_R14]), 16},
        {"R15", std::uint64_t(r[REG_R15]), 16},
        {"RBP", std::uint64_t(r[REG_RBP]), 16},
        {"RSP", std::uint64_t(r[REG_RSP]), 16},
        {"RIP", std::uint64_t(r[REG_RIP]), 16},
        {"EFL", std::uint64_t(r[REG_EFL]), 16},
        {"CS", csgsfs & 0xFFFF, 4},
        {"GS", (csgsfs >> 16) & 0xFFFF, 4},
        {"FS", (csgsfs >> 32) & 0xFFFF, 4},
    };
    char buffer[256];
    SafeText line(buffer);
    int onLine = 0;
    for (const Entry& entry : entries) {
        // Each entry takes at most 9 + 3 + 16 = 28 characters, so four need 112 of the buffer's
        // 256.
        line.Right(entry.name, 9).Put(" = ").Hex(entry.value, entry.digits);
        if (++onLine == 4) {
            file.Line(line.view());
            line.Clear();
            onLine = 0;
        }
    }
    // The 21 entries fill five lines of four and leave FS, which would be lost without this last
    // write.
    if (onLine > 0) file.Line(line.view());
#else
    (void)crash;
#endif
}

// The module (from the snapshot) holding an address: its 1-based segment and
// the offset in it.
const ModuleSnapshot* FindModule(std::uintptr_t address, int& segment, std::uintptr_t& offset) {
    // Searches the table prepared beforehand, so no loader call is needed while the report is not
    // yet synced. When no module holds the address, both outputs keep the caller's values.
    const Prepared& state = State();
    for (std::size_t m = 0; m < state.moduleCount; ++m) {
        const ModuleSnapshot& module = state.modules[m];
        if (address < module.start || address >= module.end) continue;
        segment = 0;
        // The last segment starting at or below the address wins, which relies on ascending
        // starts. With starts 0x1000 and 0x5000, address 0x5010 gives offset 0x10 in segment 2; an
        // address in a gap counts to the segment before it.
        for (int i = 0; i < module.segmentCount; ++i)
            if (address >= module.segmentStarts[i]) segment = i;
        offset = address - module.segmentStarts[segment];
        ++segment;
        return &module;
    }
    return nullptr;
}

void FrameLine(ReportFile& file, std::uintptr_t address, std::uintptr_t frame) {
    char buffer[512];
    SafeText line(buffer);
    // Zeros stand in the line when no module is found, giving "0000:0000000000000000 <unknown>".
    int segment = 0;
    std::uintptr_t offset = 0;
    const ModuleSnapshot* module = FindModule(address, segment, offset);
    line.Hex(address, 16).Put(' ').Hex(frame, 16).Put(' ').Hex(static_cast<std::uint64_t>(segment), 4).Put(':');
    line.Hex(offset, 16).Put(' ').Put(module != nullptr ? module->path : "<unknown>");
    file.Line(line.view());
}

// The ids of this process's threads, from its task folder.
int ListThreads(pid_t* ids, int capacity, int& found) {
    // Set before the open, so that a failure leaves both counts at 0.
    found = 0;
    int stored = 0;
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    // The kernel fills this with directory records that hold 64-bit fields, hence the alignment.
    // The system call is made directly because opendir allocates memory.
    alignas(8) char buffer[4096];
    for (long length; (length = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
        for (long position = 0; position < length;) {
            // The head of the kernel's directory record. Records vary in length: the name runs on
            // past its declared single character, and size leads to the next record.
            struct Entry {
                std::uint64_t inode;
                std::int64_t offset;
                unsigned short size;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const Entry*>(buffer + position);
            // Moves on before the name is tested, since the skip below would otherwise stay on the
            // same record forever.
            position += entry->size;
            // Leaves out "." and ".."; the other names in this folder are thread ids.
            if (entry->name[0] < '0' || entry->name[0] > '9') continue;
            pid_t id = 0;
            for (const char* c = entry->name; *c >= '0' && *c <= '9'; ++c) id = id * 10 + (*c - '0');
            // Counts past the capacity too, so the caller can show how many threads were left out.
            ++found;
            if (stored < capacity) ids[stored++] = id;
        }
    }
    close(fd);
    return stored;
}

// Frames by the frame-pointer chain, read so that a broken chain cannot fault.
void WriteManualStack(ReportFile& file, const CrashContext& crash) {
    file.Title("Stack Trace (Manual)");
    file.Line("Address          Frame            Logical addr          Module");
    pid_t ids[kMaxThreads];
    int found = 0;
    const int listed = ListThreads(ids, kMaxThreads, found);
    char buffer[128];
    SafeText showing(buffer);
    // The crashing thread certainly exists, so a failed listing shows "1/1" rather than "0/0".
    file.Line(showing.Put("Showing ")
                  .Decimal(std::max(listed, 1))
                  .Put('/')
                  .Decimal(std::max(found, 1))
                  .Put(" threads...")
                  .view());

    SafeText head(buffer);
    head.Put("--- Thread ID: ").Decimal(crash.threadId).Put(" [Current Thread] ---");
    file.Line(head.view());
    // The first frame comes from the saved registers; the chain only yields the return addresses
    // of its callers.
    FrameLine(file, crash.instructionPointer, crash.framePointer);
    std::uintptr_t frame = crash.framePointer;
    // A null or misaligned frame pointer ends the walk, as happens when the code used the register
    // for something else.
    for (int count = 1; count < kMaxFrames && frame != 0 && frame % sizeof(void*) == 0; ++count) {
        std::uintptr_t pair[2];  // the caller's frame, the return address
        // The stack grows downwards, so a caller's frame must lie higher. Demanding this keeps a
        // damaged chain from looping, and a saved frame of 0 stops here as well. From frame
        // 0x7000, a pair of 0x7040 and 0x401234 writes 0x401234 and goes on at 0x7040.
        if (!ReadMemory(frame, pair, sizeof pair) || pair[0] <= frame || pair[1] == 0) break;
        FrameLine(file, pair[1], pair[0]);
        frame = pair[0];
    }
    // Other threads cannot be stopped and read from inside the process.
    for (int i = 0; i < listed; ++i) {
        // The crashing thread has its full trace above.
        if (ids[i] == crash.threadId) continue;
        SafeText other(buffer);
        file.Line(other.Put("--- Thread ID: ").Decimal(ids[i]).Put(" ---").view());
        SafeText failure(buffer);
        // The code is the constant ENOTSUP, not the result of a call: reading another thread is
        // not attempted.
        file.Line(failure.Put("**** Unable to retrieve thread context, error: ").Decimal(ENOTSUP).view());
    }
}

// Writes the address, then 16 byte columns in groups of four, then the same bytes as text. Missing
// bytes become three spaces each, which keeps the text column in place.
void DumpLine(SafeText& line, std::uintptr_t address, const unsigned char* bytes, std::size_t count) {
    line.Hex(address, 16).Put(": ");
    for (std::size_t i = 0; i < 16; ++i) {
        if (i < count)
            line.Hex(bytes[i], 2).Put(' ');
        else
            line.Put("   ");
        if (i % 4 == 3) line.Put(' ');
    }
    // Only printable ASCII, 0x20 to 0x7E, is shown as it is: the bytes 48 69 00 read "Hi.".
    // Control characters would break up the report's lines.
    for (std::size_t i = 0; i < count; ++i) line.Put(bytes[i] >= 0x20 && bytes[i] < 0x7F ? char(bytes[i]) : '.');
}

void DumpMemory(ReportFile& file, std::uintptr_t start, std::size_t size) {
    char buffer[256];
    // Works in whole rows, so a size that is no multiple of 16 is rounded up.
    for (std::size_t done = 0; done < size; done += 16) {
        unsigned char bytes[16];
        SafeText line(buffer);
        // The first row that cannot be read ends this dump with a single message, instead of
        // repeating it for each remaining row.
        if (!ReadMemory(start + done, bytes, sizeof bytes)) {
            file.Line(line.Hex(start + done, 16).Put(": <can't read from this address>").view());
            return;
        }
        DumpLine(line, start + done, bytes, sizeof bytes);
        file.Line(line.view());
    }
}

void WriteMemoryDump(ReportFile& file, const CrashContext& crash) {
    file.Title("Memory Dump");
    char buffer[128];
    SafeText code(buffer);
    code.Put("Code: ").Decimal(kCodeBytes).Put(" bytes starting at (RIP = ").Hex(crash.instructionPointer, 16).Put(')');
    file.Line(code.view());
    // After a jump to a bad address this gives just the unreadable message; the stack dump below
    // still follows.
    DumpMemory(file, crash.instructionPointer, kCodeBytes);
    file.Line("");
    SafeText stack(buffer);
    stack.Put("Stack: ").Decimal(kStackBytes).Put(" bytes starting at (RSP = ").Hex(crash.stackPointer, 16).Put(')');
    file.Line(stack.view());
    // Upwards from the stack pointer lies the part in use: the current frame first, then those of
    // its callers.
    DumpMemory(file, crash.stackPointer, kStackBytes);
}

// From here on the report is on disk; what follows asks the loader and the
// unwinder, which are not safe in a signal handler but rarely fail.
void WriteSymbolStack(ReportFile& file, const CrashContext& crash) {
    file.Title("Stack Trace (Using backtrace)");
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // The frames of the handler itself come first; the trace starts at the fault.
    int first = 0;
    while (first < count && reinterpret_cast<std::uintptr_t>(frames[first]) != crash.instructionPointer) ++first;
    // If the unwinder never reports the faulting address, the whole trace is written, handler
    // frames included, rather than nothing.
    if (first == count) first = 0;
    char buffer[512];
    for (int i = first; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        if (address == 0) continue;
        Dl_info info{};
        const bool known = dladdr(frames[i], &info) != 0;
        std::string_view module = known && info.dli_fname != nullptr ? info.dli_fname : "<unknown module>";
        // Keeps the file name after the last slash. Without a slash the search gives npos, and
        // npos + 1 wraps to 0, which keeps the whole name.
        module = module.substr(module.find_last_of('/') + 1);
        const char* symbol = known && info.dli_sname != nullptr ? info.dli_sname : "<unknown symbol>";
        // Without a symbol, the offset into the module (for the build id's debug file).
        const void* start = known && info.dli_saddr ? info.dli_saddr : known ? info.dli_fbase : frames[i];
        // The offset is decimal: address 0x401050 in a symbol at 0x401000 ends in "+80". For an
        // address in no known module the start is the address itself, so the offset is 0.
        const auto base = reinterpret_cast<std::uintptr_t>(start);
        SafeText line(buffer);
        line.Hex(address, 16)
            .Put(' ')
            .Left(module, 12)
            .Put(' ')
            .Put(symbol)
            .Put('+')
            .Decimal(std::int64_t(address - base));
        file.Line(line.view());
    }
}

// A finished line together with the address it is sorted by, because the loader's order need not
// be by address.
struct ModuleLine {
    std::uintptr_t base;
    char text[kCrashPathBytes * 2 + 128];
};
// Kept in static storage: at over 600 bytes an entry, the table would weigh heavily on the
// alternate signal stack.
ModuleLine moduleLines[kMaxModules];
std::size_t moduleLineCount = 0;

// Appends the GNU build id in lower-case hexadecimal, read from the module's notes in memory, or
// "-" when it has none. An id of 20 bytes gives 40 digits.
void BuildId(const dl_phdr_info* info, SafeText& out) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE) continue;
        auto position = info->dlpi_addr + header.p_vaddr;
        const auto end = position + header.p_memsz;
        while (position + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(position);
            const auto* name = reinterpret_cast<const char*>(note + 1);
            // The name is padded to a multiple of 4 bytes, so a length of 5 takes up 8; the
            // description is padded likewise when stepping to the next note.
            const auto* desc = reinterpret_cast<const unsigned char*>(name + ((note->n_namesz + 3) & ~3u));
            // The length of 4 includes the terminator of "GNU", which the comparison covers too.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                for (unsigned j = 0; j < note->n_descsz; ++j) out.Hex(desc[j], 2, false);
                return;
            }
            position = reinterpret_cast<std::uintptr_t>(desc) + ((note->n_descsz + 3) & ~3u);
        }
    }
    out.Put('-');
}

int AddModuleLine(dl_phdr_info* info, std::size_t, void*) {
    // A nonzero answer stops the loader's iteration; 0 asks for the next module.
    if (moduleLineCount >= kMaxModules) return 1;
    // Starting from the two extremes lets the first loadable segment set both bounds. An end still
    // at 0 means there was none, and the module is skipped.
    std::uintptr_t start = UINTPTR_MAX, end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        start = std::min<std::uintptr_t>(start, info->dlpi_addr + header.p_vaddr);
        end = std::max<std::uintptr_t>(end, info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    if (end == 0) return 0;
    // The loader gives the main program an empty name, so its path comes from the prepared state.
    const char* path = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : State().programPath;
    ModuleLine& entry = moduleLines[moduleLineCount++];
    entry.base = start;
    SafeText line(entry.text);
    // The size has at least 8 digits, in lower case: 0x5000 is written as 00005000.
    line.Put("DBG-MODULE<").Hex(start, 16).Put(' ').Hex(end - start, 8, false).Put(" \"").Put(path).Put("\" \"");
    std::string_view file(path);
    line.Put(file.substr(file.find_last_of('/') + 1)).Put("\" ");
    BuildId(info, line);
    line.Put('>');
    return 0;
}

void WriteModules(ReportFile& file) {
    file.Title("Loaded Modules");
    // The table outlives a report, so a second one must start it afresh or it would repeat the
    // first one's modules.
    moduleLineCount = 0;
    dl_iterate_phdr(AddModuleLine, nullptr);
    std::sort(moduleLines, moduleLines + moduleLineCount,
              [](const ModuleLine& a, const ModuleLine& b) { return a.base < b.base; });
    for (std::size_t i = 0; i < moduleLineCount; ++i) file.Line(moduleLines[i].text);
}

}  // namespace

// Writes the sections in order of risk: those using prepared data and checked memory reads first,
// then the sync, then those that may hang or fault.
void TextReportAction(const ErrorReport& report) {
    if (report.text == nullptr) return;
    char path[2 * kCrashPathBytes];
    SafeText name(path);
    name.Put(report.text->folder).Put(report.text->timeName).Put(' ');
    // Any kind other than a fatal exception, such as a failed assertion, is named "Error".
    name.Put(report.kind == kFatalException ? "Crash" : "Error").Put(".txt");
    // O_NOFOLLOW makes the open fail if a symbolic link has the report's name. A failure ends the
    // action with the last report path unchanged.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // An older file of the same name may have been more open.
    fchmod(fd, 0600);
    ReportFile file(fd);
    WriteHeader(file, report);
    WriteMessages(file, report);
    file.Rule('-', 78);
    // Without a saved processor context there are no registers to show or walk from; the header,
    // message and module list are still written.
    if (report.context != nullptr && report.context->context != nullptr) {
        WriteRegisters(file, *report.context);
        WriteManualStack(file, *report.context);
        WriteMemoryDump(file, *report.context);
    }
    fsync(fd);
    // Set after the sync and before the riskier sections, so the path is known even if one of
    // those fails.
    SetLastReportPath(path);
    if (report.context != nullptr && report.context->context != nullptr) WriteSymbolStack(file, *report.context);
    WriteModules(file);
    file.Rule('-', 78);
    close(fd);
}

// Relies on the text report action having run earlier, since that sets the path passed on here.
void ReporterLaunchAction(const ErrorReport& report) {
    const char* reporter = State().info.reporterPath;
    const char* reportPath = LastReportPath();
    if (report.text == nullptr || reporter[0] == '\0' || reportPath[0] == '\0') return;
    // The report's path holds spaces: it goes as one argument, no shell between.
    char* const arguments[] = {const_cast<char*>(reporter), const_cast<char*>(reportPath), nullptr};
    // The parent does not wait for the reporter, and a failed fork just means that none is
    // started.
    const pid_t child = fork();
    if (child == 0) {
        execve(reporter, arguments, environ);
        // Reached only if execve failed. The child must end here, or a second copy of the crashed
        // process would carry on in the handler; _exit also skips exit handlers and buffered
        // output inherited from the parent.
        _exit(127);
    }
}

}  // namespace Quillmar::Debug::Crash
