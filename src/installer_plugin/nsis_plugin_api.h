// The NSIS plug-in calling convention, Unicode build: the installer's string
// stack is a linked list of entries, each a next pointer followed by the
// string's UTF-16 characters; the installer frees each entry it pops.
#pragma once

#include <cstddef>

// In a namespace of its own: POSIX names its signal stack stack_t too.
namespace nsis {

struct stack_t {
  stack_t* next;
  char16_t text[1];  // string_size characters in a real entry
};

// Opaque here: the plug-in never looks into it.
struct extra_parameters;

// Bytes of an entry holding `chars` characters (the terminator included).
inline size_t stack_entry_size(size_t chars) { return offsetof(stack_t, text) + chars * sizeof(char16_t); }

}  // namespace nsis
