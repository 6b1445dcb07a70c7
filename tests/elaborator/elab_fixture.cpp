// The front end and registry set-up for the elaborator tests.
#include "elab_fixture.h"

#include "elaborator/constraints.h"
#include "elaborator/name_scope.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "syntax_def/syntax_def.h"

namespace zorv::elab_test {

// Turns written source into the surface syntax and registry state that elaboration reads, and
// turns results into strings that tests can compare. Text passes through lexer, layout and parser
// in decls; type_of wraps a type in a signature to reuse that path, and install and known_of walk
// the resulting declarations. The registries and scope tables are shared static state, so install
// clears them before filling them and has to run before the elaboration that depends on them.
std::vector<SurfaceDecl> decls(const std::string& text, const std::string& file) {
  static const auto syntax = Syntax_def::load_default().value();
  LexResult lexed = Lexer::lex_full(*syntax, file, text, false, false);
  auto [program, diags] = Parser::parse_program(Layout::apply(*syntax, *lexed.tokens));
  for (const auto& d : lexed.diagnostics) ADD_FAILURE() << d.code << " " << d.key << " in " << text;
  for (const auto& d : diags) ADD_FAILURE() << d.code << " " << d.key << " in " << text;
  return program.decls;
}

SurfaceType type_of(const std::string& text, const std::string& file) {
  // Putting "x : " in front shifts the columns in the returned type's spans by four. The first
  // signature found is the result.
  for (const SurfaceDecl& d : decls("x : " + text + "\n", file))
    if (const auto* s = std::get_if<Surface::DSig>(&d->desc)) return s->ty;
  // The failure is recorded without stopping the test, so a wildcard type is returned to give the
  // caller something valid.
  ADD_FAILURE() << "no signature in " << text;
  return Surface::mk_type(Surface::TWild{}, Span::none);
}

void install(const std::vector<SurfaceDecl>& ds) {
  // All three resets come before filling, or names from an earlier test would still resolve.
  Elaborator::reset_registries();
  Name_scope::reset();
  Constraints::reset_interface_names();
  auto& r = Elaborator::registries();
  for (const SurfaceDecl& d : ds) {
    if (const auto* a = std::get_if<Surface::DTypeAlias>(&d->desc)) {
      r.aliases.set(Sym(a->name.text), AliasDef{a->params, a->body});
    } else if (const auto* e = std::get_if<Surface::DEffect>(&d->desc)) {
      r.effects.emplace_back(Sym(e->decl.name.text), static_cast<int>(e->decl.params.size()));
      Positions ps = Elaborator::effect_scope_positions(e->decl);
      // An effect without scope positions gets no entry here, though it is still listed in
      // effects.
      if (!ps.empty()) r.effect_scopes.emplace_back(Sym(e->decl.name.text), ps);
    } else if (const auto* dd = std::get_if<Surface::DData>(&d->desc)) {
      // One 0 per parameter, so a type with two parameters gets {0, 0}.
      r.type_param_kinds.set(Sym(dd->name.text), ParamKinds(dd->params.size(), 0));
    }
  }
  for (const char* one : {"List", "Maybe"}) r.type_param_kinds.set(Sym(one), ParamKinds{0});
  r.type_param_kinds.set(Sym("Pair"), ParamKinds{0, 0});
}

Known_types known_of(const std::vector<SurfaceDecl>& ds) {
  std::vector<Sym> names;
  for (const SurfaceDecl& d : ds)
    if (const auto* dd = std::get_if<Surface::DData>(&d->desc)) names.emplace_back(dd->name.text);
  // Nothing removes duplicates: a declared List is listed twice.
  for (const char* n : {"List", "Maybe", "Pair", "Unit", "Bool"}) names.emplace_back(n);
  return Known_types(std::move(names));
}

std::string show(const Diags& ds) {
  std::string out;
  for (const Diagnostic& d : ds) {
    // The newline goes between diagnostics only; no diagnostics gives "".
    if (!out.empty()) out += "\n";
    out += d.code + " " + d.key;
    for (const auto& [k, v] : d.slots) out += " " + k + "=" + v;
    for (const auto& f : d.suggestions) out += " fix=" + f.replacement;
  }
  return out;
}

std::string show(const Elab<CoreType>& r) {
  if (!r.ok()) return show(r.error());
  const CoreType& t = r.value();
  std::string out = Core::pp_ty(t);
  // The printer groups system labels: list them as they are.
  if (const auto* c = std::get_if<Ty::Comp>(&t->desc)) {
    // Labels A and B add " [labels A B]"; an empty row still adds " [labels]".
    out += " [labels";
    for (const CoreType& l : c->row.labels) out += " " + Core::pp_ty(l);
    out += "]";
  }
  return out;
}

}  // namespace zorv::elab_test
