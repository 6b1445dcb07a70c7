// Personal settings (`config.toml` in the user's configuration directory) and the REPL's
// input history (`history` in the state directory). Nothing here ever fails a command:
// unreadable or malformed files read as nothing, failed writes are ignored.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zorv::User_config {

struct Settings {
  std::optional<std::string> locale;
  std::optional<std::string> printer;
  std::optional<std::string> inspect_types;
  std::optional<std::string> search_all;
  std::optional<std::string> trace_sugar;
  std::optional<std::string> trace_mark;
  std::optional<std::string> prior_languages;
};

// Read from the environment at every call.
std::string home();
std::string config_dir();
std::string state_dir();
std::string config_file();
std::string history_file();

// A TOML string of the value, escaped as the reader reads it back (backslash, quote, line
// feed, tab): a quote or a line feed in a value must not break the file.
std::string quote_value(const std::string& v);

// Creates the directory and its missing parents with permissions 0700; failures ignored.
void ensure_dir(const std::string& dir);

Settings read_settings();
std::optional<std::string> read_locale();
// The file's text for these settings.
std::string settings_text(const Settings& s);
void write_settings(const Settings& s);
void write_locale(const std::string& value);
void write_printer(const std::string& value);
void write_inspect_types(const std::string& value);
void write_search_all(const std::string& value);
void write_trace_sugar(const std::string& value);
void write_trace_mark(const std::string& value);

// At most the last 1000 non-blank lines, oldest first; a longer file is rewritten.
std::vector<std::string> load_history();
void append_history(const std::string& line);

}  // namespace zorv::User_config
