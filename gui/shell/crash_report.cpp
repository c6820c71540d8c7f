/*
 * Keeps product annotations and recent console output ready in memory, and turns a fatal signal
 * into files on disk plus a started reporter program. Setters fill one process-wide state of fixed
 * buffers. installCrashReporter derives the paths from it, installs the signal handler and
 * publishes the annotations, so setter texts given later do not reach them. appendCrashLog fills a
 * ring in the same state under a mutex. On a signal, onCrashSignal works from these prepared
 * buffers: dump first, then annotations and log, then the reporter, then exit. initCrashState
 * rebuilds the state and must therefore come before the setters.
 */
#include "gui/shell/crash_report.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

extern char** environ;

namespace crash_report {
namespace {

constexpr std::size_t kTextCapacity = 1000;  // 999 bytes and the terminator
constexpr std::size_t kLogCapacity = 16384;
constexpr std::size_t kPathCapacity = 4096;  // 4095 characters and the terminator
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);
// Room for the handler on its own stack, so that a stack overflow can still be reported.
constexpr std::size_t kAltStackSize = 64 * 1024;

// Fixed storage only: the signal handler reads it without allocating or locking.
struct CrashState {
    bool installed = false;
    char vendor[kTextCapacity] = {};
    char productName[kTextCapacity] = {};
    char version[kTextCapacity] = {};
    char serverUrl[kTextCapacity] = {};
    // Resolved at install time, so that the handler needs no std::string and no environment
    // lookup.
    char reporterPath[kPathCapacity] = {};
    // Empty means that the reporter beside the running program is used.
    char reporterOverride[kPathCapacity] = {};
    char tempFolder[kPathCapacity] = {};
    char log[kLogCapacity] = {};
    // Index for the next byte. It may rest at kLogCapacity once the last slot is filled, since the
    // wrap to 0 waits for the next byte; readers must accept that value.
    std::size_t logPosition = 0;
    // Number of valid bytes in log; at kLogCapacity each new byte replaces the oldest one.
    std::size_t logLength = 0;
    // One entry for each index of kCrashSignals, meaningful only while installed is true.
    struct sigaction former[kSignalCount];
};

// The object keeps one address for the whole process, even through initCrashState, which rebuilds
// it in place. The setup calls create it, so the handler merely follows an existing pointer.
CrashState& state() {
    static CrashState* made = new CrashState();  // never freed: a crash may come during exit
    return *made;
}

// The mutex lives outside CrashState because initCrashState destroys and rebuilds that object
// while holding the lock.
std::mutex& logLock() {
    static std::mutex* made = new std::mutex();
    return *made;
}

// A null text is stored as an empty one, which later means that no annotation is written for it.
void storeText(char* target, const char* text) {
    std::snprintf(target, kTextCapacity, "%s", text ? text : "");
}

// --- Async-signal-safe output -------------------------------------------------------------------

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeText(int fd, const char* text) {
    writeAll(fd, text, std::strlen(text));
}

// Always 16 digits, highest four bits first: 0x2a comes out as 0x000000000000002a. Formatted by
// hand, as snprintf is not among the functions allowed in a signal handler.
void writeHex(int fd, std::uint64_t value) {
    char digits[19] = {'0', 'x'};
    for (int i = 0; i < 16; ++i)
        digits[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
    writeAll(fd, digits, 18);
}

// Fills the buffer from its end, so the digits need no reversing: -42 stores '2', '4', '-'
// backwards and writes three bytes.
void writeDecimal(int fd, long long value) {
    char digits[24];
    std::size_t at = sizeof(digits);
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the smallest long long defined, whose magnitude does
    // not fit the signed type.
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        digits[--at] = '-';
    writeAll(fd, digits + at, sizeof(digits) - at);
}

// Appends text to a fixed buffer, cutting at its capacity; the result stays terminated.
void appendBounded(char* target, std::size_t capacity, const char* text) {
    std::size_t at = std::strlen(target);
    // The spare byte is for the terminator: with capacity 4, "ab" plus "cd" becomes "abc".
    while (*text != '\0' && at + 1 < capacity)
        target[at++] = *text++;
    target[at] = '\0';
}

// A fresh identifier in the 8-4-4-4-12 hexadecimal form, from /dev/urandom or else the clock.
void makeIdentifier(char (&out)[37]) {
    unsigned char bytes[16] = {};
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? ::read(fd, bytes, sizeof(bytes)) : -1;
    if (fd >= 0)
        ::close(fd);
    // A short read counts as a failure too; the clock and process id then overwrite all 16 bytes.
    if (got != static_cast<ssize_t>(sizeof(bytes))) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::uint64_t mix[2] = {
            static_cast<std::uint64_t>(now.tv_sec) ^ (static_cast<std::uint64_t>(::getpid()) << 32),
            static_cast<std::uint64_t>(now.tv_nsec)};
        std::memcpy(bytes, mix, sizeof(bytes));
    }
    std::size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, so 32 digits, 4 dashes and the terminator fill
        // the 37 characters exactly.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[at++] = '-';
        out[at++] = "0123456789abcdef"[bytes[i] >> 4];
        out[at++] = "0123456789abcdef"[bytes[i] & 0xF];
    }
    out[at] = '\0';
}

// Reads until end of file instead of asking for a size, because files under /proc report none. A
// file that cannot be opened adds nothing.
void copyFileInto(int fd, const char* path) {
    const int source = ::open(path, O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(source, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        writeAll(fd, chunk, static_cast<std::size_t>(got));
    }
    ::close(source);
}

// The dump of our own: a text header with the signal and the registers, the process's memory
// maps, then the raw stack words from the stack pointer up (cut where memory stops being
// readable: the kernel reports a bad address instead of faulting; the raw system call, since a
// memory checker's wrapper of write() would object to reading the stack's guard zones).
void writeDump(int fd, int signalNumber, const siginfo_t* info, const void* context) {
    writeText(fd, "Lumakorde crash dump\nsignal ");
    writeDecimal(fd, signalNumber);
    writeText(fd, "\ncode ");
    writeDecimal(fd, info ? info->si_code : 0);
    writeText(fd, "\naddress ");
    writeHex(fd, info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0);
    writeText(fd, "\nregisters\n");
    std::uint64_t stackPointer = 0;
#if defined(__x86_64__)
    // The order must match the indices of gregs in ucontext_t, as the loop pairs name and value by
    // position.
    static const char* const kNames[] = {"r8",  "r9",  "r10",    "r11", "r12",    "r13",     "r14", "r15",
                                         "rdi", "rsi", "rbp",    "rbx", "rdx",    "rax",     "rcx", "rsp",
                                         "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    if (context) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        for (int i = 0; i < NGREG && i < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])); ++i) {
            writeText(fd, kNames[i]);
            writeText(fd, " ");
            writeHex(fd, static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i]));
            writeText(fd, "\n");
        }
        // Taken from the interrupted context, not from the handler's own stack, so the words
        // written below belong to the crashed code. Without it the value stays 0 and no stack
        // words follow.
        stackPointer = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    }
#else
    (void)context;
#endif
    writeText(fd, "maps\n");
    copyFileInto(fd, "/proc/self/maps");
    writeText(fd, "stack ");
    writeHex(fd, stackPointer);
    writeText(fd, "\n");
    if (stackPointer != 0) {
        const char* words = reinterpret_cast<const char*>(stackPointer);
        // At most 128 pieces of 512 bytes. A piece that is not written in full ends the dump,
        // which also covers a stack shorter than 64 KiB.
        for (std::size_t done = 0; done < 64 * 1024; done += 512)
            if (::syscall(SYS_write, fd, words + done, 512) != 512)
                break;
    }
}

// Starts the reporter without waiting for it, so it outlives the crashed process. An empty path
// means there is nothing to start.
void startReporter(const char* dumpPath) {
    const CrashState& s = state();
    if (s.reporterPath[0] == '\0')
        return;
        // The raw system call: fork() would run the at-fork handlers of the libraries, which may
        // wait for locks the crashed thread holds.
#ifdef SYS_fork
    const long child = ::syscall(SYS_fork);
#else
    const pid_t child = ::fork();
#endif
    if (child == 0) {
        // No shell is involved, so a dump path with spaces stays one argument. If execve fails,
        // the child must leave by _exit and not run on as a second copy of the crashed program.
        char* const argv[] = {const_cast<char*>(s.reporterPath), const_cast<char*>(dumpPath), nullptr};
        ::execve(s.reporterPath, argv, environ);
        ::_exit(127);
    }
}

// Runs on whatever the crash has left intact, so it takes its paths from the state prepared at
// install time and keeps its work buffers on the stack. It never returns to the faulting code.
void onCrashSignal(int signalNumber, siginfo_t* info, void* context) {
    static volatile sig_atomic_t entered = 0;
    // A different crash signal raised while the handler is at work ends the process here instead
    // of starting a second report.
    if (entered)
        ::_exit(1);
    entered = 1;
    CrashState& s = state();

    char identifier[37];
    makeIdentifier(identifier);
    char dumpPath[kPathCapacity] = {};
    char extraPath[kPathCapacity] = {};
    appendBounded(dumpPath, kPathCapacity, s.tempFolder);
    appendBounded(dumpPath, kPathCapacity, "/");
    appendBounded(dumpPath, kPathCapacity, identifier);
    // Copied before the extension is added, so that both files share the identifier and can be
    // matched by name.
    std::memcpy(extraPath, dumpPath, kPathCapacity);
    appendBounded(dumpPath, kPathCapacity, ".dmp");
    appendBounded(extraPath, kPathCapacity, ".extra");

    const int dump = ::open(dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (dump >= 0) {
        writeDump(dump, signalNumber, info, context);
        ::close(dump);
    }
    // No lock: another thread may hold it while appending, and the report must not wait.
    if (crash_annotations::textSize() != 0) {
        const int extra = ::open(extraPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (extra >= 0) {
            writeAnnotationsFile(extra);
            ::close(extra);
        }
    }
    // Comes last, so that both files are closed before the reporter looks for them.
    startReporter(dumpPath);
    ::_exit(1);
}

std::string programFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

std::string dataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg)
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

// Texts that were never set leave no annotation. sysconf gives -1 for an unknown value, hence the
// check of both factors before they are multiplied in 64 bits.
void writeSystemAnnotations() {
    const CrashState& s = state();
    if (s.vendor[0])
        setCrashAnnotation("Vendor", s.vendor);
    if (s.productName[0])
        setCrashAnnotation("ProductName", s.productName);
    if (s.version[0])
        setCrashAnnotation("Version", s.version);
    if (s.serverUrl[0])
        setCrashAnnotation("ServerURL", s.serverUrl);
    setCrashAnnotation("System", "Linux " + std::to_string(sizeof(void*) * 8) + "bit");
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) {
        const std::string memory =
            systemMemoryText(static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize));
        if (!memory.empty())
            setCrashAnnotation("SystemMemory", memory);
    }
}

}  // namespace

// The limits are strict, so an exact limit falls to the smaller unit: 10 GiB gives "10.00 GB", one
// byte more "10.0 GB", and exactly 1 GiB gives "1024 MB".
std::string systemMemoryText(std::uint64_t bytes) {
    char text[64] = {};
    const double gib = static_cast<double>(bytes) / 1073741824.0;
    if (bytes > 10737418240ULL)
        std::snprintf(text, sizeof(text), "%.1f GB", gib);
    else if (bytes > 1073741824ULL)
        std::snprintf(text, sizeof(text), "%.2f GB", gib);
    else if (bytes > 1048576ULL)
        std::snprintf(text, sizeof(text), "%d MB",
                      static_cast<int>(std::lround(static_cast<double>(bytes) / 1048576.0)));
    return text;
}

// In a full ring the oldest byte sits at logPosition: with position 100, bytes 100 to 16383 come
// first, then 0 to 99. Before the first wrap position equals length and only the second append
// adds anything.
std::string logText() {
    std::lock_guard<std::mutex> lock(logLock());
    const CrashState& s = state();
    std::string out;
    if (s.logPosition < s.logLength)
        out.append(s.log + s.logPosition, s.logLength - s.logPosition);
    out.append(s.log, s.logPosition);
    return out;
}

void writeAnnotationsFile(int fd) {
    CrashState& s = state();
    const std::size_t annotationsSize = crash_annotations::textSize();
    if (annotationsSize == 0)
        return;
    writeAll(fd, crash_annotations::textData(), annotationsSize);
    // This runs without the lock, possibly in the middle of an append, so both values are copied
    // once and brought into range before they index the ring.
    std::size_t length = std::min(s.logLength, kLogCapacity);
    std::size_t position = s.logPosition >= kLogCapacity ? 0 : s.logPosition;
    if (length == 0)
        return;
    writeText(fd, "XLog=");
    if (position < length)
        writeAll(fd, s.log + position, length - position);
    writeAll(fd, s.log, position);
    writeText(fd, "\n");
}

void setReporterProgram(const std::string& path) {
    std::snprintf(state().reporterOverride, kPathCapacity, "%s", path.c_str());
}

}  // namespace crash_report

using namespace crash_report;

// The handlers are removed first, because rebuilding the state would lose the former actions
// needed to restore them. The reporter override is cleared as well, so setReporterProgram has to
// follow this call.
void initCrashState() {
    releaseCrashState();
    std::lock_guard<std::mutex> lock(logLock());
    CrashState& s = state();
    s.~CrashState();
    new (&s) CrashState();
    clearCrashAnnotations();
}

void releaseCrashState() {
    CrashState& s = state();
    // Before an installation former holds no saved actions, so there is nothing to put back.
    if (!s.installed)
        return;
    for (std::size_t i = 0; i < kSignalCount; ++i)
        ::sigaction(kCrashSignals[i], &s.former[i], nullptr);
    s.installed = false;
}

void setCrashVendor(const char* vendor) {
    storeText(state().vendor, vendor);
}

void setCrashProductName(const char* productName) {
    storeText(state().productName, productName);
}

void setCrashVersion(int major, int minor, int patch, int build) {
    std::snprintf(state().version, kTextCapacity, "%d.%d.%d.%d", major, minor, patch, build);
}

void setCrashServerUrl(const char* url) {
    storeText(state().serverUrl, url);
}

bool installCrashReporter() {
    CrashState& s = state();
    if (s.installed)
        return true;

    // The folder is also exported through the environment, which the reporter inherits by way of
    // environ.
    std::string folder = dataFolder() + "/" + s.vendor + "/" + s.productName + "/Crash Reports";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ::setenv("MOZ_CRASHREPORTER_DATA_DIRECTORY", folder.c_str(), 1);

    const std::string reporter =
        s.reporterOverride[0] ? std::string(s.reporterOverride) : programFolder() + "/crashreporter";
    std::snprintf(s.reporterPath, kPathCapacity, "%s", reporter.c_str());

    const char* tmp = std::getenv("TMPDIR");
    const std::string temp = tmp && *tmp ? tmp : "/tmp";
    // Room for "/", the identifier and ".extra" after the folder.
    if (temp.size() + 1 + 36 + 6 >= kPathCapacity)
        return false;
    std::snprintf(s.tempFolder, kPathCapacity, "%s", temp.c_str());

    // The alternate stack is the installing thread's; it is never freed, the handler stays.
    static char* altStack = nullptr;
    if (!altStack) {
        altStack = new char[kAltStackSize];
        stack_t stack{};
        stack.ss_sp = altStack;
        stack.ss_size = kAltStackSize;
        ::sigaltstack(&stack, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = onCrashSignal;
    // SA_RESETHAND returns a signal to its default action once it is delivered, and SA_ONSTACK
    // selects the alternate stack. The empty mask lets other crash signals through to the check in
    // onCrashSignal.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (::sigaction(kCrashSignals[i], &action, &s.former[i]) != 0) {
            // All or nothing: the signals already taken over get their former actions back.
            for (std::size_t j = 0; j < i; ++j)
                ::sigaction(kCrashSignals[j], &s.former[j], nullptr);
            return false;
        }
    }
    s.installed = true;
    writeSystemAnnotations();
    return true;
}

void appendCrashLog(const char* text, std::size_t size) {
    if (size == 0)
        return;
    // Escaping happens before the lock is taken, so other threads wait only for the copy.
    const std::string bytes = escapeCrashText(text, size);
    std::lock_guard<std::mutex> lock(logLock());
    CrashState& s = state();
    // Only the most recent bytes can stay.
    std::size_t skip = bytes.size() > kLogCapacity ? bytes.size() - kLogCapacity : 0;
    // Starts wherever the last append stopped. Of 17002 escaped bytes the first 618 are skipped
    // and the other 16384 overwrite the whole ring.
    for (std::size_t i = skip; i < bytes.size(); ++i) {
        if (s.logPosition >= kLogCapacity)
            s.logPosition = 0;
        s.log[s.logPosition++] = bytes[i];
    }
    s.logLength = std::min(s.logLength + bytes.size(), kLogCapacity);
}
