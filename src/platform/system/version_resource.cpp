/*
 * Finds a named section in a 64-bit little-endian ELF file and returns the version record at its
 * start. It reads the file header, the section table and the table of section names in that order,
 * since each one locates the next. Offsets and sizes come from the file, so reads go through
 * FileReader, which checks them against the file's length. A malformed file gives
 * kErrorBadExeFormat; a well-formed one without a usable record gives kErrorResourceTypeNotFound.
 */
#include "platform/system/version_resource.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace tvlx::platform {
namespace {

constexpr char kSectionName[] = ".tvlx_version";
// Caps the allocation for section names, whose size is taken from the file.
constexpr uint64_t kMaxNameTable = 1u << 20;

class FileReader {
 public:
  explicit FileReader(const std::string& path) : in_(path, std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      size_ = static_cast<uint64_t>(in_.tellg());
    }
  }
  bool is_open() const { return static_cast<bool>(in_); }

  // Reads exactly n bytes at offset, refusing any range outside the file.
  bool read(uint64_t offset, void* out, uint64_t n) {
    // Compares by subtraction because offset + n could wrap around in 64 bits and pass. With size_
    // 100 and offset 90, n may be at most 10.
    if (offset > size_ || n > size_ - offset) return false;
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<uint64_t>(in_.gcount()) == n;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

VersionRecordResult fail(uint32_t error) { return {std::nullopt, error}; }

}  // namespace

VersionRecordResult read_version_record(const std::string& path) {
  FileReader file(path);
  if (!file.is_open()) return fail(kErrorFileNotFound);

  Elf64_Ehdr eh;
  if (!file.read(0, &eh, sizeof(eh)) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    return fail(kErrorBadExeFormat);
  }
  if (eh.e_shoff == 0 || eh.e_shnum == 0) return fail(kErrorResourceTypeNotFound);
  // The table is read straight into an array of Elf64_Shdr, so the entry size must match exactly,
  // and e_shstrndx must be a valid index into that array.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum) {
    return fail(kErrorBadExeFormat);
  }

  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!file.read(eh.e_shoff, sections.data(), sizeof(Elf64_Shdr) * sections.size())) {
    return fail(kErrorBadExeFormat);
  }
  const Elf64_Shdr& names_hdr = sections[eh.e_shstrndx];
  if (names_hdr.sh_size == 0 || names_hdr.sh_size > kMaxNameTable) return fail(kErrorBadExeFormat);
  std::vector<char> names(names_hdr.sh_size);
  if (!file.read(names_hdr.sh_offset, names.data(), names.size())) return fail(kErrorBadExeFormat);
  // Guarantees that strcmp below stops inside the buffer, even if the last name in the file has no
  // terminator.
  names.back() = '\0';

  for (const Elf64_Shdr& s : sections) {
    if (s.sh_name >= names.size() || std::strcmp(&names[s.sh_name], kSectionName) != 0) continue;
    // A SHT_NOBITS section occupies no bytes in the file, so there would be nothing to read at its
    // offset. A longer section is accepted and only its first 52 bytes are used.
    if (s.sh_type == SHT_NOBITS || s.sh_size < sizeof(FixedFileInfo)) break;
    FixedFileInfo info;
    if (!file.read(s.sh_offset, &info, sizeof(info))) return fail(kErrorBadExeFormat);
    if (info.signature != kVersionSignature) break;
    return {info, 0};
  }
  return fail(kErrorResourceTypeNotFound);
}

}  // namespace tvlx::platform
