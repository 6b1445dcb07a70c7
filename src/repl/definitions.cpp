// `:def` and `:doc`: a name's equations as the tracer numbers them, and its signature with
// its documentation comment, for every version of the name in scope (the session's, the
// Prelude's, an imported module's) or for the first one and a count of the others.
#include <cstdio>
#include <filesystem>

#include "common/io.h"
#include "common/qname.h"
#include "pipeline/pipeline.h"
#include "repl/repl.h"
#include "repl/repl_color.h"
#include "repl/tracer_sources.h"
#include "support/overloaded.h"

namespace zorv::Repl {

namespace repl_defs_detail {

// Source text as shown on a terminal: coloured like the typed line.
std::string code_line(const Session& session, const std::string& text) {
  if (!state().colour) return text;
  return Repl_color::colorize(*session.prelude.syntax, *session.prelude.fixity, text);
}

void print_def_lines(const Session& session, const std::vector<Trace::DefLine>& lines) {
  for (const Trace::DefLine& line : lines)
    std::visit(overloaded{[&](const Trace::Def_line::Text& t) {
                            std::printf("%s\n", code_line(session, t.text).c_str());
                          },
                          [](const Trace::Def_line::Title& t) {
                            std::printf("%s\n", meta("── " + t.key + " ──").c_str());
                          },
                          [&](const Trace::Def_line::Also& a) {
                            std::printf("%s\n", note(chrome(session, "repl_def_others", {{"others", a.keys}})).c_str());
                          }},
               line);
}

std::vector<Version_in_scope> versions_of(Session& session, const std::string& name) {
  if (auto bare = bare_name_of(session, name)) return versions_in_scope(session, *bare);
  return {};
}

// The searched texts of `:doc`: the session's declarations, then the Prelude.
std::vector<std::string> searched_texts(const Session& session) {
  return {flatten_namespaces(session.session_source), flatten_namespaces(session.prelude_text)};
}

// `all NAME` or `NAME`; anything else is not a shape of these commands.
std::optional<std::pair<bool, std::string>> name_argument(const std::vector<std::string>& args) {
  if (args.size() == 1) return std::pair{false, args[0]};
  if (args.size() == 2 && args[0] == "all") return std::pair{true, args[1]};
  return std::nullopt;
}

// A name written with its namespace (`List.map`), looked up as written: in the session, the
// Prelude, then the module the qualifier names.
std::optional<docs::DocDecl> qualified_decl(const Session& session, const std::string& name) {
  if (Qname::namespace_of(name).empty()) return std::nullopt;
  for (const char* origin : {"session", "prelude", "import"})
    if (auto d = decl_of_version(session, Version_in_scope{name, {}, origin})) return d;
  return std::nullopt;
}

}  // namespace repl_defs_detail

using namespace repl_defs_detail;

void def_command(Session& session, const std::vector<std::string>& args) {
  if (auto a = name_argument(args)) return print_def(a->first, session, a->second);
  print_command_help(session, "def");
}

void doc_command(Session& session, const std::vector<std::string>& args) {
  if (auto a = name_argument(args)) return print_doc(a->first, session, a->second);
  print_command_help(session, "doc");
}

void print_def(bool all, Session& session, const std::string& name) {
  const Trace::TraceEnv env = tracer_env(session, true);
  const std::vector<Version_in_scope> versions = versions_of(session, name);
  if (versions.size() >= 2) {
    // A version of the session or the Prelude is looked up without the modules they import,
    // whose same-named definitions would stand in for it.
    const Trace::TraceEnv own = tracer_env(session, false);
    for (size_t i = 0; i < versions.size(); ++i) {
      const Version_in_scope& v = versions[i];
      if (i > 0) std::printf("\n");
      print_def_lines(session, {Trace::Def_line::Title{v.qname + " — " + version_origin(session, v)}});
      auto lines = Trace::definition(session.trace_sugar, false, true, v.origin == "import" ? env : own, v.qname);
      if (!lines) {
        std::printf("%s\n", version_line(session, name, v).c_str());
        continue;
      }
      std::erase_if(*lines, [](const Trace::DefLine& l) { return std::holds_alternative<Trace::Def_line::Title>(l); });
      print_def_lines(session, *lines);
    }
    return;
  }
  auto lines = Trace::definition(session.trace_sugar, all, false, env, name);
  if (!lines) {
    std::printf("%s\n", note(chrome(session, "trace_def_unknown", {{"f", name}})).c_str());
    return;
  }
  print_def_lines(session, *lines);
}

void show_one(const Session& session, const docs::DocDecl& decl) {
  for (const std::string& l : decl.lines) std::printf("%s\n", code_line(session, l).c_str());
  for (const std::string& l : decl.doc) std::printf("  %s\n", l.c_str());
  if (decl.doc.empty()) std::printf("%s\n", note(chrome(session, "repl_doc_empty")).c_str());
}

void print_doc(bool all, Session& session, const std::string& name) {
  const std::vector<Version_in_scope> versions = versions_of(session, name);
  if (versions.size() >= 2) {
    const size_t taken = all ? versions.size() : 1;
    for (size_t i = 0; i < taken; ++i) {
      const Version_in_scope& v = versions[i];
      if (i > 0) std::printf("\n");
      std::printf("%s\n", meta("-- " + version_origin(session, v)).c_str());
      if (auto d = decl_of_version(session, v)) {
        show_one(session, *d);
      } else {
        std::printf("%s\n", version_line(session, name, v).c_str());
        std::printf("%s\n", note(chrome(session, "repl_doc_empty")).c_str());
      }
    }
    if (!all)
      std::printf("%s\n", note(chrome(session, "repl_doc_more", {{"n", std::to_string(versions.size() - 1)}})).c_str());
    return;
  }
  std::vector<docs::DocDecl> found;
  for (const std::string& text : searched_texts(session))
    for (docs::DocDecl& d : find_decls_named(name, text)) found.push_back(std::move(d));
  if (found.empty())
    if (auto d = qualified_decl(session, name)) found.push_back(std::move(*d));
  if (found.empty()) {
    std::printf("%s\n", note(chrome(session, "repl_doc_unknown", {{"f", name}})).c_str());
    return;
  }
  show_one(session, found.front());
  if (all) {
    for (size_t i = 1; i < found.size(); ++i) {
      std::printf("\n");
      show_one(session, found[i]);
    }
  } else if (found.size() > 1) {
    std::printf("%s\n", note(chrome(session, "repl_doc_more", {{"n", std::to_string(found.size() - 1)}})).c_str());
  }
}

std::string flatten_namespaces(std::string_view text) {
  std::string out;
  bool inside = false;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (line.starts_with("namespace ")) {
      inside = true;
    } else if (inside && line.starts_with("  ")) {
      out.append(line.substr(2)).push_back('\n');
    } else {
      if (inside && !docs::Render::is_blank(line)) inside = false;
      out.append(line).push_back('\n');
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<docs::DocDecl> find_decls_named(const std::string& name, std::string_view text) {
  std::vector<docs::DocDecl> out;
  for (docs::DocItem& item : docs::Render::model(text))
    if (auto* d = std::get_if<docs::DocItem::Decl>(&item.v); d && d->decl.name == name) out.push_back(std::move(d->decl));
  return out;
}

std::string module_source(const Session& session, const std::string& module) {
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    const size_t dot = module.find('.', start);
    segments.push_back(module.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  const std::optional<std::string> file = resolve(session, segments);
  if (!file) return "";
  auto text = Io::read_file(*file);
  return text.ok() ? text.value() : "";
}

std::optional<docs::DocDecl> decl_of_version(const Session& session, const Version_in_scope& version) {
  // Looked up by its qualified name in the text that defines it, through the model that keeps
  // namespaces (`List.map` is not `String.map`); an imported module's names are relative to it.
  std::string wanted = version.qname;
  std::string text;
  if (version.origin == "import") {
    const std::string module = Qname::namespace_of(version.qname);
    text = module_source(session, module);
    if (!module.empty()) wanted = version.qname.substr(module.size() + 1);
  } else {
    text = version.origin == "prelude" ? session.prelude_text : session.session_source;
  }
  const docs::DocModel model = docs::Render::model_deep(text);
  for (const std::string& name : {wanted, "pub " + wanted})
    for (const docs::DocItem& item : model)
      if (const auto* d = std::get_if<docs::DocItem::Decl>(&item.v); d && d->decl.name == name) return d->decl;
  return std::nullopt;
}

}  // namespace zorv::Repl
