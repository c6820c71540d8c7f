#pragma once

// Geoid heights from the EGM grids in GeographicLib's geoid format (a PGM
// raster with its header comments), found in one process-wide geoid folder.

#include <GeographicLib/Geoid.hpp>

#include <memory>
#include <string>

// The geoid models, with the grid files tried for each in this order:
// EGM84 "egm84-15", "egm84-30"; EGM96 "egm96-5", "egm96-15"; EGM2008
// "egm2008-1", "egm2008-2_5".
enum GeoidFamily { GeoidEgm84 = 0, GeoidEgm96 = 1, GeoidEgm2008 = 2 };

// The folder the grid files are read from ("<program folder>/geoids/"). Set
// once at start-up before any worker thread exists, only read afterwards; an
// empty folder means the current one.
void setGeoidPath(const std::string& path);
const std::string& geoidPath();

// The model of a family: every candidate file that opens replaces the one kept
// before, so of two present files the later candidate answers (EGM96:
// "egm96-15"). Files that are missing, unreadable or not a geoid grid are
// skipped silently; none at all, or an unknown family, gives null. The model
// interpolates cubically. Its grid is read whole on the first call and kept:
// later calls hand out the same model while the candidate files stay unchanged
// on disk (replaced, added or removed files are read afresh). The model holds
// no file open and is safe to share between threads.
std::shared_ptr<const GeographicLib::Geoid> openGeoid(int family);

// The EGM96 geoid height N in metres (the geoid above the WGS 84 ellipsoid) at
// longitude and latitude in degrees - longitude first. Prints
// "EGM96 geoid height: " and N, or "Warning: no data for EGM96 geoid found"
// and returns 0 when no model opens. Answers from openGeoid's kept model.
double egm96GeoidHeight(double longitude, double latitude);
