/*
 * Helpers for numbers as text, file times, path parts, folder containment and natural name order.
 * Number conversion uses the classic locale in both directions, so text written under one locale
 * reads back under another. Deletion goes through resolveInsideFolder, which turns a path into an
 * absolute one or an empty string; callers must treat empty as a refusal.
 */
#include "document/photos/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <locale>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Leading white space is skipped and reading stops at the first character that does not fit, so
// "12abc" gives 12.
template <class T>
T parseNumber(const std::string& text) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    T value = 0;
    stream >> value;  // a failed extraction leaves 0, an overflow the saturated value
    return value;
}

// For floating-point values precision counts significant digits, not decimals: 1234567 at
// precision 6 prints as 1.23457e+06. Integers ignore it.
template <class T>
std::string formatNumber(T value, int precision) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream.precision(precision);
    stream << value;
    return stream.str();
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digit runs with a leading zero compare digit by digit from the left.
int compareLeftAligned(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const bool da = isDigit(*a);
        const bool db = isDigit(*b);
        if (!da && !db)
            return 0;
        if (!da)
            return -1;
        // When one run ends first, the shorter sorts first; before that the first unequal digit
        // decides, so 001 comes before 01.
        if (!db)
            return 1;
        if (*a != *b)
            return *a < *b ? -1 : 1;
    }
}

// Other digit runs compare as magnitudes: the longer run wins, else the first
// differing digit.
int compareRightAligned(const char* a, const char* b) {
    // Remembers the first difference, which counts if both runs end together. For 12 against 9 it
    // becomes -1, but the first run then goes on longer and the result is 1.
    int bias = 0;
    for (;; ++a, ++b) {
        const bool da = isDigit(*a);
        const bool db = isDigit(*b);
        if (!da && !db)
            return bias;
        if (!da)
            return -1;
        if (!db)
            return 1;
        if (bias == 0 && *a != *b)
            bias = *a < *b ? -1 : 1;
    }
}

// The path without trailing separators and "." steps, made absolute.
fs::path absoluteNormal(const fs::path& path, std::error_code& ec) {
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return {};
    absolute = absolute.lexically_normal();
    // Normalising "/data/proj/" keeps the trailing slash, which leaves an empty file name; the
    // parent path drops it. The root "/" has no relative part and stays as it is.
    if (!absolute.has_filename() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    return absolute;
}

}  // namespace

int32_t parseInt(const std::string& text) {
    return parseNumber<int32_t>(text);
}
uint64_t parseInt64(const std::string& text) {
    return parseNumber<uint64_t>(text);
}
float parseFloat(const std::string& text) {
    return parseNumber<float>(text);
}
double parseDouble(const std::string& text) {
    return parseNumber<double>(text);
}

std::string intToString(int32_t value) {
    return formatNumber(value, 6);
}
std::string uint64ToString(uint64_t value) {
    return formatNumber(value, 6);
}
std::string floatToString(float value) {
    return formatNumber(value, 6);
}
std::string doubleToString(double value) {
    return formatNumber(value, 15);
}

std::string DateTime::toString() const {
    // Six ints of at most 11 characters, five separators and the terminator need 72 bytes.
    // Milliseconds are left out of the text.
    char text[96];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                  static_cast<int>(minute), static_cast<int>(second));
    return text;
}

DateTime fileTimeToDateTime(const timespec& utc) {
    DateTime result;
    std::tm local{};
    const std::time_t seconds = utc.tv_sec;
    // The result is in the process's local time zone. If the time cannot be converted, a default
    // DateTime is returned.
    if (!localtime_r(&seconds, &local))
        return result;
    // tm_year counts from 1900 and tm_mon from 0.
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    result.millisecond = static_cast<int32_t>(utc.tv_nsec / 1000000);
    return result;
}

bool getFileInfo(const std::string& path, FileInfo& info) {
    struct statx attributes {};
    // Symbolic links are followed, so the data describes the target. On failure info is left
    // untouched.
    if (path.empty() || statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                              &attributes) != 0)
        return false;
    auto toTimespec = [](const statx_timestamp& t) {
        timespec result{};
        result.tv_sec = static_cast<std::time_t>(t.tv_sec);
        result.tv_nsec = static_cast<long>(t.tv_nsec);
        return result;
    };
    // Not all file systems record a birth time, and the returned mask tells whether this one did.
    // Otherwise the time of the last status change takes its place.
    const bool hasBirthTime = (attributes.stx_mask & STATX_BTIME) != 0;
    info.size = attributes.stx_size;
    info.created = fileTimeToDateTime(toTimespec(hasBirthTime ? attributes.stx_btime : attributes.stx_ctime));
    info.accessed = fileTimeToDateTime(toTimespec(attributes.stx_atime));
    info.modified = fileTimeToDateTime(toTimespec(attributes.stx_mtime));
    return true;
}

// A path ending in a slash gives an empty name. Backslashes do not separate here, unlike in
// fileDirectory.
std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string fileDirectory(const std::string& path) {
    std::string normal = path;
    for (char& c : normal) {
        if (c == '\\')
            c = '/';
    }
    const size_t slash = normal.rfind('/');
    // A path without a separator and one whose last separator is the leading slash, such as
    // "/a.jpg", both give an empty folder.
    if (slash == std::string::npos || slash == 0)
        return {};
    return normal.substr(0, slash);
}

std::string fileBaseName(const std::string& path) {
    const std::string name = fileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The dot is included, so base name and extension join to the full name: "a.tar.gz" splits into
// "a.tar" and ".gz", and ".cfg" into "" and ".cfg".
std::string fileExtension(const std::string& path) {
    const std::string name = fileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string fileExtensionLower(const std::string& path) {
    std::string extension = fileExtension(path);
    for (char& c : extension) {
        // Just ASCII letters change, whatever the locale, so bytes of UTF-8 characters stay
        // intact.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

std::string projectDataPath(const std::string& path, const std::string& projectFolder) {
    // Without a project folder the path is returned as given.
    return projectFolder.empty() ? path : resolveInsideFolder(path, projectFolder);
}

std::string resolveInsideFolder(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty())
        return {};
    std::error_code ec;
    // Links in the root are resolved as they are for the target's parent below; otherwise a root
    // reached through a link would not match. A relative path is taken from the current directory,
    // not from the folder.
    const fs::path rootPath = fs::weakly_canonical(absoluteNormal(folder, ec), ec);
    if (ec || rootPath.empty())
        return {};
    const fs::path target = absoluteNormal(path, ec);
    if (ec || !target.has_filename())
        return {};
    const fs::path leaf = target.filename();
    if (leaf == "." || leaf == "..")
        return {};
    // Resolve the folders above the target but not the target itself, so a link
    // inside the root is judged by where it sits, not where it points.
    const fs::path resolved = fs::weakly_canonical(target.parent_path(), ec) / leaf;
    if (ec)
        return {};
    // The comparison goes by whole path steps: against /proj, /proj/a/b gives a/b, /proj2/x gives
    // ../proj2/x and is refused, and the root itself gives "." and is refused too.
    const fs::path inside = resolved.lexically_relative(rootPath);
    if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".")
        return {};
    return resolved.string();
}

bool deleteRecursively(const std::string& path, const std::string& root) {
    const std::string inside = resolveInsideFolder(path, root);
    if (inside.empty())
        return false;
    std::error_code ec;
    const fs::path resolved(inside);
    // symlink_status looks at the link itself, so a dangling link counts as present. remove_all
    // then removes the link and not its target.
    if (!fs::exists(fs::symlink_status(resolved, ec)))
        return false;
    const std::uintmax_t removed = fs::remove_all(resolved, ec);
    // remove_all returns the largest value on error, and 0 would mean that nothing was there to
    // remove.
    return !ec && removed != static_cast<std::uintmax_t>(-1) && removed > 0;
}

// Orders names as people count, with img2 before img10. White space is skipped, so "a b" and "ab"
// compare equal although the strings differ. Both arguments must be zero-terminated.
int compareNatural(const char* a, const char* b) {
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        char ca = a[i];
        char cb = b[j];
        while (isSpace(ca))
            ca = a[++i];
        while (isSpace(cb))
            cb = b[++j];
        if (isDigit(ca) && isDigit(cb)) {
            // A zero at the start of either run selects the digit-by-digit comparison, so a01
            // sorts before a1. Equal runs fall through and are stepped over one character at a
            // time.
            const int result = (ca == '0' || cb == '0') ? compareLeftAligned(a + i, b + j)
                                                        : compareRightAligned(a + i, b + j);
            if (result != 0)
                return result;
        }
        if (ca == 0 && cb == 0)
            return 0;
        // The explicit signed type gives the same order whether plain char is signed or not; bytes
        // from 0x80 up sort before ASCII.
        const signed char sa = static_cast<signed char>(ca);
        const signed char sb = static_cast<signed char>(cb);
        if (sa < sb)
            return -1;
        if (sa > sb)
            return 1;
        // Reached when both characters are equal and not the terminator, so neither index runs
        // past its string.
        ++i;
        ++j;
    }
}
