/*
 * Converts markers, scale bars and per-frame marker projections between the document model and XML
 * elements. The two chunk-wide lists share one loader, which takes the item reader and the key
 * counter as arguments. Loading depends on order: scale bar ends and projections are looked up by
 * key among records already present, so cameras and markers have to be read before them. A load
 * that fails returns at once without undoing what it added, so the target should be one the caller
 * can discard, like the fresh chunk that loadChunkXml reads into.
 */
#include "project/unpacked_markers.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "project/unpacked_cameras.h"
#include "project/unpacked_elements.h"

namespace {

// The position of a name is the vector component it stands for. Saving and loading share the
// array, so both use the same attribute names.
const char* const kLocationNames[3] = {"x", "y", "z"};

// Reads every child named itemName, then sets the chunk's counter to the required "next_id"
// unless that lies at or below a key in use, which would hand the key out again.
bool loadKeyedList(const XMLDocument::Node& list, const char* itemName,
                   bool (*loadItem)(const XMLDocument::Node&, Chunk&), Chunk& chunk, uint32_t& counter) {
    const int32_t nextId = XMLDocument::parseInt(list.attribute("next_id", "-1"));
    // Checked before the first child, so a list without a usable counter adds nothing. The -1
    // default makes a missing attribute fail like a negative one.
    if (nextId < 0)
        return false;
    for (const XMLDocument::NodePtr& child : list.children)
        if (child->name == itemName && !loadItem(*child, chunk))
            return false;
    // counter refers to the chunk's own field, which adding items raises during the loop, so it is
    // compared after the loop. With next_id 3 and keys 2 and 3 read, it already stands at 4 and
    // stays there; with next_id 8 and keys 1 and 4, it is raised to 8.
    if (static_cast<uint32_t>(nextId) > counter)
        counter = static_cast<uint32_t>(nextId);
    return true;
}

void saveMarker(XMLDocument::Node& markers, const MarkerBase& marker) {
    const XMLDocument::NodePtr element = markers.appendChild("marker");
    element->setAttribute("id", XMLDocument::formatInt(marker.key()));
    element->setAttribute("label", XMLDocument::formatString(marker.label()));
    if (const std::shared_ptr<MetaData> meta = marker.meta())
        saveMetaXml(*element, *meta);
    // A cleared enabled flag is kept also without a location.
    if (marker.reference.locationSet || !marker.reference.enabled) {
        // An enabled marker without a location gets no element at all. A disabled one gets an
        // element holding the flag alone, which loadMarkerXml reads without marking a location as
        // set.
        const XMLDocument::NodePtr reference = element->appendChild("reference");
        if (marker.reference.locationSet)
            saveVectorAttributes(*reference, kLocationNames, marker.reference.location);
        reference->setAttribute("enabled", XMLDocument::formatBool(marker.reference.enabled));
    }
}

// Writes one end by its key, the marker's if there is one. The camera is dereferenced without a
// test when marker is null, so the caller must make sure that one of the two is set.
void appendEndpoint(XMLDocument::Node& scalebar, const std::shared_ptr<MarkerBase>& marker,
                    const std::shared_ptr<CameraBase>& camera) {
    const XMLDocument::NodePtr element = scalebar.appendChild("endpoint");
    if (marker)
        element->setAttribute("marker_id", XMLDocument::formatInt(marker->key()));
    else
        element->setAttribute("camera_id", XMLDocument::formatInt(camera->key()));
}

void saveScalebar(XMLDocument::Node& scalebars, const ScalebarBase& scalebar) {
    const bool end0 = scalebar.marker0() || scalebar.camera0();
    const bool end1 = scalebar.marker1() || scalebar.camera1();
    // Keeps the precondition of appendEndpoint and leaves a bar with an open end out before any
    // element is made. Loading would fail the whole list over a bar with fewer than two ends.
    if (!end0 || !end1)
        return;
    const XMLDocument::NodePtr element = scalebars.appendChild("scalebar");
    element->setAttribute("id", XMLDocument::formatInt(scalebar.key()));
    element->setAttribute("label", XMLDocument::formatString(scalebar.label()));
    // The loader takes the ends in document order, so end 0 has to be written first or the bar
    // would come back reversed.
    appendEndpoint(*element, scalebar.marker0(), scalebar.camera0());
    appendEndpoint(*element, scalebar.marker1(), scalebar.camera1());
    if (const std::shared_ptr<MetaData> meta = scalebar.meta())
        saveMetaXml(*element, *meta);
    if (scalebar.reference.distanceSet || !scalebar.reference.enabled) {
        const XMLDocument::NodePtr reference = element->appendChild("reference");
        if (scalebar.reference.distanceSet)
            reference->setAttribute("d", XMLDocument::formatDouble(scalebar.reference.distance));
        reference->setAttribute("enabled", XMLDocument::formatBool(scalebar.reference.enabled));
    }
}

// The scale bar of the element's ends: two marker ends win over two camera ends. Empty, adding
// nothing, when neither kind has exactly two ends or an end names nothing.
std::shared_ptr<ScalebarBase> addScalebarOfEnds(const XMLDocument::Node& element, Chunk& chunk, int32_t key) {
    // Both lists keep document order, which makes the first entry end 0 and the second end 1.
    std::vector<int32_t> markerEnds;
    std::vector<int32_t> cameraEnds;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "endpoint")
            continue;
        const int32_t markerKey = XMLDocument::parseInt(child->attribute("marker_id", "-1"));
        const int32_t cameraKey = XMLDocument::parseInt(child->attribute("camera_id", "-1"));
        // An endpoint carrying both ids counts in both lists. Marker 0, followed by marker 1 with
        // camera 9, gives two markers and one camera: the result is a marker bar and camera 9 is
        // not looked up.
        if (markerKey >= 0)
            markerEnds.push_back(markerKey);
        if (cameraKey >= 0)
            cameraEnds.push_back(cameraKey);
    }
    // Three marker ends do not match and fall through to the camera count; one marker and one
    // camera match neither test.
    if (markerEnds.size() == 2) {
        const std::shared_ptr<MarkerBase> first = chunk.marker(markerEnds[0]);
        const std::shared_ptr<MarkerBase> second = chunk.marker(markerEnds[1]);
        // Two marker ends settle the kind of bar: when one of them is unknown, the camera ends are
        // not tried instead.
        if (!first || !second)
            return nullptr;
        return chunk.addMarkerScalebarWithKey(key, first, second);
    }
    if (cameraEnds.size() == 2) {
        const std::shared_ptr<CameraBase> first = chunk.camera(cameraEnds[0]);
        const std::shared_ptr<CameraBase> second = chunk.camera(cameraEnds[1]);
        if (!first || !second)
            return nullptr;
        return chunk.addCameraScalebarWithKey(key, first, second);
    }
    return nullptr;
}

// Changes reference in place, so calls for several reference elements add up. A distance from an
// earlier element stays when a later one has no "d", whereas each call rewrites the enabled flag,
// which goes back to true when the attribute is absent.
void loadScalebarReference(const XMLDocument::Node& element, ScalebarReference& reference) {
    if (element.hasAttribute("d")) {
        reference.distance = XMLDocument::parseFinite(element.attribute("d", "0"));
        reference.distanceSet = true;
    }
    reference.enabled = XMLDocument::parseBool(element.attribute("enabled", "true"));
}

bool loadMarkerProjections(const XMLDocument::Node& markerElement, Frame& frame) {
    const int32_t markerKey = XMLDocument::parseInt(markerElement.attribute("marker_id", "-1"));
    // Key 0 is valid, so -1 stands for a missing id and is filtered out before the lookup.
    const std::shared_ptr<Marker> marker = markerKey < 0 ? nullptr : frame.marker(markerKey);
    if (!marker)
        return false;
    for (const XMLDocument::NodePtr& location : markerElement.children) {
        if (location->name != "location")
            continue;
        // The presence of photo_id decides, not its value: photo_id -1 beside camera_id 2 fails
        // instead of falling back to camera 2.
        const char* const idName = location->hasAttribute("photo_id") ? "photo_id" : "camera_id";
        const int32_t cameraKey = XMLDocument::parseInt(location->attribute(idName, "-1"));
        const std::shared_ptr<Camera> camera = cameraKey < 0 ? nullptr : frame.camera(cameraKey);
        if (!camera)
            return false;
        // Missing coordinates read as 0 and a missing pinned flag as false, so a location with
        // just a camera id still makes a projection at (0, 0).
        MarkerProjection projection;
        projection.x = XMLDocument::parseFiniteFloat(location->attribute("x", "0"));
        projection.y = XMLDocument::parseFiniteFloat(location->attribute("y", "0"));
        projection.pinned = XMLDocument::parseBool(location->attribute("pinned", "false"));
        marker->setProjection(*camera, projection);
    }
    return true;
}

}  // namespace

bool saveMarkersXml(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    // False here means that there was nothing to write, not that writing failed;
    // saveChunkContentXml ignores the result.
    if (chunk.markerCount() == 0)
        return false;
    const XMLDocument::NodePtr markers = chunkElement.appendChild("markers");
    markers->setAttribute("next_id", XMLDocument::formatInt(static_cast<int32_t>(chunk.nextMarkerKey)));
    for (const std::shared_ptr<MarkerBase>& marker : chunk.markers())
        saveMarker(*markers, *marker);
    return true;
}

bool loadMarkersXml(const XMLDocument::Node& markersElement, Chunk& chunk) {
    return loadKeyedList(markersElement, "marker", loadMarkerXml, chunk, chunk.nextMarkerKey);
}

bool loadMarkerXml(const XMLDocument::Node& markerElement, Chunk& chunk) {
    const int32_t key = loadKeyAttribute(markerElement, "id");
    // A doubled marker element fails the list here instead of relabelling the marker read first.
    if (key < 0 || chunk.marker(key))
        return false;
    const std::shared_ptr<MarkerBase> marker = chunk.addMarkerWithKey(key);
    if (!marker)
        return false;
    marker->setLabel(XMLDocument::copyString(markerElement.attribute("label", "")));
    for (const XMLDocument::NodePtr& child : markerElement.children) {
        if (child->name == "meta") {
            // Metadata is created only when the marker has none, so several meta elements go into
            // one object.
            if (!marker->meta())
                marker->setMeta(std::make_shared<MetaData>());
            loadMetaXml(*child, *marker->meta());
        } else if (child->name == "reference") {
            // One coordinate is enough: a lone z of 5 gives (0, 0, 5). Without coordinates
            // locationSet is left alone, so it stays true if an earlier reference element set it.
            if (loadVectorAttributes(*child, kLocationNames, marker->reference.location))
                marker->reference.locationSet = true;
            marker->reference.enabled = XMLDocument::parseBool(child->attribute("enabled", "true"));
        }
    }
    return true;
}

bool saveScalebarsXml(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    if (chunk.scalebarCount() == 0)
        return false;
    const XMLDocument::NodePtr scalebars = chunkElement.appendChild("scalebars");
    scalebars->setAttribute("next_id", XMLDocument::formatInt(static_cast<int32_t>(chunk.nextScalebarKey)));
    for (const std::shared_ptr<ScalebarBase>& scalebar : chunk.scalebars())
        saveScalebar(*scalebars, *scalebar);
    return true;
}

bool loadScalebarsXml(const XMLDocument::Node& scalebarsElement, Chunk& chunk) {
    return loadKeyedList(scalebarsElement, "scalebar", loadScalebarXml, chunk, chunk.nextScalebarKey);
}

bool loadScalebarXml(const XMLDocument::Node& scalebarElement, Chunk& chunk) {
    const int32_t key = loadKeyAttribute(scalebarElement, "id");
    if (key < 0 || chunk.scalebar(key))
        return false;
    // The ends must already exist in the chunk. readChunkElement takes the children in document
    // order, so saveChunkContentXml has to keep writing cameras and markers ahead of scale bars.
    const std::shared_ptr<ScalebarBase> scalebar = addScalebarOfEnds(scalebarElement, chunk, key);
    if (!scalebar)
        return false;
    scalebar->setLabel(XMLDocument::copyString(scalebarElement.attribute("label", "")));
    // Collected over all reference children and assigned once after the loop, replacing the bar's
    // reference as a whole.
    ScalebarReference reference;
    for (const XMLDocument::NodePtr& child : scalebarElement.children) {
        if (child->name == "meta" && scalebar->meta())
            loadMetaXml(*child, *scalebar->meta());
        else if (child->name == "reference")
            loadScalebarReference(*child, reference);
    }
    scalebar->reference = reference;
    return true;
}

bool saveMarkerProjectionsXml(XMLDocument::Node& frameElement, const Frame& frame) {
    // Unlike in saveMarkersXml, false is a real failure here; a frame that merely has no markers
    // returns true below.
    if (!frame.chunk())
        return false;
    if (frame.markerCount() == 0)
        return true;
    const XMLDocument::NodePtr markers = frameElement.appendChild("markers");
    for (const std::shared_ptr<Marker>& marker : frame.markers()) {
        // Made before the cameras are looked at, so a marker without projections still leaves an
        // empty element.
        const XMLDocument::NodePtr element = markers->appendChild("marker");
        element->setAttribute("marker_id", XMLDocument::formatInt(marker->key()));
        for (const std::shared_ptr<Camera>& camera : frame.camerasByKeys(marker->cameraKeys())) {
            if (!marker->hasProjection(*camera))
                continue;
            const MarkerProjection projection = marker->projection(*camera);
            const XMLDocument::NodePtr location = element->appendChild("location");
            location->setAttribute("camera_id", XMLDocument::formatInt(camera->key()));
            location->setAttribute("pinned", XMLDocument::formatBool(projection.pinned));
            location->setAttribute("x", XMLDocument::formatFloat(projection.x));
            location->setAttribute("y", XMLDocument::formatFloat(projection.y));
        }
    }
    return true;
}

bool loadMarkerProjectionsXml(const XMLDocument::Node& markersElement, Frame& frame) {
    if (!frame.chunk())
        return false;
    // Markers and cameras are looked up, not created, so the frame must have them before this
    // runs.
    for (const XMLDocument::NodePtr& child : markersElement.children)
        if (child->name == "marker" && !loadMarkerProjections(*child, frame))
            return false;
    return true;
}
