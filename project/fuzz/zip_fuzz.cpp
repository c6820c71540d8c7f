// Fuzz target: a project archive's zip container on outside bytes: the archive engine lists and
// reads every entry, then the member reader opens each by name and reads it as a stream.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "project/zip_archive.h"
#include "project/zip_reader.h"
#include "project/zip_stream.h"

namespace {

// Inflating is bounded per input: a small archive may legitimately unpack to gigabytes.
constexpr uint64_t kMaxBytesPerEntry = uint64_t(1) << 20;
constexpr uint64_t kMaxEntries = 64;

std::vector<std::string> readEveryEntry(const std::string& bytes) {
    std::vector<std::string> names;
    std::istringstream in(bytes);
    ZipStreamCpp stream(&in);
    ZipArchive archive;
    if (!archive.openForRead(&stream)) {
        return names;
    }
    std::vector<char> buffer(65536);
    for (uint64_t i = 0; i < archive.entryCount() && i < kMaxEntries; ++i) {
        ZipEntryInfo info;
        if (archive.entryInfo(i, info)) {
            names.push_back(info.name);
        }
        if (!archive.openEntry(i)) {
            continue;
        }
        uint64_t total = 0;
        for (uint64_t got = 1; got > 0 && total < kMaxBytesPerEntry; total += got) {
            got = archive.readData(buffer.data(), buffer.size());
        }
        archive.closeEntry();
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> names = readEveryEntry(bytes);

    std::istringstream in(bytes);
    ZipReader reader;
    if (!reader.openArchive(in)) {
        return 0;
    }
    reader.totalSize();
    for (const std::string& name : names) {
        reader.open(name);
        std::string member;
        const uint64_t size = reader.entrySize(name);
        reader.readString(member, size < kMaxBytesPerEntry ? size : kMaxBytesPerEntry);
        reader.closeEntry();
        reader.clear();
    }
    reader.close();
    return 0;
}
