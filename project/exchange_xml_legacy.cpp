// The layouts of exchange files older than 1.1.0 that only the reader meets: the
// "ground_control" reference element, the "T" matrix form of the chunk's georeference, the
// "photo_set" cameras and the "structure" poses.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "numerics/geometry/projection.h"
#include "project/archive_reader.h"
#include "project/exchange_xml_reader.h"
#include "project/sensor_from_meta.h"
#include "project/unpacked_chunk_settings.h"
#include "project/unpacked_elements.h"
#include "project/unpacked_sensors.h"

namespace {

// The position in these tables is the component index: kXyz[i] names location[i] and kAngles[i]
// names rotation[i].
const char* const kXyz[3] = {"x", "y", "z"};
const char* const kAngles[3] = {"yaw", "pitch", "roll"};

// Returns a null pointer for an id that is not in the table. Negative ids are refused before the
// search, so the "-1" that callers use for an absent attribute finds nothing.
template <class Table>
typename Table::mapped_type lookup(const Table& table, int32_t id) {
    const auto found = id >= 0 ? table.find(id) : table.end();
    return found != table.end() ? found->second : nullptr;
}

// Matrix [[rotation, translation], [0, 0, 0, 1]] from a row-major 3x3 rotation.
matrix4d poseMatrix(const double rotation[9], const vector3d& translation) {
    matrix4d M;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            M(r, c) = rotation[3 * r + c];
        M(r, 3) = translation[r];
    }
    M(3, 3) = 1;
    return M;
}

// The camera-to-chunk transform of a projection matrix K·R·[I | -C]: rotation Rᵀ, centre C; the
// intrinsic values as they stand (not divided by K22).
matrix4d poseFromProjection(const double P[12], Calibration& calibration) {
    double K[9], R[9], C[3];
    // K is row-major, so K[4] and K[5] are the second row's focal length and centre. Just the five
    // intrinsic values are overwritten; distortion coefficients already in calibration are kept.
    decomposeProjectionMatrix(P, K, R, C);
    calibration.fx = K[0];
    calibration.skew = K[1];
    calibration.cx = K[2];
    calibration.fy = K[4];
    calibration.cy = K[5];
    // The transpose of a rotation is its inverse: R turns chunk axes into camera axes, and the
    // pose needs the opposite direction.
    const double Rt[9] = {R[0], R[3], R[6], R[1], R[4], R[7], R[2], R[5], R[8]};
    return poseMatrix(Rt, vector3d(C[0], C[1], C[2]));
}

// The camera-to-chunk transform of a world-to-camera rotation R and translation t.
matrix4d poseFromRotationTranslation(const double R[9], const double t[3]) {
    // The centre is the point that R·X + t maps to zero, hence -Rᵀ·t. For R = {0, -1, 0, 1, 0, 0,
    // 0, 0, 1} and t = (1, 2, 3), Rᵀ·t is (2, -1, 3) and the centre (-2, 1, -3).
    const double Rt[9] = {R[0], R[3], R[6], R[1], R[4], R[7], R[2], R[5], R[8]};
    vector3d centre;
    for (int r = 0; r < 3; ++r)
        centre[r] = -(Rt[3 * r] * t[0] + Rt[3 * r + 1] * t[1] + Rt[3 * r + 2] * t[2]);
    return poseMatrix(Rt, centre);
}

// What a photo element read: calibrations and transforms, each with its presence.
struct PhotoValues {
    // A default calibration or a zero matrix looks like any other value, so the flags, not the
    // values, tell readPhoto what was present.
    Calibration user, refined, optimized;
    bool hasUser = false, hasRefined = false, hasOptimized = false;
    matrix4d refinedTransform{}, optimizedTransform{};
    bool hasRefinedTransform = false, hasOptimizedTransform = false;
    int64_t width = 0, height = 0;
};

// Folds one child into values. Children may come in any order and a repeated one replaces the
// earlier; unknown names are ignored.
void readPhotoChild(const XMLDocument::Node& child, PhotoValues& values, bool& enabled) {
    if (child.name == "flags") {
        // The current state serves as the default, so "flags" without "active" keeps what the
        // photo's own "enabled" attribute said.
        enabled = XMLDocument::parseBool(child.attribute("active", XMLDocument::formatBool(enabled)));
    } else if (child.name == "A") {
        // A row-major 3x3 intrinsic matrix, of which the first two rows are used. The count of
        // numbers is not checked, so places the text does not fill stay 0.
        double a[9] = {};
        parseNumberList(child.text(), a, 9);
        values.user.fx = a[0], values.user.skew = a[1], values.user.cx = a[2];
        values.user.fy = a[4], values.user.cy = a[5];
        values.hasUser = true;
    } else if (child.name == "K") {
        // Starts from the present coefficients, so a short list changes just those it gives.
        // hasUser is not set here: coefficients alone do not make a user calibration without an
        // "A" or a "calibration" of class "user".
        double k[4] = {values.user.k1, values.user.k2, values.user.p1, values.user.p2};
        parseNumberList(child.text(), k, 4);
        values.user.k1 = k[0], values.user.k2 = k[1], values.user.p1 = k[2], values.user.p2 = k[3];
    } else if (child.name == "calibration") {
        const std::string calibrationClass = child.attribute("class", "user");
        Calibration calibration;
        loadCalibrationElement(child, calibration);
        // The whole calibration of that class is replaced, including coefficients an earlier "K"
        // left in the user one. A class other than these three is dropped.
        if (calibrationClass == "user")
            values.user = calibration, values.hasUser = true;
        else if (calibrationClass == "refined")
            values.refined = calibration, values.hasRefined = true;
        else if (calibrationClass == "optimized")
            values.optimized = calibration, values.hasOptimized = true;
    } else if (child.name == "transform") {
        matrix4d matrix{};
        if (!loadMatrixText(child, matrix))
            return;
        // Without a class a transform counts as refined, whereas a calibration without one counts
        // as user.
        const std::string transformClass = child.attribute("class", "refined");
        if (transformClass == "refined")
            values.refinedTransform = matrix, values.hasRefinedTransform = true;
        else if (transformClass == "optimized")
            values.optimizedTransform = matrix, values.hasOptimizedTransform = true;
    } else if (child.name == "meta") {
        // The image size, which the camera's sensor needs to be matched on import.
        const std::string name = child.attribute("name", "");
        if (name == "width")
            values.width = std::max<int32_t>(0, XMLDocument::parseInt(child.attribute("value", "0")));
        else if (name == "height")
            values.height = std::max<int32_t>(0, XMLDocument::parseInt(child.attribute("value", "0")));
    }
}

}  // namespace

// ---------------------------------------------------------------- reference layouts

bool ChunkXmlReader::readGroundControl(const XMLDocument::Node& element, Chunk& chunk) {
    // Set before the children are read, so the chunk's former system does not survive an element
    // that names none; any readable system below replaces it.
    chunk.setCrs(CoordinateSystem::fromEpsg(0));
    FrameBase& base = *chunk.frameBase();
    for (const XMLDocument::NodePtr& child : element.children) {
        const std::string& name = child->name;
        if (name == "crs" || name == "reference") {
            CoordinateSystem crs;
            if (ProjectArchiveReader::readCrs(*child, crs))
                chunk.setCrs(crs);
        } else if (name == "record") {
            applyReferenceRecord(*child);
        } else if (name == "param") {
            const std::string key = child->attribute("name", "");
            const std::string value = child->attribute("value", "");
            CoordinateSystem crs;
            // The order of the conditions matters: accuracy names are stored and end the test, and
            // init runs only for "projectionWKT", so the chunk's system changes only when its text
            // was understood.
            if (!setAccuracySetting(base, key, value) && key == "projectionWKT" && crs.init(value))
                chunk.setCrs(crs);
        } else if (name == "camera") {
            CameraOffset& offset = base.cameraOffset();
            for (int i = 0; i < 3; ++i) {
                offset.location[i] = XMLDocument::parseFinite(child->attribute(kXyz[i], "0"));
                offset.rotation[i] = XMLDocument::parseFinite(child->attribute(kAngles[i], "0"));
            }
            // The presence of the element sets both flags, even where its attributes are missing
            // and the values are 0.
            offset.locationSet = offset.rotationSet = true;
        } else if (name == "settings") {
            // Only accuracies are taken from these settings; for other names, "master_channel"
            // included, the false result is ignored.
            for (const auto& setting : collectSettingsXml(*child, true))
                setAccuracySetting(base, setting.first, setting.second);
        }
    }
    return true;
}

void ChunkXmlReader::applyReferenceRecord(const XMLDocument::Node& record) {
    // "photo_id" is the fallback for "camera_id": a record with photo_id 3 alone means camera 3,
    // one that also has camera_id 5 means camera 5. Having neither gives -1, which lookup refuses.
    const int32_t photoId = XMLDocument::parseInt(record.attribute("photo_id", "-1"));
    const int32_t cameraId =
        XMLDocument::parseInt(record.attribute("camera_id", XMLDocument::formatInt(photoId)));
    const bool enabled = XMLDocument::parseBool(record.attribute("enabled", "true"));
    vector3d location, rotation;
    // Records of the old ground control give the axes they hold; the others stay 0.
    const bool hasLocation = ChunkXmlReader::readTriple(record, kXyz, location, false);
    const bool hasRotation = ChunkXmlReader::readTriple(record, kAngles, rotation, false);
    if (const auto camera = lookup(cameraTable, cameraId)) {
        CameraReference& reference = camera->reference;
        if (hasLocation)
            reference.location = location;
        if (hasRotation)
            reference.rotation = rotation;
        // The flags are assigned even when the record has no values, so a record without a
        // location turns off a location set before while its old numbers stay in place.
        reference.locationSet = hasLocation;
        reference.rotationSet = hasRotation;
        reference.enabled = enabled;
    }
    // The three ids are looked up independently, so one record can apply to a camera, a marker and
    // a scale bar. Ids not found are passed over, which means the tables must be filled before
    // records are read.
    if (const auto marker = lookup(markerTable, XMLDocument::parseInt(record.attribute("marker_id", "-1")))) {
        if (hasLocation)
            marker->reference.location = location;
        marker->reference.locationSet = hasLocation;
        marker->reference.enabled = enabled;
    }
    if (const auto scalebar =
            lookup(scalebarTable, XMLDocument::parseInt(record.attribute("scalebar_id", "-1")))) {
        // Presence of "d" decides, not its value, so a distance of 0 still counts as set.
        const bool hasDistance = record.hasAttribute("d");
        if (hasDistance)
            scalebar->reference.distance = XMLDocument::parseFinite(record.attribute("d", "0"));
        scalebar->reference.distanceSet = hasDistance;
        scalebar->reference.enabled = enabled;
    }
}

bool ChunkXmlReader::readLegacyReference(const XMLDocument::Node& element, Chunk& chunk) {
    CoordinateSystem crs;
    // The "geocentric" attribute selects EPSG::4326 provisionally; a "crs" child further down
    // overrides it.
    bool found = element.attribute("coordinates", "") == "geocentric" && crs.init("EPSG::4326");
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "crs") {
            CoordinateSystem read;
            // The last "crs" child decides alone: when it cannot be read, found turns false and
            // the fallback at the end applies, even after a geocentric attribute or an earlier
            // readable "crs".
            found = ProjectArchiveReader::readCrs(*child, read);
            crs = read;
        } else if (child->name == "T") {
            // Only a complete matrix is applied: a short one would mix its numbers with zeros.
            matrix4d matrix{};
            if (loadMatrixText(*child, matrix)) {
                ChunkTransform transform;
                transform.setMatrix(matrix);
                chunk.setTransform(transform);
            }
        }
    }
    // Runs in every case, so the chunk's former system is replaced. The chunk's transform, in
    // contrast, is kept when no complete "T" was read.
    chunk.setCrs(found ? crs : CoordinateSystem::fromEpsg(0));
    return true;
}

// ---------------------------------------------------------------- camera layouts

bool ChunkXmlReader::readPhotoSet(const XMLDocument::Node& element, Chunk& chunk) {
    // Stops at the first photo that fails; cameras added before it remain in the chunk. Children
    // with other names are skipped.
    for (const XMLDocument::NodePtr& child : element.children)
        if ((child->name == "photo" || child->name == "camera") && !readPhoto(*child, chunk))
            return false;
    return true;
}

bool ChunkXmlReader::readPhoto(const XMLDocument::Node& element, Chunk& chunk) {
    const int32_t id = XMLDocument::parseInt(element.attribute("id", "-1"));
    // Checked before addCamera, so an element without an id leaves no camera behind.
    if (id == -1)
        return false;
    const std::shared_ptr<CameraBase> camera = chunk.addCamera();
    if (!camera)
        return false;
    bool enabled = XMLDocument::parseBool(element.attribute("enabled", "true"));
    PhotoValues values;
    // All children are read before the camera is filled in, because "flags" can still change
    // enabled and the sensor is chosen from the size and calibrations together.
    for (const XMLDocument::NodePtr& child : element.children)
        readPhotoChild(*child, values, enabled);
    // This entry is how reference records and "structure" cameras find the camera later. A
    // repeated id redirects it to the newer camera, while the older one stays in the chunk.
    cameraTable[id] = camera;
    camera->setEnabled(enabled);
    camera->setLabel(element.attribute("label", ""));
    // These layouts name no sensor: the camera gets one by its size and calibrations, on which the
    // calibrations read are set (the optimized one wins over the refined one).
    const bool hasAdjusted = values.hasOptimized || values.hasRefined;
    assignSensorFromMeta(chunk, camera, values.width, values.height, Calibration::Frame, values.hasUser,
                         values.user, hasAdjusted, values.hasOptimized ? values.optimized : values.refined);
    if (values.hasRefinedTransform)
        camera->setTransform(values.refinedTransform);
    // Set after the refined transform on purpose: with both present, the optimized one is what the
    // camera keeps.
    if (values.hasOptimizedTransform)
        camera->setTransform(values.optimizedTransform);
    return true;
}

// Relies on cameraTable, so the photos have to be read first. The first camera that fails ends the
// reading, and poses already set stay.
bool ChunkXmlReader::readStructure(const XMLDocument::Node& element) {
    for (const XMLDocument::NodePtr& child : element.children)
        if (child->name == "camera" && !readStructureCamera(*child))
            return false;
    return true;
}

bool ChunkXmlReader::readStructureCamera(const XMLDocument::Node& element) {
    const std::string photoId = element.attribute("photo_id", "-1");
    // "photo" takes precedence over "photo_id". An id that matches no camera is a failure here,
    // unlike in reference records, where it is passed over.
    const std::shared_ptr<CameraBase> camera =
        lookup(cameraTable, XMLDocument::parseInt(element.attribute("photo", photoId)));
    if (!camera)
        return false;
    matrix4d transform{};
    Calibration calibration;
    bool hasPose = false, hasCalibration = false;
    double R[9] = {}, t[3] = {};
    bool hasR = false, hasT = false;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "P") {
            double P[12] = {};
            // Fewer than twelve numbers cannot be decomposed, so such a "P" changes neither the
            // pose nor the calibration.
            if (parseNumberList(child->text(), P, 12) == 12) {
                transform = poseFromProjection(P, calibration);
                hasPose = hasCalibration = true;
            }
        } else if (child->name == "K") {
            // Seeded with the coefficients read so far, so "K" may stand before or after "P": each
            // writes different fields of the same calibration.
            double k[4] = {calibration.k1, calibration.k2, calibration.p1, calibration.p2};
            parseNumberList(child->text(), k, 4);
            calibration.k1 = k[0], calibration.k2 = k[1], calibration.p1 = k[2], calibration.p2 = k[3];
            hasCalibration = true;
        } else if (child->name == "R") {
            // The result covers the latest "R" only: an incomplete one after a complete one clears
            // the flag, and likewise for "t".
            hasR = parseNumberList(child->text(), R, 9) == 9;
        } else if (child->name == "t") {
            hasT = parseNumberList(child->text(), t, 3) == 3;
        } else if (child->name == "calibration") {
            loadCalibrationElement(*child, calibration);
            hasCalibration = true;
        }
    }
    // Done after the loop because "R" and "t" may come in either order and neither is enough
    // alone. Together they replace a pose taken from "P", whose intrinsic values still remain in
    // calibration.
    if (hasR && hasT) {
        transform = poseFromRotationTranslation(R, t);
        hasPose = true;
    }
    // Only what the element gave is set: no all-zero pose, no default calibration.
    if (hasPose)
        camera->setTransform(transform);
    // The calibration belongs to the sensor, so among cameras that share one the last read wins. A
    // camera without a sensor still gets its pose.
    if (const std::shared_ptr<Sensor> sensor = camera->sensor(); sensor && hasCalibration)
        sensor->setCalibration(calibration);
    return true;
}
