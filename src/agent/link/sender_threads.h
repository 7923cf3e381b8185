// The detached threads that hand messages to the core. They are counted so
// that the window can wait for the last one to leave the core before it
// unloads the library.
#pragma once

#include <chrono>
#include <functional>

namespace tvlx::agent {

// Runs `body` on a new detached thread; throws std::system_error when no
// thread can be made.
void sender_threads_start(std::function<void()> body);
// Waits until no sender thread is running; false when `limit` ran out first.
bool sender_threads_drain(std::chrono::milliseconds limit);
int sender_threads_running();

}  // namespace tvlx::agent
