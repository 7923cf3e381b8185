add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# Shared libraries must resolve every symbol at link time (but in a fuzzing
# build, where the fuzzer's and sanitizers' runtimes come with the program).
if(NOT TVLX_FUZZ)
  add_link_options(LINKER:--no-undefined)
endif()
