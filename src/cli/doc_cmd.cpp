#include "cli/doc_cmd.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "analysis/analysis.h"
#include "cli/prelude_files.h"
#include "docs/render.h"

namespace zorv::Cli {
namespace {

// Writes `text` to `path` whole; on failure prints "error: cannot write PATH: REASON".
bool write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "error: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int saved = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) std::fprintf(stderr, "error: cannot write %s: %s\n", path.c_str(), std::strerror(saved));
  return ok;
}

int single_page(const Cmd::Doc& c) {
  std::string path;
  if (c.file) {
    path = *c.file;
  } else if (auto prelude = find_prelude()) {
    path = *prelude;
  } else {
    std::fputs("error: cannot find the Prelude to document\n", stderr);
    return 1;
  }
  auto text = assemble_prelude(path);
  if (!text.ok()) {
    std::fprintf(stderr, "error: %s\n", text.error().c_str());
    return 1;
  }
  docs::DocModel model = docs::Render::model(text.value());
  if (!c.html) {
    std::string md = docs::Render::to_markdown(model);
    std::fwrite(md.data(), 1, md.size(), stdout);
    return 0;
  }
  std::shared_ptr<const Syntax_def> syntax = load_syntax();
  docs::Render::Highlighter highlight = [syntax](const std::string& code) {
    return Analysis::highlight_html(*syntax, code);
  };
  std::string title = std::filesystem::path(path).stem().string();
  std::string html = docs::Render::page(title, docs::Render::to_html(std::nullopt, highlight, model));
  if (!c.out) {
    std::fwrite(html.data(), 1, html.size(), stdout);
    return 0;
  }
  ::mkdir(c.out->c_str(), 0755);  // an existing directory is fine; a real failure shows at the write
  std::string index = (std::filesystem::path(*c.out) / "index.html").string();
  if (!write_file(index, html)) return 1;
  std::printf("wrote %s\n", index.c_str());
  return 0;
}

}  // namespace

int run_doc(const Cmd::Doc& c) {
  if (c.list_symbols || c.site) {
    std::fprintf(stderr, "error: `zorv doc %s` is not available in this build\n",
                 c.list_symbols ? "--list-symbols" : "--site");
    return 2;
  }
  return single_page(c);
}

}  // namespace zorv::Cli
