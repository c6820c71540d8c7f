#pragma once

// A synthetic survey for the report tests: one frame of a chunk with a complete (identity)
// transform in a local system, nadir cameras and tie points whose projections are exact.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "processing/ortho/report/processing_report.h"

namespace report_test {

// Camera to internal coordinates: x right, y down the image (−y), looking down from (x, y, z).
inline matrix4d nadirPose(double x, double y, double z) {
    matrix4d T;
    T(0, 0) = 1, T(1, 1) = -1, T(2, 2) = -1;
    T(0, 3) = x, T(1, 3) = y, T(2, 3) = z, T(3, 3) = 1;
    return T;
}

struct Survey {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    std::vector<PointCloud::Point> points;
    ProcessingReport report;

    Survey() {
        ChunkTransform t;
        t.translationSet = t.rotationSet = t.scaleSet = true;
        chunk->setTransform(t);
        chunk->setCrs(CoordinateSystem::fromEpsg(0));
        frame->setPointCloud(cloud);
        report.frame = frame.get();
    }

    std::shared_ptr<Sensor> addSensor(int64_t width, int64_t height, double f,
                                      const std::string& label = "cam") {
        auto sensor = chunk->addSensor();
        sensor->setLabel(label);
        sensor->setResolution(width, height);
        Calibration c;
        c.type = Calibration::Frame;
        c.width = static_cast<uint64_t>(width);
        c.height = static_cast<uint64_t>(height);
        c.fx = c.fy = f;
        c.cx = 0.5 * static_cast<double>(width);
        c.cy = 0.5 * static_cast<double>(height);
        sensor->setUserCalibration(c);
        return sensor;
    }

    std::shared_ptr<Camera> addCamera(const std::shared_ptr<Sensor>& sensor, double x, double y, double z) {
        auto base = chunk->addCamera();
        base->setLabel("c" + std::to_string(base->key()));
        base->setSensor(sensor);
        base->setTransform(nadirPose(x, y, z));
        return frame->matchingCamera(base);
    }

    // Adds a valid point of the next track, coloured by its index.
    void addPoint(double x, double y, double z) {
        PointCloud::Point p;
        p.x = static_cast<float>(x), p.y = static_cast<float>(y), p.z = static_cast<float>(z);
        p.flags = PointCloud::Valid;
        p.track = static_cast<uint32_t>(points.size());
        points.push_back(p);
    }

    // An n x n grid of points at height 0 over [-half, half]².
    void addGrid(int n, double half) {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                addPoint(-half + 2 * half * i / (n - 1), -half + 2 * half * j / (n - 1), 0.0);
    }

    // Stores the points with their tracks and every camera's exact projections of the points
    // inside its image.
    void commit() {
        auto part = std::make_shared<PointCloud::Points>();
        part->records() = points;
        cloud->setPoints(part);
        auto tracks = std::make_shared<PointCloud::Tracks>();
        for (std::size_t i = 0; i < points.size(); ++i)
            tracks->records().push_back({static_cast<uint8_t>(i), 100, 200});
        cloud->setTracks(tracks);
        for (const auto& camera : frame->cameras()) {
            const auto& base = camera->base();
            if (!base->aligned())
                continue;
            auto projections = std::make_shared<PointCloud::Projections>();
            for (const auto& p : points) {
                ImagePoint pixel;
                if (base->project(vector4d{p.x, p.y, p.z, 1.0}, pixel) && pixel.u >= 0 &&
                    pixel.u < static_cast<double>(base->width()) && pixel.v >= 0 &&
                    pixel.v < static_cast<double>(base->height()))
                    projections->records().push_back(
                        {static_cast<float>(pixel.u), static_cast<float>(pixel.v), p.track});
            }
            if (!projections->records().empty())
                cloud->setProjections(camera->key(), projections);
        }
    }

    // A flat square model over [-half, half]² at height z, in two triangles.
    void setFlatModel(double half, double z) {
        auto model = MeshModel::create();
        Mesh& mesh = model->mesh();
        for (int k = 0; k < 4; ++k) {
            MeshVertex v;
            v.x = static_cast<float>((k & 1) ? half : -half);
            v.y = static_cast<float>((k & 2) ? half : -half);
            v.z = static_cast<float>(z);
            v.red = 10, v.green = 20, v.blue = 30;
            mesh.vertices.push_back(v);
        }
        MeshFace a, b;
        a.vertices[0] = 0, a.vertices[1] = 1, a.vertices[2] = 3;
        b.vertices[0] = 0, b.vertices[1] = 3, b.vertices[2] = 2;
        mesh.faces = {a, b};
        frame->setModel(model);
    }

    // A marker at a ground point, observed exactly on every camera that sees it.
    std::shared_ptr<Marker> addMarker(const std::string& label, const vector3d& point) {
        auto base = chunk->addMarker();
        base->setLabel(label);
        auto marker = frame->matchingMarker(base);
        for (const auto& camera : frame->cameras()) {
            ImagePoint pixel;
            if (camera->base()->aligned() &&
                camera->base()->project(vector4d{point.x, point.y, point.z, 1.0}, pixel))
                marker->setProjection(*camera,
                                      {static_cast<float>(pixel.u), static_cast<float>(pixel.v), true});
        }
        return marker;
    }
};

}  // namespace report_test
