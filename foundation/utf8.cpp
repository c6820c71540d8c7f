/*
 * Converts between UTF-8 and wide strings, opens file streams by UTF-8 name, and handles files and
 * paths through POSIX calls. Case mapping is a round trip through toWide() and wideToUtf8(). Paths
 * are resolved as text: fullPath() asks the system only for the current folder, and the built-in
 * absolutePath() and relativePath() rest on it. An installed codec, held in one process-wide
 * pointer, takes over case mapping and those last two functions, while the others ignore it.
 */
#include "foundation/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <random>
#include <vector>

namespace utf8 {

namespace {

// Null selects the built-in code. The pointer is read without a lock, so it has to be set while no
// other thread is using these functions.
Utf8Codec* installedCodec = nullptr;

constexpr char32_t kReplacement = 0xFFFD;

// System calls read a name up to its first NUL. Cutting there keeps checks on the string, such as
// its last character, in step with the name the system sees.
std::string cutAtNul(const std::string& text) {
    return std::string(text.c_str());
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Appends one code point as one to four bytes. U+20AC takes the three-byte branch: E2 carries the
// top four bits, then 82 and AC carry six bits each.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Splits at '/', dropping empty components.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

void backslashesToSlashes(std::string& path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
}

// The folder part of a file path: everything before the last '/'.
void cutAtLastSlash(std::string& path) {
    std::string::size_type slash = path.rfind('/');
    // A file in the root such as /doc.txt leaves an empty string, which has no components and so
    // stands for the root in relativePath(). Text without a slash stays as it is.
    if (slash != std::string::npos) {
        path.erase(slash);
    }
}

void joinPath(std::string& a, const std::string& b) {
    if (!a.empty() && a.back() != '/') {
        a += '/';
    }
    a += b;
}

// Maps one wide character to one, so a letter whose other case needs two characters can't expand.
// Malformed bytes come back as U+FFFD, since the text passes through toWide().
template <typename Map>
std::string mapCase(const std::string& text, Map map) {
    std::wstring wide = toWide(text);
    for (wchar_t& c : wide) {
        c = static_cast<wchar_t>(map(static_cast<wint_t>(c)));
    }
    return wideToUtf8(wide);
}

}  // namespace

// ---- streams

ifstream::ifstream(const char* utf8Name, std::ios_base::openmode mode) {
    open(utf8Name, mode);
}

ifstream::~ifstream() {
    if (is_open()) {
        close();
    }
}

void ifstream::open(const char* utf8Name, std::ios_base::openmode mode) {
    // Only regular files: a FIFO in place of a data file would block the open for ever.
    struct stat status;
    // stat() follows symbolic links, so a link to a regular file passes. If stat() fails, as for a
    // missing file, the base open below runs and reports the failure.
    if (utf8Name && ::stat(utf8Name, &status) == 0 && !S_ISREG(status.st_mode)) {
        if (is_open())
            close();
        setstate(std::ios_base::failbit);
        return;
    }
    // The base adds `in`, sets failbit on failure and clears the state on success.
    std::basic_ifstream<char>::open(utf8Name, mode);
}

ofstream::ofstream(const char* utf8Name, std::ios_base::openmode mode) {
    open(utf8Name, mode);
}

ofstream::~ofstream() {
    if (is_open()) {
        close();
    }
}

void ofstream::open(const char* utf8Name, std::ios_base::openmode mode) {
    std::basic_ofstream<char>::open(utf8Name, mode);
}

fstream::fstream(const char* utf8Name, std::ios_base::openmode mode) {
    open(utf8Name, mode);
}

fstream::~fstream() {
    if (is_open()) {
        close();
    }
}

void fstream::open(const char* utf8Name, std::ios_base::openmode mode) {
    // The base takes this mode as given, so `in | out` without `trunc` needs an existing file.
    std::basic_fstream<char>::open(utf8Name, mode);
}

// ---- codec

Utf8Codec* setCodec(Utf8Codec* codec) {
    // The earlier codec is handed back so a caller can reinstall it. Nothing is deleted here;
    // ownership stays outside.
    Utf8Codec* previous = installedCodec;
    installedCodec = codec;
    return previous;
}

// ---- conversions

std::wstring toWide(const std::string& utf8) {
    std::wstring out;
    // c_str() ends in a NUL, which fits neither a second-byte range nor a continuation byte, so a
    // sequence cut off at the end stops there without reading further.
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.c_str());
    std::size_t i = 0;
    while (s[i] != 0) {
        unsigned char lead = s[i];
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        // Sequence length and the valid range of the second byte, which excludes
        // overlong forms, surrogates and code points above U+10FFFF.
        int length = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            // E0 80 80 would be an overlong form and ED A0 80 the surrogate U+D800; both fail at
            // the second byte.
            if (lead == 0xE0) {
                lo = 0xA0;
            } else if (lead == 0xED) {
                hi = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            if (lead == 0xF0) {
                lo = 0x90;
            } else if (lead == 0xF4) {
                hi = 0x8F;
            }
        }
        if (length == 0) {
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        // Consume the longest valid prefix; a broken sequence becomes one U+FFFD.
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++j) {
            unsigned char byte = s[j];
            bool ok = (k == 1) ? (byte >= lo && byte <= hi) : isContinuation(byte);
            // The offending byte is not consumed, as the break skips ++j. So E2 82 41 gives one
            // U+FFFD followed by the letter A.
            if (!ok) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (byte & 0x3F);
        }
        out += static_cast<wchar_t>(complete ? cp : kReplacement);
        i = j;
    }
    return out;
}

std::wstring widen(const std::string& utf8) {
    return toWide(utf8);
}

std::string wideToUtf8(const std::wstring& wide) {
    std::string out;
    for (const wchar_t* p = wide.c_str(); *p != 0; ++p) {
        appendUtf8(out, static_cast<char32_t>(*p));
    }
    return out;
}

std::string narrow(const std::wstring& wide) {
    return wideToUtf8(wide);
}

// ---- path helpers

std::string currentPath() {
    // Given a null buffer, getcwd() allocates the result itself, hence the free() below. An empty
    // return stands for failure.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
        return std::string();
    }
    std::string result(cwd);
    std::free(cwd);
    return result;
}

std::string cleanedFileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(start);
    if (name.find_first_not_of('.') == std::string::npos)
        return path;
    std::size_t end = path.size();
    while (end > start && (path[end - 1] == ' ' || path[end - 1] == '.'))
        --end;
    // A name made only of blanks and dots would vanish, so the path is then returned unchanged.
    return end == start ? path : path.substr(0, end);
}

std::string fullPath(const std::string& pathIn) {
    // Links are not followed: with /home as the current folder, x/../y/ becomes /home/y/ whatever
    // x is.
    const std::string path = cutAtNul(pathIn);
    std::string joined;
    if (path.empty() || path[0] != '/') {
        std::string cwd = currentPath();
        // Without a current folder the path goes back unresolved, so callers can still receive a
        // relative one.
        if (cwd.empty()) {
            return path;
        }
        joined = cwd + "/" + path;
    } else {
        joined = path;
    }

    std::vector<std::string> resolved;
    for (std::string& part : components(joined)) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            // ".." at the root stays at the root.
            if (!resolved.empty()) {
                resolved.pop_back();
            }
            continue;
        }
        resolved.push_back(std::move(part));
    }

    std::string result;
    for (const std::string& part : resolved) {
        result += '/';
        result += part;
    }
    // A final slash of the input is kept. An empty result means the root and gets its single slash
    // here.
    if (result.empty() || (!path.empty() && path.back() == '/')) {
        result += '/';
    }
    return result;
}

std::string driveOfPath(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') {
        return path.substr(0, 2);
    }
    return std::string();
}

bool isRelativePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return false;
    }
    if (path.size() >= 2 && path[1] == ':') {
        char c = path[0];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            return false;
        }
    }
    return true;
}

std::string toLower(const std::string& text) {
    if (installedCodec != nullptr) {
        return installedCodec->toLower(text);
    }
    // towlower() follows the LC_CTYPE setting of the process, so letters outside ASCII depend on
    // it.
    return mapCase(text, [](wint_t c) { return std::towlower(c); });
}

std::string toUpper(const std::string& text) {
    if (installedCodec != nullptr) {
        return installedCodec->toUpper(text);
    }
    return mapCase(text, [](wint_t c) { return std::towupper(c); });
}

bool mkdir(const std::string& path) {
    return ::mkdir(cutAtNul(path).c_str(), 0777) == 0;
}

bool remove(const std::string& path) {
    return ::unlink(cutAtNul(path).c_str()) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat status;
    return ::stat(cutAtNul(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

int createTemporaryBeside(const std::string& path, std::string& temporary, const std::string& tag) {
    // On success the caller owns the returned descriptor and finds the file's name in temporary.
    // On failure the result is -1 and temporary stays empty.
    temporary.clear();
    const std::string base = cutAtNul(path);
    if (base.empty() || base.back() == '/')
        return -1;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<uint64_t> counter{0};
    std::random_device device;
    std::mt19937_64 random((uint64_t(device()) << 32) ^ device() ^ counter.fetch_add(1));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base + ".tmp" + tag;
        for (int k = 0; k < 10; ++k)
            name += kLetters[random() % (sizeof kLetters - 1)];
        // O_EXCL makes the call fail if the name exists, even as a symbolic link, so a descriptor
        // obtained here belongs to a newly created file.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary = name;
            return fd;
        }
        // Only a name clash is worth another draw; a missing folder would fail each time.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool syncFolder(const std::string& folder) {
    const int fd = ::open(cutAtNul(folder.empty() ? std::string(".") : folder).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    // close() comes first in the expression so that the descriptor is released even when fsync()
    // failed.
    return ::close(fd) == 0 && ok;
}

std::string absolutePath(const std::string& pathIn, const std::string& baseIn, int baseIsFolder) {
    if (installedCodec != nullptr) {
        return installedCodec->absolutePath(pathIn, baseIn, baseIsFolder);
    }
    if (!isRelativePath(pathIn)) {
        return pathIn;
    }
    std::string path = pathIn;
    std::string base = baseIn;
    backslashesToSlashes(path);
    backslashesToSlashes(base);
    if (baseIsFolder == 0) {
        // A document in the root folder keeps "/" as its folder: an empty folder
        // would resolve against the current folder instead.
        std::string::size_type slash = base.rfind('/');
        // In /a/doc.txt the last slash is at 2, leaving /a. In /doc.txt it is at 0, which max()
        // raises to 1 to leave the slash. A bare file name is erased entirely.
        base.erase(slash == std::string::npos ? 0 : std::max<std::string::size_type>(slash, 1));
    }
    std::string result;
    if (isRelativePath(base)) {
        result = currentPath();
    }
    if (!base.empty() && base != ".") {
        joinPath(result, base);
    }
    if (!path.empty()) {
        joinPath(result, path);
    }
    return fullPath(result);
}

std::string relativePath(const std::string& path, const std::string& base, int baseIsFolder) {
    if (installedCodec != nullptr) {
        return installedCodec->relativePath(path, base, baseIsFolder);
    }
    std::string p = fullPath(path);
    std::string b = fullPath(base);
    backslashesToSlashes(p);
    backslashesToSlashes(b);
    if (baseIsFolder == 0) {
        cutAtLastSlash(b);
    }

    const std::string driveB = driveOfPath(b);
    std::string driveP = driveOfPath(p);
    const bool pHasDrive = !driveP.empty();
    if (!pHasDrive) {
        driveP = driveB;
    }
    const bool pIsShare = p.compare(0, 2, "//") == 0;
    const bool bIsShare = b.compare(0, 2, "//") == 0;
    if (toLower(driveP) != toLower(driveB) || (pIsShare && !bIsShare)) {
        return p;
    }
    b.erase(0, driveB.size());
    if (pHasDrive) {
        p.erase(0, driveP.size());
    }

    const std::vector<std::string> partsB = components(b);
    const std::vector<std::string> partsP = components(p);
    // Names compare exactly: the file systems here tell case apart, so folding it
    // would make the relative path name another file.
    std::size_t common = 0;
    while (common < partsB.size() && common < partsP.size() && partsB[common] == partsP[common]) {
        ++common;
    }

    std::string result;
    // One step up for each base folder not shared. From /a/b to /a/x/f.txt one component is
    // common, giving ../ and then x/f.txt.
    for (std::size_t i = common; i < partsB.size(); ++i) {
        result += "../";
    }
    for (std::size_t i = common; i < partsP.size(); ++i) {
        if (i > common) {
            result += '/';
        }
        result += partsP[i];
    }
    // Empty when the path is the base folder itself. A trailing slash of the path is gone, since
    // components() drops it.
    return result;
}

}  // namespace utf8
