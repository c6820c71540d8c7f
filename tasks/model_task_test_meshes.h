// Test fixtures of the model tasks: a chunk with one frame, a model on it and aligned cameras.
// Header-only.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "foundation/progress.h"

namespace model_test {

// A gently curved height field of columns x rows vertices one unit apart, two faces per cell
// (normals up), coloured by position.
inline std::shared_ptr<MeshModel> heightField(int columns, int rows) {
    auto model = MeshModel::create();
    Mesh& mesh = model->mesh();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            MeshVertex v;
            v.x = float(j);
            v.y = float(i);
            v.z = float(0.3 * std::sin(0.3 * j) * std::cos(0.2 * i));
            v.red = std::uint8_t(j);
            v.green = std::uint8_t(i);
            v.blue = 7;
            mesh.vertices.push_back(v);
        }
    for (int i = 0; i + 1 < rows; ++i)
        for (int j = 0; j + 1 < columns; ++j) {
            const std::int32_t a = i * columns + j, b = a + 1, c = a + columns, d = c + 1;
            MeshFace f1, f2;
            f1.vertices[0] = a, f1.vertices[1] = b, f1.vertices[2] = d;
            f2.vertices[0] = a, f2.vertices[1] = d, f2.vertices[2] = c;
            mesh.faces.push_back(f1);
            mesh.faces.push_back(f2);
        }
    model->setHasColours(true);
    model->setColour(0xff102030u);
    return model;
}

// Throws aborted at the first progress report.
struct CancelAtOnce : ProgressCallback {
    void progress(double) override { throw aborted(); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

// Keeps every progress value and status text.
struct ProgressLog : ProgressCallback {
    std::vector<double> values;
    std::vector<std::string> texts;
    std::vector<std::pair<double, double>> subranges;
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double lo, double hi) override { subranges.emplace_back(lo, hi); }
    void status(const char* text) override { texts.emplace_back(text); }
};

// Sleeps for the given wall-clock time at the first status text: a stage that waits without
// using the processor, which a processor clock would not count.
struct SleepAtFirstStatus : ProgressCallback {
    explicit SleepAtFirstStatus(std::chrono::milliseconds pause) : pause(pause) {}
    void progress(double) override {}
    void subrange(double, double) override {}
    void status(const char*) override {
        if (!slept)
            std::this_thread::sleep_for(pause);
        slept = true;
    }
    std::chrono::milliseconds pause;
    bool slept = false;
};

}  // namespace model_test
