/*
 * Moves a bounded set of pictures in a circle: push takes one from the pool, converts into it and
 * queues it; the encode thread pops it, encodes it, gives it back and sends the packet. The ready
 * flag links both sides: while it is false push drops frames and the encode loop re-opens the
 * encoder, which is also how it recovers from a failed encode. The usual order is open, start,
 * push, stop, join, close. The object must be owned by a shared pointer before start, because the
 * encode thread takes a reference of its own.
 */
#include "server_core/stream/stream_pipeline.h"

#include <algorithm>

#include "common/log/logger.h"
#include "platform/system/clock.h"
#include "server_core/connection/worker_threads.h"
#include "server_core/stream/capture_worker.h"

// The counter is kept by reference, so it must outlive the pipeline, including an encode thread
// that a join gave up on. An empty factory falls back to tvlx_video_encoder_create.
StreamPipeline::StreamPipeline(std::shared_ptr<FrameSink> sink, std::atomic<uint32_t>& frame_counter, AlertFn alert,
                               EncoderFactory factory)
    : sink_(std::move(sink)), frame_counter_(frame_counter), alert_(std::move(alert)),
      factory_(factory ? std::move(factory) : EncoderFactory(tvlx_video_encoder_create)) {}

StreamPipeline::~StreamPipeline() {
  // The last owner may be the encode thread itself, or a join may have
  // given up on it: clean-up joins it.
  tvlx_server_core_worker_adopt(std::move(thread_));
  // No encode loop can be running by now: it holds a shared pointer until it returns, so the
  // encoder and the queues are free to be released.
  close();
}

int StreamPipeline::open(const StreamFormat& format) {
  // Held for the whole open, so a change of format waits for the encode in progress.
  boost::lock_guard<boost::mutex> guard(codec_lock_);
  {
    boost::lock_guard<boost::mutex> state(state_lock_);
    // Cleared before the encoder is touched, so push drops frames instead of converting them for
    // an encoder that is being replaced. The format is stored even if the open fails below, and
    // reopen reads it from there.
    codec_ready_ = false;
    format_ = format;
  }
  encoder_ = factory_(format.encode_mode);
  if (!encoder_) {
    TVLX_LOG_AS("tvlx_proc_manager_create_codec_context", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                L"encode_mode: 0x%08x, codec not found", format.encode_mode);
    if (alert_) alert_(TVLX_ALERT_ENCODER_NOT_FOUND);
    return -1;
  }
  const int ret = encoder_->open({format.width, format.height, format.frame_rate});
  if (ret < 0) {
    encoder_.reset();
    if (alert_ && ret == -12) alert_(TVLX_ALERT_CODEC_CONTEXT);  // AVERROR(ENOMEM): no context
    return ret;
  }
  // The largest message: a packet never exceeds the raw picture plus room.
  const size_t message_size = static_cast<size_t>(format.width) * format.height * 4 + 65536;
  // 1920 x 1080 gives 1920 * 1080 * 4 + 65536 = 8359936 bytes. A re-open at the same size keeps
  // the buffer it has.
  if (message_size != message_size_) {
    message_ = std::make_unique_for_overwrite<uint8_t[]>(message_size);
    message_size_ = message_size;
  }
  boost::lock_guard<boost::mutex> state(state_lock_);
  // The encoder decides the layout push converts to. It is published together with the flag under
  // one lock, so push cannot see a ready encoder with the previous layout.
  picture_format_ = encoder_->format();
  codec_ready_ = true;
  return 0;
}

std::unique_ptr<EncodePicture> StreamPipeline::pool_get() {
  boost::lock_guard<boost::mutex> guard(reuse_lock_);
  if (!pool_.empty()) {
    auto picture = std::move(pool_.front());
    pool_.pop_front();
    return picture;
  }
  // With 20 pictures alive one more is made and the count becomes 21; after that an empty pool
  // yields null until a picture comes back.
  if (picture_count_ > kMaxPictures) return nullptr;
  auto picture = std::make_unique<EncodePicture>();
  ++picture_count_;
  TVLX_LOG_AS("tvlx_server_core_proc_manager_reuse_encode_context_get", LOG_LEVEL_TRACE, LOG_TYPE_GENERAL,
              L"reuse_encode_context count: %d", static_cast<int>(picture_count_));
  return picture;
}

// The count stays: a returned picture still exists. Setting it to the
// queue's length here would let every stall create a new set of pictures
// on top of those already idle in the pool.
void StreamPipeline::pool_put(std::unique_ptr<EncodePicture> picture) {
  boost::lock_guard<boost::mutex> guard(reuse_lock_);
  pool_.push_back(std::move(picture));
}

bool StreamPipeline::push(const uint8_t* bgra, uint32_t stride) {
  // Never waits for the encoder: the codec lock is held through each encode,
  // and capture must go on meanwhile.
  PictureFormat picture_format;
  StreamFormat format;
  {
    boost::lock_guard<boost::mutex> guard(state_lock_);
    if (!codec_ready_) {
      TVLX_LOG_AS("tvlx_server_core_proc_manager_generate_encode_context", LOG_LEVEL_VERB, LOG_TYPE_GENERAL,
                  L"codec not ready, do not create encode context");
      return false;
    }
    // Copied out so that the conversion, the slow part, runs without the lock.
    picture_format = picture_format_;
    format = format_;
  }
  auto picture = pool_get();
  if (!picture) {
    // Every picture in flight: the frame is dropped silently.
    return false;
  }
  // A pooled picture keeps the size and layout of its creation.
  if (picture->format != picture_format || picture->width != format.width || picture->height != format.height) {
    if (!tvlx_encode_picture_allocate(*picture, picture_format, format.width, format.height)) {
      // Each failure path hands the picture back. The count does not fall, so a picture lost here
      // would shrink the pool, and after 21 losses no frame would pass until close resets it.
      pool_put(std::move(picture));
      if (alert_) alert_(TVLX_ALERT_ENCODE_CONTEXT);
      return false;
    }
  }
  if (!tvlx_encode_picture_convert(bgra, stride, format.width, format.height, *picture)) {
    pool_put(std::move(picture));
    return false;
  }
  {
    boost::lock_guard<boost::mutex> queue_guard(queue_lock_);
    queue_.push_back(std::move(picture));
  }
  // Notified after the lock is released, so the woken thread does not run straight into it. One
  // waiter is enough, as the encode thread alone waits here.
  queue_condition_.notify_one();
  return true;
}

std::unique_ptr<EncodePicture> StreamPipeline::wait_and_pop() {
  std::vector<std::unique_ptr<EncodePicture>> recycled;
  std::unique_ptr<EncodePicture> picture;
  {
    boost::unique_lock<boost::mutex> lock(queue_lock_);
    while (queue_.empty() && !stop_) queue_condition_.wait(lock);
    // A stop wins over waiting pictures: null is returned even if the queue is not empty, and
    // close frees what is left.
    if (stop_) {
      TVLX_LOG_AS("tvlx_server_core_proc_manager_encode_context_queue_wait_and_pop", LOG_LEVEL_TRACE,
                  LOG_TYPE_GENERAL, L"stop signalled");
      return nullptr;
    }
    // Only the two newest pictures survive a backlog.
    while (queue_.size() > 2) {
      TVLX_LOG_AS("tvlx_server_core_proc_manager_encode_context_queue_wait_and_pop", LOG_LEVEL_VERB,
                  LOG_TYPE_GENERAL, L"queue size: %d, recycle", static_cast<int>(queue_.size()));
      // With A, B, C and D queued, A and B are set aside, C is returned and D waits for the next
      // call.
      recycled.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    picture = std::move(queue_.front());
    queue_.pop_front();
  }
  // Given back after the queue lock is released, so the queue and pool locks are not held
  // together.
  for (auto& old : recycled) pool_put(std::move(old));
  return picture;
}

int StreamPipeline::send_packet(const std::vector<uint8_t>& packet) {
  if (packet.empty()) return 0;
  uint16_t kind = 0;
  {
    // Held just to read the kind. The send below can take long and must not keep the codec lock
    // from an open or close.
    boost::lock_guard<boost::mutex> guard(codec_lock_);
    if (encoder_) kind = encoder_->codec_kind();
  }
  // A number is used up on each call, even if the build fails: a packet first tried as 7 is
  // retried as 8.
  const size_t size = tvlx_frame_message_build(message_.get(), message_size_, tvlx_frame_counter_next(frame_counter_),
                                               kind, packet.data(), packet.size());
  if (size == 0) {
    // Larger than any picture it came from: not a frame worth sending.
    TVLX_LOG_AS("tvlx_proc_manager_transfer_frame_buffer", LOG_LEVEL_WARN, LOG_TYPE_GENERAL,
                L"packet of %d bytes does not fit the frame buffer, dropped", static_cast<int>(packet.size()));
    // 0 counts as success for the encode loop, so an oversized packet costs one frame and is not
    // retried.
    return 0;
  }
  // Without a sink each send fails, which ends the encode thread after its second try.
  const int sent = sink_ ? sink_->send(message_.get(), size) : -1;
  if (sent >= 0) last_sent_ = size;
  return sent;
}

// Whether more than one earlier frame is still on its way to the tablet:
// encoding this picture would only queue it behind them.
bool StreamPipeline::tablet_behind() {
  const size_t backlog = sink_ ? sink_->backlog() : 0;
  // After a message of 40000 bytes a backlog of 30000 is accepted and one of 70000 drops the
  // picture. Before the first send the limit is 0, so any backlog counts.
  if (backlog <= last_sent_) return false;
  TVLX_LOG_AS("tvlx_proc_manager_encode_thread", LOG_LEVEL_VERB, LOG_TYPE_GENERAL,
              L"tablet still receiving (%d bytes queued), frame dropped", static_cast<int>(backlog));
  return true;
}

int StreamPipeline::reopen() {
  StreamFormat format;
  {
    boost::lock_guard<boost::mutex> guard(state_lock_);
    // Copied because open takes this lock itself and boost::mutex is not recursive.
    format = format_;
  }
  return open(format);
}

void StreamPipeline::encode_thread() {
  TVLX_LOG_AS("tvlx_proc_manager_encode_thread", LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"==>");
  // Failures in a row; a successful encode sets it back to 0.
  int reset = 0;
  std::vector<uint8_t> packet;
  for (;;) {
    bool ready = false;
    {
      boost::lock_guard<boost::mutex> guard(state_lock_);
      ready = codec_ready_;
    }
    // The re-open after a failed encode happens here, on the next round, because open takes the
    // codec lock that the failure branch still holds.
    if (!ready) {
      const int ret = reopen();
      if (ret < 0) {
        TVLX_LOG_AS("tvlx_proc_manager_encode_thread", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                    L"tvlx_proc_manager_create_codec_context, ret: %d", ret);
        break;
      }
    }
    const auto clock = tvlx::platform::get_clock();
    // Taken before the wait, so time spent waiting for a picture counts towards the tablet's frame
    // time in pace.
    const auto started = clock->now();
    auto picture = wait_and_pop();
    if (!picture) break;
    const auto fetched = clock->now();
    // A stop that came while the picture was taken: it is not encoded.
    if (stopping()) {
      pool_put(std::move(picture));
      TVLX_LOG_AS("tvlx_proc_manager_encode_thread", LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"thread stop signalled");
      break;
    }
    if (tablet_behind()) {
      // Dropped before the encoder, so no frame the tablet gets refers to it.
      pool_put(std::move(picture));
      continue;
    }
    int ret = 0;
    EncodeFailure failure = EncodeFailure::none;
    {
      boost::lock_guard<boost::mutex> guard(codec_lock_);
      ret = encoder_ ? encoder_->push(*picture, packet) : -1;
      if (encoder_) failure = encoder_->last_failure();
    }
    // Returned before the send, so capture can reuse the picture while a slow send is under way.
    pool_put(std::move(picture));
    const auto encoded = clock->now();
    // The encoder took the picture but has no packet yet, so there is nothing to send or pace, and
    // the failure count stays as it is.
    if (ret == TVLX_ENCODE_NEED_MORE) continue;
    if (ret < 0) {
      if (alert_ && failure == EncodeFailure::send_frame) alert_(TVLX_ALERT_SEND_FRAME);
      if (alert_ && failure == EncodeFailure::receive_packet) alert_(TVLX_ALERT_RECEIVE_PACKET);
      // Failures 1 to 50 in a row each lead to a re-open; the 51st ends the thread.
      if (reset >= kMaxResets) {
        TVLX_LOG_AS("tvlx_proc_manager_encode_thread", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                    L"tvlx_proc_manager_encode, ret: %d, codec_reset_count: %d/%d error", ret, reset, kMaxResets);
        break;
      }
      ++reset;
      TVLX_LOG_AS("tvlx_proc_manager_encode_thread", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                  L"tvlx_proc_manager_encode, ret: %d, codec_reset_count: %d/%d ...", ret, reset, kMaxResets);
      boost::lock_guard<boost::mutex> guard(codec_lock_);
      if (encoder_) encoder_->close();
      // Takes the state lock inside the codec lock, the order used wherever both are held.
      set_ready(false);
      continue;
    }
    if (reset > 0) {
      TVLX_LOG_AS("tvlx_proc_manager_encode_thread", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                  L"codec_reset_count: %d/%d, reset success", reset, kMaxResets);
      reset = 0;
    }
    // The same packet is tried once more; a second failure ends the thread.
    if (send_packet(packet) < 0) {
      TVLX_LOG_AS("tvlx_proc_manager_encode_thread", LOG_LEVEL_WARN, LOG_TYPE_GENERAL,
                  L"tvlx_proc_manager_transfer_frame_buffer 1st try, ret: %d", -1);
      const int again = send_packet(packet);
      if (again < 0) {
        TVLX_LOG_AS("tvlx_proc_manager_encode_thread", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                    L"tvlx_proc_manager_transfer_frame_buffer, ret: %d", again);
        break;
      }
    }
    log_frame_times(packet.size(), started, fetched, encoded, clock->now());
    pace(started);
  }
  {
    // Leaving frees the encoder: frames are dropped until the next start.
    boost::lock_guard<boost::mutex> guard(codec_lock_);
    if (encoder_) encoder_->close();
    set_ready(false);
  }
  TVLX_LOG_AS("tvlx_proc_manager_encode_thread", LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"<==");
}

void StreamPipeline::log_frame_times(size_t packet_size, Clock::time_point started, Clock::time_point fetched,
                                     Clock::time_point encoded, Clock::time_point sent) {
  const auto us = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  };
  uint32_t tablet_ms = 0;
  {
    boost::lock_guard<boost::mutex> guard(state_lock_);
    tablet_ms = format_.tablet_frame_ms;
  }
  // The logged diff is this minus the frame's whole time, so it is positive when the frame was
  // finished ahead of the tablet.
  const long long tablet_us = tvlx_tablet_frame_us(tablet_ms);
  // spt and dpt: the tablet's frame time (the larger of its two values).
  TVLX_LOG_AS("tvlx_proc_manager_encode_thread", LOG_LEVEL_VERB, LOG_TYPE_GENERAL,
              L"len: %6d, fet: %5I64d, enc: %5I64d, tx: %5I64d, destroy: %5I64d, tot: %5I64d, spt: %5d, dpt: %5d, "
              L"diff: %6d",
              static_cast<int>(packet_size), us(fetched - started), us(encoded - fetched), us(sent - encoded), 0LL,
              us(sent - started), static_cast<int>(tablet_us), static_cast<int>(tablet_us),
              static_cast<int>(tablet_us - us(sent - started)));
}

bool StreamPipeline::stopping() {
  boost::lock_guard<boost::mutex> guard(queue_lock_);
  return stop_;
}

void StreamPipeline::pace(Clock::time_point start) {
  uint32_t frame_rate = 0;
  uint32_t tablet_ms = 0;
  {
    boost::lock_guard<boost::mutex> guard(state_lock_);
    // At least 1, so the division below cannot be by zero. At 60 frames per second the interval is
    // 1000 / 60 = 16 ms: a tablet time of 16 returns at once, 20 goes on to wait.
    frame_rate = std::max<uint32_t>(format_.frame_rate, 1);
    tablet_ms = format_.tablet_frame_ms;
  }
  // Only a tablet slower than the frame interval sets the pace here.
  if (1000 / frame_rate >= tablet_ms) return;
  const auto clock = tvlx::platform::get_clock();
  // Counted from the frame's start, so time already spent on waiting, encoding and sending is not
  // waited again.
  const auto until = start + std::chrono::microseconds(tvlx_tablet_frame_us(tablet_ms));
  // In short steps, so a stop is seen within one.
  constexpr auto kStep = std::chrono::milliseconds(10);
  // 25 ms left is slept as about 10, 10 and 5. A rest below 1 ms is skipped, since it would round
  // down to a sleep of zero.
  for (auto left = until - clock->now(); left >= std::chrono::milliseconds(1) && !stopping();
       left = until - clock->now()) {
    clock->sleep_for(std::min(kStep, std::chrono::duration_cast<std::chrono::milliseconds>(left)));
  }
}

void StreamPipeline::start() {
  {
    boost::lock_guard<boost::mutex> guard(queue_lock_);
    // Cleared before the thread exists; a flag left over from an earlier stop would make the new
    // thread leave at once.
    stop_ = false;
  }
  thread_ = boost::thread([self = shared_from_this()] { self->encode_thread(); });
}

void StreamPipeline::stop() {
  {
    boost::lock_guard<boost::mutex> guard(queue_lock_);
    // Set under the lock wait_and_pop tests it with. Otherwise a stop falling between its test and
    // its wait would go unnoticed, and the thread would sleep on.
    stop_ = true;
  }
  queue_condition_.notify_all();
}

bool StreamPipeline::join(boost::chrono::milliseconds timeout) {
  // Not started or already joined counts as ended.
  if (!thread_.joinable()) return true;
  if (thread_.try_join_for(timeout)) return true;
  TVLX_LOG_AS("tvlx_server_core_proc_manager_stop_encode_thread", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
              L"encode thread did not end");
  // The thread stays joinable, so the caller can try again; if not, the destructor hands it over
  // to be joined.
  return false;
}

void StreamPipeline::close() {
  std::deque<std::unique_ptr<EncodePicture>> queued;
  {
    boost::lock_guard<boost::mutex> guard(queue_lock_);
    // Swapped out so the pictures are freed without holding the queue lock.
    queued.swap(queue_);
  }
  {
    boost::lock_guard<boost::mutex> guard(reuse_lock_);
    pool_.clear();
    // Correct only with the thread joined: a picture still in flight would come back to the pool
    // uncounted.
    picture_count_ = 0;
  }
  boost::lock_guard<boost::mutex> guard(codec_lock_);
  if (encoder_) encoder_->close();
  encoder_.reset();
  // From here push drops frames until an open succeeds again. A second close finds everything
  // empty and does no harm.
  set_ready(false);
}

void StreamPipeline::set_ready(bool ready) {
  boost::lock_guard<boost::mutex> guard(state_lock_);
  codec_ready_ = ready;
}
