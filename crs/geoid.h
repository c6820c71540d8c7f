#pragma once

// Geoid heights from the EGM grids in GeographicLib's geoid format (a PGM
// raster with its header comments), found in one process-wide geoid folder,
// and, for EGM96 where no such grid is found, from PROJ's 15-minute GTX grid
// ("egm96_15.gtx" of Debian's proj-data).

#include <memory>
#include <string>
#include <vector>

// The geoid models, with the grid files tried for each in this order:
// EGM84 "egm84-15", "egm84-30"; EGM96 "egm96-5", "egm96-15"; EGM2008
// "egm2008-1", "egm2008-2_5".
enum GeoidFamily { GeoidEgm84 = 0, GeoidEgm96 = 1, GeoidEgm2008 = 2 };

// A loaded geoid grid: the geoid height N in metres (the geoid above the
// WGS 84 ellipsoid) at latitude and longitude in degrees - latitude first.
// Holds its whole grid; safe to share between threads.
class GeoidModel {
public:
    virtual ~GeoidModel() = default;
    virtual double operator()(double latitude, double longitude) const = 0;
};

// The folder the grid files are read from ("<program folder>/geoids/"). Set
// once at start-up before any worker thread exists, only read afterwards; an
// empty folder means the current one.
void setGeoidPath(const std::string& path);
const std::string& geoidPath();

// The folders searched, in this order, for "egm96_15.gtx" after the geoid
// folder: by default each folder of the PROJ_DATA and then the PROJ_LIB
// variable (colon-separated), then "/usr/share/proj". Set like setGeoidPath.
void setGeoidGridFolders(const std::vector<std::string>& folders);
std::vector<std::string> geoidGridFolders();

// A GTX grid file read whole: a big-endian header of the south-west node's
// latitude and longitude, the latitude and longitude steps (four doubles,
// degrees) and the row and column counts (two 32-bit integers), then rows of
// big-endian 32-bit floats from south to north, each from west to east.
// Heights are bilinear between the four nodes around a point; a grid that
// spans the globe wraps in longitude, otherwise points outside the grid take
// its edge. Null for a file that is missing, short, long, or whose header is
// not a grid (steps not positive and finite, counts outside 2..100000, more
// than 10^8 nodes, a grid beyond -90..90).
std::shared_ptr<const GeoidModel> readGtxGeoid(const std::string& path);

// The model of a family: every candidate file that opens replaces the one kept
// before, so of two present files the later candidate answers (EGM96:
// "egm96-15"). Files that are missing, unreadable or not a geoid grid are
// skipped silently. Without a candidate EGM96 answers from the first
// "egm96_15.gtx" that reads in the geoid folder or the grid folders; none at
// all, or an unknown family, gives null. Grids of the PGM format interpolate
// cubically. A grid is read whole on the first call and kept: later calls
// hand out the same model while the files looked for stay unchanged on disk
// (replaced, added or removed files are read afresh). The model holds no file
// open and is safe to share between threads.
std::shared_ptr<const GeoidModel> openGeoid(int family);

// The EGM96 geoid height N in metres (the geoid above the WGS 84 ellipsoid) at
// longitude and latitude in degrees - longitude first. Prints
// "EGM96 geoid height: " and N, or "Warning: no data for EGM96 geoid found"
// and returns 0 when no model opens. Answers from openGeoid's kept model.
double egm96GeoidHeight(double longitude, double latitude);
