/*
 * Moves the named secrets from the environment into an in-memory map and builds child environments
 * that leave them out. withheld_secret reads the map through an exported C function, so a library
 * with its own copy of this code reaches the program's map first. The map has no lock, which is
 * why the writing calls belong before any thread starts.
 */
#include "platform/process/secret_environment.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace tvlx::platform {
namespace {

// Written only before threads exist, read afterwards.
std::map<std::string, std::string>& store() {
  static std::map<std::string, std::string> secrets;
  return secrets;
}

// Comparing lengths first keeps a longer name that merely begins with a secret's name from
// matching.
bool is_secret(const char* entry, size_t name_length) {
  for (const char* name : kSecretVariables) {
    if (std::strlen(name) == name_length && std::strncmp(entry, name, name_length) == 0) return true;
  }
  return false;
}

size_t name_length(const char* entry) {
  const char* eq = std::strchr(entry, '=');
  return eq != nullptr ? static_cast<size_t>(eq - entry) : std::strlen(entry);
}

}  // namespace

}  // namespace tvlx::platform

// The program's own store, found by name: the core library carries its own
// copy of this code and asks the program's (exported by the agent).
extern "C" __attribute__((visibility("default"))) const char* tvlx_withheld_secret(const char* name) {
  // The pointer leads into the map's own string and holds only while that entry is unchanged;
  // withheld_secret copies it at once.
  const auto& secrets = tvlx::platform::store();
  const auto it = secrets.find(name);
  return it != secrets.end() ? it->second.c_str() : nullptr;
}

namespace tvlx::platform {

void withhold_secrets() {
  for (const char* name : kSecretVariables) {
    if (const char* value = std::getenv(name); value != nullptr) {
      // An empty value is removed from the environment but not stored, so it later reads as no
      // secret at all.
      if (*value != '\0') store()[name] = value;
      unsetenv(name);
    }
  }
}

void keep_secret(const char* name, const std::string& value) {
  if (!value.empty()) store()[name] = value;
}

std::optional<std::string> withheld_secret(const char* name) {
  using Lookup = const char* (*)(const char*);
  // Resolved once per module copy; null when no such symbol is visible, and then the local
  // function answers alone.
  static const auto program_lookup = reinterpret_cast<Lookup>(dlsym(RTLD_DEFAULT, "tvlx_withheld_secret"));
  for (Lookup lookup : {program_lookup, &tvlx_withheld_secret}) {
    if (lookup == nullptr) continue;
    if (const char* value = lookup(name); value != nullptr) return std::string(value);
  }
  return std::nullopt;
}

std::vector<char*> child_environment(const std::vector<std::string>& extra) {
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const size_t length = name_length(*e);
    if (is_secret(*e, length)) continue;
    bool replaced = false;
    for (const auto& x : extra) {
      // For our "PATH=/bin" the length is 4: "PATH=/opt" replaces it, while "PATHS=1" has an S at
      // index 4 and does not. The size test comes first to keep that index in range.
      replaced = replaced || (x.size() > length && x[length] == '=' && x.compare(0, length, *e, length) == 0);
    }
    if (!replaced) envp.push_back(*e);
  }
  for (const auto& x : extra) envp.push_back(const_cast<char*>(x.c_str()));
  envp.push_back(nullptr);
  return envp;
}

}  // namespace tvlx::platform
