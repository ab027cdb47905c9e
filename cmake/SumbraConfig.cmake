# find_package(Sumbra) gives the target Sumbra::sumbra.
include(${CMAKE_CURRENT_LIST_DIR}/SumbraTargets.cmake)
