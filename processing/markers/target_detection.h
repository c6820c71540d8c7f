// What the target detectors report: image positions in the convention in which pixel i covers
// [i, i + 1), so that the centre of pixel (0, 0) is (0.5, 0.5).
#pragma once

// The centre of a read coded target.
struct TargetPoint {
    float x = 0;
    float y = 0;
};

// One non-coded target found in a photo.
struct TargetDetection {
    double x = 0;
    double y = 0;
    // Radius in pixels of the circle with the blob's area, sqrt(count / pi); 0 for crosses.
    double radius = 0;
};
