// Downloads for the update check, with libcurl: https only (plain http to
// the loopback host when a test setting allows it), redirects only to
// https, a size cap, a low-speed limit, and an abort that a shut-down can
// call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tvlx::agent {

struct DownloadLimits {
  uint64_t max_bytes = 1u << 20;
  long connect_timeout_seconds = 15;
  long low_speed_bytes_per_second = 512;  // slower than this ...
  long low_speed_seconds = 30;            // ... for this long ends the transfer
  bool allow_loopback_http = false;
  std::string ca_file;  // empty: the system's CA store
};

enum class DownloadError { None, BadAddress, Transfer, TooLarge, Aborted, File };

class Downloader {
 public:
  explicit Downloader(DownloadLimits limits) : limits_(std::move(limits)) {}

  // The whole body into memory.
  DownloadError fetch(const std::string& url, std::string& body);
  // Into a new file (never replacing one); a partial file stays on failure.
  DownloadError fetch_to_file(const std::string& url, const std::string& path);
  // Ends the transfer in progress and every later one.
  void abort() { aborted_ = true; }

  // Whether the address may be fetched at all.
  static bool allowed_address(const std::string& url, bool allow_loopback_http);

 private:
  DownloadError transfer(const std::string& url, void* sink, size_t (*write)(char*, size_t, size_t, void*));

  DownloadLimits limits_;
  std::atomic<bool> aborted_{false};
};

}  // namespace tvlx::agent
