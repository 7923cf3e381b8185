// The encode thread's handling of encoder answers, with a scripted encoder:
// pictures the encoder holds back, failures that re-open it, and the end
// after too many failures in a row.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/system/clock.h"
#include "server_core/stream/stream_pipeline.h"
#include "tests/stream/stream_test_support.h"

namespace {

// One answer of the scripted encoder per picture.
struct Step {
  int result;
  EncodeFailure failure;
};

struct Script {
  std::mutex lock;
  std::vector<Step> steps;
  Step otherwise{-5, EncodeFailure::receive_packet};
  std::atomic<int> pushes{0};
  std::atomic<int> opens{0};
  // While closed, the encoder is busy with the picture it was given.
  std::mutex gate_lock;
  std::condition_variable gate_changed;
  bool gate_closed = false;
  void set_gate(bool closed) {
    {
      std::lock_guard lock(gate_lock);
      gate_closed = closed;
    }
    gate_changed.notify_all();
  }
};

class ScriptedEncoder : public VideoEncoder {
 public:
  explicit ScriptedEncoder(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  int open(const EncoderSettings&) override {
    ++script_->opens;
    return 0;
  }
  int push(const EncodePicture&, std::vector<uint8_t>& packet) override {
    const int n = script_->pushes++;
    {
      std::unique_lock gate(script_->gate_lock);
      script_->gate_changed.wait(gate, [this] { return !script_->gate_closed; });
    }
    std::lock_guard lock(script_->lock);
    const Step step = n < int(script_->steps.size()) ? script_->steps[n] : script_->otherwise;
    failure_ = step.failure;
    if (step.result == 0) packet.assign(10, uint8_t(n));
    return step.result;
  }
  void close() override {}
  PictureFormat format() const override { return PictureFormat::yuv420p; }
  uint16_t codec_kind() const override { return 2; }
  EncodeFailure last_failure() const override { return failure_; }

 private:
  std::shared_ptr<Script> script_;
  EncodeFailure failure_ = EncodeFailure::none;
};

struct Fixture {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<tvlx::test::RecordingSink> sink = std::make_shared<tvlx::test::RecordingSink>();
  std::atomic<uint32_t> counter{0};
  std::mutex alerts_lock;
  std::vector<std::u16string> alerts;
  std::shared_ptr<StreamPipeline> pipeline;
  std::vector<uint8_t> frame = std::vector<uint8_t>(32 * 16 * 4, 128);

  Fixture() {
    pipeline = std::make_shared<StreamPipeline>(
        sink, counter,
        [this](const char16_t* code) {
          std::lock_guard lock(alerts_lock);
          alerts.push_back(code);
        },
        [this](uint32_t) { return std::make_unique<ScriptedEncoder>(script); });
  }
  // One picture through the encoder: pushed once the codec is ready again.
  bool feed_one() {
    const int before = script->pushes;
    for (int i = 0; i < 2000; ++i) {
      if (pipeline->push(frame.data(), 32 * 4)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 20000 && script->pushes == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return script->pushes > before;
  }
  size_t alert_count(const std::u16string& code) {
    std::lock_guard lock(alerts_lock);
    return size_t(std::count(alerts.begin(), alerts.end(), code));
  }
};

TEST(EncodeThreadTest, HeldPicturesFailuresAndRecovery) {
  Fixture f;
  f.script->steps = {{TVLX_ENCODE_NEED_MORE, EncodeFailure::none},
                     {TVLX_ENCODE_NEED_MORE, EncodeFailure::none},
                     {-22, EncodeFailure::send_frame},
                     {-5, EncodeFailure::receive_packet},
                     {0, EncodeFailure::none},
                     {0, EncodeFailure::none}};
  ASSERT_EQ(f.pipeline->open({2, 32, 16, 30}), 0);
  f.pipeline->start();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(f.feed_one()) << i;
  for (int i = 0; i < 30000 && f.sink->count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  f.pipeline->stop();
  ASSERT_TRUE(f.pipeline->join());
  // Held pictures send nothing and re-open nothing; each failure re-opens.
  EXPECT_EQ(f.sink->count(), 2u);
  EXPECT_EQ(f.script->opens, 3);
  EXPECT_EQ(f.alert_count(u"D0020004"), 1u);
  EXPECT_EQ(f.alert_count(u"D0020005"), 1u);
}

TEST(EncodeThreadTest, FiftyOneFailuresInARowEndTheThread) {
  Fixture f;  // every answer is a failure
  ASSERT_EQ(f.pipeline->open({2, 32, 16, 30}), 0);
  f.pipeline->start();
  for (int i = 0; i < 51; ++i) ASSERT_TRUE(f.feed_one()) << i;
  // The thread has ended on its own: a join succeeds without a stop.
  EXPECT_TRUE(f.pipeline->join(boost::chrono::milliseconds(2000)));
  EXPECT_EQ(f.script->pushes, 51);
  EXPECT_EQ(f.script->opens, 51);  // the first open and 50 re-opens
  EXPECT_EQ(f.sink->count(), 0u);
  // Frames are dropped from now on: the encoder is not ready.
  EXPECT_FALSE(f.pipeline->push(f.frame.data(), 32 * 4));
}

// The capture side converts and queues the next picture while the encoder
// is still busy with the one before: a busy encoder never holds up capture.
TEST(EncodeThreadTest, PushIsNotHeldUpWhileTheEncoderWorks) {
  Fixture f;
  f.script->otherwise = {0, EncodeFailure::none};
  ASSERT_EQ(f.pipeline->open({2, 32, 16, 30}), 0);
  f.pipeline->start();
  f.script->set_gate(true);
  ASSERT_TRUE(f.pipeline->push(f.frame.data(), 32 * 4));
  for (int i = 0; i < 20000 && f.script->pushes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(f.script->pushes, 1);  // the encoder has the first picture and keeps it
  auto second = std::async(std::launch::async, [&] { return f.pipeline->push(f.frame.data(), 32 * 4); });
  const bool returned = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  f.script->set_gate(false);
  EXPECT_TRUE(returned) << "the push waited for the encoder";
  EXPECT_TRUE(second.get());
  for (int i = 0; i < 20000 && f.sink->count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(f.sink->count(), 2u);
  f.pipeline->stop();
  ASSERT_TRUE(f.pipeline->join());
}

// An encoder that stalls again and again (its first picture, a re-open, a
// send that waits its full second) while capture keeps pushing: each push
// the pipeline accepts during a stall holds a picture of its own, and the
// pictures a stall leaves idle serve the next one, so no stall ever makes
// more pictures exist than the limit.
TEST(EncodeThreadTest, RepeatedStallsKeepThePicturesBounded) {
  Fixture f;
  f.script->otherwise = {0, EncodeFailure::none};
  ASSERT_EQ(f.pipeline->open({2, 32, 16, 30}), 0);
  f.pipeline->start();
  size_t sent = 0;
  for (int stall = 0; stall < 4; ++stall) {
    SCOPED_TRACE("stall " + std::to_string(stall));
    f.script->set_gate(true);
    const int before = f.script->pushes;
    ASSERT_TRUE(f.feed_one());  // the encoder holds this picture until the gate opens
    ASSERT_EQ(f.script->pushes, before + 1);
    size_t accepted = 1;
    while (accepted < 1000 && f.pipeline->push(f.frame.data(), 32 * 4)) ++accepted;
    EXPECT_EQ(accepted, StreamPipeline::kMaxPictures + 1);
    f.script->set_gate(false);
    // The held picture and the two newest of the backlog go out.
    sent += 3;
    for (int i = 0; i < 20000 && f.sink->count() < sent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(f.sink->count(), sent);
  }
  f.pipeline->stop();
  ASSERT_TRUE(f.pipeline->join());
}

// The encode thread's own pacing: a tablet slower than the frame interval
// gets a frame no sooner than its own frame time after the last one began.
// On a virtual clock the waits are counted exactly, with no real waiting.
TEST(EncodeThreadTest, TabletSlowerThanTheIntervalSetsThePace) {
  const struct {
    uint32_t rate;
    uint32_t tablet_ms;
    long long wait_ms;  // per frame
  } cases[] = {
      {60, 40, 40},  // 16 ms interval: the tablet's 40 ms wins
      {30, 34, 34},
      {20, 40, 0},  // the 50 ms interval is longer: the capture thread paces
      {60, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " fps, tablet " + std::to_string(c.tablet_ms) + " ms");
    auto clock = std::make_shared<tvlx::platform::FastClock>();
    tvlx::platform::set_clock(clock);
    Fixture f;
    f.script->otherwise = {0, EncodeFailure::none};
    ASSERT_EQ(f.pipeline->open({2, 32, 16, c.rate, c.tablet_ms}), 0);
    f.pipeline->start();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.feed_one()) << i;
    // The fourth picture is taken only after the third frame's wait.
    ASSERT_TRUE(f.feed_one());
    const long long waited = clock->slept().count();
    f.pipeline->stop();
    ASSERT_TRUE(f.pipeline->join());
    tvlx::platform::set_clock(nullptr);
    EXPECT_GE(waited, 3 * c.wait_ms);
    EXPECT_LE(clock->slept().count(), 4 * c.wait_ms);
    EXPECT_EQ(f.sink->count(), 4u);
  }
}

// A clock that stops the pipeline at its n-th reading: the encode thread
// reads it before it waits for a picture and again once it has one.
class StopAtReading : public tvlx::platform::Clock {
 public:
  StopAtReading(int reading, std::function<void()> stop) : reading_(reading), stop_(std::move(stop)) {}
  time_point now() const override {
    if (++readings_ == reading_) stop_();
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  int reading_;
  std::function<void()> stop_;
  mutable std::atomic<int> readings_{0};
};

TEST(EncodeThreadTest, StopBetweenTakingAPictureAndEncodingItEncodesNothing) {
  Fixture f;
  f.script->otherwise = {0, EncodeFailure::none};
  ASSERT_EQ(f.pipeline->open({2, 32, 16, 30}), 0);
  ASSERT_TRUE(f.pipeline->push(f.frame.data(), 32 * 4));  // waiting before the thread starts
  tvlx::platform::set_clock(std::make_shared<StopAtReading>(2, [&f] { f.pipeline->stop(); }));
  f.pipeline->start();
  EXPECT_TRUE(f.pipeline->join());  // ends on the stop alone
  tvlx::platform::set_clock(nullptr);
  EXPECT_EQ(f.script->pushes, 0);
  EXPECT_EQ(f.sink->count(), 0u);
}

}  // namespace
