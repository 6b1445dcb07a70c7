// spec-run-dump claims|examples|properties|tests|blocking|lines [--steps N] [--seed S]
// [--tests N] FILE: the claim code of a file's examples (texts, offsets, the batched
// expression), the verdict of each example and how it was reached, the verdict of each
// property or `test` item, each item's test subject with the reading of its verdict, or the
// verdict lines exactly as the printers write them.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "errors/render.h"
#include "eval/pp_value.h"
#include "eval/value.h"
#include "multi_program.h"
#include "sealed/oracle_resolve.h"
#include "spec_block/spec_block.h"
#include "spec_tests/spec_examples_batch.h"
#include "spec_tests/spec_properties.h"
#include "spec_tests/spec_verdicts.h"
#include "support/big_stack.h"
#include "support/overloaded.h"
#include "tool_env.h"

namespace spec_run_dump_tool {

using namespace zorv;

namespace {

namespace CT = Spec_claim_text;

// Evaluates the claims, properties and tests in a file's spec block and prints what came of them,
// in a form chosen by the mode argument. dump reads the options, prepares the environment,
// extracts the block and then branches: claims only shows generated text, tests and properties
// compute each item directly, and blocking and lines go through Items, which adds variants and
// decorated subjects. The examples mode is what remains at the end. The *_text helpers turn
// verdict variants into text. The status is 2 for bad usage, 1 when the environment or catalogue
// can't be loaded, and otherwise 0 even if verdicts are failures.
std::string where(const Span& s) {
  return Span::display_file(s.file.str()) + ":" + std::to_string(s.start.line) + ":" + std::to_string(s.start.col + 1);
}

// Prints the code and key rather than the rendered message, so the output does not depend on
// catalogue wording.
std::string diag_line(const Diagnostic& d) { return d.code + " " + d.key + " " + where(d.primary.span); }

// The leading space is part of the suffix, so an example with no road adds nothing to its line.
std::string road_name(Spec_runner::Example_road r) {
  switch (r) {
    case Spec_runner::Example_road::none: return "";
    case Spec_runner::Example_road::batched: return " [batched]";
    case Spec_runner::Example_road::single: return " [single]";
    case Spec_runner::Example_road::exact: return " [exact]";
  }
  // Reached only by a value outside the listed enumerators. Leaving default out of the switch lets
  // a compiler warn when a new road is not handled.
  return "";
}

// Most verdicts fit on one line, but CompileError adds an indented line per diagnostic. The caller
// appends the road after this text, so in that case it lands behind the last diagnostic.
std::string verdict_text(const Spec_runner::ExampleVerdict& v) {
  namespace V = Spec_runner::Verdict;
  return std::visit(
      overloaded{[](const V::Pass&) { return std::string("Pass"); },
                 [](const V::CouldNotEvaluate&) { return std::string("CouldNotEvaluate"); },
                 [](const V::Malformed&) { return std::string("Malformed"); },
                 [](const V::Mismatch& m) { return "Mismatch " + m.left + " | " + m.right; },
                 [](const V::Incomparable& i) {
                   return "Incomparable " + Spec_equal::diagnostic_variant(i.kind, i.inside) + " conn=" + i.conn + " " +
                          where(i.span);
                 },
                 [](const V::CompileError& c) {
                   std::string out = "CompileError";
                   for (const Diagnostic& d : c.diagnostics) out += "\n    " + diag_line(d);
                   return out;
                 },
                 [](const V::RuntimeError& r) { return "RuntimeError " + diag_line(r.diagnostic); },
                 [](const V::Bypassed& b) { return "Bypassed " + b.owner + " winner=" + b.winner; }},
      v);
}

// Inputs without a name print as their text alone: x with 3, then an unnamed 4, give "x = 3, 4".
std::string inputs_text(const std::vector<Spec_runner::Input>& inputs) {
  std::string out;
  for (const auto& [name, text] : inputs) {
    if (!out.empty()) out += ", ";
    out += name ? *name + " = " + text : text;
  }
  return out;
}

// Each name brings its own leading space, so callers can append the result straight to a verdict
// word: "Pending" with f and g gives "Pending f g", and with no names stays "Pending".
std::string names_text(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += " " + n;
  return out;
}

std::string property_text(const Spec_runner::PropertyVerdict& v) {
  namespace P = Spec_runner::Prop;
  return std::visit(
      overloaded{[](const P::CouldNotEvaluate&) { return std::string("CouldNotEvaluate"); },
                 [](const P::Untestable& x) { return "Untestable " + x.reason; },
                 [](const P::Unquantified& x) { return "Unquantified" + names_text(x.names); },
                 [](const P::Pending& x) { return "Pending" + names_text(x.names); },
                 [](const P::BlockedUnbound& x) { return "BlockedUnbound" + names_text(x.names); },
                 [](const P::NoReference& x) { return "NoReference" + names_text(x.names); },
                 [](const P::Passed& x) { return "Passed " + std::to_string(x.trials); },
                 [](const P::GaveUp& x) {
                   // Passes come first, then discards: 12 passes and 88 discards print as GaveUp
                   // (12, 88).
                   return "GaveUp (" + std::to_string(x.passes) + ", " + std::to_string(x.discards) + ")";
                 },
                 [](const P::Failed& x) {
                   return "Failed [" + inputs_text(x.inputs) + "] left = " + x.left + ", right = " + x.right;
                 },
                 [](const P::Incomparable& x) {
                   return "Incomparable " + Spec_equal::diagnostic_variant(x.kind, x.inside) + " " + where(x.span);
                 },
                 [](const P::TimedOut& x) { return "TimedOut " + diag_line(x.diagnostic); },
                 [](const P::Crashed& x) { return "Crashed [" + inputs_text(x.inputs) + "] " + diag_line(x.diagnostic); },
                 [](const P::TrialCompileFailed& x) {
                   std::string out = "TrialCompileFailed";
                   for (const Diagnostic& d : x.diagnostics) out += "\n    " + diag_line(d);
                   return out;
                 },
                 [](const P::Bypassed& b) { return "Bypassed " + b.owner + " winner=" + b.winner; }},
      v);
}

// Counterpart of property_text for Do verdicts. Several words are shared between the two, which is
// why item_text puts a prefix in front of this one.
std::string do_text(const Spec_runner::DoVerdict& v) {
  namespace D = Spec_runner::Do;
  return std::visit(
      overloaded{[](const D::CouldNotEvaluate&) { return std::string("CouldNotEvaluate"); },
                 [](const D::Pending& x) { return "Pending" + names_text(x.names); },
                 [](const D::BlockedUnbound& x) { return "BlockedUnbound" + names_text(x.names); },
                 [](const D::NoReference& x) { return "NoReference" + names_text(x.names); },
                 [](const D::TrialCompileFailed& x) {
                   std::string out = "TrialCompileFailed";
                   for (const Diagnostic& d : x.diagnostics) out += "\n    " + diag_line(d);
                   return out;
                 },
                 [](const D::TimedOut& x) { return "TimedOut " + diag_line(x.diagnostic); },
                 [](const D::Crashed& x) { return "Crashed " + diag_line(x.diagnostic); },
                 [](const D::Passed& x) {
                   std::string out = "Passed " + std::to_string(x.trials);
                   // Each label is followed by its count, so 100 trials with 40 under "small"
                   // print as Passed 100 [small 40].
                   for (const auto& [label, n] : x.labels) out += " [" + label + " " + std::to_string(n) + "]";
                   return out;
                 },
                 [](const D::Falsified& x) {
                   std::string out = "Falsified [";
                   // These inputs are ready-made strings, not the name and text pairs that
                   // inputs_text takes, so they are joined here.
                   for (size_t i = 0; i < x.inputs.size(); ++i) {
                     if (i) out += ", ";
                     out += x.inputs[i];
                   }
                   return out + "] " + x.message;
                 },
                 [](const D::Bypassed& b) { return "Bypassed " + b.owner + " winner=" + b.winner; },
                 [](const D::Incomparable& x) { return "Incomparable " + diag_line(x.diagnostic); }},
      v);
}

// The "harness" prefix tells the two families apart: "Passed 5" is a property verdict and "harness
// Passed 5" a Do verdict.
std::string item_text(const Spec_runner::ItemVerdict& v) {
  if (const auto* p = std::get_if<Spec_runner::PropertyVerdict>(&v)) return property_text(*p);
  return "harness " + do_text(std::get<Spec_runner::DoVerdict>(v));
}

// A bare example is labelled by its left side alone; otherwise f 1, = and 2 join as "f 1 = 2".
std::string example_label(const SpecExample& ex) {
  return ex.bare ? ex.lhs : ex.lhs + " " + ex.connector + " " + ex.rhs;
}

// The items of one file run with their variants, each verdict given to `shown`.
struct Items {
  // These members are references, so the caller's environment, limits, file, source and block must
  // outlive the Items object. header is held by value because it is built from a temporary.
  const Spec_runner::Env& env;
  const RunLimits& limits;
  const std::string& file;
  const std::string& source;
  const SpecBlock& sb;
  const std::string header;

  // Passes the subject through up to three steps, each taking it by move and returning the
  // enriched one. The oracle step is skipped when the block names none; owners and reach are
  // applied to each subject.
  Spec_blocking::TestSubject decorate(Spec_blocking::TestSubject s) const {
    if (sb.oracle) s = Spec_blocking::with_oracle(*sb.oracle, std::move(s));
    s = Spec_blocking::with_owners(file, Spec_blocking::owner_resolver(file, source), std::move(s));
    return Spec_blocking::with_reach(Spec_runner::reach_resolver(env, file, source), std::move(s));
  }

  // Visits all examples, then all properties, then all tests, whatever their order in the file.
  // Each callback gets the item, its decorated subject, its label, the verdict, and the second
  // part of the variant result, which the lines mode needs for its labels.
  template <typename Example_fn, typename Item_fn, typename Test_fn>
  void run(Example_fn&& on_example, Item_fn&& on_property, Test_fn&& on_test) const {
    namespace SR = Spec_runner;
    auto owner = [](const auto& it) { return it.fn; };
    for (const SpecExample& ex : sb.examples) {
      // per_item is generic, so it is told here how to read an example's owner and scope, how to
      // replace the scope, what counts as a pass and how to compute a verdict. Properties and
      // tests use ready-made functions instead.
      const auto [v, r] = SR::per_item<SpecExample, SR::ExampleVerdict>(
          sb.variants, owner, [](const SpecExample& e) { return e.scope; },
          [](SpecExample e, const SpecScope& sc) {
            // The example arrives by value, so changing its scope leaves the one in the block
            // untouched.
            e.scope = sc;
            return e;
          },
          [](const SR::ExampleVerdict& x) { return std::holds_alternative<SR::Verdict::Pass>(x); },
          [&](const SpecExample& e) { return SR::compute_example(env, limits, file, source, e); }, ex);
      on_example(ex, decorate(Spec_blocking::subject_fn(ex.fn)), example_label(ex), v, r);
    }
    for (const SpecProperty& p : sb.properties) {
      // The subject is built before the run because property_in_variants takes it as an argument;
      // the same object then goes to the callback.
      const Spec_blocking::TestSubject subject = decorate(Spec_blocking::subject_fn(p.fn));
      const auto [v, r] = SR::property_in_variants(env, limits, file, header, sb.variants, p, subject);
      on_property(p, subject, p.text, v, r);
    }
    for (const Spec_block::SpecTest& t : sb.tests) {
      const Spec_blocking::TestSubject subject = decorate(Spec_blocking::named_test_subject(*env->syntax, t));
      const auto [v, r] = SR::test_in_variants(env, limits, file, header, sb.variants, t, subject);
      on_test(t, subject, t.name, v, r);
    }
  }
};

// Uses are separated by spaces and an empty oracle is left out: "fn=f uses=[g h]".
std::string subject_text(const Spec_blocking::TestSubject& s) {
  std::string out = "fn=" + s.fn + " uses=[";
  for (size_t i = 0; i < s.uses.size(); ++i) out += (i ? " " : "") + s.uses[i];
  return out + "]" + (s.oracle.empty() ? "" : " oracle=" + s.oracle);
}

std::string outcome_text(const Spec_runner::TestOutcome& o) {
  std::string out = std::string(Spec_runner::status_str(o.status)) + (o.scope ? " item" : " definition");
  if (o.message) out += ": " + *o.message;
  return out;
}

}  // namespace

int dump(int argc, char** argv) {
  std::string mode, file;
  int64_t steps = 0;
  // Option values are consumed together with their flag. Of the remaining arguments the first is
  // the mode and a later one the file. Seed and trial count are handed over at once, so they are
  // in place before any evaluation, while the step count waits until the limits exist.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--steps") == 0 && i + 1 < argc) steps = std::stoll(argv[++i]);
    else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) Oracle_resolve::set_property_seed(std::stoll(argv[++i]));
    else if (std::strcmp(argv[i], "--tests") == 0 && i + 1 < argc) Oracle_resolve::set_property_trials(std::stoll(argv[++i]));
    else if (mode.empty()) mode = argv[i];
    else file = argv[i];
  }
  if ((mode != "claims" && mode != "examples" && mode != "properties" && mode != "tests" && mode != "blocking" &&
       mode != "lines") ||
      file.empty()) {
    std::cerr << "usage: spec-run-dump claims|examples|properties|tests|blocking|lines [--steps N] [--seed S] "
                 "[--tests N] FILE\n";
    return 2;
  }
  auto prepared = Tool_env::prepare("spec-run-dump", file);
  if (!prepared) return 1;
  // Only the environment is moved out of the prepared pair; text below still refers to its second
  // half, so prepared must stay alive.
  auto env = std::make_shared<const CompileEnv>(std::move(prepared->first));
  const std::string& text = prepared->second;
  // extract receives nothing but the text, so the syntax has to be set before it is called.
  Spec_block::set_syntax(env->syntax);
  const std::shared_ptr<const SpecBlock> sb = Spec_block::extract(text);
  // An alias into the block, kept alive by sb. Evaluation works on this extracted code, whereas
  // the raw text is what gets registered for rendering.
  const std::string& source = sb->code;
  errors::Render::register_source(file, text);

  if (mode == "claims") {
    std::vector<SpecExample> batchable;
    for (const SpecExample& ex : sb->examples) {
      // A bare example has no claim to batch, so it is reported as malformed and kept out of
      // batchable.
      if (ex.bare) {
        std::cout << "L" << ex.line << " malformed: " << ex.lhs << "\n";
        continue;
      }
      const ClaimText claim = Spec_examples_batch::claim_t(ex);
      std::cout << "L" << ex.line << " claim (" << CT::length(claim) << " bytes): " << CT::text(claim) << "\n";
      batchable.push_back(ex);
    }
    if (batchable.empty()) return 0;
    const auto body = Spec_examples_batch::examples_batch_body(source, batchable);
    // The printed position is the source length plus one: a source of 20 bytes gives 21.
    std::cout << "expression at " << source.size() + 1 << ": " << body.expression << "\n";
    // claims and claim_offsets are indexed in step with batchable, not with the block's examples,
    // so the line number has to come from batchable too.
    for (size_t k = 0; k < batchable.size(); ++k)
      std::cout << "L" << batchable[k].line << " claim at " << body.claims[k].first << " (program "
                << body.claim_offsets[k] << ")\n";
    return 0;
  }

  RunLimits limits = Eval::with_limits(Eval::default_limits(), true, LimitHost::cli, nullptr, nullptr);
  // Zero, the value when --steps is absent, and negative numbers keep the default budget.
  if (steps > 0) limits.budget_steps = steps;
  if (mode == "tests") {
    // Items are compiled against the source followed by the harness imports, built once and reused
    // for each test.
    const std::string header = source + Spec_runner::harness_imports(env, file, source);
    Spec_runner::with_ctx_scope(env, "", [&] {
      // This mode computes each test directly, without variants or the extra subject steps that
      // Items applies.
      for (const Spec_block::SpecTest& t : sb->tests) {
        const auto subject = Spec_blocking::named_test_subject(*env->syntax, t);
        std::cout << "L" << t.line << " " << t.name << "\n    "
                  << item_text(Spec_runner::compute_test(env, limits, file, header, t, subject)) << "\n";
      }
      return 0;
    });
    return 0;
  }
  // Both modes run the same items in the same scopes and differ only in the callbacks: blocking
  // prints subjects and outcomes, lines calls the real printers.
  if (mode == "blocking" || mode == "lines") {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    if (!catalog.ok()) return 1;
    const errors::Catalog& cat = catalog.value();
    const Items items{env, limits, file, source, *sb, source + Spec_runner::harness_imports(env, file, source)};
    auto run = [&] {
      Spec_blocking::with_run_scope(true, [&] {
        Spec_runner::with_ctx_scope(env, "", [&] {
          if (mode == "blocking") {
            auto show = [&](const char* kind, int32_t line, const Spec_blocking::TestSubject& s,
                            const Spec_runner::TestOutcome& o) {
              std::cout << "L" << line << " " << kind << " " << subject_text(s) << "\n    " << outcome_text(o) << "\n";
            };
            items.run(
                [&](const SpecExample& ex, const auto& s, const std::string& name, const auto& v, const auto&) {
                  // Examples have a verdict type of their own and so need a separate conversion;
                  // properties and tests share the item one.
                  show("example", ex.line, s, Spec_runner::outcome_of_example(cat, s, name, v));
                },
                [&](const SpecProperty& p, const auto& s, const std::string& name, const auto& v, const auto&) {
                  show("property", p.line, s, Spec_runner::outcome_of_item(cat, s, name, v));
                },
                [&](const Spec_block::SpecTest& t, const auto& s, const std::string& name, const auto& v, const auto&) {
                  show("test", t.line, s, Spec_runner::outcome_of_item(cat, s, name, v));
                });
            return 0;
          }
          // One object serves the whole run and is passed to each printer call, so whatever the
          // printers keep in it carries over from one verdict to the next.
          Spec_runner::Told told = Spec_runner::new_told();
          for (const auto& [decl, message] : Spec_runner::variants_required_failures(cat, sb->variants))
            std::cout << "  FAIL  variants " << decl.text << "\n        " << message << "\n";
          // Empties the C++ stream before the printers start, and stdout is flushed after them, so
          // output written through either route keeps its order.
          std::cout << std::flush;
          items.run(
              [&](const SpecExample&, const auto& s, const std::string& name, const auto& v, const auto& r) {
                Spec_runner::print_example_verdict(cat, told, s, Spec_runner::variant_label(cat, name, r), v);
              },
              [&](const SpecProperty&, const auto& s, const std::string& name, const auto& v, const auto& r) {
                Spec_runner::print_property_verdict(cat, told, s, Spec_runner::variant_label(cat, name, r), v);
              },
              [&](const Spec_block::SpecTest&, const auto& s, const std::string& name, const auto& v, const auto& r) {
                Spec_runner::print_property_verdict(cat, told, s, Spec_runner::variant_label(cat, name, r), v);
              });
          std::fflush(stdout);
          return 0;
        });
      });
    };
    run();
    return 0;
  }
  if (mode == "properties") {
    const std::string header = source + Spec_runner::harness_imports(env, file, source);
    Spec_runner::with_ctx_scope(env, "", [&] {
      // As in the tests mode, each property is computed directly, without variants.
      for (const SpecProperty& p : sb->properties)
        std::cout << "L" << p.line << " " << p.text << "\n    "
                  << property_text(Spec_runner::compute_property(env, limits, file, header, p)) << "\n";
      return 0;
    });
    return 0;
  }
  // Records the lines in the order the callback reports them, which may differ from the order of
  // the returned verdicts. The closing "reported:" line makes that order visible.
  std::vector<std::string> order;
  const auto verdicts = Spec_runner::with_ctx_scope(env, "", [&] {
    Spec_runner::Example_callbacks cb;
    cb.on_verdict = [&](size_t i, const Spec_runner::ExampleVerdict&) {
      order.push_back("L" + std::to_string(sb->examples[i].line));
    };
    return Spec_runner::compute_examples(env, limits, file, source, sb->examples, cb);
  });
  // The trace is read without naming a run, so it must be fetched after compute_examples; its
  // roads are indexed like the verdicts.
  const auto& roads = Spec_runner::example_trace().roads;
  for (size_t i = 0; i < verdicts.size(); ++i)
    std::cout << "L" << sb->examples[i].line << " " << verdict_text(verdicts[i]) << road_name(roads[i]) << "\n";
  std::cout << "reported:";
  for (const std::string& o : order) std::cout << " " << o;
  std::cout << "\n";
  return 0;
}

ZORV_TOOL_MAIN("spec-run-dump", argc, argv) {
  return Big_stack::run([&] {
    // Constructed before dump is entered and destroyed after it returns, so all of dump's locals
    // are gone before the scope closes.
    Gc_heap::Thread_scope collected;
    return dump(argc, argv);
  });
}

}  // namespace spec_run_dump_tool
