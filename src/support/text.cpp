// Plain text helpers over std::string_view, and a whole-file read over POSIX calls.
#include "support/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorv::Text {

std::string_view trim(std::string_view text, std::string_view blanks) {
  const size_t a = text.find_first_not_of(blanks);
  // An empty or all-blank text gives an empty view at its end; passing npos on to substr would
  // throw.
  if (a == std::string_view::npos) return text.substr(text.size());
  return text.substr(a, text.find_last_not_of(blanks) - a + 1);
}

std::string trimmed(std::string_view text, std::string_view blanks) { return std::string(trim(text, blanks)); }

// N separators give N + 1 pieces, empty ones included: "a,,b" split at ',' gives "a", "", "b", and
// an empty text gives one empty piece. The pieces point into the caller's text, so its storage
// must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (size_t at; (at = text.find(sep, from)) != std::string_view::npos; from = at + 1)
    out.push_back(text.substr(from, at - from));
  out.push_back(text.substr(from));
  return out;
}

// A text ending in a newline gives a last empty line, and a '\r' before the newline stays in its
// line.
std::vector<std::string_view> split_lines(std::string_view text) { return split(text, '\n'); }

std::vector<std::string> split_line_copies(std::string_view text) { return owned(split_lines(text)); }

std::vector<std::string_view> words(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (std::string_view piece : split(text, sep))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

std::vector<std::string> owned(const std::vector<std::string_view>& pieces) {
  return std::vector<std::string>(pieces.begin(), pieces.end());
}

void append_html_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(out, text);
  return out;
}

std::string replace_all(std::string_view text, std::string_view part, std::string_view replacement) {
  // An empty part would match at every start without advancing it, and the loop below would never
  // end.
  if (part.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  // The search resumes past the match in the source, so replacements are not searched again: "aba"
  // with "a" replaced by "aa" gives "aabaa".
  for (size_t at; (at = text.find(part, start)) != std::string_view::npos; start = at + part.size()) {
    out.append(text, start, at - start);
    out += replacement;
  }
  out.append(text.substr(start));
  return out;
}

std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The error code is passed by value and stored after the close, which may itself change errno,
  // so the caller finds the cause of the failure there.
  const auto fail = [fd](int err) {
    ::close(fd);
    errno = err;
    return std::nullopt;
  };
  // A directory opens like a file and reads as if empty: refused, so that no caller takes it
  // for an empty text.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  std::string out;
  char buf[65536];
  for (;;) {
    // A read may return fewer bytes than asked for, so only 0 ends the loop, and the size reported
    // by fstat is not relied on.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal arrived before any byte was read: nothing is lost by trying again.
      if (errno == EINTR) continue;
      return fail(errno);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace zorv::Text
