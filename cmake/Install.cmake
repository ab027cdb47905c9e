# What `cmake --install` gives: the library and its header, the stand-in libkelcore.so if that was built,
# a CMake package and a pkg-config file. The installed tree may be moved.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(libraries sumbra)
if(NOT SUMBRA_KELCORE_LIBRARY)
  list(APPEND libraries kelcore)
endif()
set_target_properties(sumbra PROPERTIES INSTALL_RPATH $ORIGIN)  # finds libkelcore.so beside itself
install(TARGETS ${libraries} EXPORT Sumbra INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/tol_sb.h TYPE INCLUDE)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Sumbra)
install(EXPORT Sumbra NAMESPACE Sumbra:: FILE SumbraTargets.cmake DESTINATION ${package_dir})
write_basic_package_version_file(SumbraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
configure_file(cmake/SumbraConfig.cmake.in SumbraConfig.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/SumbraConfig.cmake ${PROJECT_BINARY_DIR}/SumbraConfigVersion.cmake
        DESTINATION ${package_dir})

file(RELATIVE_PATH include_from_lib ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/sumbra.pc.in sumbra.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sumbra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
