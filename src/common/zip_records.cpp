/*
 * Builds the three kinds of zip record as byte strings from a ZipEntry or the archive's totals.
 * Each builder fills a zeroed record, and append copies its memory unchanged, so the struct layout
 * is the file format. The two header builders set their common fields separately, so a change to
 * one of these fields has to be made in both.
 */
#include "common/zip_records.h"

namespace tvlx::zip {
namespace {

// The record must be packed and free of pointers, since any padding would land in the archive too.
template <typename Record>
void append(std::string& out, const Record& record) {
  out.append(reinterpret_cast<const char*>(&record), sizeof(record));
}

}  // namespace

std::string local_header_bytes(const ZipEntry& entry) {
  LocalFileHeader header{};
  header.signature = kLocalHeaderSignature;
  header.version_needed = kVersionNeeded;
  header.flags = entry.flags;
  header.method = entry.method;
  header.time = entry.dos_time;
  header.date = entry.dos_date;
  header.crc32 = entry.crc32;
  header.compressed_size = entry.compressed_size;
  header.uncompressed_size = entry.uncompressed_size;
  // Counts UTF-8 bytes, not characters, and is narrowed without a check: the name must be at most
  // 65535 bytes long.
  header.name_length = static_cast<uint16_t>(entry.name.size());
  header.extra_length = sizeof(LocalTimestampExtra);
  // The extra's size leaves out its own tag and size fields, four bytes together.
  const LocalTimestampExtra extra{kExtendedTimestampTag, sizeof(LocalTimestampExtra) - 4,
                                  kTimestampFlags, entry.modified, entry.accessed,
                                  entry.created};
  std::string out;
  append(out, header);
  // The name has to come straight after the fixed part and before the extra: readers find the
  // extra by skipping name_length bytes.
  out += entry.name;
  append(out, extra);
  return out;
}

std::string central_record_bytes(const ZipEntry& entry) {
  CentralDirectoryRecord record{};
  record.signature = kCentralRecordSignature;
  record.version_made_by = kVersionMadeBy;
  record.version_needed = kVersionNeeded;
  record.flags = entry.flags;
  record.method = entry.method;
  record.time = entry.dos_time;
  record.date = entry.dos_date;
  record.crc32 = entry.crc32;
  record.compressed_size = entry.compressed_size;
  record.uncompressed_size = entry.uncompressed_size;
  record.name_length = static_cast<uint16_t>(entry.name.size());
  // Set from the central extra, which is shorter than the local one; using the local size here
  // would make a reader misplace the next record.
  record.extra_length = sizeof(CentralTimestampExtra);
  record.external_attributes = entry.external_attributes;
  record.local_header_offset = entry.local_header_offset;
  // The size field counts what follows it; the flags still announce all three
  // times, as the local header carries them.
  const CentralTimestampExtra extra{kExtendedTimestampTag, sizeof(CentralTimestampExtra) - 4,
                                    kTimestampFlags, entry.modified};
  std::string out;
  append(out, record);
  out += entry.name;
  append(out, extra);
  return out;
}

std::string end_record_bytes(uint16_t entry_count, uint32_t directory_size,
                             uint32_t directory_offset) {
  EndOfCentralDirectory end{};
  end.signature = kEndRecordSignature;
  // Both counts are equal because the archive is never split over several disks.
  end.entries_on_disk = entry_count;
  end.entries_total = entry_count;
  end.directory_size = directory_size;
  end.directory_offset = directory_offset;
  std::string out;
  append(out, end);
  return out;
}

}  // namespace tvlx::zip
