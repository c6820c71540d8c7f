#include "app/static_setup.h"

namespace static_setup {
namespace {

// Built before main: every run mode finds the table filled.
const std::vector<ScriptEnumType> enumTypes = {
    {"Lumakorde.Sensor.Type",
     "Sensor type in [Frame, Fisheye, Spherical]",
     {{"Frame", 1}, {"Fisheye", 2}, {"Spherical", 4}}},
    {"Lumakorde.CameraGroup.Type", "Camera group type in [Folder, Station]", {{"Folder", 0}, {"Station", 1}}},
    {"Lumakorde.MappingMode",
     "UV mapping mode in [GenericMapping, OrthophotoMapping, AdaptiveOrthophotoMapping, SphericalMapping, "
     "CameraMapping]",
     {{"GenericMapping", 1},
      {"AdaptiveOrthophotoMapping", 2},
      {"OrthophotoMapping", 3},
      {"CameraMapping", 4},
      {"SphericalMapping", 5}}},
    {"Lumakorde.BlendingMode",
     "Blending mode in [AverageBlending, MosaicBlending, MinBlending, MaxBlending, DisabledBlending]",
     {{"AverageBlending", 0},
      {"MinBlending", 1},
      {"MaxBlending", 2},
      {"MosaicBlending", 3},
      {"DisabledBlending", 4}}},
    {"Lumakorde.Accuracy",
     "Alignment accuracy in [HighAccuracy, MediumAccuracy, LowAccuracy]",
     {{"HighAccuracy", 1}, {"MediumAccuracy", 2}, {"LowAccuracy", 4}}},
    {"Lumakorde.Preselection",
     "Image pair preselection in [ReferencePreselection, GenericPreselection, NoPreselection]",
     {{"NoPreselection", 0}, {"GenericPreselection", 1}, {"ReferencePreselection", 2}}},
    {"Lumakorde.Quality",
     "Dense point cloud quality in [UltraQuality, HighQuality, MediumQuality, LowQuality, LowestQuality]",
     {{"UltraQuality", 1},
      {"HighQuality", 2},
      {"MediumQuality", 4},
      {"LowQuality", 8},
      {"LowestQuality", 16}}},
    {"Lumakorde.FilterMode",
     "Depth filtering mode in [AggressiveFiltering, ModerateFiltering, MildFiltering, NoFiltering]",
     {{"MildFiltering", 0}, {"ModerateFiltering", 1}, {"AggressiveFiltering", 2}, {"NoFiltering", 3}}},
    {"Lumakorde.SurfaceType",
     "Surface type in [Arbitrary, HeightField]",
     {{"Arbitrary", 0}, {"HeightField", 1}}},
    {"Lumakorde.Interpolation",
     "Interpolation mode in [EnabledInterpolation, DisabledInterpolation, Extrapolated]",
     {{"DisabledInterpolation", 0}, {"EnabledInterpolation", 1}, {"Extrapolated", 2}}},
    {"Lumakorde.FaceCount",
     "Face count in [HighFaceCount, MediumFaceCount, LowFaceCount]",
     {{"LowFaceCount", 1}, {"MediumFaceCount", 2}, {"HighFaceCount", 3}}},
    {"Lumakorde.PointsSource",
     "Points source in [SparsePoints, DensePoints]",
     {{"SparsePoints", 0}, {"DensePoints", 1}}},
    {"Lumakorde.TargetType",
     "Target type in [CircularTarget12bit, CircularTarget16bit, CircularTarget20bit, CircularTarget, "
     "CrossTarget]",
     {{"CircularTarget12bit", 3},
      {"CircularTarget16bit", 5},
      {"CircularTarget20bit", 7},
      {"CrossTarget", 8},
      {"CircularTarget", 9}}},
};

}  // namespace

const std::vector<ScriptEnumType>& scriptEnumTypes() {
    return enumTypes;
}

}  // namespace static_setup
