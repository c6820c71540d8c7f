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

# CHOLMOD (SuiteSparse 5 has no CMake configuration).
find_path(CHOLMOD_INCLUDE_DIR suitesparse/cholmod.h REQUIRED)
find_library(CHOLMOD_LIBRARY cholmod REQUIRED)
add_library(lumak_cholmod INTERFACE)
target_include_directories(lumak_cholmod INTERFACE ${CHOLMOD_INCLUDE_DIR})
target_link_libraries(lumak_cholmod INTERFACE ${CHOLMOD_LIBRARY})
add_library(SuiteSparse::CHOLMOD ALIAS lumak_cholmod)
