// A tablet that falls behind: pictures that find more than one earlier
// frame still on its way are dropped before the encoder, not queued, and
// the stream goes on from the newest picture once the tablet caught up.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "server_core/connection/client_context.h"
#include "server_core/connection/client_target.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/connection/socket.h"
#include "server_core/stream/frame_convert.h"
#include "server_core/stream/stream_pipeline.h"
#include "server_core/stream/tablet_sink.h"
#include "server_core/transport/adb/adb_commands.h"

namespace {

constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 16;
constexpr size_t kMessageHeader = 30;  // message header and frame data header before the packet

// Encodes each picture as one byte: the luma of its first pixel, which
// tells the pictures apart.
class LumaEncoder : public VideoEncoder {
 public:
  int open(const EncoderSettings&) override { return 0; }
  int push(const EncodePicture& picture, std::vector<uint8_t>& packet) override {
    packet.assign(1, picture.planes[0][0]);
    return TVLX_ENCODE_PACKET_READY;
  }
  void close() override {}
  PictureFormat format() const override { return PictureFormat::yuv420p; }
  uint16_t codec_kind() const override { return 2; }
  EncodeFailure last_failure() const override { return EncodeFailure::none; }
};

// The tablet's end: records the messages and reports the backlog the test
// sets; every question about it is counted.
class SlowTabletSink : public FrameSink {
 public:
  int send(const uint8_t* message, size_t size) override {
    {
      std::lock_guard lock(lock_);
      messages_.emplace_back(message, message + size);
    }
    changed_.notify_all();
    return int(size);
  }
  size_t backlog() override {
    size_t queued = 0;
    {
      std::lock_guard lock(lock_);
      ++asked_;
      queued = backlog_;
    }
    changed_.notify_all();
    return queued;
  }
  void set_backlog(size_t bytes) {
    std::lock_guard lock(lock_);
    backlog_ = bytes;
  }
  bool wait_asked(size_t count) { return wait([&] { return asked_ >= count; }); }
  bool wait_messages(size_t count) { return wait([&] { return messages_.size() >= count; }); }
  size_t asked() {
    std::lock_guard lock(lock_);
    return asked_;
  }
  std::vector<std::vector<uint8_t>> messages() {
    std::lock_guard lock(lock_);
    return messages_;
  }

 private:
  template <typename Done>
  bool wait(Done done) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(20), done);
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::vector<uint8_t>> messages_;
  size_t backlog_ = 0;
  size_t asked_ = 0;
};

std::vector<uint8_t> grey(uint8_t level) { return std::vector<uint8_t>(size_t{kWidth} * kHeight * 4, level); }

// The luma the converter gives a grey picture: the byte its frame carries.
uint8_t luma_of(uint8_t level) {
  EncodePicture picture;
  EXPECT_TRUE(tvlx_encode_picture_allocate(picture, PictureFormat::yuv420p, kWidth, kHeight));
  EXPECT_TRUE(tvlx_encode_picture_convert(grey(level).data(), kWidth * 4, kWidth, kHeight, picture));
  return picture.planes[0][0];
}

uint32_t seqnum(const std::vector<uint8_t>& message) {
  uint32_t n;
  std::memcpy(&n, message.data() + 8, sizeof(n));
  return n;
}

TEST(FrameDropTest, PicturesMeetingASlowTabletAreDroppedBeforeTheEncoder) {
  auto sink = std::make_shared<SlowTabletSink>();
  std::atomic<uint32_t> counter{0};
  std::atomic<int> encoders{0};
  auto pipeline = std::make_shared<StreamPipeline>(sink, counter, nullptr, [&](uint32_t) {
    ++encoders;
    return std::make_unique<LumaEncoder>();
  });
  ASSERT_EQ(pipeline->open({2, kWidth, kHeight, 30}), 0);
  pipeline->start();

  // The first frame goes out; its luma is the byte it carries.
  ASSERT_TRUE(pipeline->push(grey(20).data(), kWidth * 4));
  ASSERT_TRUE(sink->wait_messages(1));
  const size_t message_size = sink->messages()[0].size();

  // The tablet stops reading: more than that frame is still queued. Each
  // picture, pushed once the previous one was looked at, is dropped.
  sink->set_backlog(message_size + 1);
  for (uint8_t level = 40; level <= 120; level += 20) {
    const size_t asked = sink->asked();
    ASSERT_TRUE(pipeline->push(grey(level).data(), kWidth * 4)) << int(level);
    ASSERT_TRUE(sink->wait_asked(asked + 1)) << int(level);
  }
  // One frame on its way is no backlog: the newest picture goes out next.
  sink->set_backlog(message_size);
  ASSERT_TRUE(pipeline->push(grey(200).data(), kWidth * 4));
  ASSERT_TRUE(sink->wait_messages(2));
  pipeline->stop();
  ASSERT_TRUE(pipeline->join());

  const auto messages = sink->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(seqnum(messages[0]), 1u);
  EXPECT_EQ(seqnum(messages[1]), 2u);  // dropped pictures took no frame number
  EXPECT_EQ(messages[0][kMessageHeader], luma_of(20));
  EXPECT_EQ(messages[1][kMessageHeader], luma_of(200));  // the newest, not one left behind
  EXPECT_EQ(encoders, 1);  // never re-opened: nothing failed
}

// Packets of a fixed size, each encode counted.
class SizedEncoder : public LumaEncoder {
 public:
  SizedEncoder(size_t size, std::atomic<int>& encoded) : size_(size), encoded_(encoded) {}
  int push(const EncodePicture& picture, std::vector<uint8_t>& packet) override {
    packet.assign(size_, picture.planes[0][0]);
    ++encoded_;
    return TVLX_ENCODE_PACKET_READY;
  }

 private:
  size_t size_;
  std::atomic<int>& encoded_;
};

// The tablet's real data connection in front: every backlog question is
// the kernel's answer for the socket, counted so the test waits on it.
class CountingSink : public FrameSink {
 public:
  explicit CountingSink(std::shared_ptr<FrameSink> inner) : inner_(std::move(inner)) {}
  int send(const uint8_t* message, size_t size) override {
    const int sent = inner_->send(message, size);
    if (sent > 0) bytes_ += size_t(sent);
    return sent;
  }
  size_t backlog() override {
    const size_t queued = inner_->backlog();
    {
      std::lock_guard lock(lock_);
      ++asked_;
    }
    changed_.notify_all();
    return queued;
  }
  bool wait_asked(size_t count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return asked_ >= count; });
  }
  size_t asked() {
    std::lock_guard lock(lock_);
    return asked_;
  }
  size_t bytes() const { return bytes_; }

 private:
  std::shared_ptr<FrameSink> inner_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t asked_ = 0;
  std::atomic<size_t> bytes_{0};
};

// The connection manager below starts the adb scan. No test folders name an
// adb here, so the scan must not find the machine's: its server would be
// left running after the program, holding a port of the whole machine.
TEST(FrameDropTest, TheConnectionManagersAdbScanFindsNoAdbOfTheMachine) {
  EXPECT_EQ(tvlx_server_core_adb_get_adb_path(), "");
}

// A tablet on a real loopback connection that stops reading: the frames it
// has not taken stay in this side's socket, the kernel says so, and the
// pictures that find them are dropped before the encoder; once it reads
// again the stream goes on.
TEST(FrameDropTest, TabletThatStopsReadingOnARealSocketDropsPicturesUntilItReadsAgain) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  ASSERT_EQ(tvlx_server_core_connection_manager_init(), 0);
  auto context = std::make_shared<__TVLX_CLIENT_CONTEXT>();
  asio::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  // A small window: the tablet takes little before it reads.
  listener.set_option(asio::socket_base::receive_buffer_size(2048));
  ASSERT_EQ(tvlx_server_core_socket_connect(context->usb_target.data_socket, "127.0.0.1",
                                            listener.local_endpoint().port()), 0);
  tcp::socket tablet = listener.accept();
  // Room for every frame on this side, so no send waits for the tablet.
  const int room = 1 << 20;
  ASSERT_EQ(setsockopt(context->usb_target.data_socket.socket->native_handle(), SOL_SOCKET, SO_SNDBUF, &room,
                       sizeof(room)), 0);
  tvlx_server_core_client_set_target_state(context->usb_target, 5);

  constexpr size_t kPacket = 8192;
  std::atomic<int> encoded{0};
  auto sink = std::make_shared<CountingSink>(std::make_shared<TabletFrameSink>(context));
  std::atomic<uint32_t> counter{0};
  auto pipeline = std::make_shared<StreamPipeline>(
      sink, counter, nullptr, [&](uint32_t) { return std::make_unique<SizedEncoder>(kPacket, encoded); });
  ASSERT_EQ(pipeline->open({2, kWidth, kHeight, 30}), 0);
  pipeline->start();
  // Each picture is pushed once the one before was looked at.
  const auto push_and_wait = [&](uint8_t level) {
    const size_t asked = sink->asked();
    return pipeline->push(grey(level).data(), kWidth * 4) && sink->wait_asked(asked + 1);
  };
  constexpr int kPictures = 12;
  for (int i = 0; i < kPictures; ++i) ASSERT_TRUE(push_and_wait(uint8_t(10 + i))) << i;
  // The last picture's verdict comes with the next question.
  ASSERT_TRUE(push_and_wait(200));
  const int encoded_while_stalled = encoded;
  EXPECT_GE(encoded_while_stalled, 2);  // the first frames went out
  EXPECT_LT(encoded_while_stalled, kPictures) << "no picture was dropped for the tablet's backlog";

  // The tablet reads everything sent so far; pictures go out again.
  std::vector<uint8_t> chunk(65536);
  size_t read = 0;
  boost::system::error_code ec;
  for (int i = 0; i < 100000 && read < sink->bytes() && !ec; ++i) read += tablet.read_some(asio::buffer(chunk), ec);
  ASSERT_FALSE(ec) << ec.message();
  bool resumed = false;
  for (int i = 0; i < 200 && !resumed; ++i) {
    ASSERT_TRUE(push_and_wait(uint8_t(i)));
    resumed = encoded > encoded_while_stalled;
  }
  EXPECT_TRUE(resumed);
  pipeline->stop();
  ASSERT_TRUE(pipeline->join());
  pipeline->close();
  tvlx_server_core_client_close_target_sockets(context->usb_target);
  context.reset();
  tvlx_server_core_connection_manager_cleanup();
}

}  // namespace
