// Saving and loading a lens project of 200 calibrated photos: no packaged program reads the
// archive, so the figures stand alone.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <string>

#include "foundation/image_properties.h"
#include "lens/lens_document.h"

namespace {

// Four focal lengths of 50 photos, each with a 13 x 9 chessboard's corners, a pose and a
// calibration, and a report of one record per group.
lens::LensDocument generatedProject(const std::string& photoFolder) {
    lens::LensDocument document;
    auto report = std::make_shared<lens::CalibrationReport>();
    // Photo numbers are 1000 + g * 50 + i, so the four groups run from IMG_1000 to IMG_1199 with
    // no name used twice.
    for (int g = 0; g < 4; ++g) {
        auto group = std::make_shared<lens::LensGroup>();
        // Gives 18, 30, 42 and 54 for the four groups. Times 250 that makes fx and fy 4500, 7500,
        // 10500 and 13500 pixels, so the groups' calibrations differ.
        const float focal = 18.0f + 12.0f * g;
        Calibration calibration;
        calibration.width = 6000;
        calibration.height = 4000;
        calibration.fx = calibration.fy = focal * 250.0;
        calibration.cx = 3000.25;
        calibration.cy = 1999.75;
        calibration.k1 = -0.05 / (g + 1);
        for (int i = 0; i < 50; ++i) {
            auto photo = std::make_shared<lens::LensPhoto>();
            photo->path = photoFolder + "/IMG_" + std::to_string(1000 + g * 50 + i) + ".JPG";
            photo->meta[lens::kWidthKey] = TypedValue::fromInt(6000);
            photo->meta[lens::kHeightKey] = TypedValue::fromInt(4000);
            photo->meta[ImageKey::Make] = TypedValue::fromString("Maker");
            photo->meta[ImageKey::Model] = TypedValue::fromString("Model X");
            photo->meta[ImageKey::DateTime] = TypedValue::fromString("2026:01:02 03:04:05");
            photo->meta[ImageKey::FocalLength] = TypedValue::fromFloat(focal);
            photo->meta[ImageKey::FNumber] = TypedValue::fromFloat(8.0f);
            photo->meta[ImageKey::ISOSpeedRatings] = TypedValue::fromInt(100);
            // 13 x 9 gives 117 corners, each pairing a board point in squares with an image point
            // in pixels. The i terms shift the pattern a little from photo to photo. The furthest
            // corner, x = 12 and y = 8 in photo 49, falls at (4818.13, 3210.29), still inside 6000
            // x 4000.
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 13; ++x)
                    photo->corners.push_back(
                        {{double(x), double(y), 0.0}, {400.0 * x + 0.37 * i, 400.0 * y + 0.21 * i}, true});
            // The multiples of 5 among 0 to 15 are the diagonal of a 4 x 4 matrix, so this is an
            // identity with a small offset on each entry. Entry 5 of photo 2 is 1.007.
            for (int k = 0; k < 16; ++k)
                photo->transform[k] = (k % 5 == 0 ? 1.0 : 0.0) + 1e-3 * (i + k);
            photo->calibration = calibration;
            group->photos.push_back(photo);
        }
        document.groups.push_back(group);
        lens::CalibrationRecord record;
        record.width = 6000;
        record.height = 4000;
        record.focalLength = focal;
        record.value = calibration;
        record.error = calibration;
        report->records.push_back(record);
    }
    document.report = report;
    return document;
}

std::string benchFolder() {
    // The process id keeps two runs at the same time out of each other's folder. Within one
    // process both benchmarks get the same path, which works because create_directories accepts an
    // existing folder and each benchmark removes the folder when it ends.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumak_lens_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "photos");
    return folder.string();
}

void BM_SaveProject200Photos(benchmark::State& state) {
    const std::string folder = benchFolder();
    // Built before the loop, so the time is that of save() alone. Every iteration writes to the
    // same path, and the size is read after the loop but before the folder is removed.
    const lens::LensDocument document = generatedProject(folder + "/photos");
    const std::string path = folder + "/project.lnz";
    for (auto _ : state)
        if (!document.save(path))
            state.SkipWithError("save failed");
    state.counters["bytes"] = double(std::filesystem::file_size(path));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveProject200Photos)->Unit(benchmark::kMillisecond);

void BM_LoadProject200Photos(benchmark::State& state) {
    const std::string folder = benchFolder();
    const std::string path = folder + "/project.lnz";
    // An error reported here keeps the loop below from running at all, so load() is not timed on a
    // file that failed to save. The generated document is a temporary, gone by then: what load()
    // reads comes from the file.
    if (!generatedProject(folder + "/photos").save(path))
        state.SkipWithError("save failed");
    // Declared outside the loop, so from the second iteration on load() works on a document that
    // an earlier load has already filled.
    lens::LensDocument document;
    for (auto _ : state)
        if (!document.load(path))
            state.SkipWithError("load failed");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LoadProject200Photos)->Unit(benchmark::kMillisecond);

}  // namespace
