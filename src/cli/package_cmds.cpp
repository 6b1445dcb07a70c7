// `audit`, `diff`, `publish` and `registry page`: the package manager's reports and checks
// as the command line shows them.
#include "cli/package_cmds.h"

#include <cstdio>
#include <filesystem>

#include "cli/driver.h"
#include "cli/package_roots.h"
#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "packages/deps.h"
#include "packages/registry_page.h"
#include "pipeline/pipeline.h"
#include "support/failure.h"
#include "support/strf.h"

namespace zorv::Cli {

namespace package_cmds_detail {

namespace fs = std::filesystem;
using Api_diff::Magnitude;

// ASCII letters only, whatever the locale: "minor" gives "MINOR", and other bytes pass through
// unchanged.
std::string upper(const char* word) {
  std::string out(word);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The snapshot of `modules` found in `dir`, compiled with these roots; the warnings of
// that compilation are not the user's concern.
Snapshot_result snapshot_with_roots(const CompileEnv& env, const Api_diff::ApiBaseline& baseline,
                                    const std::string& dir, const std::vector<std::string>& modules,
                                    std::vector<std::pair<std::string, std::string>> roots) {
  // The roots go into a copy, so the caller's environment keeps its own and one side of a
  // comparison never compiles with the other side's roots.
  CompileEnv with_roots = env;
  with_roots.dependency_roots = std::move(roots);
  Snapshot_result result = Api_diff::snapshot(with_roots, baseline, dir, modules);
  (void)Pipeline::take_warnings();
  return result;
}

// The package's own root comes first, then the roots of its dependencies: for `json` in `/p` the
// list starts with (`json`, `/p`). Without that first pair a module named `json.list` would have
// no directory to be found in.
std::vector<std::pair<std::string, std::string>> roots_with(const std::string& ns, const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> roots{{ns, dir}};
  for (auto& root : roots_for(dir)) roots.push_back(std::move(root));
  return roots;
}

// Standard output is flushed first so that text already printed stays ahead of the error when both
// streams go to the same place. The label is OLD or NEW, which tells the user which argument
// failed.
[[noreturn]] void side_fails(const char* label, const std::string& reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s: %s\n", label, reason.c_str());
  throw ExitRequest{1};
}

// One side of `diff`: a registry version, a directory or a single file, with the modules
// to snapshot and the roots to compile them with.
struct DiffSide {
  // The directory handed to the snapshot; for a single file it is the file's parent.
  std::string dir;
  std::vector<std::string> modules;
  std::vector<std::pair<std::string, std::string>> roots;
  std::optional<std::string> ns;  // a registry version's namespace: its modules are named under it
  // Set only for a directory given by path. A single file and a registry version leave it false,
  // which keeps name_like from renaming them.
  bool is_dir = false;
};

// A leading `@` selects the registry, so a local path that starts with that character has to be
// written as `./@name`. Module names differ by case: under the namespace for a registry version,
// bare for a directory or a file. name_like evens them out afterwards.
DiffSide diff_side(const char* label, const std::string& spec, const CompileEnv& env) {
  DiffSide side;
  if (!spec.empty() && spec[0] == '@') {
    try {
      // The order matters: the namespace and the modules are read from the directory that
      // materialize returns. The calls to side_fails sit in the handlers, so the ExitRequest they
      // throw is not caught by this try.
      auto [coord, version] = Deps::registry_spec_of_string(spec);
      side.dir = Deps::materialize(coord, version);
      side.ns = Deps::namespace_or_default(side.dir, coord);
      for (const auto& m : Api_diff::modules_under(*env.syntax, side.dir, {})) side.modules.push_back(*side.ns + "." + m);
      side.roots = roots_with(*side.ns, side.dir);
    } catch (const Deps::Dep_error& e) {
      side_fails(label, e.what());
    } catch (const Deps::Sys_error& e) {
      side_fails(label, e.message());
    }
  } else {
    // The error_code overloads keep a path that cannot be examined from throwing; it is then
    // reported as missing.
    std::error_code ec;
    if (!fs::exists(spec, ec)) side_fails(label, "no such file or directory: " + spec);
    if (fs::is_directory(spec, ec)) {
      side.dir = spec;
      side.is_dir = true;
      side.modules = Api_diff::modules_under(*env.syntax, side.dir, {});
    } else {
      fs::path file(spec);
      // `src/list.zorv` gives the directory `src` and the module `list`. A bare `list.zorv` has an
      // empty parent, which becomes `.` so that later path handling has a real directory.
      side.dir = file.parent_path().empty() ? std::string(".") : file.parent_path().string();
      side.modules.push_back(file.stem().string());
    }
    side.roots = roots_for(side.dir);
  }
  // Only a registry version or a directory can fail here, since a single file has just added its
  // own module.
  if (side.modules.empty()) side_fails(label, "no .zorv modules found under " + spec);
  return side;
}

// A package directory compared with a registry version is named the way the registry
// names it: its modules under its declared namespace, else under the registry version's,
// so the same function has the same name on both sides.
void name_like(const char* label, DiffSide& side, const DiffSide& other) {
  // Two directories keep their bare names, and a single file keeps its own even against a registry
  // version.
  if (!side.is_dir || !other.ns) return;
  std::string ns;
  try {
    ns = Deps::declared_namespace_of_dir(side.dir).value_or(*other.ns);
  } catch (const Deps::Dep_error& e) {
    side_fails(label, e.what());
  }
  // With the namespace `json`, the module `list` becomes `json.list`. The roots must be rebuilt
  // along with the names, because those from diff_side cover only the dependencies and do not map
  // the new prefix to this directory.
  for (auto& m : side.modules) m = ns + "." + m;
  side.roots = roots_with(ns, side.dir);
  side.ns = ns;
}

// Takes the side by value because its roots are moved into the compilation; `spec` serves only the
// error message. A failure prints the diagnostics first and then the line saying which side they
// belong to.
Api_diff::ApiSnapshot snap(const char* label, const std::string& spec, DiffSide side, const errors::Catalog& catalog,
                           const CompileEnv& env, const Api_diff::ApiBaseline& baseline) {
  Snapshot_result result = snapshot_with_roots(env, baseline, side.dir, side.modules, std::move(side.roots));
  if (!result.ok()) {
    render_diagnostics(catalog, result.error());
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s (%s) does not compile — cannot diff its API\n", label, spec.c_str());
    throw ExitRequest{1};
  }
  return std::move(result.value());
}

// Runs a step of a command whose package errors end it through `die`.
template <typename F>
auto or_die(F f) -> decltype(f()) {
  // The handlers return nothing because `die` never comes back. Only the two package exceptions
  // are translated; others, an ExitRequest among them, pass through.
  try {
    return f();
  } catch (const Deps::Dep_error& e) {
    die(e.what());
  } catch (const Deps::Sys_error& e) {
    die(e.message());
  }
}

}  // namespace package_cmds_detail

using namespace package_cmds_detail;

// The words may be mere endings: "y" and "ies" after `advisor` give "1 advisory" and "0
// advisories". The result is one of the two pointers passed in, so it lives as long as they do.
const char* plural(int64_t count, const char* singular, const char* plural_form) {
  return count == 1 ? singular : plural_form;
}

// Throws instead of calling exit, so locals are destroyed as the stack unwinds.
void die(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s\n", message.c_str());
  throw ExitRequest{1};
}

// The module list is returned beside the snapshot so that a caller can tell an empty package from
// one that does not compile.
std::pair<std::vector<std::string>, Snapshot_result> snapshot_package(const CompileEnv& env,
                                                                      const Api_diff::ApiBaseline& baseline,
                                                                      const std::string& ns, const std::string& dir) {
  std::vector<std::string> modules;
  for (const auto& m : Api_diff::modules_under(*env.syntax, dir, {})) modules.push_back(ns + "." + m);
  Snapshot_result result = snapshot_with_roots(env, baseline, dir, modules, roots_with(ns, dir));
  return {std::move(modules), std::move(result)};
}

// Package errors and compile failures come back as text instead of ending the process, so an audit
// can print the reason in its report and go on to the next advisory. The diagnostics themselves
// are dropped.
Result<Magnitude, std::string> registry_api_magnitude(const CompileEnv& env, const Api_diff::ApiBaseline& baseline,
                                                      const std::string& coord, const std::string& from,
                                                      const std::string& to) {
  try {
    std::vector<Api_diff::ApiSnapshot> sides;
    // `from` is handled first, which makes sides[0] the older API and sides[1] the newer one, the
    // order the diff below relies on. If neither version compiles, only `from` is named.
    for (const std::string* version : {&from, &to}) {
      std::string dir = Deps::materialize(coord, *version);
      auto [modules, result] = snapshot_package(env, baseline, Deps::namespace_or_default(dir, coord), dir);
      if (!result.ok()) return Err(*version + " does not compile");
      sides.push_back(std::move(result.value()));
    }
    return Api_diff::magnitude_of(Api_diff::diff(sides[0], sides[1]));
  } catch (const Deps::Dep_error& e) {
    return Err(std::string(e.what()));
  } catch (const Deps::Sys_error& e) {
    return Err(e.message());
  }
}

std::string level_str(const std::string& coord, const std::string& current, const std::string& fix,
                      const Lazy_env& env) {
  // Answered before `env()` is called, so an upgrade to the same version does not cause the
  // environment to be loaded.
  if (current == fix) return "no API change (re-install to restore certified content)";
  const auto& [compile_env, baseline] = env();
  auto m = registry_api_magnitude(compile_env, baseline, coord, current, fix);
  // A label such as "unclassified — 1.2.0 does not compile": the upgrade is still shown, without a
  // claim about its size.
  if (!m.ok()) return "unclassified — " + m.error();
  switch (m.value()) {
    case Magnitude::patch: return "PATCH";
    case Magnitude::minor: return "MINOR";
    case Magnitude::major: return "MAJOR/breaking";
  }
  return "PATCH";
}

// Returns 0 when there is nothing to audit or no advisory matches, and 1 when one matches or the
// database cannot be read. A failure on the lock returns the status that `reported` gives it.
int run_audit(const errors::Catalog& catalog, const std::string& dir) {
  std::optional<Deps::Lock> lock;
  // The lambda's return value is the status, so the lock leaves through the captured variable. A
  // missing lock is no error: it leaves `lock` empty with status 0.
  int status = Deps::reported([&] {
    lock = Deps::read_lock(dir);
    return 0;
  });
  if (status != 0) return status;
  if (!lock) {
    std::printf("zorv audit: no zorv.lock in %s — nothing to audit (run `zorv install`).\n", dir.c_str());
    return 0;
  }
  if (lock->entries.empty()) {
    std::printf("zorv audit: no locked dependencies to audit.\n");
    return 0;
  }
  std::vector<Deps::Advisory> advisories;
  // Read only once there is something to check, so a project without locked dependencies needs no
  // registry. A failure must stop here, or an unread database would look like one without
  // advisories.
  try {
    advisories = Deps::read_advisories();
  } catch (const Deps::Dep_error& e) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "error: cannot read the advisory database: %s\n(an audit needs the registry — set ZORV_REGISTRY or "
                 "check connectivity)\n",
                 e.what());
    return 1;
  }
  const int64_t locked = static_cast<int64_t>(lock->entries.size());
  const int64_t known = static_cast<int64_t>(advisories.size());
  std::printf("zorv audit — %lld locked dependenc%s vs %lld advisor%s in the database\n\n",
              static_cast<long long>(locked), plural(locked, "y", "ies"), static_cast<long long>(known),
              plural(known, "y", "ies"));
  // Filled by the first advisory that needs an API comparison and reused by later ones. It is
  // declared outside the loops because `lazy` hands out references into it.
  std::optional<std::pair<CompileEnv, Api_diff::ApiBaseline>> env;
  Lazy_env lazy = [&]() -> const std::pair<CompileEnv, Api_diff::ApiBaseline>& {
    if (!env) {
      CompileEnv loaded = load_env(catalog, command_env_settings());
      // Captured before `loaded` is moved from on the next line.
      Api_diff::ApiBaseline baseline = Api_diff::capture_baseline(loaded);
      env.emplace(std::move(loaded), std::move(baseline));
    }
    return *env;
  };
  // `found` counts matches and `affected` counts dependencies: one entry hit by two advisories
  // adds 2 to the first and 1 to the second.
  int64_t affected = 0, found = 0;
  for (const auto& entry : lock->entries) {
    bool hit_any = false;
    for (const auto& advisory : advisories) {
      if (!Deps::advisory_hits(advisory, entry)) continue;
      hit_any = true;
      ++found;
      std::printf("  ADVISORY  %s%s\n", advisory.id.c_str(),
                  advisory.severity ? ("  (" + *advisory.severity + ")").c_str() : "");
      std::printf("  package   %s%s   [dep %s]\n", entry.registry ? entry.registry->c_str() : "(git/path dep)",
                  entry.version ? (" @ " + *entry.version).c_str() : "", entry.name.c_str());
      std::printf("  summary   %s\n", advisory.summary.c_str());
      if (!advisory.affected.empty()) {
        std::string ranges;
        for (size_t i = 0; i < advisory.affected.size(); ++i) ranges += (i ? ", " : "") + advisory.affected[i];
        std::printf("  affected  %s\n", ranges.c_str());
      }
      // A fix can be searched for only with both a registry coordinate and a version; an entry
      // lacking either gets the manual advice.
      if (entry.registry && entry.version) {
        // The full advisory list is passed, not just the current advisory, so the search can also
        // weigh the others that concern this package.
        auto fix = Deps::minimal_safe_version(advisories, *entry.registry, *entry.version);
        if (!fix)
          std::printf("  fix       no safe upgrade: every index version ≥ %s is advised-against or yanked\n",
                      entry.version->c_str());
        else
          std::printf("  fix       → %s  (API-diff: %s)   minimal certified-safe upgrade\n", fix->c_str(),
                      level_str(*entry.registry, *entry.version, *fix, lazy).c_str());
      } else {
        std::printf(
            "  fix       git/path dependency matched by content hash — no index coordinate to certify a bump; "
            "upgrade the pin by hand\n");
      }
      std::printf("\n");
    }
    if (hit_any) ++affected;
  }
  if (found == 0) {
    std::printf("No known advisories affect your locked dependencies.\n");
    return 0;
  }
  std::printf("%lld advisor%s affecting %lld of %lld locked dependenc%s.\n", static_cast<long long>(found),
              plural(found, "y", "ies"), static_cast<long long>(affected), static_cast<long long>(locked),
              plural(locked, "y", "ies"));
  return 1;
}

// Returns 0 for a plain report or a claim that covers the change, and 2 for a bad or insufficient
// `--require`. A side that cannot be resolved or compiled ends the command with 1 by exception.
int run_diff(const errors::Catalog& catalog, const Cmd::Diff& c) {
  CompileEnv env = load_env(catalog, command_env_settings());
  Api_diff::ApiBaseline baseline = Api_diff::capture_baseline(env);
  DiffSide old_side = diff_side("OLD", c.old_, env);
  DiffSide new_side = diff_side("NEW", c.new_, env);
  // At most one of these calls renames anything, since it takes a directory on one side and a
  // registry version on the other. Both must run before the snapshots, which use the names and
  // roots they set.
  name_like("OLD", old_side, new_side);
  name_like("NEW", new_side, old_side);
  Api_diff::ApiSnapshot old_api = snap("OLD", c.old_, std::move(old_side), catalog, env, baseline);
  Api_diff::ApiSnapshot new_api = snap("NEW", c.new_, std::move(new_side), catalog, env, baseline);
  std::vector<Api_diff::ApiChange> changes = Api_diff::diff(old_api, new_api);
  for (const auto& change : changes)
    std::printf("  %-5s  %-11s  %s — %s\n", upper(Api_diff::magnitude_to_string(change.magnitude)).c_str(),
                change.kind.c_str(), change.name.c_str(), change.detail.c_str());
  if (changes.empty()) std::printf("No public API changes.\n");
  // Asked for an empty list too, so the required bump closes every report.
  const Magnitude required = Api_diff::magnitude_of(changes);
  std::printf("\nRequired version bump: %s\n", upper(Api_diff::magnitude_to_string(required)).c_str());
  if (!c.require) return 0;
  // The claim is parsed after the report, so a misspelt `--require` still shows the changes before
  // the 2.
  auto claimed = Api_diff::magnitude_of_string(*c.require);
  std::fflush(stdout);
  if (!claimed) {
    std::fprintf(stderr, "error: --require expects major|minor|patch, got %s\n", zorv::quoted(*c.require).c_str());
    return 2;
  }
  // A claim may exceed what is needed: a minor change passes under a claimed major, while a major
  // change under a claimed minor fails.
  if (Api_diff::magnitude_le(required, *claimed)) {
    std::printf("OK: the change is within the claimed %s bump.\n", Api_diff::magnitude_to_string(*claimed));
    return 0;
  }
  std::fprintf(stderr, "FAIL: this API change requires a %s bump, but %s was claimed.\n",
               Api_diff::magnitude_to_string(required), Api_diff::magnitude_to_string(*claimed));
  return 2;
}

// Runs its guards in order and writes to the index last, so a refusal at any guard leaves the
// index as it was.
int run_publish(const errors::Catalog& catalog, const Cmd::Publish& c, const std::string& dir) {
  // Stays empty without a reference, leaving the choice to resolve_publish. Any kind other than a
  // tag is passed as a revision.
  std::optional<Deps::GitPin> pin;
  if (c.reference) {
    Deps::GitPin p;
    if (c.reference->kind == Deps::ManifestEntry::Kind::Git_tag) p.v = Deps::GitPin::Tag{c.reference->reference};
    else p.v = Deps::GitPin::Rev{c.reference->reference};
    pin = p;
  }
  const Deps::PublishPlan plan = or_die([&] { return Deps::resolve_publish(dir, c.url, pin, c.allow_dirty); });
  const std::string ns = or_die([&] { return Deps::namespace_or_default(plan.dir, plan.coord); });
  const std::string what = plan.coord + "@" + plan.version;
  CompileEnv env = load_env(catalog, command_env_settings());
  Api_diff::ApiBaseline baseline = Api_diff::capture_baseline(env);
  auto [modules, current] = snapshot_package(env, baseline, ns, plan.dir);
  // Tested before the compile result, so a package without modules is refused for that reason
  // whatever its snapshot says.
  if (modules.empty()) die(what + " has no .zorv modules to publish");
  if (!current.ok()) {
    render_diagnostics(catalog, current.error());
    die(what + " does not compile — fix it before publishing");
  }
  auto latest = or_die([&] { return Deps::latest_published(plan.coord); });
  if (!latest) {
    std::printf("first publish of %s (no previous version to compare).\n", plan.coord.c_str());
  } else {
    // A version already in the index (yanked or not) is refused for what it is, before the
    // version order would call it "not greater".
    auto raw = or_die([&] { return Deps::index_versions_raw_opt(plan.coord); });
    if (raw && Toml_reader::find_key(*raw, plan.version))
      die(strf("%s is already published — versions are immutable (publish a new version)", what.c_str()));
    // The size of the step from the latest published version to this one, or nothing when the
    // version does not increase. It is compared below with the size the API change demands.
    auto jump = Api_diff::version_jump(*latest, plan.version);
    if (!jump)
      die(strf("version %s is not greater than the latest published version %s — raise it", plan.version.c_str(),
               latest->c_str()));
    // Stays empty if the previous version cannot be fetched or does not compile. The empty
    // handlers below rely on this: both cases end in the same warning, so a broken earlier release
    // does not block a new one.
    std::optional<Api_diff::ApiSnapshot> previous;
    try {
      std::string previous_dir = Deps::materialize(plan.coord, *latest);
      auto [previous_modules, result] =
          snapshot_package(env, baseline, Deps::namespace_or_default(previous_dir, plan.coord), previous_dir);
      if (result.ok()) previous = std::move(result.value());
    } catch (const Deps::Dep_error&) {
    } catch (const Deps::Sys_error&) {
    }
    if (!previous) {
      std::fflush(stdout);
      std::fprintf(stderr,
                   "warning: cannot verify the bump — the previous version %s did not materialise/compile; proceeding "
                   "on the other guards.\n",
                   latest->c_str());
    } else {
      const Magnitude required = Api_diff::magnitude_of(Api_diff::diff(*previous, current.value()));
      const char* jump_name = Api_diff::magnitude_to_string(*jump);
      const char* required_name = Api_diff::magnitude_to_string(required);
      // A major change under a minor step is refused, while a step larger than the change needs is
      // accepted.
      if (!Api_diff::magnitude_le(required, *jump))
        die(strf("dishonest version bump: this change requires a %s bump, but %s → %s is only a %s bump — raise the "
                 "version",
                 required_name, latest->c_str(), plan.version.c_str(), jump_name));
      std::printf("bump check: %s → %s (%s) covers the required %s change. OK.\n", latest->c_str(),
                  plan.version.c_str(), jump_name, required_name);
    }
  }
  or_die([&] {
    Deps::index_publish(plan.coord, plan.version, plan.url, plan.commit, plan.hash);
    return 0;
  });
  std::printf("published %s\n  url    %s\n  commit %s\n  hash   %s\n", what.c_str(), plan.url.c_str(),
              plan.commit.c_str(), plan.hash.c_str());
  return 0;
}

int run_registry_page(const Cmd::RegistryPage& c) {
  // The listing is fetched and the page rendered in full before anything is written, so a failure
  // in either leaves an existing output file alone.
  return Deps::reported([&] {
    std::vector<Deps::PackageListing> listing = Deps::index_listing();
    std::string page = Registry_page::render(listing);
    if (!c.out) {
      std::fwrite(page.data(), 1, page.size(), stdout);
      return 0;
    }
    Deps::write_file(*c.out, page);
    const int64_t n = static_cast<int64_t>(listing.size());
    // Goes to standard error, leaving standard output to the page itself.
    std::fprintf(stderr, "wrote %s (%lld package%s)\n", c.out->c_str(), static_cast<long long>(n),
                 plural(n, "", "s"));
    return 0;
  });
}

}  // namespace zorv::Cli
