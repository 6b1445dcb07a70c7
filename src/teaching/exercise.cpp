/*
 * Provides file and directory helpers, and prints the plan that says which lines of a marked
 * correction to drop and where to put new marks. run_plan takes a file or a directory, loads the
 * texts and hands each to run_plan_file, which parses it and writes drop, header and mark lines to
 * stdout. The helpers report failures as Result values, with messages built here from the path and
 * errno. No state is kept between calls.
 */
#include "teaching/exercise.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "common/io.h"
#include "lexer/line_kind.h"
#include "teaching/exercise_markers.h"
#include "support/text.h"
#include "teaching/sujet_plan.h"

namespace zorv::Exercise {

namespace {

// Must run right after the failing call, before another call can change errno.
std::string sys_error(const std::string& path) { return path + ": " + std::strerror(errno); }

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// stat follows links, so a link to a directory counts as one. A path that cannot be examined gives
// false, and run_plan then tries it as a file and reports the read error.
bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry names of a directory in listing order, "." and ".." left out.
Result<std::vector<std::string>> list_dir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Err(sys_error(dir));
  std::vector<std::string> out;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // has to be zero beforehand.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  // closedir may change errno, so the value is saved first and put back for sys_error.
  const int err = errno;
  ::closedir(d);
  if (err != 0) {
    errno = err;
    return Err(sys_error(dir));
  }
  return out;
}

}  // namespace

Result<std::string> read_file(const std::string& path) {
  std::optional<std::string> text = Text::read_file(path);
  if (!text) return Err(sys_error(path));
  return std::move(*text);
}

Result<void, std::string> write_file(const std::string& path, std::string_view text) {
  return Io::write_file(path, text);
}

Result<void, std::string> mkdir_p(const std::string& dir) {
  if (dir.empty() || dir == "." || dir == "/") return Unit{};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) return Unit{};
  // Without this, the last slash of "a/b/" would be the trailing one and the parent would come out
  // as "a/b" itself.
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  if (slash != std::string::npos) {
    auto parent = mkdir_p(trimmed.substr(0, slash));
    if (!parent.ok()) return parent;
  }
  // Another process may create the directory after the lstat above, so EEXIST counts as success.
  if (::mkdir(trimmed.c_str(), 0755) != 0 && errno != EEXIST) return Err(sys_error(dir));
  return Unit{};
}

namespace {

using Dir_id = std::pair<dev_t, ino_t>;

// on_path holds the device and inode of the directories from the root down to this one, not of all
// those visited. A directory reached through two separate links is therefore listed twice, and
// only a loop is cut. Names starting with a dot are skipped.
Result<void, std::string> walk_into(const std::string& dir, std::vector<Dir_id>& on_path, std::vector<std::string>& out) {
  auto names = list_dir(dir);
  if (!names.ok()) return Err(names.error());
  for (const std::string& name : names.value()) {
    if (name.empty() || name[0] == '.') continue;
    const std::string path = join(dir, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Err(sys_error(path));
    if (!S_ISDIR(st.st_mode)) {
      out.push_back(path);
      continue;
    }
    const Dir_id id{st.st_dev, st.st_ino};
    if (std::find(on_path.begin(), on_path.end(), id) != on_path.end()) continue;  // a link back up
    on_path.push_back(id);
    auto r = walk_into(path, on_path, out);
    // Popped before the result is checked, so on_path is restored on failure as well.
    on_path.pop_back();
    if (!r.ok()) return r;
  }
  return Unit{};
}

}  // namespace

Result<std::vector<std::string>> walk(const std::string& dir) {
  std::vector<std::string> out;
  std::vector<Dir_id> on_path;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Err(sys_error(dir));
  // The root goes on the path too, so a link below it that leads back to it is not followed.
  on_path.emplace_back(st.st_dev, st.st_ino);
  auto r = walk_into(dir, on_path, out);
  if (!r.ok()) return Err(r.error());
  return out;
}

// Lenient, unlike run_plan: an unreadable directory gives an empty list and an unreadable file is
// skipped. The pairs hold bare names, in listing order.
std::vector<std::pair<std::string, std::string>> zorv_files_of_dir(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  auto names = list_dir(dir);
  if (!names.ok()) return out;
  for (const std::string& name : names.value()) {
    // The length test comes first because size() - 5 would wrap around on a shorter name.
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".zorv") != 0) continue;
    const std::string path = join(dir, name);
    if (is_dir(path)) continue;
    auto text = read_file(path);
    if (text.ok()) out.emplace_back(name, std::move(text).value());
  }
  return out;
}

int run_plan_file(const Syntax_def& syntax, const std::string& path, std::string_view text) {
  using namespace Exercise_markers;
  Reading read = parse_marked(syntax, path, text);
  const auto* m = std::get_if<MarkedCorrection>(&read);
  if (!m) {
    std::fprintf(stderr, "exercise plan: %s ne se relit pas\n", path.c_str());
    return 1;
  }
  std::printf("# %s\n", path.c_str());
  std::vector<int64_t> marks;
  for (const auto* l : {&m->exercise_marks, &m->given_marks})
    for (const Span& s : *l) marks.push_back(s.start.offset);
  // The two kinds of marks were collected one after the other; sorting by offset puts the drop
  // lines in text order.
  std::sort(marks.begin(), marks.end());
  for (int64_t s : marks) std::printf("drop %d\n", line_of(text, s));

  const std::optional<LineIndexRef> index = Line_kind::of_default(text);
  const std::vector<DocLine> docs = index ? Line_kind::doc_lines(**index) : std::vector<DocLine>{};
  // Moves up from a definition over the comment lines above it, so a mark lands before the comment
  // and does not split it from its definition. Without a line index the definition's own line is
  // used.
  auto insertion_line = [&](int64_t start) {
    int32_t n = line_of(text, start);
    if (!index) return n;
    while (n - 1 >= 1 && static_cast<size_t>(n - 1) < docs.size() &&
           std::holds_alternative<DocLine::CommentLine>(docs[n - 1].v))
      --n;
    return n;
  };
  // A header is planned only when there are marks to drop and definitions to guard. It goes at the
  // smallest insertion line, found without relying on the order of the guardables.
  if (!marks.empty() && !m->guardables.empty()) {
    int32_t best = std::numeric_limits<int32_t>::max();
    for (const Guardable& g : m->guardables) best = std::min(best, insertion_line(g.span.start.offset));
    std::printf("header %d\n", best);
  }
  std::set<int64_t> given(m->given_starts.begin(), m->given_starts.end());
  std::set<std::string> data_names;
  for (const ValueDef& v : m->value_defs)
    if (v.kind == DefKind::Data) data_names.insert(v.name);
  std::set<std::string> seen;
  for (const Guardable& g : m->guardables) {
    const int64_t s = g.span.start.offset;
    const int32_t ln = insertion_line(s);
    const int col = g.span.start.col;
    // An unnamed item is always given; its g.name fills the kind column and "-" stands for the
    // name.
    if (!g.named) {
      std::printf("mark %d %d given %s -\n", ln, col, g.name.c_str());
      continue;
    }
    // Only the first item with a given name gets a mark, so a repeated name is not marked twice.
    if (!seen.insert(g.name).second) continue;
    // With one exercise mark at offset 40, a definition at 20 is given and one at 60 is an
    // exercise, unless 60 is among the given starts.
    const bool after_exercise = std::any_of(m->exercise_marks.begin(), m->exercise_marks.end(),
                                            [&](const Span& x) { return x.start.offset < s; });
    const char* word = after_exercise && !given.count(s) ? "exercise" : "given";
    std::printf("mark %d %d %s %s %s\n", ln, col, word, data_names.count(g.name) ? "data" : "def", g.name.c_str());
  }
  return 0;
}

int run_plan(const Syntax_def& syntax, const std::string& path) {
  if (!is_dir(path)) {
    auto text = read_file(path);
    if (!text.ok()) {
      std::fprintf(stderr, "exercise plan: %s\n", text.error().c_str());
      return 1;
    }
    return run_plan_file(syntax, path, text.value());
  }
  auto names = list_dir(path);
  if (!names.ok()) {
    std::fprintf(stderr, "exercise plan: %s\n", names.error().c_str());
    return 1;
  }
  std::vector<std::string> sorted = names.value();
  // Sorting makes the output independent of the order in which the system lists the directory.
  std::sort(sorted.begin(), sorted.end());
  // All files are read before the first plan is printed, so a read error ends the run without
  // partial output.
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : sorted) {
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".zorv") != 0) continue;
    const std::string file = join(path, name);
    auto text = read_file(file);
    if (!text.ok()) {
      std::fprintf(stderr, "exercise plan: %s\n", text.error().c_str());
      return 1;
    }
    files.emplace_back(file, std::move(text).value());
  }
  // One file that does not parse makes the final status 1, but the plans of the others are still
  // printed.
  int status = 0;
  for (const auto& [file, text] : files) status = std::max(status, run_plan_file(syntax, file, text));
  return status;
}

}  // namespace zorv::Exercise
