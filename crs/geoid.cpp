#include "crs/geoid.h"

#include <iostream>
#include <locale>
#include <sstream>

namespace {

std::string& geoidFolder() {
    static std::string folder;
    return folder;
}

}  // namespace

void setGeoidPath(const std::string& path) {
    geoidFolder() = path;
}

const std::string& geoidPath() {
    return geoidFolder();
}

std::unique_ptr<GeographicLib::Geoid> openGeoid(int family) {
    static const char* const kCandidates[3][2] = {
        {"egm84-15", "egm84-30"},
        {"egm96-5", "egm96-15"},
        {"egm2008-1", "egm2008-2_5"},
    };
    std::unique_ptr<GeographicLib::Geoid> model;
    if (family < 0 || family > 2)
        return model;
    // An empty folder would make the library search its own default folders.
    const std::string folder = geoidPath().empty() ? std::string(".") : geoidPath();
    for (const char* name : kCandidates[family]) {
        try {
            model = std::make_unique<GeographicLib::Geoid>(name, folder, true, false);
        } catch (const GeographicLib::GeographicErr&) {
            // Missing or unusable: try the next grid.
        }
    }
    return model;
}

double egm96GeoidHeight(double longitude, double latitude) {
    const std::unique_ptr<GeographicLib::Geoid> model = openGeoid(GeoidEgm96);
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
