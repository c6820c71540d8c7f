#pragma once

// The WKT elements of a coordinate system (OGC WKT version 1): reading
// DATUM / LOCAL_DATUM, SPHEROID, PRIMEM and UNIT into records, and building
// the element nodes that CoordinateSystem::toWkt writes. Authority texts map
// to AUTHORITY["<name>","<code>"] and back ("EPSG::4326").

#include <cstdint>
#include <string>

#include "crs/coordinate_system.h"
#include "crs/wkt_node.h"

// Readers: each fills one record from one node and returns false when the
// node lacks what it needs; a failed read may leave fields changed. A known
// authority selects the built-in row; without one, SPHEROID, PRIMEM and UNIT
// are matched against their tables by lower-cased name ("WGS_1984" reads as
// "WGS 84", "Meter" as "metre") and values within a relative 1e-7.
bool readWktDatum(const WktNode& node, Datum& datum);
bool readWktSpheroid(const WktNode& node, Ellipsoid& ellipsoid);
bool readWktPrimeMeridian(const WktNode& node, PrimeMeridian& primeMeridian);
bool readWktUnit(const WktNode& node, Unit& unit);

// The authority text of a node's AUTHORITY child: its first two children
// joined by "::", or empty when it has fewer or there is none.
std::string wktAuthority(const WktNode& node);

// Builders. An authority text is cut at its first "::" into name and code; a
// text without "::" becomes the name with an empty code. A method without a
// projection name (3, 6 and unknown codes) gives the bare PROJECTION keyword.
WktNode makeWktAuthority(const std::string& authority);
WktNode makeWktUnit(const Unit& unit);
WktNode makeWktSpheroid(const Ellipsoid& ellipsoid);
WktNode makeWktPrimeMeridian(const PrimeMeridian& primeMeridian);
WktNode makeWktDatum(const Datum& datum);
WktNode makeWktProjection(int32_t method);
WktNode makeWktParameter(const std::string& name, double value);
