# sumbra_shipped_library(<target>): how a shared library that goes onto a device is linked.
function(sumbra_shipped_library target)
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  target_link_options(${target} PRIVATE
    LINKER:--gc-sections
    LINKER:--as-needed
    LINKER:-z,max-page-size=16384  # Android may run with 16 KiB pages
    LINKER:-z,relro,-z,now)
  if(NOT SUMBRA_SANITIZERS)  # their run-time support is in the program
    target_link_options(${target} PRIVATE LINKER:--no-undefined)
  endif()
endfunction()
