/*
 * Seals and opens byte vectors with AES-256-GCM under one key file per user. Both directions get
 * the key from user_key, which reads the file on each call and creates it when it is missing. The
 * version byte, nonce and tag add 29 bytes to the data. If the key file is lost, blobs sealed
 * under it can no longer be opened.
 */
#include "platform/security/data_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>

#include "platform/files/known_folders.h"
#include "platform/security/random.h"

namespace tvlx::platform {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr uint8_t kBlobVersion = 1;
constexpr char kFolder[] = "/tvlx-protect";
constexpr char kKeyFile[] = "/user.key";
// Binds the blob to its purpose; not a secret.
constexpr unsigned char kAad[] = {'t', 'v', 'l', 'x', '-', 'd', 'p', '1'};

using Key = std::array<uint8_t, kKeySize>;

// Only a folder or file of this user that nobody else can read or write.
bool private_to_user(const struct stat& st) {
  // The mask covers the group and other bits: 0600 and 0700 pass, while 0640 leaves 040 and fails.
  return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<Key> read_key(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  Key key{};
  // The checks use the open descriptor, so they describe the very file that is read even if the
  // path is replaced meanwhile.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && private_to_user(st) &&
                  st.st_size == static_cast<off_t>(kKeySize) &&
                  ::read(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  ::close(fd);
  if (!ok) return std::nullopt;
  return key;
}

// Writes a new key under a temporary name and links it into place, so two
// processes racing to create it end up sharing one.
bool create_key(const std::string& folder, const std::string& path) {
  Key key{};
  if (!random_bytes(key.data(), key.size())) return false;
  const std::string temp = folder + "/.user.key." + std::to_string(getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The key is complete and synced before it gets its final name, so a reader never finds a partly
  // written one there.
  const bool written =
      ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // link does not overwrite, as rename would. EEXIST means another process placed its key first;
  // that counts as success and ours is discarded, so blobs already sealed under the first key stay
  // readable.
  const bool linked = written && (::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
  ::unlink(temp.c_str());
  return linked;
}

std::optional<Key> user_key() {
  const auto base = known_folder_path(KnownFolder::RoamingAppData);
  if (!base) return std::nullopt;
  create_directories(*base);
  const std::string folder = *base + kFolder;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the folder's place is refused.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !private_to_user(st)) {
    return std::nullopt;
  }
  const std::string path = folder + kKeyFile;
  if (auto key = read_key(path)) return key;
  if (errno != ENOENT || !create_key(folder, path)) return std::nullopt;
  // Read back rather than returned from create_key, because the key in place may be another
  // process's.
  return read_key(path);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

std::optional<std::vector<uint8_t>> protect_data(const std::vector<uint8_t>& data) {
  const auto key = user_key();
  if (!key) return std::nullopt;
  // Five data bytes give 1 + 12 + 5 + 16 = 34; GCM ciphertext is as long as its plaintext.
  std::vector<uint8_t> blob(1 + kNonceSize + data.size() + kTagSize);
  blob[0] = kBlobVersion;
  uint8_t* nonce = blob.data() + 1;
  uint8_t* out = nonce + kNonceSize;
  // Each blob needs a fresh nonce, since GCM loses its protection when one repeats under the same
  // key.
  if (!random_bytes(nonce, kNonceSize)) return std::nullopt;
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The null output marks kAad as authenticated only: the tag covers it but the blob does not
  // contain it. The tag can be fetched only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, kAad, sizeof(kAad)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &len, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + data.size()) != 1) {
    return std::nullopt;
  }
  return blob;
}

std::optional<std::vector<uint8_t>> unprotect_data(const std::vector<uint8_t>& blob) {
  // The shortest valid blob is 29 bytes, an empty plaintext; the check also keeps the size
  // subtraction below from wrapping.
  if (blob.size() < 1 + kNonceSize + kTagSize || blob[0] != kBlobVersion) return std::nullopt;
  const auto key = user_key();
  if (!key) return std::nullopt;
  const uint8_t* nonce = blob.data() + 1;
  const uint8_t* in = nonce + kNonceSize;
  const size_t size = blob.size() - 1 - kNonceSize - kTagSize;
  std::vector<uint8_t> data(size);
  std::array<uint8_t, kTagSize> tag{};
  std::copy(in + size, in + size + kTagSize, tag.begin());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The update writes plaintext before anything is verified. The final step compares the tag, so
  // it must be set before, and data leaves this function only when that step succeeds.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, kAad, sizeof(kAad)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), data.data(), &len, in, static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), data.data() + len, &len) != 1) {
    return std::nullopt;
  }
  return data;
}

}  // namespace tvlx::platform
