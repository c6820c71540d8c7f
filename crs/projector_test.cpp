// Every projection method against PROJ (test-only oracle) on built-in rows,
// over a grid of points inside each system's area of use.

#include "crs/projector.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "crs/epsg_definitions.h"

namespace {

constexpr double kMetresPerDegree = 111320.0;

std::string projCode(const std::string& authority) {
    return "EPSG:" + authority.substr(6);
}

class ProjOracle {
public:
    ProjOracle() : ctx_(proj_context_create()) {}
    ~ProjOracle() {
        proj_destroy(conversion_);
        proj_context_destroy(ctx_);
    }

    // Prepares the conversion from the base geographic system to the projected
    // one. PROJ lacks the LCC (West Orientated) and Polar Stereographic
    // (variant C) methods: they go through their parent method from the same
    // parameters with the false origin applied here, as the EPSG definitions
    // of the two variants state.
    bool select(const CoordinateSystem& cs) {
        proj_destroy(conversion_);
        cs_ = cs;
        PJ* raw = nullptr;
        const Ellipsoid& e = cs.datum().ellipsoid;
        const std::string ellipsoid =
            " +a=" + number(e.semiMajorAxis) + " +rf=" + number(e.inverseFlattening) + " +type=crs";
        if (cs.method == MethodLambertConicWest) {
            raw = proj_create(ctx_, ("+proj=lcc +lat_1=" + number(cs.latitudeOfOrigin) + " +lat_0=" +
                                     number(cs.latitudeOfOrigin) + " +lon_0=" + number(cs.longitudeOfOrigin) +
                                     " +k_0=" + number(cs.scaleFactor) + ellipsoid)
                                        .c_str());
        } else if (cs.method == MethodPolarStereographicC) {
            raw = proj_create(
                ctx_, ("+proj=stere +lat_0=" + std::string(cs.latitudeOfOrigin > 0 ? "90" : "-90") +
                       " +lat_ts=" + number(cs.latitudeOfOrigin) + " +lon_0=" + number(cs.longitudeOfOrigin) +
                       ellipsoid)
                          .c_str());
        } else {
            raw = proj_create_crs_to_crs(ctx_, projCode(cs.geographicAuthority).c_str(),
                                         projCode(cs.authority()).c_str(), nullptr);
        }
        if (!raw)
            return false;
        if (cs.method == MethodLambertConicWest || cs.method == MethodPolarStereographicC) {
            // A projected CRS alone: its inverse conversion is the forward one reversed.
            PJ* geographic = proj_crs_get_geodetic_crs(ctx_, raw);
            PJ* both = proj_create_crs_to_crs_from_pj(ctx_, geographic, raw, nullptr, nullptr);
            proj_destroy(geographic);
            proj_destroy(raw);
            raw = both;
        }
        conversion_ = proj_normalize_for_visualization(ctx_, raw);
        proj_destroy(raw);
        return conversion_ != nullptr;
    }

    // Plane metres of (lat, lon) in degrees.
    void forward(double lat, double lon, double& x, double& y) const {
        const double unit = cs_.unit.factor;
        PJ_COORD c = proj_trans(conversion_, PJ_FWD, proj_coord(lon, lat, 0, 0));
        x = c.xy.x;
        y = c.xy.y;
        if (cs_.method == MethodLambertConicWest) {
            x = cs_.falseEasting * unit - x;
            y = cs_.falseNorthing * unit + y;
        } else if (cs_.method == MethodPolarStereographicC) {
            const PJ_COORD origin = proj_trans(conversion_, PJ_FWD,
                                               proj_coord(cs_.longitudeOfOrigin, cs_.latitudeOfOrigin, 0, 0));
            x = cs_.falseEasting * unit + x;
            y = cs_.falseNorthing * unit + y - origin.xy.y;
        } else {
            x *= unit;
            y *= unit;
        }
    }

    bool areaOfUse(const CoordinateSystem& cs, double& west, double& south, double& east, double& north) {
        PJ* crs = proj_create(ctx_, projCode(cs.authority()).c_str());
        const bool ok = crs && proj_get_area_of_use(ctx_, crs, &west, &south, &east, &north, nullptr);
        proj_destroy(crs);
        return ok;
    }

    PJ_CONTEXT* context() const { return ctx_; }

private:
    static std::string number(double v) {
        char text[64];
        std::snprintf(text, sizeof(text), "%.17g", v);
        return text;
    }

    PJ_CONTEXT* ctx_;
    PJ* conversion_ = nullptr;
    CoordinateSystem cs_;
};

TEST(ProjectorAgainstProj, EveryMethodWithinAMillimetre) {
    const char* systems[] = {
        "EPSG::3857",                                 // Pseudo Mercator
        "EPSG::3001",                                 // Mercator (variant A)
        "EPSG::3388",  "EPSG::5641",                  // Mercator (variant B)
        "EPSG::2085",                                 // LCC (1SP)
        "EPSG::2154",  "EPSG::2204",                  // LCC (2SP), the second in US survey feet
        "EPSG::2218",                                 // LCC (West Orientated)
        "EPSG::2314",  "EPSG::3068",                  // Cassini-Soldner, the first in Clarke's feet
        "EPSG::32633", "EPSG::32664", "EPSG::32760",  // Transverse Mercator
        "EPSG::2048",                                 // Transverse Mercator (South Orientated)
        "EPSG::28992", "EPSG::2171",                  // Oblique Stereographic
        "EPSG::5041",  "EPSG::5042",                  // Polar Stereographic (variant A)
        "EPSG::3031",  "EPSG::3032",                  // Polar Stereographic (variant B)
        "EPSG::2985",                                 // Polar Stereographic (variant C)
        "EPSG::3078",  "EPSG::3168",                  // Hotine Oblique Mercator (variant A)
        "EPSG::2056",  "EPSG::2057",                  // Hotine Oblique Mercator (variant B)
        "EPSG::3005",  "EPSG::2964",                  // Albers Equal Area
    };
    ProjOracle oracle;
    for (const char* authority : systems) {
        CoordinateSystem cs;
        ASSERT_TRUE(cs.initFromAuthority(authority)) << authority;
        ASSERT_TRUE(oracle.select(cs)) << authority;
        double west = 0, south = 0, east = 0, north = 0;
        ASSERT_TRUE(oracle.areaOfUse(cs, west, south, east, north)) << authority;
        if (east < west)
            east += 360;
        const Projector projector(cs);
        ASSERT_TRUE(projector.valid()) << authority;
        double worstForward = 0, worstReverse = 0;
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 5; ++j) {
                const double lat = south + (north - south) * (0.05 + 0.225 * i);
                double lon = west + (east - west) * (0.05 + 0.225 * j);
                if (lon > 180)
                    lon -= 360;
                double x = 0, y = 0;
                oracle.forward(lat, lon, x, y);
                ProjectedPoint plane;
                ASSERT_TRUE(projector.forward(lat, lon, plane)) << authority << " " << lat << " " << lon;
                worstForward = std::max(worstForward, std::hypot(plane.x - x, plane.y - y));
                GeographicPoint geo;
                ASSERT_TRUE(projector.reverse(x, y, geo)) << authority;
                const double dLon = std::remainder(geo.longitude - lon, 360.0) * std::cos(lat * M_PI / 180);
                worstReverse =
                    std::max(worstReverse, std::hypot(geo.latitude - lat, dLon) * kMetresPerDegree);
            }
        }
        EXPECT_LT(worstForward, 1e-3) << authority;
        EXPECT_LT(worstReverse, 1e-3) << authority;
    }
}

// The convergence and scale a conformal method reports are those PROJ derives.
TEST(ProjectorAgainstProj, ConvergenceAndScale) {
    ProjOracle oracle;
    for (const char* authority : {"EPSG::32633", "EPSG::2154", "EPSG::28992", "EPSG::3031", "EPSG::3078",
                                  "EPSG::2056", "EPSG::2048"}) {
        CoordinateSystem cs;
        ASSERT_TRUE(cs.initFromAuthority(authority));
        PJ* crs = proj_create(oracle.context(), projCode(cs.authority()).c_str());
        double west = 0, south = 0, east = 0, north = 0;
        ASSERT_TRUE(oracle.areaOfUse(cs, west, south, east, north));
        const double lat = south + 0.7 * (north - south), lon = west + 0.3 * (east - west);
        const PJ_FACTORS factors = proj_factors(crs, proj_coord(lon * M_PI / 180, lat * M_PI / 180, 0, 0));
        ProjectedPoint plane;
        ASSERT_TRUE(Projector(cs).forward(lat, lon, plane));
        EXPECT_NEAR(plane.k, factors.meridional_scale, 1e-9) << authority;
        double gamma = factors.meridian_convergence * 180 / M_PI;
        if (cs.method == MethodTransverseMercatorSouth) {
            gamma += 180;
        }
        EXPECT_NEAR(std::remainder(plane.gamma - gamma, 360.0), 0.0, 1e-7)
            << authority << " ours " << plane.gamma << " proj " << gamma;
        proj_destroy(crs);
    }
}

}  // namespace
