#include "lsp/rpc.h"
#include "support/text.h"

#include <poll.h>

#include <cctype>
#include <cstdint>
#include <limits>

namespace zorv::Rpc {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// A length written in decimal digits, within what a message could ever hold.
std::optional<int64_t> length_of(const std::string& v) {
  if (v.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (std::numeric_limits<int64_t>::max() - 9) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are not
// one; `prefix` is then the length of its maximal ill-formed subpart (at least 1).
size_t sequence_at(std::string_view s, size_t i, size_t& prefix) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) need = 2, lo = 0xA0;
  else if (b == 0xED) need = 2, hi = 0x9F;  // no encoded surrogates
  else if (b >= 0xE1 && b <= 0xEF) need = 2;
  else if (b == 0xF0) need = 3, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else if (b == 0xF4) need = 3, hi = 0x8F;  // nothing above U+10FFFF
  else {
    prefix = 1;
    return 0;
  }
  size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
  }
  if (k == need + 1) return k;
  prefix = k;
  return 0;
}

// The code unit of a "\uXXXX" escape at `i`, or -1.
int32_t escape_at(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int32_t v = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int h = hex_digit(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

std::string well_formed(std::string_view body, bool& replaced) {
  replaced = false;
  std::string utf8;
  utf8.reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    size_t prefix = 0;
    if (const size_t n = sequence_at(body, i, prefix)) {
      utf8.append(body.substr(i, n));
      i += n;
    } else {
      utf8 += "\xEF\xBF\xBD";
      replaced = true;
      i += prefix;
    }
  }
  // Every backslash starts an escape (outside a string one is an error however it is read),
  // so stepping over escapes two by two keeps the JSON text "\\ud800" a backslash and a text.
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    if (utf8[i] != '\\' || i + 1 == utf8.size()) {
      out += utf8[i++];
      continue;
    }
    const int32_t unit = escape_at(utf8, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int32_t next = escape_at(utf8, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(utf8, i, 12);
        i += 12;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\ufffd";
      replaced = true;
      i += 6;
      continue;
    }
    out.append(utf8, i, 2);
    i += 2;
  }
  return out;
}

std::string strip_cr(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

bool input_waiting(std::FILE* in, int wait_ms) {
#ifdef __GLIBC__
  if (in->_IO_read_ptr < in->_IO_read_end) return true;
  pollfd p{::fileno(in), POLLIN, 0};
  return ::poll(&p, 1, wait_ms) > 0;
#else
  (void)in;
  (void)wait_ms;
  return false;
#endif
}

std::optional<std::string> read_body(std::FILE* in) {
  std::optional<int64_t> length;
  while (true) {
    std::string line;
    int c;
    while ((c = std::getc(in)) != EOF && c != '\n') line += char(c);
    if (c == EOF) return std::nullopt;
    line = strip_cr(std::move(line));
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Text::trimmed(std::string_view(line).substr(0, colon), " \t");
    for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "content-length") length = length_of(Text::trimmed(std::string_view(line).substr(colon + 1), " \t"));
  }
  if (!length) return std::nullopt;
  std::string body;
  char buffer[65536];
  int64_t left = *length;
  while (left > 0) {
    const size_t want = size_t(std::min<int64_t>(left, int64_t(sizeof buffer)));
    const size_t got = std::fread(buffer, 1, want, in);
    if (got == 0) return std::nullopt;
    body.append(buffer, got);
    left -= int64_t(got);
  }
  return body;
}

void write_body(std::FILE* out, std::string_view body) {
  std::fprintf(out, "Content-Length: %zu\r\n\r\n", body.size());
  std::fwrite(body.data(), 1, body.size(), out);
  std::fflush(out);
}

}  // namespace zorv::Rpc
