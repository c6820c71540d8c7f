// Dense cloud files: the OC3 and OCT octree formats and dense clouds stored as PLY vertex lists.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "document/tie_points/viewpoint.h"
#include "document/tie_points/world_transform.h"
#include "numerics/matrix.h"

class ArchiveEntryWriter;
class DenseCloud;
class PointCloud;
class ProgressCallback;

// Fills a dense cloud from a file. Archive members are read by the project archive code, which
// hands the member's stream to the readers' parse functions. A reader keeps nothing between calls;
// on false the cloud's content is partly replaced and must not be used. The readers print nothing.
class PointsReader {
public:
    virtual ~PointsReader();
    // The base reads nothing and returns false.
    virtual bool readFile(DenseCloud& cloud, const std::string& path, ProgressCallback* progress);
};

// ".oc3": replaces the cloud's grid (cell size from the root extent), nodes and points with the
// file's; point and selection counts are reset and the live leaf points counted; progress (may be
// null) hears 100 at the end. Transform, meta and path of the cloud are not touched. Needs a
// stream that can seek. Refused before the cloud changes: a bad signature, an index outside the
// file or a depth outside 1..32, sections that do not fit, a tree that does not match its masks
// (a second root, missing children, nodes deeper than the depth), record tables without one entry
// per node or records outside the node area; a record whose point count disagrees with its length
// fails the read midway.
class PointsReaderOC3 : public PointsReader {
public:
    bool readFile(DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    static bool parse(DenseCloud& cloud, std::istream& in, ProgressCallback* progress);
};

// ".oct": an array container whose header holds depth + 8, cell size and origin, and whose arrays
// hold the leaves' points (cell masks eight levels deep under the node masks, or explicit byte
// coordinates with per-node counts) with normals, colours and classes. Read strictly forwards; the
// inner levels are filled after reading. Counts from the file are checked against each other and
// the mask tree is never followed past its arrays.
class PointsReaderOCT : public PointsReader {
public:
    bool readFile(DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    static bool parse(DenseCloud& cloud, std::istream& in, ProgressCallback* progress);
};

// PLY vertex lists ("x", "y", "z", "nx", "ny", "nz", "red", "green", "blue", "class" by name, any
// stored type): the cloud is emptied and rebuilt with cell size = resolution / 4, the resolution
// being "dense_cloud/resolution" of the cloud's meta, else the larger of the x and y extents /
// 4096. `transform`, when set, is the internal-to-output matrix the file was written with:
// positions go through its inverse, normals through its transposed rotation and are normalised.
// A file without points gives an empty cloud. Refused before the cloud changes: a body that ends
// before or after the items its header declares, a text line that is not of its item's shape
// (see PlyHeader), or an element of items that read no bytes (PlyHeader::checkBody); refused
// after it was emptied: points that give no positive resolution.
class PointsReaderPLY : public PointsReader {
public:
    const matrix4d* transform = nullptr;

    bool readFile(DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    static bool parse(DenseCloud& cloud, std::istream& in, ProgressCallback* progress,
                      const matrix4d* transform);
};

// Writes a dense cloud or a tie-point cloud. The options are plain fields set between
// construction and the call; a writer reads them and does not change them, and one writer may
// serve several writes in turn (the tiled export changes only clipBox and the path). The octree
// formats honour none of the options (capabilities 14: binary, colours, normals, always on).
// writeFile replaces the file only once it is complete.
class PointsWriter {
public:
    // Capability bits: the options a format honours.
    enum Capability { Text = 1, Binary = 2, Colors = 4, Normals = 8, Comment = 16 };

    virtual ~PointsWriter();
    // The base 0.
    virtual int capabilities() const;
    // A dense cloud as a new entry of an open archive. The base writes nothing and returns false.
    virtual bool writeArchive(const DenseCloud& cloud, ArchiveEntryWriter& zip, const std::string& name,
                              ProgressCallback* progress);
    // Kept free in the interface; no writer uses it. Returns false.
    virtual bool writeReserved();
    // A dense cloud to a file. The base writes nothing and returns false.
    virtual bool writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback* progress);
    // The tie-point cloud to a file; false when the format does not take one (the base, the
    // octree formats), creating no file.
    virtual bool writePointCloud(const PointCloud& cloud, const std::string& path,
                                 ProgressCallback* progress);

    // clipBox taken into internal coordinates with worldTransform (transformRegion): the oriented
    // box that lets a writer reject whole octree nodes before testing single points against
    // clipBox. The null region for an empty box.
    Region clipRegion() const;

    WorldTransform worldTransform;  // every written position goes through it
    bool exportNormals = true;
    bool exportColors = true;
    bool binary = true;
    int32_t precision = 6;
    std::string comment;
    Viewpoint viewpoint;             // initial view of formats that carry one
    Region region = nullRegion();    // crop box in internal coordinates; null crops nothing
    box3d clipBox = box3d::empty();  // output box; empty limits nothing
    std::set<int32_t> classes;       // classes to write; empty writes every class

private:
    static Region nullRegion();
};

// ".oc3": every node leading to live points, level by level, with the live points only (class
// bits 6 and 7 cleared), in the cloud's own coordinates; the index holds the chunk transform of
// the cloud's chunk (identity without one). Progress (may be null) reaches 100 after the last node.
class PointsWriterOC3 : public PointsWriter {
public:
    int capabilities() const override { return 14; }
    bool writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    bool writeOc3(const DenseCloud& cloud, std::ostream& out, ProgressCallback* progress);

    std::vector<uint8_t> nodeFlags;  // per cloud node: written
    std::vector<int32_t> nodeMap;    // per written node: its cloud node
};

// ".oct": the leaves' live points, one per occupied cell, as mask trees; inner levels are not
// written (readers rebuild them).
class PointsWriterOCT : public PointsWriter {
public:
    int capabilities() const override { return 14; }
    bool writeArchive(const DenseCloud& cloud, ArchiveEntryWriter& zip, const std::string& name,
                      ProgressCallback* progress) override;
    bool writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    bool writeOct(const DenseCloud& cloud, std::ostream& out, ProgressCallback* progress);
};
