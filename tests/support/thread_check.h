// A test program must end with no thread of its own, its fixtures' or the
// core's still running: a thread left running while the program exits (or
// while a library it runs in is unloaded) is a crash waiting to happen, and
// the leak checker's stop-the-world at exit trips over it.
#pragma once

#include <string>

namespace tvlx::test {

// Notes the threads that run before any test (a sanitizer's own).
void note_threads_at_start();
// The threads started since and still running that nobody named, one
// "tid state name" per line; empty when none. Threads that live as long as
// their module carry a name: Qt's, the browser engine's and glib's, and each
// product module's logger (it ends when its module is unloaded, or at exit).
// Every other thread of the product and the fixtures must be joined.
std::string threads_left_running();
// `code`, or 1 (with the threads printed) when threads are left running.
int check_no_threads_left(int code);

}  // namespace tvlx::test
