// Verdict lines and outcomes of examples, properties and harness blocks; the limits of tests;
// the progress channel.
#include "spec_tests/spec_verdicts.h"

#include <cmath>
#include <cstdio>

#include "errors/print.h"
#include "errors/render.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Spec_runner {

namespace SB = Spec_blocking;

namespace {

// State of the progress channel, shared by `emit`, `install_tick` and the hook guards. There is
// one for the whole process and no lock around it.
struct Progress_state {
  Progress_hook hook;
  // Stays true once set. Replacing the hook does not touch it, so the evaluator's end-of-run hook
  // is registered from here at most once.
  bool tick_installed = false;
};
Progress_state& progress_state() {
  // Built at the first call, so it is ready even for a caller that runs during static
  // initialisation.
  static Progress_state s;
  return s;
}

// Writes the text by its length and not as a format, so a percent sign in a name or value comes
// out as it is and a zero byte does not cut the line short.
void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Diagnostics go to standard error after what standard output already holds.
void diagnostics(const errors::Catalog& catalog, const std::vector<Diagnostic>& ds) {
  std::fflush(stdout);
  render_diagnostics(catalog, ds);
}

// Two printed lines: the word and the name, then the explanation indented by eight spaces. Only
// the first line of a longer explanation gets that indent, because the text is inserted as it is.
std::string line2(const char* word, const std::string& name, const std::string& explanation) {
  return strf("  %s  %s\n        %s\n", word, name.c_str(), explanation.c_str());
}

// Text form of diagnostics for outcomes, which carry their message instead of printing it. The
// separator goes only between two entries, so an empty list gives an empty text.
std::string rendered(const errors::Catalog& catalog, const std::vector<Diagnostic>& ds) {
  std::string text;
  for (size_t i = 0; i < ds.size(); ++i) {
    if (i) text += "\n";
    text += errors::Render::render_to_string(catalog, ds[i]);
  }
  return text;
}

// Time is the one wall kept apart. All other kinds become `other`, so a new wall kind falls there
// too unless it is added here.
SB::Limit_kind limit_of(Wall_kind w) { return w == Wall_kind::Time ? SB::Limit_kind::time : SB::Limit_kind::other; }

// An item with no function has no key. Returning nothing instead of "" keeps two unrelated items
// without an owner from being taken for items of the same definition.
std::optional<std::string> owner_key(const SB::TestSubject& item) {
  if (item.fn.empty()) return std::nullopt;
  return item.fn;
}

// Whether the reading concerns the item (true) or the definition it belongs to (false).
bool about_item(const SB::StubReading& r) {
  // Pending and rejected readings carry their own scope, the other two always count as the item's.
  // The answer decides in `print_stub_reading` whether the explanation may be shortened for the
  // next item of the same definition.
  return std::visit(overloaded{[](const SB::Not_a_stub&) { return true; },
                               [](const SB::Pending_stub& x) { return x.scope == SB::Scope::Item; },
                               [](const SB::Blocked_stub&) { return true; },
                               [](const SB::Rejected_stub& x) { return x.scope == SB::Scope::Item; }},
                    r);
}

// Only the name and the status are set. The remaining fields keep their defaults, and the callers
// add what their verdict has to offer.
TestOutcome base_outcome(const std::string& name, TestStatus status) {
  TestOutcome o;
  o.name = name;
  o.status = status;
  return o;
}

// `scope` is true when the message concerns the item itself and false when it concerns the
// definition the item belongs to, the same split that `about_item` makes.
TestOutcome with_message(TestOutcome o, std::string message, bool scope = true) {
  o.message = std::move(message);
  o.scope = scope;
  return o;
}

// Used by both the printed verdict and the outcome of a property, so the two build the same
// diagnostic from the same fields. Example verdicts name the first field `conn` and build theirs
// directly.
Diagnostic incomparable_diag(const Prop::Incomparable& x) {
  return Spec_equal::diagnostic(x.label, x.span, x.kind, x.inside);
}

}  // namespace

// Starts with no owner, so the first item reported with it cannot count as a repetition and gets
// its explanation in full.
Told new_told() { return {}; }

// Hands over the owner explained by the previous item and forgets it. The printers call this
// before looking at their verdict, so the memory reaches one item only: pending f, a pass, pending
// f again prints the explanation twice.
std::optional<std::string> take_told(Told& told) {
  std::optional<std::string> was = std::move(told.owner);
  // Moving from an optional leaves it engaged, with a moved-from string inside, so it has to be
  // emptied explicitly.
  told.owner.reset();
  return was;
}

// A named input reads "x = 3", one without a name just "3".
std::string render_input(const Input& input) {
  return input.first ? *input.first + " = " + input.second : input.second;
}

std::string render_inputs(const std::vector<Input>& inputs) {
  std::string text;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i) text += ", ";
    text += render_input(inputs[i]);
  }
  return text;
}

// Reports a failure that comes from a stub and returns its status, or returns nothing and prints
// nothing when the reading is not a stub, in which case the caller goes on with its own report.
// `previous` must be what `take_told` returned for this item, since `told.owner` is overwritten
// here.
std::optional<TestStatus> print_stub_reading(const errors::Catalog& catalog, Told& told,
                                             const std::optional<std::string>& previous, const SB::TestSubject& item,
                                             const std::string& name, const SB::StubReading& reading) {
  // Leaves before `told` is touched, so the owner stays cleared as `take_told` left it.
  if (std::holds_alternative<SB::Not_a_stub>(reading)) return std::nullopt;
  const bool pending = std::holds_alternative<SB::Pending_stub>(reading);
  const char* word = pending ? "PENDING" : "FAIL";
  // There is a key only when the reading is about the definition. An explanation that concerns one
  // item says nothing about its neighbours, so it is printed in full each time.
  const std::optional<std::string> key = about_item(reading) ? std::nullopt : owner_key(item);
  // Two absent keys do not match: without an owner there is nothing to repeat.
  const bool already = key && previous && *key == *previous;
  // Set before the short form returns, so a longer row stays short. With three pending items of f
  // in a row, the first prints the explanation and the second and third only their names.
  told.owner = key;
  const TestStatus status = pending ? TestStatus::pending : TestStatus::fail;
  // The short form also leaves out the diagnostics of a rejected stub, which were rendered with
  // the first item of the definition.
  if (already) {
    out(strf("  %s  %s\n", word, name.c_str()));
    return status;
  }
  std::string text;
  std::visit(overloaded{[](const SB::Not_a_stub&) {}, [&](const SB::Pending_stub& x) { text = x.message; },
                        [&](const SB::Blocked_stub& x) { text = x.message; },
                        [&](const SB::Rejected_stub& x) {
                          // The rejection goes to standard error while the text is being chosen,
                          // so it is written before the item's own line is printed below.
                          diagnostics(catalog, x.rejection);
                          text = x.message;
                        }},
             reading);
  out(line2(word, name, text));
  return status;
}

// Prints one example's verdict and returns the status to be counted. Only the runtime error case
// can set `told` again; after every other verdict the next item starts without a remembered owner.
TestStatus print_example_verdict(const errors::Catalog& catalog, Told& told, const SB::TestSubject& item,
                                 const std::string& name, const ExampleVerdict& verdict) {
  // Taken before the visit so that the branches that never look at it still clear it.
  const std::optional<std::string> previous = take_told(told);
  // Shared by three cases: no evaluation, a compile error, and a runtime error that is neither a
  // time-out nor a stub.
  const std::string could_not = strf("  FAIL  %s  (could not evaluate)\n", name.c_str());
  return std::visit(
      overloaded{
          [&](const Verdict::Pass&) {
            out(strf("  PASS  %s\n", name.c_str()));
            return TestStatus::pass;
          },
          [&](const Verdict::CouldNotEvaluate&) {
            out(could_not);
            return TestStatus::fail;
          },
          [&](const Verdict::Malformed&) {
            out(line2("FAIL", name, malformed_example_message(catalog)));
            return TestStatus::fail;
          },
          [&](const Verdict::Mismatch& m) {
            out(strf("  FAIL  %s\n        left = %s, right = %s\n", name.c_str(), m.left.c_str(), m.right.c_str()));
            return TestStatus::fail;
          },
          [&](const Verdict::Incomparable& x) {
            const Diagnostic d = Spec_equal::diagnostic(x.conn, x.span, x.kind, x.inside);
            diagnostics(catalog, {d});
            out(line2("FAIL", name, errors::Catalog::render_message(catalog, d)));
            return TestStatus::fail;
          },
          [&](const Verdict::CompileError& c) {
            diagnostics(catalog, c.diagnostics);
            out(could_not);
            return TestStatus::fail;
          },
          [&](const Verdict::RuntimeError& r) {
            const EvalOutcome o = eval_outcome(r.diagnostic);
            // The time-out is settled before the stub reading. In the other order, a diagnostic
            // about a limit would first be offered to `read_stub`.
            if (const auto* t = std::get_if<TimedOut>(&o)) {
              diagnostics(catalog, {r.diagnostic});
              out(line2("TIMED OUT", name, SB::timeout_hint(catalog, r.diagnostic, limit_of(t->wall))));
              return TestStatus::timed_out;
            }
            const SB::StubReading reading = SB::read_stub(catalog, item, r.diagnostic);
            // A value here means the stub has already been printed, so printing anything more
            // would report the item twice.
            if (auto s = print_stub_reading(catalog, told, previous, item, name, reading)) return *s;
            // Reached only for Not_a_stub: an ordinary runtime error, shown as a diagnostic and a
            // plain failure.
            diagnostics(catalog, {r.diagnostic});
            out(could_not);
            return TestStatus::fail;
          },
          [&](const Verdict::Bypassed& b) {
            // A bypassed item counts as untestable, not as a failure, and is printed as SKIP.
            out(line2("SKIP", name, SB::bypassed_message(catalog, {b.owner, b.winner})));
            return TestStatus::untestable;
          }},
      verdict);
}

// Same path as for examples, with more ways to end. Pending items and crashes that turn out to be
// stubs both use `told`, so either can shorten the report of the next item with the same owner.
TestStatus print_prop_verdict(const errors::Catalog& catalog, Told& told, const SB::TestSubject& item,
                              const std::string& name, const PropertyVerdict& verdict) {
  const std::optional<std::string> previous = take_told(told);
  return std::visit(
      overloaded{
          [&](const Prop::CouldNotEvaluate&) {
            out(strf("  FAIL  %s  (could not evaluate)\n", name.c_str()));
            return TestStatus::fail;
          },
          [&](const Prop::Untestable& x) {
            out(strf("  SKIP  %s\n        untestable: %s\n", name.c_str(), x.reason.c_str()));
            return TestStatus::untestable;
          },
          [&](const Prop::Unquantified& x) {
            out(line2("FAIL", name, unquantified_msg(x.names)));
            return TestStatus::fail;
          },
          [&](const Prop::Pending& x) {
            const std::optional<std::string> key = owner_key(item);
            // Kept even when only the name is printed, so that the following item of the same
            // definition is shortened as well. This is the rule of `print_stub_reading`, applied
            // to a verdict that brings names and no reading.
            told.owner = key;
            if (key && previous && *key == *previous) out(strf("  PENDING  %s\n", name.c_str()));
            else out(line2("PENDING", name, SB::pending_text(catalog, x.names)));
            return TestStatus::pending;
          },
          [&](const Prop::BlockedUnbound& x) {
            out(line2("FAIL", name, SB::blocked_unbound_text(catalog, x.names)));
            return TestStatus::fail;
          },
          [&](const Prop::NoReference& x) {
            out(line2("SKIP", name, SB::no_reference_text(catalog, x.names)));
            return TestStatus::untestable;
          },
          [&](const Prop::Passed& x) {
            out(strf("  PASS  %s   (%lld tests)\n", name.c_str(), (long long)x.trials));
            return TestStatus::pass;
          },
          [&](const Prop::GaveUp& x) {
            // Giving up is no evidence against the property, so the status is untestable although
            // the line has its own word.
            out(line2("GAVE UP", name, gaveup_msg(x.passes, x.discards)));
            return TestStatus::untestable;
          },
          [&](const Prop::Failed& x) {
            out(strf("  FAIL  %s\n", name.c_str()));
            // A property may fail without any inputs, and the counterexample line is then left
            // out.
            if (!x.inputs.empty()) out(strf("        counterexample: %s\n", render_inputs(x.inputs).c_str()));
            // A boolean claim has no two sides to show, so a fixed sentence stands in for the left
            // and right values.
            if (x.boolean) out(strf("        %s\n", claim_false_msg().c_str()));
            else out(strf("        left = %s, right = %s\n", x.left.c_str(), x.right.c_str()));
            return TestStatus::fail;
          },
          [&](const Prop::Incomparable& x) {
            const Diagnostic d = incomparable_diag(x);
            diagnostics(catalog, {d});
            out(line2("FAIL", name, errors::Catalog::render_message(catalog, d)));
            return TestStatus::fail;
          },
          [&](const Prop::TimedOut& x) {
            diagnostics(catalog, {x.diagnostic});
            out(line2("TIMED OUT", name, SB::timeout_hint(catalog, x.diagnostic, limit_of(x.wall))));
            return TestStatus::timed_out;
          },
          [&](const Prop::Crashed& x) {
            // A crash is read as a stub first, since running an unwritten definition also ends in
            // a diagnostic. Only what is not a stub is called CRASHED.
            const SB::StubReading reading = SB::read_stub(catalog, item, x.diagnostic);
            if (auto s = print_stub_reading(catalog, told, previous, item, name, reading)) return *s;
            out(strf("  CRASHED  %s\n", name.c_str()));
            if (!x.inputs.empty()) out(strf("        on input: %s\n", render_inputs(x.inputs).c_str()));
            // Here the diagnostic follows the item's lines. `diagnostics` flushes standard output
            // first, which keeps that order when both streams go to the same terminal.
            diagnostics(catalog, {x.diagnostic});
            return TestStatus::crashed;
          },
          [&](const Prop::TrialCompileFailed& x) {
            diagnostics(catalog, x.diagnostics);
            out(line2("FAIL", name, SB::trial_compile_text(catalog)));
            return TestStatus::fail;
          },
          [&](const Prop::Bypassed& b) {
            out(line2("SKIP", name, SB::bypassed_message(catalog, {b.owner, b.winner})));
            return TestStatus::untestable;
          }},
      verdict);
}

// Harness blocks share the stub reading with examples and properties, so a crash inside a stub can
// be shortened too. The Pending case prints its text every time and leaves the remembered owner
// cleared.
TestStatus print_do_verdict(const errors::Catalog& catalog, Told& told, const SB::TestSubject& item,
                            const std::string& name, const DoVerdict& verdict) {
  const std::optional<std::string> previous = take_told(told);
  return std::visit(
      overloaded{
          [&](const Do::CouldNotEvaluate&) {
            out(strf("  FAIL  %s  (could not evaluate)\n", name.c_str()));
            return TestStatus::fail;
          },
          [&](const Do::Pending& x) {
            out(line2("PENDING", name, SB::pending_text(catalog, x.names)));
            return TestStatus::pending;
          },
          [&](const Do::BlockedUnbound& x) {
            out(line2("FAIL", name, SB::blocked_unbound_text(catalog, x.names)));
            return TestStatus::fail;
          },
          [&](const Do::NoReference& x) {
            out(line2("SKIP", name, SB::no_reference_text(catalog, x.names)));
            return TestStatus::untestable;
          },
          [&](const Do::TrialCompileFailed& x) {
            diagnostics(catalog, x.diagnostics);
            out(line2("FAIL", name, SB::trial_compile_text(catalog)));
            return TestStatus::fail;
          },
          [&](const Do::TimedOut& x) {
            diagnostics(catalog, {x.diagnostic});
            out(line2("TIMED OUT", name, SB::timeout_hint(catalog, x.diagnostic, limit_of(x.wall))));
            return TestStatus::timed_out;
          },
          [&](const Do::Crashed& x) {
            const SB::StubReading reading = SB::read_stub(catalog, item, x.diagnostic);
            if (auto s = print_stub_reading(catalog, told, previous, item, name, reading)) return *s;
            out(strf("  CRASHED  %s\n", name.c_str()));
            diagnostics(catalog, {x.diagnostic});
            return TestStatus::crashed;
          },
          [&](const Do::Passed& x) {
            out(strf("  PASS  %s   (%lld tests)\n", name.c_str(), (long long)x.trials));
            // Share of the trials that hit the label, as whole percent rounded down: 2 hits in 3
            // trials give 200 / 3 = 66. With no trials the share is 0, which avoids dividing by
            // zero.
            for (const auto& [label, hits] : x.labels)
              out(strf("        %lld%% %s\n", (long long)(x.trials == 0 ? 0 : 100 * hits / x.trials), label.c_str()));
            return TestStatus::pass;
          },
          [&](const Do::Falsified& x) {
            out(strf("  FAIL  %s\n", name.c_str()));
            if (!x.inputs.empty()) {
              std::string joined;
              for (size_t i = 0; i < x.inputs.size(); ++i) {
                if (i) joined += ", ";
                // There may be fewer names than inputs. Inputs past the last name are shown bare:
                // names x with inputs 1 and 2 give "x = 1, 2".
                if (i < x.names.size()) joined += x.names[i] + " = ";
                joined += x.inputs[i];
              }
              out(strf("        counterexample: %s\n", joined.c_str()));
            }
            out(strf("        %s\n", x.message.c_str()));
            return TestStatus::fail;
          },
          [&](const Do::Bypassed& b) {
            out(line2("SKIP", name, SB::bypassed_message(catalog, {b.owner, b.winner})));
            return TestStatus::untestable;
          },
          [&](const Do::Incomparable& x) {
            diagnostics(catalog, {x.diagnostic});
            out(line2("FAIL", name, errors::Catalog::render_message(catalog, x.diagnostic)));
            return TestStatus::fail;
          }},
      verdict);
}

// Picks the printer by the kind of verdict. Both printers call `take_told` themselves, so calling
// it here as well would lose the owner before it could be compared.
TestStatus print_property_verdict(const errors::Catalog& catalog, Told& told, const SB::TestSubject& item,
                                  const std::string& name, const ItemVerdict& verdict) {
  if (const auto* p = std::get_if<PropertyVerdict>(&verdict)) return print_prop_verdict(catalog, told, item, name, *p);
  return print_do_verdict(catalog, told, item, name, std::get<DoVerdict>(verdict));
}

// Turns a stub reading into an outcome without printing. `status` and `inputs` matter only when
// the reading is not a stub; a stub sets its own status and drops the inputs. The name stays
// empty, and the caller has to fill it in.
TestOutcome outcome_of_stub_reading(const errors::Catalog& catalog, const Diagnostic& diagnostic, TestStatus status,
                                    const std::vector<Input>& inputs, const SB::StubReading& reading) {
  return std::visit(
      overloaded{[&](const SB::Not_a_stub&) {
                   TestOutcome o = base_outcome("", status);
                   o.inputs = inputs;
                   o.message = errors::Render::render_to_string(catalog, diagnostic);
                   return o;
                 },
                 [&](const SB::Pending_stub& x) {
                   // The scope goes along with the message, so whoever shows the outcomes can tell
                   // a remark on the definition from one on the item.
                   return with_message(base_outcome("", TestStatus::pending), x.message, x.scope == SB::Scope::Item);
                 },
                 [&](const SB::Blocked_stub& x) { return with_message(base_outcome("", TestStatus::fail), x.message); },
                 [&](const SB::Rejected_stub& x) {
                   // The rejection's diagnostics are passed in with the message, because nothing
                   // is sent to standard error on this path.
                   return with_message(base_outcome("", TestStatus::fail),
                                       SB::rejected_message(catalog, x.message, x.rejection),
                                       x.scope == SB::Scope::Item);
                 }},
      reading);
}

// Counterpart of `print_example_verdict` that returns data and prints nothing. It takes no `Told`:
// each outcome carries its full message, whatever came before it. A change to a status has to be
// made in both functions.
TestOutcome outcome_of_example(const errors::Catalog& catalog, const SB::TestSubject& item, const std::string& name,
                               const ExampleVerdict& verdict) {
  TestOutcome o = std::visit(
      overloaded{
          [&](const Verdict::Pass&) { return base_outcome(name, TestStatus::pass); },
          [&](const Verdict::CouldNotEvaluate&) {
            return with_message(base_outcome(name, TestStatus::fail), "could not evaluate");
          },
          [&](const Verdict::Malformed&) {
            return with_message(base_outcome(name, TestStatus::fail), malformed_example_message(catalog));
          },
          [&](const Verdict::Mismatch& m) {
            // The two values travel in their own fields and the message stays unset, so a reader
            // of the outcome can lay them out as it likes.
            TestOutcome x = base_outcome(name, TestStatus::fail);
            x.left = m.left;
            x.right = m.right;
            return x;
          },
          [&](const Verdict::Incomparable& x) {
            return with_message(base_outcome(name, TestStatus::fail),
                                errors::Render::render_to_string(
                                    catalog, Spec_equal::diagnostic(x.conn, x.span, x.kind, x.inside)));
          },
          [&](const Verdict::CompileError& c) {
            return with_message(base_outcome(name, TestStatus::fail), rendered(catalog, c.diagnostics));
          },
          [&](const Verdict::RuntimeError& r) {
            const EvalOutcome e = eval_outcome(r.diagnostic);
            // Same order as in the printer: the time-out comes before the stub reading, so both
            // give the same status for the same diagnostic.
            if (const auto* t = std::get_if<TimedOut>(&e))
              return with_message(base_outcome(name, TestStatus::timed_out),
                                  SB::timeout_message(catalog, r.diagnostic, limit_of(t->wall)));
            // An example has no generated inputs, hence the empty list. An error that is not a
            // stub counts as a plain failure, not as a crash.
            return outcome_of_stub_reading(catalog, r.diagnostic, TestStatus::fail, {},
                                           SB::read_stub(catalog, item, r.diagnostic));
          },
          [&](const Verdict::Bypassed& b) {
            return with_message(base_outcome(name, TestStatus::untestable),
                                SB::bypassed_message(catalog, {b.owner, b.winner}));
          }},
      verdict);
  // Outcomes built from a stub reading come back with an empty name. Setting it once here covers
  // them and changes nothing for the other cases.
  o.name = name;
  return o;
}

// Counterpart of `print_prop_verdict` for callers that want data. The statuses match the printed
// ones case by case, and the texts are complete even where the printer would shorten them.
TestOutcome outcome_of_property(const errors::Catalog& catalog, const SB::TestSubject& item, const std::string& name,
                                const PropertyVerdict& verdict) {
  TestOutcome o = std::visit(
      overloaded{
          [&](const Prop::CouldNotEvaluate&) {
            return with_message(base_outcome(name, TestStatus::fail), "could not evaluate");
          },
          [&](const Prop::Untestable& x) {
            // Marked as a message about the definition, as is the Pending case below. The other
            // messages written directly here keep the default and concern the item.
            return with_message(base_outcome(name, TestStatus::untestable), x.reason, false);
          },
          [&](const Prop::Unquantified& x) {
            return with_message(base_outcome(name, TestStatus::fail), unquantified_msg(x.names));
          },
          [&](const Prop::Pending& x) {
            return with_message(base_outcome(name, TestStatus::pending), SB::pending_text(catalog, x.names), false);
          },
          [&](const Prop::BlockedUnbound& x) {
            return with_message(base_outcome(name, TestStatus::fail), SB::blocked_unbound_text(catalog, x.names));
          },
          [&](const Prop::NoReference& x) {
            return with_message(base_outcome(name, TestStatus::untestable), SB::no_reference_text(catalog, x.names));
          },
          [&](const Prop::Passed& x) {
            TestOutcome t = base_outcome(name, TestStatus::pass);
            t.trials = x.trials;
            return t;
          },
          [&](const Prop::GaveUp& x) {
            TestOutcome t = with_message(base_outcome(name, TestStatus::untestable), gaveup_msg(x.passes, x.discards));
            t.trials = x.discards;
            return t;
          },
          [&](const Prop::Failed& x) {
            TestOutcome t = base_outcome(name, TestStatus::fail);
            t.inputs = x.inputs;
            // Either the message or the pair of values is filled, never both, so the field that is
            // set tells a false claim from two unequal sides.
            if (x.boolean) {
              t.message = claim_false_msg();
            } else {
              t.left = x.left;
              t.right = x.right;
            }
            return t;
          },
          [&](const Prop::Incomparable& x) {
            return with_message(base_outcome(name, TestStatus::fail),
                                errors::Render::render_to_string(catalog, incomparable_diag(x)));
          },
          [&](const Prop::TimedOut& x) {
            return with_message(base_outcome(name, TestStatus::timed_out),
                                SB::timeout_message(catalog, x.diagnostic, limit_of(x.wall)));
          },
          [&](const Prop::Crashed& x) {
            // The inputs are passed on so that a real crash keeps the values that caused it. If
            // the reading is a stub, they are dropped.
            return outcome_of_stub_reading(catalog, x.diagnostic, TestStatus::crashed, x.inputs,
                                           SB::read_stub(catalog, item, x.diagnostic));
          },
          [&](const Prop::TrialCompileFailed& x) {
            return with_message(base_outcome(name, TestStatus::fail), rendered(catalog, x.diagnostics));
          },
          [&](const Prop::Bypassed& b) {
            return with_message(base_outcome(name, TestStatus::untestable),
                                SB::bypassed_message(catalog, {b.owner, b.winner}));
          }},
      verdict);
  o.name = name;
  return o;
}

// Counterpart of `print_do_verdict`. A crash has no inputs to pass on, while a falsified block
// brings its inputs and their names as two lists that are joined here.
TestOutcome outcome_of_do(const errors::Catalog& catalog, const SB::TestSubject& item, const std::string& name,
                          const DoVerdict& verdict) {
  TestOutcome o = std::visit(
      overloaded{
          [&](const Do::CouldNotEvaluate&) {
            return with_message(base_outcome(name, TestStatus::fail), "could not evaluate");
          },
          [&](const Do::Pending& x) {
            return with_message(base_outcome(name, TestStatus::pending), SB::pending_text(catalog, x.names), false);
          },
          [&](const Do::BlockedUnbound& x) {
            return with_message(base_outcome(name, TestStatus::fail), SB::blocked_unbound_text(catalog, x.names));
          },
          [&](const Do::NoReference& x) {
            return with_message(base_outcome(name, TestStatus::untestable), SB::no_reference_text(catalog, x.names));
          },
          [&](const Do::TrialCompileFailed& x) {
            return with_message(base_outcome(name, TestStatus::fail), rendered(catalog, x.diagnostics));
          },
          [&](const Do::TimedOut& x) {
            return with_message(base_outcome(name, TestStatus::timed_out),
                                SB::timeout_message(catalog, x.diagnostic, limit_of(x.wall)));
          },
          [&](const Do::Crashed& x) {
            return outcome_of_stub_reading(catalog, x.diagnostic, TestStatus::crashed, {},
                                           SB::read_stub(catalog, item, x.diagnostic));
          },
          [&](const Do::Passed& x) {
            TestOutcome t = base_outcome(name, TestStatus::pass);
            t.trials = x.trials;
            // The raw hit counts are kept. The percentages exist only in the printed report, so a
            // reader of the outcome needs `trials` to work them out.
            t.labels = x.labels;
            return t;
          },
          [&](const Do::Falsified& x) {
            TestOutcome t = with_message(base_outcome(name, TestStatus::fail), x.message);
            // An input past the end of `names` gets no name, which `render_input` shows as the
            // bare value. Without the bounds check a shorter list of names would be read past its
            // end.
            for (size_t i = 0; i < x.inputs.size(); ++i)
              t.inputs.emplace_back(i < x.names.size() ? std::optional<std::string>(x.names[i]) : std::nullopt, x.inputs[i]);
            return t;
          },
          [&](const Do::Bypassed& b) {
            return with_message(base_outcome(name, TestStatus::untestable),
                                SB::bypassed_message(catalog, {b.owner, b.winner}));
          },
          [&](const Do::Incomparable& x) {
            return with_message(base_outcome(name, TestStatus::fail),
                                errors::Render::render_to_string(catalog, x.diagnostic));
          }},
      verdict);
  o.name = name;
  return o;
}

// Same split by kind of verdict as in `print_property_verdict`, for outcomes.
TestOutcome outcome_of_item(const errors::Catalog& catalog, const SB::TestSubject& item, const std::string& name,
                            const ItemVerdict& verdict) {
  if (const auto* p = std::get_if<PropertyVerdict>(&verdict)) return outcome_of_property(catalog, item, name, *p);
  return outcome_of_do(catalog, item, name, std::get<DoVerdict>(verdict));
}

// ---- limits

RunLimits test_config(const RunLimits& base, LimitHost host, const Eval::Explicit_limit& explicit_,
                      const Eval::Project_limit& project) {
  return Eval::with_limits(base, true, host, explicit_, project);
}

// Raises both budgets to what a test file asks for. The steps grow in the same proportion as the
// time: 1000 steps in 100 ms with 250 ms asked become 2500 steps. Without that, the old step
// budget could end the run long before the new time is used.
RunLimits with_file_budget(const RunLimits& limits, int64_t ms) {
  // A file can only raise the limits. An equal or smaller request returns them unchanged, with
  // their origins.
  if (ms <= limits.budget_ms) return limits;
  RunLimits out = limits;
  // 2^62 - 1, the largest step budget this function gives out when scaling.
  constexpr int64_t cap = (int64_t(1) << 62) - 1;
  // The product is formed in double because it could overflow 64-bit integers. A time budget of 0
  // or less counts as 1 ms, which keeps the divisor positive.
  const double scaled = double(limits.budget_steps) * (double(ms) / double(std::max<int64_t>(1, limits.budget_ms)));
  // Compared before the conversion, since turning a double beyond the range of int64_t into an
  // integer is undefined behaviour.
  out.budget_steps = scaled >= std::ldexp(1.0, 62) ? cap : int64_t(scaled);
  out.budget_ms = ms;
  // The steps were derived from the file's request too, so both limits name the test file as their
  // origin.
  out.steps_origin = LimitOrigin::test_file;
  out.ms_origin = LimitOrigin::test_file;
  return out;
}

// ---- progress

void emit(const ProgressEvent& event) {
  // Without a hook the event is dropped, so callers may emit freely. The hook runs inside this
  // call, and the caller waits for it.
  if (progress_state().hook) progress_state().hook(event);
}

// May be called any number of times; only the first call registers anything with the evaluator.
void install_tick() {
  if (progress_state().tick_installed) return;
  progress_state().tick_installed = true;
  // The lambda captures nothing and goes through `emit`, which looks the hook up at each tick. A
  // hook installed or restored later is therefore used without registering again.
  Eval::set_end_of_run_hook([] { emit(Progress::Tick{}); });
}

namespace Progress_detail {
// Saves the current hook before putting the new one in its place. Guards have to end in the
// reverse order of their creation: with A outside and B inside, B restores A's hook and A then
// restores the one before it.
Hook_guard::Hook_guard(Progress_hook hook) : saved(std::move(progress_state().hook)) {
  progress_state().hook = std::move(hook);
}
// Runs on an exception as well, so a hook does not outlive the scope that installed it.
Hook_guard::~Hook_guard() { progress_state().hook = std::move(saved); }
}  // namespace Progress_detail

}  // namespace zorv::Spec_runner
