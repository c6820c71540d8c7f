#include "foundation/crash_annotations.h"

#include <mutex>

namespace {

std::mutex& annotationMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::string>& annotationStore() {
    static std::map<std::string, std::string> store;
    return store;
}

}  // namespace

void setCrashAnnotation(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(annotationMutex());
    annotationStore()[key] = value;
}

std::map<std::string, std::string> crashAnnotations() {
    std::lock_guard<std::mutex> lock(annotationMutex());
    return annotationStore();
}
