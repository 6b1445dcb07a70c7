/*
 * Reads the file first, so an unreadable one returns before the environment is loaded or the
 * display hook set.
 */
#include "tool_env.h"

#include <iostream>

#include "loader/prelude_load.h"
#include "desugar_pipeline.h"
#include "errors/catalog.h"

namespace zorv::Tool_env {

std::optional<std::pair<CompileEnv, std::string>> prepare(const std::string& tool, const std::string& file) {
  auto text = Desugar_pipeline::read_file(file);
  if (!text) {
    std::cerr << tool << ": cannot read " << file << "\n";
    return std::nullopt;
  }
  auto catalog = errors::Catalog::load(errors::Locale::En);
  if (!catalog.ok()) catalog = errors::Catalog::load_from_string("");
  CompileEnv env = Cli::load_env(catalog.value(), {});
  // "a/b.x" gives "a/"; with no slash, npos + 1 wraps to 0, so dir is empty and names stay whole.
  const std::string dir = file.substr(0, file.find_last_of('/') + 1);
  // Captures dir by copy because the hook outlives this call.
  Span::set_display_hook([dir](std::string_view f) {
    return f.rfind(dir, 0) == 0 ? std::string(f.substr(dir.size())) : std::string(f);
  });
  return std::pair{std::move(env), *text};
}

}  // namespace zorv::Tool_env
