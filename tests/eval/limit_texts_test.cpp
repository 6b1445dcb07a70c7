// The messages of a limit stop as the shipped catalogues put them together from the stop's
// slots: the parent template, then the fragments named by its *_key slots.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "errors/catalog.h"
#include "eval/eval.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using errors::Catalog;
using errors::DetailLevel;

// Both catalogues are read from the source tree on the first call, whichever locale is asked for,
// and kept for the rest of the process. Any locale other than "fr" gets the English one.
const Catalog& shipped(const std::string& locale) {
  static const Catalog en = Catalog::load_from_file(testing_support::source_path("data/errors/en.toml")).value();
  static const Catalog fr = Catalog::load_from_file(testing_support::source_path("data/errors/fr.toml")).value();
  return locale == "fr" ? fr : en;
}

std::string render(const std::string& locale, DetailLevel level, const Diagnostic& d) {
  // set_detail changes the catalogue it is given, so it works on a copy: the shared catalogues are
  // const, and a level set for one text must not carry over to the next.
  Catalog c = shipped(locale);
  Catalog::set_detail(c, level);
  return Catalog::render_message(c, d);
}

// The limit is fixed at 100, which is the number the expected texts quote. An empty fn selects the
// wording that names no function, and key tells the configured limit (max_depth) from the host's
// own stack running out (max_depth_native).
Diagnostic depth_stop(LimitHost host, const std::string& fn, const char* key = "max_depth") {
  return Eval::runtime_error(Span::none, key, Eval::depth_slots(host, 100, LimitOrigin::flag, fn));
}

// A step or time stop, as the engine builds it.
Diagnostic budget_stop(LimitKind kind, LimitHost host, int64_t value) {
  // The kind decides both the slot name and the error key, and for time these differ:
  // run_budget_ms with 2000 gives the slot budget_ms = "2000" under the key budget_time, while a
  // steps kind uses budget_steps for both.
  bool steps = kind == LimitKind::run_budget_steps || kind == LimitKind::test_budget_steps;
  Slots s{{steps ? "budget_steps" : "budget_ms", std::to_string(value)}};
  for (auto& kv : Limits::slots(kind, host, value, LimitOrigin::default_)) s.push_back(kv);
  return Eval::runtime_error(Span::none, steps ? "budget_steps" : "budget_time", s);
}

// Whole strings are compared, so rewording a template or fragment in en.toml or fr.toml means
// updating the matching row here.
TEST(LimitTexts, ADepthStopNamesTheFunctionSaysTheRecursionMayNotEndThenHowToRaiseTheLimit) {
  struct Case {
    const char* locale;
    DetailLevel level;
    Diagnostic diag;
    const char* text;
  };
  const Case cases[] = {
      {"en", DetailLevel::Full, depth_stop(LimitHost::cli, "countDown"),
       "more than 100 nested calls (run.max_depth): the recursion in `countDown` may never end; if it is only "
       "deep, raise the maximum call depth with `--max-depth`"},
      {"en", DetailLevel::Beginner, depth_stop(LimitHost::cli, "countDown"),
       "The program made more than 100 nested calls: the recursion in `countDown` may never end. Check that it "
       "reaches a base case. If it is only deep, raise the maximum call depth with `--max-depth`."},
      {"fr", DetailLevel::Beginner, depth_stop(LimitHost::cli, "countDown"),
       "Le programme a fait plus de 100 appels imbriqués : la récursion de « countDown » ne s'arrête peut-être "
       "jamais. Vérifiez qu'elle atteint un cas de base. Si elle est seulement profonde, augmentez la profondeur "
       "d'appels maximale avec « --max-depth »."},
      {"en", DetailLevel::Beginner, depth_stop(LimitHost::repl, ""),
       "The program made more than 100 nested calls: a recursion may never end. Check that it reaches a base "
       "case. If it is only deep, raise the maximum call depth with `:set max_depth`."},
      {"fr", DetailLevel::Full, depth_stop(LimitHost::browser, "f"),
       "plus de 100 appels imbriqués (run.max_depth) : la récursion de « f » ne s'arrête peut-être jamais ; si "
       "elle est seulement profonde, augmentez la profondeur d'appels maximale dans le menu des réglages"},
      // The host's stack ran out: a deeper limit would not help, so there is no advice to raise it.
      {"en", DetailLevel::Beginner, depth_stop(LimitHost::cli, "walk", "max_depth_native"),
       "The evaluation nested too deeply for the interpreter's own stack: the recursion in `walk` may never end."},
      // A test's budget has advice of its own kind too.
      {"en", DetailLevel::Beginner, budget_stop(LimitKind::test_budget_steps, LimitHost::cli, 1000),
       "The run stopped after 1000 steps: the program may loop forever or be too slow. If the program only "
       "needs more steps, raise a test's step budget with `--budget-steps`."},
      {"fr", DetailLevel::Full, budget_stop(LimitKind::run_budget_ms, LimitHost::cli, 2000),
       "l'exécution a dépassé son budget de temps de 2 s (run.budget_ms) ; le programme boucle peut-être sans "
       "fin ou est trop lent"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.locale, c.level, c.diag), c.text);
}

// Every stop, host, level and language gives a whole text: each fragment found and filled,
// no empty fragment leaving a gap, a sentence at beginner level and a clause at full level.
TEST(LimitTexts, EveryStopReadsAsOneText) {
  // Three hosts, each with four depth stops and four budget stops, make 24 stops; two locales and
  // three levels turn them into 144 texts.
  std::vector<Diagnostic> stops;
  for (LimitHost host : {LimitHost::cli, LimitHost::repl, LimitHost::browser}) {
    for (const char* fn : {"go", ""})
      for (const char* key : {"max_depth", "max_depth_native"}) stops.push_back(depth_stop(host, fn, key));
    for (LimitKind kind : {LimitKind::run_budget_ms, LimitKind::run_budget_steps, LimitKind::test_budget_ms,
                           LimitKind::test_budget_steps})
      stops.push_back(budget_stop(kind, host, 1000));
  }
  for (const char* locale : {"en", "fr"})
    for (DetailLevel level : {DetailLevel::Beginner, DetailLevel::Intermediate, DetailLevel::Full})
      for (const Diagnostic& d : stops) {
        std::string text = render(locale, level, d);
        // The checks below mostly compare positions and booleans, so this trace is what shows the
        // failing text and the combination it came from.
        SCOPED_TRACE(std::string(locale) + " " + Catalog::detail_key(level) + " " + d.key + ": " + text);
        EXPECT_EQ(text.find_first_of("{}<"), std::string::npos);
        // An empty fragment between ": " and "." would leave ": .". A space before a lone ";" or
        // ":" is not listed, because French typography puts one there.
        for (const char* gap : {"  ", " .", ": .", "; .", ":.", ";.", "..", ": ;", "; ;"})
          EXPECT_EQ(text.find(gap), std::string::npos) << "gap " << gap;
        // A text ending in a space, ";" or ":" has lost the fragment that should have closed it.
        EXPECT_EQ(std::string(" ;:").find(text.back()), std::string::npos);
        // Reading text[i + 2] stays in bounds: if ". " ends the text, it is the string's
        // terminating null, which is not a lowercase letter.
        for (size_t i = text.find(". "); i != std::string::npos; i = text.find(". ", i + 1))
          EXPECT_FALSE(std::islower(static_cast<unsigned char>(text[i + 2]))) << "a sentence starts in lower case";
        // Intermediate is held to the clause form as well: no capital at the start and no final
        // full stop.
        bool sentence = level == DetailLevel::Beginner;
        // isupper may return any nonzero value, hence the comparison with 0 before matching it
        // against a bool.
        EXPECT_EQ(std::isupper(static_cast<unsigned char>(text[0])) != 0, sentence);
        EXPECT_EQ(text.back() == '.', sentence);
      }
}

}  // namespace
}  // namespace zorv
