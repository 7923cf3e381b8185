// A process that opens the HID client library's bus handle and ends without
// cleaning up: it returns from main, or first unloads the library. Either
// way the library's state closes its handle on the way out, and the exit
// status is 0 only when nothing on that way fails (sanitizers included).
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  void* library = dlopen(TVLX_HID_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 2;
  auto init = reinterpret_cast<int (*)()>(dlsym(library, "hnvhidbuslib_init"));
  if (init == nullptr || init() != 0) return 3;
  if (argc > 1 && std::strcmp(argv[1], "unload") == 0) dlclose(library);
  return 0;
}
