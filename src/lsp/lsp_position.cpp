#include "lsp/lsp_position.h"

#include <algorithm>

namespace zorv::Lsp_position {

int64_t seq_len(unsigned char b) {
  if (b < 128) return 1;
  if (b < 224) return 2;
  if (b < 240) return 3;
  return 4;
}

int64_t u16_of_nbytes(int64_t n) { return n == 4 ? 2 : 1; }

namespace {

// One sequence at byte b: its length, cut at the end of the text.
int64_t step(const PositionTable& t, int64_t b) {
  return std::min(seq_len(static_cast<unsigned char>(t.text[size_t(b)])), len(t) - b);
}

}  // namespace

// UTF-16 units of the sequences from byte a up to b (a sequence that starts before b counts
// whole).
int64_t units_between(const PositionTable& t, int64_t a, int64_t b) {
  int64_t units = 0;
  while (a < b) {
    const int64_t n = step(t, a);
    units += u16_of_nbytes(n);
    a += n;
  }
  return units;
}

// Each line's UTF-16 start is the sum of the units of the lines before it, each walked from
// its own start (a malformed sequence never runs past its line's end in these counts).
PositionTable make(std::string text) {
  PositionTable t{std::move(text), {0}, {0}};
  for (size_t i = 0; i < t.text.size(); ++i)
    if (t.text[i] == '\n') t.starts.push_back(int64_t(i + 1));
  for (size_t k = 1; k < t.starts.size(); ++k)
    t.u16_starts.push_back(t.u16_starts.back() + units_between(t, t.starts[k - 1], t.starts[k]));
  return t;
}

int64_t nlines(const PositionTable& t) { return int64_t(t.starts.size()); }
int64_t len(const PositionTable& t) { return int64_t(t.text.size()); }
int64_t clamp(const PositionTable& t, int64_t b) { return std::clamp<int64_t>(b, 0, len(t)); }

int64_t line_start(const PositionTable& t, int64_t line) {
  return t.starts[size_t(std::clamp<int64_t>(line, 0, nlines(t) - 1))];
}

int64_t line_content_end(const PositionTable& t, int64_t line) {
  if (line + 1 < nlines(t)) return t.starts[size_t(std::max<int64_t>(line, 0) + 1)] - 1;
  return len(t);
}

int64_t line_of_byte(const PositionTable& t, int64_t b) {
  int64_t lo = 0, hi = nlines(t) - 1;
  while (lo < hi) {
    const int64_t mid = (lo + hi + 1) / 2;
    if (t.starts[size_t(mid)] <= b) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

int64_t byte_of_lsp(const PositionTable& t, int64_t line, int64_t character) {
  if (line < 0) return 0;
  int64_t b = line_start(t, line);
  const int64_t end = line_content_end(t, std::min(line, nlines(t) - 1));
  int64_t units = 0;
  while (units < character && b < end) {
    const int64_t n = step(t, b);
    units += u16_of_nbytes(n);
    b += n;
  }
  return b;
}

std::pair<int64_t, int64_t> lsp_of_byte(const PositionTable& t, int64_t b) {
  b = clamp(t, b);
  const int64_t line = line_of_byte(t, b);
  return {line, units_between(t, t.starts[size_t(line)], b)};
}

// In increasing order of offset, each walk goes on from where the one before stopped on the
// same line: a walk ends at the first sequence boundary at or past its offset, which is
// where a walk from the line's start would end too.
std::vector<std::pair<int64_t, int64_t>> lsp_of_bytes(const PositionTable& t, const std::vector<int64_t>& bytes) {
  std::vector<size_t> order(bytes.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return clamp(t, bytes[a]) < clamp(t, bytes[b]); });
  std::vector<std::pair<int64_t, int64_t>> out(bytes.size());
  int64_t line = -1, at = 0, units = 0;
  for (const size_t k : order) {
    const int64_t b = clamp(t, bytes[k]);
    if (const int64_t l = line_of_byte(t, b); l != line) {
      line = l;
      at = t.starts[size_t(l)];
      units = 0;
    }
    for (; at < b; at += step(t, at)) units += u16_of_nbytes(step(t, at));
    out[k] = {line, units};
  }
  return out;
}

// Both walks start from the line holding the place, whose UTF-16 start the table keeps: the
// same answers as walking from the text's start, in time of one line.
int64_t utf16_of_byte(const PositionTable& t, int64_t b) {
  b = clamp(t, b);
  const int64_t line = line_of_byte(t, b);
  return t.u16_starts[size_t(line)] + units_between(t, t.starts[size_t(line)], b);
}

int64_t byte_of_utf16(const PositionTable& t, int64_t u) {
  const auto it = std::upper_bound(t.u16_starts.begin(), t.u16_starts.end(), u);
  const size_t line = it == t.u16_starts.begin() ? 0 : size_t(it - t.u16_starts.begin() - 1);
  int64_t p = t.starts[line], units = t.u16_starts[line];
  while (units < u && p < len(t)) {
    const int64_t n = step(t, p);
    units += u16_of_nbytes(n);
    p += n;
  }
  return p;
}

int64_t utf16_of_lsp(const PositionTable& t, int64_t line, int64_t character) {
  return utf16_of_byte(t, byte_of_lsp(t, line, character));
}

std::pair<int64_t, int64_t> lsp_of_utf16(const PositionTable& t, int64_t u) { return lsp_of_byte(t, byte_of_utf16(t, u)); }

}  // namespace zorv::Lsp_position
