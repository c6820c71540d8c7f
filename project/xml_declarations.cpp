/*
 * Writes the rules of several XML formats as text and hands each out as a ready XmlDeclaration.
 * Rules that formats share are kept as fragments, which a function joins behind its own root rule;
 * that one must come first, as the first rule is the root's. Each declaration is a function-local
 * static: its text is parsed on the first call, where broken grammar throws std::logic_error, and
 * later calls return the same object. A fragment may name rules of another, so the joined text
 * must define every rule it uses.
 */
#include "project/xml_declarations.h"

#include <string>

namespace {

// The elements of a chunk that the archive's doc.xml, the unpacked chunk file and the exchange
// files share. Ids are the chunk's: each rule that holds a chunk opens their spaces. A named
// property is given once in its element: its name is an id of a space the element opens.
const char* const kChunkParts = R"(
sensors: @next_id:i sensor*
sensor: - @id:u!#sensor @label @type:=frame|fisheye|spherical|transverse_spherical|cylindrical|transverse_cylindrical ^sensor_property resolution=sensor_resolution? property=sensor_property* calibration*
sensor_property: @name:=pixel_width|pixel_height|focal_length|fixed!#sensor_property @value!
sensor_resolution: @width:p!$ @height:p!$
resolution: @width:u!$ @height:u!$
property: @name! @value!
calibration: @type:=frame|fisheye|spherical|transverse_spherical|cylindrical|transverse_cylindrical @class:=initial|adjusted resolution? fx=term fy=term cx=term cy=term skew=term? k1=term? k2=term? k3=term? k4=term? p1=term? p2=term?
term: %f
cameras: @next_id:i @next_group_id:i group* camera*
group: @id:u!#group @label @type:=folder|station camera*
camera: @id:u!#camera @label @sensor_id:i&sensor @enabled:b meta? transform=matrix? orientation=integer? reference=camera_reference?
matrix: @class %f16
integer: %i
meta: ^meta_property property=meta_property*
meta_property: @name:n!$#meta_property @value:n!$
camera_reference: @(x,y,z):f @(yaw,pitch,roll):f @enabled:b
chunk_markers: @next_id:i marker=chunk_marker*
chunk_marker: @id:u!#marker @label meta? reference=marker_reference?
marker_reference: @(x,y,z):f @enabled:b
scalebars: @next_id:i scalebar*
scalebar: @id:u!#scalebar @label endpoint+ meta? reference=scalebar_reference?
endpoint: @camera_id:i&camera @marker_id:i&marker
scalebar_reference: @d:f @enabled:b
chunk_transform: rotation=list9? translation=list3? scale=number?
list3: %f3
list9: %f9
number: %f
crs: %s
region: center=list3 size=list3 R=list9
settings: ^setting property=setting* camera_shift?
setting: @name:=master_channel|accuracy_tiepoints|accuracy_cameras|accuracy_markers|accuracy_scalebars|accuracy_projections!#setting @value:d!$
camera_shift: @(x,y,z):f @(yaw,pitch,roll):f
frame_markers: ^frame_marker marker=frame_marker*
frame_marker: @marker_id:u!#frame_marker&marker ^located location*
location: @camera_id:u!#located&camera @pinned:b @x:f! @y:f!
)";

// What a frame holds, in the archive's doc.xml and in a frame file alike.
const char* const kFrameParts = R"(
frame_cameras: ^frame_camera camera=frame_camera*
frame_camera: @camera_id:u!#frame_camera&camera photo? mask=stored_file? thumbnail=stored_file?
photo: @path! @layer:i meta?
stored_file: @path!
point_cloud: ^projected tracks=stored_file? points=tie_points* projections* meta?
tie_points: @path! @group_id:i&group
projections: @camera_id:u!#projected&camera @path!
depth_maps: ^depth_of depth_map* meta?
depth_map: @camera_id:u!#depth_of&camera @path! calibration?
dense_cloud: ^dense_property points=stored_file property=dense_property* transform=matrix? meta?
dense_property: @name:=has_colors!#dense_property @value:b!
model: ^page mesh=stored_file texture* meta?
texture: @path! @id:l#page
)";

// Items to append to a chunk rule that is still open: the leading space parts them from the item
// before, and the caller ends the line. A chunk's markers go by chunk_markers and a frame's by
// frame_markers, since the same element name holds different things in each.
const char* const kChunkChildren =
    " sensors? cameras? markers=chunk_markers? scalebars? transform=chunk_transform? reference=crs? region?"
    " settings? meta?";
// Needs both fragments behind it: frame_markers is defined in kChunkParts, the other rules in
// kFrameParts, which itself uses meta, matrix and calibration of kChunkParts.
const char* const kFrameChildren =
    " cameras=frame_cameras? markers=frame_markers? point_cloud? depth_maps? dense_cloud? model?";
// Opened by the chunk, so two chunks of one document may both hold a camera 0, and a reference
// resolves only within its own chunk. Unopened, these spaces would be the whole file's and the
// second camera 0 would be refused as given twice.
const char* const kChunkSpaces = " ^sensor,group,camera,marker,scalebar,frame";

// The text without its references to the spaces a frame file cannot see: its chunk's file
// holds those ids.
std::string withoutChunkReferences(std::string text) {
    // Cuts only the reference and keeps type and uniqueness: "@camera_id:u!#located&camera"
    // becomes "@camera_id:u!#located". The match is on a prefix, so a space whose name began with
    // one of these, such as "&camera_x", would leave "_x" behind.
    for (const char* space : {"&camera", "&marker", "&group"})
        for (size_t at; (at = text.find(space)) != std::string::npos;)
            text.erase(at, std::string(space).size());
    return text;
}

}  // namespace

// Frames stand whole inside their chunk here, so the camera, marker and group ids they name are
// resolved against that chunk. A chunk's own id is checked as an integer but belongs to no id
// space.
const XmlDeclaration& archiveDocumentDeclaration() {
    static const XmlDeclaration declaration(std::string("document: @version! chunks? meta?\n"
                                                        "chunks: @next_id:i @active_id:u$ chunk*\n"
                                                        "chunk: @id:i @label @enabled:b frames?") +
                                            kChunkSpaces + kChunkChildren +
                                            "\nframes: @next_id:i frame*\n"
                                            "frame: @id:u!#frame" +
                                            kFrameChildren + "\n" + kChunkParts + kFrameParts);
    return declaration;
}

// Chunks are only an id and a path, so the shared fragments are not needed and meta is declared
// afresh. Unlike the shared meta it opens no id space, so a property name may repeat. The version
// may be absent.
const XmlDeclaration& unpackedDocumentDeclaration() {
    static const XmlDeclaration declaration(
        "document: @version chunks? meta?\n"
        "chunks: @next_id:i @active_id:u$ chunk*\n"
        "chunk: @id:i @path\n"
        "meta: property*\n"
        "property: @name! @value!\n");
    return declaration;
}

// The root is the chunk itself and opens the id spaces. Its frames carry only an id, unique in the
// chunk, and a path, so kFrameParts is not joined.
const XmlDeclaration& unpackedChunkDeclaration() {
    static const XmlDeclaration declaration(std::string("chunk: @label @enabled:b frames?") + kChunkSpaces +
                                            kChunkChildren +
                                            "\nframes: @next_id:i frame*\n"
                                            "frame: @id:u!#frame @path\n" +
                                            kChunkParts);
    return declaration;
}

// With the references removed, a frame naming camera 7 passes whether or not its chunk has one;
// left in, each would be refused, as no element here gives those ids.
const XmlDeclaration& unpackedFrameDeclaration() {
    // Both fragments go through the removal: frame_markers in kChunkParts refers to markers and
    // cameras too.
    static const XmlDeclaration declaration(std::string("frame:") + kFrameChildren + "\n" +
                                            withoutChunkReferences(std::string(kChunkParts) + kFrameParts));
    return declaration;
}

// Exactly one chunk, which may carry no attributes. Its frames hold marker locations alone, still
// resolved against the chunk's markers and cameras.
const XmlDeclaration& cameraExchangeDeclaration() {
    static const XmlDeclaration declaration(std::string("document: @version! chunk\n"
                                                        "chunk: frames?") +
                                            kChunkSpaces + kChunkChildren +
                                            "\nframes: frame*\n"
                                            "frame: @id:u!#frame markers=frame_markers?\n" +
                                            kChunkParts);
    return declaration;
}

// Terms are of type d, so "nan" passes here, unlike in the shared term rule. The counts are fixed:
// a K of three numbers is refused, as four are needed.
const XmlDeclaration& calibrationDeclaration() {
    // Both forms may be given together (the later one wins), but no element twice: a second one
    // is no value of the file's calibration. The reader checks that the terms it needs are there,
    // and finite.
    static const XmlDeclaration declaration(
        "calibration: projection=text? width=size? height=size? fx=term? fy=term? cx=term? cy=term? "
        "skew=term? "
        "k1=term? k2=term? k3=term? k4=term? p1=term? p2=term? A=matrix? K=terms? date=text?\n"
        "text: %s\n"
        "size: %u\n"
        "term: %d\n"
        "matrix: %d9\n"
        "terms: %d4\n");
    return declaration;
}

// Coordinates and angles are each given whole or not at all: a record with x and y but no z is
// refused, one with none of them passes. The crs holds param elements here, not text as in the
// chunk rules.
const XmlDeclaration& groundControlDeclaration() {
    static const XmlDeclaration declaration(
        "ground_control: crs? record* camera? param*\n"
        "crs: param*\n"
        "param: @name! @value!\n"
        "record: @marker @photo @enabled:b @(x,y,z):f @(yaw,pitch,roll):f\n"
        "camera: @(x,y,z):f @(yaw,pitch,roll):f\n");
    return declaration;
}

// Markers and cameras share one rule. Coordinate values are plain text, so an x of "abc" passes,
// but each coordinate element may stand only once in its item.
const XmlDeclaration& keypointsDeclaration() {
    static const XmlDeclaration declaration(
        "keypoints: @coordinates marker=item* camera=item*\n"
        "item: @name! @enabled:b x=value? y=value? z=value? lon=value? lat=value? alt=value? east=value? "
        "north=value?\n"
        "value: %s\n");
    return declaration;
}
