// The import-context cache: chains of compiled contexts for test units' imports, validated by
// content, re-based when only an imported module's implementation changed.
#include "pipeline/import_context.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "common/content_memo.h"
#include "support/ascii.h"
#include "support/strf.h"

namespace zorv::Import_context {

namespace {

using Cache_value = std::variant<Link, Failed_link>;

// Failures count towards this bound too, since links and failed links share one map and one
// recency list.
constexpr size_t ic_capacity = 64;
// The test comes before an insertion and uses a strict comparison, so the memo can reach 257
// entries before it is emptied as a whole.
constexpr size_t ic_interface_memo_bound = 256;

// The `cache` map and `recency` have to name the same keys: ic_store adds to both and touch evicts
// from both. The `labels` map is not trimmed with them, so a label may name a key that has been
// evicted; ic_valid_link finds nothing for it and link goes on to build.
struct Ic_state {
  std::unordered_map<std::string, Cache_value> cache;
  std::vector<std::string> recency;                     // most recently used first
  std::unordered_map<std::string, std::string> labels;  // label digest -> cache key
  std::unordered_map<std::string, std::string> interfaces;  // source digest -> interface digest
  bool trace = [] {
    const char* v = std::getenv("ZORV_PHASES");
    return v && std::string(v) == "1";
  }();
};

Ic_state& ic_state() {
  static Ic_state s;
  return s;
}

void ic_trace(const std::string& line) {
  if (!ic_state().trace) return;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::string ic_base_name(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The separator keeps the boundaries between items in the digested text, so {"ab", "c"} and {"a",
// "bc"} give different keys. An empty item still leaves its separator, as in the first link's key,
// which starts with an empty predecessor key.
std::string ic_join_nul(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back('\0');
    out += items[i];
  }
  return out;
}

// The text on one line: blank lines dropped, the others trimmed and joined with spaces.
std::string ic_one_line(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  // The bound is inclusive because `from` may equal the size after a final newline; that pass sees
  // an empty line, which is dropped. Without a final newline, `nl` becomes the size and `from` one
  // more, which ends the loop.
  while (from <= text.size()) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line = Ascii::trim(std::string_view(text).substr(from, nl - from));
    if (!line.empty()) lines.emplace_back(line);
    from = nl + 1;
  }
  return std::string(Ascii::trim(join(lines, " ")));
}

// A key as the ABSENT line shows it: separators visible, at most 160 bytes, escaped.
std::string ic_shown_key(const std::string& key) {
  std::string shown;
  for (char c : key) {
    if (c == '\0') shown += " \xC2\xB7 ";
    else shown.push_back(c);
  }
  if (shown.size() > 160) {
    shown.resize(160);
    shown += "\xE2\x80\xA6";
  }
  const std::string q = quoted(shown);
  return q.substr(1, q.size() - 2);
}

// The table is indexed by the numeric value of `which`, so its order must follow that enumeration.
// The name enters both the key and the label of a link, which keeps chains of different profiles
// apart.
const char* ic_profile_name(const CompileEnv& env) {
  static const char* const names[] = {"beginner", "core", "intermediate", "effectful", "total", "full"};
  const Profile p = env.profile ? *env.profile : Profile::default_profile();
  return names[static_cast<int>(p.which)];
}

// The link's key: the cache key then each dependency's file and digest.
std::string ic_link_key(const std::string& cache_key, const Deps& deps) {
  std::vector<std::string> items{cache_key};
  for (const auto& [f, d] : deps) items.push_back(f + d);
  return Decl_reuse::md5_hex(ic_join_nul(items));
}

// Same shape as ic_link_key, but over interface digests instead of content digests. An edit that
// leaves a module's interface alone changes the link's key and not this one, and that difference
// is what lets link re-base the following links.
std::string ic_interface_key(const CompileEnv& env, const std::string& label, const Deps& deps) {
  std::vector<std::string> items{label};
  for (const auto& [f, d] : deps) items.push_back(f + std::string(1, '\0') + interface_digest(env, f));
  return Decl_reuse::md5_hex(ic_join_nul(items));
}

// A stored link still usable: built under this very environment, every loaded file unchanged.
Link ic_valid_link(const Env& env, const std::string& cache_key) {
  // A failed link counts as absent here, because only a built context can be re-based. The lookup
  // leaves the recency order as it was.
  auto& s = ic_state();
  auto it = s.cache.find(cache_key);
  if (it == s.cache.end()) return nullptr;
  const Link* l = std::get_if<Link>(&it->second);
  if (!l || (*l)->env != env || !deps_valid(*env, (*l)->dependencies)) return nullptr;
  return *l;
}

// The key goes to the front of the recency list right after the insertion, so an eviction set off
// by this entry falls on the oldest key and not on the new one.
void ic_store(const std::string& cache_key, Cache_value value) {
  ic_state().cache.insert_or_assign(cache_key, std::move(value));
  touch(cache_key);
}

}  // namespace

const std::vector<Diagnostic>& Lazy_diags::get() const {
  // Dropping the function once the value is there frees what it captured, which for a lazy link
  // includes an environment and a predecessor context. Nothing here locks, so a first call must
  // not run alongside another call on the same object.
  if (!value_) {
    value_ = compute_();
    compute_ = nullptr;
  }
  return *value_;
}

std::vector<Diagnostic> ChainContext::warnings() const {
  std::vector<Diagnostic> out;
  for (const auto& part : warning_parts) {
    const auto& ds = part->get();
    out.insert(out.end(), ds.begin(), ds.end());
  }
  return out;
}

bool off() {
  const char* v = std::getenv("ZORV_IMPORT_CTX");
  return v && std::string(v) == "0";
}

// Moves the key to the front, adding it if it is new, then evicts from the back. With 64 keys
// held, a 65th pushes out the one used longest ago, together with its cache entry.
void touch(const std::string& cache_key) {
  auto& s = ic_state();
  s.recency.erase(std::remove(s.recency.begin(), s.recency.end(), cache_key), s.recency.end());
  s.recency.insert(s.recency.begin(), cache_key);
  while (s.recency.size() > ic_capacity) {
    s.cache.erase(s.recency.back());
    s.recency.pop_back();
  }
}

// A source that cannot be read is digested as empty text, so a dependency check gets a value to
// compare instead of an error.
std::string digest_of(const CompileEnv& env, const std::string& file) {
  return Content_memo::md5(Pipeline::read_module_source(env, file).value_or(std::string()));
}

std::string interface_digest(const CompileEnv& env, const std::string& file) {
  const std::optional<std::string> source = Pipeline::read_module_source(env, file);
  if (!source) return Decl_reuse::md5_hex("");
  auto& memo = ic_state().interfaces;
  // The memo is keyed by content, so a file returning to an earlier text finds its digest again
  // without being parsed.
  const std::string content = Content_memo::md5(*source);
  if (auto it = memo.find(content); it != memo.end()) return it->second;
  std::string digest = Decl_reuse::interface_of(*source, Pipeline::parse_decls_only(env, file, *source));
  if (memo.size() > ic_interface_memo_bound) memo.clear();
  memo.emplace(content, digest);
  return digest;
}

bool deps_valid(const CompileEnv& env, const Deps& deps) {
  return std::all_of(deps.begin(), deps.end(), [&](const auto& d) { return digest_of(env, d.first) == d.second; });
}

// Keeps just the files this link added: if the predecessor loaded A and B and the build loaded A,
// B and C, only C is recorded. Changes in A or B reach this link through the predecessor's key
// instead.
Deps new_deps(const CompileEnv& env, const Pipeline::Context& pred, const std::vector<std::string>& loaded) {
  const std::vector<std::string> before = Pipeline::context_loaded_files(pred);
  Deps out;
  for (const auto& f : loaded)
    if (std::find(before.begin(), before.end(), f) == before.end()) out.emplace_back(f, digest_of(env, f));
  return out;
}

bool has_exposing(const CompileEnv& env, const std::string& file, const std::string& source) {
  for (const auto& d : Pipeline::parse_decls_only(env, file, source))
    if (const auto* imp = std::get_if<Surface::DImport>(&Decl_reuse::unwrap_pub(d)->desc); imp && imp->decl.exposing)
      return true;
  return false;
}

// Tests in the same order as the validity check in link and names the first cause found. The
// digests are taken afresh, so "?" remains for the case where no difference shows on this second
// look.
std::string why(const Env& env, const Env& entry_env, const Deps& deps) {
  if (env != entry_env) return "env \xE2\x89\xA0";
  for (const auto& [f, d] : deps)
    if (digest_of(*env, f) != d) return "chang\xC3\xA9 : " + ic_base_name(f);
  return "?";
}

// Only the extension of the unit's name survives: root "src" and unit "test/a.x" give
// "src/·chaine.x". Units with the same root and extension thus share a chain file, and with it
// their cached links.
std::string unit_file_of(const std::string& source_root, const std::string& unit_file) {
  const std::string base = ic_base_name(unit_file);
  const size_t dot = base.rfind('.');
  // The literal is split because a hex escape takes every hex digit that follows, and the "c" of
  // "chaine" would be read as part of it.
  const std::string name = "\xC2\xB7" "chaine" + (dot == std::string::npos ? std::string() : base.substr(dot));
  if (source_root.empty()) return name;
  return source_root.back() == '/' ? source_root + name : source_root + "/" + name;
}

Link_result build(const Env& env, const std::string& chain_file, const Pipeline::Context& pred,
                  const std::string& label, const std::string& text, const std::string& cache_key) {
  const std::string dir = Unit_path::source_dir(chain_file);
  ic_trace(strf("[chaine] BUILD %s : %s\n", dir.c_str(), ic_one_line(text).c_str()));
  // Pending warnings are set aside so that the second take_warnings yields those of this build
  // alone; they are put back afterwards, whether or not the build succeeded.
  const std::vector<Diagnostic> saved = Pipeline::take_warnings();
  Pipeline::Context_result built = Pipeline::elaborate_context(pred, label, *env, chain_file, text);
  std::vector<Diagnostic> produced = Pipeline::take_warnings();
  Pipeline::replay_warnings(saved);
  if (!built.ok()) {
    std::vector<std::string> shown;
    for (const auto& d : built.error())
      if (Pipeline::is_error(d))
        shown.push_back(strf("%s/%s %s:%d", d.code.c_str(), d.key.c_str(),
                             ic_base_name(d.primary.span.file.str()).c_str(), int(d.primary.span.start.line)));
    ic_trace(strf("[chaine] BUILD-\xC3\x89" "CHEC %s : %s\n", dir.c_str(), join(shown, " | ").c_str()));
    // The files behind a failure are recorded so that link can repeat the refusal without building
    // again until one of them changes.
    return Failed_link{new_deps(*env, pred, Pipeline::loaded_files_of_last()), env};
  }
  const Pipeline::Context context = built.value();
  auto l = std::make_shared<ChainLink>();
  l->dependencies = new_deps(*env, pred, Pipeline::context_loaded_files(context));
  if (Decl_reuse::reused_last_build()) {
    // Part of this build came from the reuse cache: its warnings are those of a plain build,
    // compiled only when someone asks for them.
    l->warnings = std::make_shared<const Lazy_diags>([env, chain_file, pred, text] {
      // This runs whenever the warnings are first asked for, possibly with other warnings pending,
      // so it sets those aside and restores them as build does. The captures are copies because
      // build has returned by then.
      const std::vector<Diagnostic> kept = Pipeline::take_warnings();
      (void)Pipeline::elaborate_context(pred, std::nullopt, *env, chain_file, text);
      std::vector<Diagnostic> out = Pipeline::take_warnings();
      Pipeline::replay_warnings(kept);
      return out;
    });
  } else {
    l->warnings = std::make_shared<const Lazy_diags>(std::move(produced));
  }
  l->context = context;
  l->env = env;
  l->interface_key = ic_interface_key(*env, label, l->dependencies);
  l->key = ic_link_key(cache_key, l->dependencies);
  // Kept so that a later re-basing can tell rebase_context which groups the context was built on.
  // The first link of a chain has no predecessor and leaves this empty.
  if (pred) l->base_groups = pred->groups;
  return Link(std::move(l));
}

// Take a unit importing A then B, and an edit to A that keeps its interface. A's entry is found
// but stale, so A is rebuilt with a new key and the same interface key. B's key then differs and
// misses the cache, but its label is unchanged, so the old link of B, whose own files are intact,
// is moved onto the new context of A instead of being compiled again.
Link_result link(const Env& env, const std::string& chain_file, const Pipeline::Context& pred,
                 const std::string& label, const std::string& text, const std::string& key) {
  auto& s = ic_state();
  const std::string cache_key = Decl_reuse::md5_hex(chain_file + std::string(1, '\0') + key);
  const std::string label_digest = Decl_reuse::md5_hex(label);
  // 1. the cache
  if (auto it = s.cache.find(cache_key); it != s.cache.end()) {
    if (const Link* l = std::get_if<Link>(&it->second)) {
      if ((*l)->env == env && deps_valid(*env, (*l)->dependencies)) {
        const Link hit = *l;
        touch(cache_key);
        return hit;
      }
      ic_trace(strf("[chaine] P\xC3\x89RIM\xC3\x89 (%s)\n", why((*l)->env, env, (*l)->dependencies).c_str()));
    } else {
      const Failed_link& f = std::get<Failed_link>(it->second);
      if (f.env == env && deps_valid(*env, f.dependencies)) {
        const Failed_link again = f;
        touch(cache_key);
        return again;
      }
      ic_trace(strf("[chaine] REFUS P\xC3\x89RIM\xC3\x89 (%s)\n", why(f.env, env, f.dependencies).c_str()));
    }
  } else {
    ic_trace(strf("[chaine] ABSENT %s \xC2\xAB %s \xC2\xBB\n", chain_file.c_str(), ic_shown_key(key).c_str()));
  }
  // 2. re-basing the link last built for this label onto the new predecessor
  if (pred)
    if (auto lt = s.labels.find(label_digest); lt != s.labels.end() && lt->second != cache_key)
      if (Link old = ic_valid_link(env, lt->second))
        if (Pipeline::Context moved = Pipeline::rebase_context(old->context, old->base_groups, pred)) {
          // The copy keeps the old dependencies, warnings and interface key. The last still holds
          // because the label is the same and the link's own files were just found unchanged; only
          // the key, the context and the base groups depend on the new predecessor.
          auto l = std::make_shared<ChainLink>(*old);
          l->key = ic_link_key(cache_key, old->dependencies);
          l->context = moved;
          l->base_groups = pred->groups;
          ic_trace(strf("[chaine] REBAS\xC3\x89 %s : %s\n", Unit_path::source_dir(chain_file).c_str(),
                        std::string(Ascii::trim(text)).c_str()));
          ic_store(cache_key, Link(l));
          s.labels.insert_or_assign(label_digest, cache_key);
          return Link(l);
        }
  // 3. building
  Link_result built = build(env, chain_file, pred, label, text, cache_key);
  if (const Link* l = std::get_if<Link>(&built)) {
    ic_store(cache_key, *l);
    s.labels.insert_or_assign(label_digest, cache_key);
  } else if (!std::get<Failed_link>(built).dependencies.empty()) {
    // A failure that loaded no new file is not kept: deps_valid accepts an empty list, so the
    // entry could not go stale under the same environment.
    ic_store(cache_key, built);
  }
  return built;
}

std::optional<ChainContext> for_file(const Env& given, const std::string& file, const std::string& source) {
  // 1. the environment chains are compiled in
  const CompileEnv& chained = Pipeline::chain_env(*given);
  // Links compare environments by pointer, so the shared pointer must be the one that owns the
  // chosen environment; wrapping a copy would make every stored link look stale.
  const Env env = &chained == given.get() ? given : given->reference_world->env;
  // 2-4. refusals
  if (off()) return std::nullopt;
  const auto groups = Pipeline::split_imports_each(*env, file, source);
  if (!groups) return std::nullopt;
  if (has_exposing(*env, file, source)) return std::nullopt;
  // 5. the chain file and the profile
  const std::vector<SurfaceDecl> decls = Pipeline::parse_decls_only(*env, file, source);
  const std::string chain_file = unit_file_of(Pipeline::source_root_of_decls(file, decls), file);
  const std::string profile = ic_profile_name(*env);
  // 6. one link per import
  ChainContext out;
  Pipeline::Context pred;
  std::string key_before, interface_before;
  Link last;
  for (const auto& [text, place] : *groups) {
    // The key follows the exact content of what came before, through the predecessor's key, while
    // the label follows only its interface. A change in an early import therefore alters the keys
    // of all later links, but their labels only if an interface changed.
    const std::string key = ic_join_nul({key_before, profile, text});
    const std::string label = ic_join_nul({interface_before, chain_file, profile, text});
    Link_result r = link(env, chain_file, pred, label, text + "\n", key);
    const Link* l = std::get_if<Link>(&r);
    // One failing import gives up the whole chain, though the links built before it stay cached
    // for other units.
    if (!l) return std::nullopt;
    last = *l;
    pred = last->context;
    key_before = last->key;
    interface_before = last->interface_key;
    // Each link adds one entry to both lists, so a warning part and an import place with the same
    // index belong to the same import.
    out.warning_parts.push_back(last->warnings);
    out.import_places.push_back(place);
  }
  // 7. a chain that loads the unit itself
  if (Pipeline::context_loads_file(pred, file)) {
    ic_trace(strf("[chaine] REFUS %s : la cha\xC3\xAEne charge le fichier lui-m\xC3\xAAme (cycle)\n",
                  ic_base_name(file).c_str()));
    return std::nullopt;
  }
  // 8.
  out.key = last->key;
  out.context = Pipeline::rehome_context(pred, decls);
  out.interface_key = last->interface_key;
  return out;
}

void reset() {
  // A fresh state would read ZORV_PHASES again and lose a choice made through set_trace, so the
  // flag is carried across.
  const bool trace = ic_state().trace;
  ic_state() = Ic_state{};
  ic_state().trace = trace;
}
void set_trace(bool on) { ic_state().trace = on; }
size_t cache_size() { return ic_state().cache.size(); }
// Tells only that an entry exists: it may be a failure or a stale link, and asking does not
// refresh its recency.
bool cached(const std::string& cache_key) { return ic_state().cache.count(cache_key) != 0; }
std::vector<std::string> recency() { return ic_state().recency; }

}  // namespace zorv::Import_context
