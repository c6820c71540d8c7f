// The program's side of crash reporting: a process-wide crash state with the annotations (key and
// value lines such as the product and the installed memory), a ring of the last 16384 bytes of
// escaped console output, and a handler of our own for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT.
// On a crash the handler, with async-signal-safe calls only (on an alternate signal stack for the
// installing thread, so that its stack overflow is still reported; other threads on their own),
// writes "<id>.dmp" (signal, registers, memory maps and stack words) and "<id>.extra" (the
// annotations, then "XLog=" and the log) into the temporary folder ($TMPDIR, else /tmp), starts
// the outside reporter "crashreporter" from the program's folder with the dump path as its one
// argument, and ends the process with exit code 1.
//
// Calling order: initCrashState first in main; the four setters; installCrashReporter; then
// setCrashAnnotation and appendCrashLog at any time; releaseCrashState last in main.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/crash_annotations.h"

// No handler; no annotations; the log empty. Safe to call again (the state is reset).
void initCrashState();
// Uninstalls the handler (the signals go back to their former actions).
void releaseCrashState();

// Each stores up to 999 bytes of its text; longer texts are cut.
void setCrashVendor(const char* vendor);
void setCrashProductName(const char* productName);
// Stored as "major.minor.patch.build".
void setCrashVersion(int major, int minor, int patch, int build);
void setCrashServerUrl(const char* url);

// Creates the reporter's data folder ("Crash Reports" below the vendor and product folders in
// $XDG_DATA_HOME, else ~/.local/share) and names it in MOZ_CRASHREPORTER_DATA_DIRECTORY, finds the
// reporter beside the running program and the temporary folder, installs the signal handlers and
// writes the system annotations. A folder that cannot be made or a missing reporter does not stop
// it. False when the temporary folder path does not fit or the handlers cannot be installed; true
// without doing anything when already installed.
bool installCrashReporter();

// The annotations themselves are set with setCrashAnnotation (foundation/crash_annotations.h).

// Escapes text (backslash -> "\\", line feed -> "\n", tab -> "\t") and adds it to the ring, which
// keeps the most recent 16384 escaped bytes. Thread-safe; each call is atomic to the others.
void appendCrashLog(const char* text, std::size_t size);
inline void appendCrashLog(const std::string& text) {
    appendCrashLog(text.data(), text.size());
}

namespace crash_report {

// The annotation value of the installed memory: above 10 GiB "%.1f GB", above 1 GiB "%.2f GB",
// above 1 MiB "%d MB" (rounded); empty (no annotation) below.
std::string systemMemoryText(std::uint64_t bytes);

// The log's escaped bytes in the order they were written (at most 16384).
std::string logText();

// Writes the annotations file's content to fd: nothing when the annotations are empty, else the
// annotations and, with a non-empty log, "XLog=", the log and a line feed. Async-signal-safe.
void writeAnnotationsFile(int fd);

// Starts this program in place of the reporter beside the running program (tests use a stub).
// Must be called before installCrashReporter.
void setReporterProgram(const std::string& path);

}  // namespace crash_report
