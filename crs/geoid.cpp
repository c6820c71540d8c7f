/*
 * Finds geoid grids on disk and answers heights from them. openGeoid turns a family number and the
 * configured folders into candidate paths, records the identity of the files there and returns the
 * cached model while those identities are unchanged. Otherwise it loads PGM grids through
 * GeographicLib and, for EGM96 without a PGM model, falls back to GTX files read by readGtxGeoid.
 * Folder settings take effect at the next openGeoid call, as the paths are part of the identity.
 * Callers share ownership of a model, so one already handed out outlives its replacement in the
 * cache.
 */
#include "crs/geoid.h"

#include <sys/stat.h>
#include <GeographicLib/Geoid.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

std::string& geoidFolder() {
    static std::string folder;
    return folder;
}

// Grid names without extension; the row is the family number, which openGeoid limits to 0 to 2
// before indexing.
const char* const kCandidates[3][2] = {
    {"egm84-15", "egm84-30"},
    {"egm96-5", "egm96-15"},
    {"egm2008-1", "egm2008-2_5"},
};

// What identifies the candidate files on disk: a grid replaced, removed or
// added under the same name must not be answered from the old copy.
struct FileIdentity {
    std::string path;
    bool present = false;
    long long device = 0, inode = 0, size = 0, mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;

    bool operator==(const FileIdentity& o) const {
        return path == o.path && present == o.present && device == o.device && inode == o.inode &&
               size == o.size && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec &&
               ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
    }
};

// A file that can't be queried keeps present false and zeros elsewhere. Two such results for the
// same path compare equal, so a file that stays absent doesn't cause a reload.
FileIdentity identify(const std::string& path) {
    FileIdentity id;
    id.path = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return id;
    id.present = true;
    id.device = static_cast<long long>(st.st_dev);
    id.inode = static_cast<long long>(st.st_ino);
    id.size = static_cast<long long>(st.st_size);
    id.mtimeSec = static_cast<long long>(st.st_mtim.tv_sec);
    id.mtimeNsec = static_cast<long long>(st.st_mtim.tv_nsec);
    id.ctimeSec = static_cast<long long>(st.st_ctim.tv_sec);
    id.ctimeNsec = static_cast<long long>(st.st_ctim.tv_nsec);
    return id;
}

std::vector<std::string> defaultGridFolders() {
    std::vector<std::string> folders;
    for (const char* variable : {"PROJ_DATA", "PROJ_LIB"}) {
        const char* value = std::getenv(variable);
        if (!value)
            continue;
        std::string list = value;
        std::size_t start = 0;
        // Splits at colons and drops empty parts: "/a::/b" gives "/a" and "/b". The last part ends
        // at the list's size, which moves start one past it and ends the loop.
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            if (end > start)
                folders.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    folders.push_back("/usr/share/proj");
    return folders;
}

std::vector<std::string>& gridFolders() {
    // The environment is read once, at the first call; later changes to the variables have no
    // effect on the list.
    static std::vector<std::string> folders = defaultGridFolders();
    return folders;
}

std::string inFolder(std::string folder, const std::string& name) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + name;
}

class PgmGeoid : public GeoidModel {
public:
    explicit PgmGeoid(std::unique_ptr<const GeographicLib::Geoid> geoid) : geoid_(std::move(geoid)) {}
    double operator()(double latitude, double longitude) const override {
        return (*geoid_)(latitude, longitude);
    }

private:
    std::unique_ptr<const GeographicLib::Geoid> geoid_;
};

// Builds the number by shifts, so the result doesn't depend on the byte order of the host. The
// bits are then copied, as reading them through a cast pointer would break the aliasing rules.
double bigEndianDouble(const unsigned char* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

uint32_t bigEndianWord(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

class GtxGeoid : public GeoidModel {
public:
    GtxGeoid(double lat0, double lon0, double dlat, double dlon, long rows, long cols,
             std::vector<float> heights)
        : lat0_(lat0),
          lon0_(lon0),
          dlat_(dlat),
          dlon_(dlon),
          rows_(rows),
          cols_(cols),
          heights_(std::move(heights)),
          wraps_(double(cols) * dlon >= 360.0 - 1e-9) {}

    double operator()(double latitude, double longitude) const override {
        double y = (latitude - lat0_) / dlat_;
        // Latitudes beyond the grid take the height of its edge row. NaN is caught first, since
        // clamping would not reliably remove it and the value becomes an index below.
        y = std::isnan(y) ? 0.0 : std::min(std::max(y, 0.0), double(rows_ - 1));
        double x = (longitude - lon0_) / dlon_;
        if (!std::isfinite(x))
            x = 0.0;
        long c0, c1;
        double fx;
        if (wraps_) {
            const double period = 360.0 / dlon_;
            x = std::fmod(x, period);
            if (x < 0)
                x += period;
            // A tiny negative x plus the period can round to the period itself. The limit then
            // keeps c0 on the last column, with fx = 1 giving the full weight to column 0.
            c0 = std::min(long(std::floor(x)), cols_ - 1);
            fx = x - double(c0);
            // Past the last column the first follows; a period a hair over the column count can
            // leave x beyond the last cell.
            c1 = c0 + 1 >= cols_ ? 0 : c0 + 1;
            if (fx > 1.0)
                fx = 1.0;
        } else {
            x = std::min(std::max(x, 0.0), double(cols_ - 1));
            c0 = std::min(long(std::floor(x)), cols_ - 2);
            fx = x - double(c0);
            c1 = c0 + 1;
        }
        // The lower row stops at rows - 2 so that r0 + 1 exists. With 721 rows at 0.25 degrees
        // from -90, latitude 90 gives y = 720, r0 = 719 and fy = 1, which is exactly the last row.
        const long r0 = std::min(long(std::floor(y)), rows_ - 2);
        const double fy = y - double(r0);
        const double south = (1 - fx) * node(r0, c0) + fx * node(r0, c1);
        const double north = (1 - fx) * node(r0 + 1, c0) + fx * node(r0 + 1, c1);
        return (1 - fy) * south + fy * north;
    }

private:
    double node(long row, long col) const {
        return heights_[std::size_t(row) * std::size_t(cols_) + std::size_t(col)];
    }

    double lat0_, lon0_, dlat_, dlon_;
    long rows_, cols_;
    std::vector<float> heights_;
    bool wraps_;
};

// One loaded model per family, kept while its files stay as they were. Loading
// reads the whole grid once (the library's thread-safe mode), so later queries
// never touch the file and any number of threads may share the model.
struct CachedFamily {
    std::vector<FileIdentity> files;
    std::shared_ptr<const GeoidModel> model;
};

std::mutex& cacheMutex() {
    static std::mutex m;
    return m;
}

std::map<int, CachedFamily>& cache() {
    static std::map<int, CachedFamily> families;
    return families;
}

}  // namespace

void setGeoidPath(const std::string& path) {
    geoidFolder() = path;
}

const std::string& geoidPath() {
    return geoidFolder();
}

void setGeoidGridFolders(const std::vector<std::string>& folders) {
    gridFolders() = folders;
}

std::vector<std::string> geoidGridFolders() {
    return gridFolders();
}

std::shared_ptr<const GeoidModel> readGtxGeoid(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[40];
    if (!in.read(reinterpret_cast<char*>(header), sizeof(header)))
        return nullptr;
    const double lat0 = bigEndianDouble(header), lon0 = bigEndianDouble(header + 8);
    const double dlat = bigEndianDouble(header + 16), dlon = bigEndianDouble(header + 24);
    // Counts with the top bit set turn negative here and are rejected by the lower limit of 2,
    // which interpolation needs in both directions.
    const int32_t rows = int32_t(bigEndianWord(header + 32)), cols = int32_t(bigEndianWord(header + 36));
    const auto usableStep = [](double step) { return std::isfinite(step) && step > 0; };
    if (!usableStep(dlat) || !usableStep(dlon) || !std::isfinite(lat0) || !std::isfinite(lon0) || rows < 2 ||
        cols < 2 || rows > 100000 || cols > 100000 || double(rows) * double(cols) > 1e8)
        return nullptr;
    if (lat0 < -90 - 1e-9 || lat0 + double(rows - 1) * dlat > 90 + 1e-9)
        return nullptr;
    // Exactly the nodes the header promises, checked before anything is allocated for them.
    const std::size_t count = std::size_t(rows) * std::size_t(cols);
    // For 721 by 1440 nodes the file must have 40 + 4 * 1038240 = 4153000 bytes. A shorter or
    // longer file is refused.
    in.seekg(0, std::ios::end);
    if (!in || std::streamoff(in.tellg()) != std::streamoff(40 + 4 * count))
        return nullptr;
    in.seekg(40);
    std::vector<unsigned char> bytes(4 * count);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
        return nullptr;
    std::vector<float> heights(count);
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t bits = bigEndianWord(bytes.data() + 4 * i);
        std::memcpy(&heights[i], &bits, sizeof(float));
    }
    return std::make_shared<const GtxGeoid>(lat0, lon0, dlat, dlon, rows, cols, std::move(heights));
}

std::shared_ptr<const GeoidModel> openGeoid(int family) {
    if (family < 0 || family > 2)
        return nullptr;
    // An empty folder would make the library search its own default folders.
    const std::string folder = geoidPath().empty() ? std::string(".") : geoidPath();
    // Identities are taken before loading, so a file replaced during the load differs from the
    // recorded state at the next call and is read again.
    std::vector<FileIdentity> files;
    for (const char* name : kCandidates[family])
        files.push_back(identify(inFolder(folder, std::string(name) + ".pgm")));
    std::vector<std::string> gtxFiles;
    if (family == GeoidEgm96) {
        gtxFiles.push_back(inFolder(folder, "egm96_15.gtx"));
        for (const std::string& grids : gridFolders())
            gtxFiles.push_back(inFolder(grids, "egm96_15.gtx"));
    }
    for (const std::string& path : gtxFiles)
        files.push_back(identify(path));

    // The lock is held through the load, so a second caller waits and then finds the finished
    // entry instead of reading the same grid again.
    const std::lock_guard<std::mutex> lock(cacheMutex());
    CachedFamily& entry = cache()[family];
    // A new entry has an empty list, which can't equal the two or more identities gathered above,
    // so the first call loads. A null model is kept as well: a failed search isn't repeated until
    // a file changes.
    if (entry.files == files)
        return entry.model;
    std::shared_ptr<const GeoidModel> model;
    for (const char* name : kCandidates[family]) {
        try {
            model = std::make_shared<const PgmGeoid>(
                std::make_unique<const GeographicLib::Geoid>(name, folder, true, true));
        } catch (const GeographicLib::GeographicErr&) {
            // Missing or unusable: try the next grid.
        }
    }
    // The identities of the GTX files follow those of the PGM candidates in the list, hence the
    // offset. The first GTX file that reads ends the search.
    for (std::size_t i = 0; !model && i < gtxFiles.size(); ++i)
        if (files[std::size(kCandidates[family]) + i].present)
            model = readGtxGeoid(gtxFiles[i]);
    entry.files = std::move(files);
    entry.model = model;
    return model;
}

// Takes longitude first, while the model expects latitude first. Without a grid the result is 0
// after a printed warning, so the return value alone doesn't tell a missing grid from a height of
// 0.
double egm96GeoidHeight(double longitude, double latitude) {
    const std::shared_ptr<const GeoidModel> model = openGeoid(GeoidEgm96);
    std::ostringstream line;
    // The classic locale keeps the decimal point and leaves out digit grouping, whatever global
    // locale the program has set.
    line.imbue(std::locale::classic());
    if (!model) {
        std::cout << "Warning: no data for EGM96 geoid found\n";
        return 0.0;
    }
    const double height = (*model)(latitude, longitude);
    line << "EGM96 geoid height: " << height << '\n';
    std::cout << line.str();
    return height;
}
