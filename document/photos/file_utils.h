// Small shared helpers: locale-free number text, file facts, file-name
// splitting, guarded recursive delete and the natural order of labels.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Calendar fields in the local time zone.
struct DateTime {
    int32_t year = 0;
    int32_t month = 0;  // 1-12
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;

    // "YYYY:MM:DD HH:MM:SS", the form of Exif date fields; milliseconds are dropped.
    std::string toString() const;
};

// Facts of one file; a size of 0 counts as "not filled in".
struct FileInfo {
    uint64_t size = 0;
    DateTime created;
    DateTime accessed;
    DateTime modified;
};

// Number <-> text in the classic "C" locale, whatever the user's locale says.
// The parsers do one stream extraction from 0: leading white space is skipped,
// reading stops where the number ends, text without a leading number gives 0 and
// out-of-range integers saturate. (File formats that want the C library's atof
// and atoi reading use parseCDouble and parseCInt of foundation/number_format.h.)
int32_t parseInt(const std::string& text);
uint64_t parseInt64(const std::string& text);
float parseFloat(const std::string& text);
double parseDouble(const std::string& text);
std::string intToString(int32_t value);
std::string uint64ToString(uint64_t value);
// Default stream notation: up to 6 (float) or 15 (double) significant digits,
// trailing zeros dropped, exponent form for very small or large values.
std::string floatToString(float value);
std::string doubleToString(double value);

// Size and the creation, access and modification times of a file or folder;
// false, leaving info untouched, when they cannot be read. Where the file system
// keeps no birth time, "created" is the last status change.
bool getFileInfo(const std::string& path, FileInfo& info);
// A UTC instant as local calendar fields.
DateTime fileTimeToDateTime(const timespec& utc);

// The text after the last '/'; the whole path when there is none.
std::string fileName(const std::string& path);
// The path with '\' turned into '/', cut before its last '/'; empty when there is
// no '/' or only one at the very beginning.
std::string fileDirectory(const std::string& path);
// fileName without the part from its last '.' on.
std::string fileBaseName(const std::string& path);
// The part of fileName from its last '.' on, dot included; empty without a dot.
std::string fileExtension(const std::string& path);
// fileExtension with A-Z lower-cased.
std::string fileExtensionLower(const std::string& path);

// The absolute form of path when it lies strictly inside folder once "..", "." and symbolic
// links of its folders are resolved (the last step itself is not followed); empty otherwise, and
// for the folder itself. Relative paths count from the current folder. The data files a project
// names go through it, so a stored path cannot reach outside the project.
std::string resolveInsideFolder(const std::string& path, const std::string& folder);
// The path a product's data file is read from or written to: resolveInsideFolder against the
// project folder, or the path as it is when the product belongs to no project (empty folder).
std::string projectDataPath(const std::string& path, const std::string& projectFolder);

// Deletes a file or a whole folder tree, silently and permanently. Refuses
// (false) any path that does not lie strictly inside root once "..", "." and
// symbolic links of its folders are resolved, and the root itself, so a
// document can only ever delete its own files. A symbolic link is removed, not
// followed. True when something was deleted and nothing failed.
bool deleteRecursively(const std::string& path, const std::string& root);

// Natural order of labels: digit runs compare by value ("img9" < "img12"), a run
// with a leading zero compares as fraction digits ("a01" < "a1", "x1.05" <
// "x1.5"), white space is ignored, other bytes compare as signed chars. -1, 0 or 1.
int compareNatural(const char* a, const char* b);
