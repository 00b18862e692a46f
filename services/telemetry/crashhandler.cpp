/*
 * Turns a fatal signal into a report file and then lets the signal end the process.
 * installCrashHandler fills g_state with the directory descriptor, version, executable name and
 * module table, and registers handleFatalSignal last. On a crash one thread claims the report;
 * writeReport collects the backtrace, matches each address to a module, encodes the result into a
 * static buffer and writes it out. dieOf then restores the default action and raises the signal
 * again.
 */
#include "services/telemetry/crashhandler.h"

#include "services/telemetry/crashencoder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace services::telemetry::crash {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr std::size_t kMaxModules = 512;
constexpr std::size_t kModuleNameSize = 256;
constexpr std::size_t kAltStackSize = 64 * 1024;

struct Module
{
    std::uintptr_t start = 0; // lowest and one past the highest address of its PT_LOAD segments
    std::uintptr_t end = 0;
    // Subtracting it from an address gives an offset that does not depend on where the loader
    // placed the object.
    std::uintptr_t base = 0;  // load bias: offsets are relative to it
    char name[kModuleNameSize] = {};
    std::size_t nameLength = 0;
};

// Everything the handler touches is static and made before any signal can arrive.
struct State
{
    // Kept open from installation on, so that the handler can create the report by its bare name
    // and needs no path.
    int directoryFd = -1;
    char appVersion[128] = {};
    std::size_t appVersionLength = 0;
    char executable[kModuleNameSize] = {};
    std::size_t executableLength = 0;

    Module modules[kMaxModules];
    std::atomic<std::size_t> moduleCount{0};

    void *frames[kMaxFrames] = {};
    FrameFields frameFields[kMaxFrames];
    // A frame encodes to at most 283 bytes (a 255-byte name, two ten-byte varints, tags and
    // lengths), within the 304 reserved for it; the other fields share the last 1024.
    std::uint8_t buffer[kMaxFrames * (kModuleNameSize + 48) + 1024] = {};

    // Kernel id of the thread that claimed the report, 0 while there is none. It is never reset,
    // so a process writes one report at most.
    std::atomic<long> handlingThread{0};
};

State g_state;
bool g_installed = false;

// Cuts names longer than 255 bytes, keeping their beginning.
void copyName(Module &module, const char *name)
{
    const std::size_t length = std::min(std::strlen(name), kModuleNameSize - 1);
    std::memcpy(module.name, name, length);
    module.name[length] = '\0';
    module.nameLength = length;
}

// Callback of dl_iterate_phdr: returning 0 goes on to the next object, 1 ends the walk once the
// table is full. Frames in objects that found no place are reported without a module.
int collectModule(dl_phdr_info *info, size_t, void *data)
{
    auto *count = static_cast<std::size_t *>(data);
    if (*count >= kMaxModules)
        return 1;
    Module module;
    bool any = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        // With a load bias of 0x10000, segments at 0 (size 0x1000) and 0x3000 (size 0x800) give
        // the range 0x10000 to 0x13800, the gap between them included.
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t end = start + segment.p_memsz;
        if (!any || start < module.start)
            module.start = start;
        if (!any || end > module.end)
            module.end = end;
        any = true;
    }
    if (!any)
        return 0;
    module.base = info->dlpi_addr;
    const char *name = info->dlpi_name;
    if (!name || !*name) // the main program has no name here
        name = g_state.executable;
    copyName(module, name);
    g_state.modules[*count] = module;
    ++*count;
    return 0;
}

const Module *moduleFor(std::uintptr_t address)
{
    // Pairs with the release store in refreshModuleTable: the entries below this count were filled
    // in before it was published.
    const std::size_t count = g_state.moduleCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        const Module &module = g_state.modules[i];
        if (address >= module.start && address < module.end)
            return &module;
    }
    return nullptr;
}

// Decimal digits without stdio.
char *appendNumber(char *out, std::uint64_t value)
{
    // Room enough for the 20 digits of the largest 64-bit value. They come out lowest first and
    // are copied in reverse.
    char digits[24];
    int n = 0;
    // The body runs once even for 0, which gives "0" instead of nothing.
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        *out++ = digits[--n];
    return out;
}

// Copies no terminating NUL and returns the position after the text, so calls can be chained; the
// caller ends the string and provides the room.
char *appendText(char *out, const char *text)
{
    while (*text)
        *out++ = *text++;
    return out;
}

// Goes on after a partial write or an interrupted call. Any other error leaves a short file
// behind, which the store sets aside when it loads the reports.
void writeAll(int fd, const std::uint8_t *data, std::size_t length)
{
    while (length) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        length -= std::size_t(written);
    }
}

void dieOf(int signal)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Still blocked while the handler runs: delivered, with the default action, on return. A
    // fault that repeats when the instruction is retried ends the same way.
    ::raise(signal);
}

void writeReport(int signal, const siginfo_t *info)
{
    // The innermost call comes first, so the list begins with the handler's own frames.
    const int frameCount = ::backtrace(g_state.frames, kMaxFrames);
    for (int i = 0; i < frameCount; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(g_state.frames[i]);
        FrameFields &frame = g_state.frameFields[i];
        frame.address = address;
        if (const Module *module = moduleFor(address)) {
            frame.module = module->name;
            frame.moduleLength = module->nameLength;
            frame.offset = address - module->base;
        } else {
            frame.module = nullptr;
            frame.moduleLength = 0;
            // Without a module there is no base to subtract: the offset repeats the absolute
            // address.
            frame.offset = address;
        }
    }

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);

    ReportFields report;
    report.signal = std::uint32_t(signal);
    report.code = info ? info->si_code : 0;
    report.faultAddress = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    report.threadId = std::uint64_t(::syscall(SYS_gettid));
    report.frames = g_state.frameFields;
    report.frameCount = std::size_t(frameCount > 0 ? frameCount : 0);
    report.appVersion = g_state.appVersion;
    report.appVersionLength = g_state.appVersionLength;
    report.time = now.tv_sec;
    report.processId = std::uint32_t(::getpid());

    std::size_t length = encodeReport(report, g_state.buffer, sizeof g_state.buffer);
    while (!length && report.frameCount) { // keep the outermost frames out rather than lose it all
        // Only the count shrinks; the frames at the end of the array, the outermost callers, are
        // left out and encoding starts over.
        --report.frameCount;
        length = encodeReport(report, g_state.buffer, sizeof g_state.buffer);
    }
    if (!length)
        return;

    // crash-<seconds>-<nanoseconds>-<pid>.pb: unique, and ordered by time
    char name[96];
    char *p = appendText(name, "crash-");
    p = appendNumber(p, std::uint64_t(now.tv_sec));
    *p++ = '-';
    // Not padded with zeros, so names do not sort by time as plain text; reportNames in the store
    // compares the numbers instead.
    p = appendNumber(p, std::uint64_t(now.tv_nsec));
    *p++ = '-';
    p = appendNumber(p, report.processId);
    p = appendText(p, ".pb");
    *p = '\0';

    // O_EXCL makes an existing file or link of that name an error, so nothing is overwritten; the
    // report is then dropped.
    const int fd = ::openat(g_state.directoryFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    writeAll(fd, g_state.buffer, length);
    ::fsync(fd);
    ::close(fd);
}

void handleFatalSignal(int signal, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    const long self = long(::syscall(SYS_gettid));
    long expected = 0;
    // Succeeds only for the first thread to arrive. On failure `expected` receives the holder's
    // id, which tells a second entry by the same thread from a crash in another one.
    if (!g_state.handlingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) { // a fault while writing the report: give up on it
            dieOf(signal);
            return;
        }
        // Another thread is writing the report and will end the process.
        for (;;) {
            timespec pauseFor{1, 0};
            ::nanosleep(&pauseFor, nullptr);
        }
    }
    writeReport(signal, info);
    errno = savedErrno;
    dieOf(signal);
}

// Missing parents get default permissions, only the last directory 0700. One that exists already
// keeps its mode, and the final check refuses a plain file of that name.
bool makePrivateDirectory(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(path).isDir();
}

} // namespace

void refreshModuleTable()
{
    std::size_t count = 0;
    // Filled in place: entries are only ever appended or rewritten with the same object, and the
    // count is published last.
    ::dl_iterate_phdr(collectModule, &count);
    g_state.moduleCount.store(count, std::memory_order_release);
}

bool installCrashHandler(const QString &directory, const QString &appVersion)
{
    // A later call changes nothing: the directory and version of the first one stay in use.
    if (g_installed)
        return true;
    if (!makePrivateDirectory(directory))
        return false;
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    g_state.directoryFd = fd;

    const QByteArray version = appVersion.toUtf8().left(sizeof g_state.appVersion - 1);
    std::memcpy(g_state.appVersion, version.constData(), std::size_t(version.size()));
    g_state.appVersionLength = std::size_t(version.size());

    char executable[kModuleNameSize];
    // readlink adds no NUL, hence the byte held back for it. If it fails, the main program is
    // listed under an empty name.
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length > 0) {
        std::memcpy(g_state.executable, executable, std::size_t(length));
        g_state.executable[length] = '\0';
        g_state.executableLength = std::size_t(length);
    }
    // Must come after the executable's path is stored, since collectModule copies it as the main
    // program's name.
    refreshModuleTable();

    // The first backtrace() loads the unwinder (libgcc_s), which allocates: not in a handler.
    void *prime[2];
    (void)::backtrace(prime, 2);

    // A stack overflow leaves no stack to run on: the handler gets its own.
    void *stack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Without this stack the handlers are still installed and run on the stack of the interrupted
    // thread.
    if (stack != MAP_FAILED) {
        stack_t alt{};
        alt.ss_sp = stack;
        alt.ss_size = kAltStackSize;
        alt.ss_flags = 0;
        ::sigaltstack(&alt, nullptr);
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = handleFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Blocking all five keeps another of them from interrupting the handler on its thread, and
    // holds back the signal raised in dieOf until the handler returns.
    for (const int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    // Comes after all preparation, because a signal may arrive as soon as the first handler is
    // registered.
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    g_installed = true;
    return true;
}

} // namespace services::telemetry::crash
