// main() of the tests that need Qt WebEngine: an offscreen application
// (unless a display is asked for), the browser without its sandbox (tests
// run as root) and without the GPU. Pages are deleted by the tests, before
// the application object goes.
#include <QApplication>
#include <gtest/gtest.h>

#include "tests/support/machine_adb_guard.h"
#include "tests/support/thread_check.h"

// Under AddressSanitizer: the browser engine deletes some of its objects
// through a base of another size (its own code, built without the
// sanitizer); that check is off for these programs.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}

// Under ThreadSanitizer: the browser engine is built without it; these are
// the lines of webengine_tsan.supp (which says why).
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "race:libQt6WebEngineCore.so\n"
         "called_from_lib:libQt6WebEngineCore.so\n"
         "called_from_lib:libevent-2.1.so.7\n"
         "called_from_lib:libudev.so.1\n"
         "called_from_lib:libfontconfig.so.1\n"
         "race:std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::_M_assign\n"
         "race:libQt6Core.so\n"
         "race:libQt6Gui.so\n"
         "race:libQt6Widgets.so\n"
         "race:libQt6WebChannel.so\n"
         "thread:libQt6WebEngineCore.so\n"
         "race:libglib-2.0.so\n";
}

int main(int argc, char** argv) {
  tvlx::test::keep_off_the_machines_adb();
  tvlx::test::note_threads_at_start();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return tvlx::test::check_no_threads_left(RUN_ALL_TESTS());
}
