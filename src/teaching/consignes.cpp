// Definition facts from lexing, layout, parsing, grouping and the untyped source analysis;
// name resolution across files and modules, exploration of what a function reaches, call
// cycles, and the checks of the structural instructions.
#include "teaching/consignes.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "analysis/analysis.h"
#include "analysis/program_uses.h"
#include "elaborator/elaborator.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "spec_block/spec_block.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "surface/surface_children.h"

namespace zorv::Consignes {

namespace B = Consignes_banque;
using namespace Surface;

namespace {

// Gathers facts about each definition in a set of files and judges structural instructions against
// them. facts takes each file through lexing, layout, parsing and grouping, walks the equations
// with a Walk_state, and ends with reindex; run finds the named definition and hands it to one
// check. The checks follow calls through resolve_use, explore and find_cycle. Besides Respected
// and Not_respected they answer Waiting for unfinished code and Undetermined when a file or a name
// could not be settled. DefFacts pointers point into ProgramFacts::defs, which must not change
// while they are held.
void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

bool contains(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// A definition's identity in visited sets: its name, a NUL, its file.
std::string key_of(const DefFacts& d) {
  std::string k = d.name;
  // Without the separator, name `ab` in file `c` and name `a` in file `bc` would share a key.
  // find_in_file builds the same key by hand, so the two must change together.
  k += '\0';
  k += d.file;
  return k;
}

// The same pair that key_of encodes; two definitions of one name in different files are distinct.
bool same_def(const DefFacts& a, const DefFacts& b) { return a.name == b.name && a.file == b.file; }

// What the walk gathers over all the equations of one definition. `bound` has no scopes: a name
// bound anywhere in the definition counts as bound throughout it. Both lists may hold duplicates
// until read_file_facts sorts them.
struct Walk_state {
  std::vector<std::string> bound;
  bool hole = false;
  bool uses_case = false;
  std::vector<std::string> helpers;
};

void walk_expr(Walk_state& st, const SurfaceExpr& e);

void bind_pattern(Walk_state& st, const SurfacePattern& p) {
  for (auto& v : pat_vars(p)) st.bound.push_back(std::move(v));
}

// The declaration inside its public and grouping wrappers.
SurfaceDecl unwrap(SurfaceDecl d) {
  // The two wrappers may nest in either order, so the loop goes on until neither matches.
  while (true) {
    if (const auto* p = std::get_if<DPub>(&d->desc)) d = p->inner;
    else if (const auto* o = std::get_if<DOnce>(&d->desc)) d = o->inner;
    else return d;
  }
}

}  // namespace

// Looks through parentheses and annotations, so that a wrapped lambda still makes its binding a
// helper function.
bool is_lambda(const SurfaceExpr& e) {
  SurfaceExpr cur = e;
  while (true) {
    if (const auto* p = std::get_if<EParen>(&cur->desc)) cur = p->inner;
    else if (const auto* a = std::get_if<EAnnot>(&cur->desc)) cur = a->expr;
    else return std::holds_alternative<ELambda>(cur->desc);
  }
}

namespace {

// A local equation counts as a helper when it takes parameters or its body is a lambda; a plain
// local value is only recorded as bound. Declarations other than signatures and equations are
// ignored.
void walk_where_decl(Walk_state& st, const SurfaceDecl& decl) {
  const SurfaceDecl d = unwrap(decl);
  if (const auto* s = std::get_if<DSig>(&d->desc)) {
    st.bound.push_back(s->name.text);
  } else if (const auto* q = std::get_if<DEquation>(&d->desc)) {
    st.bound.push_back(q->name.text);
    for (const auto& p : q->params) bind_pattern(st, p);
    if (!q->params.empty() || is_lambda(q->body)) st.helpers.push_back(q->name.text);
    walk_expr(st, q->body);
  }
}

// Each kind of statement adds the names it introduces to `bound`, except an assignment, which
// introduces none.
void walk_stmt(Walk_state& st, const SurfaceStmt& s) {
  std::visit(overloaded{
                 [&](const SDefs& d) {
                   for (const auto& decl : d.decls) walk_where_decl(st, decl);
                 },
                 [&](const SBind& b) {
                   bind_pattern(st, b.pat);
                   walk_expr(st, b.expr);
                 },
                 [&](const SExpr& x) { walk_expr(st, x.expr); },
                 [&](const SVar& v) {
                   st.bound.push_back(v.var.text);
                   walk_expr(st, v.init);
                 },
                 [&](const SAssign& a) { walk_expr(st, a.value); },
             },
             s);
}

// The route for expressions that walk_expr does not treat itself. It skips patterns, so a new
// expression form that binds names needs its own branch there, or those names would be missing
// from `bound`.
void walk_children(Walk_state& st, const SurfaceExpr& e) {
  each_child(e, overloaded{
                    [&](const SurfaceExpr& c) { walk_expr(st, c); },
                    [](const SurfacePattern&) {},
                    [](const SurfaceType&) {},
                    [&](const SurfaceDecl& d) { walk_where_decl(st, d); },
                });
}

// Treats by hand the forms that bind names, set a flag or hold statements, and leaves the rest to
// walk_children. The order of gathering does not matter, as the lists are sorted afterwards.
void walk_expr(Walk_state& st, const SurfaceExpr& e) {
  const ExprDesc& d = e->desc;
  if (const auto* l = std::get_if<ELambda>(&d)) {
    st.bound.push_back(l->binder.text);
    walk_expr(st, l->body);
  } else if (const auto* t = std::get_if<ELet>(&d)) {
    st.bound.push_back(t->binder.text);
    // A let that binds a lambda is a local function, hence a helper; a let that binds any other
    // value is not.
    if (is_lambda(t->bound)) st.helpers.push_back(t->binder.text);
    walk_expr(st, t->bound);
    walk_expr(st, t->body);
  } else if (const auto* c = std::get_if<ECase>(&d)) {
    st.uses_case = true;
    for (const auto& b : c->branches) bind_pattern(st, b.pat);
    walk_expr(st, c->scrutinee);
    for (const auto& b : c->branches) walk_expr(st, b.body);
  } else if (std::holds_alternative<EHole>(d)) {
    st.hole = true;
  } else if (const auto* f = std::get_if<EFor>(&d)) {
    st.bound.push_back(f->var.text);
    walk_expr(st, f->collection);
    walk_expr(st, f->body);
  } else if (const auto* h = std::get_if<EHandle>(&d)) {
    walk_expr(st, h->body);
    for (const auto& clause : h->clauses) {
      std::visit(overloaded{
                     [&](const HOp& op) {
                       // The name of the resumption is in scope in the clause's body just like the
                       // operation's arguments.
                       st.bound.push_back(op.resume.text);
                       for (const auto& p : op.args) bind_pattern(st, p);
                       walk_expr(st, op.body);
                     },
                     [&](const HReturn& r) {
                       bind_pattern(st, r.pat);
                       walk_expr(st, r.body);
                     },
                 },
                 clause);
    }
  } else if (const auto* w = std::get_if<EWhere>(&d)) {
    walk_expr(st, w->body);
    for (const auto& decl : w->decls) walk_where_decl(st, decl);
  } else if (const auto* b = std::get_if<EBlock>(&d)) {
    for (const auto& s : b->stmts) walk_stmt(st, s);
  } else if (const auto* o = std::get_if<EDo>(&d)) {
    for (const auto& s : o->stmts) walk_stmt(st, s);
  } else if (const auto* q = std::get_if<EComprehension>(&d)) {
    for (const auto& s : q->stmts) walk_stmt(st, s);
  } else {
    walk_children(st, e);
  }
}

// Parameter names of a signature's arrows, none for an unnamed parameter.
std::vector<std::optional<std::string>> sig_param_names(const SurfaceType& ty) {
  // One entry per arrow, in order. A signature with a named first parameter, an unnamed second one
  // and a result gives two entries: the name, then nothing.
  std::vector<std::optional<std::string>> out;
  SurfaceType cur = ungroup_ty(ty);
  while (true) {
    if (const auto* a = std::get_if<TArrow>(&cur->desc)) {
      const SurfaceType dom = ungroup_ty(a->domain);
      if (const auto* k = std::get_if<TKinded>(&dom->desc)) out.emplace_back(k->var);
      else out.emplace_back(std::nullopt);
      cur = ungroup_ty(a->codomain);
    } else if (const auto* q = std::get_if<TQual>(&cur->desc)) {
      // Qualifiers and quantifiers may stand between arrows; they are stepped over and add no
      // parameter.
      cur = ungroup_ty(q->body);
    } else if (const auto* f = std::get_if<TForall>(&cur->desc)) {
      cur = ungroup_ty(f->body);
    } else {
      return out;
    }
  }
}

// Warnings must not make a file count as unreadable, so the callers test only what this keeps.
std::vector<Diagnostic> errors_only(const std::vector<Diagnostic>& ds) {
  std::vector<Diagnostic> out;
  for (const auto& d : ds)
    if (d.severity == Severity::Error) out.push_back(d);
  return out;
}

// (start, end) byte offsets of every top-level signature and equation, by declared name.
std::unordered_map<std::string, std::vector<std::pair<int64_t, int64_t>>> decl_spans(
    const std::vector<SurfaceDecl>& decls) {
  // A name can own several ranges, one for its signature and one for each equation.
  std::unordered_map<std::string, std::vector<std::pair<int64_t, int64_t>>> out;
  for (const auto& decl : decls) {
    const SurfaceDecl d = unwrap(decl);
    const std::pair<int64_t, int64_t> range{d->span.start.offset, d->span.stop.offset};
    if (const auto* s = std::get_if<DSig>(&d->desc)) out[s->name.text].push_back(range);
    else if (const auto* q = std::get_if<DEquation>(&d->desc)) out[q->name.text].push_back(range);
  }
  return out;
}

// Texts of the operator tokens starting inside one of the ranges; `ops` sorted by offset.
std::vector<std::string> ops_in(const std::vector<std::pair<int64_t, std::string>>& ops,
                                const std::vector<std::pair<int64_t, int64_t>>& ranges) {
  std::vector<std::string> out;
  for (const auto& [start, end] : ranges) {
    // Jumps to the first operator at or after `start`, then reads on up to `end`, which is
    // excluded: for the range (10, 20) and operators at 5, 10, 19 and 20, those at 10 and 19 are
    // kept.
    auto it = std::lower_bound(ops.begin(), ops.end(), start,
                               [](const std::pair<int64_t, std::string>& o, int64_t s) { return o.first < s; });
    for (; it != ops.end() && it->first < end; ++it) out.push_back(it->second);
  }
  sort_unique(out);
  return out;
}

// An operator the program uses, not the "=" of a definition or binding, nor the dot that
// joins a module qualifier to its name (M.f, written without spaces).
bool written_operator(const std::vector<Token>& tokens, size_t i) {
  const Token& t = tokens[i];
  // Token i must be an operator, otherwise std::get throws; the caller tests this first.
  const std::string& text = std::get<TokenKind::Op>(t.kind.v).text.str();
  if (text == "=") return false;
  // The offsets show whether the dot touches both neighbours. In `M.f` M covers 0 to 1, the dot 1
  // to 2 and f starts at 2, so it is a qualifier; in `M . f` the offsets differ and the dot stays
  // an operator.
  if (text == "." && i > 0 && i + 1 < tokens.size() &&
      std::holds_alternative<TokenKind::Upper>(tokens[i - 1].kind.v) &&
      tokens[i - 1].span.stop.offset == t.span.start.offset && tokens[i + 1].span.start.offset == t.span.stop.offset)
    return false;
  return true;
}

// Qualifiers are dropped, so a spec is matched to a definition by bare name within the file. The
// result is sorted because has_spec is found by binary search.
std::vector<std::string> spec_names(const SpecBlock& sb) {
  std::vector<std::string> out;
  for (const auto& e : sb.examples) out.push_back(base_name(e.fn));
  for (const auto& p : sb.properties) out.push_back(base_name(p.fn));
  for (const auto& t : sb.tests)
    if (!t.fn.empty()) out.push_back(base_name(t.fn));
  sort_unique(out);
  return out;
}

// Adds one file to `out`. A stage that fails records the file in failed_files and returns, yet the
// module header is added once on each returning path, so the file's module and imports are known
// even when its definitions are not.
void read_file_facts(ProgramFacts& out, const Syntax_def& syntax, const std::string& file, const std::string& text) {
  const auto sb = Spec_block::extract(text);
  const std::string code = sb->code;
  const std::vector<std::string> specs = spec_names(*sb);
  // One lexing and one parse serve the definitions, the module header and the value uses.
  auto add_header = [&](const Analysis::Module_header& header) {
    if (header.name) out.modules.emplace_back(file, *header.name);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& imp : header.imports) {
      // The full module name is paired with itself, so resolve_use can look up names and aliases
      // in one list: an import of M under the alias N gives (M, M) and (N, M).
      pairs.emplace_back(imp.module, imp.module);
      if (imp.alias) pairs.emplace_back(*imp.alias, imp.module);
    }
    out.imports.emplace_back(file, std::move(pairs));
  };
  auto as_program = [](std::vector<SurfaceDecl> decls) {
    SurfaceProgram p;
    p.decls = std::move(decls);
    // The analysis takes a whole program, so the declarations get an empty keyword as a
    // placeholder entry.
    p.entry = mk_expr(EKeyword{"", {}}, Span::none);
    return p;
  };

  const LexResult lexed = Lexer::lex_full(syntax, file, code);
  if (!errors_only(lexed.diagnostics).empty()) {
    // There are no usable tokens at this point, so the header is read from the text instead of a
    // parsed program.
    add_header(Analysis::module_header(syntax, code));
    out.failed_files.push_back(file + " (lexe)");
    return;
  }
  // The parser takes its tokens: laid out again for the second parse, which is rare.
  auto [program, program_diags] = Parser::parse_program(Layout::apply(syntax, *lexed.tokens));
  std::vector<SurfaceDecl> decls;
  const auto program_errors = errors_only(program_diags);
  if (program_errors.empty()) {
    decls = std::move(program.decls);
  } else {
    // A file that is not a whole program may still parse as a plain list of declarations, and its
    // definitions are then just as usable.
    auto [list, list_diags] = Parser::parse_decls(Layout::apply(syntax, *lexed.tokens));
    const bool failed = !errors_only(list_diags).empty();
    // `list` is passed by copy because it is still needed as `decls` below.
    add_header(Analysis::module_header_of_program(as_program(list)));
    if (failed) {
      // The error reported comes from the whole-program parse, not from the second attempt.
      const Diagnostic& first = program_errors.front();
      out.failed_files.push_back(strf("%s (parse : %s l.%d)", file.c_str(), first.key.c_str(),
                                      static_cast<int>(first.primary.span.start.line)));
      return;
    }
    decls = std::move(list);
  }
  if (program_errors.empty()) add_header(Analysis::module_header_of_program(as_program(decls)));
  auto groups = Elaborator::group_declarations(decls);
  if (!groups.ok()) {
    const std::string key = groups.error().empty() ? "?" : groups.error().front().key;
    out.failed_files.push_back(file + " (groupement : " + key + ")");
    return;
  }
  std::unordered_map<std::string, std::vector<std::string>> uses_of;
  // Caught here so that only the value uses are lost. Passed on to `facts`, the exception would
  // mark the whole file as failed.
  try {
    const Analysis::Value_uses vu = Analysis::value_uses_of_program(as_program(decls));
    for (const auto& [name, uses] : vu.per_definition) uses_of.emplace(name, uses);
  } catch (const Walk_too_deep&) {
    // The analysis cannot walk it: no value uses, as when it gives nothing.
  }
  const auto spans = decl_spans(decls);
  std::vector<std::pair<int64_t, std::string>> ops;
  const std::vector<Token>& tokens = *lexed.tokens;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto* op = std::get_if<TokenKind::Op>(&tokens[i].kind.v);
    if (!op || !written_operator(tokens, i)) continue;
    ops.emplace_back(tokens[i].span.start.offset, op->text.str());
  }
  // ops_in searches this list by offset and needs it sorted.
  std::stable_sort(ops.begin(), ops.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  for (const auto& g : groups.value()) {
    DefFacts f;
    f.name = g.name;
    f.file = file;
    f.line = g.span.start.line;
    f.has_signature = g.signature.has_value();
    f.equation_count = static_cast<int>(g.equations.size());
    Walk_state st;
    for (const auto& [params, rhs] : g.equations) {
      f.equation_patterns.push_back(params);
      // Parameters go into the same `bound` list as the names bound inside the bodies.
      for (const auto& p : params) bind_pattern(st, p);
      walk_expr(st, rhs);
    }
    const auto sp = spans.find(g.name);
    const std::vector<std::string> written =
        sp == spans.end() ? std::vector<std::string>{} : ops_in(ops, sp->second);
    sort_unique(st.bound);
    std::vector<std::string> free_ops;
    for (const auto& o : written) {
      // An operator that is also bound somewhere in the definition may mean the local binding or a
      // top-level one. It is set apart in local_operators instead of being counted as a use, and
      // the checks answer Undetermined when it could change the verdict.
      if (std::binary_search(st.bound.begin(), st.bound.end(), o)) f.local_operators.push_back(o);
      else free_ops.push_back(o);
    }
    if (auto u = uses_of.find(g.name); u != uses_of.end()) f.uses = u->second;
    // Operators that are not bound locally join the names found by the analysis; an operator found
    // by both is reduced to one by the sort.
    f.uses.insert(f.uses.end(), free_ops.begin(), free_ops.end());
    sort_unique(f.uses);
    if (g.signature) f.signature_params = sig_param_names(*g.signature);
    f.has_hole = st.hole;
    f.has_spec = std::binary_search(specs.begin(), specs.end(), g.name);
    f.uses_case = st.uses_case;
    f.local_helpers = std::move(st.helpers);
    sort_unique(f.local_helpers);
    out.defs.push_back(std::move(f));
  }
}

}  // namespace

// `A.B.f` gives `f`; a name without a dot comes back unchanged.
std::string base_name(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// `A.B.f` gives `A.B`; an unqualified name gives nothing, which resolve_use takes as a name of the
// user's own file.
std::optional<std::string> module_of_qualified(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  return name.substr(0, dot);
}

// emplace keeps the first entry of a repeated key, so a lookup through the index answers as the
// linear scans do. The index holds positions, not pointers; it must be rebuilt whenever defs,
// modules or imports change.
void reindex(ProgramFacts& f) {
  f.index = ProgramFacts::Index{};
  for (size_t i = 0; i < f.defs.size(); ++i) {
    f.index.by_key.emplace(key_of(f.defs[i]), i);
    f.index.first_by_name.emplace(f.defs[i].name, i);
    f.index.all_by_name[f.defs[i].name].push_back(i);
  }
  for (const auto& [file, module] : f.modules) f.index.module_file.emplace(module, file);
  for (size_t i = 0; i < f.imports.size(); ++i) f.index.import_pairs.emplace(f.imports[i].first, i);
  f.index.built = true;
}

ProgramFacts facts(const std::shared_ptr<const Syntax_def>& syntax,
                   const std::vector<std::pair<std::string, std::string>>& files) {
  // Must precede the reading of files: Spec_block::extract is given only the text, not the syntax.
  Spec_block::set_syntax(syntax);
  ProgramFacts out;
  for (const auto& [file, text] : files) {
    try {
      read_file_facts(out, *syntax, file, text);
    } catch (const Walk_too_deep& deep) {
      // Definitions added before the walk gave up stay in `out`. The entry in failed_files tells
      // the checks that the file was not read to its end.
      out.failed_files.push_back(strf("%s (parse : nesting_too_deep l.%d)", file.c_str(),
                                      static_cast<int>(deep.span.start.line)));
    }
  }
  reindex(out);
  return out;
}

const std::vector<DefFacts>& defs(const ProgramFacts& f) { return f.defs; }
const std::vector<std::string>& failed_files(const ProgramFacts& f) { return f.failed_files; }

// Among homonyms the first in reading order wins, so the order of the files given to `facts`
// matters here.
const DefFacts* find_def(const ProgramFacts& f, const std::string& name) {
  if (f.index.built) {
    auto it = f.index.first_by_name.find(name);
    return it == f.index.first_by_name.end() ? nullptr : &f.defs[it->second];
  }
  for (const auto& d : f.defs)
    if (d.name == name) return &d;
  return nullptr;
}

namespace {

// Needs both name and file to match, unlike find_def. Null is an ordinary answer: the name may be
// local or come from a library.
const DefFacts* find_in_file(const ProgramFacts& f, const std::string& name, const std::string& file) {
  if (f.index.built) {
    std::string k = name;
    k += '\0';
    k += file;
    auto it = f.index.by_key.find(k);
    return it == f.index.by_key.end() ? nullptr : &f.defs[it->second];
  }
  for (const auto& d : f.defs)
    if (d.name == name && d.file == file) return &d;
  return nullptr;
}

// Null means that the file has no recorded header; a file without imports gives an empty list
// instead.
const std::vector<std::pair<std::string, std::string>>* imports_of(const ProgramFacts& f, const std::string& file) {
  if (f.index.built) {
    auto it = f.index.import_pairs.find(file);
    return it == f.index.import_pairs.end() ? nullptr : &f.imports[it->second].second;
  }
  for (const auto& [name, pairs] : f.imports)
    if (name == file) return &pairs;
  return nullptr;
}

// When two files declare the same module, the first one read is taken.
std::optional<std::string> file_of_module(const ProgramFacts& f, const std::string& module) {
  if (f.index.built) {
    auto it = f.index.module_file.find(module);
    if (it == f.index.module_file.end()) return std::nullopt;
    return it->second;
  }
  for (const auto& [file, m] : f.modules)
    if (m == module) return file;
  return std::nullopt;
}

bool is_def_name(const ProgramFacts& f, const std::string& name) { return find_def(f, name) != nullptr; }

// Every definition of that name, in order.
std::vector<const DefFacts*> homonyms(const ProgramFacts& f, const std::string& name) {
  std::vector<const DefFacts*> out;
  if (f.index.built) {
    if (auto it = f.index.all_by_name.find(name); it != f.index.all_by_name.end())
      for (size_t i : it->second) out.push_back(&f.defs[i]);
    return out;
  }
  for (const auto& d : f.defs)
    if (d.name == name) out.push_back(&d);
  return out;
}

}  // namespace

// A bare signature or a remaining hole: the checks answer Waiting instead of blaming code still
// being written.
bool unfinished(const DefFacts& d) { return d.equation_count == 0 || d.has_hole; }

// An unqualified name is searched only in the user's own file. For `L.map` with the import pair
// (L, List), the module becomes List, then its file, then `map` in that file. A qualifier absent
// from the imports is tried as a module name as it stands. Null means that no definition read here
// matches.
const DefFacts* resolve_use(const ProgramFacts& f, const DefFacts& user, const std::string& name) {
  const auto module = module_of_qualified(name);
  if (!module) return find_in_file(f, name, user.file);
  std::string m = *module;
  if (const auto* pairs = imports_of(f, user.file))
    for (const auto& [alias, target] : *pairs)
      if (alias == m) {
        m = target;
        break;
      }
  const auto file = file_of_module(f, m);
  if (!file) return nullptr;
  return find_in_file(f, base_name(name), *file);
}

bool use_is(const ProgramFacts& f, const DefFacts& user, const DefFacts& target, const std::string& name) {
  const DefFacts* d = resolve_use(f, user, name);
  return d && same_def(*d, target);
}

// Unqualified uses that their own file does not define but another file does. They cannot be tied
// to one definition, so the checks treat them as a reason for doubt.
std::vector<std::string> cross_file_names(const ProgramFacts& f, const DefFacts& d) {
  std::vector<std::string> out;
  for (const auto& u : d.uses)
    if (u.find('.') == std::string::npos && !resolve_use(f, d, u) && is_def_name(f, u)) out.push_back(u);
  return out;
}

// Lists what `start` reaches through calls. A definition refused by `enter` is still listed, but
// its own uses are not followed: with f calling g and g calling h, refusing g gives f and g
// without h. The start is entered whatever `enter` says.
Exploration explore(const ProgramFacts& f, const std::function<bool(const DefFacts&)>& enter, const DefFacts& start) {
  Exploration out;
  std::unordered_set<std::string> visited;
  visited.reserve(16);
  // Depth first on an explicit stack: a long chain of calls does not consume the host's.
  std::vector<std::pair<const DefFacts*, size_t>> stack;
  auto visit = [&](const DefFacts& d) {
    // Marked on first sight, before its uses are read, so recursion ends and each definition is
    // listed once.
    if (!visited.insert(key_of(d)).second) return;
    out.reached.push_back(&d);
    if (&d != &start && !same_def(d, start) && !enter(d)) return;
    for (auto& n : cross_file_names(f, d)) out.cross_file.push_back(std::move(n));
    for (const auto& op : d.local_operators)
      if (is_def_name(f, base_name(op))) out.unattributable.push_back(op);
    stack.emplace_back(&d, 0);
  };
  visit(start);
  while (!stack.empty()) {
    auto& [d, i] = stack.back();
    if (i >= d->uses.size()) {
      stack.pop_back();
      continue;
    }
    // The index must advance before the call to visit, which may grow `stack` and so invalidate
    // `d` and `i`. `use` lies in f.defs and stays valid.
    const std::string& use = d->uses[i++];
    if (const DefFacts* t = resolve_use(f, *d, use)) visit(*t);
  }
  sort_unique(out.cross_file);
  sort_unique(out.unattributable);
  return out;
}

// Searches for a chain of calls from `start` back to itself and returns its names, `start` first.
// With `loose` set, ambiguous uses are followed too, so a result then means that a cycle is
// possible, not that it exists.
std::optional<std::vector<std::string>> find_cycle(const ProgramFacts& f, bool loose, const DefFacts& start) {
  auto successors = [&](const DefFacts& d) {
    std::vector<const DefFacts*> out;
    for (const auto& u : d.uses)
      if (const DefFacts* t = resolve_use(f, d, u)) out.push_back(t);
    if (loose) {
      // Uses that cannot be pinned to one definition are taken to mean every homonym.
      for (const auto& op : d.local_operators)
        for (const DefFacts* h : homonyms(f, base_name(op))) out.push_back(h);
      for (const auto& n : cross_file_names(f, d))
        for (const DefFacts* h : homonyms(f, base_name(n))) out.push_back(h);
    }
    return out;
  };
  // Shared by all the successors of `start`: a definition already explored without closing the
  // cycle cannot close it when met by another route.
  std::unordered_set<std::string> visited;
  visited.reserve(16);
  visited.insert(key_of(start));
  struct Frame {
    std::vector<const DefFacts*> next;
    size_t i = 0;
  };
  std::vector<Frame> stack;
  std::vector<std::string> path;
  // Enters d, whose name ends the path: true when the cycle closes there.
  auto enter = [&](const DefFacts& d) {
    // Must be tested before `visited`, which holds `start` from the outset; the other way round,
    // the return to `start` would be taken for a known dead end.
    if (same_def(d, start)) return true;
    if (!visited.insert(key_of(d)).second) {
      // The caller has already put this name on the path, and no frame will be pushed that would
      // remove it later.
      path.pop_back();
      return false;
    }
    stack.push_back(Frame{successors(d), 0});
    return false;
  };
  for (const DefFacts* s : successors(start)) {
    path.assign(1, s->name);
    bool closed = enter(*s);
    while (!closed && !stack.empty()) {
      Frame& top = stack.back();
      if (top.i >= top.next.size()) {
        stack.pop_back();
        path.pop_back();
        continue;
      }
      // `top` is not used after this step, because enter may push a frame and move the stack's
      // storage.
      const DefFacts* n = top.next[top.i++];
      path.push_back(n->name);
      closed = enter(*n);
    }
    if (closed) {
      // The path ends with the name of `start`, which is dropped as it already stands first. For f
      // calling g, g calling h and h calling f, the path is g, h, f and the result f, g, h; a
      // direct self-call gives just f.
      std::vector<std::string> cycle{start.name};
      for (const auto& n : path)
        if (n != start.name) cycle.push_back(n);
      return cycle;
    }
  }
  return std::nullopt;
}

namespace {

// True for a pattern that accepts any value: a wildcard or a variable, also under an alias, an
// annotation or grouping.
bool trivial_pattern(const SurfacePattern& p) {
  const SurfacePattern u = ungroup_pat(p);
  if (std::holds_alternative<PWild>(u->desc) || std::holds_alternative<PVar>(u->desc)) return true;
  if (const auto* a = std::get_if<PAs>(&u->desc)) return trivial_pattern(a->inner);
  if (const auto* t = std::get_if<PAnnot>(&u->desc)) return trivial_pattern(t->pat);
  return false;
}

// Only a direct self-call counts; recursion through another function gives No_self_call. When the
// function's own name is also a local operator, the text cannot tell which one is called, hence
// Undetermined.
Outcome check_recursive(const ProgramFacts& f, const DefFacts& d) {
  if (unfinished(d)) return Waiting{};
  for (const auto& u : d.uses)
    if (use_is(f, d, d, u)) return Respected{};
  if (contains(d.local_operators, d.name)) return Undetermined{Infix{{d.name}}};
  return Not_respected{No_self_call{}};
}

Outcome check_not_recursive(const ProgramFacts& f, const DefFacts& d) {
  if (unfinished(d)) return Waiting{};
  // A certain cycle decides the matter even if some files could not be read. Only when none is
  // found do the doubts below matter, since Respected claims that there is no cycle at all.
  if (auto cycle = find_cycle(f, false, d)) return Not_respected{Cycle_via{*cycle}};
  const Exploration x = explore(f, [](const DefFacts&) { return true; }, d);
  if (!f.failed_files.empty()) return Undetermined{Unreadable{f.failed_files}};
  if (!x.cross_file.empty()) return Undetermined{Out_of_file{x.cross_file}};
  if (!x.unattributable.empty()) return Undetermined{Infix{x.unattributable}};
  if (find_cycle(f, true, d)) return Undetermined{Infix{x.unattributable}};
  return Respected{};
}

// One homonym with the wanted spec state is enough, whichever file it is in.
bool is_exercise_name(const ProgramFacts& f, const std::string& name, bool want_spec) {
  for (const DefFacts* h : homonyms(f, name))
    if (h->has_spec == want_spec) return true;
  return false;
}

Outcome check_no_helpers(const ProgramFacts& f, const DefFacts& d) {
  std::vector<std::string> called;
  // A called definition that has a spec is taken for an exercise of its own, not for a helper; a
  // self-call is not one either.
  for (const auto& u : d.uses)
    if (const DefFacts* t = resolve_use(f, d, u); t && !same_def(*t, d) && !t->has_spec) called.push_back(t->name);
  sort_unique(called);
  std::vector<std::string> aux = d.local_helpers;
  aux.insert(aux.end(), called.begin(), called.end());
  // Comes before the Waiting test, so a helper is reported even while the function is unfinished.
  if (!aux.empty()) return Not_respected{Helper_calls{aux}};
  if (unfinished(d)) return Waiting{};
  if (!f.failed_files.empty()) return Undetermined{Unreadable{f.failed_files}};
  std::vector<std::string> elsewhere;
  // A name from another file that could be a definition without a spec may be a helper, so the
  // answer stays open.
  for (const auto& u : d.uses)
    if (u.find('.') == std::string::npos && !resolve_use(f, d, u) && is_exercise_name(f, u, false))
      elsewhere.push_back(u);
  if (!elsewhere.empty()) return Undetermined{Out_of_file{elsewhere}};
  std::vector<std::string> infix;
  for (const auto& op : d.local_operators)
    if (is_exercise_name(f, base_name(op), false)) infix.push_back(op);
  if (!infix.empty()) return Undetermined{Infix{infix}};
  return Respected{};
}

// One pattern that can fail to match, in any equation, is enough, and so is a case expression
// anywhere in the bodies.
Outcome check_pattern_matching(const DefFacts& d) {
  if (unfinished(d)) return Waiting{};
  for (const auto& eq : d.equation_patterns)
    for (const auto& p : eq)
      if (!trivial_pattern(p)) return Respected{};
  if (d.uses_case) return Respected{};
  return Not_respected{No_pattern{}};
}

// What `Use` and `Without` look at: the exploration through definitions without spec items,
// the calls of the function and of those definitions, and the operators they define.
struct Reach {
  Exploration x;
  // Bare names, so that `M.map` and `map` count as the same call.
  std::unordered_set<std::string> call_bases;
  std::vector<const DefFacts*> aux;  // reached, without spec items, the function excepted
};

Reach reach(const ProgramFacts& f, const DefFacts& d) {
  Reach r;
  // Does not look inside definitions that have a spec: what another exercise does in its own body
  // is not held for or against this one.
  r.x = explore(f, [](const DefFacts& e) { return !e.has_spec; }, d);
  for (const DefFacts* e : r.x.reached) {
    // Besides the function and the helpers without a spec, a reached homonym of the function also
    // adds its calls.
    const bool counts = same_def(*e, d) || !e->has_spec || e->name == d.name;
    if (!counts) continue;
    for (const auto& u : e->uses) r.call_bases.insert(base_name(u));
    if (!same_def(*e, d) && !e->has_spec) r.aux.push_back(e);
  }
  return r;
}

Outcome check_use(const ProgramFacts& f, const DefFacts& d, const std::vector<std::string>& names) {
  if (unfinished(d)) return Waiting{};
  const Reach r = reach(f, d);
  // A helper still to be written may yet bring in the wanted name, so the verdict waits for it.
  for (const DefFacts* e : r.x.reached)
    if (unfinished(*e) && (same_def(*e, d) || !e->has_spec)) return Waiting{};
  std::unordered_set<std::string> reached_names;
  for (const DefFacts* e : r.x.reached) reached_names.insert(e->name);
  std::vector<std::string> missing;
  for (const auto& n : names) {
    const std::string b = base_name(n);
    // Either sign is enough: the bare name is called, which also covers names that no file read
    // here defines, or a definition of that name is reached.
    if (!r.call_bases.count(b) && !reached_names.count(b)) missing.push_back(n);
  }
  if (missing.empty()) return Respected{};
  // From here on some name is missing. Each doubt is ruled out before Not_respected: an unreadable
  // file, a name from another file, then a missing name that is also an ambiguous operator.
  if (!f.failed_files.empty()) return Undetermined{Unreadable{f.failed_files}};
  if (!r.x.cross_file.empty()) return Undetermined{Out_of_file{r.x.cross_file}};
  std::unordered_set<std::string> op_bases;
  for (const auto& op : d.local_operators) op_bases.insert(base_name(op));
  for (const DefFacts* e : r.aux)
    for (const auto& op : e->local_operators) op_bases.insert(base_name(op));
  for (const auto& u : r.x.unattributable) op_bases.insert(base_name(u));
  std::vector<std::string> infix;
  for (const auto& n : missing)
    if (op_bases.count(base_name(n))) infix.push_back(n);
  if (!infix.empty()) return Undetermined{Infix{infix}};
  return Not_respected{Missing{missing}};
}

Outcome check_without(const ProgramFacts& f, const DefFacts& d, const std::vector<std::string>& names) {
  const Reach r = reach(f, d);
  std::unordered_set<std::string> reached_names;
  for (const DefFacts* e : r.x.reached)
    if (!same_def(*e, d)) reached_names.insert(e->name);
  std::vector<std::string> present;
  for (const auto& n : names) {
    const std::string b = base_name(n);
    if (r.call_bases.count(b) || reached_names.count(b)) present.push_back(n);
  }
  // Comes before Waiting, so a forbidden name is reported even in unfinished code. Absence, on the
  // other hand, is claimed only after all the tests below.
  if (!present.empty()) return Not_respected{Present{present}};
  if (unfinished(d)) return Waiting{};
  for (const DefFacts* e : r.x.reached)
    if (!e->has_spec && unfinished(*e)) return Waiting{};
  if (!f.failed_files.empty()) return Undetermined{Unreadable{f.failed_files}};
  if (!r.x.cross_file.empty()) return Undetermined{Out_of_file{r.x.cross_file}};
  std::unordered_set<std::string> op_bases;
  // Takes the local operators of every reached definition, those with a spec included, whereas
  // check_use leaves these out.
  for (const DefFacts* e : r.x.reached)
    for (const auto& op : e->local_operators) op_bases.insert(base_name(op));
  for (const auto& u : r.x.unattributable) op_bases.insert(base_name(u));
  std::vector<std::string> infix;
  for (const auto& n : names)
    if (op_bases.count(base_name(n))) infix.push_back(n);
  if (!infix.empty()) return Undetermined{Infix{infix}};
  return Respected{};
}

}  // namespace

// An error result means that the instruction names a function no file read here defines, which is
// different from an instruction that is not respected. The visit needs a handler for each
// alternative of the check, so a new kind of check does not compile until it has one here.
Result<Outcome, std::string> run(const ProgramFacts& f, const std::string& fn, const B::StructuralCheck& check) {
  const DefFacts* d = find_def(f, fn);
  if (!d) return Err(strf("la consigne vise « %s », qui n'est définie dans aucun fichier lu", fn.c_str()));
  return std::visit(overloaded{
                        [&](const B::Recursive&) { return check_recursive(f, *d); },
                        [&](const B::Not_recursive&) { return check_not_recursive(f, *d); },
                        [&](const B::No_helpers&) { return check_no_helpers(f, *d); },
                        [&](const B::Pattern_matching&) { return check_pattern_matching(*d); },
                        [&](const B::Clause_count& c) -> Outcome {
                          // The return type of this lambda is written out because its branches
                          // build different types, which could not be deduced as one.
                          if (unfinished(*d)) return Waiting{};
                          if (d->equation_count == c.n) return Respected{};
                          return Not_respected{Clause_count_found{d->equation_count}};
                        },
                        [&](const B::Use& u) { return check_use(f, *d, u.names); },
                        [&](const B::Without& w) { return check_without(f, *d, w.names); },
                    },
                    check);
}

}  // namespace zorv::Consignes
