/*
 * Checks that lookups give a pointer or null, with last_library_error telling a missing symbol
 * from a missing library.
 */
#include "platform/process/dynamic_library.h"

#include <gtest/gtest.h>

using namespace tvlx::platform;

TEST(DynamicLibrary, ProgramModuleFindsGlobalSymbolsAndReportsMisses) {
  LibraryHandle program = load_program_module();
  ASSERT_NE(program, nullptr);
  // This needs a lookup that covers the libraries loaded with the program, as malloc normally
  // comes from the C library.
  EXPECT_NE(find_symbol(program, "malloc"), nullptr);
  EXPECT_EQ(find_symbol(program, "tvlx_no_such_symbol"), nullptr);
  EXPECT_EQ(last_library_error(), kErrorProcNotFound);
  free_library(program);

  EXPECT_EQ(load_library("/nonexistent/libnothing.so"), nullptr);
  EXPECT_EQ(last_library_error(), kErrorModNotFound);
  EXPECT_EQ(find_symbol(nullptr, "malloc"), nullptr);
}
