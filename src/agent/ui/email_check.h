// The inquiry form's address check.
#pragma once

#include <string>

// True when the whole address matches local@domain.tld (ASCII, a top-level
// domain of two letters or more). Longer than an address can be (254) is
// refused before the pattern runs.
bool IsValidEmail(const std::u16string& address);
