// The threads that hand messages to the core, a thread a message. The
// window drains them (every one ended and joined) before it unloads the
// library.
#pragma once

#include <chrono>
#include <functional>

namespace tvlx::agent {

// Runs `body` on a new thread; throws std::system_error when no
// thread can be made.
void sender_threads_start(std::function<void()> body);
// Waits until every sender thread has ended and is joined; false when
// `limit` ran out first.
bool sender_threads_drain(std::chrono::milliseconds limit);
int sender_threads_running();

}  // namespace tvlx::agent
