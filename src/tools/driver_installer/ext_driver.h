// Driver packages: their state in the system's inf folder, staging and
// removal through the installation library (DIFx).
#pragma once

#include <string>

// Where a package shows in installed INF files: the key of a section whose
// value contains the text.
struct DriverPackageMark {
  std::string section;
  std::string key;
  std::string text;
};

// The package's own version, empty unless it has four parts of at most
// 65535 each (logged): only such a version can be compared once installed.
std::string ReadPackageDriverVersion(const std::string& package_inf);
// 1000 when no installed INF carries the mark, else the order of the first
// such INF's version against the package's (1001-1003); 1 when the
// package's version cannot be read.
int HNExtDrvCheckDriverStatus(const std::string& package_inf, const DriverPackageMark& mark);
// Removes the old package of the mark, then stages this one. 0 (also when
// it was staged already), 1 on failure, 7 without the installation library.
int HNExtDrvPreinstallPackage(const std::string& package_inf, const DriverPackageMark& mark,
                              const std::string& hardware_id);
// Removes the devices of the mark and of the hardware id, then every
// installed package carrying the mark. 0, or 7 without the installation library.
int HNExtDrvUninstallDriver(const DriverPackageMark& mark, const std::string& hardware_id);
// Deletes an installed INF and its precompiled .pnf; 1 when the INF existed.
int HNExtDrvDeleteOemFiles(const std::string& inf_path);

// "<program folder>/<name>"
std::string MakeModuleDirPath(const std::string& name);
