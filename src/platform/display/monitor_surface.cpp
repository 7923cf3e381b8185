/*
 * Shares one monitor's pixels between a writer and its readers through a mapped file, with a
 * sequence counter in place of a lock. The writer sizes and maps the file, fills in the header and
 * stores the magic last; the reader maps it read-only and refuses it unless the magic and the
 * sizes agree. After that the two meet only in the mapping: begin and end step the sequence around
 * the drawing, and read_newer keeps a copy only if the sequence stood still meanwhile. Calls to
 * begin and end must strictly alternate, because parity is the one sign of a drawing in progress.
 */
#include "platform/display/monitor_surface.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace tvlx::platform {
namespace {

constexpr int kReadTries = 100;

std::atomic_ref<uint64_t> sequence_of(void* map) {
  return std::atomic_ref<uint64_t>(static_cast<MonitorSurfaceHeader*>(map)->sequence);
}

std::atomic_ref<uint64_t> retired_of(void* map) {
  return std::atomic_ref<uint64_t>(static_cast<MonitorSurfaceHeader*>(map)->retired);
}

// Header plus four bytes per pixel: 1920 x 1080 gives 32 + 8294400 = 8294432 bytes. Writer and
// reader both size the mapping by this, so a layout change has to reach both.
size_t surface_size(uint32_t width, uint32_t height) {
  return sizeof(MonitorSurfaceHeader) + size_t{width} * height * 4;
}

}  // namespace

std::string monitor_surface_path(const std::string& root, uint32_t monitor_id) {
  return root + "/surfaces/" + std::to_string(monitor_id);
}

std::unique_ptr<MonitorSurfaceWriter> MonitorSurfaceWriter::create(const std::string& path, uint32_t width,
                                                                   uint32_t height) {
  if (width == 0 || height == 0 || width > kMonitorSurfaceMaxSide || height > kMonitorSurfaceMaxSide) return nullptr;
  const size_t size = surface_size(width, height);
  // A new file each time: a reader still mapping an old one keeps its own.
  unlink(path.c_str());
  // O_EXCL makes the call fail if the name reappeared after the unlink, instead of sharing a file
  // someone else made. Mode 0600 fits the reader, which accepts only files of its own user.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  void* map = MAP_FAILED;
  // If the resize fails, map keeps MAP_FAILED, so the single check below covers both failures. The
  // bytes ftruncate adds read as zero.
  if (ftruncate(fd, static_cast<off_t>(size)) == 0)
    map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) {
    unlink(path.c_str());
    return nullptr;
  }
  std::unique_ptr<MonitorSurfaceWriter> writer(new MonitorSurfaceWriter);
  writer->path_ = path;
  writer->map_ = map;
  writer->size_ = size;
  writer->width_ = width;
  writer->height_ = height;
  auto* header = static_cast<MonitorSurfaceHeader*>(map);
  header->width = width;
  header->height = height;
  header->stride = width * 4;
  // Zero means no picture yet; read_newer treats it like a drawing in progress.
  sequence_of(map).store(0, std::memory_order_release);
  retired_of(map).store(0, std::memory_order_release);
  std::atomic_ref<uint32_t>(header->magic).store(kMonitorSurfaceMagic, std::memory_order_release);
  return writer;
}

// Retired is set while the map still exists, so readers holding the old file learn of it. The
// unlink goes by name: destroy the old writer before creating another for the same path.
MonitorSurfaceWriter::~MonitorSurfaceWriter() {
  retired_of(map_).store(1, std::memory_order_release);
  munmap(map_, size_);
  unlink(path_.c_str());
}

uint8_t* MonitorSurfaceWriter::begin() {
  sequence_of(map_).fetch_add(1, std::memory_order_acq_rel);
  // Keeps the pixel writes that follow from becoming visible ahead of the odd sequence. Without it
  // a reader could copy new pixels and still find the old even number.
  std::atomic_thread_fence(std::memory_order_release);
  return static_cast<uint8_t*>(map_) + sizeof(MonitorSurfaceHeader);
}

// The release order publishes the pixels before the even number. For the third picture the
// sequence goes 4, 5 in begin, 6 here.
void MonitorSurfaceWriter::end() { sequence_of(map_).fetch_add(1, std::memory_order_release); }

// Halving drops the odd step, so a picture still being drawn is not counted: 5 gives 2, 6 gives 3.
uint64_t MonitorSurfaceWriter::pictures() const { return sequence_of(map_).load(std::memory_order_acquire) / 2; }

std::unique_ptr<MonitorSurfaceReader> MonitorSurfaceReader::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* map = MAP_FAILED;
  // The size must cover the header before any field is read, since touching mapped pages past the
  // end of the file raises SIGBUS.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      static_cast<size_t>(st.st_size) >= sizeof(MonitorSurfaceHeader))
    map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return nullptr;
  // The reader owns the mapping from here on, so the refusal below unmaps it through the
  // destructor.
  std::unique_ptr<MonitorSurfaceReader> reader(new MonitorSurfaceReader);
  reader->map_ = map;
  reader->size_ = static_cast<size_t>(st.st_size);
  auto* header = static_cast<MonitorSurfaceHeader*>(map);
  // Read once into locals, so the values checked are the values kept, even if the header changes
  // later.
  const uint32_t width = header->width;
  const uint32_t height = header->height;
  // The last test compares the claimed size with the mapped size; it is what keeps the copy in
  // read_newer inside the mapping.
  if (std::atomic_ref<uint32_t>(header->magic).load(std::memory_order_acquire) != kMonitorSurfaceMagic ||
      width == 0 || height == 0 || width > kMonitorSurfaceMaxSide || height > kMonitorSurfaceMaxSide ||
      header->stride != width * 4 || surface_size(width, height) > reader->size_)
    return nullptr;
  reader->width_ = width;
  reader->height_ = height;
  return reader;
}

bool MonitorSurfaceReader::retired() const {
  return retired_of(const_cast<void*>(map_)).load(std::memory_order_acquire) != 0;
}

MonitorSurfaceReader::~MonitorSurfaceReader() { munmap(const_cast<void*>(map_), size_); }

void MonitorSurfaceReader::read_newer(uint64_t last, std::vector<uint8_t>& pixels, uint64_t& number, bool& changed) {
  changed = false;
  // Read-only memory: loads only, through a non-const view atomic_ref needs.
  auto sequence = sequence_of(const_cast<void*>(map_));
  const auto* source = static_cast<const uint8_t*>(map_) + sizeof(MonitorSurfaceHeader);
  // The buffer is resized before it is known whether a new picture exists, and a discarded copy
  // stays in it. Callers may use the pixels only when changed is true.
  pixels.resize(size_t{width_} * height_ * 4);
  for (int i = 0; i < kReadTries; ++i) {
    const uint64_t before = sequence.load(std::memory_order_acquire);
    if (before == 0 || before % 2 != 0) {
      std::this_thread::yield();
      continue;
    }
    if (before / 2 == last) return;
    std::memcpy(pixels.data(), source, pixels.size());
    // Keeps the second load of the sequence after the copy. If it was 6 before and is 7 now, the
    // copy may mix two pictures and is dropped; if it is still 6, this is picture 3.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(std::memory_order_relaxed) != before) continue;
    number = before / 2;
    changed = true;
    return;
  }
  // A picture still being drawn is not ready yet, as a frame pool with no
  // new frame: the next grab takes it.
}

}  // namespace tvlx::platform
