// Key-value notes that a crash report carries along (the graphics driver's name, limits and so
// on), set by whoever learns them and read by the crash handler when it writes a report.
#pragma once

#include <map>
#include <string>

// Stores or replaces the note under key. Safe from any thread.
void setCrashAnnotation(const std::string& key, const std::string& value);

// A copy of every note, by key.
std::map<std::string, std::string> crashAnnotations();
