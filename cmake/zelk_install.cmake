# Installing the library for client programs: the archive, zelk.h alone, the
# exported target zelk::zelk with its package and version files, zelk.pc, the
# shipped models and bitmaps, and the licence.
include(CMakePackageConfigHelpers)
set(zelk_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zelk)
set(zelk_data_dir ${CMAKE_INSTALL_DATADIR}/zelk)

install(TARGETS zelk EXPORT zelkTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/engine/zelk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zelkTargets NAMESPACE zelk:: DESTINATION ${zelk_cmake_dir})

configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/zelkConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zelkConfig.cmake
  INSTALL_DESTINATION ${zelk_cmake_dir}
  PATH_VARS zelk_data_dir)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zelkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zelkConfigVersion.cmake
        DESTINATION ${zelk_cmake_dir})

# zelk.pc finds its prefix from its own place, so the tree may be installed
# under any prefix (cmake --install --prefix) and moved.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(zelk_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH zelk_pc_up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  set(zelk_pc_prefix "\${pcfiledir}/${zelk_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/zelk.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zelk.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

file(GLOB zelk_models ${CMAKE_CURRENT_SOURCE_DIR}/models/*.mdl)
file(GLOB zelk_legacy ${CMAKE_CURRENT_SOURCE_DIR}/models/legacy/*.dat)
file(GLOB zelk_bitmaps ${CMAKE_CURRENT_SOURCE_DIR}/bitmaps/*.pcx)
install(FILES ${zelk_models} DESTINATION ${zelk_data_dir}/models)
install(FILES ${zelk_legacy} DESTINATION ${zelk_data_dir}/models/legacy)
install(FILES ${zelk_bitmaps} DESTINATION ${zelk_data_dir}/bitmaps)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
