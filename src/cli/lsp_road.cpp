#include "cli/lsp_road.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/driver.h"
#include "cli/flat_unit.h"
#include "cli/prelude_files.h"
#include "cli/prelude_load.h"
#include "cli/targets.h"
#include "common/version.h"
#include "errors/manual.h"
#include "lsp/lsp_position.h"
#include "lsp/server.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "spec_block/spec_block.h"
#include "support/failure.h"

namespace zorv::Cli {

namespace {

// The Prelude's copy that definitions point at: a file in a fresh directory only this user
// can enter, so no planted link can redirect the write.
std::string write_prelude_copy(const std::string& text) {
  std::string base = "/tmp";
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"})
    if (const char* v = std::getenv(var); v && *v == '/') {
      base = v;
      break;
    }
  std::string dir = base + "/zorv-lsp-XXXXXX";
  if (!::mkdtemp(dir.data())) return "";
  const std::string path = dir + "/Prelude.zorv";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return "";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  return path;
}

void remove_prelude_copy(const std::string& path) {
  if (path.empty()) return;
  ::unlink(path.c_str());
  ::rmdir(path.substr(0, path.rfind('/')).c_str());
}

// A compiler offset into `compiled` (the document with its spec-block lines emptied) as an
// offset into the document: lines agree, and so do byte columns on every code line.
int64_t document_offset(const PositionTable& compiled, const PositionTable& doc, int64_t b) {
  const int64_t line = Lsp_position::line_of_byte(compiled, Lsp_position::clamp(compiled, b));
  const int64_t col = Lsp_position::clamp(compiled, b) - Lsp_position::line_start(compiled, line);
  return std::min(Lsp_position::line_start(doc, line) + col, Lsp_position::line_content_end(doc, line));
}

std::vector<LspDiagnostic> diagnostics(const CompileEnv& env, const errors::Catalog& catalog, const std::string& path,
                                       const std::string& text) {
  const std::string code = Spec_block::extract(text)->code;
  std::vector<Diagnostic> found;
  Pipeline::take_warnings();
  auto collect = [&](const Pipeline::CompileResult& r) {
    found = Pipeline::take_warnings();
    if (!r.ok())
      for (const Diagnostic& d : r.error()) found.push_back(d);
  };
  if (auto flat = file_flat_unit(path)) {
    const FlatUnit unit = flat_unit_scoped_concat(path, code, flat->files);
    collect(Pipeline::compile_program(env, flat->dir + "/", unit.text));
    for (Diagnostic& d : found) d = Flat_unit::remap_diag(unit.segments, d);
  } else {
    Pipeline::Compile_settings settings;
    settings.source_as_written = text;
    collect(Pipeline::compile_program(env, path, code, settings));
  }
  const PositionTable compiled = Lsp_position::make(code), doc = Lsp_position::make(text);
  std::vector<LspDiagnostic> out;
  for (const Diagnostic& d : found) {
    if (d.primary.span.file.str() != path) continue;
    out.push_back(LspDiagnostic{d.code, int(d.severity) + 1, errors::Catalog::render_message(catalog, d),
                                document_offset(compiled, doc, d.primary.span.start.offset),
                                document_offset(compiled, doc, d.primary.span.stop.offset),
                                Manual::error_page_url(driver_state().locale, d)});
  }
  return out;
}

}  // namespace

int run_lsp(const errors::Catalog& catalog) {
  const CompileEnv env = load_env(catalog);
  Spec_block::set_syntax(env.syntax);
  std::string prelude_text;
  if (auto prelude = find_prelude())
    if (auto assembled = assemble_prelude(*prelude); assembled.ok()) prelude_text = assembled.value();
  const std::string prelude_copy = write_prelude_copy(prelude_text);

  // The protocol owns a duplicate of descriptor 1; descriptor 1 itself now leads to
  // standard error, so a stray print can never corrupt the message stream.
  std::fflush(stdout);
  const int protocol_fd = ::dup(1);
  std::FILE* out = protocol_fd >= 0 ? ::fdopen(protocol_fd, "wb") : nullptr;
  if (!out) {
    std::fprintf(stderr, "error: lsp: cannot open the output stream\n");
    remove_prelude_copy(prelude_copy);
    return 1;
  }
  ::dup2(2, 1);

  LspHandlers handlers;
  handlers.diagnostics = [&](const std::string& path, const std::string& text) {
    return diagnostics(env, catalog, path, text);
  };
  try {
    Server::run(stdin, out, Version::full(), handlers);
  } catch (const ExitRequest&) {
    std::fclose(out);
    remove_prelude_copy(prelude_copy);
    throw;
  }
  std::fclose(out);
  remove_prelude_copy(prelude_copy);
  return 0;
}

}  // namespace zorv::Cli
