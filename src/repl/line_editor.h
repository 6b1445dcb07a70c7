// One physical line of the interactive session: in-line editing, history, completion and
// live colouring when both standard streams are terminals, a plain prompted read otherwise.
// The editor knows nothing of the language; the session hands it the hooks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::Line_editor {

using Colouriser = std::function<std::string(const std::string&)>;
using Completer = std::function<std::vector<std::string>(const std::string&)>;

// Standard input and standard output are both terminals.
bool is_interactive();

// The raw-mode reader on a terminal, otherwise the prompt and a plain line. Absent at the
// end of the input. `history` is most recent first.
std::optional<std::string> read_physical_line(const std::string& prompt, const Colouriser& colouriser,
                                              const std::vector<std::string>& history, const Completer& completer);

// The raw-mode reader over a pair of descriptors (a terminal's, or a pseudo-terminal's in
// tests). The terminal attributes of `in` are restored on every way out.
std::optional<std::string> read_line_tty(int in, int out, const std::string& prompt, const Colouriser& colouriser,
                                         const std::vector<std::string>& history, const Completer& completer);

// Whether the next line is already there (typed ahead, pasted or piped) and starts with a
// blank while holding more than blanks: a continuation the session can read before it
// compiles what it has. Never waits for input; bytes it looks at are kept for the next read.
bool next_line_indented();
// The same over a terminal's descriptor.
bool next_line_indented_tty(int in);
// Forgets the bytes and the line kept by a look ahead (tests).
void reset_state();

// ASCII letters and digits, "_", "'", ":" and ".".
bool is_word_char(unsigned char c);
std::string longest_common_prefix(const std::vector<std::string>& candidates);

}  // namespace zorv::Line_editor

// The console hooks of a Windows build; they do nothing here.
extern "C" {
void zorv_win32_console_setup();
void zorv_win32_console_restore();
void zorv_win32_raw_enable();
void zorv_win32_raw_disable();
}
