/*
 * Gives the three component bases their out-of-line destructors and their refusing defaults. Each
 * default ignores its arguments, writes nothing to the volume or the output arrays and returns
 * false, so a derived class that overrides only one of the two prepare functions still refuses
 * images of the other pixel type.
 */
#include "processing/dense/stereo/stereo_components.h"

StereoCost::~StereoCost() = default;
bool StereoCost::prepare32f(const float*, const float*, int, int, int, int) {
    return false;
}
bool StereoCost::prepare8u(const std::uint8_t*, const std::uint8_t*, int, int, int, int) {
    return false;
}
bool StereoCost::compute(int, int, int, int, int, int, std::uint16_t*) {
    return false;
}

StereoAggr::~StereoAggr() = default;
bool StereoAggr::prepare32f(const float*, const float*, int, int, int) {
    return false;
}
bool StereoAggr::prepare8u(const std::uint8_t*, const std::uint8_t*, int, int, int) {
    return false;
}
bool StereoAggr::compute(int, int, int, int, int, int, std::uint16_t*) {
    return false;
}

StereoOpt::~StereoOpt() = default;
bool StereoOpt::prepare32f(const float*, const float*, int, int, int) {
    return false;
}
bool StereoOpt::prepare8u(const std::uint8_t*, const std::uint8_t*, int, int, int) {
    return false;
}
bool StereoOpt::compute(int, int, int, int, int, int, const std::uint16_t*, float*, float*) {
    return false;
}
