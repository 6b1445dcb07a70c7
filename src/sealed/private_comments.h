// Private comments: teacher notes ("--! ..." or "{-! ... -}") removed before a source is
// sealed or handed to students.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/span.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Private_comments {

struct Edit {
  int64_t start = 0;
  int64_t end = 0;  // exclusive
  std::string replacement;
  friend bool operator==(const Edit&, const Edit&) = default;
};

// The offset just after the last newline before `position` (limited to the text), or 0.
int64_t line_start(std::string_view text, int64_t position);
// The offset just after the first newline at or after max(position, 0), or the text's length.
int64_t line_end(std::string_view text, int64_t position);

// One removal per private comment among `comments`, in their order: the whole line(s) when
// the comment stands alone, else the comment and the blanks just before it.
std::vector<Edit> edits(std::string_view text, const std::vector<Span>& comments);

// The text without its private comments; spec blocks are left alone.
std::string strip(const Syntax_def& syntax, std::string_view file, std::string_view text);

}  // namespace zorv::Private_comments
