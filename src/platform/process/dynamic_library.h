// Dynamic loading, in place of LoadLibrary/GetProcAddress/FreeLibrary.
// Failures set a per-thread error code read with last_library_error().
#pragma once

#include <cstdint>
#include <string>

namespace tvlx::platform {

using LibraryHandle = void*;

// Error codes as the loader of Windows reports them.
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorProcNotFound = 127;

// Loads the shared library at `path`; null on failure.
LibraryHandle load_library(const std::string& path);
// A counted reference to the running program itself, whose exported symbols
// (and those of everything loaded globally) find_symbol then searches.
LibraryHandle load_program_module();
// The address of an exported symbol, or null.
void* find_symbol(LibraryHandle library, const char* name);
// Drops one reference taken by load_library or load_program_module.
void free_library(LibraryHandle library);

uint32_t last_library_error();

// Keeps the module that holds `address` mapped until the process ends, as a
// library with global state and threads of its own must stay (a later
// unload of the module that brought it in leaves it in place). False when
// no module holds the address.
bool pin_library_of(const void* address);

}  // namespace tvlx::platform
