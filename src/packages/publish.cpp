// Publishing: the package checked and its commit fetched from its own remote, then one
// line added to its file in a fresh clone of the index and pushed.
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "packages/deps.h"
#include "support/strf.h"

namespace zorv::Deps {

namespace publish_detail {

// Publishes a package version in two stages. The first reads the coordinate and version from the
// manifest, settles on a URL and a commit, and fetches that commit through the cache, which yields
// the content hash for the plan. The second takes those values as plain text, clones the index,
// refuses a version that is already listed, and commits and pushes one new line. The stages share
// no state, and URLs are stripped of user information in both.
bool ascii_prefix_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only `text` is folded to lower case, so `prefix` must be passed in lower case.
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
  return out;
}

// The work clone is removed however publishing ends.
struct Work_clone {
  // Set before the clone starts, so that a clone that fails halfway is removed too.
  std::string dir;
  ~Work_clone() { rm_rf_best_effort(dir); }
};

}  // namespace publish_detail

using namespace publish_detail;

std::string public_url(std::string_view url) {
  size_t scheme = ascii_prefix_nocase(url, "https://") ? 8 : ascii_prefix_nocase(url, "http://") ? 7 : 0;
  if (scheme == 0) return std::string(url);
  // The search for `@` stops where the authority ends, so an `@` in the path or query is not taken
  // for user information.
  size_t end = url.find_first_of("/?#", scheme);
  std::string_view authority = url.substr(scheme, end == std::string_view::npos ? std::string_view::npos : end - scheme);
  // The last `@` counts, so a password that itself contains one is removed whole.
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, scheme)) + std::string(url.substr(scheme + at + 1));
}

bool is_versions_header(std::string_view line) {
  std::string t = trimmed(line);
  const std::string_view header = "[versions]";
  if (t == header) return true;
  if (t.size() <= header.size() || t.compare(0, header.size(), header) != 0) return false;
  char next = t[header.size()];
  return next == ' ' || next == '\t' || next == '#';
}

// Collects what the index line needs and throws at the first thing missing. It changes neither the
// package nor the index; the fetch does fill the local cache.
PublishPlan resolve_publish(const std::string& dir, const std::optional<std::string>& url,
                            const std::optional<GitPin>& pin, bool allow_dirty) {
  const std::string manifest = (std::filesystem::path(dir) / "zorv.toml").string();
  std::error_code ec;
  if (!std::filesystem::exists(manifest, ec))
    throw Dep_error(strf("no zorv.toml in %s — run inside the package", dir.c_str()));
  auto doc = Toml_reader::parse_string(read_file_bin(manifest));
  if (!doc.ok()) throw Dep_error(manifest + " is not valid TOML");
  PublishPlan plan;
  auto coord = project_field(doc.value(), "registry");
  if (!coord)
    throw Dep_error(
        "zorv.toml [project] has no `registry = \"@scope/pkg\"` — declare the coordinate to publish as");
  // The parsed parts are dropped here; index_publish parses the coordinate again to build the file
  // path.
  parse_coord(*coord);
  plan.coord = *coord;
  // A missing version and a blank one both end up empty and are refused together.
  plan.version = trimmed(project_field(doc.value(), "version").value_or(""));
  if (plan.version.empty()) throw Dep_error("zorv.toml [project] has no `version` to publish");
  std::string fetch_url;
  if (url) {
    fetch_url = *url;
  } else {
    // A git command that fails reports it through `status` instead of throwing, so the status is
    // tested along with the output.
    Capture origin = git({"-C", dir, "remote", "get-url", "origin"});
    fetch_url = trimmed(origin.out);
    if (origin.status != 0 || fetch_url.empty())
      throw Dep_error("no git URL: the package has no `origin` remote — pass --url <git-url>");
  }
  GitPin what;
  if (pin) {
    what = *pin;
  } else {
    // The clean-tree check applies only when the commit is taken from HEAD. With an explicit pin
    // the working tree has no say in what is published.
    if (!allow_dirty) {
      Capture status = git({"-C", dir, "status", "--porcelain"});
      if (status.status != 0) throw Dep_error(dir + " is not a git repository");
      if (!trimmed(status.out).empty())
        throw Dep_error("the working tree has uncommitted changes — commit them first (or pass --allow-dirty)");
    }
    Capture head = git({"-C", dir, "rev-parse", "HEAD"});
    if (head.status != 0 || trimmed(head.out).empty())
      throw Dep_error("could not resolve HEAD — commit something first");
    // HEAD is pinned as a Rev, for which the lookup also fetches the remote's branches. A commit
    // that was never pushed is still not found there, and fetch throws.
    what.v = GitPin::Rev{trimmed(head.out)};
  }
  // What the remote has at that commit is published, never the local working tree.
  Fetched fetched = fetch(fetch_url, what);
  // The fetch needed the full URL, credentials included; the plan keeps only the public form.
  plan.url = public_url(fetch_url);
  plan.commit = fetched.commit;
  plan.hash = fetched.hash;
  plan.dir = fetched.dir;
  return plan;
}

void index_publish(std::string_view coord, std::string_view version, std::string_view url, std::string_view commit,
                   std::string_view hash) {
  const std::string c(coord), v(version);
  auto [scope, package] = parse_coord(coord);
  const std::string remote = registry_publish_url();
  mkdir_private(clones_dir());
  const double now_ms = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
  // The process id and the time in milliseconds keep concurrent publishes in separate directories.
  Work_clone work{clones_dir() + "/" + strf("publish-%d-%.0f", static_cast<int>(::getpid()), now_ms)};
  rm_rf(work.dir);
  Capture cloned = git({"clone", "--quiet", "--", remote, work.dir});
  if (cloned.status != 0)
    throw Dep_error(strf("cannot clone the index %s for publishing:\n%s", remote.c_str(), trimmed(cloned.err).c_str()));
  const std::string rel = scope + "/" + package + ".toml";
  const std::string file = work.dir + "/" + rel;
  std::error_code ec;
  // A package without a file yet and one with an empty file are treated alike: both get a new
  // `[versions]` table below.
  std::string text = std::filesystem::exists(file, ec) ? read_file_bin(file) : std::string();
  if (!text.empty()) {
    auto doc = Toml_reader::parse_string(text);
    if (!doc.ok()) throw Dep_error(rel + " is malformed in the index — fix it by hand");
    // The check runs against the clone just made, so it sees versions published by others up to
    // that moment.
    if (const TomlEntries* versions = Toml_reader::find_section(doc.value(), {"versions"}))
      if (Toml_reader::find_key(*versions, version))
        throw Dep_error(
            strf("%s@%s is already published — versions are immutable (publish a new version)", c.c_str(), v.c_str()));
  }
  // The index is public: whatever the caller passes, no user information is recorded.
  const std::string line = zorv::quoted(version) + " = { url = " + zorv::quoted(public_url(url)) + ", commit = " + zorv::quoted(commit) +
                           ", hash = " + zorv::quoted(hash) + " }";
  std::string updated;
  if (text.empty()) {
    updated = "[versions]\n" + line + "\n";
  } else {
    // The new version becomes the first entry of the table.
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
      size_t nl = text.find('\n', start);
      // Splitting keeps the empty piece after a final newline: `a\n` gives `a` and an empty
      // string. Joining with newlines later restores the other lines exactly, including how the
      // file ended.
      lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    bool inserted = false;
    for (size_t i = 0; i < lines.size() && !inserted; ++i)
      if (is_versions_header(lines[i])) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, line);
        inserted = true;
      }
    if (inserted) {
      for (size_t i = 0; i < lines.size(); ++i) updated += (i ? "\n" : "") + lines[i];
    } else {
      // The file has content but no header line, so the table is appended, after a newline if the
      // last line lacks one.
      updated = text + (text.back() == '\n' ? "" : "\n") + "[versions]\n" + line + "\n";
    }
  }
  // The first package of a scope has no directory in the index yet.
  mkdir_p(work.dir + "/" + scope);
  write_file(file, updated);
  // Staging must come before the commit, and only this package's file is staged. A failure in
  // either step throws before the push.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add", "--", rel}, std::vector<std::string>{"commit", "--quiet", "-m",
                                                                             "publish " + c + "@" + v}}) {
    std::vector<std::string> argv{"-C", work.dir};
    argv.insert(argv.end(), args.begin(), args.end());
    Capture r = git(argv);
    if (r.status != 0) throw Dep_error(strf("git %s failed:\n%s", joined(args).c_str(), trimmed(r.err).c_str()));
  }
  // Until this succeeds the index is untouched. If someone else pushed to the branch since the
  // clone, git rejects the push as not a fast-forward, and the publish has to be run again from a
  // new clone.
  Capture pushed = git({"-C", work.dir, "push", "--quiet", "origin", "HEAD"});
  if (pushed.status != 0)
    throw Dep_error(strf("could not push to the index %s — do you have publish rights?\n%s", remote.c_str(),
                         trimmed(pushed.err).c_str()));
}

}  // namespace zorv::Deps
