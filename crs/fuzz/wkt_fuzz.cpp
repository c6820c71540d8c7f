// Fuzz target: the WKT parser and the coordinate system built from WKT (or an "EPSG::" authority)
// on outside text; a system that reads is written as WKT and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crs/coordinate_system.h"
#include "crs/wkt_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const WktNode node = parseWkt(text);
    node.toString();
    CoordinateSystem crs;
    if (crs.init(text)) {
        CoordinateSystem again;
        again.init(crs.toWkt());
    }
    return 0;
}
