// Test subjects, the run's settings, owners of source lines, the reading of stubs, holes and
// unbound names, and the explanation texts of items that could not run.
// diag-keys: T0001 pending_hole blocked_hole pending_hole_in blocked_hole_in pending_stub blocked_stub.
// diag-keys: T0001 blocked_stub_here blocked_stub_via rejected_stub pending_clause_typo blocked_clause_typo.
// diag-keys: T0001 pending_misplaced_eqn blocked_misplaced_eqn pending_misplaced_eqn_in blocked_misplaced_eqn_in.
// diag-keys: T0001 definition_bypassed pending_unbound pending_unknown blocked_unbound no_reference.
// diag-keys: T0001 trial_compile_error budget_time_hint budget_steps_hint.
#include "spec_tests/spec_blocking.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <set>

#include "analysis/analysis.h"
#include "errors/render.h"
#include "lexer/lexer.h"
#include "lexer/line_kind.h"
#include "pipeline/degraded.h"
#include "pipeline/pipeline.h"
#include "support/ascii.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Spec_uses {

// Puts the texts of a property into one tuple under a lambda for each binder, so that probe_uses
// can read the names from a single expression. A binder n below "10" with proposition "even n"
// gives "\n -> (10, even n)".
std::string probe_of_property(const SpecProperty& p) {
  std::vector<std::string> texts;
  for (const PropertyBinder& b : p.binders)
    std::visit(overloaded{[](const std::monostate&) {}, [&](const Spec_block::Below& x) { texts.push_back(x.hi); },
                          [&](const Spec_block::Range& x) {
                            texts.push_back(x.lo);
                            texts.push_back(x.hi);
                          }},
               b.range);
  if (p.guard) texts.push_back(*p.guard);
  std::visit(overloaded{[&](const Spec_block::Equiv& e) {
                          texts.push_back(e.lhs);
                          texts.push_back(e.rhs);
                        },
                        [&](const Spec_block::Holds& h) { texts.push_back(h.prop); }},
             p.shape);
  std::string body = "(";
  bool first = true;
  for (const std::string& t : texts) {
    // A blank text would leave an empty place between commas; with nothing but blanks the body is
    // "()".
    if (Ascii::trim(t).empty()) continue;
    body += (first ? "" : ", ") + t;
    first = false;
  }
  body += ")";
  // Each lambda is put in front of the last, so walking backwards leaves the first binder
  // outermost. All the texts end up under all the binders, which keeps bound variables from
  // counting as free names.
  for (auto it = p.binders.rbegin(); it != p.binders.rend(); ++it) body = "\\" + it->name + " -> " + body;
  return body;
}

std::string probe_of_example(const SpecExample& e) {
  // A bare example has no right side to read, so only lhs goes in.
  const std::string body = e.bare ? "(" + e.lhs + ")" : "((" + e.lhs + "), (" + e.rhs + "))";
  return "__sonde = " + e.scope.prefix + body;
}

std::string probe_of_do(const std::vector<std::string>& lines, const std::string& scope) {
  std::string body = "do";
  // The four blanks set the lines deeper than the definition at column 0 and keep their
  // indentation relative to each other.
  for (const std::string& l : lines) body += "\n    " + l;
  return "__sonde = " + scope + body;
}

// A property carries its own scope, while a do block takes the scope of the test.
std::string probe_of_test(const Spec_block::SpecTest& t) {
  return std::visit(
      overloaded{[&](const Spec_block::Property& p) {
                   return "__sonde = " + p.property.scope.prefix + "(" + probe_of_property(p.property) + ")";
                 },
                 [&](const Spec_block::Do& d) { return probe_of_do(d.block.lines, t.scope.prefix); }},
      t.body);
}

// Gathers names from two readings of the probe: the analysis gives names used in definitions and
// free names, and the token list adds operators. The two are independent, so operators are still
// found when the analysis yields nothing. The set makes the result sorted and free of duplicates.
std::vector<std::string> probe_uses(const Syntax_def& syntax, const std::string& probe) {
  std::set<std::string> out;
  if (std::optional<Analysis::Value_uses> uses = Analysis::value_uses(syntax, probe)) {
    for (const auto& [def, names] : uses->per_definition) out.insert(names.begin(), names.end());
    out.insert(uses->free.begin(), uses->free.end());
  }
  const LexResult lexed = Lexer::lex(syntax, "<sonde>", probe);
  if (lexed.tokens)
    for (const Token& t : *lexed.tokens)
      if (const auto* op = std::get_if<TokenKind::Op>(&t.kind.v); op && op->text.view() != "=")
        out.insert(op->text.str());  // the probe's own "=" defines it, it uses nothing
  return {out.begin(), out.end()};
}

}  // namespace zorv::Spec_uses

namespace zorv::Spec_blocking {

namespace Detail {
// The run's two settings, process-wide.
struct Run_settings {
  bool run_scope = false;
  std::vector<std::string> targets;
};
// One object for the whole process, built on first use. The two cells below hand out references
// into it, so a write through them changes what run_scope and gesture_targets return from then on.
Run_settings& settings() {
  static Run_settings s;
  return s;
}
bool& run_scope_cell() { return settings().run_scope; }
std::vector<std::string>& targets_cell() { return settings().targets; }
}  // namespace Detail

bool run_scope() { return Detail::settings().run_scope; }
const std::vector<std::string>& gesture_targets() { return Detail::settings().targets; }

TestSubject subject_fn(const std::string& fn) {
  TestSubject s;
  s.fn = fn;
  return s;
}
// Takes the subject by value and gives it back, as with_owners and with_reach do, so the calls can
// be nested round subject_fn to fill in one subject.
TestSubject with_oracle(const std::string& oracle, TestSubject s) {
  s.oracle = oracle;
  return s;
}
TestSubject with_owners(const std::string& file, Owner_resolver owners, TestSubject s) {
  s.file = file;
  s.owner_of = std::move(owners);
  return s;
}
TestSubject with_reach(Reach_fn reach, TestSubject s) {
  s.reach = std::move(reach);
  return s;
}
// The probe is read only for a test without a function name; a named one leaves uses empty.
// stub_stays_pending turns to uses only when it has neither targets nor a function name.
TestSubject named_test_subject(const Syntax_def& syntax, const Spec_block::SpecTest& t) {
  if (!t.fn.empty()) return subject_fn(t.fn);
  TestSubject s;
  s.uses = Spec_uses::probe_uses(syntax, Spec_uses::probe_of_test(t));
  return s;
}

// ---- owners

namespace {
// The dot and the quote belong to a word, so "M.f'" is read as one name.
bool ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'' ||
         c == '.';
}
// A digit, quote or dot cannot begin a name, and neither can a blank, so an indented line names no
// owner in site_of.
bool starts_name(std::string_view s) {
  return !s.empty() && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z') || s[0] == '_');
}
std::string_view leading_word(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && ident_byte(s[n])) ++n;
  return s.substr(0, n);
}
}  // namespace

// Shortens a declaration line for use in a message: tabs become spaces, runs of spaces shrink to
// one, and a closing " where" goes. "instance  Show T where" gives "instance Show T".
std::string construct_title(std::string_view line) {
  std::string t;
  t.reserve(48);
  for (char c : Ascii::trim(line)) {
    if (c == '\t') c = ' ';
    if (c == ' ' && !t.empty() && t.back() == ' ') continue;
    t += c;
  }
  t = std::string(Ascii::trim(t));
  if (t.size() > 6 && t.compare(t.size() - 6, 6, " where") == 0) t = std::string(Ascii::trim(t.substr(0, t.size() - 6)));
  // 53 bytes and the three bytes of the ellipsis make 56, the longest title let through whole.
  if (t.size() > 56) return t.substr(0, 53) + "\xE2\x80\xA6";
  return t;
}

// Reads the owner from the first word of an unindented line. "f x = 1" and "private f x = 1" both
// give the name f, while a line that opens with a reserved word gives a title and no name.
// read_stub relies on this split to choose its wording.
std::optional<Site> site_of(std::string_view line) {
  if (!starts_name(line)) return std::nullopt;
  const std::string_view word = leading_word(line);
  // Tested before the reserved words, so that a modifier leads on to the name behind it even if it
  // is itself reserved.
  if (word == "private" || word == "export" || word == "once" || word == "pub") {
    const std::string_view rest = Ascii::trim(line.substr(word.size()));
    if (!starts_name(rest)) return std::nullopt;
    return Site{std::string(leading_word(rest)), ""};
  }
  const auto& keywords = Line_kind::reserved_words();
  if (std::find(keywords.begin(), keywords.end(), word) != keywords.end()) return Site{"", construct_title(line)};
  return Site{std::string(word), ""};
}

// Lines count from 1 and come out in ascending order, which owner_lookup needs for its early stop.
std::vector<std::pair<int32_t, Site>> toplevel_owners(std::string_view text) {
  std::vector<std::pair<int32_t, Site>> out;
  int32_t n = 0;
  for (std::string_view line : Spec_claim_text::split_lines(text)) {
    ++n;
    if (std::optional<Site> s = site_of(line)) out.emplace_back(n, std::move(*s));
  }
  return out;
}

Site owner_lookup(const std::vector<std::pair<int32_t, Site>>& sites, int32_t line) {
  Site found;
  for (const auto& [n, s] : sites) {
    if (n > line) break;
    found = s;
  }
  return found;
}

Owner_resolver owner_resolver(const std::string& file, const std::string& text) {
  Pipeline::note_misplaced(file);
  // Shared by all copies of the returned function, so the lines of a file are read once, on the
  // first question about it. The function also holds its own copies of file and text and can
  // outlive the arguments.
  auto table = std::make_shared<std::map<std::string, std::vector<std::pair<int32_t, Site>>>>();
  return [file, text, table](const std::string& f, int32_t line) {
    auto it = table->find(f);
    if (it == table->end()) {
      // The file under test is read from the text given here, and only other files from the
      // renderer's registered sources. A file without a source is stored as an empty list and so
      // is not looked up again.
      std::optional<std::string> src = f == file ? std::optional<std::string>(text) : errors::Render::source_text(f);
      it = table->emplace(f, src ? toplevel_owners(*src) : std::vector<std::pair<int32_t, Site>>{}).first;
    }
    return owner_lookup(it->second, line);
  };
}

// ---- readings

std::string_view scope_str(Scope s) { return s == Scope::Definition ? "definition" : "item"; }

namespace {

std::string_view last_segment(std::string_view n) {
  const size_t dot = n.rfind('.');
  return dot == std::string_view::npos ? n : n.substr(dot + 1);
}

// Compares by same_decl, so a bare name in the list also matches a qualified one.
bool in_list(std::string_view name, const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& m) { return same_decl(name, m); });
}

// Looser than same_decl: only the last segments have to agree, so "A.f" touches a test of "B.f". A
// blank function name is touched by nothing.
bool touches_fn(const TestSubject& s, const std::vector<std::string>& names) {
  const std::string_view fn = Ascii::trim(s.fn);
  if (fn.empty()) return false;
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return n == fn || last_segment(n) == last_segment(fn); });
}

// Something must follow the dot: with oracle "Ref", "Ref.f" belongs to it but "Ref." does not.
bool oracle_name(const TestSubject& s, std::string_view name) {
  if (s.oracle.empty()) return false;
  const std::string prefix = s.oracle + ".";
  return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix;
}

// A template from the catalog comes before the built-in text. Both are filled from the same slots,
// so a built-in text can use only the slot names its caller passes.
std::string message(const errors::Catalog& catalog, const std::string& key, const Slots& slots,
                    std::string_view builtin) {
  std::optional<std::string> t = errors::Catalog::lookup_template(catalog, "T0001", key, errors::DetailLevel::Full);
  return errors::Catalog::interpolate(t ? *t : std::string(builtin), slots);
}

constexpr std::string_view not_implemented = "{name}: not implemented yet";
constexpr std::string_view hole_remains = "a \xE2\x80\x9C?\xE2\x80\x9D hole remains in {name}";

// Puts only the inner quotes between names, because the templates supply the outer pair: a and b
// become a”, “b inside “{name}”.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "\xE2\x80\x9D, \xE2\x80\x9C" : "") + names[i];
  return out;
}

std::string base_name(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

}  // namespace

// A bare name matches any qualification of itself, but two qualified names must be equal: "f"
// matches "M.f", and "A.f" does not match "B.f".
bool same_decl(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const bool a_bare = a.find('.') == std::string_view::npos, b_bare = b.find('.') == std::string_view::npos;
  return last_segment(a) == last_segment(b) && (a_bare || b_bare);
}

// Decides whether a stub makes a test wait or fail. Outside run scope the test waits. Inside it,
// one stub that is a target, or that lies outside what reach gives for the targets, is enough to
// keep it waiting. An empty list of stubs gives false there, so the test counts as blocked.
bool stub_stays_pending(const TestSubject& subject, const std::vector<std::string>& stubs) {
  if (!run_scope()) return true;
  std::vector<std::string> targets = gesture_targets();
  // Without explicit targets the tested function is the target.
  if (targets.empty() && !Ascii::trim(subject.fn).empty()) targets.emplace_back(Ascii::trim(subject.fn));
  // With no target at all, the test waits only for stubs it uses itself.
  if (targets.empty())
    return std::any_of(stubs.begin(), stubs.end(), [&](const std::string& s) { return in_list(s, subject.uses); });
  std::optional<std::vector<std::string>> reached;
  for (const std::string& s : stubs) {
    if (in_list(s, targets)) return true;
    // Worked out at most once, and only when some stub is not a target. Without a reach function
    // the list stays empty, so such a stub counts as pending.
    if (!reached) {
      reached.emplace();
      if (subject.reach)
        for (Sym n : subject.reach([&](Sym x) { return in_list(x.view(), targets); })) reached->push_back(n.str());
    }
    if (!in_list(s, *reached)) return true;
  }
  return false;
}

// Turns an undefined-declaration diagnostic into a reading, going from the least known case to the
// plainest. First come holes without an owner, then holes inside one, then named stubs: rejected,
// with a mistyped clause, with a misplaced equation, and last simply unwritten. The first case
// that fits wins, so their order decides which message the user sees.
StubReading read_stub(const errors::Catalog& catalog, const TestSubject& subject, const Diagnostic& d) {
  if (d.code != "E0100" || d.key != "undefined_declaration") return Not_a_stub{};
  const std::string name = Diagnostic::slot(d.slots, "name").value_or("?");
  const std::string stub_file = d.primary.span.file.str();
  const Site owner = subject.owner_of ? subject.owner_of(stub_file, d.primary.span.start.line) : Site{};
  // A hole has no name of its own and borrows that of the top-level definition around it. Under a
  // title-only owner this stays empty and the next case takes it.
  const std::string who = name == "?" ? owner.name : name;
  if (who.empty() || who == "?") {
    // There is no name to test, so the answer depends on run scope alone.
    const bool pending = stub_stays_pending(subject, {});
    const std::string m = message(catalog, pending ? "pending_hole" : "blocked_hole", {{"name", name}}, not_implemented);
    if (pending) return Pending_stub{Scope::Item, m};
    return Blocked_stub{m};
  }
  if (name == "?") {
    const bool pending = stub_stays_pending(subject, {who});
    const std::string m = message(catalog, pending ? "pending_hole_in" : "blocked_hole_in", {{"name", who}}, hole_remains);
    if (pending) return Pending_stub{Scope::Item, m};
    return Blocked_stub{m};
  }
  const bool pending = stub_stays_pending(subject, {who});
  // The whole definition waits when the stub is the tested function, only this item when it is
  // another one.
  const Scope scope = touches_fn(subject, {who}) ? Scope::Definition : Scope::Item;
  auto reading = [&](const std::string& key, Slots slots) -> StubReading {
    slots.insert(slots.begin(), {"name", who});
    const std::string m = message(catalog, key, slots, not_implemented);
    if (pending) return Pending_stub{scope, m};
    return Blocked_stub{m};
  };
  // Comes before the pending and blocked readings, because a definition that was written and
  // turned down is reported with its own diagnostics whether or not the stub would be pending. An
  // empty list counts as no rejection.
  if (std::optional<std::vector<Diagnostic>> rejected = Pipeline::rejection_of(who); rejected && !rejected->empty())
    return Rejected_stub{scope, message(catalog, "rejected_stub", {{"name", who}}, not_implemented), *rejected};
  if (std::optional<std::string> written = Pipeline::clause_typo_of(who))
    return reading(pending ? "pending_clause_typo" : "blocked_clause_typo", {{"written", *written}});
  if (std::optional<int32_t> line = misplaced_eqn_line(stub_file, who)) {
    // The file is named only when the equation lies outside the subject's file; a subject without
    // a file takes the shorter message. The "_in" key and the file slot must go together, since
    // only those templates are given a file.
    const bool elsewhere = !subject.file.empty() && subject.file != stub_file;
    Slots slots{{"line", std::to_string(*line)}};
    if (elsewhere) slots.emplace_back("file", base_name(stub_file));
    return reading(std::string(pending ? "pending_misplaced_eqn" : "blocked_misplaced_eqn") + (elsewhere ? "_in" : ""),
                   slots);
  }
  if (pending) return reading("pending_stub", {});
  const std::string f(Ascii::trim(subject.fn));
  // True when the line the diagnostic points at belongs to the tested function. In a test of f, a
  // stub g reported inside f gives the "here" message, inside a helper h the one that goes via h,
  // and with no known owner the plain one.
  const bool used_here = !f.empty() && !owner.name.empty() && last_segment(f) == last_segment(owner.name);
  // A title comes before a name, as sites opened by a reserved word have only a title.
  const std::string via = !owner.title.empty() ? owner.title : (!owner.name.empty() && !used_here ? owner.name : "");
  if (used_here) return Blocked_stub{message(catalog, "blocked_stub_here", {{"name", who}, {"fn", f}}, not_implemented)};
  if (!via.empty()) return Blocked_stub{message(catalog, "blocked_stub_via", {{"name", who}, {"via", via}}, not_implemented)};
  return Blocked_stub{message(catalog, "blocked_stub", {{"name", who}}, not_implemented)};
}

// Blocked stubs and diagnostics that are no stub concern the item alone; the other two carry the
// scope read_stub found.
Scope scope_of_stub_reading(const StubReading& r) {
  return std::visit(overloaded{[](const Not_a_stub&) { return Scope::Item; },
                               [](const Pending_stub& p) { return p.scope; },
                               [](const Blocked_stub&) { return Scope::Item; },
                               [](const Rejected_stub& p) { return p.scope; }},
                    r);
}

// The set removes repeats and sorts, so a name reported several times appears once in a message.
std::vector<std::string> unbound_names(const std::vector<Diagnostic>& diagnostics) {
  std::set<std::string> out;
  for (const Diagnostic& d : diagnostics)
    if (d.key == "unbound_variable")
      if (auto n = Diagnostic::slot(d.slots, "name")) out.insert(*n);
  return {out.begin(), out.end()};
}

Unbound_class classify_unbound(const TestSubject& subject, const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> names = unbound_names(diagnostics);
  // Needed before all_of, which is true for an empty list and would report a missing reference
  // without any name.
  if (names.empty()) return Other{};
  // All the names must belong to the oracle. One name from elsewhere sends the whole list on to
  // the tests below, where the tested function among them means pending.
  if (std::all_of(names.begin(), names.end(), [&](const std::string& n) { return oracle_name(subject, n); }))
    return No_reference{std::move(names)};
  if (touches_fn(subject, names)) return Pending{std::move(names)};
  return Blocked{std::move(names)};
}

std::optional<int32_t> misplaced_eqn_line(const std::string& file, const std::string& name) {
  // Qualification is ignored on both sides, and the first entry that matches gives the line.
  for (const auto& [n, line] : Pipeline::misplaced_of(file))
    if (last_segment(n) == last_segment(name)) return line;
  return std::nullopt;
}

// ---- messages

std::string bypassed_message(const errors::Catalog& catalog, const std::pair<std::string, std::string>& bypass) {
  return message(catalog, "definition_bypassed", {{"name", bypass.first}, {"winner", bypass.second}},
                 "{name}: this test does not run your definition ({winner} is used)");
}

std::string rejected_message(const errors::Catalog& catalog, const std::string& text,
                             const std::vector<Diagnostic>& diagnostics) {
  // Each diagnostic is rendered in full under the text, starting on a new line.
  std::string out = text;
  for (const Diagnostic& d : diagnostics) {
    out += "\n";
    out += errors::Render::render_to_string(catalog, d);
  }
  return out;
}

// Gives none for an empty list, so a caller can tell that no name is known; pending_text then uses
// a general sentence instead.
std::optional<std::string> pending_message(const errors::Catalog& catalog, const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  return message(catalog, "pending_unbound", {{"name", joined(names)}},
                 "\xE2\x80\x9C{name}\xE2\x80\x9D is not written yet \xE2\x80\x94 this test is waiting for it");
}

std::string pending_text(const errors::Catalog& catalog, const std::vector<std::string>& names) {
  if (std::optional<std::string> m = pending_message(catalog, names)) return *m;
  return message(catalog, "pending_unknown", {}, "waiting: this test uses code that is not written yet");
}

std::string blocked_unbound_text(const errors::Catalog& catalog, const std::vector<std::string>& names) {
  return message(catalog, "blocked_unbound", {{"name", joined(names)}},
                 "this test FAILED: it uses \xE2\x80\x9C{name}\xE2\x80\x9D, which is declared nowhere");
}

std::string no_reference_text(const errors::Catalog& catalog, const std::vector<std::string>& names) {
  return message(catalog, "no_reference", {{"name", joined(names)}},
                 "the reference does not provide \xE2\x80\x9C{name}\xE2\x80\x9D \xE2\x80\x94 this exercise cannot be "
                 "graded against it");
}

std::string trial_compile_text(const errors::Catalog& catalog) {
  return message(catalog, "trial_compile_error", {}, "a trial of this test does not compile");
}

// Suggests ten times the budget that ran out, written in the largest unit that divides it exactly:
// 2000 ms gives "20s", 6000 gives "1min" and 15 gives "150ms". A missing or unreadable budget_ms
// leaves "30s".
std::string timeout_hint(const errors::Catalog& catalog, const Diagnostic& limit, Limit_kind kind) {
  std::string suggest = "30s";
  if (std::optional<std::string> ms = Diagnostic::slot(limit.slots, "budget_ms")) {
    int64_t v = 0;
    const char* end = ms->data() + ms->size();
    auto [p, ec] = std::from_chars(ms->data(), end, v);
    if (ec == std::errc() && p == end && !ms->empty()) {
      const int64_t m = v * 10;
      // Minutes are tried first, because a multiple of 60000 is also one of 1000. The units are
      // among those budget_word accepts, so the suggestion can be written in a budget line as it
      // stands.
      if (m % 60000 == 0) suggest = std::to_string(m / 60000) + "min";
      else if (m % 1000 == 0) suggest = std::to_string(m / 1000) + "s";
      else suggest = std::to_string(m) + "ms";
    }
  }
  Slots slots{{"suggest", suggest}};
  // The limit's own slots follow the suggestion, so a hint template can use both.
  slots.insert(slots.end(), limit.slots.begin(), limit.slots.end());
  const Diagnostic hint = Diagnostic::make("T0001", kind == Limit_kind::time ? "budget_time_hint" : "budget_steps_hint",
                                           Severity::Error, Span::none, slots);
  return errors::Catalog::render_message(catalog, hint);
}

std::string timeout_message(const errors::Catalog& catalog, const Diagnostic& limit, Limit_kind kind) {
  // The hint goes below the rendered limit, so the reader sees what ran out before the larger
  // budget to try.
  return errors::Render::render_to_string(catalog, limit) + "\n" + timeout_hint(catalog, limit, kind);
}

}  // namespace zorv::Spec_blocking
