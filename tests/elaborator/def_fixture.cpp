// Data environments, primitives and renderings for the elaboration tests.
#include "def_fixture.h"

#include "core/core_dump.h"
#include "elab_fixture.h"
#include "elaborator/constraints.h"
#include "errors/render.h"
#include "elaborator/expr_elab.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "syntax_def/syntax_def.h"

namespace zorv::elab_test {

namespace {

// Registers one constructor by name, by key and in the list of its type; that list keeps the order
// of the calls. Each field gets the type variable a, so tests built on this can rely on the number
// of fields but not on their types.
void add_con(DataEnv& env, const std::string& type, const std::string& name, size_t fields,
             std::vector<CoreType> constraints = {}) {
  ConstructorInfo c;
  c.type_name = Sym(type);
  c.key = Sym(name);
  for (size_t i = 0; i < fields; ++i) c.fields.push_back(Core::ty_var(Sym("a")));
  c.constraints = std::move(constraints);
  Core::add_constructor_by_name(env, c);
  env.constructors_by_key.set(c.key, c);
  env.type_constructors[c.type_name].push_back(c.key);
}

}  // namespace

// Builds the data environment from the data declarations in the text, plus List, Maybe, Bool and
// Unit where the text does not declare them itself. Checking first keeps a test's own version of
// such a type from being mixed with the built-in constructors.
DataEnv data_of(const std::vector<SurfaceDecl>& ds) {
  DataEnv env = Core::empty_data_env();
  std::vector<const Surface::DData*> datas;
  for (const SurfaceDecl& d : ds)
    if (const auto* dd = std::get_if<Surface::DData>(&d->desc)) datas.push_back(dd);
  auto declared = [&](const std::string& n) {
    for (const auto* dd : datas)
      if (dd->name.text == n) return true;
    return false;
  };
  if (!declared("List")) {
    add_con(env, "List", "Nil", 0);
    add_con(env, "List", "::", 2);
  }
  if (!declared("Maybe")) {
    add_con(env, "Maybe", "Nothing", 0);
    add_con(env, "Maybe", "Just", 1);
  }
  if (!declared("Bool")) {
    add_con(env, "Bool", "False", 0);
    add_con(env, "Bool", "True", 0);
  }
  if (!declared("Unit")) add_con(env, "Unit", "Unit", 0);
  for (const auto* dd : datas) {
    for (const Surface::ConDef& c : dd->cons) {
      // A constraint on a constructor becomes a dictionary type of the right class, but over the
      // variable a whatever its written argument was.
      std::vector<CoreType> dicts;
      for (const Surface::Constraint& k : c.gadt_constraints)
        dicts.push_back(Core::ty(Ty::Dict{Sym(k.class_name.text), {Core::ty_var(Sym("a"))}}));
      add_con(env, dd->name.text, c.name.text, c.args.size(), std::move(dicts));
    }
    env.type_decls.set(Sym(dd->name.text), Span::none);
  }
  return env;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The lookup of each name is dereferenced unchecked, so a name added to the list must
// be a known primitive.
const PrimTable& prims() {
  static const PrimTable table = [] {
    PrimTable t;
    for (const char* n : {"natAdd", "toInt", "loopWhile", "once"}) t.emplace_back(n, Core::prim(*Core::prim_op_of_name(n)));
    return t;
  }();
  return table;
}

// Puts the process-wide elaborator state back to a known start, so that a result does not depend
// on the tests that ran before. Call it before elaborating anything; the hook for local
// definitions is installed after the hooks are reset.
void fresh_state(const std::vector<SurfaceDecl>& ds) {
  install(ds);
  Core::reset_dict_holes_for_tests();
  Binders::reset();
  Elaborator::reset_expr_hooks();
  for (const char* iface : {"Eq", "Ord", "Show"}) Constraints::declare_interface(Sym(iface), 1);
  // Elaborates local definitions group by group, then the body, and wraps them in a single LetRec
  // even if nothing is recursive. The first error ends it and is returned. The lambda captures
  // nothing, so it can outlive this call.
  Elaborator::expr_hooks().local_defs = [](const IfaceEnv* ifaces, const PrimTable& ps, const DataEnv& data,
                                           const Span& span, const SurfaceExpr& body,
                                           const std::vector<SurfaceDecl>& decls) -> Elab<CoreTerm> {
    ZORV_TRY(groups, Elaborator::group_declarations(decls));
    std::vector<CoreBinding> bindings;
    for (const DefinitionGroup& g : groups) {
      ZORV_TRY(rhs, Elaborator::elaborate_def(ps, data, g, ifaces));
      bindings.push_back(CoreBinding{Sym(g.name), std::nullopt, rhs});
    }
    ZORV_TRY(b, Elaborator::elaborate(ps, data, body, ifaces));
    return Core::mk(Kind::LetRec{std::move(bindings), b}, span);
  };
}

std::string at_span(const Span& s) {
  return "@" + std::to_string(s.start.line) + ":" + std::to_string(s.start.col) + "-" + std::to_string(s.stop.line) +
         ":" + std::to_string(s.stop.col);
}

// Writes one diagnostic per line with no newline at the end, for example "E0200 unbound_variable
// @1:5-1:6 name=f", followed by its labels and suggested fixes. A label shows its chrome key if it
// has one, otherwise its text.
std::string show_spans(const Diags& ds) {
  std::string out;
  for (const Diagnostic& d : ds) {
    if (!out.empty()) out += "\n";
    out += d.code + " " + d.key + " " + at_span(d.primary.span);
    for (const auto& [k, v] : d.slots) out += " " + k + "=" + v;
    for (const DiagnosticLabel& l : d.secondary) {
      out += " [label " + l.chrome_key.value_or(l.text) + " " + at_span(l.span);
      for (const auto& [k, v] : l.chrome_slots) out += " " + k + "=" + v;
      out += "]";
    }
    for (const Suggestion& f : d.suggestions) out += " [fix " + at_span(f.span) + " «" + f.replacement + "»]";
  }
  return out;
}

// Success and failure both come back as text, so a test can compare either with one string. The
// very large width keeps ordinary terms from being wrapped.
std::string show_term(const Elab<CoreTerm>& r) {
  if (!r.ok()) return show_spans(r.error());
  return Core_dump::dump(r.value(), Core_dump::Options{false, 100000});
}

// Parser warnings are ignored, but a lexer diagnostic of any severity fails the test. ADD_FAILURE
// does not stop the function, so the declarations are still returned.
std::vector<SurfaceDecl> decls_allowing_warnings(const std::string& text) {
  static const auto syntax = Syntax_def::load_default().value();
  LexResult lexed = Lexer::lex_full(*syntax, "t.zorv", text, false, false);
  auto [program, diags] = Parser::parse_program(Layout::apply(*syntax, *lexed.tokens));
  for (const auto& d : lexed.diagnostics) ADD_FAILURE() << d.code << " " << d.key;
  for (const auto& d : diags)
    if (d.severity != Severity::Warning) ADD_FAILURE() << d.code << " " << d.key;
  return program.decls;
}

IfaceEnv test_ifaces() {
  IfaceEnv env = Core::empty_iface_env();
  InterfaceInfo eq{Sym("Eq"), {Sym("a")}, {}, {}, {}, {}};
  InterfaceInfo ord{Sym("Ord"), {Sym("a")}, {Sym("Eq")}, {}, {}, {}};
  env.interfaces.set(eq.name, eq);
  env.interfaces.set(ord.name, ord);
  return env;
}

// Runs a text through parsing, grouping and elaboration and returns a dump for each group. An
// error in grouping ends the run, while an error in one group is printed in its place and the next
// group is still elaborated.
std::string elaborate_text(const std::string& text, size_t width) {
  std::vector<SurfaceDecl> ds = decls_allowing_warnings(text);
  fresh_state(ds);
  // The name must be the one given to the lexer in decls_allowing_warnings, so that spans and
  // source text belong together.
  errors::Render::register_source("t.zorv", text);
  IfaceEnv ifaces = test_ifaces();
  DataEnv data = data_of(ds);
  auto groups = Elaborator::group_declarations(ds);
  if (!groups.ok()) return show_spans(groups.error()) + "\n";
  std::string out;
  for (const DefinitionGroup& g : groups.value()) {
    out += "-- " + g.name + "\n";
    auto r = Elaborator::elaborate_def(prims(), data, g, &ifaces);
    if (!r.ok()) {
      out += show_spans(r.error()) + "\n";
      continue;
    }
    out += Core_dump::dump(r.value(), Core_dump::Options{false, width}) + "\n";
    // Binder positions are printed just for groups with a single equation whose parameters are all
    // simple. A binder with no recorded position is left out without a message.
    if (g.equations.size() == 1)
      if (auto bs = Elaborator::simple_params(g.equations.front().first))
        for (const CoreBinder& b : *bs)
          if (auto where = Binders::find(g.span, b.name.view()))
            out += "binder " + b.name.str() + " " + at_span(*where) + "\n";
  }
  return out;
}

}  // namespace zorv::elab_test
