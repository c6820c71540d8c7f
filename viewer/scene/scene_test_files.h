// Small dataset files the scene tests open: a tiled model file of one textured grid, the same
// placed on the earth (a geographic system and a transform into geocentric coordinates), and a
// tile archive described by its XML tile tree alone.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "crs/coordinate_system.h"
#include "project/zip_writer.h"
#include "viewer/datasets/tls_test_files.h"

namespace scene_test {

using tls_test::TempDir;

// The three-level tree over [0, 64] x [0, 64] x [0, 8] with a grid in its first tile.
inline void writeTls(const std::string& path) {
    const std::string grid = tls_test::tileRecord(*tls_test::grid(3, 0, 0, 1, 16, tls_test::jpegPage(8, 8)));
    tls_test::writeFile(path, tls_test::tlsBytes(tls_test::threeLevelTree(), {"", grid, grid, grid}));
}

// The geocentric position of latitude 47, longitude 8, 400 m up: the file's internal origin is
// moved there by its ".xfm" sidecar, the ".prj" says WGS 84.
inline vector3d georeferencedOrigin() {
    CoordinateSystem wgs84;
    EXPECT_TRUE(wgs84.init("EPSG::4326"));
    return wgs84.unproject({8, 47, 400});
}

inline void writeGeoreferencedTls(const std::string& folder, const std::string& name) {
    writeTls(folder + "/" + name + ".tls");
    const vector3d o = georeferencedOrigin();
    std::ostringstream xfm;
    xfm.precision(17);
    xfm << "1 0 0 " << o.x << " 0 1 0 " << o.y << " 0 0 1 " << o.z << " 0 0 0 1";
    tls_test::writeFile(folder + "/" + name + ".xfm", xfm.str());
    tls_test::writeFile(folder + "/" + name + ".prj", "EPSG::4326");
}

inline void writeZip(const std::string& path) {
    ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    ASSERT_TRUE(zip.beginEntry("tiles.xml", false));
    ASSERT_TRUE(zip.writeString(R"(<?xml version="1.0" encoding="UTF-8"?>
<document>
  <folder>
    <extent><xmin>0</xmin><xmax>4</xmax><ymin>1</ymin><ymax>5</ymax><zmin>2</zmin><zmax>6</zmax></extent>
    <resolution>0.25</resolution>
    <model mesh="a.ply"/>
    <folder><model mesh="b0.ply"/></folder>
  </folder>
</document>
)"));
    ASSERT_TRUE(zip.close());
}

}  // namespace scene_test
