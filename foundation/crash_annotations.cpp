/*
 * Keeps the notes as one text in a fixed array: a change parses the text into a map, edits it,
 * rebuilds the text and copies it back. The map supplies the key order and makes a repeated key
 * replace the earlier one. Setting, clearing and copying share one mutex, while textData and
 * textSize read the same storage without it.
 */
#include "foundation/crash_annotations.h"

#include <cstring>
#include <mutex>

namespace crash_annotations {
namespace {

std::mutex& annotationMutex() {
    // Allocated and never deleted, so notes can still be set while static objects are being
    // destroyed.
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// Never freed: a crash may come during the exit.
struct AnnotationStore {
    char text[kCrashAnnotationsLimit] = {};
    std::size_t size = 0;
};

AnnotationStore& store() {
    static AnnotationStore* made = new AnnotationStore();
    return *made;
}

std::map<std::string, std::string> parse(const std::string& text) {
    std::map<std::string, std::string> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // The first equals sign splits the line: a=b=c gives key a and value b=c.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            entries[line] = std::string();
        else
            entries[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return entries;
}

}  // namespace

const char* textData() {
    return store().text;
}

std::size_t textSize() {
    return store().size;
}

}  // namespace crash_annotations

using namespace crash_annotations;

std::string escapeCrashText(const char* text, std::size_t size) {
    std::string out;
    out.reserve(size + size / 8);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

void setCrashAnnotation(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(annotationMutex());
    AnnotationStore& s = store();
    std::map<std::string, std::string> entries = parse(std::string(s.text, s.size));
    entries[escapeCrashText(key.data(), key.size())] = escapeCrashText(value.data(), value.size());
    std::string text;
    for (const auto& [k, v] : entries)
        text += k + "=" + v + "\n";
    if (text.size() >= kCrashAnnotationsLimit)
        return;
    std::memcpy(s.text, text.data(), text.size());
    s.size = text.size();
}

std::map<std::string, std::string> crashAnnotations() {
    // Takes no lock itself: crashAnnotationsText locks the mutex, and a std::mutex must not be
    // locked twice by one thread.
    return parse(crashAnnotationsText());
}

std::string crashAnnotationsText() {
    std::lock_guard<std::mutex> lock(annotationMutex());
    return std::string(store().text, store().size);
}

void clearCrashAnnotations() {
    std::lock_guard<std::mutex> lock(annotationMutex());
    // Resetting the length is enough, as readers stop at size; the old characters stay until
    // overwritten.
    store().size = 0;
}
