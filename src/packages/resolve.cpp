// Dependency specs turned into exact pins (resolution), `install`, and the source roots of
// the locked packages that every command on a target compiles against.
#include <cstdio>
#include <map>

#include "common/version.h"
#include "packages/deps.h"
#include "support/strf.h"

namespace zorv::Deps {

namespace resolve_detail {

// The direct and transitive dependencies of one resolution, in the order they were met.
struct Table {
  // Entries are only appended, so the positions stored in by_name stay valid as the vector grows.
  // This order is also the one written to the lock file.
  std::vector<LockEntry> entries;
  std::map<std::string, size_t> by_name;
};

// Takes a matching locked entry or resolves the spec anew, makes sure its tree is present, records
// it and then descends into the dependencies named in its zorv.toml. The walk is depth first, so a
// package stands before the dependencies it brings in.
void resolve_into(Table& table, const std::vector<LockEntry>& reusable, const DependencySpec& spec) {
  const std::string& name = dep_name(spec);
  std::optional<LockEntry> entry;
  // Both the name and the spec must match; a dependency whose requested version was changed is
  // resolved again.
  for (const auto& e : reusable)
    if (e.name == name && same_spec(spec, e)) {
      entry = e;
      break;
    }
  if (!entry) entry = resolve_fresh(spec);
  const std::string dir = ensure_locked(*entry);
  auto known = table.by_name.find(name);
  if (known != table.by_name.end()) {
    const LockEntry& first = table.entries[known->second];
    // Two packages may share a dependency if commit and hash agree. It was recorded on the first
    // meeting, so its own dependencies are not walked again.
    if (first.commit == entry->commit && first.hash == entry->hash) return;
    throw Dep_error(strf("version conflict for package %s:\n  - %s (commit %s)\n  - %s (commit %s)\nexact pins only — "
                         "resolve it by agreeing on one version",
                         name.c_str(), first.hash.c_str(), first.commit.c_str(), entry->hash.c_str(),
                         entry->commit.c_str()));
  }
  // The size before the push is the index the new entry is about to get. Both steps must come
  // before the recursion, which relies on finding the name.
  table.by_name.emplace(name, table.entries.size());
  table.entries.push_back(*entry);
  // A name already in the table ends the walk, so cycles between packages terminate.
  for (const auto& sub : deps_of_file(dir + "/zorv.toml")) resolve_into(table, reusable, sub);
}

}  // namespace resolve_detail

using namespace resolve_detail;

const char* plural(int64_t count) { return count == 1 ? "" : "s"; }

// The yanked check sits here only, so an entry reused from the lock keeps working after its
// version is yanked.
LockEntry resolve_fresh(const DependencySpec& spec) {
  if (const auto* r = std::get_if<DependencySpec::Registry>(&spec.v)) {
    IndexEntry ix = index_entry(r->coord, r->version);
    if (ix.yanked)
      throw Dep_error(strf("version %s of %s is yanked — pick another version", r->version.c_str(), r->coord.c_str()));
    // Fetches the commit named by the index, then compares the content hash, so changed content
    // cannot pass as the published version.
    Fetched f = fetch(ix.url, GitPin{GitPin::Rev{ix.commit}});
    if (f.hash != ix.hash)
      throw Dep_error(strf("integrity check failed for %s@%s: the registry index pins %s but %s @ %s produced %s — the "
                           "source moved under a published version",
                           r->coord.c_str(), r->version.c_str(), ix.hash.c_str(), ix.url.c_str(), f.commit.c_str(),
                           f.hash.c_str()));
    return {r->name, ix.url, std::nullopt, std::nullopt, f.commit, f.hash, r->coord, r->version};
  }
  const auto& g = std::get<DependencySpec::Git>(spec.v);
  Fetched f = fetch(g.url, g.pin);
  LockEntry e{g.name, g.url, std::nullopt, std::nullopt, f.commit, f.hash, std::nullopt, std::nullopt};
  // The lock keeps the tag or revision that was asked for next to the commit it resolved to.
  if (const auto* t = std::get_if<GitPin::Tag>(&g.pin.v)) e.tag = t->name;
  else e.rev = std::get<GitPin::Rev>(g.pin.v).rev;
  return e;
}

// One table serves all the specs, so a conflict between two direct dependencies, or between their
// transitive ones, is detected.
std::vector<LockEntry> resolve_all(const std::vector<LockEntry>& reusable, const std::vector<DependencySpec>& specs) {
  Table table;
  for (const auto& spec : specs) resolve_into(table, reusable, spec);
  return std::move(table.entries);
}

int cmd_install(const std::string& dir, const std::vector<DependencySpec>& specs) {
  if (specs.empty()) {
    std::printf("zorv: no dependencies to install\n");
    return 0;
  }
  return reported([&] {
    auto lock = read_lock(dir);
    auto entries = resolve_all(lock ? lock->entries : std::vector<LockEntry>{}, specs);
    // Written only after the full resolution succeeds; an exception from resolve_all leaves the
    // existing lock file as it was.
    write_lock(dir, Version::version, entries);
    std::printf("zorv: locked %d package%s — wrote %s\n", static_cast<int>(entries.size()),
                plural(static_cast<int64_t>(entries.size())), lock_path(dir).c_str());
    return 0;
  });
}

Roots locked_roots(bool write, const std::string& dir, const std::vector<DependencySpec>& specs) {
  if (specs.empty()) return {};
  auto lock = read_lock(dir);
  // The lock counts as fresh only if every direct spec has an entry matching by name and spec; a
  // single uncovered one triggers a new resolution, which still reuses the entries that match.
  bool fresh = lock.has_value();
  if (fresh)
    for (const auto& spec : specs) {
      bool covered = false;
      for (const auto& e : lock->entries)
        if (e.name == dep_name(spec) && same_spec(spec, e)) {
          covered = true;
          break;
        }
      if (!covered) {
        fresh = false;
        break;
      }
    }
  std::vector<LockEntry> entries;
  if (fresh) {
    // A different compiler version only warns; the locked pins are used all the same.
    if (!lock->compiler.empty() && lock->compiler != Version::version)
      std::fprintf(stderr, "warning: zorv.lock was generated with compiler %s; you are building with %s\n",
                   lock->compiler.c_str(), Version::version);
    entries = lock->entries;
  } else {
    entries = resolve_all(lock ? lock->entries : std::vector<LockEntry>{}, specs);
    const auto n = static_cast<int64_t>(entries.size());
    // Without write, the resolved entries serve this run and the lock file stays untouched.
    if (write) {
      write_lock(dir, Version::version, entries);
      std::fprintf(stderr, "zorv: installed %d package%s — wrote %s\n", static_cast<int>(n), plural(n),
                   lock_path(dir).c_str());
    } else {
      std::fprintf(stderr, "zorv: installed %d package%s\n", static_cast<int>(n), plural(n));
    }
    std::fflush(stderr);
  }
  Roots roots;
  // Runs for reused and new entries alike, so a package that is locked but absent from the cache
  // can be supplied here.
  for (const auto& e : entries) roots.emplace_back(e.name, ensure_locked(e));
  return roots;
}

std::string materialize(std::string_view coord, std::string_view version) {
  // The name "_" only fills the field that a spec requires; the entry is dropped afterwards and no
  // lock file is read or written. A yanked version is refused, as in any fresh resolution.
  LockEntry e = resolve_fresh({DependencySpec::Registry{"_", std::string(coord), std::string(version)}});
  return ensure_locked(e);
}

std::string registry_default_name(std::string_view coord, std::string_view version) {
  return namespace_or_default(materialize(coord, version), coord);
}

}  // namespace zorv::Deps
