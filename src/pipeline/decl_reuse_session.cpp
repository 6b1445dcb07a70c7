// Reuse sessions: while a unit is compiled under a reuse key, the equations of definitions
// unchanged since the unit's last successful compilation are blanked out of its text (they
// reach the elaborator as stubs), and after typing the stubs get back the bindings recorded
// then, moved to their new lines. Whatever could make the result differ from a full
// compilation refuses the reuse, and the caller compiles the unit again from scratch.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/qname.h"
#include "elaborator/elaborator.h"
#include "pipeline/decl_reuse.h"
#include "pipeline/middle_end.h"
#include "support/strf.h"

namespace zorv::Decl_reuse {

namespace {

// Carries typed bindings from one successful compilation of a unit to the next. open_compile fills
// the single slot and attaches the earlier record if its Prelude matches; blanked_view then
// chooses, file by file, the declarations to keep, and keeps_impl answers the elaborator from
// those choices. finish swaps the stubs for recorded bindings, restores the recorded order and
// stores a new record, while abandon just empties the slot. A doubt found in finish is thrown as
// Reuse_refusal and becomes an empty result, which asks for a fresh compilation. The slot, records
// and counters live in one static state.
struct Kept_binding {
  std::string name;
  std::optional<CoreType> type;
  CoreTerm rhs;
  ReusableDecl decl;  // as it was when recorded
};

using Prelude_stamp = std::shared_ptr<const std::vector<BindingGroup>>;
using Site_key = std::pair<std::string, std::string>;  // (file, key)

// What one successful compilation leaves for the next. It is held through a pointer to const, so a
// session can go on reading it after the table of records has dropped or replaced it.
struct Reuse_record {
  // Compared by address, not by content. Holding the pointer keeps the groups alive, so their
  // address cannot be taken by another Prelude.
  Prelude_stamp stamp;
  std::vector<std::pair<std::string, std::string>> interfaces;  // (file, digest)
  std::vector<std::pair<bool, std::vector<Sym>>> order;          // (recursive, names) per group
  std::map<Site_key, Kept_binding> kept;
};

struct File_view {
  ReuseTable table;
  std::vector<std::string> selected;        // in table order
  std::unordered_set<std::string> chosen;  // the same keys, for lookups
};

struct Reuse_compile {
  std::string key;
  Prelude_stamp stamp;
  Decl_parser parse;
  Source_reader read;
  std::shared_ptr<const Reuse_record> previous;
  // Empty until the first blanked_view of the session asks; the verdict then serves all its files.
  std::optional<bool> valid;
  // Filled by blanked_view, even for files where nothing is kept: finish finds there the positions
  // and digests it records.
  OrderedMap<std::string, File_view> views;
};

struct Session_state {
  bool trace = [] {
    const char* v = std::getenv("ZORV_PHASES");
    return v && std::string(v) == "1";
  }();
  std::optional<Reuse_compile> slot;
  std::unordered_map<std::string, std::shared_ptr<const Reuse_record>> records;  // never iterated
  int64_t restored_total = 0;
  int64_t builds = 0;
  int64_t refusals = 0;
  bool last_build = false;
};

Session_state& reuse_session() {
  static Session_state s;
  return s;
}

// The elaborator asks about every implementation it meets; the answer comes from the slot.
[[maybe_unused]] const bool reuse_keep_hook_installed = (Elaborator::set_kept_impl_predicate(keeps_impl), true);

// Keys may hold a NUL byte (implementations): written whole.
void reuse_trace(const std::string& line) {
  if (!reuse_session().trace) return;
  const std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

std::string reuse_base_name(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// Thrown by the restoring steps and caught in finish, so it does not leave this code.
struct Reuse_refusal {
  std::string reason;
};

// Whether the previous record's interfaces all still hold; decided once per compilation.
bool record_valid(Reuse_compile& c, const std::string& file, const ReuseTable& table) {
  if (c.valid) return *c.valid;
  bool ok = c.previous != nullptr;
  if (ok)
    for (const auto& [f, digest] : c.previous->interfaces) {
      // The table of the file at hand is already built; the others are read again and go through
      // the memo of table_of. A file that can no longer be read makes the record invalid.
      if (f == file) {
        ok = digest == table.digest;
      } else {
        auto text = c.read(f);
        ok = text && table_of(c.parse, f, *text).digest == digest;
      }
      if (!ok) break;
    }
  c.valid = ok;
  // Without a record there is nothing to invalidate: the first compilation stays silent.
  if (!ok && c.previous) reuse_trace("[reuse] " + reuse_base_name(file) + " : interface changée, compile entier");
  return ok;
}

// Under any number of lambdas, a stub or kept placeholder of NAME.
bool is_stub_of(const CoreTerm& rhs, const std::string& name) {
  CoreTerm t = rhs;
  while (auto* lam = std::get_if<Kind::Lam>(&t->kind)) t = lam->body;
  // The hole must carry the binding's own name, so an ordinary hole, or a stub of another
  // definition, does not match.
  auto* hole = std::get_if<Kind::Hole>(&t->kind);
  if (!hole) return false;
  if (auto* s = std::get_if<Holes::Stub>(&hole->what)) return s->text == name;
  if (auto* k = std::get_if<Holes::Kept>(&hole->what)) return k->text == name;
  return false;
}

struct Decl_site {
  std::string file;
  std::string key;
  const File_view* view;
  const ReusableDecl* decl;
};

// Both ends are included: a span's stop may equal the stop of its declaration, and reanchor has to
// accept that position.
bool offset_within(int64_t o, int64_t lo, int64_t hi) { return lo <= o && o <= hi; }

// The reusable declaration a binding comes from, when its right-hand side lies in one.
std::optional<Decl_site> declaration_of(const Reuse_compile& c, const std::string& name, const CoreTerm& rhs) {
  const std::string file = rhs->span.file.str();
  const File_view* view = c.views.find(file);
  if (!view) return std::nullopt;
  // Definitions are found by their bare name. The bindings of implementations have no such key and
  // are found by the offset where their right-hand side starts, which must be that of the
  // implementation.
  std::string key = Qname::bare_of(name);
  if (!view->table.reusable.contains(key)) {
    const std::string* k = view->table.impl_offsets.find(rhs->span.start.offset);
    if (!k) return std::nullopt;
    key = *k;
  }
  const ReusableDecl* d = view->table.reusable.find(key);
  if (!d) return std::nullopt;
  const int64_t o = rhs->span.start.offset;
  // The name alone is not enough: the right-hand side must also start within the signature or the
  // equations, otherwise the binding comes from elsewhere.
  const bool in_anchor = offset_within(o, d->anchor.start.offset, d->anchor.stop.offset);
  if (!in_anchor && !offset_within(o, d->start.offset, d->stop.offset)) return std::nullopt;
  if (rhs->span.start.line == 0) return std::nullopt;
  return Decl_site{file, key, view, d};
}

bool is_selected(const File_view& v, const std::string& key) { return v.chosen.count(key) > 0; }

// The recorded right-hand side moved from the recorded declaration R to the current one D.
CoreTerm reanchor(const CoreTerm& rhs, const ReusableDecl& r, const ReusableDecl& d, const std::string& file) {
  auto move = [&](const Position& p) {
    Position out = p;
    const int64_t o = p.offset;
    if (offset_within(o, r.anchor.start.offset, r.anchor.stop.offset)) {
      out.offset += d.anchor.start.offset - r.anchor.start.offset;
      out.line += d.anchor.start.line - r.anchor.start.line;
    } else if (offset_within(o, r.start.offset, r.stop.offset)) {
      out.offset += d.start.offset - r.start.offset;
      out.line += d.start.line - r.start.line;
    } else {
      // Outside both parts there is no known shift, and a guess would leave a wrong position in
      // the result.
      throw Reuse_refusal{strf("position hors de sa déclaration (%lld, signature %lld-%lld, équations %lld-%lld)",
                               static_cast<long long>(o), static_cast<long long>(r.anchor.start.offset),
                               static_cast<long long>(r.anchor.stop.offset), static_cast<long long>(r.start.offset),
                               static_cast<long long>(r.stop.offset))};
    }
    return out;
  };
  return Core::map_spans(
      [&](const Span& s) {
        // Spans without a real position have nothing to move.
        if (s.start.line == 0) return s;
        if (s.file.str() != file) throw Reuse_refusal{"position d'un autre fichier"};
        Span out = s;
        out.stop = move(s.stop);
        out.start = move(s.start);
        return out;
      },
      rhs);
}

// Every name is bound before its use by an earlier group. A group's own names count as bound
// inside it whatever its flag: implementation dictionaries refer to themselves through their
// default methods from groups not marked recursive, and moving whole groups cannot break that.
bool binds_before_use(const std::vector<BindingGroup>& groups) {
  // Names that no group binds, such as those of the Prelude, are outside this check. With `f`
  // using `g`, the order `f`, `g` in separate groups fails and `g`, `f` passes.
  std::set<Sym> all, bound;
  for (const auto& g : groups)
    for (const auto& b : g.bindings) all.insert(b.name);
  for (const auto& g : groups) {
    for (const auto& b : g.bindings) bound.insert(b.name);
    for (const auto& b : g.bindings)
      for (const Sym& v : Middle_end::free_vars(b.rhs))
        if (all.count(v) && !bound.count(v)) return false;
  }
  return true;
}

// Called once the groups are complete. Bindings that were restored are recorded again with their
// new positions, so the next compilation moves them from this text and not from an older one.
void record_finished(Session_state& st, const Reuse_compile& c, const std::vector<BindingGroup>& groups) {
  auto rec = std::make_shared<Reuse_record>();
  rec->stamp = c.stamp;
  for (const auto& g : groups) {
    std::vector<Sym> names;
    for (const auto& b : g.bindings) {
      names.push_back(b.name);
      // A stub still here has no body worth keeping; its name goes into the order all the same.
      if (is_stub_of(b.rhs, b.name.str())) continue;
      if (auto site = declaration_of(c, b.name.str(), b.rhs)) {
        // One binding is held per file and key: a later one for the same key replaces the earlier,
        // and restore_stubs checks the name for that reason.
        rec->kept.insert_or_assign(Site_key{site->file, site->key},
                                   Kept_binding{b.name.str(), b.type, b.rhs, *site->decl});
        continue;
      }
      if (!st.trace) continue;
      const File_view* view = c.views.find(b.rhs->span.file.str());
      const ReusableDecl* d = view ? view->table.reusable.find(Qname::bare_of(b.name.view())) : nullptr;
      if (d)
        reuse_trace(strf("[reuse] %s : liaison hors de sa déclaration (octet %lld ; signature %lld-%lld, équations "
                         "%lld-%lld)",
                         b.name.str().c_str(), static_cast<long long>(b.rhs->span.start.offset),
                         static_cast<long long>(d->anchor.start.offset), static_cast<long long>(d->anchor.stop.offset),
                         static_cast<long long>(d->start.offset), static_cast<long long>(d->stop.offset)));
    }
    // The order lists all bindings, kept or not, because in_recorded_order rebuilds the complete
    // list from it.
    rec->order.emplace_back(g.recursive, std::move(names));
  }
  for (const auto& [file, view] : c.views) rec->interfaces.emplace_back(file, view.table.digest);
  // At most 32 keys are held. A new key that finds the table full empties it, while a key already
  // present is just overwritten.
  if (!st.records.count(c.key) && st.records.size() >= 32) st.records.clear();
  st.records[c.key] = std::move(rec);
}

// Works on a copy of the groups and counts the bindings it puts back in RESTORED, which finish
// compares with the number of declarations selected.
std::vector<BindingGroup> restore_stubs(const Reuse_compile& c, const std::vector<BindingGroup>& own, int& restored) {
  std::vector<BindingGroup> groups = own;
  for (auto& g : groups)
    for (auto& b : g.bindings) {
      const std::string name = b.name.str();
      if (!is_stub_of(b.rhs, name)) continue;
      auto site = declaration_of(c, name, b.rhs);
      // A stub that no selected declaration accounts for was not made by the reuse, so it stays as
      // it is.
      if (!site || !is_selected(*site->view, site->key)) continue;
      if (!c.previous) throw Reuse_refusal{"définition blanchie sans record"};
      auto it = c.previous->kept.find(Site_key{site->file, site->key});
      // The key found may belong to a binding of another name, whose body must not be put under
      // this one.
      if (it == c.previous->kept.end() || it->second.name != name)
        throw Reuse_refusal{"liaison gardée introuvable : " + name};
      ++restored;
      b.type = it->second.type;
      b.rhs = reanchor(it->second.rhs, it->second.decl, *site->decl, site->file);
    }
  return groups;
}

// The restored groups in the order the previous compilation recorded.
std::vector<BindingGroup> in_recorded_order(const Reuse_compile& c, const std::vector<BindingGroup>& groups) {
  if (!c.previous) throw Reuse_refusal{"sans record"};
  // Points into GROUPS, which must outlive the map; the bindings are copied into the result below.
  std::map<Sym, const CoreBinding*> by_name;
  for (const auto& g : groups)
    for (const auto& b : g.bindings) by_name.emplace(b.name, &b);
  size_t recorded = 0;
  for (const auto& [rec, names] : c.previous->order) recorded += names.size();
  const std::string stale = "les liaisons de l'étage ne sont plus celles de l'ordre enregistré";
  // The count catches bindings added since the record, which the loop over recorded names would
  // drop silently: 5 recorded and 6 present is a refusal. The lookup below catches the ones that
  // vanished.
  if (recorded != by_name.size()) throw Reuse_refusal{stale};
  std::vector<BindingGroup> out;
  for (const auto& [rec, names] : c.previous->order) {
    BindingGroup g;
    g.recursive = rec;
    for (const Sym& n : names) {
      auto it = by_name.find(n);
      if (it == by_name.end()) throw Reuse_refusal{stale};
      g.bindings.push_back(*it->second);
    }
    out.push_back(std::move(g));
  }
  // An edited definition may use a name that the recorded order binds later: with `f` before `g`,
  // an `f` that now calls `g` is refused.
  if (!binds_before_use(out)) throw Reuse_refusal{"l'ordre enregistré ne lie plus chaque nom avant son usage"};
  return out;
}

}  // namespace

std::optional<std::string> blanked_view(const std::string& file, const std::string& text) {
  auto& st = reuse_session();
  if (!st.slot) return std::nullopt;
  Reuse_compile& c = *st.slot;
  // The table is built from the full text, before blanking, so the recorded texts and positions
  // are those of the real source.
  ReuseTable table = table_of(c.parse, file, text);
  std::vector<std::string> selected;
  if (record_valid(c, file, table))
    for (const auto& [key, cur] : table.reusable) {
      // A declaration can be reusable and still have no recorded binding, for instance when it is
      // new under this name; it is then compiled normally.
      auto it = c.previous->kept.find(Site_key{file, key});
      if (it == c.previous->kept.end()) {
        reuse_trace("[reuse]   " + key + " : pas de liaison gardée");
        continue;
      }
      const ReusableDecl& was = it->second.decl;
      const char* reason = nullptr;
      // The text covers the equations or the whole implementation. A definition's signature is not
      // compared here: its text is part of the interface digest that record_valid has already
      // checked.
      if (was.text != cur.text) reason = "équations modifiées";
      else if (was.start.col != cur.start.col || was.anchor.start.col != cur.anchor.start.col)
        reason = "colonne changée";
      if (reason) {
        reuse_trace("[reuse]   " + key + " : " + reason);
        continue;
      }
      selected.push_back(key);
    }
  std::vector<std::pair<int64_t, int64_t>> ranges;
  // Implementations are selected but not blanked: their text stays, and keeps_impl tells the
  // elaborator to keep them.
  for (const auto& key : selected)
    if (const ReusableDecl* d = table.reusable.find(key); d && d->definition)
      ranges.emplace_back(d->start.offset, d->stop.offset);
  // Both sizes are read before the table and the list are moved into the view.
  const size_t offered = table.reusable.size();
  const size_t kept = selected.size();
  std::unordered_set<std::string> chosen(selected.begin(), selected.end());
  // Stored before the early return, since record_finished needs the view even when nothing was
  // kept.
  c.views.set(file, File_view{std::move(table), std::move(selected), std::move(chosen)});
  if (kept == 0) return std::nullopt;
  reuse_trace(strf("[reuse] %s : %zu déclaration(s) gardée(s) sur %zu réemployables",
                   reuse_base_name(file).c_str(), kept, offered));
  return blank_ranges(text, ranges);
}

// Depends on blanked_view having run for the file in this session; before that, or with no
// session, the answer is no. The span may start at the `pub` wrapper or inside it.
bool keeps_impl(const Span& span) {
  auto& st = reuse_session();
  if (!st.slot) return false;
  const File_view* v = st.slot->views.find(span.file.str());
  if (!v) return false;
  const std::string* key = v->table.impl_offsets.find(span.start.offset);
  return key && is_selected(*v, *key);
}

void open_compile(bool fresh, const std::string& key, const std::shared_ptr<const std::vector<BindingGroup>>& stamp,
                  Decl_parser parse, Source_reader read) {
  auto& st = reuse_session();
  // Cleared before the switch is read, so a build without reuse does not report the result of an
  // earlier one.
  st.last_build = false;
  const char* off = std::getenv("ZORV_NO_DECL_REUSE");
  if (off && std::string(off) == "1") {
    st.slot.reset();
    return;
  }
  // Tests may put the elaborator's registries back to their start-up state.
  Elaborator::set_kept_impl_predicate(keeps_impl);
  Reuse_compile c;
  c.key = key;
  c.stamp = stamp;
  c.parse = std::move(parse);
  c.read = std::move(read);
  // FRESH skips the old record but still opens a session, so the full compilation that follows a
  // refusal records its result. A null stamp matches no record.
  if (!fresh && stamp)
    if (auto it = st.records.find(key); it != st.records.end() && it->second->stamp == stamp) c.previous = it->second;
  st.slot = std::move(c);
}

std::optional<Finished> finish(const std::vector<BindingGroup>& own_groups) {
  auto& st = reuse_session();
  if (!st.slot) return Finished{own_groups, 0};
  const Reuse_compile c = std::move(*st.slot);
  // The slot is emptied before the work starts, so no session stays open whichever way this
  // returns.
  st.slot.reset();
  try {
    int restored = 0;
    std::vector<BindingGroup> groups = restore_stubs(c, own_groups, restored);
    size_t selected = 0;
    for (const auto& [file, view] : c.views) selected += view.selected.size();
    // Each selected declaration must get back exactly one binding. With 3 selected and 2 restored,
    // one definition would be lost, so the build is refused; the search below just names the
    // missing keys for the trace.
    if (selected != size_t(restored)) {
      std::string missing;
      for (const auto& [file, view] : c.views)
        for (const auto& key : view.selected) {
          bool covered = false;
          for (const auto& g : groups)
            for (const auto& b : g.bindings)
              if (!is_stub_of(b.rhs, b.name.str())) {
                auto site = declaration_of(c, b.name.str(), b.rhs);
                covered = covered || (site && site->file == file && site->key == key);
              }
          if (!covered) missing += (missing.empty() ? "" : ", ") + key;
        }
      throw Reuse_refusal{strf("%zu définition(s) blanchie(s), %d liaison(s) remise(s) — sans liaison : %s", selected,
                               restored, missing.c_str())};
    }
    // Stubs mention none of the names their equations use, so the order computed with them can be
    // wrong once the bodies are back. When nothing was restored, the groups keep their own order.
    if (restored > 0) groups = in_recorded_order(c, groups);
    // Comes after the checks that can refuse, so a refused attempt leaves the previous record in
    // place.
    record_finished(st, c, groups);
    if (restored > 0) {
      st.restored_total += restored;
      ++st.builds;
      st.last_build = true;
    }
    return Finished{std::move(groups), restored};
  } catch (const Reuse_refusal& r) {
    ++st.refusals;
    reuse_trace("[reuse] REFUS : " + r.reason + " — compile entier");
    return std::nullopt;
  }
}

void abandon() { reuse_session().slot.reset(); }

bool reused_last_build() { return reuse_session().last_build; }

std::pair<int64_t, int64_t> stats() { return {reuse_session().restored_total, reuse_session().builds}; }

int64_t refusal_stats() { return reuse_session().refusals; }

void reset_sessions() {
  auto& st = reuse_session();
  const bool trace = st.trace;
  // Building a new state reads ZORV_PHASES again, so the trace setting in force is saved before
  // and put back after.
  st = Session_state{};
  st.trace = trace;
}

}  // namespace zorv::Decl_reuse
