/*
 * Builds the text of a reference solution by leaving out the definitions that depend on types the
 * student designs. The functions form layers: reference_contribution edits one module,
 * reference_modules_with_notes selects and orders the modules of a project,
 * reference_of_sources_with_notes joins them into one text, and the synthesized_ functions first
 * load a directory. The set of student types is worked out once over all the sources, then handed
 * to each module's edit. run_reference writes the result for the command line, while
 * install_oracle_hooks gives oracle resolution the same path.
 */
#include "teaching/exercise_reference.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "desugar/clause_groups.h"
#include "sealed/oracle_resolve.h"
#include "teaching/exercise.h"
#include "teaching/exercise_strip.h"
#include "teaching/sujet_plan.h"
#include "teaching/text_format.h"

namespace zorv::Exercise {

using Exercise_markers::MarkedCorrection;
using Exercise_markers::Name_set;

namespace {

// The type constructors a type names: through every part of it, but not through the
// constraints of a qualified type; variables and `_` name nothing.
void type_names(const Surface::SurfaceType& t, Name_set& out) {
  // Adds to `out` without clearing it, so first_student_type can pool several types in one set.
  // For `List Shape -> Int`, the arrow and application cases lead down to List, Shape and Int.
  std::visit(overloaded{
                 [](const Surface::TWild&) {},
                 [&](const Surface::TCon& c) {
                   if (c.name != "_") out.insert(c.name);
                 },
                 [](const Surface::TVar&) {},
                 [&](const Surface::TApp& a) {
                   type_names(a.head, out);
                   type_names(a.arg, out);
                 },
                 [&](const Surface::TArrow& a) {
                   type_names(a.domain, out);
                   type_names(a.codomain, out);
                 },
                 [&](const Surface::TTuple& tu) {
                   for (const auto& e : tu.elems) type_names(e, out);
                 },
                 [&](const Surface::TParen& p) { type_names(p.inner, out); },
                 [&](const Surface::TKinded& k) { type_names(k.kind, out); },
                 [&](const Surface::TQual& q) { type_names(q.body, out); },
                 [&](const Surface::TForall& f) { type_names(f.body, out); },
                 [&](const Surface::TWith& w) {
                   type_names(w.ty, out);
                   for (const auto& e : w.effects) type_names(e, out);
                 },
             },
             static_cast<const Surface::TypeDesc::Base&>(t->desc));
}

// The smallest student type among those a type names.
std::optional<std::string> first_student_type(const std::vector<Surface::SurfaceType>& types,
                                              const Name_set& student_types) {
  Name_set named;
  for (const auto& t : types) type_names(t, named);
  // Walking the pooled set, not the types, makes the answer independent of position: if Shape and
  // Color are both student types, `Shape -> Color` gives Color.
  for (const std::string& n : named)
    if (student_types.count(n)) return n;
  return std::nullopt;
}

// A half-open byte range [start, end) to drop from the module text, in offsets of the unedited
// text.
struct Cut {
  int64_t start;
  int64_t end;
};

// The stop offset is exclusive: a span from 10 to 20 has its last byte at 19. An empty span at 10
// gives 10, not 9, which would belong to whatever comes before it.
int64_t last_byte(const Span& s) { return std::max<int64_t>(s.start.offset, s.stop.offset - 1); }

std::string note_of(const std::string& module, const ExcludedItem& x) {
  using Text_format::format;
  const char* m = module.c_str();
  const char* t = x.type.c_str();
  // The kind of exclusion is read back from the shape of the entry that reference_contribution
  // made: item equal to type means the data type itself, the "implementation " prefix an
  // implementation block, and the rest a signature. Changing how those keys are built means
  // changing these tests too.
  if (x.item == x.type)
    return format("%s: `%s` reste hors de la reference : c'est le type CONCU PAR L'ETUDIANT (deux jeux de "
                  "constructeurs differents peuvent etre corrects tous les deux)",
                  m, t);
  if (x.item.rfind("implementation ", 0) == 0)
    return format("%s: le bloc `%s %s` reste hors de la reference : il porte sur `%s`, concu par l'etudiant — la "
                  "reference l'ecrirait pour ses propres constructeurs",
                  m, x.item.c_str(), t, t);
  return format("%s: `%s` reste hors de la reference : son type mentionne `%s`, concu par l'etudiant — aucune "
                "solution de reference n'est comparable ; cet exercice se juge sur le COMPORTEMENT OBSERVABLE",
                m, x.item.c_str(), t);
}

}  // namespace

// A text that does not read gives false, so reference_modules_with_notes passes over it without an
// error. One entry in any of the four lists is enough.
bool module_has_markers(const Syntax_def& syntax, const std::string& name, const std::string& text) {
  Exercise_markers::Reading read = Exercise_markers::parse_marked(syntax, name, text);
  const auto* m = std::get_if<MarkedCorrection>(&read);
  return m && (!m->exercise_marks.empty() || !m->given_marks.empty() || !m->holes.empty() || !m->headers.empty());
}

// Works in two stages: the declarations decide which names are excluded, then the cuts for those
// names are gathered and applied in one pass. Each offset refers to the original text, so no cut
// shifts another. A text that does not read comes back whole, with no exclusions.
Contribution reference_contribution(const Syntax_def& syntax, const std::string& name, const std::string& text,
                                    const Name_set& student_types) {
  Exercise_markers::Reading read = Exercise_markers::parse_marked(syntax, name, text);
  const auto* mp = std::get_if<MarkedCorrection>(&read);
  if (!mp) return {text, {}};
  const MarkedCorrection& m = *mp;

  std::map<std::string, std::string> excluded;  // item -> type; a later entry replaces
  std::vector<Cut> cuts;
  for (const Surface::SurfaceDecl& d : m.decls) {
    const auto& desc = Clause_groups::innermost_decl(d)->desc;
    if (const auto* data = std::get_if<Surface::DData>(&desc)) {
      // Data types and signatures are only recorded here; the loops further down look up value
      // definitions and specs by these names.
      if (student_types.count(data->name.text)) excluded[data->name.text] = data->name.text;
    } else if (const auto* sig = std::get_if<Surface::DSig>(&desc)) {
      if (auto t = first_student_type({sig->ty}, student_types)) excluded[sig->name.text] = *t;
    } else if (const auto* impl = std::get_if<Surface::DImpl>(&desc)) {
      if (auto t = first_student_type(impl->decl.types, student_types)) {
        // An implementation is cut at once, because the later loops search by value name and would
        // not match this key. Two implementations of one interface over student types share the
        // key: one entry remains, with the later type, but both blocks are cut.
        excluded["implementation " + impl->decl.iface.text] = *t;
        cuts.push_back({Exercise_markers::line_start(text, d->span.start.offset),
                        Exercise_markers::line_end_incl(text, last_byte(d->span))});
      }
    }
  }
  // Each cut so far came with an entry, so an empty map means there is nothing to remove.
  if (excluded.empty()) return {text, {}};

  std::vector<Exercise_markers::SpecExtent> orphans;
  for (const auto& x : m.spec_extents)
    if (!x.owner_is_value) orphans.push_back(x);
  const auto size = static_cast<int64_t>(text.size());
  // Moves the end of a cut down, line by line, over directly following lines that touch a spec not
  // owned by a value. Otherwise such a spec would stay behind after the definition above it has
  // gone.
  auto over_orphans = [&](int64_t pos) {
    while (pos < size && Sujet_plan::line_touches_spec(text, orphans, pos))
      pos = Exercise_markers::line_end_incl(text, pos);
    return pos;
  };
  for (const Exercise_markers::ValueDef& v : m.value_defs) {
    if (!excluded.count(v.name)) continue;
    // An equation's end comes from eqn_range, which also takes the spec extents into account;
    // other kinds end with the line that holds the stop offset.
    const int64_t end = v.kind == Exercise_markers::DefKind::Eqn
                            ? Sujet_plan::eqn_range(text, m.spec_extents, v.span).second
                            : Exercise_markers::line_end_incl(text, v.span.stop.offset);
    cuts.push_back({Exercise_markers::line_start(text, v.span.start.offset), over_orphans(end)});
  }
  for (const auto& x : m.spec_extents) {
    // Keeps only top-level specs whose owning value is excluded.
    if (!x.owner_is_value || x.nested || !excluded.count(x.owner)) continue;
    // The extent's end is exclusive, so the line is found from the byte before it, with the same
    // protection for an empty extent as in last_byte.
    const int64_t end = Exercise_markers::line_end_incl(text, std::max(x.start, x.end - 1));
    cuts.push_back({Exercise_markers::line_start(text, x.start), over_orphans(end)});
  }
  // The pass below needs the cuts in order of start, since `pos` only moves forward.
  std::sort(cuts.begin(), cuts.end(),
            [](const Cut& a, const Cut& b) { return std::tie(a.start, a.end) < std::tie(b.start, b.end); });
  Contribution out;
  int64_t pos = 0;
  // Copies what lies between cuts and merges those that overlap. With cuts [10,30), [20,50) and
  // [60,70) in 80 bytes, it copies 0 to 10, moves `pos` to 30 and then 50, copies 50 to 60, and
  // leaves 70 to 80 for the tail.
  for (const Cut& c : cuts) {
    if (c.start >= pos) {
      out.text.append(text, pos, c.start - pos);
      pos = std::max(pos, c.end);
    } else {
      pos = std::max(pos, c.end);
    }
  }
  if (pos < size) out.text.append(text, pos, std::string::npos);
  for (const auto& [item, type] : excluded) out.excluded.push_back({item, type});
  return out;
}

std::optional<ReferenceModules> reference_modules_with_notes(const Syntax_def& syntax,
                                                             const std::vector<Source>& sources) {
  std::vector<Source> marked;
  for (const Source& s : sources)
    if (module_has_markers(syntax, s.first, s.second)) marked.push_back(s);
  if (marked.empty()) return std::nullopt;
  // Ordering by file name makes the output independent of the order of `sources`; entries with
  // equal names keep their input order.
  std::stable_sort(marked.begin(), marked.end(), [](const Source& a, const Source& b) { return a.first < b.first; });
  // Takes all the sources, not just the marked ones, because an unmarked module that still uses a
  // constructor can change whether its type counts as student-designed.
  const Name_set student = student_designed_types_of_project(syntax, sources);
  ReferenceModules out;
  for (const auto& [name, text] : marked) {
    Contribution c = reference_contribution(syntax, name, text, student);
    for (const ExcludedItem& x : c.excluded) out.notes.push_back(note_of(name, x));
    out.modules.emplace_back(name, std::move(c.text));
  }
  return out;
}

std::optional<std::pair<std::string, std::vector<std::string>>> reference_of_sources_with_notes(
    const Syntax_def& syntax, const std::vector<Source>& sources) {
  auto modules = reference_modules_with_notes(syntax, sources);
  if (!modules) return std::nullopt;
  std::string text = "-- Reference GENEREE depuis les modules marques `exercise` de la correction.\n";
  // The notes are copied in as comment lines before the return statement moves them out.
  for (const std::string& n : modules->notes) text += "-- " + n + "\n";
  for (size_t i = 0; i < modules->modules.size(); ++i) text += (i ? "\n\n" : "") + modules->modules[i].second;
  return std::pair{std::move(text), std::move(modules->notes)};
}

std::optional<std::string> reference_of_sources(const Syntax_def& syntax, const std::vector<Source>& sources) {
  auto r = reference_of_sources_with_notes(syntax, sources);
  if (!r) return std::nullopt;
  return std::move(r->first);
}

std::optional<std::pair<std::string, std::vector<std::string>>> synthesized_reference_with_notes(
    const Syntax_def& syntax, const std::string& dir) {
  return reference_of_sources_with_notes(syntax, zorv_files_of_dir(dir));
}

std::optional<std::string> synthesized_reference(const Syntax_def& syntax, const std::string& dir) {
  return reference_of_sources(syntax, zorv_files_of_dir(dir));
}

// Given a file, this covers the whole directory that holds it, not that file alone.
int run_reference(const Syntax_def& syntax, const std::string& path, const std::optional<std::string>& out,
                  const std::optional<std::string>& shown) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "exercise reference: no such directory: %s\n", path.c_str());
    return 1;
  }
  std::string dir = path;
  if (!S_ISDIR(st.st_mode)) {
    const size_t slash = path.find_last_of('/');
    // `a.zorv` gives `.`, `/a.zorv` gives `/`, and `p/q/a.zorv` gives `p/q`.
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
  auto text = synthesized_reference(syntax, dir);
  if (!text) {
    std::fprintf(stderr, "exercise reference: no module under %s carries `exercise` markers\n", dir.c_str());
    return 1;
  }
  if (!out) {
    // Only the text goes to standard output; the summary line is printed only when a file is
    // written.
    std::fwrite(text->data(), 1, text->size(), stdout);
    return 0;
  }
  const size_t slash = out->find_last_of('/');
  if (slash != std::string::npos) {
    if (auto made = mkdir_p(out->substr(0, slash)); !made.ok()) {
      std::fprintf(stderr, "exercise reference: %s\n", made.error().c_str());
      return 1;
    }
  }
  if (auto written = write_file(*out, *text); !written.ok()) {
    std::fprintf(stderr, "exercise reference: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("exercise reference: %s -> %s\n", dir.c_str(), shown.value_or(*out).c_str());
  return 0;
}

void install_oracle_hooks() {
  // The lambda captures nothing, so the stored hook depends on no object's lifetime; the syntax
  // and the directory arrive with each call.
  Oracle_resolve::set_generated_reference([](const Syntax_def& syntax, const std::string& dir) {
    return reference_of_sources_with_notes(syntax, zorv_files_of_dir(dir));
  });
}

}  // namespace zorv::Exercise
