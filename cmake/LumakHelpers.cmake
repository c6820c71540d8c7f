# The folder where the real-photo tests of one ctest run keep the processing chain they share.
set(LUMAK_REAL_PHOTO_CHAIN_CACHE ${CMAKE_BINARY_DIR}/real_photo_chain_cache)

# lumak_add_library(<name>
#     SOURCES <files...>          sources and headers of the library
#     DEPS <targets...>           libraries it links (propagated)
#     TEST_DEPS <targets...>      extra libraries for its tests only
#     TEST_LABELS <labels...>     "display" for tests that need an X server (the only label kept)
#     TEST_ENVIRONMENT <VAR=value...>  environment of every test run
#     TEST_DATA <dir>             folder exported to the tests as LUMAK_TESTDATA
#     TEST_RUN_SERIAL <suites...> suites that run with no other test beside them (lumak_add_suites)
#     RELEASE_TESTS <files...>)   test sources that also run in the Release pass of make test
#
# Creates the static library lumak_<name>. Every source foo.cpp that has a
# foo_test.cpp beside it (and every file of TESTS) contributes that file to one test executable,
# lumak_<name>_test, registered with CTest one test per suite; the files holding suites named RealPhoto... go to
# lumak_<name>_real_photo_test instead (label real_photo; built with LUMAK_REAL_PHOTO_TESTS).
# The RELEASE_TESTS (sources of lumak_<name>_test too) form lumak_<name>_release_test in a build
# without the sanitizers (label release, tests named Release.<suite>.<test>).
function(lumak_add_library name)
  cmake_parse_arguments(ARG "" "TEST_DATA"
                        "SOURCES;DEPS;TEST_DEPS;TEST_LABELS;TEST_ENVIRONMENT;TESTS;RELEASE_TESTS;TEST_RUN_SERIAL" ${ARGN})
  set(target lumak_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  lumak_group_sources(${target} "${ARG_SOURCES}")
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY LUMAK_LIBRARY_TARGETS ${target})
  # A widget library's sources spend much of their parsing on the same Qt headers: each library
  # precompiles them once with its own flags.
  if("Qt6::Widgets" IN_LIST ARG_DEPS)
    target_precompile_headers(${target} PRIVATE ${LUMAK_QT_HEADERS})
  endif()

  if(NOT LUMAK_TESTS)
    return()
  endif()
  set(tests ${ARG_TESTS})
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(ext ${src} LAST_EXT)
    if(ext STREQUAL ".cpp")
      string(REGEX REPLACE "\\.cpp$" "_test.cpp" test_src ${src})
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${test_src})
        list(APPEND tests ${test_src})
      endif()
    endif()
  endforeach()
  if(NOT tests)
    return()
  endif()
  # Sources holding suites named RealPhoto... read the shared real photos and take minutes under
  # the sanitizers: they form a test program of their own, lumak_<name>_real_photo_test, which
  # make test builds and runs in a Release build (the target lumak_real_photo_tests), so neither
  # build compiles the other's test sources. A source holds real-photo suites only or none.
  set(real_photo_tests)
  set(other_tests)
  foreach(test_src IN LISTS tests)
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${test_src} suites REGEX "^TEST(_F|_P)?\\(")
    set(real_photo_suites ${suites})
    list(FILTER real_photo_suites INCLUDE REGEX "^TEST(_F|_P)?\\(RealPhoto")
    if(real_photo_suites)
      list(LENGTH suites all_count)
      list(LENGTH real_photo_suites real_photo_count)
      if(NOT all_count EQUAL real_photo_count)
        message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${test_src} mixes RealPhoto suites with others: "
                            "move one kind to a file of its own")
      endif()
      list(APPEND real_photo_tests ${test_src})
    else()
      list(APPEND other_tests ${test_src})
    endif()
  endforeach()
  # A test program carries one label, "display" where it needs an X server (make test runs those
  # under xvfb-run), else the library's name.
  if("display" IN_LIST ARG_TEST_LABELS)
    set(labels display)
  else()
    set(labels ${name})
  endif()
  set(environment)
  if(ARG_TEST_ENVIRONMENT)
    set(environment ENVIRONMENT "${ARG_TEST_ENVIRONMENT}")
  endif()
  if(other_tests)
    lumak_add_test_program(${target}_test "${other_tests}" "${ARG_TEST_DEPS}" "${ARG_TEST_DATA}")
    lumak_add_suites(${target}_test ${labels} "${ARG_TEST_ENVIRONMENT}" RUN_SERIAL ${ARG_TEST_RUN_SERIAL})
  endif()
  if(real_photo_tests AND LUMAK_REAL_PHOTO_TESTS)
    lumak_add_test_program(${target}_real_photo_test "${real_photo_tests}" "${ARG_TEST_DEPS}" "${ARG_TEST_DATA}")
    lumak_test_path(${target}_real_photo_test LUMAK_SHARED_DATA ${LUMAK_SHARED_DATA})
    # Labelled real_photo alone: gtest_discover_tests splits a list of labels into separate
    # properties. The tests share the chain cache of the run (tasks/real_photo_chain_test_util.h),
    # which the fixture real_photo_chain empties before the first of them and after the last.
    # The longest took 175 s (two at a time on a loaded machine): each may take 9 minutes, and
    # ctest ends one after 10.
    gtest_discover_tests(${target}_real_photo_test
      EXTRA_ARGS --lumak_test_time_limit=540
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS real_photo TIMEOUT 600 ${environment}
                 ENVIRONMENT_MODIFICATION "LUMAK_REAL_PHOTO_CHAIN_CACHE=set:${LUMAK_REAL_PHOTO_CHAIN_CACHE}"
                 FIXTURES_REQUIRED real_photo_chain)
    set_property(GLOBAL APPEND PROPERTY LUMAK_REAL_PHOTO_TEST_TARGETS ${target}_real_photo_test)
  endif()
  # Tests whose outcome once hung on the build: a library that read memory nobody wrote gave one
  # refusal where the sanitizers' allocator fills new memory and another where it does not. The
  # Release pass of make test builds these few alone (the target lumak_release_tests) beside the
  # real-photo programs and runs them with them.
  if(ARG_RELEASE_TESTS AND NOT LUMAK_SANITIZE)
    lumak_add_test_program(${target}_release_test "${ARG_RELEASE_TESTS}" "${ARG_TEST_DEPS}" "${ARG_TEST_DATA}")
    gtest_discover_tests(${target}_release_test
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_PREFIX "Release."
      PROPERTIES LABELS release TIMEOUT 300 ${environment})
    set_property(GLOBAL APPEND PROPERTY LUMAK_RELEASE_TEST_TARGETS ${target}_release_test)
  endif()
endfunction()

# lumak_add_suites(<program> <label> <environment> [RUN_SERIAL <suites...>])
# Registers one ctest test per suite of the test program (named after the suite, run with
# --gtest_filter=<suite>.*), listed when ctest starts and again whenever the program is rebuilt,
# as gtest_discover_tests' PRE_TEST mode does per test. Each test in it ends the program when it
# runs past its own limit (foundation/startup/test_main.cpp); the suite as a whole may take 10
# minutes. The RUN_SERIAL suites run with no other test beside them: those that take the display's
# window management or its input focus for themselves.
set(LUMAK_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/LumakSuites.cmake)
function(lumak_add_suites program label environment)
  cmake_parse_arguments(ARG "" "" "RUN_SERIAL" ${ARGN})
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${program}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[$<TARGET_FILE:${program}>]==])
  if(NOT EXISTS [==[${suites_file}]==] OR
     NOT [==[${suites_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${program}>]==] OR
     NOT [==[${suites_file}]==] IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE})
    include([==[${LUMAK_SUITES_SCRIPT}]==])
    lumak_write_suites([==[$<TARGET_FILE:${program}>]==] [==[${suites_file}]==] ${label} 600 \"${environment}\"
                       \"${ARG_RUN_SERIAL}\")
  endif()
  include([==[${suites_file}]==])
else()
  add_test(${program}_NOT_BUILT ${program}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# lumak_test_path(<program> <macro> <path> [<file name>])
# Defines <macro> in the test program as an expression giving the path (a file or folder, and the
# file name appended when given, which may be a generator expression), passed relative to the
# program's own folder and made absolute when it runs (foundation/startup/test_paths.h): the
# compile commands are the same in any clone of the tree, so the compile cache serves them.
function(lumak_test_path program macro path)
  get_target_property(folder ${program} BINARY_DIR)
  get_filename_component(path "${path}" ABSOLUTE)
  file(RELATIVE_PATH relative "${folder}" "${path}")
  if(relative STREQUAL "")
    set(relative ".")
  endif()
  if(ARGC GREATER 3)
    string(APPEND relative "/${ARGV3}")
  endif()
  target_compile_definitions(${program} PRIVATE "${macro}=lumak_test::programPath(\"${relative}\")")
endfunction()

# lumak_test_file(<program> <macro> <target>): the output file of a target of this build, as above.
function(lumak_test_file program macro target)
  get_target_property(folder ${target} BINARY_DIR)
  lumak_test_path(${program} ${macro} ${folder} "$<TARGET_FILE_NAME:${target}>")
endfunction()

# A test program of a library's test sources (see lumak_add_library).
function(lumak_add_test_program program sources test_deps test_data)
  string(REGEX REPLACE "_real_photo_test$|_release_test$|_test$" "" library ${program})
  add_executable(${program} ${sources})
  # Every test program compiles with OpenMP, as most libraries do, so that all of them share one
  # precompiled header (GCC refuses it where _OPENMP differs).
  lumak_test_main_library()
  target_link_libraries(${program} PRIVATE ${library} ${test_deps} GTest::gtest GTest::gmock lumak_test_main
                        OpenMP::OpenMP_CXX)
  # -fPIC rather than -fPIE, as Qt asks of the programs that link it: the same for all, again for
  # the shared header.
  set_target_properties(${program} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${program} PRIVATE ${LUMAK_TEST_CODE_FLAGS} -fPIC)
  # GoogleTest and the standard headers every test source includes, parsed once per build (the
  # header is about 100 MB under the sanitizers) by a program of its own that compiles with the
  # test programs' flags, so that building any one test program builds no other.
  if(NOT TARGET lumak_test_pch)
    set(pch_source ${CMAKE_BINARY_DIR}/lumak_test_pch.cpp)
    if(NOT EXISTS ${pch_source})
      file(WRITE ${pch_source} "int main() { return 0; }\n")
    endif()
    add_executable(lumak_test_pch ${pch_source})
    target_link_libraries(lumak_test_pch PRIVATE GTest::gtest GTest::gmock OpenMP::OpenMP_CXX)
    set_target_properties(lumak_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(lumak_test_pch PRIVATE ${LUMAK_TEST_CODE_FLAGS} -fPIC)
    target_precompile_headers(lumak_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <algorithm> <cmath>
                              <cstdint> <functional> <map> <memory> <string> <vector>)
  endif()
  target_precompile_headers(${program} REUSE_FROM lumak_test_pch)
  lumak_group_sources(${program} "${sources}")
  if(test_data)
    lumak_test_path(${program} LUMAK_TESTDATA ${CMAKE_CURRENT_SOURCE_DIR}/${test_data})
  endif()
endfunction()

# The Qt headers the widget libraries include most, precompiled for each of them.
set(LUMAK_QT_HEADERS
  <QAction> <QApplication> <QByteArray> <QColor> <QCoreApplication> <QDialog> <QDir> <QDockWidget>
  <QElapsedTimer> <QIcon> <QImage> <QKeyEvent> <QLabel> <QLineEdit> <QMenu> <QMenuBar> <QMimeData>
  <QMouseEvent> <QMutex> <QObject> <QPixmap> <QSettings> <QString> <QStringList> <QTemporaryDir>
  <QThread> <QTimer> <QToolBar> <QTreeView> <QUrl> <QVariant> <QVariantMap> <QWidget>)

# With LUMAK_UNITY_BUILD, every library and test program compiles its sources in
# LUMAK_SOURCE_GROUPS unity groups: each group parses the headers and instantiates the templates
# its sources share once. A source's group follows from its path alone, so a new source never
# moves others into new company. LUMAK_SEPARATE_SOURCES (paths from the root) lists the sources
# that compile on their own: those whose file-local names clash with those of another source of
# their group, and those with classes that derive from or hold file-local types (TEST_F on a
# fixture in an anonymous namespace, say), for which g++ warns once the source is included into
# another.
set(LUMAK_SOURCE_GROUPS 6)
set(LUMAK_SEPARATE_SOURCES
  camera/calibcam_file_test.cpp
  crs/coordinate_transforms.cpp
  crs/description_test.cpp
  crs/projector.cpp
  document/image_operations/image_warp_test.cpp
  document/images/file_transaction_test.cpp
  document/products/dense_cloud_selection_test.cpp
  document/products/dense_cloud_test.cpp
  document/products/oc3_file.cpp
  document/products/points_files.cpp
  document/products/points_files_test.cpp
  document/tie_points/point_cloud_cleanup_test.cpp
  document/tie_points/point_cloud_measures_test.cpp
  document/tie_points/point_cloud_parts_test.cpp
  document/tie_points/view_projection_test.cpp
  document/tie_points/viewpoint_test.cpp
  exports/tiled_model/tile_textures_test.cpp
  exports/tiled_model/tiled_model_export_test.cpp
  formats/pdf/pdf_3d_writer_test.cpp
  foundation/imageio/exr_test.cpp
  foundation/portable_math.cpp
  foundation/imageio/image_io_test.cpp
  foundation/imageio/jpeg.cpp
  foundation/imageio/png_test.cpp
  foundation/imageio/sgi_test.cpp
  network/jobs/dense_cloud_cache_test.cpp
  network/jobs/dense_cloud_joiner_test.cpp
  network/jobs/job_cache_test.cpp
  numerics/geometry/projective_refinement_test.cpp
  numerics/geometry/triangulation.cpp
  numerics/geometry/trifocal_test.cpp
  numerics/kernels/bilateral_test.cpp
  numerics/kernels/box_filter.cpp
  numerics/sparse_lm.cpp
  processing/align/chunk_ring_alignment_test.cpp
  processing/align/georeferencing_adjustment_test.cpp
  processing/align/transformation_estimation_test.cpp
  processing/mesh/rendered_scene_meshing_test.cpp
  processing/ortho/cameras/inpho_project_test.cpp
  processing/ortho/mosaic/mosaic_builder_test.cpp
  processing/poisson/iso_surface_test.cpp
  processing/poisson/multigrid_test.cpp
  processing/sfm/block_measures_test.cpp
  processing/texture/atlas/chart_orientation_test.cpp
  processing/texture/atlas/chart_packer.cpp
  processing/texture/atlas/chart_packer_test.cpp
  processing/texture/atlas/chart_pipeline_test.cpp
  processing/texture/atlas/fixed_border.cpp
  processing/texture/atlas/shape_proxies_test.cpp
  processing/texture/uv_transfer_test.cpp
  project/archive_cameras_test.cpp
  project/archive_markers.cpp
  project/archive_markers_test.cpp
  project/archive_members_test.cpp
  project/archive_reader_test.cpp
  project/archive_reference_test.cpp
  project/archive_store_test.cpp
  project/archive_writer_test.cpp
  project/binary_members_mutants_test.cpp
  project/calibration_xml_test.cpp
  project/ground_control_xml.cpp
  project/unpacked_chunk_settings_test.cpp
  project/unpacked_markers.cpp
  project/xml_declarations_test.cpp
  project/zip_writer_test.cpp
  tasks/chunk_merging_test.cpp
  tasks/photo_matcher/real_photo_alignment_test.cpp
  tasks/real_photo_dense_save_test.cpp
  tasks/real_photo_node_test.cpp
  tasks/task_build_model_test.cpp
  tasks/task_build_texture_test.cpp
  tasks/task_match_photos_test.cpp
  tasks/task_project_test.cpp
  tasks/task_refine_points_test.cpp
  tasks/task_select_masked_points_test.cpp
)
function(lumak_group_sources target sources)
  if(NOT LUMAK_UNITY_BUILD)
    return()
  endif()
  # The group files are written here rather than by CMake's UNITY_BUILD, which names each source
  # by its absolute path: they name the sources from the root (found through the root's include
  # folder), so a clone at another path compiles the same text and the compile cache serves it.
  set(groups)
  set(seen)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.(cpp|c)$")
      continue()
    endif()
    get_filename_component(file ${src} ABSOLUTE)
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${file})
    # Generated sources (the embedded kernels) each define the same few names. A source named
    # twice (listed and found beside its code) is included once.
    if(path IN_LIST LUMAK_SEPARATE_SOURCES OR file MATCHES "^${PROJECT_BINARY_DIR}/" OR path IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${path})
    string(MD5 hash ${path})
    string(SUBSTRING ${hash} 0 6 hash)
    math(EXPR group "0x${hash} % ${LUMAK_SOURCE_GROUPS}")
    get_filename_component(ext ${src} LAST_EXT)
    set(key "${group}${ext}")
    if(NOT key IN_LIST groups)
      list(APPEND groups ${key})
      set(content_${key} "/* generated: one unity group of ${target} */\n")
    endif()
    string(APPEND content_${key} "#include \"${path}\"\n")
    set_source_files_properties(${src} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  foreach(key IN LISTS groups)
    string(REPLACE "." "_" name "${key}")
    get_filename_component(ext ${key} LAST_EXT)
    set(unity ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${name}${ext})
    # Rewritten only when its text changes, so that configuring again rebuilds nothing.
    file(CONFIGURE OUTPUT ${unity} CONTENT "${content_${key}}" @ONLY)
    target_sources(${target} PRIVATE ${unity})
  endforeach()
endfunction()

# lumak_test_main: the main of every test program, which sets the process-wide OpenMP waiting
# default (foundation/openmp_waiting.h) and gives the program folders of its own for settings,
# data, caches and temporary files (foundation/startup/test_folders.h) before GoogleTest runs.
# Compiled once, with the test programs' flags.
function(lumak_test_main_library)
  if(TARGET lumak_test_main)
    return()
  endif()
  lumak_test_run_program()
  add_library(lumak_test_main STATIC ${PROJECT_SOURCE_DIR}/foundation/startup/test_main.cpp
              ${PROJECT_SOURCE_DIR}/foundation/startup/test_paths.cpp)
  target_link_libraries(lumak_test_main PUBLIC lumak_test_folders lumak_foundation GTest::gtest GTest::gmock)
  set_target_properties(lumak_test_main PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(lumak_test_main PRIVATE ${LUMAK_TEST_CODE_FLAGS} -fPIC)
endfunction()

# lumak_test_run: runs a test that is no test program of ours (a Python test, a script) in folders
# of its own, as the test programs' main does for itself (foundation/startup/test_run.cpp).
function(lumak_test_run_program)
  if(TARGET lumak_test_run)
    return()
  endif()
  add_library(lumak_test_folders STATIC ${PROJECT_SOURCE_DIR}/foundation/startup/test_folders.cpp)
  target_include_directories(lumak_test_folders PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(lumak_test_folders PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(lumak_test_folders PRIVATE ${LUMAK_TEST_CODE_FLAGS} -fPIC)
  add_executable(lumak_test_run ${PROJECT_SOURCE_DIR}/foundation/startup/test_run.cpp)
  target_link_libraries(lumak_test_run PRIVATE lumak_test_folders)
  target_compile_options(lumak_test_run PRIVATE ${LUMAK_TEST_CODE_FLAGS})
endfunction()

# lumak_add_test(NAME <name> COMMAND <program or target> [<argument>...])
# add_test for a test that is no test program of lumak_add_library: it runs through lumak_test_run,
# in folders of its own, with a limit of 5 minutes unless its TIMEOUT is set after. Every test of
# the tree is registered so (lumak_check_test_folders).
function(lumak_add_test)
  cmake_parse_arguments(ARG "" "NAME" "COMMAND" ${ARGN})
  lumak_test_run_program()
  list(POP_FRONT ARG_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND lumak_test_run ${program} ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 300)
  set_property(GLOBAL APPEND PROPERTY LUMAK_TESTS_IN_OWN_FOLDERS ${ARG_NAME})
endfunction()

# Fails the configuration when a test of the tree was registered with add_test itself: it would
# run with the user's own settings, data and temporary folders. The test programs' suites are
# registered when ctest starts (lumak_add_suites, gtest_discover_tests) and set up their folders
# in their main.
function(lumak_check_test_folders)
  get_property(wrapped GLOBAL PROPERTY LUMAK_TESTS_IN_OWN_FOLDERS)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(tests DIRECTORY ${folder} PROPERTY TESTS)
    foreach(test IN LISTS tests)
      if(NOT test IN_LIST wrapped)
        message(FATAL_ERROR "${folder}: the test ${test} is registered with add_test: register it with "
                            "lumak_add_test, which runs it in folders of its own")
      endif()
    endforeach()
  endwhile()
endfunction()

# The targets lumak_real_photo_tests, every test program that holds real-photo tests, and
# lumak_release_tests, every program of RELEASE_TESTS. Called once, after every library is added.
function(lumak_add_real_photo_tests_target)
  if(NOT LUMAK_TESTS)
    return()
  endif()
  get_property(release_targets GLOBAL PROPERTY LUMAK_RELEASE_TEST_TARGETS)
  # The tests of lumak_add_test in this pass run through lumak_test_run.
  lumak_test_run_program()
  add_custom_target(lumak_release_tests)
  add_dependencies(lumak_release_tests lumak_test_run)
  if(release_targets)
    add_dependencies(lumak_release_tests ${release_targets})
  endif()
  get_property(targets GLOBAL PROPERTY LUMAK_REAL_PHOTO_TEST_TARGETS)
  add_custom_target(lumak_real_photo_tests)
  add_dependencies(lumak_real_photo_tests lumak_test_run)
  if(targets)
    add_dependencies(lumak_real_photo_tests ${targets})
    # A chain cached by older code is never reused, and none is left behind on the disk.
    lumak_add_test(NAME RealPhotoChainCache.EmptiedBeforeTheRun
                   COMMAND ${CMAKE_COMMAND} -E rm -rf ${LUMAK_REAL_PHOTO_CHAIN_CACHE})
    lumak_add_test(NAME RealPhotoChainCache.EmptiedAfterTheRun
                   COMMAND ${CMAKE_COMMAND} -E rm -rf ${LUMAK_REAL_PHOTO_CHAIN_CACHE})
    set_tests_properties(RealPhotoChainCache.EmptiedBeforeTheRun PROPERTIES FIXTURES_SETUP real_photo_chain
                         LABELS real_photo)
    set_tests_properties(RealPhotoChainCache.EmptiedAfterTheRun PROPERTIES FIXTURES_CLEANUP real_photo_chain
                         LABELS real_photo)
  endif()
endfunction()

# lumak_add_benchmark(<name> SOURCES <files...> DEPS <targets...>)
# A Google Benchmark executable, built only with LUMAK_BENCH.
function(lumak_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT LUMAK_BENCH)
    return()
  endif()
  # The main of every benchmark sets the process-wide OpenMP waiting default first, as the
  # programs do, so that the figures are theirs; a benchmark with a main of its own calls
  # startup::restartWithOpenMpWaitingDefault itself.
  if(NOT TARGET lumak_benchmark_main)
    add_library(lumak_benchmark_main STATIC ${PROJECT_SOURCE_DIR}/foundation/startup/benchmark_main.cpp)
    target_link_libraries(lumak_benchmark_main PUBLIC lumak_foundation benchmark::benchmark)
  endif()
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark lumak_benchmark_main)
  set_property(GLOBAL APPEND PROPERTY LUMAK_BENCHMARKS bench_${name})
endfunction()

# Writes <build>/lumak_libraries.txt for the layer check: one line per library, its target name,
# folder, archive, the libraries it links and its sources, tab-separated (lists ';'-separated).
function(lumak_write_library_list)
  get_property(targets GLOBAL PROPERTY LUMAK_LIBRARY_TARGETS)
  set(lines "")
  foreach(target IN LISTS targets)
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(sources ${target} SOURCES)
    if(NOT links)
      set(links "")
    endif()
    string(APPEND lines "${target}\t${folder}\t$<TARGET_FILE:${target}>\t${links}\t${sources}\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/lumak_libraries.txt CONTENT "${lines}")
endfunction()

# Draws a library's or program's pictures (icons, overlay images) with our own Python script into
# <build folder>/images at configure time, and again when the script or one of DEPENDS changes;
# sets out_var to that folder. The icon scripts also write "files.txt", the list of their names.
function(lumak_draw_images out_var script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPENDS")
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/images)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script} ${arg_DEPENDS})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} ${folder} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Drawing the images of ${script} failed")
  endif()
  set(${out_var} ${folder} PARENT_SCOPE)
endfunction()

# Compiles the icons that folder's "files.txt" names into target under ":/images/".
function(lumak_add_icon_resources target name folder)
  file(STRINGS ${folder}/files.txt names)
  list(TRANSFORM names PREPEND ${folder}/)
  qt_add_resources(${target} ${name} PREFIX /images BASE ${folder} FILES ${names})
endfunction()
