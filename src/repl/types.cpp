// `:type`: the type of an expression as the session sees it; for a bare name with several
// versions in scope (a Prelude function and the session's own, say), every version with
// its origin. Constraint contexts are shown without what a superclass already implies.
#include <algorithm>
#include <cstdio>
#include <set>

#include "common/qname.h"
#include "errors/render.h"
#include "inference_types/type_render.h"
#include "lexer/lexer.h"
#include "pipeline/pipeline.h"
#include "repl/repl.h"
#include "typechecker/checking/checker.h"
#include "typechecker/engine/engine.h"

namespace zorv::Repl {

namespace repl_types_detail {

std::optional<ScopeTables> scopes_of(const Session& session) {
  return Core::scope_tables(*session.prelude.data_env, *session.prelude.iface_env);
}

bool is_super_from(const IfaceEnv& ifaces, Sym a, Sym b, std::set<Sym>& visited) {
  if (a == b) return true;
  if (!visited.insert(b).second) return false;  // a cycle of superclasses
  const InterfaceInfo* info = ifaces.interfaces.find(b);
  if (!info) return false;
  return std::any_of(info->superclasses.begin(), info->superclasses.end(),
                     [&](Sym s) { return is_super_from(ifaces, a, s, visited); });
}

// Structural order of constraints: interface name, then the arguments' texts.
bool predicate_less(const Predicate& x, const Predicate& y) {
  if (x.first != y.first) return x.first.str() < y.first.str();
  const size_t n = std::min(x.second.size(), y.second.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string a = Core::pp_ty(x.second[i]), b = Core::pp_ty(y.second[i]);
    if (a != b) return a < b;
  }
  return x.second.size() < y.second.size();
}

bool same_args(const std::vector<CoreType>& a, const std::vector<CoreType>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!Core::ty_equal(a[i], b[i])) return false;
  return true;
}

std::string qualified_text(const Session& session, const std::vector<Predicate>& constraints, const CoreType& type) {
  auto [shown, t] = Type_render::render_inferred(scopes_of(session), constraints, type);
  return Core::pp_qualified(shown, t);
}

}  // namespace repl_types_detail

using namespace repl_types_detail;

bool is_super(const IfaceEnv& ifaces, Sym a, Sym b) {
  std::set<Sym> visited;
  return is_super_from(ifaces, a, b, visited);
}

std::vector<Predicate> minimize_predicates(const IfaceEnv& ifaces, std::vector<Predicate> cs) {
  std::sort(cs.begin(), cs.end(), predicate_less);
  cs.erase(std::unique(cs.begin(), cs.end(),
                       [](const Predicate& x, const Predicate& y) {
                         return x.first == y.first && same_args(x.second, y.second);
                       }),
           cs.end());
  std::vector<Predicate> out;
  for (const Predicate& c : cs) {
    const bool implied = std::any_of(cs.begin(), cs.end(), [&](const Predicate& d) {
      return d.first != c.first && same_args(c.second, d.second) && is_super(ifaces, c.first, d.first);
    });
    if (!implied) out.push_back(c);
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> bare_name_of(const Session& session, const std::string& text) {
  LexResult lexed = Lexer::lex(*session.prelude.syntax, file_name, text);
  if (!lexed.diagnostics.empty()) return std::nullopt;
  const std::vector<Token> m = meaningful_tokens(*lexed.tokens);
  if (m.size() == 1)
    if (const auto* id = std::get_if<TokenKind::Ident>(&m[0].kind.v)) return std::pair{id->text.str(), id->text.str()};
  if (m.size() == 3) {
    const auto* open = std::get_if<TokenKind::Delim>(&m[0].kind.v);
    const auto* op = std::get_if<TokenKind::Op>(&m[1].kind.v);
    const auto* close = std::get_if<TokenKind::Delim>(&m[2].kind.v);
    if (open && op && close && open->text == "(" && close->text == ")")
      return std::pair{op->text.str(), "(" + op->text.str() + ")"};
  }
  return std::nullopt;
}

std::vector<Version_in_scope> versions_in_scope(Session& session, const std::pair<std::string, std::string>& name) {
  Pipeline::Version_probe probe{Sym(name.first), {}};
  try {
    // Against the declarations compiled once when the line allows it, else the whole text.
    if (!compile_against_declarations(session, session.session_source, name.second, Warnings_heeded::none, &probe))
      (void)Pipeline::compile_evaluated_line(repl_env(session), std::string(file_name), session.session_source,
                                             name.second, false, nullptr, &probe);
  } catch (const std::exception&) {
    // the probe says nothing then; the ordinary path reports the problem
  }
  (void)Pipeline::take_warnings();
  std::vector<Version_in_scope> out;
  for (const ProbeEntry& e : probe.versions) out.push_back({e.key.str(), e.type, e.provenance, e.monomorphic});
  return out;
}

std::string version_origin(const Session& session, const Version_in_scope& version) {
  if (version.origin == "prelude") return chrome(session, "repl_scope_prelude");
  if (version.origin == "import") return Qname::namespace_of(version.qname);
  return chrome(session, "repl_scope_session");
}

std::string version_line(const Session& session, const std::string& name, const Version_in_scope& version) {
  auto [constraints, type] = Typechecker::split_qualified(version.type);
  return name + " : " + qualified_text(session, constraints, type) + "   " +
         meta("-- " + version_origin(session, version));
}

void type_expression(Session& session, const std::string& text) {
  if (auto name = bare_name_of(session, text)) {
    const std::vector<Version_in_scope> versions = versions_in_scope(session, *name);
    if (versions.size() >= 2) {
      for (const Version_in_scope& v : versions) std::printf("%s\n", version_line(session, name->first, v).c_str());
      return;
    }
    // One generalised version: its type as declared, with the variable names written in
    // its signature. A monomorphic one (a definition without signature that needs an
    // interface) is typed as the line below, which leaves its variables open.
    if (versions.size() == 1 && !versions.front().monomorphic) {
      auto [constraints, type] = Typechecker::split_qualified(versions.front().type);
      std::printf("%s\n", qualified_text(session, minimize_predicates(*session.prelude.iface_env, constraints), type).c_str());
      return;
    }
  }
  std::vector<Predicate> constraints;
  Compiled_line compiled = run_compile(session, [&](const CompileEnv& env) {
    return Pipeline::compile_evaluated_line(env, std::string(file_name), session.session_source, text, false,
                                            &constraints);
  });
  if (!compiled.ok()) return;
  constraints = minimize_predicates(*session.prelude.iface_env, constraints);
  std::printf("%s\n", qualified_text(session, constraints, compiled.value().entry_type).c_str());
}

}  // namespace zorv::Repl
