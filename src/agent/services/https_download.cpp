/*
 * Fetches one address with libcurl, into a string or a new file. Both fetch functions set up a
 * Sink with the target and the size cap, and transfer configures a fresh handle and runs it on the
 * calling thread. During the run libcurl calls write_sink for the data and progress for the abort
 * flag. The flags left in the Sink then help turn libcurl's result into a DownloadError. The abort
 * flag is not reset, so an aborted Downloader stays unusable.
 */
#include "agent/services/https_download.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "common/text/text.h"

namespace tvlx::agent {
namespace {

// Either body or file is set. The two flags keep the reason why write_sink stopped, since libcurl
// itself reports just a write error.
struct Sink {
  std::string* body = nullptr;
  std::FILE* file = nullptr;
  uint64_t received = 0;
  uint64_t max_bytes = 0;
  bool too_large = false;
  bool write_failed = false;
};

size_t write_sink(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // Tested before anything is stored, and the cap itself is allowed: with max_bytes 100 and 90
  // received, a block of 10 passes and one of 11 ends the transfer.
  if (sink->received + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->received += n;
  if (sink->body != nullptr) {
    sink->body->append(data, n);
  } else if (std::fwrite(data, 1, n, sink->file) != n) {
    sink->write_failed = true;
    return 0;
  }
  return n;
}

// A result other than 0 makes libcurl end the transfer.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

// The whole host is compared, so a longer name that merely begins with "localhost" fails. libcurl
// returns an IPv6 host in its brackets, hence "[::1]".
bool Downloader::allowed_address(const std::string& url, bool allow_loopback_http) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  const std::string s = scheme != nullptr ? tvlx::text::ascii_lower(std::string(scheme)) : "";
  const std::string h = host != nullptr ? tvlx::text::ascii_lower(std::string(host)) : "";
  curl_free(scheme);
  curl_free(host);
  if (s == "https") return !h.empty();
  return allow_loopback_http && s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]");
}

// `user` has to point to a Sink whatever `write` is, because it is read as one after the run.
DownloadError Downloader::transfer(const std::string& url, void* user,
                                   size_t (*write)(char*, size_t, size_t, void*)) {
  if (aborted_) return DownloadError::Aborted;
  if (!allowed_address(url, limits_.allow_loopback_http)) return DownloadError::BadAddress;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return DownloadError::Transfer;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, limits_.allow_loopback_http ? "https,http" : "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Turns HTTP statuses from 400 up into errors; otherwise the server's error page would arrive as
  // the download.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, limits_.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits_.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits_.low_speed_bytes_per_second);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.low_speed_seconds);
  // Refuses a file at once when the server announces its size; the count in write_sink covers the
  // rest.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.max_bytes));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, user);
  // Progress calls are off by default, and without them abort() could not reach a running
  // transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &aborted_);
  const CURLcode result = curl_easy_perform(c);
  const auto* sink = static_cast<const Sink*>(user);
  if (result == CURLE_OK) return DownloadError::None;
  // Asked before the other causes, so a transfer that fails after abort() is reported as Aborted.
  if (aborted_) return DownloadError::Aborted;
  if (sink->too_large || result == CURLE_FILESIZE_EXCEEDED) return DownloadError::TooLarge;
  if (sink->write_failed) return DownloadError::File;
  return DownloadError::Transfer;
}

DownloadError Downloader::fetch(const std::string& url, std::string& body) {
  body.clear();
  Sink sink;
  sink.body = &body;
  sink.max_bytes = limits_.max_bytes;
  const DownloadError error = transfer(url, &sink, write_sink);
  if (error != DownloadError::None) body.clear();
  return error;
}

DownloadError Downloader::fetch_to_file(const std::string& url, const std::string& path) {
  // Both tests are repeated in transfer; made here first, they keep a refused request from leaving
  // an empty file behind.
  if (aborted_) return DownloadError::Aborted;
  if (!allowed_address(url, limits_.allow_loopback_http)) return DownloadError::BadAddress;
  // The "x" makes the open fail when the file already exists.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (file == nullptr) return DownloadError::File;
  Sink sink;
  sink.file = file;
  sink.max_bytes = limits_.max_bytes;
  DownloadError error = transfer(url, &sink, write_sink);
  // The close writes out buffered data, so a full disk may show only here. An earlier error is
  // kept.
  if (std::fclose(file) != 0 && error == DownloadError::None) error = DownloadError::File;
  return error;
}

}  // namespace tvlx::agent
