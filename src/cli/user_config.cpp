/*
 * Keeps personal settings and the REPL's input history as two text files, whose paths are worked
 * out from the environment at the time of the call. One setting is changed by reading the file
 * into a Settings, setting a field and rendering the file anew, so only what Settings holds
 * survives a write. A new setting therefore needs its line both in read_settings and in
 * settings_text. History works differently: a line is appended without reading the file, and the
 * length is cut back only on loading.
 */
#include "cli/user_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/io.h"
#include "common/toml_reader.h"

namespace zorv::User_config {

namespace fs = std::filesystem;

namespace cli_user_config_detail {

// A variable set to the empty string counts as unset, so callers go on to their fallback.
std::optional<std::string> env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// An XDG directory counts only when absolute.
std::string xdg_or(const char* name, const fs::path& fallback) {
  // With the variable at /data/cfg the answer is /data/cfg/zorv; with a relative value such as cfg
  // it is the fallback plus zorv.
  auto v = env_nonempty(name);
  fs::path base = v && fs::path(*v).is_absolute() ? fs::path(*v) : fallback;
  return (base / "zorv").string();
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

template <typename Set>
void update(Set set) {
  Settings s = read_settings();
  set(s);
  write_settings(s);
}

}  // namespace cli_user_config_detail

using namespace cli_user_config_detail;

std::string quote_value(const std::string& v) { return Toml_reader::quoted(v); }

std::string home() {
  if (auto h = env_nonempty("HOME")) return *h;
  if (auto h = env_nonempty("USERPROFILE")) return *h;
  return ".";
}

std::string config_dir() { return xdg_or("XDG_CONFIG_HOME", fs::path(home()) / ".config"); }
std::string state_dir() { return xdg_or("XDG_STATE_HOME", fs::path(home()) / ".local" / "state"); }
std::string config_file() { return (fs::path(config_dir()) / "config.toml").string(); }
std::string history_file() { return (fs::path(state_dir()) / "history").string(); }

// Works from the top down by recursion: for /a/b/c with only /a present, the call for /a/b runs
// first and makes it, then /a/b/c is made, since mkdir creates one level at a time.
void ensure_dir(const std::string& dir) {
  if (dir.empty() || dir == "/" || dir == ".") return;
  std::error_code ec;
  if (fs::exists(dir, ec)) return;
  fs::path parent = fs::path(dir).parent_path();
  // A root is its own parent, so without the second test the recursion would not end.
  if (!parent.empty() && parent != fs::path(dir)) ensure_dir(parent.string());
  ::mkdir(dir.c_str(), 0700);
}

Settings read_settings() {
  Settings s;
  auto doc = Toml_reader::parse_file(config_file());
  if (!doc.ok()) return s;
  auto get = [&](const char* section, const char* key) -> std::optional<std::string> {
    const TomlEntries* entries = Toml_reader::find_section(doc.value(), {section});
    if (!entries) return std::nullopt;
    const TomlValue* v = Toml_reader::find_key(*entries, key);
    return v ? Toml_reader::get_string(*v) : std::nullopt;
  };
  s.locale = get("reporting", "locale");
  s.printer = get("repl", "printer");
  s.inspect_types = get("repl", "inspect_types");
  s.search_all = get("repl", "search_all");
  s.trace_sugar = get("repl", "trace_sugar");
  s.trace_mark = get("repl", "trace_mark");
  s.prior_languages = get("reporting", "prior_languages");
  return s;
}

std::optional<std::string> read_locale() { return read_settings().locale; }

// A section's heading is written only when one of its keys has a value, and before those keys,
// since a TOML key belongs to the heading above it. Absent values leave no line; with none set the
// text is empty.
std::string settings_text(const Settings& s) {
  std::string out;
  out.reserve(128);
  auto line = [&](const char* key, const std::optional<std::string>& v) {
    if (v) out += std::string(key) + " = " + quote_value(*v) + "\n";
  };
  if (s.locale || s.prior_languages) {
    out += "[reporting]\n";
    line("locale", s.locale);
    line("prior_languages", s.prior_languages);
  }
  if (s.printer || s.inspect_types || s.search_all || s.trace_sugar || s.trace_mark) {
    out += "\n[repl]\n";
    line("printer", s.printer);
    line("inspect_types", s.inspect_types);
    line("search_all", s.search_all);
    line("trace_sugar", s.trace_sugar);
    line("trace_mark", s.trace_mark);
  }
  return out;
}

void write_settings(const Settings& s) {
  ensure_dir(config_dir());
  (void)Io::write_file(config_file(), settings_text(s));
}

void write_locale(const std::string& v) { update([&](Settings& s) { s.locale = v; }); }
void write_printer(const std::string& v) { update([&](Settings& s) { s.printer = v; }); }
void write_inspect_types(const std::string& v) { update([&](Settings& s) { s.inspect_types = v; }); }
void write_search_all(const std::string& v) { update([&](Settings& s) { s.search_all = v; }); }
void write_trace_sugar(const std::string& v) { update([&](Settings& s) { s.trace_sugar = v; }); }
void write_trace_mark(const std::string& v) { update([&](Settings& s) { s.trace_mark = v; }); }

std::vector<std::string> load_history() {
  auto text = Io::read_file(history_file());
  if (!text.ok()) return {};
  std::vector<std::string> lines;
  const std::string& t = text.value();
  size_t start = 0;
  while (start < t.size()) {
    size_t nl = t.find('\n', start);
    std::string line = t.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!blank(line)) lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (lines.size() <= 1000) return lines;
  // Drops the oldest: of 1200 lines the first 200 go.
  lines.erase(lines.begin(), lines.end() - 1000);
  std::string joined;
  for (const auto& l : lines) joined += l + "\n";
  (void)Io::write_file(history_file(), joined);
  return lines;
}

void append_history(const std::string& line) {
  if (blank(line)) return;
  ensure_dir(state_dir());
  // O_APPEND places the write at the current end of the file, so several open sessions add to it
  // without overwriting one another; 0600 applies only when the file is created.
  int fd = ::open(history_file().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string data = line + "\n";
  (void)!::write(fd, data.data(), data.size());
  ::close(fd);
}

}  // namespace zorv::User_config
