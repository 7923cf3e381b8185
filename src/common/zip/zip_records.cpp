/*
 * Serialises a ZipEntry, and finally the archive's totals, into the bytes of the zip records. Both
 * header builders take their common fields from entry_fields, so a local header and its central
 * record agree as long as the entry does not change between the two calls. The functions only
 * return strings; writing them at the right offsets is up to the caller.
 */
#include "common/zip/zip_records.h"

namespace tvlx::zip {
namespace {

template <typename Record>
void append(std::string& out, const Record& record) {
  out.append(reinterpret_cast<const char*>(&record), sizeof(record));
}

// The extra length is a parameter because the two headers carry different extras, 17 bytes locally
// and 9 centrally. The name length is narrowed to 16 bits unchecked, so the name must stay below
// 64 KiB.
EntryFields entry_fields(const ZipEntry& entry, uint16_t extra_length) {
  EntryFields fields{};
  fields.version_needed = kVersionNeeded;
  fields.flags = entry.flags;
  fields.method = entry.method;
  fields.time = entry.dos_time;
  fields.date = entry.dos_date;
  fields.crc32 = entry.crc32;
  fields.compressed_size = entry.compressed_size;
  fields.uncompressed_size = entry.uncompressed_size;
  fields.name_length = static_cast<uint16_t>(entry.name.size());
  fields.extra_length = extra_length;
  return fields;
}

// A header record, the name, then its extra field.
template <typename Record, typename Extra>
std::string with_name_and_extra(const Record& record, const std::string& name, const Extra& extra) {
  std::string out;
  append(out, record);
  out += name;
  append(out, extra);
  return out;
}

}  // namespace

// The length depends on the name alone: 30 + 5 + 17 = 52 bytes for a five-byte name. A header
// rebuilt with other sizes or CRC therefore covers exactly the same bytes.
std::string local_header_bytes(const ZipEntry& entry) {
  const LocalFileHeader header{kLocalHeaderSignature,
                               entry_fields(entry, sizeof(LocalTimestampExtra))};
  const LocalTimestampExtra extra{kExtendedTimestampTag, sizeof(LocalTimestampExtra) - 4,
                                  kTimestampFlags,       entry.modified,
                                  entry.accessed,        entry.created};
  return with_name_and_extra(header, entry.name, extra);
}

std::string central_record_bytes(const ZipEntry& entry) {
  CentralDirectoryRecord record{};
  record.signature = kCentralRecordSignature;
  record.version_made_by = kVersionMadeBy;
  record.fields = entry_fields(entry, sizeof(CentralTimestampExtra));
  record.external_attributes = entry.external_attributes;
  record.local_header_offset = entry.local_header_offset;
  // The size field counts what follows it; the flags still announce all three
  // times, as the local header carries them.
  const CentralTimestampExtra extra{kExtendedTimestampTag, sizeof(CentralTimestampExtra) - 4,
                                    kTimestampFlags, entry.modified};
  return with_name_and_extra(record, entry.name, extra);
}

std::string end_record_bytes(uint16_t entry_count, uint32_t directory_size,
                             uint32_t directory_offset) {
  // Zeroed fields stand for a single-disk archive without a comment.
  EndOfCentralDirectory end{};
  end.signature = kEndRecordSignature;
  end.entries_on_disk = entry_count;
  end.entries_total = entry_count;
  end.directory_size = directory_size;
  end.directory_offset = directory_offset;
  std::string out;
  append(out, end);
  return out;
}

}  // namespace tvlx::zip
