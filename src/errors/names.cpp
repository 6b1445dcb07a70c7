// The four name families (type variables, rows, undecided containers, scopes) and the
// bookkeeping that keeps them consistent within one diagnostic.
#include "errors/names.h"

#include <algorithm>

namespace zorv {

namespace {

bool contains(const std::vector<std::string>& v, std::string_view x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

bool is_taken(const Names& s, std::string_view name) { return s.taken_index.count(std::string(name)) > 0; }

// The pointer leads into s.assigned, and the next give_name may move that storage, so callers copy
// the name at once.
const std::string* assigned_name(const Names& s, std::string_view placeholder) {
  auto it = s.assigned_index.find(std::string(placeholder));
  return it == s.assigned_index.end() ? nullptr : &s.assigned[it->second].second;
}

// The placeholder must not have a name yet: emplace would keep the old index while a second pair
// was appended. The size is read before the append because it is the new pair's position.
void give_name(Names& s, std::string_view placeholder, const std::string& name) {
  s.assigned_index.emplace(std::string(placeholder), s.assigned.size());
  s.assigned.emplace_back(std::string(placeholder), name);
  s.taken_index.insert(name);
}

// The i-th name of a family of letters, numbered after the first round.
std::string cycled(std::string_view letters, int i) {
  // With "fghk", indexes 0 to 3 give f, g, h, k; index 4 gives "f1" and index 5 "g1".
  int k = static_cast<int>(letters.size());
  std::string r(1, letters[static_cast<size_t>(i % k)]);
  if (i >= k) r += std::to_string(i / k);
  return r;
}

// The draw must advance its counter on each call, or a taken name would be drawn forever.
template <typename Draw>
std::string draw_free(const Names& s, Draw draw) {
  while (true) {
    std::string n = draw();
    if (!is_taken(s, n)) return n;
  }
}

// Names a placeholder through a family other than the default one.
template <typename Next>
std::string name_in_family(Names& s, std::string_view placeholder,
                           std::vector<std::string> Names::*members, Next next) {
  if (!Names::is_sentinel(placeholder)) return std::string(placeholder);
  auto& list = s.*members;
  // Recorded before the check for an existing name, so a placeholder that name() has already
  // served keeps that name yet is still listed in this family.
  if (!contains(list, placeholder)) list.insert(list.begin(), std::string(placeholder));
  if (const std::string* n = assigned_name(s, placeholder)) return *n;
  std::string n = next(s);
  give_name(s, placeholder, n);
  return n;
}

}  // namespace

Rc<Names> Names::create(std::vector<std::string> reserved) {
  Rc<Names> s = make_rc<Names>();
  s->reserved = std::move(reserved);
  // Filled from the stored list, because the parameter has already been moved from.
  s->taken_index.insert(s->reserved.begin(), s->reserved.end());
  return s;
}

bool Names::is_sentinel(std::string_view name) { return !name.empty() && name[0] == '?'; }

bool Names::is_row_sentinel(std::string_view name) {
  return name.size() >= 2 && name[0] == '?' && (name[1] == 'e' || name[1] == 'g');
}

std::string Names::letter_of_index(int i) { return cycled("abcdefghijklmnopqrstuvwxyz", i); }

std::string Names::next_ty(Names& s) {
  return draw_free(s, [&] { return letter_of_index(s.type_counter++); });
}

std::string Names::next_row(Names& s) {
  // Rows start at e1. The type family reaches "e1" as well, at index 30; the shared taken index
  // keeps the two from giving out the same name.
  return draw_free(s, [&] { return "e" + std::to_string(++s.row_counter); });
}

std::string Names::next_con(Names& s) {
  return draw_free(s, [&] { return cycled("fghk", s.container_counter++); });
}

std::string Names::next_scope(Names& s) {
  return draw_free(s, [&] { return cycled("stu", s.scope_counter++); });
}

// The first call fixes the name and later calls return it, so the order of first use decides who
// gets "a". Container and scope placeholders should go through their own functions first, or they
// receive a type letter here.
std::string Names::name(Names& s, std::string_view placeholder) {
  if (!is_sentinel(placeholder)) return std::string(placeholder);
  if (const std::string* n = assigned_name(s, placeholder)) return *n;
  std::string n = is_row_sentinel(placeholder) ? next_row(s) : next_ty(s);
  give_name(s, placeholder, n);
  return n;
}

std::string Names::name_container(Names& s, std::string_view placeholder) {
  return name_in_family(s, placeholder, &Names::container_placeholders, next_con);
}

std::string Names::name_scope(Names& s, std::string_view placeholder) {
  return name_in_family(s, placeholder, &Names::scope_placeholders, next_scope);
}

// Collisions are settled one name at a time: if "?1" is called "a" and "a" and "b" are reserved,
// it first becomes "b" and then "c". A true result means that text printed earlier may still show
// a replaced name.
bool Names::reserve(Names& s, const std::vector<std::string>& names) {
  bool replaced = false;
  for (const std::string& r : names) {
    if (contains(s.reserved, r)) continue;
    s.reserved.insert(s.reserved.begin(), r);
    s.taken_index.insert(r);
    // Names are changed in place, so the positions held in assigned_index stay correct.
    for (auto& [ph, n] : s.assigned) {
      if (n != r) continue;
      // r is reserved now, so the draw moves past it.
      if (is_row_sentinel(ph))
        n = next_row(s);
      else if (contains(s.container_placeholders, ph))
        n = next_con(s);
      else if (contains(s.scope_placeholders, ph))
        n = next_scope(s);
      else
        n = next_ty(s);
      s.taken_index.insert(n);  // r stays taken: it is reserved now
      replaced = true;
    }
  }
  return replaced;
}

std::vector<std::string> Names::containers(const Names& s) {
  std::vector<std::string> r;
  // The list is newest first, so walking it backwards gives the order of first naming.
  for (auto it = s.container_placeholders.rbegin(); it != s.container_placeholders.rend(); ++it)
    if (const std::string* n = assigned_name(s, *it)) r.push_back(*n);
  return r;
}

std::vector<std::pair<std::string, std::string>> Names::assigned_pairs(const Names& s) {
  return s.assigned;
}

std::vector<std::string> Names::taken(const Names& s) {
  std::vector<std::string> r = s.reserved;
  for (const auto& [ph, n] : assigned_pairs(s)) r.push_back(n);
  return r;
}

Names::Namer Names::fresh_namer(std::vector<std::string> reserved) { return Namer{std::move(reserved), 0}; }

std::string Names::next(Namer& n) {
  while (true) {
    // The counter moves past reserved names too: with "a" reserved, successive calls give b, c, d.
    std::string name = letter_of_index(n.counter++);
    if (!contains(n.reserved, name)) return name;
  }
}

}  // namespace zorv
