#pragma once

// The thresholds of the structure from motion. Camera alignment fills one record per run and
// passes it unchanged to every operation that takes settings. Pixel thresholds are absolute
// pixels: the driver scales them by the mean photo size.

#include <cstdint>

struct AlignSettings {
    double filterThreshold = 0.0;  // pixels: inlier threshold of pair and resection RANSAC
    double modelThreshold = 0.0;   // pixels: reprojection limit of new points; beyond it points go
    double angleThreshold = 0.0;   // radians: least angle between two rays of a robust pair inlier
    double confidence = 0.99;      // of the essential-matrix and similarity RANSAC
    // Least essential-matrix inliers of a photo pair; below 8 counts as 8 (effectiveMinPairInliers).
    std::uint64_t minPairInliers = 0;
    std::uint8_t filterSigma = 0;  // 3-sigma filtering in the final adjustment
    std::uint64_t minCameras = 0;  // least aligned cameras that must see a point for it to stay
    std::int32_t verbose = 0;      // print the diagnostic lines

    // The least support of a camera's orientation; the reasons for these numbers are given in
    // camera_resection.h. Values below the floors named there count as the floors.
    std::uint64_t minResectionInliers = 12;  // robust resection of centre and rotation
    std::uint64_t minRotationInliers = 6;    // robust resection of the rotation on a positioned station
    // Projections that keep an aligned camera; half of it (at least 3) when the camera's centre is
    // held by another aligned camera of its station or by a fixed station.
    std::uint64_t minCameraProjections = 8;
    // Least spread of robust resection inliers: their root-mean-square distance from their centroid
    // over the photo size, (width + height) / 2.
    double minInlierSpread = 0.1;

    // The pair inlier count actually required: minPairInliers, at least 8.
    std::uint64_t effectiveMinPairInliers() const { return minPairInliers < 8 ? 8 : minPairInliers; }
};
