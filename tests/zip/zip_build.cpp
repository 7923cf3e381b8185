// Builds an archive from the command line, for the oracle script:
//   zip_build ARCHIVE [--file NAME SOURCE | --folder NAME | --folder-at NAME UNIX_TIME]...
// Prints one result code per step (decimal), the close last.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/zip/zip.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: %s ARCHIVE [--file NAME SOURCE | --folder NAME | --folder-at NAME TIME]...\n",
        argv[0]);
    return 2;
  }
  HZIP zip = CreateZipArchive(argv[1], nullptr);
  if (zip == nullptr) {
    std::printf("create failed\n");
    return 1;
  }
  for (int i = 2; i < argc;) {
    const char* step = argv[i];
    uint32_t rc;
    if (std::strcmp(step, "--file") == 0 && i + 2 < argc) {
      rc = AddZipEntry(zip, argv[i + 1], argv[i + 2]);
      i += 3;
    } else if (std::strcmp(step, "--folder") == 0 && i + 1 < argc) {
      rc = AddZipFolder(zip, argv[i + 1]);
      i += 2;
    } else if (std::strcmp(step, "--folder-at") == 0 && i + 2 < argc) {
      rc = AddZipFolder(zip, argv[i + 1], std::strtoll(argv[i + 2], nullptr, 10));
      i += 3;
    } else {
      std::fprintf(stderr, "bad step: %s\n", step);
      CloseZipArchive(zip);
      return 2;
    }
    std::printf("%u\n", rc);
  }
  std::printf("%u\n", CloseZipArchive(zip));
  return 0;
}
