// The add photos task on the twelve monstree photos (1600 x 1200 JPEGs of one size, so every one
// takes part in the check of decoded pixels) with and without that check: what looking for
// re-saved copies costs a run that has none. Both sides run the same task on the same files, on
// the same threads, after every file was read once (warm cache).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "tasks/task_add_photos.h"

namespace {

const char* const kPhotos[] = {"IMG_1025.JPG", "IMG_1027.JPG", "IMG_1028.JPG", "IMG_1029.JPG",
                               "IMG_1036.JPG", "IMG_1037.JPG", "IMG_1038.JPG", "IMG_1040.JPG",
                               "IMG_1041.JPG", "IMG_1042.JPG", "IMG_1044.JPG", "IMG_1046.JPG"};

std::vector<std::string> monstreeFiles() {
    std::vector<std::string> files;
    std::vector<char> buffer(1 << 16);
    for (const char* name : kPhotos) {
        files.push_back(std::string(LUMAK_MONSTREE) + "/" + name);
        std::ifstream in(files.back(), std::ios::binary);
        if (!in)
            return {};
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
            ;
    }
    return files;
}

void BM_AddMonstreePhotos(benchmark::State& state) {
    const std::vector<std::string> files = monstreeFiles();
    if (files.empty()) {
        state.SkipWithError("the monstree photos were not found");
        return;
    }
    for (auto _ : state) {
        const std::shared_ptr<Chunk> chunk = Chunk::create();
        chunk->addFrame();
        TaskAddPhotos add;
        add.filenames = files;
        add.pixel_check = state.range(0) != 0;
        if (!add.applyToFrame(chunk->frame(), nullptr) || chunk->cameraCount() != files.size() ||
            !add.refusals.empty()) {
            state.SkipWithError("the photos were not added as they are");
            return;
        }
        benchmark::DoNotOptimize(chunk.get());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}
BENCHMARK(BM_AddMonstreePhotos)
    ->ArgName("pixel_check")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
