// Building worlds: the overlay of a reference on the modules it imports, reference and
// solution worlds, and the completion of modules from their sources on disk.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "common/span.h"
#include "pipeline/compile.h"
#include "pipeline/decl_reuse.h"
#include "pipeline/pipeline.h"
#include "sealed/world.h"

namespace zorv::World {

using namespace Surface;

namespace {

// An empty directory adds no slash, which would turn a relative path into an absolute one.
std::string join_dir(const std::string& dir, const std::string& rel) { return dir.empty() ? rel : dir + "/" + rel; }

// The newline to add before appending to a text, so that what follows starts on its own line.
// Empty text needs none.
std::string separator(std::string_view text) { return text.empty() || text.back() == '\n' ? "" : "\n"; }

// A linear search instead of a set, so the order of first appearance is kept.
template <typename T>
void push_unique(std::vector<T>& out, const T& v) {
  if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
}

// Value names of the extents, one per value declaration (repetitions kept).
std::vector<std::string> value_names_of(const std::vector<Extent>& ex) {
  std::vector<std::string> out;
  for (const Extent& e : ex)
    if (auto n = value_name(e.decl)) out.push_back(*n);
  return out;
}

// Each signature is bounded by its extent's stop. The text must be the one the extents were
// computed from, since they hold plain offsets.
std::vector<std::pair<std::string, std::string>> signatures_of(std::string_view text, const std::vector<Extent>& ex) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Extent& e : ex)
    if (auto s = signature_text(text, e.decl, e.stop)) out.push_back(*s);
  return out;
}

// An imported module that may be overlaid. The extents are offsets into `text`, not views, so a
// Candidate can be moved into a vector. `values` keeps order and repeats, while `value_set`
// answers lookups.
struct Candidate {
  std::string module;
  std::string text;  // code text
  std::vector<Extent> extents;
  std::vector<std::string> values;
  std::unordered_set<std::string> value_set;
};

// Declarations that are not values themselves but may mention values by name, so taking values out
// of a module can leave them referring to nothing.
bool removable_kind(const SurfaceDecl& d) {
  const auto& desc = look_through(d)->desc;
  return std::holds_alternative<DImpl>(desc) || std::holds_alternative<DDerive>(desc);
}

}  // namespace

// Say the reference imports A, which defines f and g, and itself defines f and h. A collides
// through f, loses both its values and receives the reference's f and h. The result is one file
// for A, qualified names A.f and A.h, and h listed as unowned because no colliding module defined
// it.
World overlay(const CompileEnv& env, const std::string& source_dir, const std::string& world_name,
              const std::string& module, const std::string& reference_text) {
  // 1. The reference.
  Parsed ref = parse(env, join_dir(source_dir, rel_of_module(module)), reference_text, true);
  // The reference was parsed with keep_spec, so these offsets index reference_text exactly as
  // passed. The pointers stored in `attributed` below point into this vector, which must stay
  // unchanged until the merge is done.
  const std::vector<Extent> ref_ex = extents(ref.text, ref.decls);
  const std::vector<std::string> ref_values = value_names_of(ref_ex);
  const std::unordered_set<std::string> ref_value_set(ref_values.begin(), ref_values.end());
  std::vector<std::pair<std::string, std::string>> ref_imports;  // (module, line)
  for (const Extent& e : ref_ex) {
    auto path = import_path(look_through(e.decl));
    auto line = import_line(ref.text, e.decl);
    if (path && line) ref_imports.emplace_back(*path, *line);
  }
  const auto ref_sigs = signatures_of(ref.text, ref_ex);
  std::vector<std::string> import_lines;
  for (const auto& [_, line] : ref_imports) import_lines.push_back(line);

  // 2. Candidates that collide.
  std::vector<Candidate> colliding;
  for (const auto& [path, _] : ref_imports) {
    // An import with no readable source cannot be overlaid and is passed over here, but it stays
    // in ref_imports and its line is still kept.
    auto source = Pipeline::read_module_source(env, join_dir(source_dir, rel_of_module(path)));
    if (!source) continue;
    Parsed p = parse(env, join_dir(source_dir, rel_of_module(path)), *source, false);
    Candidate c{path, p.text, extents(p.text, p.decls), {}, {}};
    c.values = value_names_of(c.extents);
    c.value_set.insert(c.values.begin(), c.values.end());
    bool collides = std::any_of(c.values.begin(), c.values.end(),
                                [&](const std::string& v) { return ref_value_set.count(v) > 0; });
    const std::string& imported = path;  // a lambda cannot capture a structured binding (clang 14)
    // A module the reference imports twice is taken once; otherwise it would be merged and written
    // twice.
    bool seen = std::any_of(colliding.begin(), colliding.end(), [&](const Candidate& o) { return o.module == imported; });
    if (collides && !seen) colliding.push_back(std::move(c));
  }
  World w;
  w.name = world_name;
  w.signatures = ref_sigs;
  w.publics = public_names(ref_ex);
  w.imports = import_lines;
  // With nothing to overlay, the reference text stands as the world's one module. A value with a
  // signature and an equation appears twice in ref_values, so `seen` keeps one qualified entry for
  // it.
  if (colliding.empty()) {
    w.files = {{rel_of_module(module), reference_text}};
    w.modules = {module};
    std::unordered_set<std::string> seen;
    for (const auto& v : ref_values)
      if (seen.insert(v).second) w.qualified.emplace_back(module + "." + v, v);
    return w;
  }
  // When two colliding modules define the same name, the one imported first by the reference owns
  // it.
  auto owner_of = [&](const std::string& name) -> std::optional<size_t> {
    for (size_t i = 0; i < colliding.size(); ++i)
      if (colliding[i].value_set.count(name)) return i;
    return std::nullopt;
  };

  // 3. Attribution walk.
  std::vector<std::pair<size_t, const Extent*>> attributed;
  // Values without an owner follow the owned value before them, and those ahead of the first owned
  // value wait for it. With f owned by A and g by B, the order a, f, b, g, c puts a, f and b in A,
  // and g and c in B. Helpers thus land beside the values they are written next to, in source
  // order.
  std::optional<size_t> current;
  std::vector<const Extent*> waiting;
  for (const Extent& e : ref_ex) {
    if (!is_value(e.decl)) continue;
    auto name = value_name(e.decl);
    std::optional<size_t> owner = name ? owner_of(*name) : std::nullopt;
    if (owner) {
      for (const Extent* x : waiting) attributed.emplace_back(*owner, x);
      waiting.clear();
      attributed.emplace_back(*owner, &e);
      current = owner;
    } else if (current) {
      attributed.emplace_back(*current, &e);
    } else {
      waiting.push_back(&e);
    }
  }
  if (current)
    for (const Extent* x : waiting) attributed.emplace_back(*current, x);

  // 5. Local import closures, memoised for this call.
  std::map<std::string, std::vector<std::string>> closures;
  // Lists the modules p reaches through its imports, read from the sources under source_dir.
  // `chain` holds the modules being expanded: one met again contributes nothing, which ends the
  // recursion on an import cycle. It is a std::function because the lambda has to call itself.
  std::function<std::vector<std::string>(const std::string&, std::vector<std::string>&)> closure =
      [&](const std::string& p, std::vector<std::string>& chain) -> std::vector<std::string> {
    if (auto hit = closures.find(p); hit != closures.end()) return hit->second;
    if (std::find(chain.begin(), chain.end(), p) != chain.end()) return {};
    std::vector<std::string> direct;
    if (auto src = Pipeline::read_module_source(env, join_dir(source_dir, rel_of_module(p)))) {
      Parsed parsed = parse(env, join_dir(source_dir, rel_of_module(p)), *src, false);
      // Imports without a readable source under source_dir are left out of the closure.
      for (const SurfaceDecl& d : parsed.decls)
        if (auto q = import_path(look_through(d)))
          if (Pipeline::read_module_source(env, join_dir(source_dir, rel_of_module(*q)))) direct.push_back(*q);
    }
    std::vector<std::string> out;
    chain.push_back(p);
    for (const auto& q : direct) {
      push_unique(out, q);
      for (const auto& r : closure(q, chain)) push_unique(out, r);
    }
    chain.pop_back();
    closures[p] = out;
    return out;
  };
  auto is_colliding = [&](const std::string& p) {
    return std::any_of(colliding.begin(), colliding.end(), [&](const Candidate& c) { return c.module == p; });
  };
  auto ref_imports_module = [&](const std::string& p) {
    return std::any_of(ref_imports.begin(), ref_imports.end(), [&](const auto& i) { return i.first == p; });
  };

  // 4. Merged texts.
  std::vector<std::string> unowned;
  // ref_values keeps repeats, so an unowned value with a signature and an equation is listed
  // twice.
  for (const auto& v : ref_values)
    if (!owner_of(v)) unowned.push_back(v);
  for (size_t mi = 0; mi < colliding.size(); ++mi) {
    const Candidate& m = colliding[mi];
    std::vector<const Extent*> mine;
    for (const auto& [o, e] : attributed)
      if (o == mi) mine.push_back(e);
    std::vector<std::string> names;
    for (const Extent* e : mine)
      if (auto n = value_name(e->decl)) names.push_back(*n);
    const std::unordered_set<std::string> name_set(names.begin(), names.end());
    // Values the module had and the reference does not supply to it. After the merge the module no
    // longer defines them.
    std::unordered_set<std::string> others;
    for (const auto& v : m.values)
      if (!name_set.count(v)) others.insert(v);
    std::vector<bool> removed(m.extents.size(), false);
    // Decides what the module loses. All its values go. An import stays if its module is being
    // overlaid too or the reference imports it. An impl or derive goes when it mentions a value in
    // `others`, because that name would be undefined. Other declarations, such as types, stay.
    for (size_t i = 0; i < m.extents.size(); ++i) {
      const SurfaceDecl& d = m.extents[i].decl;
      if (is_value(d)) {
        removed[i] = true;
      } else if (auto p = import_path(look_through(d))) {
        removed[i] = !is_colliding(*p) && !ref_imports_module(*p);
      } else if (removable_kind(d)) {
        auto words = mentioned(env, slice(m.text, m.extents[i].start, m.extents[i].stop));
        removed[i] = std::any_of(words.begin(), words.end(), [&](const std::string& x) { return others.count(x) > 0; });
      }
    }
    // Looks at kept imports, so it must run after the loop that fills `removed`.
    auto has_import = [&](const std::string& p) {
      for (size_t i = 0; i < m.extents.size(); ++i)
        if (!removed[i] && import_path(look_through(m.extents[i].decl)) == std::optional<std::string>(p)) return true;
      return false;
    };
    std::vector<std::string> extra;
    // Carries over the reference's imports that the moved values may need. One that already
    // reaches this module is skipped, since adding it would close a cycle: if B imports A, giving
    // A an import of B makes A import itself through B.
    for (const auto& [p, line] : ref_imports) {
      if (p == m.module || is_colliding(p) || has_import(p)) continue;
      std::vector<std::string> chain;
      auto reach = closure(p, chain);
      if (std::find(reach.begin(), reach.end(), m.module) != reach.end()) continue;
      extra.push_back(line);
    }
    // Pieces: the head, then the kept extents; the last header or import piece takes the
    // extra imports after it.
    std::vector<std::pair<std::string, bool>> pieces;
    // The head is whatever precedes the first declaration, or the whole text when there are none.
    // It is flagged so that index 0 is a valid place for the extra imports even in a module with
    // no header and no imports.
    pieces.emplace_back(m.extents.empty() ? m.text : slice(m.text, 0, m.extents.front().start), true);
    for (size_t i = 0; i < m.extents.size(); ++i) {
      if (removed[i]) continue;
      const auto& desc = look_through(m.extents[i].decl)->desc;
      bool flag = std::holds_alternative<DModule>(desc) || std::holds_alternative<DImport>(desc);
      pieces.emplace_back(slice(m.text, m.extents[i].start, m.extents[i].stop), flag);
    }
    // Extra imports go after the last header or import, ahead of the declarations that follow it.
    // The piece is closed with a newline first, so the first added line does not run into its
    // text.
    size_t last_flagged = 0;
    for (size_t i = 0; i < pieces.size(); ++i)
      if (pieces[i].second) last_flagged = i;
    {
      std::string& piece = pieces[last_flagged].first;
      piece += separator(piece);
      for (const auto& line : extra) piece += line + "\n";
    }
    std::string body;
    for (const auto& [text, _] : pieces) body += text;
    std::string additions;
    // The moved declarations are copied from the reference text as written, comments included.
    // Each is closed with a newline so the next one starts on its own line.
    for (const Extent* e : mine) {
      std::string x = slice(ref.text, e->start, e->stop);
      additions += x + separator(x);
    }
    w.files.emplace_back(rel_of_module(m.module), body + separator(body) + "\n" + additions);
    w.modules.push_back(m.module);
    std::unordered_set<std::string> seen;
    for (const auto& n : names)
      if (seen.insert(n).second) w.qualified.emplace_back(m.module + "." + n, n);
  }
  w.unowned = unowned;
  return w;
}

// Section starts are moved back to the start of the header's line. Text before the first header
// goes into no section. The sections are cut from the parsed text, so spec blocks are already out
// of them.
std::vector<std::pair<std::string, std::string>> sections(const CompileEnv& env, const std::string& file,
                                                          const std::string& default_module, const std::string& text) {
  Parsed p = parse(env, file, text, false);
  std::vector<std::pair<std::string, int64_t>> heads;
  for (const SurfaceDecl& d : p.decls) {
    const auto* m = std::get_if<DModule>(&d->desc);
    if (!m || d->span.start.offset < 0) continue;
    std::string name;
    for (size_t i = 0; i < m->path.size(); ++i) name += (i ? "." : "") + m->path[i];
    heads.emplace_back(name, line_start(p.text, d->span.start.offset));
  }
  std::stable_sort(heads.begin(), heads.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  if (heads.empty()) return {{default_module, p.text}};
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i < heads.size(); ++i) {
    int64_t stop = i + 1 < heads.size() ? heads[i + 1].second : static_cast<int64_t>(p.text.size());
    out.emplace_back(heads[i].first, slice(p.text, heads[i].second, stop));
  }
  return out;
}

// Appends missing type declarations from the module's file on disk, then scans the completed text
// for names, signatures and imports. A module with no file on disk is used as given.
World complete(const CompileEnv& env, const std::string& source_dir, const std::string& world_name,
               const std::vector<std::pair<std::string, std::string>>& modules, bool keep_spec) {
  World w;
  w.name = world_name;
  for (const auto& [module, text] : modules) {
    const std::string file = join_dir(source_dir, rel_of_module(module));
    Parsed p = parse(env, file, text, keep_spec);
    std::string completed = p.text;
    if (auto source = Pipeline::read_module_source(env, file)) {
      // Types are matched by name: one the given text declares itself wins over the one on disk.
      // The rest are copied in the order they have on disk.
      Parsed s = parse(env, file, *source, false);
      std::set<std::string> have;
      for (const SurfaceDecl& d : p.decls)
        if (auto t = type_name(d)) have.insert(*t);
      std::vector<std::string> slices;
      for (const Extent& e : extents(s.text, s.decls))
        if (auto t = type_name(e.decl); t && !have.count(*t)) slices.push_back(slice(s.text, e.start, e.stop));
      if (!slices.empty()) {
        completed = p.text + separator(p.text) + "\n";
        for (size_t i = 0; i < slices.size(); ++i) completed += (i ? "\n" : "") + slices[i];
      }
    }
    w.files.emplace_back(rel_of_module(module), completed);
    w.modules.push_back(module);
    // A text without declarations still counts as a file and a module, but adds no names,
    // signatures or imports.
    if (p.decls.empty()) continue;
    // Parsed again because the appended types are not among the first declarations. keep_spec
    // leaves the text unchanged, so the extents index `completed` directly.
    Parsed c = parse(env, file, completed, true);
    const auto ex = extents(completed, c.decls);
    std::unordered_set<std::string> seen;
    for (const auto& v : value_names_of(ex))
      if (seen.insert(v).second) w.qualified.emplace_back(module + "." + v, v);
    for (const auto& s : signatures_of(completed, ex)) w.signatures.push_back(s);
    for (const Extent& e : ex)
      if (auto line = import_line(completed, e.decl)) w.imports.push_back(*line);
    for (const auto& n : public_names(ex)) w.publics.push_back(n);
  }
  return w;
}

// The prefix is cut from the paths kept, so "exported/A/B.zorv" becomes "A/B.zorv", which
// module_of_rel then turns into "A.B".
Bundle under(std::string_view prefix, const Bundle& files) {
  Bundle out;
  for (const auto& [path, text] : files)
    if (path.starts_with(prefix)) out.emplace_back(path.substr(prefix.size()), text);
  return out;
}

World of_reference(const CompileEnv& env, const std::string& unit_path, const std::string& world_name,
                   const Reference_source& source) {
  const std::string dir = Unit_path::source_dir(unit_path);
  if (const auto* bundle = std::get_if<Bundle>(&source)) {
    std::vector<std::pair<std::string, std::string>> modules;
    for (const auto& [rel, text] : under("exported/", *bundle)) modules.emplace_back(module_of_rel(rel), text);
    World w = complete(env, dir, world_name, modules, false);
    // Given files join the file list after the modules are completed, so they are not listed as
    // modules and their values are not qualified.
    for (auto& f : under("given/", *bundle)) w.files.push_back(std::move(f));
    return w;
  }
  const std::string& text = std::get<std::string>(source);
  auto secs = sections(env, join_dir(dir, rel_of_module(world_name)), world_name, text);
  // A text with no header gets the world's name from sections, so it is overlaid just like a
  // single section of that name. Several sections, or one under another name, are taken as whole
  // modules and completed instead.
  if (secs.size() == 1 && secs[0].first == world_name) return overlay(env, dir, world_name, world_name, secs[0].second);
  return complete(env, dir, world_name, secs, true);
}

// The world has the module Solution whatever name the student's header gives, so the header must
// not remain in the text. Each blanked range is the header's extent, which runs up to the next
// declaration and so also covers comments in between.
World of_solution(const CompileEnv& env, const std::string& unit_path, const std::string& world_name,
                  const std::string& text) {
  Parsed p = parse(env, unit_path, text, false);
  std::vector<std::pair<int64_t, int64_t>> headers;
  for (const Extent& e : extents(p.text, p.decls))
    if (std::holds_alternative<DModule>(e.decl->desc)) headers.emplace_back(e.start, e.stop);
  const std::string blanked = Decl_reuse::blank_ranges(p.text, headers);
  // Spec blocks were taken out by the parse above, so keep_spec here just keeps the blanked text
  // as it is.
  return complete(env, Unit_path::source_dir(unit_path), world_name, {{"Solution", blanked}}, true);
}

// Fields come in a fixed order and lists in stored order, so equal worlds give equal text. A file
// without a final newline gets one, which keeps the end marker on its own line. Qualified names
// print as "A.f=f".
std::string dump(const World& w) {
  std::string out = "name: " + w.name + "\n";
  for (const auto& [path, text] : w.files) out += "file " + path + ":\n" + text + (separator(text)) + "--- end of " + path + "\n";
  auto list = [&](const char* field, const std::vector<std::string>& xs) {
    out += field;
    out += ":";
    for (const auto& x : xs) out += " " + x;
    out += "\n";
  };
  list("modules", w.modules);
  out += "qualified:";
  for (const auto& [q, v] : w.qualified) out += " " + q + "=" + v;
  out += "\n";
  for (const auto& [n, s] : w.signatures) out += "signature " + n + ": " + s + "\n";
  list("publics", w.publics);
  list("unowned", w.unowned);
  for (const auto& i : w.imports) out += "import: " + i + "\n";
  return out;
}

}  // namespace zorv::World
