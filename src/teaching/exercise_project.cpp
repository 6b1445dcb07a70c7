/*
 * Builds a student's subject directory from a correction project. plan_du_projet computes, without
 * writing, one action per file; strip_project checks the output directory, prints the decisions,
 * then has carry_out perform the actions in order. Hidden support modules are not written one by
 * one: they gather in the Run record and are packed together after the last action. A refused file
 * is counted and the run goes on, while an input or output failure ends it at once.
 * commentaires_du_projet reuses the same plan to report comment refusals alone.
 */
#include "teaching/exercise_project.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/paths.h"
#include "common/profile.h"
#include "common/span.h"
#include "common/toml_reader.h"
#include "sealed/seal.h"
#include "teaching/exercise.h"
#include "teaching/sujet.h"

namespace zorv::Exercise {

using Sujet_manifest::FileRole;
using Sujet_manifest::TestVisibility;

namespace {

// The last component of a path: "a/b.zorv" gives "b.zorv", and a path without a slash is returned
// whole.
std::string base_of(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Joins without doubling the slash: "p" and "p/" with "x" both give "p/x". An empty `dir` gives
// the absolute path "/x".
std::string under(const std::string& dir, const std::string& rel) {
  if (!dir.empty() && dir.back() == '/') return dir + rel;
  return dir + "/" + rel;
}

// Empty when the path has no slash, and also for a file directly under "/".
std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The file's path below the project directory, as shown to the user.
std::string rel_of(const std::string& dir, const std::string& path) {
  // The prefix test is purely textual, so `path` should be spelled with the same `dir` it was
  // listed from. With "p" and "p/src/a.zorv", the remainder "/src/a.zorv" loses its leading slash.
  // A path that does not begin with `dir` is kept apart from its leading slashes.
  std::string rel = path.compare(0, dir.size(), dir) == 0 ? path.substr(dir.size()) : path;
  size_t lead = 0;
  while (lead < rel.size() && rel[lead] == '/') ++lead;
  return Span::display_file(rel.substr(lead));
}

// The roles whose `.zorv` sources reach the subject as stripped text. The other roles are skipped,
// sealed, rewritten or copied.
bool is_delivered_source(FileRole role) {
  return role == FileRole::Livre || role == FileRole::TestsLisibles || role == FileRole::TestsScelles;
}

std::shared_ptr<const Syntax_def> borrowed(const Syntax_def& syntax) {
  // The aliasing constructor with an empty owner gives a pointer that neither counts references
  // nor deletes. The caller's `syntax` must therefore outlive whatever keeps the result.
  return std::shared_ptr<const Syntax_def>(std::shared_ptr<const Syntax_def>{}, &syntax);
}

// The comments refusal of an accepted plan, named by `rel`.
std::optional<std::string> comments_refusal(const Syntax_def& syntax, const std::string& rel, const std::string& source,
                                            const Sujet_plan::Plan& plan) {
  return refus_commentaires(rel, Sujet_plan::commentaires_a_classer(borrowed(syntax), rel, source, plan));
}

}  // namespace

// Carries over the two choices of the project policy. Visibility is not part of the policy:
// plan_du_projet sets it from the profile.
Sujet_plan::Masking masquage_du_sort(const Sujet_manifest::SujetPolicy& policy) {
  return Sujet_plan::Masking{policy.proprietes_masquees, policy.exemples_masques};
}

namespace {
// Whether the project's `[profile] default` is the beginner profile.
bool beginner_profile(const std::optional<std::string>& manifest) {
  // Every way of not finding the beginner profile gives false: no manifest, a manifest that does
  // not parse, a missing section or key, a value that is not a string, an unknown word.
  if (!manifest) return false;
  auto doc = Toml_reader::parse_string(*manifest);
  if (!doc.ok()) return false;
  const TomlEntries* section = Toml_reader::find_section(doc.value(), {"profile"});
  const TomlValue* value = section ? Toml_reader::find_key(*section, "default") : nullptr;
  const auto word = value ? Toml_reader::get_string(*value) : std::nullopt;
  const auto profile = word ? Profile::of_string(*word) : std::nullopt;
  return profile && *profile == Profile::beginner;
}
}  // namespace

// Works in two passes because a file's final strip depends on the whole project. The first pass
// strips each source on its own; the resulting texts together decide which data types must be
// kept, and the second pass strips again where that changes something. Files are read through
// `read` alone and nothing is written. The first failed read ends the planning with its message.
Result<ProjectPlan, std::string> plan_du_projet(const Syntax_def& syntax, const std::string& dir,
                                                const std::optional<std::string>& manifest, const Reader& read,
                                                const std::vector<std::string>& files) {
  auto roles = Sujet_manifest::sorts_of_string(dir, manifest, files);
  if (!roles.ok()) return Err(roles.error());
  ProjectPlan plan;
  plan.roles = std::move(roles).value();

  // Sources are read once; manifests and copied files are read when they are needed. The
  // first strip of a source (no kept type, no masking) is kept: it is the file's plan when
  // the decisions keep none of its types and nothing is masked.
  std::vector<std::optional<std::string>> sources(files.size());
  std::vector<std::optional<Sujet_plan::Outcome>> first(files.size());
  std::vector<std::tuple<std::string, std::string, std::string>> texts;
  for (size_t i = 0; i < files.size(); ++i) {
    // Roles are matched to files by index here and below, so `roles.files` must keep the order and
    // length of `files`.
    const FileRole role = plan.roles.files[i].second;
    // A file passed over here has no entry in `sources`, which is how the second pass knows not to
    // strip it.
    if (!files[i].ends_with(".zorv") || role == FileRole::Exclu) continue;
    auto text = read(files[i]);
    if (!text.ok()) return Err(text.error());
    sources[i] = std::move(text).value();
    const std::string& source = *sources[i];
    // Sealed support is not stripped, so its full source serves as both the correction and the
    // subject when the data types are decided.
    if (role == FileRole::SupportScelle) {
      texts.emplace_back(files[i], source, source);
      continue;
    }
    first[i] = Sujet_plan::strip_plan({}, Sujet_plan::no_masking, syntax, files[i], source);
    // A source whose first strip is refused contributes no text to the decisions. Its refusal
    // stays in `first` or comes from a new strip, and is reported when its action is carried out.
    if (const auto* p = std::get_if<Sujet_plan::Plan>(&*first[i])) texts.emplace_back(files[i], source, p->sujet);
  }
  plan.decisions = data_decisions(syntax, texts);
  const std::map<std::string, Exercise_markers::Name_set> keep = keep_sets(plan.decisions);

  // Starts from the files the manifest lists as read-only and adds the visible tests not already
  // there, so a test named in both appears once in the rewritten manifest.
  std::vector<std::string> readonly =
      manifest ? Sujet_manifest::subject_file_lists_of_string(*manifest).readonly : std::vector<std::string>{};
  for (const auto& [name, vis] : plan.roles.tests)
    if (vis == TestVisibility::Visible && std::find(readonly.begin(), readonly.end(), name) == readonly.end())
      readonly.push_back(name);

  // A beginner subject drops the visibility words of every delivered source, tests included:
  // they are inert there and would warn the student about code they did not write.
  const bool beginner = beginner_profile(manifest);
  Sujet_plan::Masking masking = masquage_du_sort(plan.roles.policy);
  masking.visibility = beginner;
  for (size_t i = 0; i < files.size(); ++i) {
    FileAction action{files[i], plan.roles.files[i].second, std::nullopt, std::nullopt};
    if (is_delivered_source(action.role) && sources[i]) {
      auto k = keep.find(files[i]);
      // Properties and examples are masked only in the files handed to the student to complete.
      // Test files keep them, and share just the visibility setting.
      const Sujet_plan::Masking m =
          action.role == FileRole::Livre ? masking : Sujet_plan::Masking{false, false, beginner};
      // The first strip can be reused only if it ran with the same inputs: no kept type and no
      // masking at all. A beginner project has visibility set, so its sources are always stripped
      // again. The move empties `first[i]`, which is not read again, as each index is visited
      // once.
      if (k == keep.end() && !m.properties && !m.examples && !m.visibility && first[i])
        action.outcome = std::move(*first[i]);
      else
        action.outcome = Sujet_plan::strip_plan(k == keep.end() ? Exercise_markers::Name_set{} : k->second, m,
                                                syntax, files[i], *sources[i]);
    } else if (action.role == FileRole::ManifesteReecrit) {
      // The text is read again through `read`, because the first pass looks only at `.zorv` files.
      // A rewritten manifest sets `manifest` and leaves `outcome` empty, which is how carry_out
      // tells the cases apart.
      auto text = read(files[i]);
      if (!text.ok()) return Err(text.error());
      action.manifest = Sujet_manifest::rewrite_manifest(
          text.value(), readonly, Sujet_manifest::geste_excludes_sealed_of_string(text.value()));
    }
    // An action with neither an outcome nor a manifest means a plain copy, unless its role is to
    // skip or seal the file.
    plan.actions.push_back(std::move(action));
  }
  return plan;
}

namespace {

// What planning needs to know about a project on disk: its directory, the manifest's text if there
// is one, and the files found.
struct Project_listing {
  std::string dir;
  std::optional<std::string> manifest;
  std::vector<std::string> files;
};

// `dir` as the messages name it (one trailing "/" already removed).
Result<Project_listing, std::string> list_project(const std::string& dir) {
  Project_listing p;
  p.dir = dir;
  auto files = walk(p.dir);
  if (!files.ok()) return Err(files.error());
  p.files = std::move(files).value();
  const std::string manifest = under(p.dir, "zorv.toml");
  struct stat st {};
  // A project without a manifest is accepted and leaves `manifest` unset. Once the file is found,
  // failing to read it is an error, so its settings are not silently ignored.
  if (::stat(manifest.c_str(), &st) == 0) {
    auto text = read_file(manifest);
    if (!text.ok()) return Err(text.error());
    p.manifest = std::move(text).value();
  }
  return p;
}

// One trailing "/" of a directory as typed, removed: the name the messages use.
std::string dir_name(const std::string& path) {
  // "p/" becomes "p", while "/" stays as it is because removing its slash would leave an empty
  // name.
  return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

}  // namespace

// Succeeds when no accepted plan has a comment to object to. Otherwise the error holds the
// refusals of all files, one after another on new lines, so they can be dealt with in one go.
// Files whose strip was itself refused are passed over, and a failed read returns immediately with
// its own message.
Result<void, std::string> commentaires_du_projet(const Syntax_def& syntax, const std::string& dir) {
  auto listing = list_project(dir_name(dir));
  if (!listing.ok()) return Err(listing.error());
  const Project_listing& p = listing.value();
  auto plan = plan_du_projet(syntax, p.dir, p.manifest, read_file, p.files);
  if (!plan.ok()) return Err(plan.error());
  std::string refusals;
  for (const FileAction& a : plan.value().actions) {
    if (!a.outcome) continue;
    const auto* accepted = std::get_if<Sujet_plan::Plan>(&*a.outcome);
    if (!accepted) continue;
    auto source = read_file(a.path);
    if (!source.ok()) return Err(source.error());
    if (auto r = comments_refusal(syntax, rel_of(p.dir, a.path), source.value(), *accepted))
      refusals += (refusals.empty() ? "" : "\n") + *r;
  }
  if (refusals.empty()) return Unit{};
  return Err(refusals);
}

namespace {

// State shared by the actions of one strip_project call: its settings, the counters for the
// closing summary and the modules waiting to be sealed. It holds references to the syntax and the
// catalog, so it must not outlive them.
struct Run {
  bool audit;
  const Syntax_def& syntax;
  const errors::Catalog& catalog;
  int refused = 0;
  int stubbed = 0;
  int masked_properties = 0;
  int masked_examples = 0;
  std::vector<Seal::Module> support;  // the last added first
};

void print_warnings(const Run& run, const std::string& rel, const std::string& source) {
  if (!run.audit) return;
  // The source is parsed again just to obtain its marker warnings, so this costs nothing unless
  // `audit` is set. A source that does not parse prints nothing here.
  Exercise_markers::Reading m = Exercise_markers::parse_marked(run.syntax, rel, source);
  if (const auto* mc = std::get_if<Exercise_markers::MarkedCorrection>(&m))
    for (const std::string& w : mc->warnings) std::fprintf(stderr, "⚠ %s\n", w.c_str());
}

// Carries out one action; an input or output failure is returned as its message.
Result<void, std::string> carry_out(Run& run, const std::string& dir, const std::string& out, const FileAction& a) {
  const std::string rel = rel_of(dir, a.path);
  if (a.role == FileRole::Exclu) {
    std::printf("  skip  %s (correction-only)\n", rel.c_str());
    return Unit{};
  }
  if (a.role == FileRole::SupportScelle) {
    auto text = read_file(a.path);
    if (!text.ok()) return Err(text.error());
    // Only the base name and the text are kept; the directory is lost. Nothing is written for this
    // file now, because strip_project packs the whole list at the end.
    run.support.insert(run.support.begin(), Seal::Module{base_of(a.path), std::move(text).value()});
    std::printf("  seal  %s (hidden support)\n", rel.c_str());
    return Unit{};
  }
  const std::string target = under(out, rel);
  // The parent directory is created before the outcome is examined, so a refused file can leave
  // its directory behind without the file.
  if (auto made = mkdir_p(parent_of(target)); !made.ok()) return made;
  if (a.manifest) return write_file(target, *a.manifest);
  if (!a.outcome) {
    auto text = read_file(a.path);
    if (!text.ok()) return Err(text.error());
    return write_file(target, text.value());
  }
  auto read = read_file(a.path);
  if (!read.ok()) return Err(read.error());
  const std::string& source = read.value();
  print_warnings(run, rel, source);
  // A refusal returns success on purpose: the error channel is for input and output failures,
  // which stop the run. Counting it in `refused` lets the remaining files be handled and still
  // makes the exit status 1.
  if (const auto* r = std::get_if<Sujet_plan::Refusal>(&*a.outcome)) {
    render_errors(run.catalog, r->diagnostics);
    ++run.refused;
    std::fprintf(stderr, "exercise strip: REFUS %s — %s\n", rel.c_str(), Sujet_plan::refusal_message(*r).c_str());
    return Unit{};
  }
  const Sujet_plan::Plan& plan = std::get<Sujet_plan::Plan>(*a.outcome);
  // Separates masked blocks from the other edits, so that a file which merely lost its
  // `properties` or `examples` is counted as masked and not as stubbed. The test is whether the
  // remaining edits change the source at all.
  std::vector<Sujet_plan::Edit> unmasked;
  for (const Sujet_plan::Edit& e : plan.edits) {
    if (e.nature.kind != Sujet_plan::Nature::Kind::BlocMasque) {
      unmasked.push_back(e);
    } else if (e.nature.payload == "properties") {
      ++run.masked_properties;
    } else if (e.nature.payload == "examples") {
      ++run.masked_examples;
    }
  }
  if (Sujet_plan::appliquer(source, unmasked) != source) {
    ++run.stubbed;
    std::printf("  stub  %s\n", rel.c_str());
  }
  // These last two checks come before the write, so a subject that fails either never reaches the
  // output. The "stub" line may already have been printed and counted for such a file.
  if (auto refusal = comments_refusal(run.syntax, rel, source, plan)) {
    std::fprintf(stderr, "  REFUS — %s\n", refusal->c_str());
    ++run.refused;
    return Unit{};
  }
  if (auto fault = verify_subject_text(run.syntax, rel, plan.sujet)) {
    render_errors(run.catalog, fault->diagnostics);
    std::fprintf(stderr, "  REFUS %s — %s\n", rel.c_str(), fault->message.c_str());
    ++run.refused;
    return Unit{};
  }
  return write_file(target, plan.sujet);
}

}  // namespace

// Returns 0 when every file was handled without a refusal, and 1 otherwise. The output checks come
// first and the whole plan is computed before the first write, so a project that cannot be listed
// or planned leaves the output untouched.
int strip_project(bool audit, const Syntax_def& syntax, const errors::Catalog& catalog, const std::string& path,
                  const std::string& typed_out, const std::optional<std::string>& shown) {
  const std::string dir = dir_name(path);
  // Compared as the file system sees them: a link to the correction is the correction. The
  // files go to the resolved output, so that "a/missing/../.." cannot create "a/missing".
  const std::string out = Paths::resolved(typed_out);
  if (Paths::within(dir, out)) {
    std::fprintf(stderr, "exercise strip: --out must lie outside the source directory\n");
    return 1;
  }
  // Whatever else the output holds would be overwritten file by file.
  if (struct stat st {}; ::stat(out.c_str(), &st) == 0 &&
                         (!S_ISDIR(st.st_mode) || !Sujet::may_hold_subject(out) || Paths::within(out, dir))) {
    // An output that does not exist yet passes. An existing one is turned down if it is not a
    // directory, if may_hold_subject rejects it, or if it contains the correction itself.
    std::fprintf(stderr,
                 "exercise strip: --out %s is not empty and holds no subject written before: choose a new or empty "
                 "directory\n",
                 typed_out.c_str());
    return 1;
  }
  auto listing = list_project(dir);
  if (!listing.ok()) {
    std::fprintf(stderr, "exercise strip: %s\n", listing.error().c_str());
    return 1;
  }
  const Project_listing& p = listing.value();
  auto planned = plan_du_projet(syntax, p.dir, p.manifest, read_file, p.files);
  if (!planned.ok()) {
    std::fprintf(stderr, "exercise strip: %s\n", planned.error().c_str());
    return 1;
  }
  const ProjectPlan& plan = planned.value();
  for (const DataDecision& d : plan.decisions) {
    if (d.keep) {
      std::string ctors;
      // Joins the constructor names with a comma before every one but the first: A and B give "A,
      // B".
      for (size_t i = 0; i < d.still_referenced.size(); ++i) ctors += (i ? ", " : "") + d.still_referenced[i];
      std::printf("  keep  data %s (%s) — constructors still referenced by the subject: %s\n", d.type_name.c_str(),
                  base_of(d.path).c_str(), ctors.c_str());
    } else {
      std::printf("  stub  data %s (%s) — pure student-design\n", d.type_name.c_str(), base_of(d.path).c_str());
    }
  }
  // The values are positional, so they must follow the order of Run's fields: the four zeros are
  // its counters and the empty braces its support list.
  Run run{audit, syntax, catalog, 0, 0, 0, 0, {}};
  for (const FileAction& a : plan.actions) {
    // A failure here leaves the files already written in place. Flushing stdout first makes the
    // progress lines appear before the error when both streams go to the same place.
    if (auto done = carry_out(run, p.dir, out, a); !done.ok()) {
      std::fflush(stdout);
      std::fprintf(stderr, "exercise strip: %s\n", done.error().c_str());
      return 1;
    }
  }
  if (!run.support.empty()) {
    // Sorting by name makes the pack independent of the listing order, except that modules with
    // the same base name keep their last-added-first order.
    std::stable_sort(run.support.begin(), run.support.end(),
                     [](const Seal::Module& a, const Seal::Module& b) { return a.first < b.first; });
    const std::string src = under(out, "src");
    auto made = mkdir_p(src);
    // The pack is built and written only if its directory could be created. Otherwise the
    // directory's error moves into `written`, so one test below covers both failures.
    Result<void, std::string> written = made.ok() ? write_file(under(src, "Support.zpack"), Seal::pack_support(run.support))
                                                  : std::move(made);
    if (!written.ok()) {
      std::fflush(stdout);
      std::fprintf(stderr, "exercise strip: %s\n", written.error().c_str());
      return 1;
    }
  }
  // The mask lines appear whenever the policy asks for masking, even with a count of 0, which
  // shows that the setting was read but matched no block.
  const Sujet_plan::Masking masking = masquage_du_sort(plan.roles.policy);
  if (masking.properties)
    std::printf("  mask  [sujet] proprietes = \"masquees\" — %d bloc(s) `properties` retiré(s) du sujet\n",
                run.masked_properties);
  if (masking.examples)
    std::printf("  mask  [sujet] exemples = \"masques\" — %d bloc(s) `examples` retiré(s) du sujet\n",
                run.masked_examples);
  // The file count covers everything listed, including skipped and sealed files, so it can exceed
  // the number of files written.
  std::printf("exercise strip: %s -> %s (%zu file(s), %d stubbed)\n", p.dir.c_str(), shown.value_or(typed_out).c_str(),
              p.files.size(),
              run.stubbed);
  return run.refused > 0 ? 1 : 0;
}

}  // namespace zorv::Exercise
