#pragma once

// Records from the built-in EPSG tables (epsg_tables.h) and lookups by
// authority text. Nothing here throws or allocates beyond the returned texts;
// every function may be called from any thread.

#include <cstdint>
#include <string>

#include "crs/coordinate_system.h"

// The record of a table row with epsgIndex set to the row; a row outside the
// table gives an empty record (empty texts, zero numbers, epsgIndex -1, for a
// datum also kind 0 and no TOWGS84). A datum row brings its ellipsoid and
// prime meridian records; its kind is Local or Geodetic.
Unit epsgUnit(int32_t row);
Ellipsoid epsgEllipsoid(int32_t row);
PrimeMeridian epsgPrimeMeridian(int32_t row);
Datum epsgDatum(int32_t row);

// The first row whose authority text equals the given one exactly (letter
// case significant), or -1. A linear scan: up to 4591 comparisons for a system.
int32_t findEpsgUnit(const std::string& authority);
int32_t findEpsgEllipsoid(const std::string& authority);
int32_t findEpsgPrimeMeridian(const std::string& authority);
int32_t findEpsgDatum(const std::string& authority);
int32_t findEpsgSystem(const std::string& authority);

// The in-memory method code of a system-table method number, or -1 for a
// number outside 0 to 19.
int32_t epsgTableMethod(int32_t tableMethod);
