#include "platform/crash/minidump_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

namespace tvlx::platform {
namespace {

constexpr size_t kContextSize = 1232;  // the x86-64 thread context record
constexpr size_t kMaxMapsBytes = 4u << 20;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;

struct Region {
  uint64_t start = 0, end = 0, offset = 0;
  std::string path;
};

// The dump under construction: appended pieces and their offsets.
class Blob {
 public:
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  template <typename T>
  void put(T value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof(value));
  }
  void put_bytes(const void* data, size_t n) { bytes_.append(static_cast<const char*>(data), n); }
  void zeros(size_t n) { bytes_.append(n, '\0'); }
  template <typename T>
  void patch(uint32_t at, T value) {
    std::memcpy(bytes_.data() + at, &value, sizeof(value));
  }
  void align(size_t to) { zeros((to - bytes_.size() % to) % to); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

std::string read_text(const std::string& path, size_t cap) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0 || text.size() + static_cast<size_t>(n) > cap) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// Where the process's argument and environment strings begin (field 48 of
// /proc/<pid>/stat); 0 when unknown. The stack copy stops there, so no
// secret of the environment leaves in a dump.
uint64_t argument_start(const std::string& proc) {
  const std::string stat = read_text(proc + "/stat", 8192);
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  size_t pos = paren + 2;  // field 3 on
  for (int field = 3; field < 48 && pos < stat.size(); ++field) {
    pos = stat.find(' ', pos);
    if (pos == std::string::npos) return 0;
    ++pos;
  }
  return std::strtoull(stat.c_str() + pos, nullptr, 10);
}

std::vector<Region> parse_maps(const std::string& maps) {
  std::vector<Region> regions;
  size_t pos = 0;
  while (pos < maps.size()) {
    size_t end = maps.find('\n', pos);
    if (end == std::string::npos) end = maps.size();
    const std::string line = maps.substr(pos, end - pos);
    pos = end + 1;
    Region r;
    char perms[8] = {};
    int path_at = 0;
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %7s %" SCNx64 " %*s %*s %n", &r.start,
                    &r.end, perms, &r.offset, &path_at) < 4 || r.end <= r.start) {
      continue;
    }
    if (path_at > 0 && static_cast<size_t>(path_at) < line.size()) r.path = line.substr(path_at);
    regions.push_back(std::move(r));
  }
  return regions;
}

// The thread context record with the general registers at their offsets.
std::string thread_context(const CrashContext& c) {
  std::string record(kContextSize, '\0');
  const auto put32 = [&record](size_t at, uint32_t v) { std::memcpy(&record[at], &v, 4); };
  const auto put64 = [&record](size_t at, uint64_t v) { std::memcpy(&record[at], &v, 8); };
  put32(0x30, 0x10000b);  // CONTEXT_AMD64 | CONTROL | INTEGER | SEGMENTS
  put32(0x44, static_cast<uint32_t>(c.registers[kRegEflags]));
  const int order[] = {kRegRax, kRegRcx, kRegRdx, kRegRbx, kRegRsp, kRegRbp, kRegRsi, kRegRdi,
                       kRegR8,  kRegR9,  kRegR10, kRegR11, kRegR12, kRegR13, kRegR14, kRegR15};
  for (size_t i = 0; i < 16; ++i) put64(0x78 + 8 * i, c.registers[order[i]]);
  put64(0xf8, c.registers[kRegRip]);
  return record;
}

// A MINIDUMP_STRING: byte length, UTF-16 characters, a terminator.
uint32_t put_string(Blob& blob, const std::string& text) {
  blob.align(4);
  const uint32_t at = blob.size();
  blob.put(static_cast<uint32_t>(text.size() * 2));
  for (unsigned char ch : text) blob.put(static_cast<uint16_t>(ch));  // paths here are ASCII in practice
  blob.put(static_cast<uint16_t>(0));
  return at;
}

}  // namespace

bool write_minidump(const std::string& path, const CrashContext& c) {
  const std::string proc = "/proc/" + std::to_string(c.pid);
  const std::string maps = read_text(proc + "/maps", kMaxMapsBytes);
  const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (maps.empty() || mem < 0) {
    if (mem >= 0) close(mem);
    return false;
  }
  const std::vector<Region> regions = parse_maps(maps);
  const uint64_t strings = argument_start(proc);

  // The stack from the stack pointer (less the red zone) to the end of its mapping.
  const uint64_t sp = c.registers[kRegRsp] >= 128 ? c.registers[kRegRsp] - 128 : 0;
  std::string stack;
  uint64_t stack_start = sp & ~uint64_t{15};
  for (const Region& r : regions) {
    if (stack_start >= r.start && stack_start < r.end) {
      uint64_t end = r.end;
      if (strings > stack_start && strings < end) end = strings;
      stack.resize(std::min<uint64_t>(end - stack_start, kMaxStackBytes));
      const ssize_t n = pread(mem, stack.data(), stack.size(), static_cast<off_t>(stack_start));
      stack.resize(n > 0 ? static_cast<size_t>(n) : 0);
      break;
    }
  }
  close(mem);

  // Modules: each mapped file, from its first mapping at offset 0 to its last mapping.
  struct Module {
    uint64_t base = 0, end = 0;
  };
  std::map<std::string, Module> modules;
  for (const Region& r : regions) {
    if (r.path.empty() || r.path[0] != '/') continue;
    auto [it, fresh] = modules.try_emplace(r.path, Module{r.start - std::min(r.offset, r.start), r.end});
    if (!fresh) {
      it->second.base = std::min(it->second.base, r.start - std::min(r.offset, r.start));
      it->second.end = std::max(it->second.end, r.end);
    }
  }

  constexpr uint32_t kStreams = 6;
  Blob blob;
  blob.put(kMinidumpSignature);
  blob.put(kMinidumpVersion);
  blob.put(kStreams);
  blob.put(uint32_t{32});  // directory right after the header
  blob.put(uint32_t{0});   // checksum
  blob.put(static_cast<uint32_t>(std::time(nullptr)));
  blob.put(uint64_t{0});  // flags: MiniDumpNormal
  const uint32_t directory = blob.size();
  blob.zeros(kStreams * 12);
  uint32_t slot = 0;
  const auto stream = [&blob, &slot, directory](uint32_t type, uint32_t at) {
    const uint32_t entry = directory + 12 * slot++;
    blob.patch(entry, type);
    blob.patch(entry + 4, blob.size() - at);
    blob.patch(entry + 8, at);
  };

  // The context and the stack bytes first, so the streams can point at them.
  blob.align(16);
  const uint32_t context_at = blob.size();
  blob.put_bytes(thread_context(c).data(), kContextSize);
  const uint32_t stack_at = blob.size();
  blob.put_bytes(stack.data(), stack.size());

  blob.align(4);
  uint32_t at = blob.size();
  blob.put(kArchitectureAmd64);
  blob.zeros(2 + 2);  // processor level, revision
  blob.put(static_cast<uint8_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  blob.put(static_cast<uint8_t>(1));  // workstation
  blob.zeros(12);                     // major, minor, build
  blob.put(kPlatformLinux);
  blob.zeros(4 + 2 + 2 + 24);  // service pack text, suite mask, reserved, cpu information
  stream(kStreamSystemInfo, at);

  at = blob.size();
  blob.put(c.tid);
  blob.put(uint32_t{0});
  blob.put(static_cast<uint32_t>(c.signal));  // exception code: the signal number
  blob.put(static_cast<uint32_t>(c.code));    // flags: si_code
  blob.put(uint64_t{0});                      // no nested record
  blob.put(c.fault_address);
  blob.put(uint32_t{0});  // parameter count
  blob.put(uint32_t{0});
  blob.zeros(15 * 8);
  blob.put(static_cast<uint32_t>(kContextSize));
  blob.put(context_at);
  stream(kStreamException, at);

  at = blob.size();
  blob.put(uint32_t{1});
  blob.put(c.tid);
  blob.zeros(4 + 4 + 4 + 8);  // suspend count, priority class, priority, environment block
  blob.put(stack_start);
  blob.put(static_cast<uint32_t>(stack.size()));
  blob.put(stack_at);
  blob.put(static_cast<uint32_t>(kContextSize));
  blob.put(context_at);
  stream(kStreamThreadList, at);

  at = blob.size();
  blob.put(uint32_t{1});
  blob.put(stack_start);
  blob.put(static_cast<uint32_t>(stack.size()));
  blob.put(stack_at);
  stream(kStreamMemoryList, at);

  // Module names go after the list; their offsets are patched in.
  at = blob.size();
  blob.put(static_cast<uint32_t>(modules.size()));
  std::vector<uint32_t> name_fields;
  for (const auto& [name, m] : modules) {
    blob.put(m.base);
    blob.put(static_cast<uint32_t>(m.end - m.base));
    blob.zeros(4 + 4);  // checksum, time stamp
    name_fields.push_back(blob.size());
    blob.put(uint32_t{0});
    blob.zeros(52 + 8 + 8 + 8 + 8);  // version record, CodeView and misc records, reserved
  }
  const uint32_t list_end = blob.size();
  size_t i = 0;
  for (const auto& entry : modules) blob.patch(name_fields[i++], put_string(blob, entry.first));
  {
    const uint32_t entry = directory + 12 * slot++;
    blob.patch(entry, kStreamModuleList);
    blob.patch(entry + 4, list_end - at);
    blob.patch(entry + 8, at);
  }

  at = blob.size();
  blob.put_bytes(maps.data(), maps.size());
  stream(kStreamLinuxMaps, at);

  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return false;
  const std::string& bytes = blob.bytes();
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(out, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool ok = written == bytes.size() && fsync(out) == 0;
  close(out);
  if (!ok) unlink(path.c_str());
  return ok;
}

}  // namespace tvlx::platform
