// A tablet that falls behind: pictures that find more than one earlier
// frame still on its way are dropped before the encoder, not queued, and
// the stream goes on from the newest picture once the tablet caught up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "server_core/stream/frame_convert.h"
#include "server_core/stream/stream_pipeline.h"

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

}  // namespace
