// Subject generation: the output directory's checks, the build steps in order, the
// instruction check of the correction, and the recall of the default instructions.
#include "teaching/sujet.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/paths.h"
#include "common/toml_reader.h"
#include "errors/render.h"
#include "sealed/seal.h"
#include "spec_block/spec_block.h"
#include "support/strf.h"
#include "support/text.h"
#include "teaching/consignes_banque.h"
#include "teaching/consignes_cmd.h"
#include "teaching/consignes_verif.h"
#include "teaching/exercise.h"
#include "teaching/exercise_project.h"
#include "teaching/exercise_reference.h"
#include "teaching/exercise_strip.h"

namespace zorv::Sujet {

namespace fs = std::filesystem;
using Sujet_manifest::ReferencePolicy;
using Sujet_manifest::TestVisibility;

namespace {

// Gives exactly one slash at the join when the directory ends in at most one: "tp" and "tp/" both
// lead to "tp/src" for "src".
std::string under(const std::string& dir, const std::string& rel) {
  if (!dir.empty() && dir.back() == '/') return dir + rel;
  return dir + "/" + rel;
}

// Uses lstat, so a symbolic link counts as present even when its target is gone; clear_output
// relies on this to notice a link it failed to remove. Every lstat failure gives false, not only a
// missing path.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A path that cannot be opened as a directory counts as not empty, so a failed look never makes an
// output replaceable by itself. Reading stops at the first entry other than "." and "..".
bool is_empty_dir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  bool empty = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

// Whether the directory's zorv.toml names a project ending in "-sujet": a subject this
// command wrote before.
bool written_by_gen_sujet(const std::string& dir) {
  // The "-sujet" ending tested below is the one Sujet_manifest::rewrite_manifest puts on the
  // project name, so the two must change together. A manifest that does not parse, or has no
  // string `name` under `[project]`, means the directory is not recognised.
  auto doc = Toml_reader::parse_file(under(dir, "zorv.toml"));
  if (!doc.ok()) return false;
  const TomlEntries* project = Toml_reader::find_section(doc.value(), {"project"});
  const TomlValue* name = project ? Toml_reader::find_key(*project, "name") : nullptr;
  const auto text = name ? Toml_reader::get_string(*name) : std::nullopt;
  return text && text->ends_with("-sujet");
}

std::vector<std::pair<std::string, std::string>> sorted_zorv_files(const std::string& dir) {
  // Sorting by name makes the choice of recall_target, and the first error that validate_consignes
  // reports, independent of the order in which the files were listed.
  auto files = Exercise::zorv_files_of_dir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

// Has three outcomes: the text, nothing with `error` untouched when the file is absent, and
// nothing with `error` filled when it cannot be read. Callers must look at `error` before they
// take an empty result for a missing file.
std::optional<std::string> read_if_exists(const std::string& path, std::string* error) {
  if (!exists(path)) return std::nullopt;
  auto text = Exercise::read_file(path);
  if (!text.ok()) {
    *error = text.error();
    return std::nullopt;
  }
  return std::move(text).value();
}

// Replaces the last extension only and keeps the directory part: "Test.zorv" with ".ztest" gives
// "Test.ztest".
std::string with_extension(const std::string& rel, const char* extension) {
  return fs::path(rel).replace_extension(extension).string();
}

}  // namespace

std::pair<std::string, std::string> sujet_out_dir(const std::string& dir, const std::optional<std::string>& out) {
  // Without this cut, "tp/" would give the output "tp/-sujet", which lies inside the correction,
  // instead of "tp-sujet". The size test leaves "/" whole, so that refuse_output can still judge
  // it.
  const std::string c = dir.size() >= 2 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
  return {c, out ? *out : c + "-sujet"};
}

std::optional<std::string> refuse_output(const std::string& dir, const std::string& out) {
  const std::string refusal = strf("refusing to write the subject to %s", out.c_str());
  // These comparisons are on the text as given; the next ones use resolved paths, which also catch
  // an output reached through links or "..".
  if (out.empty() || out == "." || out == "/" || out == dir) return refusal;
  // Both directions matter: clear_output deletes the whole output tree, so an output that contains
  // the correction would take the correction with it, and one inside it would mix the subject into
  // the sources.
  if (Paths::resolved(out) == "/" || Paths::within(dir, out) || Paths::within(out, dir)) return refusal;
  // With HOME unset or empty there is nothing to compare with, and this test is passed over.
  if (const char* home = std::getenv("HOME"); home && *home && Paths::resolved(out) == Paths::resolved(home))
    return refusal;
  return std::nullopt;
}

Result<void, std::string> replaceable_output(const std::string& out) {
  struct stat st {};
  if (::lstat(out.c_str(), &st) != 0) {
    // Only a path that does not exist is free to use; another lstat failure leaves its state
    // unknown and is returned as an error.
    if (errno == ENOENT) return Unit{};
    return Err(out + ": " + std::strerror(errno));
  }
  // Because lstat does not follow links, a symbolic link fails S_ISDIR and is refused, even if it
  // leads to an empty directory or an earlier subject.
  if (!S_ISDIR(st.st_mode) || !(is_empty_dir(out) || written_by_gen_sujet(out)))
    return Err(strf("refusing to replace %s: it was not written by gen-sujet", out.c_str()));
  return Unit{};
}

Result<void, std::string> clear_output(const std::string& out) {
  // build_sujet has already asked this question, but the whole build ran in between; asking again
  // just before the deletion covers an output that changed meanwhile.
  if (auto replaceable = replaceable_output(out); !replaceable.ok()) return replaceable;
  if (!exists(out)) return Unit{};
  rm_rf(out);
  // What could not be removed would end up in the new subject.
  if (exists(out)) return Err(out + ": " + "could not be removed");
  return Unit{};
}

// Goes depth first, since rmdir only removes an empty directory. Failures are not reported, so a
// caller that needs the path gone has to check afterwards, as clear_output does.
void rm_rf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.c_str())) {
      // The names are collected and the stream closed before the recursion: entries are not
      // deleted while the directory is being read, and a deep tree does not hold one open stream
      // per level.
      std::vector<std::string> names;
      while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(d);
      for (const std::string& name : names) rm_rf(under(path, name));
    }
    ::rmdir(path.c_str());
    return;
  }
  ::unlink(path.c_str());  // a file, or a symbolic link whatever it points to
}

// Scans the manifest line by line and keeps the first `src` found under `[build]`. For the lines
// `[build]` and `src = "lib"`, the first sets in_build, the second is cut at "=" into the key src
// and the value "lib", whose quotes are dropped, giving lib.
std::string build_src_of_string(std::string_view manifest) {
  bool in_build = false;
  std::string value;
  bool found = false;
  size_t pos = 0;
  // The `<=` admits one last pass at the end of the text, where the line is empty and skipped;
  // `pos` then becomes size + 1 and the loop ends.
  while (pos <= manifest.size()) {
    size_t nl = manifest.find('\n', pos);
    if (nl == std::string_view::npos) nl = manifest.size();
    std::string_view line = manifest.substr(pos, nl - pos);
    pos = nl + 1;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Text::trim(line, " \t\r");
    if (line.empty()) continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // Any other header turns the flag off again, so a `src` key of another section is not picked
      // up.
      in_build = line == "[build]";
      continue;
    }
    if (!in_build || found) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || Text::trim(line.substr(0, eq), " \t\r") != "src") continue;
    std::string_view v = Text::trim(line.substr(eq + 1), " \t\r");
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    value = std::string(v);
    found = true;
  }
  // An empty value, as in `src = ""`, counts as no value and falls back to "src".
  return value.empty() ? "src" : value;
}

// Works in two passes per file: every instruction line must parse, then each function's
// instructions must fit the project's defaults. The first problem ends the check, so files later
// in name order are not looked at.
Result<void, std::string> validate_consignes(const std::shared_ptr<const Syntax_def>& syntax, const std::string& dir) {
  namespace B = Consignes_banque;
  std::string error;
  const std::optional<std::string> manifest = read_if_exists(under(dir, "zorv.toml"), &error);
  // Has to come before `manifest` is tested, because an unreadable manifest also comes back empty
  // and would pass for a project without one.
  if (!error.empty()) return Err(error);
  std::vector<B::Instruction> defaults;
  if (manifest) {
    auto d = B::defaults_of_manifest(*manifest);
    if (!d.ok()) return Err(d.error());
    defaults = std::move(d).value();
    // The value itself is not needed here; it is read only so that an invalid one refuses the
    // correction before anything is built.
    if (auto a = B::affichage_of_manifest(*manifest); !a.ok()) return Err(a.error());
  }
  const std::string src = under(dir, manifest ? build_src_of_string(*manifest) : "src");
  for (const auto& [name, text] : sorted_zorv_files(src)) {
    // Each file is harvested alone, because the messages below name the file and the harvest is
    // keyed by function.
    const std::vector<Consignes_cmd::Source> one{Consignes_cmd::Source{name, text}};
    const Consignes_cmd::Harvest lines = Consignes_cmd::harvest(syntax, one);
    std::vector<std::pair<std::string, std::vector<B::Instruction>>> own;
    for (const auto& [fn, items] : lines) {
      own.emplace_back(fn, std::vector<B::Instruction>{});
      for (const Consignes_verif::InstructionLine& l : items) {
        auto parsed = B::parse_line(l.text);
        if (!parsed.ok()) return Err(strf("consignes : %s:%d : %s", name.c_str(), l.line, parsed.error().c_str()));
        own.back().second.push_back(std::move(parsed).value());
      }
    }
    for (const auto& [fn, instructions] : own) {
      const B::AssembledInstructions assembled = B::assemble(defaults, instructions);
      // A lift cancels one of the project's defaults, so one that matches none of them is an
      // error; only the first such lift is named.
      if (!assembled.unmatched_lifts.empty())
        return Err(strf("consignes : %s (%s) : @levée « %s » — cette consigne n'est pas dans les défauts du projet",
                        name.c_str(), fn.c_str(), assembled.unmatched_lifts.front().c_str()));
    }
  }
  return Unit{};
}

// Test.zorv and Reference.zorv are skipped by name even when `[sujet]` does not declare them. With
// A.zorv declared as a test and B.zorv and Test.zorv beside it, the result is B.zorv. Nothing is
// returned when no other source is left.
std::optional<std::string> recall_target(const Sujet_manifest::SujetPolicy& policy, const std::string& src_dir) {
  for (const auto& [name, text] : sorted_zorv_files(src_dir)) {
    (void)text;
    if (name == "Test.zorv" || name == "Reference.zorv") continue;
    const bool declared = std::any_of(policy.tests.begin(), policy.tests.end(),
                                      [&file = name](const auto& t) { return t.first == file; });
    if (!declared) return under(src_dir, name);
  }
  return std::nullopt;
}

Result<void, std::string> write_recall(const errors::Catalog& catalog, const std::optional<std::string>& manifest,
                                       const std::string& src_dir, const Sujet_manifest::SujetPolicy& policy) {
  std::vector<Consignes_banque::Instruction> defaults;
  // Defaults that do not parse count as none here; validate_consignes has already refused the
  // correction for them earlier in the build.
  if (manifest)
    if (auto d = Consignes_banque::defaults_of_manifest(*manifest); d.ok()) defaults = std::move(d).value();
  const auto target = recall_target(policy, src_dir);
  if (!target) return Unit{};
  const std::vector<std::string> lines = Consignes_verif::render_rappel(catalog, defaults);
  // Without lines to recall the source is left untouched, with no blank lines added at its head.
  if (lines.empty()) return Unit{};
  auto previous = Exercise::read_file(*target);
  if (!previous.ok()) return Err(previous.error());
  // The recall lines are joined by line ends and set off by one blank line: the lines a and b
  // before a source x give "a\nb\n\nx".
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return Exercise::write_file(*target, text + "\n\n" + previous.value());
}

// An unreadable file gives false, the same answer as a file without the name. The test is made on
// the references that survive the strip, so a mention removed with a solution does not count.
bool names_reference(const Syntax_def& syntax, const std::string& test_file) {
  auto text = Exercise::read_file(test_file);
  if (!text.ok()) return false;
  return Exercise::kept_upper_refs(syntax, fs::path(test_file).filename().string(), text.value()).count("Reference") > 0;
}

namespace {

// The directory a subject is built in before it is moved to `out`: a fresh hidden directory
// beside it, so that the final move is a rename within one file system. Parent directories it
// had to create are removed with it when the build is refused.
class Staging {
 public:
  static Result<Staging, std::string> beside(std::string out) {
    Staging s;
    while (out.size() > 1 && out.back() == '/') out.pop_back();  // "new/" is the directory new
    s.target_ = out;
    fs::path parent = fs::path(out).parent_path();
    // A bare name such as "tp-sujet" has an empty parent path; "." stands for it, so the staging
    // directory is made in the current directory.
    if (parent.empty()) parent = ".";
    // Climbs from the parent until a directory exists, overwriting created_ at each missing level,
    // so the outermost one remains. For "a/b/tp" with no "a", it holds "a/b" and then "a", and
    // removing "a" undoes everything mkdir_p is about to make.
    for (fs::path p = parent; !p.empty() && !exists(p.string()); p = p.parent_path()) s.created_ = p.string();
    if (auto made = Exercise::mkdir_p(parent.string()); !made.ok()) return Err(made.error());
    // For "tp-sujet" the pattern is ".tp-sujet.gen-sujet-XXXXXX". mkdtemp writes the chosen
    // letters into this same string, which is why `pattern` is not const and becomes the
    // directory's name below.
    std::string pattern = (parent / ("." + fs::path(out).filename().string() + ".gen-sujet-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
      // dir_ is still empty at this point, so this removes only the parent directories made above.
      s.discard();
      return Err(pattern + ": " + std::strerror(errno));
    }
    s.dir_ = pattern;
    // mkdtemp makes it private to its owner; the subject gets a directory's usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(s.dir_.c_str(), 0777 & ~mask);
    return s;
  }
  const std::string& dir() const { return dir_; }
  // Does nothing once install has succeeded, since both names are empty then, so build_sujet can
  // call it whatever the outcome. Clearing the names also makes a second call harmless to a
  // directory created later under the same name.
  void discard() {
    if (!dir_.empty()) rm_rf(dir_);
    if (!created_.empty()) rm_rf(created_);
    dir_.clear();
    created_.clear();
  }
  // Replaces the output (already known replaceable) with the staged subject.
  Result<void, std::string> install() {
    // The rename below needs its target absent or empty, because a directory cannot be renamed
    // over one that has entries.
    if (auto cleared = clear_output(target_); !cleared.ok()) return cleared;
    // dir_ stays set when the rename fails, so the caller's discard still removes the staged tree.
    if (::rename(dir_.c_str(), target_.c_str()) != 0) return Err(target_ + ": " + std::strerror(errno));
    // From here the staged tree is the subject. created_ must be forgotten too: it may be a parent
    // of the installed subject, and a later discard would delete the result with it.
    dir_.clear();
    created_.clear();
    return Unit{};
  }

 private:
  // The output path without trailing slashes.
  std::string target_;
  // The staging directory; empty before mkdtemp succeeds and after install or discard.
  std::string dir_;
  std::string created_;  // the outermost parent directory made for it, if any
};

// Every declared test file of the correction's source directory compiled against the
// correction, with the reference its suite will be sealed with; the first error of each file
// that does not compile is printed and the files are named in the refusal.
Result<void, std::string> check_tests_compile(const errors::Catalog& catalog, const Test_compiler& compile,
                                              const std::string& dir,
                                              const Sujet_manifest::SubjectRoles& roles) {
  // An empty `compile` function means the caller offers no compiler, and the tests then go
  // unchecked.
  if (!compile || roles.tests.empty()) return Unit{};
  const std::string src = under(dir, "src");
  std::vector<std::string> failing;
  for (const auto& [rel, visibility] : roles.tests) {
    (void)visibility;
    // A test outside the source directory is refused once the subject is stripped.
    const std::string path = under(src, rel);
    if (!exists(path)) continue;
    auto text = Exercise::read_file(path);
    if (!text.ok()) return Err(text.error());
    for (const Diagnostic& d : compile(path, text.value()))
      if (d.severity == Severity::Error) {
        // Warnings do not make a file fail. The loop stops at the first error, so `failing` holds
        // a file once per declaration however many errors it has, while the remaining files are
        // still compiled and reported.
        errors::Render::render_to_stderr(catalog, d, false);
        failing.push_back(rel);
        break;
      }
  }
  if (failing.empty()) return Unit{};
  std::string names;
  for (size_t i = 0; i < failing.size(); ++i) names += (i ? ", " : "") + failing[i];
  return Err(strf("%s %s %s not compile against the correction (see the diagnostics above)",
                  failing.size() == 1 ? "the test file" : "the test files", names.c_str(),
                  failing.size() == 1 ? "does" : "do"));
}

// The build once every check of the correction has passed: the subject written under `stage`,
// its messages naming `out`.
Result<void, std::string> build_staged(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                                       const Dependency_lookup& deps, const std::string& dir, const std::string& out,
                                       const std::string& stage, const Sujet_manifest::SubjectRoles& roles) {
  const Sujet_manifest::SujetPolicy& policy = roles.policy;
  // The strip works on the staged tree but is also given `out`, because the staging directory's
  // name would mean nothing to the user once it has been renamed or removed.
  if (Exercise::strip_project(false, *syntax, catalog, dir, stage, out) != 0)
    return Err(std::string("the subject cannot be derived from the correction (see the diagnostics above)"));
  const std::string src = under(stage, "src");
  const std::string shown_src = under(out, "src");
  // Looks in the stripped tree, before any sealing, because the steps below read each test from
  // there.
  for (const auto& [rel, visibility] : roles.tests) {
    (void)visibility;
    if (!exists(under(src, rel)))
      return Err(strf("le fichier de tests « %s » ([sujet] tests) n'est pas dans src/ du sujet produit", rel.c_str()));
  }
  // Visible tests stay in the subject as sources; sealed ones are replaced by a suite file further
  // down.
  std::vector<std::string> sealed, visible;
  for (const auto& [rel, visibility] : roles.tests)
    (visibility == TestVisibility::Scelle ? sealed : visible).push_back(rel);

  const std::string reference = under(src, "Reference.zorv");
  // Must be taken before run_reference, which writes this very path; afterwards a reference
  // supplied by the project could not be told from a synthesised one.
  const bool had_reference = exists(reference);
  if (!had_reference) {
    // The tests that could not resolve Reference under the policy: with `interrogeable` none, with
    // `privee` the visible ones, as the reference is not delivered, and with `aucune` the visible
    // and the sealed ones.
    std::vector<std::pair<const std::string*, bool>> checked;  // (test, sealed)
    if (policy.reference != ReferencePolicy::Interrogeable)
      for (const auto& rel : visible) checked.emplace_back(&rel, false);
    if (policy.reference == ReferencePolicy::Aucune)
      for (const auto& rel : sealed) checked.emplace_back(&rel, true);
    for (const auto& [rel, is_sealed] : checked) {
      if (!names_reference(*syntax, under(src, *rel))) continue;
      const char* advice =
          policy.reference == ReferencePolicy::Aucune
              ? "aucune référence n'est synthétisée : retirez ces comparaisons, ou passez reference = \"privee\" / "
                "\"interrogeable\""
              : "un sujet ne peut pas la résoudre depuis un test lisible : déclarez le fichier « scelle » dans [sujet] "
                "tests, ou passez reference = \"interrogeable\"";
      return Err(strf("le test %s « %s » nomme la référence (Reference.*) mais [sujet] reference = \"%s\" — %s",
                      is_sealed ? "scellé" : "VISIBLE", rel->c_str(),
                      Sujet_manifest::string_of_reference_policy(policy.reference).c_str(), advice));
    }
  }
  // Under `privee` the reference only serves the sealing, so a project whose tests are all visible
  // gets none. Under `interrogeable` it is delivered and therefore made even without a sealed
  // test.
  const bool synthesise = !had_reference && ((policy.reference == ReferencePolicy::Privee && !sealed.empty()) ||
                                             policy.reference == ReferencePolicy::Interrogeable);
  // Reads the correction's own sources, since the staged ones have already been stripped.
  if (synthesise &&
      Exercise::run_reference(*syntax, under(dir, "src"), reference, under(shown_src, "Reference.zorv")) != 0)
    return Err(std::string("no reference could be synthesized for the subject"));
  std::vector<std::string> with;
  // Every suite is sealed with the same reference, whether it came with the project or was just
  // synthesised.
  if (had_reference || synthesise) with.push_back(reference);
  // Each suite goes beside its test, Test.zorv giving Test.ztest, and the readable test is deleted
  // only after run_seal has succeeded in reading it.
  for (const std::string& rel : sealed) {
    const std::string test = under(src, rel);
    const std::string suite = with_extension(rel, ".ztest");
    if (Seal::run_seal(test, with, "counterexample", under(src, suite), under(shown_src, suite)) != 0)
      return Err(strf("the test suite %s could not be sealed", rel.c_str()));
    ::unlink(test.c_str());
  }
  // Comes after the sealing loop, which still needs the reference file. A synthesised reference
  // does not stay as a source: `interrogeable` packs it into Reference.zpack first, and `privee`
  // simply deletes it. A Reference.zorv that came with the project is left in place.
  if (synthesise) {
    if (policy.reference == ReferencePolicy::Interrogeable) {
      auto text = Exercise::read_file(reference);
      if (!text.ok()) return Err(text.error());
      std::vector<Seal::Module> entries{{"Reference.zorv", importable_reference(text.value())}};
      // The world is an optional second entry: when no module carries exercise markers, the pack
      // holds the reference alone.
      if (auto world = reference_world(*syntax, under(dir, "src"))) entries.emplace_back("Reference.world", *world);
      if (auto written = Exercise::write_file(under(src, "Reference.zpack"), Seal::pack_support(entries));
          !written.ok())
        return written;
    }
    ::unlink(reference.c_str());
  }
  // Must precede the reading of the staged manifest below, because vendoring rewrites that
  // manifest.
  if (exists(under(dir, "zorv.toml")))
    if (auto copied = vendor_dependencies(deps(dir), dir, stage); !copied.ok()) return copied;
  std::string error;
  const std::optional<std::string> manifest = read_if_exists(under(stage, "zorv.toml"), &error);
  if (!error.empty()) return Err(error);
  // The recall is the last change, made on sources that are already stripped, so it does not pass
  // through the strip.
  return write_recall(catalog, manifest, src, policy);
}

}  // namespace

// Runs in three stages: checks that only read, the build inside a staging directory, then the move
// to `out`. A new check belongs before Staging::beside, the first step that writes to the disk.
Result<void, std::string> build_sujet(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                                      const Dependency_lookup& deps, const Test_compiler& compile,
                                      const std::string& dir, const std::string& out) {
  if (auto refusal = refuse_output(dir, out)) return Err(*refusal);
  Spec_block::set_syntax(syntax);

  // Everything that can refuse the correction is checked before anything is written.
  auto files = Exercise::walk(dir);
  if (!files.ok()) return Err(files.error());
  auto sorts = Sujet_manifest::sorts(dir, files.value());
  if (!sorts.ok()) return Err(sorts.error());
  // A reference into `sorts`, which therefore has to live until build_staged returns.
  const Sujet_manifest::SubjectRoles& roles = sorts.value();
  if (auto checked = validate_consignes(syntax, dir); !checked.ok()) return checked;
  if (auto comments = Exercise::commentaires_du_projet(*syntax, dir); !comments.ok()) return comments;
  // Refuses an unsuitable output before the tests are compiled and the subject built; install
  // repeats the test right before it deletes.
  if (auto replaceable = replaceable_output(out); !replaceable.ok()) return replaceable;
  if (auto compiled = check_tests_compile(catalog, compile, dir, roles); !compiled.ok())
    return compiled;

  auto staging = Staging::beside(out);
  if (!staging.ok()) return Err(staging.error());
  Staging& stage = staging.value();
  auto built = build_staged(syntax, catalog, deps, dir, out, stage.dir(), roles);
  // An install failure lands in the same `built`, so the discard below cleans up after either kind
  // of refusal.
  if (built.ok()) built = stage.install();
  stage.discard();
  return built;
}

int run_gen_sujet(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                  const Dependency_lookup& deps, const Test_compiler& compile, const std::string& dir,
                  const std::optional<std::string>& out) {
  const auto [correction, output] = sujet_out_dir(dir, out);
  auto built = build_sujet(syntax, catalog, deps, compile, correction, output);
  // The build steps may have left lines in the standard output buffer; flushing them first keeps
  // them ahead of the error when both streams go to the same place.
  std::fflush(stdout);
  if (!built.ok()) {
    std::fprintf(stderr, "gen-sujet: %s\n", built.error().c_str());
    return 1;
  }
  std::printf("gen-sujet: %s ready\n", output.c_str());
  return 0;
}

}  // namespace zorv::Sujet

namespace zorv::Sujet {

// Unlike replaceable_output, this makes no lstat test, so a symbolic link is judged by the
// directory it leads to.
bool may_hold_subject(const std::string& dir) { return is_empty_dir(dir) || written_by_gen_sujet(dir); }

}  // namespace zorv::Sujet
