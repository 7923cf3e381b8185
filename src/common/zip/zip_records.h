// The byte layout of a zip archive as this writer produces it: local header,
// central directory record and end record, each with the extended-timestamp
// extra field where it has one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tvlx::zip {

// The records are written as they lie in memory.
static_assert(std::endian::native == std::endian::little);

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralRecordSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint16_t kVersionMadeBy = 0x0B17;  // NTFS host, format 2.3
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kMethodStore = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kFlagsDeflateMaximum = 2;  // bits 1-2: maximum compression
constexpr uint16_t kExtendedTimestampTag = 0x5455;
constexpr uint8_t kTimestampFlags = 7;  // modification, access, creation
constexpr size_t kMaxEntries = 0xFFFF;
constexpr uint64_t kMaxOffset = 0xFFFFFFFF;

#pragma pack(push, 1)
// The fields both headers share, in the same order.
struct EntryFields {
  uint16_t version_needed;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc32;
  uint32_t compressed_size;
  uint32_t uncompressed_size;
  uint16_t name_length;
  uint16_t extra_length;
};
static_assert(sizeof(EntryFields) == 26);

struct LocalFileHeader {
  uint32_t signature;
  EntryFields fields;
};
static_assert(sizeof(LocalFileHeader) == 30);
static_assert(offsetof(LocalFileHeader, fields) + offsetof(EntryFields, time) == 10);
static_assert(offsetof(LocalFileHeader, fields) + offsetof(EntryFields, crc32) == 14);
static_assert(offsetof(LocalFileHeader, fields) + offsetof(EntryFields, name_length) == 26);

// Local headers carry all three times; central records only the modification.
struct LocalTimestampExtra {
  uint16_t tag;
  uint16_t size;
  uint8_t flags;
  uint32_t modified;
  uint32_t accessed;
  uint32_t created;
};
static_assert(sizeof(LocalTimestampExtra) == 17);
static_assert(offsetof(LocalTimestampExtra, modified) == 5);

struct CentralTimestampExtra {
  uint16_t tag;
  uint16_t size;
  uint8_t flags;
  uint32_t modified;
};
static_assert(sizeof(CentralTimestampExtra) == 9);

struct CentralDirectoryRecord {
  uint32_t signature;
  uint16_t version_made_by;
  EntryFields fields;
  uint16_t comment_length;
  uint16_t disk_number;
  uint16_t internal_attributes;
  uint32_t external_attributes;
  uint32_t local_header_offset;
};
static_assert(sizeof(CentralDirectoryRecord) == 46);
static_assert(offsetof(CentralDirectoryRecord, fields) + offsetof(EntryFields, crc32) == 16);
static_assert(offsetof(CentralDirectoryRecord, fields) + offsetof(EntryFields, extra_length) == 30);
static_assert(offsetof(CentralDirectoryRecord, external_attributes) == 38);
static_assert(offsetof(CentralDirectoryRecord, local_header_offset) == 42);

struct EndOfCentralDirectory {
  uint32_t signature;
  uint16_t disk_number;
  uint16_t directory_disk;
  uint16_t entries_on_disk;
  uint16_t entries_total;
  uint32_t directory_size;
  uint32_t directory_offset;
  uint16_t comment_length;
};
static_assert(sizeof(EndOfCentralDirectory) == 22);
static_assert(offsetof(EndOfCentralDirectory, directory_size) == 12);
static_assert(offsetof(EndOfCentralDirectory, directory_offset) == 16);
#pragma pack(pop)

// One entry as both of its headers describe it.
struct ZipEntry {
  std::string name;  // UTF-8, '/' separators
  uint16_t flags = 0;
  uint16_t method = kMethodStore;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t external_attributes = 0;
  uint32_t local_header_offset = 0;
  uint32_t modified = 0;  // Unix times of the timestamp extras
  uint32_t accessed = 0;
  uint32_t created = 0;
};

std::string local_header_bytes(const ZipEntry& entry);
std::string central_record_bytes(const ZipEntry& entry);
std::string end_record_bytes(uint16_t entry_count, uint32_t directory_size,
                             uint32_t directory_offset);

}  // namespace tvlx::zip
