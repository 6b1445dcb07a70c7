#include "lsp/rpc.h"

#include <cctype>
#include <cstdint>
#include <limits>

namespace zorv::Rpc {

namespace {

std::string trimmed(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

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

}  // namespace

std::string strip_cr(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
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
    std::string name = trimmed(std::string_view(line).substr(0, colon));
    for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "content-length") length = length_of(trimmed(std::string_view(line).substr(colon + 1)));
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
