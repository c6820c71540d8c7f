# Outside libraries, found once for every subsystem.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenMP REQUIRED)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibXml2 REQUIRED)

find_package(Qt6 REQUIRED COMPONENTS Core)

# Image codecs.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED COMPONENTS CXX)
find_package(OpenEXR 3 REQUIRED CONFIG)

# Ceres (benchmarks only) brings its own SuiteSparse lookup, which defines
# SuiteSparse::CHOLMOD; find it first so both share one target.
if(LUMAK_BENCH)
  find_package(Ceres REQUIRED)
  # CGAL (benchmarks only) is found once here, so that its modules (CGAL_Eigen3_support) are on the
  # module path of every folder: a later find_package finds the targets and returns without them.
  find_package(CGAL REQUIRED)
endif()

# CHOLMOD (SuiteSparse 5 has no CMake configuration).
if(NOT TARGET SuiteSparse::CHOLMOD)
  find_path(CHOLMOD_INCLUDE_DIR suitesparse/cholmod.h REQUIRED)
  find_library(CHOLMOD_LIBRARY cholmod REQUIRED)
  add_library(SuiteSparse::CHOLMOD UNKNOWN IMPORTED)
  set_target_properties(SuiteSparse::CHOLMOD PROPERTIES
    IMPORTED_LOCATION ${CHOLMOD_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${CHOLMOD_INCLUDE_DIR})
endif()

# UMFPACK, SuiteSparse's sparse LU (same package as CHOLMOD).
if(NOT TARGET SuiteSparse::UMFPACK)
  find_path(UMFPACK_INCLUDE_DIR suitesparse/umfpack.h REQUIRED)
  find_library(UMFPACK_LIBRARY umfpack REQUIRED)
  add_library(SuiteSparse::UMFPACK UNKNOWN IMPORTED)
  set_target_properties(SuiteSparse::UMFPACK PROPERTIES
    IMPORTED_LOCATION ${UMFPACK_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${UMFPACK_INCLUDE_DIR})
endif()

# GeographicLib: geocentric conversion, projections, geoid heights. Its find
# module lives in the system's share/cmake/geographiclib folder.
list(APPEND CMAKE_MODULE_PATH /usr/share/cmake/geographiclib)
find_package(GeographicLib REQUIRED)
if(NOT TARGET GeographicLib::GeographicLib)
  add_library(GeographicLib::GeographicLib UNKNOWN IMPORTED)
  set_target_properties(GeographicLib::GeographicLib PROPERTIES
    IMPORTED_LOCATION ${GeographicLib_LIBRARIES}
    INTERFACE_INCLUDE_DIRECTORIES ${GeographicLib_INCLUDE_DIRS})
endif()

# OpenSceneGraph: the viewer's scene graph, tile paging and picking (osgViewer for its tests).
find_package(OpenSceneGraph 3.6 REQUIRED COMPONENTS osgDB osgUtil osgViewer)
