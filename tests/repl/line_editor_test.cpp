// The raw-mode line editor driven through a pseudo-terminal pair, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "repl/line_editor.h"

namespace zorv::Line_editor {
namespace {

// The editor reads and writes the slave side; the test types on the master side. Output
// processing is off so the bytes read back are the bytes written.
class Pty {
 public:
  Pty() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    termios t{};
    tcgetattr(slave_, &t);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG);
    t.c_iflag &= ~tcflag_t(ICRNL);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    close(master_);
    close(slave_);
  }
  void type(std::string_view keys) const {
    if (::write(master_, keys.data(), keys.size()) != ssize_t(keys.size())) throw std::runtime_error("write");
  }
  std::string output() const {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }
  int slave() const { return slave_; }
  void set_width(unsigned short columns) const {
    winsize ws{};
    ws.ws_col = columns;
    ws.ws_row = 24;
    ioctl(slave_, TIOCSWINSZ, &ws);
  }

 private:
  int master_ = -1, slave_ = -1;
};

struct Read {
  std::optional<std::string> line;
  std::string screen;
};

Read edit(std::string_view keys, const std::vector<std::string>& history = {}, const Completer& completer = {},
          const Colouriser& colouriser = {}) {
  Pty pty;
  pty.type(keys);
  Read r;
  r.line = read_line_tty(pty.slave(), pty.slave(), "> ", colouriser, history, completer);
  r.screen = pty.output();
  return r;
}

std::string redraw(std::string_view shown, int column) {
  return "\x1b[?25l\r> " + std::string(shown) + "\x1b[K\r\x1b[" + std::to_string(column) + "C\x1b[?25h";
}

TEST(LineEditor, TypingAndEnterByteForByte) {
  Read r = edit("ab\r");
  EXPECT_EQ(r.line, "ab");
  EXPECT_EQ(r.screen, "> " + redraw("a", 3) + redraw("ab", 4) + "\r\n");
  // The colouriser paints the whole line; the cursor column counts the line's bytes.
  Read coloured = edit("a\n", {}, {}, [](const std::string& s) { return "\x1b[1m" + s + "\x1b[0m"; });
  EXPECT_EQ(coloured.screen, "> " + redraw("\x1b[1ma\x1b[0m", 3) + "\r\n");
}

TEST(LineEditor, Keys) {
  const std::string left = "\x1b[D", right = "\x1b[C", home = "\x1b[H", end = "\x1b[F", del = "\x1b[3~";
  const std::pair<std::string, std::string> cases[] = {
      {"abc" + left + left + "X\r", "aXbc"},
      {"abc\x01X\x05Y\r", "XabcY"},                 // Ctrl-A, Ctrl-E
      {"abc" + home + "X" + end + "Y\r", "XabcY"},  // Home, End (also as ESC O)
      {"abc\x1bOHX\r", "Xabc"},
      {"abc\x7f\x08Z\r", "aZ"},                     // DEL and Ctrl-H
      {"\x7f" "a\r", "a"},                          // backspace at the start does nothing
      {"abc\x15xy\r", "xy"},                        // Ctrl-U
      {"abc" + left + "\x04\r", "ab"},              // Ctrl-D deletes under the cursor
      {"abc\x04\r", "abc"},                         // ... and nothing at the end
      {"abc" + home + del + "\r", "bc"},
      {"ab" + right + right + left + left + left + "X\r", "Xab"},
      {"a\x02\x1b" "Xb\r", "ab"},                   // other control bytes and lone escapes
      {"a\x1b[Zb\r", "ab"},                         // an unknown sequence
      {"\xc3\xa9" + left + "x\r", "\xc3x\xa9"},     // one Left moves one byte
      {"a\x0c" "b\r", "ab"},                        // Ctrl-L
  };
  for (const auto& [keys, line] : cases) EXPECT_EQ(edit(keys).line, line) << keys;
  EXPECT_NE(edit("a\x0c\r").screen.find("\x1b[2J\x1b[H"), std::string::npos);
}

TEST(LineEditor, InterruptAndEnd) {
  Read c = edit("abc\x03" "def\r");
  EXPECT_EQ(c.line, "");
  EXPECT_TRUE(c.screen.ends_with("^C\r\n"));
  Read d = edit("\x04");
  EXPECT_EQ(d.line, std::nullopt);
  EXPECT_EQ(d.screen, "> \r\n");
}

TEST(LineEditor, History) {
  const std::vector<std::string> history = {"newest", "older"};
  const std::string up = "\x1b[A", down = "\x1b[B";
  const std::pair<std::string, std::string> cases[] = {
      {up + "\r", "newest"},
      {up + up + "\r", "older"},
      {up + up + up + "\r", "older"},  // past the oldest: nothing
      {up + up + down + "\r", "newest"},
      {"typed" + up + down + "\r", "typed"},  // the text typed before browsing comes back
      {down + "x\r", "x"},                    // down on the new line: nothing
      {up + "!\r", "newest!"},
  };
  for (const auto& [keys, line] : cases) EXPECT_EQ(edit(keys, history).line, line) << keys;
  EXPECT_EQ(edit("\x1b[A\r", {}).line, "");
}

TEST(LineEditor, Completion) {
  std::vector<std::string> asked;
  Completer completer = [&](const std::string& word) {
    asked.push_back(word);
    std::vector<std::string> out;
    for (const char* c : {"main", "map", "max", ":quit"})
      if (std::string_view(c).starts_with(word)) out.emplace_back(c);
    return out;
  };
  Read two = edit("ma\t\r", {}, completer);
  EXPECT_EQ(two.line, "ma");
  EXPECT_NE(two.screen.find("\r\nmain  map  max\r\n" + redraw("ma", 4)), std::string::npos);
  EXPECT_EQ(edit("x = mai\t\r", {}, completer).line, "x = main");
  EXPECT_EQ(edit(":q\t\r", {}, completer).line, ":quit");
  Read common = edit("map m\t\r", {}, completer);  // common prefix "ma" extends "m"
  EXPECT_EQ(common.line, "map ma");
  asked.clear();
  Read none = edit("ma \tz\r", {}, completer);  // after a space: no word, the completer is not asked
  EXPECT_EQ(none.line, "ma z");
  EXPECT_TRUE(asked.empty());
  Read nothing = edit("zz\t\r", {}, completer);  // no candidate: not even a redraw
  EXPECT_EQ(nothing.screen, "> " + redraw("z", 3) + redraw("zz", 4) + "\r\n");
}

TEST(LineEditor, TerminalRestored) {
  Pty pty;
  termios before{}, after{};
  tcgetattr(pty.slave(), &before);
  pty.type("abc\r");
  read_line_tty(pty.slave(), pty.slave(), "> ", {}, {}, {});
  tcgetattr(pty.slave(), &after);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_cc[VMIN], after.c_cc[VMIN]);
  // And when the completer throws.
  pty.type("a\t");
  EXPECT_THROW(read_line_tty(pty.slave(), pty.slave(), "> ", {}, {},
                             [](const std::string&) -> std::vector<std::string> { throw std::runtime_error("x"); }),
               std::runtime_error);
  tcgetattr(pty.slave(), &after);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
}

// A line wider than the terminal: each redraw starts from the first row the line took and
// ends on the cursor's row; what follows the line starts below its last row.
TEST(LineEditor, WrappedLines) {
  Pty pty;
  pty.set_width(10);
  pty.type("abcdefghi\x1b[D\x1b[D\x1b[D\x1b[D\r");
  std::optional<std::string> line = read_line_tty(pty.slave(), pty.slave(), "> ", {}, {}, {});
  const std::string screen = pty.output();
  EXPECT_EQ(line, "abcdefghi");
  // Up to 9 columns: one row as always. At 10 the text reaches the margin, and the cursor is
  // put on the next row.
  EXPECT_NE(screen.find(redraw("abcdefg", 9)), std::string::npos) << screen;
  EXPECT_NE(screen.find("\x1b[?25l\r> abcdefgh\r\n\x1b[J\r\x1b[?25h"), std::string::npos) << screen;
  // From the second row: up one, the whole line, the cursor on the second row.
  EXPECT_NE(screen.find("\x1b[?25l\x1b[1A\r> abcdefghi\x1b[J\r\x1b[1C\x1b[?25h"), std::string::npos) << screen;
  // Left moves the cursor back to the first row: the redraw goes up to the first row, ends on
  // the second, and climbs back to the cursor's.
  EXPECT_NE(screen.find("\x1b[?25l\x1b[1A\r> abcdefghi\x1b[J\x1b[1A\r\x1b[9C\x1b[?25h"), std::string::npos)
      << screen;
  // Enter from the first row goes down to the last before the new line.
  EXPECT_TRUE(screen.ends_with("\x1b[1B\r\n")) << screen;
}

TEST(LineEditor, CommonPrefix) {
  EXPECT_EQ(longest_common_prefix({"map", "max", "main"}), "ma");
  EXPECT_EQ(longest_common_prefix({"abc"}), "abc");
  EXPECT_EQ(longest_common_prefix({"abc", "xyz"}), "");
  EXPECT_EQ(longest_common_prefix({}), "");
}

}  // namespace
}  // namespace zorv::Line_editor
