// The faces a DXF or COLLADA file states, told from its own text, so that an import through the
// scene library that read fewer (a doubled line that shifted the rest, a count left out) is refused
// instead of keeping part of the model.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

// What the text states: faces, or why it cannot state them whole.
struct StatedFaces {
    uint64_t faces = 0;  // polygons the file declares (0 when it declares none)
    std::string fault;   // non-empty: the text does not read as its format ("line 9: ...")
};

// A DXF: its lines come as pairs of an integer group code and a value (a number where the code
// takes one), up to "EOF"; each "3DFACE" entity is one face and each polyface mesh ("POLYLINE"
// with flag 64) states its faces in its group 72, which its face records (VERTEX with flag 128,
// each naming corners 71 to 73) must match.
StatedFaces dxfStatedFaces(std::istream& in);
// A DXF's text with the corner indices (codes 71 to 74) of its polyface face records (VERTEX with
// flag 128 and not 64) written without their sign. The format signs an index to say whether the
// edge from that corner shows ("-2": corner 2, its edge hidden; "+2" as written by some), which
// only the drawing of edges uses; the scene library reads a signed index as corner 0 and loses the
// face. Empty when no index is signed (the file is read as it stands).
std::string dxfWithUnsignedCorners(const std::string& text);
// A COLLADA document: the "count" of every "triangles", "polylist" and "polygons" element, each of
// which must have one (a decimal); every "float_array" must hold the numbers its count states, and
// an "accessor" no attributes but its source, count, offset and stride and nothing but "param"
// elements of known attributes, naming each component a POSITION (X, Y, Z) or TEXCOORD (S, T)
// input takes of it, and every "instance_geometry" name a geometry the file holds. Strips and fans state no
// face count.
StatedFaces colladaStatedFaces(std::istream& in);

// A COLLADA document whose library holds geometry that nothing references (no node of a scene
// places it, no skin or morph takes it), as many exporters write a lone mesh: the document with a
// node placing each such geometry at identity in the scene it shows (a scene made for them when it
// shows none). Empty when every geometry is referenced.
std::string colladaPlacingUnplacedGeometry(const std::string& text);
