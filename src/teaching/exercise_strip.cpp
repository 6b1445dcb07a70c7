/*
 * Turns a correction into the subject handed to students, and decides which exercise data types
 * must stay in it. That decision needs two passes: each source is first stripped with nothing
 * kept, then data_decisions looks in the results for constructors that are still used, and the
 * types owning them are kept in the final strip. strip_file runs this for a single file, checks
 * comments and re-reads the result before writing, while run_strip sends directories to
 * strip_project. student_designed_types_of_project uses the same decisions the other way round,
 * collecting the types that are not kept.
 */
#include "teaching/exercise_strip.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "desugar/clause_groups.h"
#include "errors/render.h"
#include "lexer/lexer.h"
#include "teaching/exercise.h"
#include "teaching/exercise_project.h"
#include "teaching/text_format.h"

namespace zorv::Exercise {

using Exercise_markers::MarkedCorrection;
using Exercise_markers::Name_set;

// `keep` names exercise data types that stay in the subject. Masking is off here, and the plan is
// reduced to its subject text; a refusal is passed on unchanged.
std::variant<std::string, Sujet_plan::Refusal> strip_source_keeping(const Name_set& keep, const Syntax_def& syntax,
                                                                    std::string_view path, std::string_view source) {
  Sujet_plan::Outcome o = Sujet_plan::strip_plan(keep, Sujet_plan::no_masking, syntax, path, source);
  if (auto* r = std::get_if<Sujet_plan::Refusal>(&o)) return std::move(*r);
  return std::move(std::get<Sujet_plan::Plan>(o).sujet);
}

// With an empty `keep`, this is the first pass that data_decisions relies on, and also the second
// strip in verify_subject_text.
std::variant<std::string, Sujet_plan::Refusal> strip_source(const Syntax_def& syntax, std::string_view path,
                                                            std::string_view source) {
  return strip_source_keeping({}, syntax, path, source);
}

// Checks the produced text in order: it must read again, carry no exercise or given mark or
// header, be accepted by a new strip, and come out of that strip byte for byte the same. The first
// failure is returned, with diagnostics where there are some; nullopt means that all four checks
// passed.
std::optional<SubjectFault> verify_subject_text(const Syntax_def& syntax, std::string_view path, std::string_view text) {
  Exercise_markers::Reading read = Exercise_markers::parse_marked(syntax, path, text);
  if (auto* diags = std::get_if<std::vector<Diagnostic>>(&read))
    return SubjectFault{"le sujet produit ne se relit plus (lex/parse)", std::move(*diags)};
  const MarkedCorrection& m = std::get<MarkedCorrection>(read);
  if (!m.exercise_marks.empty() || !m.given_marks.empty() || !m.headers.empty())
    return SubjectFault{"un marqueur exercise/given survit dans le sujet produit", {}};
  auto again = strip_source(syntax, path, text);
  if (auto* r = std::get_if<Sujet_plan::Refusal>(&again))
    return SubjectFault{"le sujet produit est refusé au re-strip : " + Sujet_plan::refusal_message(*r), r->diagnostics};
  // If a second strip would still remove or alter something, the first one stopped at the wrong
  // boundary, and part of the solution may remain.
  if (std::get<std::string>(again) != text)
    return SubjectFault{"le sujet produit n'est pas un point fixe du strip (borne de retrait instable — fuite possible)",
                        {}};
  return std::nullopt;
}

std::optional<std::string> refus_commentaires(std::string_view path,
                                              const std::vector<Sujet_plan::CommentToClassify>& items) {
  if (items.empty()) return std::nullopt;
  // The format call needs a null-terminated string, which a string_view does not promise.
  const std::string p(path);
  std::string out;
  // Lists every comment before the single closing instruction, so the user can settle them all in
  // one go. The extra hint appears only for an exercise without equations, where the comment may
  // be the solution itself.
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& c = items[i];
    if (i > 0) out += "\n   ";
    out += Text_format::format(
        "%s:%d : ce commentaire est à l'endroit de la solution de `%s` et partirait TEL QUEL dans le sujet :\n      %s",
        p.c_str(), c.line, c.exercise.c_str(), c.text.c_str());
    if (c.no_body)
      out += Text_format::format(
          "\n      (la correction ne donne aucune équation de `%s` : si c'est sa solution, décommentez-la)",
          c.exercise.c_str());
  }
  out +=
      "\n   Dites à qui chacun s'adresse — aux étudiants : collez-le à la déclaration qui le suit (sans ligne vide), ou "
      "ouvrez une section par un titre `#` au-dessus ; à la correction : placez-le sous une équation de la solution, "
      "plus indenté qu'elle (il part avec elle) ; à vous seul : `--!`. Sujet NON écrit.";
  return out;
}

void render_errors(const errors::Catalog& catalog, const std::vector<Diagnostic>& diagnostics) {
  for (const Diagnostic& d : diagnostics) errors::Render::render_to_stderr(catalog, d, false);
}

// --- data types ----------------------------------------------------------------------------

namespace {

using Data_ctors = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The exercise data types of a read correction, and what the file shows other files; both
// come from one reading, since the decisions need both of every source.
Data_ctors ctors_of(const MarkedCorrection& m) {
  Data_ctors out;
  for (const auto& d : m.decls) {
    const auto* data = std::get_if<Surface::DData>(&Clause_groups::innermost_decl(d)->desc);
    // Data types that are not exercises are skipped here; face_of collects their constructors
    // instead.
    if (!data || !m.is_exercise(data->name.text)) continue;
    std::vector<std::string> ctors;
    for (const auto& c : data->cons) ctors.push_back(c.name.text);
    out.emplace_back(data->name.text, std::move(ctors));
  }
  return out;
}

ModuleFace face_of(const MarkedCorrection& m) {
  ModuleFace face;
  // Joins path parts with dots, so that `Data` and `List` give `Data.List`. Module names and
  // imports both go through it, which lets data_decisions match them as plain strings.
  auto dotted = [](const std::vector<std::string>& parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) s += (i ? "." : "") + parts[i];
    return s;
  };
  for (const auto& d : m.decls) {
    const Surface::DeclDesc& desc = Clause_groups::innermost_decl(d)->desc;
    if (const auto* mod = std::get_if<Surface::DModule>(&desc)) face.module_name = dotted(mod->path);
    if (const auto* imp = std::get_if<Surface::DImport>(&desc)) face.imports.push_back(dotted(imp->decl.path));
    // Constructors of exercise types are left out on purpose: if they counted as visible,
    // data_decisions would never see a use of them as unresolved.
    if (const auto* data = std::get_if<Surface::DData>(&desc); data && !m.is_exercise(data->name.text))
      for (const auto& c : data->cons) face.constructors.insert(c.name.text);
  }
  return face;
}

}  // namespace

// A source that does not read gives an empty list, the same as one without exercise data types.
Data_ctors exercise_data_ctors(const Syntax_def& syntax, std::string_view path, std::string_view source) {
  Exercise_markers::Reading read = Exercise_markers::parse_marked(syntax, path, source);
  const auto* m = std::get_if<MarkedCorrection>(&read);
  return m ? ctors_of(*m) : Data_ctors{};
}

// Works on tokens, not on parsed declarations, so it gathers every Upper token by spelling,
// whatever it refers to. A type and a constructor with the same name are therefore not told apart.
Name_set kept_upper_refs(const Syntax_def& syntax, std::string_view path, std::string_view text) {
  Name_set out;
  LexResult lexed = Lexer::lex_full(syntax, path, text);
  for (const Token& t : *lexed.tokens)
    if (const auto* u = std::get_if<TokenKind::Upper>(&t.kind.v)) out.insert(u->text.str());
  return out;
}

// A type is kept when a subject still uses one of its constructors and nothing else visible there
// explains the name. The subjects must come from a strip that kept nothing, as in the callers
// here; otherwise a type's own declaration would mention its constructors and keep it.
std::vector<DataDecision> data_decisions(const Syntax_def& syntax,
                                         const std::vector<std::tuple<std::string, std::string, std::string>>& texts) {
  std::vector<ModuleFace> faces;
  std::vector<Data_ctors> exercise_types;
  for (const auto& [path, source, subject] : texts) {
    Exercise_markers::Reading read = Exercise_markers::parse_marked(syntax, path, source);
    const auto* m = std::get_if<MarkedCorrection>(&read);
    // An unreadable source still adds an empty entry, because `faces`, `exercise_types` and
    // `texts` are walked by the same index.
    faces.push_back(m ? face_of(*m) : ModuleFace{});
    exercise_types.push_back(m ? ctors_of(*m) : Data_ctors{});
  }
  // The table points into `faces`, which must not grow from here on. If two files declare the same
  // module name, emplace keeps the first.
  std::map<std::string, const Name_set*> table;
  for (const ModuleFace& f : faces)
    if (f.module_name) table.emplace(*f.module_name, &f.constructors);
  Name_set referenced;
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto& [path, source, subject] = texts[i];
    // Visible names are the file's own non-exercise constructors plus those of the modules it
    // imports directly; imports of imports are not followed.
    Name_set visible = faces[i].constructors;
    for (const std::string& imp : faces[i].imports)
      if (auto it = table.find(imp); it != table.end()) visible.insert(it->second->begin(), it->second->end());
    // Scans the stripped subject, not the correction, so uses inside removed solutions do not
    // count. `referenced` is shared by the whole project: a use in one file can keep a type
    // declared in another.
    for (const std::string& name : kept_upper_refs(syntax, path, subject))
      if (!visible.count(name)) referenced.insert(name);
  }
  std::vector<DataDecision> out;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& path = std::get<0>(texts[i]);
    for (const auto& [type, ctors] : exercise_types[i]) {
      DataDecision d{path, type, false, {}};
      // For an exercise type with constructors Red and Green, a subject that still uses Red with
      // no other Red visible gives still_referenced = {Red} and keep = true. A type without
      // constructors is never kept.
      for (const std::string& c : ctors)
        if (referenced.count(c)) d.still_referenced.push_back(c);
      d.keep = !d.still_referenced.empty();
      out.push_back(std::move(d));
    }
  }
  return out;
}

// Only paths with at least one kept type get an entry, so a lookup must treat a missing path as an
// empty set.
std::map<std::string, Name_set> keep_sets(const std::vector<DataDecision>& decisions) {
  std::map<std::string, Name_set> out;
  for (const DataDecision& d : decisions)
    if (d.keep) out[d.path].insert(d.type_name);
  return out;
}

// The result holds bare type names with no module, so a type dropped in one file marks the same
// name throughout the project.
Name_set student_designed_types_of_project(const Syntax_def& syntax,
                                           const std::vector<std::pair<std::string, std::string>>& sources) {
  Name_set out;
  std::vector<std::tuple<std::string, std::string, std::string>> texts;
  for (const auto& [name, source] : sources) {
    auto subject = strip_source(syntax, name, source);
    if (auto* s = std::get_if<std::string>(&subject)) {
      texts.emplace_back(name, source, std::move(*s));
      continue;
    }
    // A source whose strip is refused has no subject to search. All its exercise types count as
    // student-designed, and it adds no references that could keep types elsewhere.
    for (const auto& [type, ctors] : exercise_data_ctors(syntax, name, source)) out.insert(type);
  }
  for (const DataDecision& d : data_decisions(syntax, texts))
    if (!d.keep) out.insert(d.type_name);
  return out;
}

// --- the command, file mode ------------------------------------------------------------------

namespace {

// Compares device and inode, not spelling, so `a.zorv`, `./a.zorv` and a link to it all match. An
// output that does not exist yet fails stat and gives false.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int strip_file(bool audit, const Syntax_def& syntax, const errors::Catalog& catalog, const std::string& path,
               const std::optional<std::string>& out) {
  auto read = read_file(path);
  if (!read.ok()) {
    std::fprintf(stderr, "exercise strip: %s\n", read.error().c_str());
    return 1;
  }
  const std::string& source = read.value();
  // Must come before any writing, since the output would replace the only source of the solutions.
  if (out && same_file(path, *out)) {
    std::fprintf(stderr, "exercise strip: --out would overwrite the correction %s\n", path.c_str());
    return 1;
  }
  Name_set keep;
  // A refusal here is not reported: `keep` stays empty and the strip below deals with the error.
  // The list has one entry, so only uses within this file can keep a type.
  if (auto first = strip_source(syntax, path, source); auto* subject = std::get_if<std::string>(&first)) {
    for (const DataDecision& d : data_decisions(syntax, {{path, source, *subject}}))
      if (d.keep) keep.insert(d.type_name);
  }
  // Audit only adds the reader's warnings on standard error; it changes neither the subject nor
  // the exit code.
  if (audit) {
    Exercise_markers::Reading m = Exercise_markers::parse_marked(syntax, path, source);
    if (const auto* mc = std::get_if<MarkedCorrection>(&m))
      for (const std::string& w : mc->warnings) std::fprintf(stderr, "⚠ %s\n", w.c_str());
  }
  Sujet_plan::Outcome o = Sujet_plan::strip_plan(keep, Sujet_plan::no_masking, syntax, path, source);
  if (const auto* r = std::get_if<Sujet_plan::Refusal>(&o)) {
    render_errors(catalog, r->diagnostics);
    std::fprintf(stderr, "exercise strip: REFUS — %s\n", Sujet_plan::refusal_message(*r).c_str());
    return 1;
  }
  const Sujet_plan::Plan& plan = std::get<Sujet_plan::Plan>(o);
  // This aliasing constructor with an empty owner makes a pointer that owns nothing and deletes
  // nothing. It is valid only as long as the caller's `syntax`, so it must not be stored beyond
  // this call.
  auto syntax_ptr = std::shared_ptr<const Syntax_def>(std::shared_ptr<const Syntax_def>{}, &syntax);
  if (auto refusal = refus_commentaires(path, Sujet_plan::commentaires_a_classer(syntax_ptr, path, source, plan))) {
    std::fprintf(stderr, "exercise strip: REFUS — %s\n", refusal->c_str());
    return 1;
  }
  // The last check before output: neither standard output nor the file receives anything until the
  // plan, the comments and the re-reading have all passed.
  if (auto fault = verify_subject_text(syntax, path, plan.sujet)) {
    render_errors(catalog, fault->diagnostics);
    std::fprintf(stderr, "exercise strip: REFUS %s — %s\n", path.c_str(), fault->message.c_str());
    return 1;
  }
  if (!out) {
    std::fwrite(plan.sujet.data(), 1, plan.sujet.size(), stdout);
    return 0;
  }
  const std::string parent = std::filesystem::path(*out).parent_path().string();
  if (auto made = mkdir_p(parent); !made.ok()) {
    std::fprintf(stderr, "exercise strip: %s\n", made.error().c_str());
    return 1;
  }
  if (auto written = write_file(*out, plan.sujet); !written.ok()) {
    std::fprintf(stderr, "exercise strip: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("exercise strip: %s -> %s\n", path.c_str(), out->c_str());
  return 0;
}

}  // namespace

// Follows links through stat, so a link to a directory selects project mode. Only file mode can do
// without `out`, since a project yields several files and cannot go to standard output.
int run_strip(bool audit, const Syntax_def& syntax, const errors::Catalog& catalog, const std::string& path,
              const std::optional<std::string>& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "exercise strip: no such file or directory: %s\n", path.c_str());
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    if (!out) {
      std::fprintf(stderr, "exercise strip: a directory needs --out <dir>: zorv exercise strip %s --out %s-sujet\n",
                   path.c_str(), path.c_str());
      return 1;
    }
    return strip_project(audit, syntax, catalog, path, *out);
  }
  return strip_file(audit, syntax, catalog, path, out);
}

}  // namespace zorv::Exercise
