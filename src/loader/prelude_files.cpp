/*
 * Locates the Prelude, builds its text and loads the syntax definition. assemble_prelude_parts
 * does the joining and records segments in the form the flat units use, so that the same remapping
 * serves both; assemble_prelude runs it and keeps just the text. Failures to read the Prelude come
 * back as values, while load_syntax prints the reason and throws.
 */
#include "loader/prelude_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/exe_path.h"
#include "common/io.h"
#include "errors/render.h"
#include "support/ascii.h"
#include "support/failure.h"

namespace zorv::Cli {

namespace fs = std::filesystem;

namespace cli_prelude_files_detail {

// The error_code overload reports a failed check without throwing, and such a path counts as
// absent.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// The line feeds of a text, found a run at a time.
size_t newlines(std::string_view text) {
  size_t n = 0;
  for (const char* p = text.data(), *end = p + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) != nullptr; ++p)
    ++n;
  return n;
}

}  // namespace cli_prelude_files_detail

using namespace cli_prelude_files_detail;

std::optional<std::string> find_prelude() {
  // A variable naming a missing path is passed over without a message.
  if (const char* env = std::getenv("ZORV_PRELUDE"); env && exists(env)) return std::string(env);
  std::vector<std::string> candidates;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) candidates.push_back(cwd.string() + "/lib/Prelude.zorv");
  if (auto dir = Exe_path::self_dir()) {
    candidates.push_back(*dir + "/../lib/Prelude.zorv");
    candidates.push_back(*dir + "/../share/zorv/lib/Prelude.zorv");
  }
  for (const auto& c : candidates)
    if (exists(c)) return c;
  return std::nullopt;
}

Result<FlatUnit, std::string> assemble_prelude_parts(const std::string& path) {
  auto text = Io::read_file(path);
  if (!text.ok()) return Err(text.error());
  std::vector<std::string> parts;
  const std::string& t = text.value();
  size_t start = 0;
  while (start <= t.size()) {
    size_t nl = t.find('\n', start);
    std::string_view line = Ascii::trim(std::string_view(t).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    // One include line is enough to drop the file's other lines: the result is then built from the
    // parts alone.
    if (line.size() > 8 && line.starts_with("include ")) parts.emplace_back(Ascii::trim(line.substr(8)));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  FlatUnit out;
  // No segments are recorded here, so remapping leaves spans of this text as they are.
  if (parts.empty()) {
    out.text = t;
    return out;
  }
  fs::path dir = fs::path(path).parent_path();
  std::optional<std::string> first_error;
  // The parts are read first, so that the whole text is sized once.
  std::vector<std::pair<std::string, std::string>> pieces;
  size_t total = 0;
  for (const auto& part : parts) {
    std::string file = (dir / part).string();
    auto piece = Io::read_file(file);
    if (!piece.ok()) {
      // The loop goes on after a failure, so the readable parts are still registered before the
      // error is returned.
      if (!first_error) first_error = piece.error();
      continue;
    }
    total += piece.value().size() + 1;
    pieces.emplace_back(std::move(file), std::move(piece.value()));
  }
  out.text.reserve(total);
  int32_t line = 1;
  for (auto& [file, piece] : pieces) {
    const auto feeds = static_cast<int32_t>(newlines(piece) + 1);
    out.segments.push_back(FlatSegment{file, line, feeds, static_cast<int64_t>(out.text.size())});
    out.text += piece;
    out.text += '\n';
    // Moves the piece out, so its feeds and text must be taken first.
    errors::Render::register_source(file, std::move(piece));
    line += feeds;
  }
  if (first_error) return Err(*first_error);
  return out;
}

Result<std::string, std::string> assemble_prelude(const std::string& path) {
  auto unit = assemble_prelude_parts(path);
  if (!unit.ok()) return Err(unit.error());
  return std::move(unit.value().text);
}

std::string stdlib_root_of_prelude() {
  auto prelude = find_prelude();
  if (!prelude) return "";
  return fs::path(*prelude).parent_path().string();
}

std::shared_ptr<const Syntax_def> load_syntax() {
  auto syntax = Syntax_def::load_default();
  if (syntax.ok()) return syntax.value();
  std::fprintf(stderr, "error: %s\n", syntax.error().c_str());
  throw ExitRequest{2};
}

}  // namespace zorv::Cli
