add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# Shared libraries must resolve every symbol at link time.
add_link_options(LINKER:--no-undefined)
