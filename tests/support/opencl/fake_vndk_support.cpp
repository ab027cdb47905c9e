// Android's loader of vendor libraries.
#include <dlfcn.h>

extern "C" {

int sphal_open_libraries = 0;
// While true, a load gives null before anything is counted or opened, as though there were no
// vendor library.
bool sphal_is_empty = false;

void* android_load_sphal_library(const char* name, int flags) {
  if (sphal_is_empty) return nullptr;
  ++sphal_open_libraries;
  return dlopen(name, flags);
}

#ifndef LACKS_UNLOAD
int android_unload_sphal_library(void* library) {
  --sphal_open_libraries;
  return dlclose(library);
}
#endif
}
