// Key-value notes that a crash report carries along (the product, the version, the graphics
// driver's name, limits and so on), set by whoever learns them and read by the crash handler when
// it writes a report. They are kept as one text of "key=value" lines sorted by key (byte order),
// in fixed storage, so that a signal handler can write it out without allocating.
#pragma once

#include <cstddef>
#include <map>
#include <string>

// Stores or replaces the note under key. Backslashes, line feeds and tabs in key and value are
// escaped (escapeCrashText), so that every note stays one line. When the whole text would reach
// kCrashAnnotationsLimit characters the old text stays and the note is lost. Safe from any thread.
void setCrashAnnotation(const std::string& key, const std::string& value);

// A copy of every note, by key, as stored (escaped).
std::map<std::string, std::string> crashAnnotations();

// The notes' text as it stands: each note as key, "=", value and a line feed, sorted by key.
std::string crashAnnotationsText();

// Removes every note.
void clearCrashAnnotations();

// The notes' text must stay below this many characters.
constexpr std::size_t kCrashAnnotationsLimit = 10000;

// A backslash becomes "\\", a line feed "\n", a tab "\t"; every other byte stays.
std::string escapeCrashText(const char* text, std::size_t size);

namespace crash_annotations {

// The stored text without copying, for a signal handler: no lock is taken, the storage never moves.
const char* textData();
std::size_t textSize();

}  // namespace crash_annotations
