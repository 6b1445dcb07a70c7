// Notes that explain a failing name or habit through the user's prior languages: where the
// program uses a dictionary name (an unknown name, or an infix word written between its
// operands without backquotes), what the dictionary says it means, who already defines it,
// and the rewritten line when exactly one rewrite is proved to compile.
#include <algorithm>
#include <map>
#include <set>

#include "common/qname.h"
#include "errors/false_friends.h"
#include "repair/langs_consult.h"
#include "repair/tree_edit.h"
#include "repair/type_repair.h"
#include "support/text.h"

namespace zorv::Langs_consult {

using namespace Surface;

namespace {

using Key = std::pair<int64_t, int64_t>;
// Two nodes with equal start and stop offsets share a key. Parentheses widen a span by their own
// characters, so `(x)` and the `x` inside it get different keys and can be classified differently.
Key key_of(const SurfaceExpr& e) { return {e->span.start.offset, e->span.stop.offset}; }

// The program's declarations followed by one nameless equation holding its trailing
// expression, so that every walk visits that expression too.
std::vector<SurfaceDecl> with_body(const SurfaceProgram& p) {
  std::vector<SurfaceDecl> out = p.decls;
  // The added equation takes the span of the trailing expression, so a lookup by position such as
  // decl_at finds it like any declaration. Without a trailing expression the list is just the
  // program's declarations.
  if (p.entry)
    out.push_back(make_rc<const Located<DeclDesc>>(
        DEquation{LocatedName{"", Opt_span{}, Binder_origin{}}, {}, p.entry}, p.entry->span));
  return out;
}

// Callers that need just one kind of visit pass nullptr for the other callback.
void walk(const std::vector<SurfaceDecl>& decls, const Repair::On_app& on_app, const Repair::On_expr& on_expr) {
  Repair::walk_program(on_app, on_expr, decls);
}

// For an application, `whole` is the full call, `name` its head and `args` its operands. For a
// bare name, `whole` and `name` are the same node and `args` is empty.
struct Occurrence {
  SurfaceExpr whole, name;
  std::vector<SurfaceExpr> args;
};

using Classifier = std::function<SiteContext(const SurfaceExpr&)>;

// Free positions and operand positions of a program's expressions.
Classifier contexts(const SurfaceProgram& program) {
  // Both tables are held by shared pointers because the returned classifier captures them and is
  // called after this function has ended. They are filled during the walk below and read
  // afterwards.
  auto free = std::make_shared<std::set<Key>>();
  auto operand = std::make_shared<std::map<Key, std::string>>();
  auto mark = [&](const SurfaceExpr& e) { free->insert(key_of(e)); };
  // The body of an equation is a free position. The same helper serves top-level declarations,
  // `where` blocks and definitions inside statements.
  std::function<void(const std::vector<SurfaceDecl>&)> equations = [&](const std::vector<SurfaceDecl>& ds) {
    for (const auto& d : ds)
      if (auto* eq = std::get_if<DEquation>(&unwrap(d)->desc)) mark(eq->body);
  };
  auto stmts = [&](const std::vector<SurfaceStmt>& ss) {
    for (const auto& s : ss)
      std::visit(overloaded{[&](const SDefs& x) { equations(x.decls); }, [&](const SBind& x) { mark(x.expr); },
                            [&](const SExpr& x) { mark(x.expr); }, [&](const SVar& x) { mark(x.init); },
                            [&](const SAssign& x) { mark(x.value); }},
                 s);
  };
  const auto decls = with_body(program);
  equations(decls);
  walk(
      decls,
      [&](const SurfaceExpr&, const SurfaceExpr& head, const Repair::Args& args) {
        // An operator applied to exactly two arguments makes both of them operand positions,
        // recorded with the operator's name so that a rewrite placed there can be weighed against
        // its precedence.
        if (auto* v = std::get_if<EVar>(&head->desc); v && Qname::is_operator_name(v->name) && args.size() == 2)
          for (const auto& a : args) (*operand)[key_of(a)] = v->name;
      },
      [&](const SurfaceExpr& e) {
        std::visit(overloaded{[&](const ELambda& x) { mark(x.body); },
                              [&](const ELet& x) {
                                mark(x.bound);
                                mark(x.body);
                              },
                              [&](const EParen& x) { mark(x.inner); },
                              [&](const ECase& x) {
                                mark(x.scrutinee);
                                for (const auto& b : x.branches) mark(b.body);
                              },
                              [&](const EKeyword& x) {
                                for (const auto& a : x.args) mark(a);
                              },
                              [&](const ETuple& x) {
                                for (const auto& a : x.elems) mark(a);
                              },
                              [&](const EList& x) {
                                for (const auto& a : x.elems) mark(a);
                              },
                              [&](const ESection& x) {
                                // A section marks its operand free for one side only. With the
                                // operand on the other side nothing is recorded here, so the
                                // position falls through to the stricter default.
                                if (x.side == SectionSide::OperandRight) mark(x.operand);
                              },
                              [&](const ERange& x) {
                                for (const auto& a : range_terms(x.range)) mark(a);
                              },
                              [&](const EGuarded& x) {
                                for (const auto& [c, b] : x.guards) {
                                  mark(c);
                                  mark(b);
                                }
                              },
                              [&](const EWhere& x) {
                                mark(x.body);
                                equations(x.decls);
                              },
                              [&](const EWhile& x) {
                                mark(x.cond);
                                mark(x.body);
                              },
                              [&](const EFor& x) {
                                mark(x.collection);
                                mark(x.body);
                              },
                              [&](const EBlock& x) { stmts(x.stmts); }, [&](const EDo& x) { stmts(x.stmts); },
                              [](const auto&) {}},
                   e->desc);
      });
  // The free table is asked before the operand table, and a position found in neither is tight. In
  // `f (g x)` the inner `g x` is marked through its parentheses and is free, while the
  // parenthesized argument itself was marked by nobody and is tight.
  return [free, operand](const SurfaceExpr& e) {
    const Key k = key_of(e);
    if (free->count(k)) return SiteContext::free();
    if (auto it = operand->find(k); it != operand->end()) return SiteContext::operand(it->second);
    return SiteContext::tight();
  };
}

// Looks first for an application whose head has exactly this span, keeping the first one visited.
// If there is none, the node at the span counts as a name without operands. Offsets alone are
// compared, so the span must belong to the same text the program was parsed from.
std::optional<Occurrence> occurrence(const SurfaceProgram& program, const Span& span) {
  const auto decls = with_body(program);
  std::optional<Occurrence> found;
  walk(
      decls,
      [&](const SurfaceExpr& app, const SurfaceExpr& head, const Repair::Args& args) {
        if (!found && head->span.start.offset == span.start.offset && head->span.stop.offset == span.stop.offset)
          found = Occurrence{app, head, args};
      },
      nullptr);
  if (found) return found;
  if (auto node = Repair::node_at_span(decls, span)) return Occurrence{*node, *node, {}};
  return std::nullopt;
}

// Returns 0 when the first operand ends before the name starts, and 1 when the name comes first or
// has no operands. In `x foo y` the operand `x` stops at 1 and `foo` starts at 2, giving 0; `foo x
// y` gives 1.
int form_of(const SurfaceExpr& name, const std::vector<SurfaceExpr>& args) {
  return !args.empty() && args[0]->span.stop.offset <= name->span.start.offset ? 0 : 1;
}

// An Operator entry fits both forms. Method and Infix entries need an operand before the name, and
// a Plain entry needs the name in front.
bool kind_fits(int form, EntryKind kind) {
  if (form == 0) return kind == EntryKind::Method || kind == EntryKind::Infix || kind == EntryKind::Operator;
  return kind == EntryKind::Plain || kind == EntryKind::Operator;
}

std::string written_name(const std::string& source, const Span& span) {
  std::string t = Text::trimmed(span_text(source, span), Text::spaces_tabs_breaks);
  // One enclosing pair of backquotes is dropped, so a quoted name compares equal to its dictionary
  // spelling. The size test keeps a lone backquote from being taken as both ends of a pair.
  if (t.size() >= 2 && t.front() == '`' && t.back() == '`') return t.substr(1, t.size() - 2);
  return t;
}

// The whole declaration is scanned without regard to scope: a binder anywhere inside it counts,
// even one that does not reach the use in question. This errs towards silence, since callers give
// no notes when it returns true. The declaration's own name is not compared, just its parameters
// and what is bound within.
bool binds_locally(const SurfaceDecl& decl0, const std::string& name) {
  auto in_pat = [&](const SurfacePattern& p) {
    auto vs = pat_vars(p);
    return std::find(vs.begin(), vs.end(), name) != vs.end();
  };
  const SurfaceDecl decl = unwrap(decl0);
  if (auto* eq = std::get_if<DEquation>(&decl->desc))
    for (const auto& p : eq->params)
      if (in_pat(p)) return true;
  bool found = false;
  // Local definitions bind in three ways here: by an equation's name, by its parameters, and by a
  // signature's name.
  auto local_decls = [&](const std::vector<SurfaceDecl>& ds) {
    for (const auto& d0 : ds) {
      const SurfaceDecl d = unwrap(d0);
      if (auto* eq = std::get_if<DEquation>(&d->desc)) {
        if (eq->name.text == name) found = true;
        for (const auto& p : eq->params)
          if (in_pat(p)) found = true;
      } else if (auto* sig = std::get_if<DSig>(&d->desc); sig && sig->name.text == name) {
        found = true;
      }
    }
  };
  auto stmts = [&](const std::vector<SurfaceStmt>& ss) {
    for (const auto& s : ss)
      std::visit(overloaded{[&](const SDefs& x) { local_decls(x.decls); },
                            [&](const SBind& x) { found = found || in_pat(x.pat); },
                            [&](const SVar& x) { found = found || x.var.text == name; }, [](const auto&) {}},
                 s);
  };
  // Each construct that introduces names needs its own case here. A new binding form left to the
  // catch-all would not count as a binder, and notes could then explain a local variable as if it
  // were the dictionary name.
  walk({decl}, nullptr, [&](const SurfaceExpr& e) {
    std::visit(overloaded{[&](const ELambda& x) { found = found || x.binder.text == name; },
                          [&](const ELet& x) { found = found || x.binder.text == name; },
                          [&](const EFor& x) { found = found || x.var.text == name; },
                          [&](const ECase& x) {
                            for (const auto& b : x.branches) found = found || in_pat(b.pat);
                          },
                          [&](const EWhere& x) { local_decls(x.decls); }, [&](const EBlock& x) { stmts(x.stmts); },
                          [&](const EDo& x) { stmts(x.stmts); }, [&](const EComprehension& x) { stmts(x.stmts); },
                          [](const auto&) {}},
               e->desc);
  });
  return found;
}

// The names a declaration introduces.
std::vector<std::string> introduced(const SurfaceDecl& d0) {
  const SurfaceDecl d = unwrap(d0);
  // Records contribute their fields, interfaces the names from their body through recursion, and
  // effects their operations; the names of those types themselves are not listed. Other kinds of
  // declaration give an empty list.
  std::vector<std::string> out;
  if (auto* s = std::get_if<DSig>(&d->desc)) out.push_back(Qname::bare_of(s->name.text));
  else if (auto* e = std::get_if<DEquation>(&d->desc)) out.push_back(Qname::bare_of(e->name.text));
  else if (auto* r = std::get_if<DRecord>(&d->desc))
    for (const auto& f : r->decl.fields) out.push_back(f.first);
  else if (auto* i = std::get_if<DInterface>(&d->desc))
    for (const auto& m : i->decl.body)
      for (auto& n : introduced(m)) out.push_back(std::move(n));
  else if (auto* f = std::get_if<DEffect>(&d->desc))
    for (const auto& op : f->decl.ops) out.push_back(op.first);
  return out;
}

// True only for paths strictly below the directory. Trailing slashes are dropped first, and the
// next character must be a slash: with `/data/` as the directory, `/data/a` qualifies, while
// `/database/a` and `/data` do not. An empty directory contains nothing.
bool under(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return path.size() > d.size() + 1 && path.compare(0, d.size(), d) == 0 && path[d.size()] == '/';
}

// Owned with a span means the user's file declares the name at that place. Owned without a span
// means the library or the known-name test claims it. Foreign means some other file declares it,
// and callers then stay silent.
struct Ownership {
  enum Kind { Unowned, Foreign, Owned } kind = Unowned;
  std::optional<Span> span;
};

bool same_note(const DiagnosticNote& a, const DiagnosticNote& b) {
  return a.kind == b.kind && a.params == b.params && a.span == b.span;
}

// Keeps the first of each group of equal notes and preserves their order. The comparison is
// pairwise, which is fine for the short lists built here.
std::vector<DiagnosticNote> once(const std::vector<DiagnosticNote>& notes) {
  std::vector<DiagnosticNote> out;
  for (const auto& n : notes)
    if (std::none_of(out.begin(), out.end(), [&](const DiagnosticNote& m) { return same_note(m, n); }))
      out.push_back(n);
  return out;
}

// Shows the one line of the rewritten text that holds the edit. When the replaced or the inserted
// text spans a line break there is no single line to show, so the result is empty even though the
// edit itself may compile.
std::optional<DiagnosticNote> line_note(const std::string& source, const CandidateEdit& e) {
  const std::string replaced = slice(source, e.start, e.stop);
  const std::string inserted = slice(e.rewritten, e.start, e.start + e.length);
  if (replaced.find('\n') != std::string::npos || inserted.find('\n') != std::string::npos) return std::nullopt;
  size_t begin = 0;
  // The guard matters because the search starts one character before the edit, which does not
  // exist at offset 0. For the text `a`, newline, `b = x`, newline with an edit of length 1 at 6,
  // the search finds the newline at 1, so the line runs from 2 to 7 and reads `b = x`.
  if (e.start > 0) {
    size_t nl = e.rewritten.rfind('\n', size_t(e.start - 1));
    begin = nl == std::string::npos ? 0 : nl + 1;
  }
  size_t end = e.rewritten.find('\n', size_t(e.start + e.length));
  if (end == std::string::npos) end = e.rewritten.size();
  const std::string line = Text::trimmed(std::string_view(e.rewritten).substr(begin, end - begin), Text::spaces_tabs_breaks);
  return DiagnosticNote{"rewrite", {{"line", line}}, std::nullopt};
}

// The fact can be shown by itself; the edit is a proposal that still has to pass compiling, and is
// absent when no rewrite could be built.
struct Pair {
  DiagnosticNote fact;
  std::optional<CandidateEdit> edit;
};

// One call of `annotate`.
struct Call {
  const AnnotateInput& in;
  // A reference to the caller's counter of trial compilations, so what is spent here stays spent
  // after annotate returns.
  int& budget;
  // Start offsets of infix names already looked at, so that a second error in the same declaration
  // does not go over them again.
  std::set<int64_t> juxtaposed_seen;
  // Names that the diagnostics report as unbound. They are collected before any notes are made,
  // and in_scope_notes leaves them out.
  std::vector<std::string> unbound;
  // The three cells are filled on first use and then kept for the whole call. References and
  // pointers into them are handed out, for example by juxtaposed_sites, so their contents must not
  // change once filled.
  std::optional<std::vector<LangsEntry>> entries_cell;
  std::optional<SurfaceProgram> program_cell;
  std::optional<std::vector<std::string>> infix_names_cell;

  // Entries of all the languages are joined in the order the languages are listed, and that order
  // decides the order of the notes later.
  const std::vector<LangsEntry>& entries() {
    if (!entries_cell) {
      entries_cell.emplace();
      for (const auto& lang : in.languages)
        for (auto& e : load(*in.syntax, in.read, in.data_root, lang)) entries_cell->push_back(std::move(e));
    }
    return *entries_cell;
  }
  SurfaceProgram parse(const std::string& text) const { return Repair::parse_text(*in.syntax, in.options, text).first; }
  const SurfaceProgram& program() {
    if (!program_cell) program_cell = parse(in.source);
    return *program_cell;
  }

  // A fixity environment of our own: resolution records into the environment's lists, and
  // the compilation's must not see these records.
  FixityEnv own_env() const {
    FixityEnv env = in.fixity;
    env.notation_uses = make_rc<Record_cell<InfixNotationUse>>();
    env.sections = make_rc<Record_cell<SectionSite>>();
    return env;
  }
  // The extra declarations, in practice the fixities from dictionary entries, are put in front of
  // the program's own. They let a name the program does not define be grouped as the other
  // language would group it. A failed resolution gives an empty result, and callers skip that
  // reading.
  std::optional<SurfaceProgram> resolve(const SurfaceProgram& p, const std::vector<SurfaceDecl>& extra) const {
    SurfaceProgram q = p;
    q.decls = extra;
    q.decls.insert(q.decls.end(), p.decls.begin(), p.decls.end());
    auto r = Fixity::resolve_program({}, own_env(), q);
    if (!r.ok()) return std::nullopt;
    return r.value();
  }
  // Precedences under the call's fixities and the program's own (with the extra ones).
  Prec prec_in(const SurfaceProgram& p, const std::vector<SurfaceDecl>& extra) const {
    std::vector<SurfaceDecl> decls = extra;
    decls.insert(decls.end(), p.decls.begin(), p.decls.end());
    FixityEnv env = Fixity::extend_with_fixity(own_env(), decls);
    // The environment is captured by value, because the returned function is stored in name sites
    // and used long after this call.
    return [env](const std::string& op) { return Fixity::lookup(env, op).precedence; };
  }

  // The first declaration that fully contains the span, with the trailing expression counted as
  // one. Offsets alone are compared; annotate has already dropped diagnostics from other files.
  std::optional<SurfaceDecl> decl_at(const Span& span) {
    for (const auto& d : with_body(program()))
      if (d->span.start.offset <= span.start.offset && span.stop.offset <= d->span.stop.offset) return d;
    return std::nullopt;
  }

  // ---- sites

  std::vector<NameSite> unbound_sites(const Diagnostic& d, const std::string& name) {
    std::vector<NameSite> out;
    for (const auto& entry : entries()) {
      if (entry.name != name) continue;
      std::vector<SurfaceDecl> extra;
      if (entry.fixity) extra.push_back(*entry.fixity);
      // The program is resolved anew for each entry, since the fixity an entry brings can change
      // which operands the name receives.
      auto resolved = resolve(program(), extra);
      if (!resolved) continue;
      auto occ = occurrence(*resolved, d.primary.span);
      if (!occ) continue;
      // An entry is dropped when the name is used in a form its kind does not allow, or when the
      // source at that place does not spell the entry's name.
      if (!kind_fits(form_of(occ->name, occ->args), entry.kind)) continue;
      if (written_name(in.source, occ->name->span) != entry.name) continue;
      // Only the operands the entry has parameters for belong to the rewrite. With surplus
      // arguments, as in three given to a two-parameter entry, the result stays the head of a
      // larger application and must be tight. With no operands used, just the name is replaced, so
      // its own position decides; otherwise that of the whole application does.
      const size_t k = std::min(entry.params.size(), occ->args.size());
      SiteContext ctx;
      if (occ->args.size() > entry.params.size()) ctx = SiteContext::tight();
      else ctx = contexts(*resolved)(k == 0 ? occ->name : occ->whole);
      out.push_back(NameSite{entry, occ->name->span, occ->args, ctx, prec_in(program(), extra), std::nullopt});
    }
    return out;
  }

  // Passing through a set leaves the list sorted and free of duplicates. The binary search in
  // juxtaposed_in depends on that order.
  const std::vector<std::string>& infix_names() {
    if (!infix_names_cell) {
      std::set<std::string> names;
      for (const auto& e : entries())
        if (e.kind == EntryKind::Infix) names.insert(e.name);
      infix_names_cell.emplace(names.begin(), names.end());
    }
    return *infix_names_cell;
  }

  // Without backquotes, `a op b` parses as `a` applied to the two arguments `op` and `b`. The
  // infix name therefore turns up in argument position, which is why arguments and not heads are
  // examined. Only names lying within the given offsets are returned, in source order.
  std::vector<std::pair<std::string, Span>> juxtaposed_in(int64_t start, int64_t stop) {
    const auto& names = infix_names();
    std::vector<std::pair<std::string, Span>> out;
    if (names.empty()) return out;
    walk(
        with_body(program()),
        [&](const SurfaceExpr&, const SurfaceExpr&, const Repair::Args& args) {
          for (const auto& a : args)
            if (auto* v = std::get_if<EVar>(&a->desc);
                v && std::binary_search(names.begin(), names.end(), v->name) && start <= a->span.start.offset &&
                a->span.stop.offset <= stop)
              out.emplace_back(v->name, a->span);
        },
        nullptr);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second.start.offset < b.second.start.offset; });
    return out;
  }

  // Rebuilds the source with backquotes around each occurrence, parses that text and resolves it
  // once per language, so that the names receive their operands as real infix operators. Sites are
  // returned with spans in the user's source, not in the quoted text.
  std::vector<NameSite> juxtaposed_sites(std::vector<std::pair<std::string, Span>> occs) {
    // The text is pieced together from left to right, so the occurrences must be in source order
    // or the slices between them would overlap.
    std::stable_sort(occs.begin(), occs.end(),
                     [](const auto& a, const auto& b) { return a.second.start.offset < b.second.start.offset; });
    std::string text;
    int64_t at = 0;
    for (const auto& [name, span] : occs) {
      text += slice(in.source, at, span.start.offset) + "`" + name + "`";
      at = span.stop.offset;
    }
    text += slice(in.source, at, int64_t(in.source.size()));
    // Each quoted occurrence adds two characters, so offsets after it are shifted. In `a op b` the
    // `b` is at 5, and in the quoted text it is at 7; positions are brought back before they are
    // compared with the source or used to cut from it.
    auto mapped = [&](Span s) {
      s.start.offset = back_off(occs, s.start.offset);
      s.stop.offset = back_off(occs, s.stop.offset);
      return s;
    };
    auto named = [&](const LangsEntry& e) {
      return e.kind == EntryKind::Infix && std::any_of(occs.begin(), occs.end(), [&](const auto& o) { return o.first == e.name; });
    };
    // Languages are tried one at a time because two dictionaries may give the same name different
    // fixities or meanings, and mixing them would produce a reading that belongs to neither.
    std::set<std::string> langs;
    for (const auto& e : entries())
      if (named(e)) langs.insert(e.lang);
    std::vector<NameSite> out;
    for (const auto& lang : langs) {
      std::vector<const LangsEntry*> mine;
      for (const auto& e : entries())
        if (e.lang == lang && named(e)) mine.push_back(&e);
      // When a language lists a name more than once as infix, the first entry speaks for it.
      auto entry_of = [&](const std::string& name) -> const LangsEntry* {
        for (const auto* e : mine)
          if (e->name == name) return e;
        return nullptr;
      };
      std::vector<SurfaceDecl> extra;
      for (const auto* e : mine)
        if (e->fixity) extra.push_back(*e->fixity);
      const SurfaceProgram quoted = parse(text);
      auto resolved = resolve(quoted, extra);
      if (!resolved) continue;
      // Aliases are all or nothing. If one of the occurrences has no operator to stand for it, the
      // list is discarded, and each site falls back to a rewrite built from its entry's body.
      std::optional<std::vector<AliasSubstitution>> aliases = std::vector<AliasSubstitution>{};
      for (const auto& [name, span] : occs) {
        const LangsEntry* e = entry_of(name);
        auto op = e ? operator_alias(*e, in.fixity) : std::nullopt;
        if (!op) {
          aliases.reset();
          break;
        }
        aliases->push_back({span.start.offset, span.stop.offset, *op});
      }
      const Classifier classify = contexts(*resolved);
      const Prec prec = prec_in(quoted, extra);
      std::vector<NameSite> sites;
      walk(
          with_body(*resolved),
          [&](const SurfaceExpr& app, const SurfaceExpr& head, const Repair::Args& args) {
            auto* v = std::get_if<EVar>(&head->desc);
            if (!v || args.size() != 2) return;
            const Span hs = mapped(head->span);
            const std::pair<std::string, Span>* occ = nullptr;
            for (const auto& o : occs)
              if (o.first == v->name && std::abs(o.second.start.offset - hs.start.offset) <= 1) {
                occ = &o;
                break;
              }
            const LangsEntry* e = occ ? entry_of(v->name) : nullptr;
            if (!e) return;
            // The operands in the user's source: the same nodes seen through mapped spans.
            std::vector<SurfaceExpr> back_args;
            for (const auto& a : args) back_args.push_back(make_rc<const Located<ExprDesc>>(ExprDesc(a->desc), mapped(a->span)));
            sites.push_back(NameSite{*e, occ->second, back_args, classify(app), prec, aliases});
          },
          nullptr);
      // Sites are put in source order within each language before being appended, so the notes
      // follow the text and not the order of the walk.
      std::stable_sort(sites.begin(), sites.end(), [](const NameSite& a, const NameSite& b) {
        return a.name_span.start.offset < b.name_span.start.offset;
      });
      for (auto& s : sites) out.push_back(std::move(s));
    }
    return out;
  }

  // ---- facts and proofs

  Pair fact_and_rewrite(const NameSite& site) {
    const LangsEntry& entry = site.entry;
    // Operands beyond the entry's parameters are left out of both the fact and the replaced range.
    // Parameters beyond the operands are collected as missing and shown by name, or as `_` when
    // they have none.
    const size_t n = std::min(entry.params.size(), site.args.size());
    std::vector<SurfaceExpr> used(site.args.begin(), site.args.begin() + long(n));
    std::vector<std::string> missing;
    for (size_t i = n; i < entry.params.size(); ++i) missing.push_back(entry.params[i].value_or("_"));
    // The range grows from the name to cover the operands used, whether they stand before or after
    // it. For `x foo y` it starts at `x` and ends after `y`.
    int64_t lo = site.name_span.start.offset, hi = site.name_span.stop.offset;
    for (const auto& a : used) {
      lo = std::min<int64_t>(lo, a->span.start.offset);
      hi = std::max<int64_t>(hi, a->span.stop.offset);
    }
    // What the user wrote, completed with the missing parameters: for an entry with parameters `a`
    // and `b`, the source `foo x` is shown as `foo x b`. A name without operands is shown in the
    // dictionary's own form.
    std::string written;
    if (used.empty()) {
      written = entry.written;
    } else {
      written = slice(in.source, lo, hi);
      for (const auto& m : missing) written += " " + m;
    }
    std::vector<Renderer> renderers;
    const std::string& source = in.source;
    // An operand is not turned into text yet, because the form it needs depends on where the
    // entry's body places it. Each renderer receives that context later.
    for (const auto& a : used)
      renderers.push_back([&source, prec = site.prec, a](const SiteContext& ctx) { return render_arg(source, prec, a, ctx); });
    Assignment assignment;
    // Unnamed parameters cannot be referred to by the body and are skipped. A supplied parameter
    // is bound to its operand and a missing one to its own name.
    for (size_t i = 0; i < entry.params.size(); ++i) {
      if (!entry.params[i]) continue;
      if (i < n) assignment.emplace_back(*entry.params[i], renderers[i]);
      else assignment.emplace_back(*entry.params[i], [name = *entry.params[i]](const SiteContext&) { return name; });
    }
    const bool all_supplied = site.args.size() >= entry.params.size();
    std::string zorv;
    if (site.aliases && all_supplied) {
      zorv = slice(in.source, lo, hi);
      auto subs = *site.aliases;
      // Substitution runs from the last alias to the first, so a change in length does not disturb
      // the offsets still to be used. Aliases outside this site's range are left for the sites
      // they belong to.
      for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        if (lo <= it->start && it->stop <= hi)
          zorv = zorv.substr(0, size_t(it->start - lo)) + it->op + zorv.substr(size_t(it->stop - lo));
    } else {
      zorv = body_text(entry, assignment);
    }
    Slots slots{{"lang", entry.lang}, {"entry", entry.name}, {"written", written}, {"zorv", zorv}};
    for (size_t i = 0; i < entry.params.size(); ++i) {
      if (!entry.params[i]) continue;
      std::string shown = *entry.params[i];
      if (i < n) shown = Text::trimmed(span_text(in.source, unparenthesized(used[i])->span), Text::spaces_tabs_breaks);
      slots.emplace_back("p." + *entry.params[i], shown);
    }
    DiagnosticNote fact{"fact", std::move(slots), std::nullopt};

    std::optional<CandidateEdit> edit;
    // The alias edit replaces all the occurrences together, not just this site's. Fixing one and
    // leaving another unquoted would not compile. The sites of one language thus yield identical
    // edits, which compiling later merges into one.
    if (site.aliases && all_supplied) {
      if (!site.aliases->empty()) {
        std::string text = in.source;
        int64_t a = site.aliases->front().start, b = site.aliases->front().stop;
        for (auto it = site.aliases->rbegin(); it != site.aliases->rend(); ++it) {
          text = text.substr(0, size_t(it->start)) + it->op + text.substr(size_t(it->stop));
          a = std::min(a, it->start);
          b = std::max(b, it->stop);
        }
        // The new length is the old range plus the change in size of the whole text. A
        // two-character name at 2 to 4 replaced by a one-character operator gives a growth of -1
        // and a length of 2 - 1 = 1.
        const int64_t growth = int64_t(text.size()) - int64_t(in.source.size());
        edit = CandidateEdit{std::move(text), a, b, b - a + growth};
      }
    } else if (auto r = replacement(entry, site.prec, renderers, site.context)) {
      // Just the name and the operands used are replaced, so surplus arguments keep their place
      // after the rewrite. If no replacement can be made, the pair carries the fact alone.
      edit = CandidateEdit{slice(in.source, 0, lo) + *r + slice(in.source, hi, int64_t(in.source.size())), lo, hi,
                           int64_t(r->size())};
    }
    return Pair{std::move(fact), std::move(edit)};
  }

  // Returns the distinct edits that compile. The result is also empty when nothing could be tried,
  // so an empty list does not prove that the rewrites fail.
  std::vector<CandidateEdit> compiling(std::vector<CandidateEdit> edits) {
    std::vector<CandidateEdit> unique;
    for (auto& e : edits)
      if (std::find(unique.begin(), unique.end(), e) == unique.end()) unique.push_back(std::move(e));
    // The edits are tried together or not at all. With a budget of 2 and three distinct edits none
    // is tried and the budget stays at 2; testing just some of them could make one look like the
    // single answer while an untested one also compiles.
    if (!in.repair_enabled || unique.empty() || int(unique.size()) > budget) return {};
    if (in.proof_allowed && !in.proof_allowed()) return {};
    Repair::Compile_fn compile = [this](const std::string& text) -> std::optional<std::vector<Diagnostic>> {
      return in.check(text);
    };
    Repair::Parse_fn reparse = [this](const std::string& text) { return parse(text); };
    std::vector<CandidateEdit> out;
    for (auto& e : unique) {
      // An attempt costs one unit whether or not the rewrite turns out to compile.
      --budget;
      if (Repair::rewrite_compiles(program(), in.file, compile, reparse, e.start, e.stop, e.length, e.rewritten))
        out.push_back(e);
    }
    return out;
  }

  std::vector<CandidateEdit> edits_of(const std::vector<Pair>& pairs) {
    std::vector<CandidateEdit> out;
    for (const auto& p : pairs)
      if (p.edit) out.push_back(*p.edit);
    return out;
  }

  // Two rewrites that both compile leave no ground for choosing between them, so nothing is
  // suggested. Even a single proved edit gives no note if it crosses a line break.
  std::optional<DiagnosticNote> prove_rewrite(const std::vector<CandidateEdit>& edits) {
    auto ok = compiling(edits);
    if (ok.size() != 1) return std::nullopt;
    return line_note(in.source, ok.front());
  }

  // For names nobody defines. The dictionary facts are given without proof, since the name is
  // known to be missing; just the rewritten line has to be proved.
  std::vector<DiagnosticNote> notes_of(const std::vector<NameSite>& sites) {
    std::vector<Pair> pairs;
    for (const auto& s : sites) pairs.push_back(fact_and_rewrite(s));
    std::vector<DiagnosticNote> facts;
    for (const auto& p : pairs) facts.push_back(p.fact);
    auto out = once(facts);
    auto edits = edits_of(pairs);
    if (!edits.empty())
      if (auto n = prove_rewrite(edits)) out.push_back(*n);
    return out;
  }

  // For names that already have a definition, where the dictionary meaning may have nothing to do
  // with the error. At least one rewrite must compile before anything is said, and a fact appears
  // only if its own edit did.
  std::vector<DiagnosticNote> notes_in_scope(const std::vector<DiagnosticNote>& owners, const std::vector<Pair>& pairs) {
    auto ok = compiling(edits_of(pairs));
    if (ok.empty()) return {};
    std::vector<DiagnosticNote> out = owners;
    std::vector<DiagnosticNote> facts;
    for (const auto& p : pairs)
      if (p.edit && std::find(ok.begin(), ok.end(), *p.edit) != ok.end()) facts.push_back(p.fact);
    for (auto& f : once(facts)) out.push_back(std::move(f));
    // With several compiling rewrites the owners and facts are still returned, but no line is
    // singled out.
    if (ok.size() == 1)
      if (auto n = line_note(in.source, ok.front())) out.push_back(*n);
    return out;
  }

  Ownership ownership(const std::string& name) {
    std::vector<SurfaceDecl> decls;
    bool attributed = false;
    // Without the declarations of the whole unit, those of the parsed source stand in, and all of
    // them are attributed to the input file.
    if (in.unit_decls) decls = *in.unit_decls;
    else {
      decls = program().decls;
      attributed = true;
    }
    std::optional<Span> mine;
    bool library = false, foreign = false;
    for (const auto& d : decls) {
      auto names = introduced(d);
      if (std::find(names.begin(), names.end(), name) == names.end()) continue;
      const std::string file = attributed ? in.file : d->span.file.str();
      if (file == in.file) {
        // The first declaration in the user's file supplies the place the note points to, so a
        // signature written above its equation is preferred.
        if (!mine) mine = d->span;
      } else if (under(file, in.data_root) && !under(file, in.data_root + "/langs")) {
        // The `langs` folder under the data root is not counted as library, so a declaration from
        // there ends up as foreign.
        library = true;
      } else {
        foreign = true;
      }
    }
    // The order of these tests is the rule: a foreign declaration outweighs the rest, then the
    // user's own, then the library, and last the known-name test. A name declared both in this
    // file and in another non-library file is therefore Foreign, and no note is given for it.
    if (foreign) return {Ownership::Foreign, std::nullopt};
    if (mine) return {Ownership::Owned, mine};
    if (library) return {Ownership::Owned, std::nullopt};
    if (in.known_name && in.known_name(name)) return {Ownership::Owned, std::nullopt};
    return {Ownership::Unowned, std::nullopt};
  }

  static DiagnosticNote owner_note(const std::string& name, const std::optional<Span>& span) {
    if (span) return DiagnosticNote{"owner_program", {{"name", name}}, span};
    return DiagnosticNote{"owner_zorv", {{"name", name}}, std::nullopt};
  }


  // ---- names already in scope

  // The innermost call around the error of a name the program can see, explained by a
  // dictionary entry and proved by a compiling rewrite.
  std::vector<DiagnosticNote> in_scope_notes(const Diagnostic& d) {
    // Nothing is said without the declarations of the whole unit, or when all five of these syntax
    // options are switched on.
    const ParseOptions all{true, true, true, true, true};
    const ParseOptions& o = in.options;
    if (!in.unit_decls || (o.fat_arrow == all.fat_arrow && o.idris_modifiers && o.idris_directives && o.idris_do &&
                           o.let_without_in))
      return {};
    auto decl = decl_at(d.primary.span);
    if (!decl) return {};
    const int64_t lo = (*decl)->span.start.offset, hi = (*decl)->span.stop.offset;
    // The site: the expression inside any parentheses that exactly cover the primary span.
    Key site{d.primary.span.start.offset, d.primary.span.stop.offset};
    // Narrowing continues through nested parentheses: for `((x))` at 0 to 5 the site becomes 1 to
    // 4 and then 2 to 3. This depends on the walk reaching an outer node before the one inside it.
    walk(with_body(program()), nullptr, [&](const SurfaceExpr& e) {
      if (auto* p = std::get_if<EParen>(&e->desc); p && key_of(e) == site) site = key_of(p->inner);
    });
    // Gathers the names used in the declaration, including operators that still sit in unresolved
    // chains and in sections. It serves as a cheap filter, so the program is not resolved again
    // for entries that do not occur there.
    std::set<std::string> names;
    walk(with_body(program()), nullptr, [&](const SurfaceExpr& e) {
      if (e->span.start.offset < lo || e->span.stop.offset > hi) return;
      if (auto* v = std::get_if<EVar>(&e->desc)) names.insert(v->name);
      else if (auto* c = std::get_if<EOpChain>(&e->desc)) {
        for (const auto& item : c->items)
          if (auto* op = std::get_if<COperator>(&item)) names.insert(op->op.text);
      } else if (auto* sec = std::get_if<ESection>(&e->desc)) {
        names.insert(sec->op.text);
      }
    });
    // An unbound name is not in scope, so it has no owner to report, and its own diagnostic deals
    // with it.
    for (const auto& u : unbound) names.erase(u);

    // A call counts when it covers the site and lies within the declaration.
    auto around_site = [&](const SurfaceExpr& call) {
      const Key k = key_of(call);
      return k.first <= site.first && k.second >= site.second && k.first >= lo && k.second <= hi;
    };
    struct Candidate {
      int64_t width, start;
      std::string name;
      NameSite site;
    };
    std::vector<Candidate> candidates;
    for (const auto& entry : entries()) {
      if (!names.count(entry.name)) continue;
      std::vector<SurfaceDecl> extra;
      if (entry.fixity) extra.push_back(*entry.fixity);
      auto resolved = resolve(program(), extra);
      if (!resolved) continue;
      const Classifier classify = contexts(*resolved);
      const Prec prec = prec_in(program(), extra);
      walk(
          with_body(*resolved),
          [&](const SurfaceExpr& call, const SurfaceExpr& head, const Repair::Args& args) {
            if (!around_site(call)) return;
            const Key k = key_of(call);
            auto* v = std::get_if<EVar>(&head->desc);
            if (!v || v->name != entry.name || written_name(in.source, head->span) != entry.name) return;
            if (!kind_fits(form_of(head, args), entry.kind)) return;
            const size_t n = std::min(entry.params.size(), args.size());
            // The same rule as in unbound_sites: surplus arguments make the rewrite the head of a
            // larger application, and without operands the position of the name itself counts.
            const SiteContext ctx = args.size() > entry.params.size() ? SiteContext::tight()
                                                                      : classify(n == 0 ? head : call);
            candidates.push_back({k.second - k.first, k.first, entry.name,
                                  NameSite{entry, head->span, args, ctx, prec, std::nullopt}});
          },
          nullptr);
    }
    // The negation habit: `f !x` where some library gives `!` an infix notation reads as the
    // notation applied to `f` and `x`; the habit's fix writes `not` in the operator's place.
    struct Habit {
      int64_t width, start;
      Span span;
      std::string text, variant;
    };
    std::vector<Habit> habits;
    const auto bang = False_friends::lookup("!");
    if (bang && bang->token_fix && names.count("!"))
      if (auto resolved = resolve(program(), {}))
        walk(
            with_body(*resolved),
            [&](const SurfaceExpr& call, const SurfaceExpr& head, const Repair::Args&) {
              if (!around_site(call)) return;
              auto* v = std::get_if<EVar>(&head->desc);
              if (!v || v->name != "!" || written_name(in.source, head->span) != "!") return;
              const Key h = key_of(head);
              // The application alone does not show how it was written. Requiring a recorded,
              // unflipped infix use at the same span makes sure that `!` really stood between two
              // operands.
              const bool recorded = std::any_of(resolved->infix_uses.begin(), resolved->infix_uses.end(),
                                                [&](const InfixNotationUse& u) {
                                                  return !u.flipped && u.op_span.start.offset == h.first &&
                                                         u.op_span.stop.offset == h.second;
                                                });
              if (!recorded) return;
              const Key k = key_of(call);
              habits.push_back({k.second - k.first, k.first, head->span, *bang->token_fix, bang->variant});
            },
            nullptr);

    std::vector<std::tuple<int64_t, int64_t, std::string>> keys;
    for (const auto& c : candidates) keys.emplace_back(c.width, c.start, c.name);
    for (const auto& h : habits) keys.emplace_back(h.width, h.start, "!");
    // Sorting by width, then start, then name puts the narrowest call around the error first, and
    // brings equal keys together so that the duplicates can be removed.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const auto& [width, start, name] : keys) {
      const Ownership own = ownership(name);
      // Only a name with a known owner qualifies, and a local binder of the same name rules it
      // out, since the use may then mean the local variable and not the owner's definition.
      if (own.kind != Ownership::Owned) continue;
      if (binds_locally(*decl, name)) continue;
      std::vector<Pair> pairs;
      // The width is not compared here, so candidates from different entries, and wider calls
      // starting at the same place, are tested together. If more than one of them compiles, no
      // single line is suggested.
      for (const auto& c : candidates)
        if (c.name == name && c.start == start) pairs.push_back(fact_and_rewrite(c.site));
      if (name == "!")
        for (const auto& h : habits) {
          if (h.start != start) continue;
          const int64_t a = h.span.start.offset, b = h.span.stop.offset;
          // The edit swaps only the operator token, and the operands stay as written. The compile
          // check in notes_in_scope then decides whether the habit explains the error.
          pairs.push_back(Pair{DiagnosticNote{"false_friend", {{"variant", h.variant}}, std::nullopt},
                               CandidateEdit{slice(in.source, 0, a) + h.text +
                                                 slice(in.source, b, int64_t(in.source.size())),
                                             a, b, int64_t(h.text.size())}});
        }
      auto notes = notes_in_scope({owner_note(name, own.span)}, pairs);
      // The first call that yields notes ends the search, so wider calls are consulted only when
      // the narrower ones explain nothing.
      if (!notes.empty()) return notes;
    }
    return {};
  }

  // ---- per diagnostic

  std::vector<DiagnosticNote> notes_for(const Diagnostic& d) {
    // A declaration too deep to read left no tree to consult; reading the source again would
    // only repeat the failed parse.
    if (d.key == "nesting_too_deep") return {};
    const Span& span = d.primary.span;
    // The stages run from the most specific to the most general: an unknown name found in the
    // dictionary, infix names without backquotes, a known false friend, and finally names already
    // in scope. The first stage to produce notes ends the search.
    const bool unknown = d.code == "E0200" && (d.key == "unbound_variable" || d.key == "unbound_expected_string");
    if (unknown)
      if (auto name = Diagnostic::slot(d.slots, "name")) {
        auto sites = unbound_sites(d, *name);
        if (!sites.empty()) return notes_of(sites);
      }
    if (auto decl = decl_at(span)) {
      // The whole declaration is searched, not just the error's span, because an unquoted infix
      // name can cause an error to be reported elsewhere in the same declaration.
      auto occs = juxtaposed_in((*decl)->span.start.offset, (*decl)->span.stop.offset);
      std::vector<std::pair<std::string, Span>> fresh;
      for (const auto& o : occs)
        if (!juxtaposed_seen.count(o.second.start.offset)) fresh.push_back(o);
      if (!fresh.empty()) {
        // The occurrences are marked before the outcome is known, so an attempt that gives no
        // notes is not repeated, and its budget not spent twice, for the next error in the
        // declaration.
        for (const auto& o : fresh) juxtaposed_seen.insert(o.second.start.offset);
        if (auto notes = juxtaposition_notes(*decl, fresh); !notes.empty()) return notes;
      }
    }
    if (auto token = False_friends::token_of_variant(d.key)) {
      const std::string& r = *token;
      // Puts the replacement token exactly where the diagnostic points. If that does not compile,
      // the result is empty and the in-scope search is not tried, since the diagnostic has already
      // named its cause.
      CandidateEdit e{slice(in.source, 0, span.start.offset) + r + slice(in.source, span.stop.offset, int64_t(in.source.size())),
                      span.start.offset, span.stop.offset, int64_t(r.size())};
      if (auto n = prove_rewrite({e})) return {*n};
      return {};
    }
    return in_scope_notes(d);
  }

  std::vector<DiagnosticNote> juxtaposition_notes(const SurfaceDecl& decl, const std::vector<std::pair<std::string, Span>>& occs) {
    std::set<std::string> names;
    for (const auto& o : occs) names.insert(o.first);
    // One locally bound name silences the whole group, because the occurrences are quoted and
    // rewritten together.
    for (const auto& n : names)
      if (binds_locally(decl, n)) return {};
    std::map<std::string, Ownership> owned;
    for (const auto& n : names) owned[n] = ownership(n);
    auto sites = juxtaposed_sites(occs);
    if (sites.empty()) return {};
    bool all_unowned = true;
    for (const auto& [n, o] : owned) {
      // A single name owned by another file also ends the attempt. Otherwise the group takes one
      // of two routes: if nobody defines any of the names the facts need no proof, and if at least
      // one is owned a compiling rewrite is required.
      if (o.kind == Ownership::Foreign) return {};
      if (o.kind != Ownership::Unowned) all_unowned = false;
    }
    if (all_unowned) return notes_of(sites);
    std::vector<DiagnosticNote> owners;
    // Names without an owner get no owner note here, though their facts can still appear if their
    // rewrites compile.
    for (const auto& [n, o] : owned)
      if (o.kind == Ownership::Owned) owners.push_back(owner_note(n, o.span));
    std::vector<Pair> pairs;
    for (const auto& s : sites) pairs.push_back(fact_and_rewrite(s));
    return notes_in_scope(owners, pairs);
  }
};

}  // namespace

std::vector<Diagnostic> annotate(const AnnotateInput& input, int& budget, const std::vector<Diagnostic>& diags) {
  // One Call serves all the diagnostics, so the dictionaries are loaded and the source is parsed
  // at most once, and occurrences already handled are remembered between errors.
  Call call{input, budget, {}, {}, {}, {}, {}};
  // This pass must finish before the main loop, because an earlier error may need to know that a
  // name is reported unbound by a later one.
  for (const auto& d : diags)
    if (d.code == "E0200" && (d.key == "unbound_variable" || d.key == "unbound_expected_string"))
      if (auto n = Diagnostic::slot(d.slots, "name")) call.unbound.push_back(*n);
  std::vector<Diagnostic> out;
  out.reserve(diags.size());
  for (const auto& d : diags) {
    Diagnostic copy = d;
    const Span& s = d.primary.span;
    // Notes are added only to errors that have a real position in the input file, since the
    // offsets are used to cut its text. The other diagnostics are copied unchanged, so the result
    // has the same length and order as the input.
    if (d.severity == Severity::Error && s.file.str() == input.file && s.start.line > 0 && s.fabricated == 0)
      for (auto& n : call.notes_for(d)) copy.notes.push_back(std::move(n));
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace zorv::Langs_consult
