#include "bench/support/ffmpeg_cli.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/tablet_protocol/tablet_ids.h"
#include "server_core/stream/encoder_threads.h"
#include "server_core/stream/frame_convert.h"

extern char** environ;

namespace tvlx::bench {
namespace {

using Clock = std::chrono::steady_clock;

// How long ffmpeg may take beyond the duration to drain its input and exit.
constexpr auto kGrace = std::chrono::seconds(60);

// Each mode's encoder, the picture layout it takes, and the options the
// core's encoder sets for it (the low-delay flag and tuning included).
struct ModeEncoder {
  PictureFormat format = PictureFormat::none;
  std::vector<std::string> options;
};

ModeEncoder mode_encoder(uint32_t mode) {
  switch (mode) {
    case TVLX_ENCODE_MODE_MPEG2:
      return {PictureFormat::yuv420p, {"-c:v", "mpeg2video", "-flags", "+qscale+low_delay", "-qmin", "2", "-qmax", "2"}};
    case TVLX_ENCODE_MODE_MPEG4:
      return {PictureFormat::yuv420p,
              {"-c:v", "mpeg4", "-color_range", "pc", "-qmin", "4", "-qmax", "31", "-b:v", "10485760", "-maxrate",
               "31457280", "-profile:v", "0"}};
    case TVLX_ENCODE_MODE_X264:
      return {PictureFormat::nv12,
              {"-c:v", "libx264", "-crf", "23", "-preset", "ultrafast", "-profile:v", "main", "-tune", "zerolatency"}};
    default:
      return {};
  }
}

const char* format_name(PictureFormat format) { return format == PictureFormat::nv12 ? "nv12" : "yuv420p"; }

// The bytes of a converted picture that ffmpeg's raw input reads: the planes
// back to back, without the block's spare room.
size_t planes_size(uint32_t width, uint32_t height) {
  const size_t chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
  return size_t(width) * height + 2 * chroma;
}

// Kills the child's process group once the deadline passes, unless disarmed.
class Watchdog {
 public:
  Watchdog(pid_t group, Clock::time_point deadline)
      : thread_([this, group, deadline] {
          std::unique_lock lock(lock_);
          if (!changed_.wait_until(lock, deadline, [this] { return disarmed_; })) {
            killed_ = true;
            kill(-group, SIGKILL);
          }
        }) {}
  ~Watchdog() { disarm(); }
  // Returns whether it had to kill.
  bool disarm() {
    {
      std::lock_guard lock(lock_);
      disarmed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return killed_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool disarmed_ = false;
  bool killed_ = false;
  std::thread thread_;
};

}  // namespace

std::vector<std::string> ffmpeg_cli_arguments(uint32_t mode, uint32_t width, uint32_t height, uint32_t frame_rate) {
  const ModeEncoder encoder = mode_encoder(mode);
  if (encoder.format == PictureFormat::none) return {};
  const std::string rate = std::to_string(frame_rate);
  std::vector<std::string> args = {"-hide_banner", "-nostats", "-loglevel", "error",
                                   "-f", "rawvideo", "-pix_fmt", format_name(encoder.format),
                                   "-s", std::to_string(width) + "x" + std::to_string(height),
                                   "-r", rate, "-i", "pipe:0",
                                   "-threads", std::to_string(tvlx_encoder_thread_count()), "-g", rate, "-bf", "0"};
  args.insert(args.end(), encoder.options.begin(), encoder.options.end());
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

CommandLineRun ffmpeg_cli_encode(uint32_t mode, uint32_t width, uint32_t height, uint32_t frame_rate,
                                 const std::vector<std::vector<uint8_t>>& pictures,
                                 std::chrono::milliseconds duration) {
  CommandLineRun run;
  const auto args = ffmpeg_cli_arguments(mode, width, height, frame_rate);
  const size_t picture_size = size_t(width) * height * 4;
  EncodePicture converted;
  if (!args.empty() && !tvlx_encode_picture_allocate(converted, mode_encoder(mode).format, width, height)) {
    run.error = "the picture cannot be laid out for the encoder";
    return run;
  }
  const size_t converted_size = planes_size(width, height);
  if (args.empty() || pictures.empty()) {
    run.error = "no command-line encoder for this mode";
    return run;
  }
  for (const auto& p : pictures)
    if (p.size() != picture_size) {
      run.error = "a picture is not of the size";
      return run;
    }
  // A write to an ffmpeg that died fails with EPIPE instead of ending this program.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);

  int in[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    run.error = std::strerror(errno);
    return run;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    run.error = std::strerror(errno);
    close(in[0]);
    close(in[1]);
    return run;
  }
  fcntl(in[1], F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups per picture; a failure only costs speed

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);  // its own group, killed whole by the watchdog
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv{const_cast<char*>(TVLX_FFMPEG)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, TVLX_FFMPEG, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(err[1]);
  if (spawned != 0) {
    run.error = std::string("ffmpeg did not start: ") + std::strerror(spawned);
    close(in[1]);
    close(err[0]);
    return run;
  }
  Watchdog watchdog(pid, start + duration + kGrace);
  std::string errors;
  std::thread drain([fd = err[0], &errors] {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      errors.append(buffer, size_t(n));
      if (errors.size() > 4096) errors.erase(0, errors.size() - 4096);
    }
  });

  // Each picture is converted here, as the stream converts on the capture
  // thread while its encoder works on the one before.
  bool written = true;
  while (written && (run.frames < pictures.size() || Clock::now() - start < duration)) {
    const auto& picture = pictures[run.frames % pictures.size()];
    if (!tvlx_encode_picture_convert(picture.data(), width * 4, width, height, converted)) {
      run.error = "a picture could not be converted";
      break;
    }
    ssize_t n;
    do n = write(in[1], converted.block.data(), converted_size);
    while (n < 0 && errno == EINTR);
    // A blocking pipe takes the whole picture in one write unless the reader is gone.
    written = n == ssize_t(converted_size);
    if (written) ++run.frames;
  }
  close(in[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto end = Clock::now();
  const bool killed = watchdog.disarm();
  drain.join();
  close(err[0]);

  run.seconds = std::chrono::duration<double>(end - start).count();
  run.fps = run.seconds > 0 ? double(run.frames) / run.seconds : 0;
  if (!run.error.empty()) return run;  // a conversion failed
  if (killed) {
    run.error = "ffmpeg outlived its time and was killed";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.error = "ffmpeg failed (status " + std::to_string(status) + "): " + errors;
  } else if (!written) {
    run.error = "ffmpeg stopped reading its input: " + errors;
  } else {
    run.ok = true;
  }
  return run;
}

}  // namespace tvlx::bench
