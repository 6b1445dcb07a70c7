// Comment attachment: where each comment stands among the real tokens of its file.
#include "formatter/trivia.h"

#include <algorithm>

#include "lexer/layout.h"

namespace zorv::Trivia {

bool has_blank_line(std::string_view source, int64_t from, int64_t to) {
  // Only ever asked about blank stretches, where two newlines make one empty line.
  int newlines = 0;
  for (int64_t i = std::max<int64_t>(0, from); i < to; ++i)
    if (source[static_cast<size_t>(i)] == '\n' && ++newlines == 2) return true;
  return false;
}

std::vector<CommentTrivia> attach(std::string_view source, const std::vector<TokenExtent>& extents,
                                  const std::vector<Span>& comments) {
  std::vector<CommentTrivia> out;
  out.reserve(comments.size());
  const size_t n = extents.size();
  size_t k = 0;  // comments come in source order, so the count of tokens before them only grows
  for (size_t i = 0; i < comments.size(); ++i) {
    const Span& c = comments[i];
    const int64_t s = c.start.offset;
    const int64_t e = c.stop.offset;
    if (i > 0 && s < comments[i - 1].start.offset) k = 0;  // out of order: count again
    while (k < n && extents[k].start < s) ++k;
    CommentTrivia t;
    t.text = std::string(source.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)));
    // A line comment's span runs to the end of its line, blanks included; the blanks are no
    // part of what the comment says, and a formatted line never ends with them.
    while (!t.text.empty() && (t.text.back() == ' ' || t.text.back() == '\t' || t.text.back() == '\r')) t.text.pop_back();
    t.start = s;
    t.line = c.start.line;
    t.token_index = static_cast<int>(k);
    const TokenExtent* prev = k > 0 ? &extents[k - 1] : nullptr;
    const TokenExtent* next = k < n ? &extents[k] : nullptr;
    if (prev && prev->stop_line == t.line)
      t.trailing = true;
    else
      t.trailing = !next && prev;
    const int64_t g = std::max<int64_t>(i > 0 ? comments[i - 1].stop.offset : 0, prev ? prev->stop : 0);
    t.blank_before = has_blank_line(source, g, s);
    int64_t b = e;
    if (i + 1 < comments.size()) b = comments[i + 1].start.offset;
    if (next) b = i + 1 < comments.size() ? std::min(b, next->start) : next->start;
    t.blank_after = has_blank_line(source, e, b);
    out.push_back(std::move(t));
  }
  return out;
}

CommentFingerprint fingerprint(const CommentTrivia& c) { return {c.text, c.trailing, c.token_index}; }

std::vector<CommentFingerprint> fingerprints(const std::vector<CommentTrivia>& comments) {
  std::vector<CommentFingerprint> fs;
  fs.reserve(comments.size());
  for (const CommentTrivia& c : comments) fs.push_back(fingerprint(c));
  std::stable_sort(fs.begin(), fs.end());
  return fs;
}

std::vector<TokenExtent> extents_of(const std::vector<Token>& tokens) {
  std::vector<TokenExtent> out;
  out.reserve(tokens.size());
  for (const Token& t : tokens) {
    if (Layout::is_newline(t) || Layout::is_eof(t)) continue;
    out.push_back({t.span.start.offset, t.span.stop.offset, t.span.stop.line});
  }
  return out;
}

}  // namespace zorv::Trivia
