/*
 * Catches fatal signals, describes the fault and passes the report to a list of actions before
 * ending the process. Installation must come first: it gathers the program's names, the user, the
 * time offset and the module segments into one static state, because the calls that find them do
 * not belong in a signal handler. On a crash, HandleCrash claims the report for its thread,
 * records the registers and names the fault; ProcessReport then fills the texts and runs the
 * actions in the order of their slots. The report is kept in static buffers, as the heap may be
 * damaged by then.
 */
#include "core/debug/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <pwd.h>

#include "core/debug/CrashInternal.h"
#include "core/debug/SafeText.h"
#include "core/system/ProgramPaths.h"
#include "core/thread/SignalStack.h"
#include "core/time/Calendar.h"

#ifndef QUILLMAR_ERROR_REPORTER_NAMES
// The build may define this as a comma-separated list of file names, which InitCrashInfo tries in
// order.
#define QUILLMAR_ERROR_REPORTER_NAMES "", ""
#endif

namespace Quillmar::Debug {

namespace Crash {

namespace {

// Initialized at compile time, so no constructor that runs later can wipe what an early
// installation has stored.
constinit Prepared prepared;
char lastReportPath[2 * kCrashPathBytes] = {};

}  // namespace

Prepared& State() { return prepared; }

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        // A write may take only part of the text, and the loop goes on with the rest. A result of
        // 0 counts as a failure, since retrying it could loop forever.
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool ReadMemory(std::uintptr_t address, void* output, std::size_t size) {
    iovec local{output, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    // The kernel does the copying, so a bad address gives an error or a short count instead of a
    // fault. Less than the full size counts as unreadable, though part of the output may already
    // have been written.
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

void SetLastReportPath(std::string_view path) { SafeText(lastReportPath).Put(path); }

}  // namespace Crash

using namespace Crash;

namespace {

constexpr int kMaxActions = 16;
// SIGABRT covers plain abort() calls. A failed assertion puts that signal back to its default
// first, so it makes no second report here.
constexpr int kHandledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

// The filter is optional and null lets every report through. A slot counts as empty while its
// action is null.
struct ActionEntry {
    std::atomic<ReportAction> action{nullptr};
    std::atomic<ReportFilter> filter{nullptr};
};
ActionEntry actions[kMaxActions];
std::atomic<int> actionCount{0};

// The thread making the report; 0 while none is. A second crash on another
// thread waits for the first to end the process; a fault on the reporting
// thread itself means the handler failed.
std::atomic<pid_t> reportOwner{0};

// Filled on the crashing thread; static so that the failure file can use them.
char summaryBuffer[256];
char detailBuffer[256];
ErrorReport reportRecord;
ReportText reportText;
CrashContext crashContext;

constexpr std::uint32_t kAccessViolation = 0xC0000005;
constexpr std::uintptr_t kStackOverflowReach = 64 * 1024;

struct Naming {
    std::uint32_t code;
    const char* name;
};

// The fault's name and the code shown with it, from the signal and its cause.
Naming NameSignal(int signal, const siginfo_t* info, std::uintptr_t stackPointer) {
    const int cause = info != nullptr ? info->si_code : 0;
    switch (signal) {
    case SIGSEGV: {
        // A signal sent by another process or a general protection fault has no usable fault
        // address, so only these two causes are judged by it. A null info gives cause 0 and leaves
        // here too, which makes reading si_addr below valid.
        if (cause != SEGV_MAPERR && cause != SEGV_ACCERR) break;
        // Memory next to the stack pointer is mapped unless the stack ran into
        // its guard, so a fault there is a stack overflow.
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        // The distance is taken both ways: a push faults just below the stack pointer, while a
        // function with a large frame moves the pointer first and then touches memory above it.
        // With the pointer at 0x70000000, a fault at 0x6FFFFFF8 is 8 bytes away and counts as an
        // overflow; one at 0x10 does not.
        const std::uintptr_t distance = address > stackPointer ? address - stackPointer : stackPointer - address;
        if (distance < kStackOverflowReach) return {0xC00000FD, "STACK_OVERFLOW"};
        return {kAccessViolation, "ACCESS_VIOLATION"};
    }
    case SIGBUS:
        if (cause == BUS_ADRALN) return {0x80000002, "DATATYPE_MISALIGNMENT"};
        if (cause == BUS_ADRERR || cause == BUS_OBJERR) return {0xC0000006, "IN_PAGE_ERROR"};
        break;
    case SIGILL:
        if (cause == ILL_PRVOPC) return {0xC0000096, "PRIV_INSTRUCTION"};
        // The kernel's causes for this signal run from 1 to ILL_BADSTK; zero or a negative cause
        // means that a process sent it.
        if (cause > 0 && cause <= ILL_BADSTK) return {0xC000001D, "ILLEGAL_INSTRUCTION"};
        break;
    case SIGFPE:
        switch (cause) {
        case FPE_INTDIV: return {0xC0000094, "INT_DIVIDE_BY_ZERO"};
        case FPE_INTOVF: return {0xC0000095, "INT_OVERFLOW"};
        case FPE_FLTDIV: return {0xC000008E, "FLT_DIVIDE_BY_ZERO"};
        case FPE_FLTOVF: return {0xC0000091, "FLT_OVERFLOW"};
        case FPE_FLTUND: return {0xC0000093, "FLT_UNDERFLOW"};
        case FPE_FLTRES: return {0xC000008F, "FLT_INEXACT_RESULT"};
        case FPE_FLTINV: return {0xC0000090, "FLT_INVALID_OPERATION"};
        default: break;
        }
        break;
    default: break;
    }
    // The signal number itself serves as the code, so SIGABRT is shown with code 6.
    return {static_cast<std::uint32_t>(signal), "unknown exception"};
}

// 0 read, 1 written, 8 executed, from the page-fault error bits.
int AccessType(const ucontext_t* context) {
#if defined(__x86_64__)
    // Bit 0x10 marks an instruction fetch and 0x2 a write. An error of 0x6, a user-mode write to
    // an unmapped page, therefore gives 1.
    const auto error = static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_ERR]);
    if (error & 0x10) return 8;
    if (error & 0x2) return 1;
#else
    (void)context;
#endif
    return 0;
}

// Must run before DescribeFault, which reads the stack and instruction pointers stored here. The
// info and context pointers lead into the signal frame and are valid only while the handler runs.
// Registers are recorded on x86-64 only.
void FillContext(int signal, const siginfo_t* info, const ucontext_t* context) {
    crashContext = CrashContext{};
    crashContext.signal = signal;
    crashContext.info = info;
    crashContext.context = context;
    crashContext.threadId = static_cast<pid_t>(syscall(SYS_gettid));
#if defined(__x86_64__)
    const auto& registers = context->uc_mcontext.gregs;
    crashContext.instructionPointer = static_cast<std::uintptr_t>(registers[REG_RIP]);
    crashContext.stackPointer = static_cast<std::uintptr_t>(registers[REG_RSP]);
    crashContext.framePointer = static_cast<std::uintptr_t>(registers[REG_RBP]);
#endif
}

std::uint16_t CodeSegment(const ucontext_t* context) {
#if defined(__x86_64__)
    // This entry packs several segment selectors into one value; the code segment is the lowest 16
    // bits.
    return static_cast<std::uint16_t>(context->uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF);
#else
    (void)context;
    return 0;
#endif
}

void DescribeFault(int signal, const siginfo_t* info, const ucontext_t* context) {
    const Naming naming = NameSignal(signal, info, crashContext.stackPointer);
    const std::uintptr_t address = crashContext.instructionPointer;
    SafeText summary(summaryBuffer);
    summary.Put("0x").Hex(naming.code, 16).Put(" (").Put(naming.name).Put(") at ").Hex(CodeSegment(context), 4);
    summary.Put(':').Hex(address, 16);
    SafeText detail(detailBuffer);
    // Only an access violation gets a detail text; a stack overflow, for one, has just the
    // summary. NameSignal gives this code only after reading si_addr, so info is not null here.
    if (naming.code == kAccessViolation) {
        const int type = AccessType(context);
        detail.Put("The instruction at \"0x").Hex(address, 16).Put("\" referenced memory at \"0x");
        detail.Hex(reinterpret_cast<std::uintptr_t>(info->si_addr), 16).Put("\".\nThe memory could not be ");
        detail.Put(type == 0 ? "read" : type == 8 ? "executed" : "written").Put('.');
    }
}

// The handler itself faulted: leave what is known in the working folder.
[[noreturn]] void HandlerFailed() {
    const int fd = open("exception-failed.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        WriteAll(fd, "Exception handler died\r\nOriginal exception:\r\n");
        WriteAll(fd, summaryBuffer);
        WriteAll(fd, "\r\n");
        WriteAll(fd, detailBuffer);
        close(fd);
    }
    // _exit skips exit handlers and static destructors, which could fault again in the damaged
    // process.
    _exit(1);
}

// Local time from the clock and the offset noted at installation.
CalendarTime LocalNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // localtime_r may take locks or read zone files, so the handler adds the noted offset instead.
    // A daylight saving change after installation is not seen.
    const std::int64_t seconds = now.tv_sec + prepared.utcOffsetSeconds;
    // Core time counts nanoseconds from 2000-01-01.
    constexpr std::int64_t kUnixTo2000 = 946684800;
    return Time::ToCalendar((seconds - kUnixTo2000) * 1000000000 + now.tv_nsec);
}

void FillText(ErrorReport& report) {
    ReportText& text = *report.text;
    SafeText(text.programPath).Put(prepared.programPath);
    SafeText(text.programDirectory).Put(prepared.info.programDirectory);
    SafeText(text.programName).Put(prepared.programName);

    const CalendarTime when = LocalNow();
    SafeText name(text.timeName);
    name.Decimal(when.year, 4, true).Put('-').Decimal(when.month, 2, true).Put('-').Decimal(when.day, 2, true);
    name.Put(' ').Decimal(when.hour, 2, true).Put('.').Decimal(when.minute, 2, true).Put('.');
    name.Decimal(when.second, 2, true);

    // "Errors" beside the program, only for the user: a report holds raw memory.
    SafeText folder(text.folder);
    folder.Put(text.programDirectory).Put("Errors");
    struct stat status {};
    // A folder left by an earlier report is fine, so EEXIST is no failure, but the name could
    // belong to a plain file, which is why stat must confirm a directory. Otherwise the report
    // goes beside the program; that directory text must already end in a slash, as nothing adds
    // one.
    if ((mkdir(text.folder, 0700) != 0 && errno != EEXIST) || stat(text.folder, &status) != 0 ||
        !S_ISDIR(status.st_mode)) {
        folder.Clear();
        folder.Put(text.programDirectory);
    } else {
        folder.Put('/');
    }

    SafeText error(text.errorLine);
    // The decimal number is the low 16 bits of the kind, while the hexadecimal one shows all of
    // it: 0x12340064 has the number 100.
    error.Put("ERROR #").Decimal(report.kind & 0xFFFF).Put(" (0x").Hex(report.kind, 8, false).Put(") ");
    error.Put(ErrorKindName(report.kind));

    SafeText debugger(text.debuggerLine);
    debugger.Put(report.summary != nullptr ? report.summary : "");
    if (report.line > 0) debugger.Put('(').Decimal(report.line).Put(')');
    debugger.Put(" : error ").Decimal(report.kind & 0xFFFF).Put(": ").Put(text.errorLine);

    SafeText message(text.message);
    message.Put("This application has encountered a critical error:\n\n").Put(text.errorLine).Put('\n');
    message.Put("Program:\t").Put(text.programPath).Put('\n');
    if (report.kind == kAssertionFailure) {
        message.Put("File:\t").Put(report.summary ? report.summary : "").Put("\nLine:\t").Decimal(report.line);
        message.Put("\nExpression:\t").Put(report.detail ? report.detail : "").Put('\n');
    } else {
        message.Put("Exception:\t").Put(report.summary ? report.summary : "").Put('\n');
        message.Put('\n').Put(report.detail ? report.detail : "").Put("\n\n");
    }
    // A report without a crash context shows thread 0.
    message.Put("Crashed Thread:\t0x")
        .Hex(report.context ? static_cast<std::uint64_t>(report.context->threadId) : 0, 8);
    message.Put('\n');
}

void ProcessReport(ErrorReport& report) {
    FillText(report);
    // The debugger output of other systems: standard error here.
    WriteAll(STDERR_FILENO, report.text->debuggerLine);
    WriteAll(STDERR_FILENO, "\n");
    // The count can pass the limit for a moment while AddReportAction rejects an entry, so it is
    // clamped to the array.
    const int count = std::min(actionCount.load(), kMaxActions);
    for (int i = 0; i < count; ++i) {
        // A slot is counted before its action is stored, so a null action is skipped. Loading the
        // action before the filter means that an action seen here has its filter in place.
        const ReportAction action = actions[i].action.load();
        const ReportFilter filter = actions[i].filter.load();
        if (action != nullptr && (filter == nullptr || filter(report))) action(report);
    }
    // Returning instead would run the faulting instruction again.
    _exit(report.exitCode);
}

void HandleCrash(int signal, siginfo_t* info, void* rawContext) {
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t expected = 0;
    // On failure, expected receives the current owner, which tells a fault inside this handler
    // from a crash on another thread.
    if (!reportOwner.compare_exchange_strong(expected, self)) {
        if (expected == self) HandlerFailed();
        // Another thread is reporting and will end the process.
        for (;;) pause();
    }
    const auto* context = static_cast<const ucontext_t*>(rawContext);
    FillContext(signal, info, context);
    DescribeFault(signal, info, context);

    reportRecord = ErrorReport{};
    std::memset(&reportText, 0, sizeof reportText);
    reportRecord.summary = summaryBuffer;
    reportRecord.detail = detailBuffer[0] != '\0' ? detailBuffer : nullptr;
    reportRecord.context = &crashContext;
    reportRecord.text = &reportText;
    ProcessReport(reportRecord);
}

// Called by dl_iterate_phdr for each loaded module; a non-zero result ends the walk once the table
// is full. The slot is filled in place but counts only after moduleCount is raised, so a module
// without load segments leaves its slot to the next one.
int NoteModule(dl_phdr_info* info, std::size_t, void*) {
    if (prepared.moduleCount >= kMaxModules) return 1;
    ModuleSnapshot& module = prepared.modules[prepared.moduleCount];
    module = ModuleSnapshot{};
    module.start = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
        module.start = std::min(module.start, start);
        module.end = std::max<std::uintptr_t>(module.end, start + header.p_memsz);
        // Later segments still widen start and end, but their own starts are not kept once the
        // array is full.
        if (module.segmentCount < 8) module.segmentStarts[module.segmentCount++] = start;
    }
    if (module.segmentCount == 0) return 0;
    // The loader gives the main program an empty name, so the program path stands in; it must have
    // been read before this walk.
    const char* path =
        info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : prepared.programPath;
    SafeText(module.path).Put(path);
    ++prepared.moduleCount;
    return 0;
}

void PrepareHandlerState(const CrashInfo& info) {
    prepared.info = info;
    Process::GetExecutablePath(prepared.programPath);
    std::string_view name(prepared.programPath);
    // Without a slash, npos + 1 wraps to 0 and the whole text is kept. The next line cuts at the
    // last dot: "/opt/tool.v2.bin" becomes "tool.v2", and a name without a dot stays whole because
    // min picks its size over npos.
    name = name.substr(name.find_last_of('/') + 1);
    name = name.substr(0, std::min(name.size(), name.rfind('.')));
    SafeText(prepared.programName).Put(name);

    if (passwd* user = getpwuid(geteuid()); user != nullptr && user->pw_name != nullptr)
        SafeText(prepared.user).Put(user->pw_name);
    else
        SafeText(prepared.user).Put("<unknown>");
    if (!System::GetComputerName(prepared.computer)) SafeText(prepared.computer).Put("<unknown>");

    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    prepared.utcOffsetSeconds = local.tm_gmtoff;

    prepared.moduleCount = 0;
    dl_iterate_phdr(NoteModule, nullptr);

    // The first call of backtrace loads the unwinder; not in the handler.
    void* frames[4];
    backtrace(frames, 4);
}

}  // namespace

const char* ErrorKindName(std::uint32_t kind) {
    switch (kind) {
    case kFatalException: return "Fatal Exception";
    case kAssertionFailure: return "Assertion Failure";
    default: return "Unknown Error";
    }
}

std::int32_t MakeProjectNumber(std::int32_t major, std::int32_t minor) {
    // Only the last two digits of major and the last digit of minor count: 3 and 7 give 19000001 +
    // 30000 + 700 = 19030701, and so do 103 and 17.
    return 19000001 + (major % 100) * 10000 + (minor % 10) * 100;
}

bool AddReportAction(ReportAction action, ReportFilter filter) {
    // Each caller gets a slot of its own, even when threads add actions at once. A call past the
    // limit puts the count back and stores nothing.
    const int slot = actionCount.fetch_add(1);
    if (slot >= kMaxActions) {
        actionCount.store(kMaxActions);
        return false;
    }
    // The filter goes in before the action, because the handler takes a non-null action as the
    // sign of a complete slot.
    actions[slot].filter.store(filter);
    actions[slot].action.store(action);
    return true;
}

void InitCrashInfo(CrashInfo& info, const char* projectName, std::int32_t projectNumber, std::int32_t buildNumber) {
    info = CrashInfo{};
    SafeText(info.projectName).Put(projectName != nullptr ? projectName : "");
    info.projectNumber = projectNumber;
    info.buildNumber = buildNumber;
    if (!Process::GetExecutableDirectory(info.programDirectory)) info.programDirectory[0] = '\0';
    // The first name that is a regular file in the program's directory wins; when none is,
    // reporterPath stays as the reset above left it.
    for (const char* reporter : {QUILLMAR_ERROR_REPORTER_NAMES}) {
        if (reporter[0] == '\0') continue;
        char path[kCrashPathBytes];
        SafeText candidate(path);
        candidate.Put(info.programDirectory).Put(reporter);
        struct stat status {};
        if (stat(path, &status) == 0 && S_ISREG(status.st_mode)) {
            SafeText(info.reporterPath).Put(path);
            break;
        }
    }
}

// The state is prepared before the signals are routed here, so that a crash right afterwards finds
// it filled. Each call adds the two actions again, so this is meant to run once per process.
void InstallCrashHandler(const CrashInfo& info) {
    PrepareHandlerState(info);
    // After a stack overflow the kernel has no room for a handler's frame on the normal stack.
    // SA_ONSTACK below helps only a thread that has a separate signal stack.
    Thread::InstallProcessSignalStack();

    struct sigaction action {};
    action.sa_sigaction = &HandleCrash;
    // No deferral: a fault inside the handler must reach it again.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : kHandledSignals) sigaction(signal, &action, nullptr);

    AddReportAction(&TextReportAction);
    AddReportAction(&ReporterLaunchAction);
}

void InstallCrashReporting(const char* projectName, const char* buildType, std::int32_t projectNumber,
                           std::int32_t buildNumber) {
    CrashInfo info;
    InitCrashInfo(info, projectName, projectNumber, buildNumber);
    SafeText(info.buildType).Put(buildType != nullptr ? buildType : "");
    InstallCrashHandler(info);
}

void InitCrashReporting(const char* projectName, std::int32_t projectNumber, std::int32_t buildNumber) {
    // Sets the last digit of the project number to 1: both 19030700 and 19030709 become 19030701.
    InstallCrashReporting(projectName, "Release", projectNumber / 10 * 10 + 1, buildNumber);
}

// Points into a static buffer that is empty until a path is noted and changes when another one is.
const char* LastReportPath() { return Crash::lastReportPath; }

}  // namespace Quillmar::Debug
