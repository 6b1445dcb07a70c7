#include "repl/line_editor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace zorv::Line_editor {

namespace line_editor_detail {

// Raw mode for the life of one read: no signals, no line discipline, no echo, one byte at
// a time; every other flag (carriage-return translation, output processing) as it was.
class Raw_mode {
 public:
  explicit Raw_mode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) throw std::system_error(errno, std::generic_category(), "tcgetattr");
    termios raw = saved_;
    raw.c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &raw) != 0) throw std::system_error(errno, std::generic_category(), "tcsetattr");
    zorv_win32_raw_enable();
  }
  ~Raw_mode() { tcsetattr(fd_, TCSANOW, &saved_); }
  Raw_mode(const Raw_mode&) = delete;
  Raw_mode& operator=(const Raw_mode&) = delete;

 private:
  int fd_;
  termios saved_{};
};

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that cannot be written to loses the echo, not the input
    }
    s.remove_prefix(size_t(n));
  }
}

// What a look ahead read and the next reads take first: bytes from a terminal, or a whole
// line from a plain standard input.
struct Look_ahead {
  std::string typed_ahead;
  std::optional<std::string> held_line;
};
Look_ahead the_state;

bool blank_start(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }
bool only_blanks(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// One byte, or nothing at the end of the input; a read error is raised.
std::optional<unsigned char> read_byte(int fd) {
  if (!the_state.typed_ahead.empty()) {
    const unsigned char c = static_cast<unsigned char>(the_state.typed_ahead.front());
    the_state.typed_ahead.erase(0, 1);
    return c;
  }
  for (;;) {
    unsigned char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return c;
    if (n == 0) return std::nullopt;
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
  }
}

// The columns a text takes on the screen: one per character (UTF-8 continuation bytes take
// none).
size_t columns(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The terminal's width in columns; 0 when it does not say.
size_t width_of(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

std::string cursor_move(int n, char direction) { return n > 0 ? "\x1b[" + std::to_string(n) + direction : ""; }

struct Edit {
  int in, out;
  const std::string& prompt;
  const Colouriser& colouriser;
  std::vector<std::string> history;
  const Completer& completer;
  std::string line;
  size_t cursor = 0;
  long index = -1;
  std::string saved;

  // The screen rows the last drawing took, and the row of the cursor among them.
  size_t width = 0;
  size_t rows = 1;
  size_t cursor_row = 0;

  void redraw() {
    const size_t total = columns(prompt) + columns(line);
    if (width == 0 || (rows == 1 && total < width)) {
      // One screen row: back to its start, the prompt and the line, the rest of the row
      // erased, the cursor placed by its byte column.
      std::string s = "\x1b[?25l\r" + prompt + (colouriser ? colouriser(line) : line) + "\x1b[K\r";
      const size_t column = prompt.size() + cursor;
      if (column > 0) s += "\x1b[" + std::to_string(column) + "C";
      s += "\x1b[?25h";
      write_all(out, s);
      return;
    }
    // A line wider than the terminal wraps: start again from the first row it took, erase to
    // the end of the screen after the text, then walk back to the cursor's row and column.
    std::string s = "\x1b[?25l" + cursor_move(int(cursor_row), 'A') + "\r" + prompt;
    s += colouriser ? colouriser(line) : line;
    // Text that ends at the right margin leaves the terminal's cursor on it: a line feed puts
    // it on the next row, where the counting below has it.
    if (total % width == 0) s += "\r\n";
    s += "\x1b[J";
    const size_t end_row = total / width;
    const size_t at = columns(prompt) + columns(std::string_view(line).substr(0, cursor));
    cursor_row = at / width;
    rows = std::max(end_row, cursor_row) + 1;
    s += cursor_move(int(end_row - cursor_row), 'A') + "\r" + cursor_move(int(at % width), 'C') + "\x1b[?25h";
    write_all(out, s);
  }

  // Output that follows the line (a new line, a listing) starts below its last row; `mark`
  // ends that row first.
  std::string below(std::string_view mark = "") {
    std::string s = cursor_move(int(rows - 1 - cursor_row), 'B') + std::string(mark) + "\r\n";
    rows = 1;
    cursor_row = 0;
    return s;
  }

  void insert(std::string_view text) {
    line.insert(cursor, text);
    cursor += text.size();
  }

  void history_up() {
    if (history.empty() || index >= long(history.size()) - 1) return;
    if (index == -1) saved = line;
    ++index;
    line = history[size_t(index)];
    cursor = line.size();
    redraw();
  }

  void history_down() {
    if (index < 0) return;
    --index;
    line = index == -1 ? saved : history[size_t(index)];
    cursor = line.size();
    redraw();
  }

  void complete() {
    size_t start = cursor;
    while (start > 0 && is_word_char(static_cast<unsigned char>(line[start - 1]))) --start;
    const std::string word = line.substr(start, cursor - start);
    if (word.empty() || !completer) return;
    const std::vector<std::string> candidates = completer(word);
    if (candidates.empty()) return;
    if (candidates.size() == 1) {
      if (candidates[0].size() > word.size()) insert(std::string_view(candidates[0]).substr(word.size()));
      redraw();
      return;
    }
    const std::string common = longest_common_prefix(candidates);
    if (common.size() > word.size()) insert(std::string_view(common).substr(word.size()));
    std::string listing = below();
    for (size_t i = 0; i < candidates.size(); ++i) listing += (i > 0 ? "  " : "") + candidates[i];
    write_all(out, listing + "\r\n");
    redraw();
  }

  void escape() {
    auto second = read_byte(in);
    if (!second || (*second != '[' && *second != 'O')) return;
    auto third = read_byte(in);
    if (!third) return;
    switch (*third) {
      case 'A': history_up(); break;
      case 'B': history_down(); break;
      case 'C':
        if (cursor < line.size()) ++cursor, redraw();
        break;
      case 'D':
        if (cursor > 0) --cursor, redraw();
        break;
      case 'H': cursor = 0, redraw(); break;
      case 'F': cursor = line.size(), redraw(); break;
      case '3':
        read_byte(in);  // the closing "~"
        if (cursor < line.size()) line.erase(cursor, 1);
        redraw();
        break;
      default: break;
    }
  }

  std::optional<std::string> run() {
    width = width_of(out);
    write_all(out, prompt);
    for (;;) {
      auto byte = read_byte(in);
      if (!byte) {
        write_all(out, below());
        return std::nullopt;
      }
      const unsigned char c = *byte;
      switch (c) {
        case 1: cursor = 0, redraw(); break;
        case 3: write_all(out, below("^C")); return std::string();
        case 4:
          if (line.empty()) {
            write_all(out, below());
            return std::nullopt;
          }
          if (cursor < line.size()) line.erase(cursor, 1);
          redraw();
          break;
        case 5: cursor = line.size(), redraw(); break;
        case 8:
        case 127:
          if (cursor > 0) {
            line.erase(--cursor, 1);
            redraw();
          }
          break;
        case 9: complete(); break;
        case 10:
        case 13: write_all(out, below()); return line;
        case 12:
          write_all(out, "\x1b[2J\x1b[H");
          rows = 1, cursor_row = 0;
          redraw();
          break;
        case 21: line.clear(), cursor = 0, redraw(); break;
        case 27: escape(); break;
        default:
          if (c >= 32) {
            insert(std::string_view(reinterpret_cast<const char*>(&c), 1));
            redraw();
          }
          break;
      }
    }
  }
};

}  // namespace line_editor_detail

using namespace line_editor_detail;

bool is_interactive() { return isatty(0) == 1 && isatty(1) == 1; }

void reset_state() { the_state = Look_ahead{}; }

bool next_line_indented_tty(int in) {
  // In raw mode the bytes already sent are readable one by one, not only once a line ends.
  Raw_mode raw(in);
  std::string& ahead = the_state.typed_ahead;
  while (ahead.find_first_of("\r\n") == std::string::npos) {
    pollfd p{in, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    unsigned char c;
    if (::read(in, &c, 1) != 1) break;
    ahead.push_back(char(c));
  }
  const std::string_view line = std::string_view(ahead).substr(0, ahead.find_first_of("\r\n"));
  return blank_start(line) && !only_blanks(line);
}

// The first byte of the next line when it is there without waiting: standard input is made
// non-blocking for one look into the stream, which reads the descriptor only if its own
// buffer is empty.
std::optional<char> first_byte_ready() {
  const int flags = fcntl(0, F_GETFL);
  if (flags < 0) return std::nullopt;
  if (!(flags & O_NONBLOCK)) fcntl(0, F_SETFL, flags | O_NONBLOCK);
  const int c = std::cin.peek();
  if (!(flags & O_NONBLOCK)) fcntl(0, F_SETFL, flags);
  if (c == std::char_traits<char>::eof()) {
    // Nothing there yet, or the end: the next read finds out which.
    std::cin.clear();
    std::clearerr(stdin);
    return std::nullopt;
  }
  return char(c);
}

bool next_line_indented() {
  if (is_interactive()) return next_line_indented_tty(0);
  if (!the_state.held_line) {
    // Only a line that starts with a blank is taken from the stream: any other stays there
    // for whoever reads next, the session or a program it runs.
    const std::optional<char> first = first_byte_ready();
    if (!first || (*first != ' ' && *first != '\t')) return false;
    std::string line;
    if (!std::getline(std::cin, line)) return false;
    the_state.held_line = std::move(line);
  }
  return !only_blanks(*the_state.held_line);
}

bool is_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'' ||
         c == ':' || c == '.';
}

std::string longest_common_prefix(const std::vector<std::string>& candidates) {
  if (candidates.empty()) return "";
  std::string prefix = candidates[0];
  for (size_t i = 1; i < candidates.size(); ++i) {
    size_t n = 0;
    while (n < prefix.size() && n < candidates[i].size() && prefix[n] == candidates[i][n]) ++n;
    prefix.resize(n);
  }
  return prefix;
}

std::optional<std::string> read_line_tty(int in, int out, const std::string& prompt, const Colouriser& colouriser,
                                         const std::vector<std::string>& history, const Completer& completer) {
  // What the session printed through the buffered channel goes out before the prompt.
  std::fflush(stdout);
  Raw_mode raw(in);
  Edit edit{in, out, prompt, colouriser, history, completer, {}, 0, -1, {}};
  return edit.run();
}

std::optional<std::string> read_physical_line(const std::string& prompt, const Colouriser& colouriser,
                                              const std::vector<std::string>& history, const Completer& completer) {
  if (is_interactive()) return read_line_tty(0, 1, prompt, colouriser, history, completer);
  std::fputs(prompt.c_str(), stdout);
  std::fflush(stdout);
  if (the_state.held_line) {
    std::string line = std::move(*the_state.held_line);
    the_state.held_line.reset();
    return line;
  }
  // Through the C++ stream, which shares standard input with a program's own line reads.
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

}  // namespace zorv::Line_editor
