// The language pass of a page: every element whose class names a text code
// (the first class token, or the whole class attribute) gets that code's
// text, as its tooltip when it has a non-empty title, else as its text.
// Codes missing from the current table leave the element as it is.
#pragma once

#include "agent/bridge/dom_host.h"

namespace tvlx::agent {

enum class CodeFrom { FirstClassToken, WholeClass };

void apply_page_language(DomHost& dom, CodeFrom from);

}  // namespace tvlx::agent
