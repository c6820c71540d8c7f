#include "crs/geoid.h"

#include <sys/stat.h>

#include <iostream>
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

// One loaded model per family, kept while its files stay as they were. Loading
// reads the whole grid once (the library's thread-safe mode), so later queries
// never touch the file and any number of threads may share the model.
struct CachedFamily {
    std::vector<FileIdentity> files;
    std::shared_ptr<const GeographicLib::Geoid> model;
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

std::shared_ptr<const GeographicLib::Geoid> openGeoid(int family) {
    if (family < 0 || family > 2)
        return nullptr;
    // An empty folder would make the library search its own default folders.
    const std::string folder = geoidPath().empty() ? std::string(".") : geoidPath();
    std::vector<FileIdentity> files;
    for (const char* name : kCandidates[family]) {
        std::string path = folder;
        if (!path.empty() && path.back() != '/')
            path += '/';
        files.push_back(identify(path + name + ".pgm"));
    }

    const std::lock_guard<std::mutex> lock(cacheMutex());
    CachedFamily& entry = cache()[family];
    if (entry.files == files)
        return entry.model;
    std::shared_ptr<const GeographicLib::Geoid> model;
    for (const char* name : kCandidates[family]) {
        try {
            model = std::make_shared<const GeographicLib::Geoid>(name, folder, true, true);
        } catch (const GeographicLib::GeographicErr&) {
            // Missing or unusable: try the next grid.
        }
    }
    entry.files = std::move(files);
    entry.model = model;
    return model;
}

double egm96GeoidHeight(double longitude, double latitude) {
    const std::shared_ptr<const GeographicLib::Geoid> model = openGeoid(GeoidEgm96);
    std::ostringstream line;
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
