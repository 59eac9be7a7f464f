# The test suite, run from the repository root: every tests/test_*.cpp is one
# GoogleTest program; every tests/e2e_*.sh is one end-to-end run under a
# virtual display, given the path of zelk-demo; every tests/check_*.sh checks
# the repository's own files; every tests/package_*.sh installs this build
# into a scratch prefix and builds clients against it.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
set(zelk_root ${CMAKE_CURRENT_SOURCE_DIR})
file(GLOB ZELK_TESTS CONFIGURE_DEPENDS ${zelk_root}/tests/test_*.cpp)
foreach(src ${ZELK_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE zelk_demo GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${zelk_root} DISCOVERY_TIMEOUT 60)
endforeach()
if(ZELK_BUILD_DEMO)
  file(GLOB ZELK_E2E CONFIGURE_DEPENDS ${zelk_root}/tests/e2e_*.sh)
  foreach(script ${ZELK_E2E})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME ${name} COMMAND bash ${script} $<TARGET_FILE:zelk-demo>
             WORKING_DIRECTORY ${zelk_root})
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
  endforeach()
endif()
file(GLOB ZELK_CHECKS CONFIGURE_DEPENDS ${zelk_root}/tests/check_*.sh)
foreach(script ${ZELK_CHECKS})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME ${name} COMMAND bash ${script} WORKING_DIRECTORY ${zelk_root})
endforeach()
# The benchmarks refuse arguments outside their tables (tests/bench_usage.sh).
if(ZELK_BUILD_BENCH)
  add_test(NAME bench_usage
           COMMAND bash ${zelk_root}/tests/bench_usage.sh $<TARGET_FILE_DIR:zelk-frame-bench>
           WORKING_DIRECTORY ${zelk_root})
endif()
# The golden frames, the transform, the projection, the fills and the depth
# path under valgrind, which runs their AVX2 forms (tests/memcheck.sh); the
# sanitizer builds have their own checks.
if(NOT ZELK_SANITIZE)
  add_test(NAME memcheck
           COMMAND bash ${zelk_root}/tests/memcheck.sh $<TARGET_FILE:test_frame_golden>
                   $<TARGET_FILE:test_transform> $<TARGET_FILE:test_projection>
                   $<TARGET_FILE:test_fill> $<TARGET_FILE:test_depth_raster>
                   $<TARGET_FILE:test_depth_model> $<TARGET_FILE:test_depth_edges>
           WORKING_DIRECTORY ${zelk_root})
  set_tests_properties(memcheck PROPERTIES TIMEOUT 300)
endif()
# Clients cannot link the sanitizer runtime through the package, so the
# package checks run in plain builds only.
if(NOT ZELK_SANITIZE AND ZELK_INSTALL)
  file(GLOB ZELK_PACKAGE_CHECKS CONFIGURE_DEPENDS ${zelk_root}/tests/package_*.sh)
  foreach(script ${ZELK_PACKAGE_CHECKS})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME ${name} COMMAND bash ${script} ${CMAKE_CURRENT_BINARY_DIR}
             WORKING_DIRECTORY ${zelk_root})
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
  endforeach()
endif()
