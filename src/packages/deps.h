// The package manager: git and registry dependencies of a project pinned in zorv.lock by
// commit and content hash, fetched with the `git` and `tar` programs into a per-user cache.
// Every failure it detects itself is a Dep_error carrying the whole message; failed system
// calls are Sys_error. Callers print either after "error: ".
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/toml_reader.h"
#include "packages/manifest_entry.h"
#include "support/text.h"

namespace zorv::Deps {

// ---------------------------------------------------------------------------------------
// Failures

// The text with the credentials of every URL in it ("https://user:token@host/…") replaced by
// "***": messages quote URLs and git's output, and a token must never reach a terminal or a log.
std::string redact_credentials(std::string_view text);

struct Dep_error : std::runtime_error {
  explicit Dep_error(const std::string& message) : std::runtime_error(redact_credentials(message)) {}
};

// A system call that failed: printed as "%s (%s %s)" with the system's message, the
// call's name and its argument.
struct Sys_error : std::exception {
  int err;
  std::string call, argument;
  Sys_error(int err, std::string call, std::string argument);
  std::string message() const;
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Runs a package command's body: a Dep_error or Sys_error is printed as "error: …" on
// standard error, after what standard output already holds, and gives status 1.
template <typename Body>
int reported(Body body) {
  try {
    return body();
  } catch (const Dep_error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  } catch (const Sys_error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", e.message().c_str());
    return 1;
  }
}

// ---------------------------------------------------------------------------------------
// Dependency specs and the lock file

struct GitPin {
  struct Tag { std::string name; };
  struct Rev { std::string rev; };
  std::variant<Tag, Rev> v;
  const std::string& text() const;  // the tag name or the revision
};

struct DependencySpec {
  struct Git { std::string name, url; GitPin pin; };
  struct Registry { std::string name, coord, version; };
  std::variant<Git, Registry> v;
};

struct LockEntry {
  std::string name;
  std::string git;
  std::optional<std::string> tag;
  std::optional<std::string> rev;
  std::string commit;
  std::string hash;
  std::optional<std::string> registry;
  std::optional<std::string> version;
};

struct Lock {
  std::string compiler;
  std::vector<LockEntry> entries;
};

std::pair<std::string, std::string> parse_coord(std::string_view coord);
std::pair<std::string, std::string> registry_spec_of_string(std::string_view text);
const std::string& dep_name(const DependencySpec& spec);
std::vector<DependencySpec> deps_of_doc(const TomlDoc& manifest);
std::vector<DependencySpec> deps_of_file(const std::string& path);
std::vector<DependencySpec> deps_of_dir(const std::string& dir);
std::string lock_path(const std::string& dir);
std::string lock_text(const std::string& compiler, std::vector<LockEntry> entries);
void write_lock(const std::string& dir, const std::string& compiler, const std::vector<LockEntry>& entries);
std::optional<Lock> read_lock(const std::string& dir);
bool same_spec(const DependencySpec& spec, const LockEntry& entry);
std::optional<std::string> project_field(const TomlDoc& manifest, std::string_view key);
bool is_clean_prefix(std::string_view text);
std::string default_name_of_coord(std::string_view coord);
std::optional<std::string> declared_namespace_of_doc(const TomlDoc& manifest);
std::optional<std::string> declared_namespace_of_dir(const std::string& dir);
std::string namespace_or_default(const std::string& dir, std::string_view coord);
// A local name `zorv add` can write unquoted: letters, digits, "_" and "-", not empty.
// The lock file writes the name bare in its "[dep.NAME]" header: a name with a dot would
// read back as a deeper section and be dropped (its lock never fresh, fetched again on
// every command), and "]" or a newline would forge sections; such names are refused.
bool is_plain_dep_name(std::string_view name);
// Throws the Dep_error that names a dependency name is_plain_dep_name refuses.
void require_plain_dep_name(std::string_view name);
// Without leading and trailing spaces, tabs, newlines, carriage returns and form feeds.
inline std::string trimmed(std::string_view text) { return Text::trimmed(text, Text::spaces_but_vt); }

// ---------------------------------------------------------------------------------------
// Package cache, content hash and file helpers

std::string cache_root();
std::string clones_dir();
std::string content_dir();
std::string tree_hash(const std::string& dir);
std::string strip_sha256(const std::string& hash);
std::string read_file_bin(const std::string& path);
// Replaces the file through a sibling renamed over it; a failure leaves it as it was.
void write_file(const std::string& path, std::string_view text);
void mkdir_p(const std::string& dir);
// The directory (and its missing parents) made and kept private to the user: the cache's
// clones and packages may come from private remotes.
void mkdir_private(const std::string& dir);
void rm_rf(const std::string& path);
void rm_rf_best_effort(const std::string& path);

// ---------------------------------------------------------------------------------------
// Child processes, git and tar

struct Capture {
  int status = 0;
  std::string out, err;
};

struct Fetched {
  std::string commit, hash, dir;
};

Capture capture(const std::vector<std::string>& argv);
Capture git(const std::vector<std::string>& args);
std::optional<std::string> find_exe(const std::string& name);
std::string ensure_bare_clone(const std::string& url);
std::optional<std::string> rev_parse(const std::string& repo, const std::string& rev);
std::string resolve_commit(const std::string& url, const std::string& repo, const GitPin& pin);
std::pair<std::string, std::string> materialise_commit(const std::string& repo, const std::string& commit);
Fetched fetch(const std::string& url, const GitPin& pin);
std::string ensure_locked(const LockEntry& entry);
// Reads the member headers of a tar archive and raises the "leads outside its tree"
// refusal for a member that could write or point outside the directory it is extracted
// into. `what` and `where` name the package in the message.
void check_archive(const std::string& tar_bytes, const std::string& what, const std::string& where);

// ---------------------------------------------------------------------------------------
// Registry index

struct IndexEntry {
  std::string url, commit, hash;
  bool yanked = false;
};

struct PackageListing {
  std::string coord;
  std::optional<std::string> description;
  std::optional<std::string> latest;
  std::vector<std::pair<std::string, bool>> versions;
};

std::string registry_url();
std::string registry_publish_url();
std::optional<TomlEntries> index_versions_raw_opt(std::string_view coord);
TomlEntries index_versions_raw(std::string_view coord);
std::vector<std::string> index_versions(std::string_view coord);
IndexEntry index_entry(std::string_view coord, std::string_view version);
bool value_yanked(const TomlValue& value);
std::optional<std::string> highest_version(const std::vector<std::string>& versions);
// A version's dot-separated pieces, and the order of two pieces: plain decimal digits compared
// by value however long, anything else counting as 0.
std::vector<std::string_view> version_pieces(std::string_view version);
int compare_version_pieces(std::string_view a, std::string_view b);
std::optional<std::string> latest_published(std::string_view coord);
// Every package file of the index (advisories left out), sorted by coordinate.
std::vector<PackageListing> index_listing();
bool semver_le(std::string_view a, std::string_view b);
// The bare clone of the index and its current revision: FETCH_HEAD after a successful
// fetch, else the state it was cloned at.
std::pair<std::string, std::string> index_clone_and_rev();
// The path and text of every file of the index's current revision whose path `keep`
// accepts, in the index's order; a file that cannot be shown is skipped.
std::vector<std::pair<std::string, std::string>> index_files(bool (*keep)(std::string_view path));

// ---------------------------------------------------------------------------------------
// Publishing

struct PublishPlan {
  std::string coord, version;
  std::string url;  // as the index records it: an http(s) URL without its user information
  std::string commit, hash, dir;
};

// Checks the package in `dir` (manifest, origin, clean working tree) and fetches the
// commit to publish from its remote. The fetch uses the URL as given.
PublishPlan resolve_publish(const std::string& dir, const std::optional<std::string>& url,
                            const std::optional<GitPin>& pin, bool allow_dirty);
// Adds the version's line to the package's file of the index and pushes it.
void index_publish(std::string_view coord, std::string_view version, std::string_view url, std::string_view commit,
                   std::string_view hash);
// An http(s) URL without the user information of its authority (a token must not reach a
// public index); any other URL as it is.
std::string public_url(std::string_view url);
// "[versions]" alone on its line, or followed by a blank, a tab or a comment.
bool is_versions_header(std::string_view line);

// ---------------------------------------------------------------------------------------
// Security advisories (advisories/**.toml in the index)

struct Advisory {
  std::string id, package;
  std::vector<std::string> affected, affected_hashes;
  std::optional<std::string> severity;
  std::string summary;
  std::optional<std::string> description;
  std::vector<std::string> patched;
};

std::vector<Advisory> read_advisories();
bool is_advisory_path(std::string_view path);
bool advisory_hits(const Advisory& advisory, const LockEntry& entry);
bool version_advised(const std::vector<Advisory>& advisories, std::string_view coord, std::string_view version);
std::optional<std::string> minimal_safe_version(const std::vector<Advisory>& advisories, std::string_view coord,
                                                std::string_view current);
// An advisory read from one file's text (`path` names it in messages and gives the id).
Advisory advisory_of_text(const std::string& path, const std::string& text);

// ---------------------------------------------------------------------------------------
// Resolution, install and dependency roots

using Roots = std::vector<std::pair<std::string, std::string>>;  // (dependency name, content directory)

LockEntry resolve_fresh(const DependencySpec& spec);
std::vector<LockEntry> resolve_all(const std::vector<LockEntry>& reusable, const std::vector<DependencySpec>& specs);
int cmd_install(const std::string& dir, const std::vector<DependencySpec>& specs);
Roots locked_roots(bool write, const std::string& dir, const std::vector<DependencySpec>& specs);
std::string materialize(std::string_view coord, std::string_view version);
std::string registry_default_name(std::string_view coord, std::string_view version);
const char* plural(int64_t count);

// ---------------------------------------------------------------------------------------
// Manifest editing for add and update

struct UpdateTarget {
  struct Latest {};
  struct NewVersion { std::string version; };
  struct NewTag { std::string tag; };
  struct NewRev { std::string rev; };
  std::variant<Latest, NewVersion, NewTag, NewRev> v;
};

int cmd_add(const std::string& dir, const std::string& name, const ManifestEntry& entry);
int cmd_update(const std::string& dir, const std::string& name, const UpdateTarget& target);
std::string entry_text(const ManifestEntry& entry);
bool is_deps_header(std::string_view line);
std::string insert_dep(bool has_table, const std::string& text, const std::string& line);
std::optional<std::string> replace_dep_line(const std::string& text, const std::string& name, const std::string& line);

// ---------------------------------------------------------------------------------------
// Process-wide settings (tests lower the child time limit).

struct Settings {
  int64_t child_timeout_ms = 10 * 60 * 1000;
};
Settings& settings();
void reset_settings();

}  // namespace zorv::Deps
