/*
 * Reduces the competing sources of each setting to one value, and maps a command to the path it
 * works on. The resolvers are independent, except that resolve_detail needs the profile already
 * resolved, because the profile supplies its default. They differ in what an unrecognised value
 * does: some stop at their default, while resolve_prior_languages moves on to the next source. The
 * one shared state is the recorded source of the locale, written by resolve_locale and read
 * through locale_source.
 */
#include "support/strf.h"
#include "cli/settings.h"

#include <cstdio>
#include <cstdlib>

#include "cli/user_config.h"
#include "common/langs_dict.h"
#include "support/ascii.h"
#include "support/overloaded.h"

namespace zorv::Cli {

using errors::Catalog;
using errors::DetailLevel;
using errors::Locale;

namespace cli_settings_detail {

// Process-wide and unsynchronised; it changes only when a source yields a recognised locale, so a
// fallback to English leaves it as it was.
std::string recorded_source = "default";


// A prior-language setting text, or nothing (after a warning) when it names an unknown
// language.
std::optional<std::vector<std::string>> languages_of_text(const std::string& text, const char* source) {
  auto parsed = Langs_dict::parse_setting(text);
  if (parsed.ok()) return parsed.value();
  std::vector<std::string_view> names(Langs_dict::all().begin(), Langs_dict::all().end());
  std::fprintf(stderr, "warning: unknown language '%s' (%s); expected %s, none or all\n", parsed.error().c_str(),
               source, join(names, ", ").c_str());
  return std::nullopt;
}

}  // namespace cli_settings_detail

using namespace cli_settings_detail;

// The listed commands match their own lambda, which overload resolution prefers to the generic one
// at the end; a command not listed there has no path. Each lambda must return the same optional
// type, as std::visit requires, which is why the last spells it out. Trace and Doc have a role
// only when their optional file was given.
std::optional<Project_role> project_role(const Command& cmd) {
  using K = Project_role::Kind;
  auto file = [](const std::string& p) { return std::optional<Project_role>(Project_role{K::File, p}); };
  auto dir = [](const std::string& p) { return std::optional<Project_role>(Project_role{K::Dir, p}); };
  return std::visit(
      overloaded{
          [&](const Cmd::Run& c) { return file(c.path); },
          [&](const Cmd::Check& c) { return file(c.path); },
          [&](const Cmd::Worksheet& c) { return file(c.path); },
          [&](const Cmd::Test& c) { return file(c.path); },
          [&](const Cmd::Seal& c) { return file(c.test_file); },
          [&](const Cmd::BuildJs& c) { return file(c.path); },
          [&](const Cmd::BuildC& c) { return file(c.path); },
          [&](const Cmd::ShowCore& c) { return file(c.path); },
          [&](const Cmd::Clauses& c) { return file(c.path); },
          [&](const Cmd::AnnVariant& c) { return file(c.path); },
          [&](const Cmd::MetamorphSocle& c) { return file(c.subject); },
          [&](const Cmd::Metamorph& c) { return file(c.path); },
          [&](const Cmd::AuditBindings& c) { return file(c.path); },
          [&](const Cmd::Trace& c) { return c.in ? file(*c.in) : std::nullopt; },
          [&](const Cmd::Doc& c) { return c.file ? file(*c.file) : std::nullopt; },
          [&](const Cmd::ExerciseStrip& c) { return dir(c.path); },
          [&](const Cmd::ExercisePlan& c) { return dir(c.path); },
          [&](const Cmd::ExerciseReference& c) { return dir(c.path); },
          [&](const Cmd::GenSujet& c) { return dir(c.dir); },
          [&](const Cmd::Consignes& c) { return dir(c.target); },
          [](const auto&) { return std::optional<Project_role>(); },
      },
      cmd);
}

// Meaningful after resolve_locale has run. The reference is to the live string, so a later
// resolution shows through it.
const std::string& locale_source() { return recorded_source; }

// The first variable that is set and not empty decides, even if its language is not recognised;
// later ones are then not consulted.
std::optional<Locale> system_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string s = v;
    // Drops encoding, territory and modifier in turn: "fr_FR.UTF-8" becomes "fr_FR", then "fr".
    for (char cut : {'.', '_', '@'}) {
      size_t at = s.find(cut);
      if (at != std::string::npos) s = s.substr(0, at);
    }
    return Catalog::locale_of_string(Ascii::lower(s));
  }
  return std::nullopt;
}

// The first source present settles the locale, in the order flag, manifest, ZORV_LANG, personal
// setting, system. An unrecognised value there gives English rather than a look at the next
// source.
Locale resolve_locale(const Config::Config& config, const std::optional<std::string>& flag) {
  auto decide = [](std::optional<Locale> l, const char* source) {
    if (l) recorded_source = source;
    return l.value_or(Locale::En);
  };
  auto warned = [&](const std::string& text, const char* source) {
    auto l = Catalog::locale_of_string(text);
    if (!l) std::fprintf(stderr, "warning: unknown locale '%s', using English\n", text.c_str());
    return decide(l, source);
  };
  if (flag) return warned(*flag, "flag");
  if (config.locale) return warned(*config.locale, "project");
  if (const char* env = std::getenv("ZORV_LANG")) return decide(Catalog::locale_of_string(env), "env");
  if (auto personal = User_config::read_locale()) return decide(Catalog::locale_of_string(*personal), "user");
  if (auto sys = system_locale()) return decide(sys, "system");
  return Locale::En;
}

// The flag hides the manifest completely: an unrecognised flag gives full, even when the manifest
// names a known profile.
Profile resolve_profile(const Config::Config& config, const std::optional<std::string>& flag) {
  std::optional<std::string> value = flag ? flag : config.profile;
  if (!value) return Profile::full;
  if (auto p = Profile::of_string(*value)) return *p;
  std::fprintf(stderr, "warning: unknown profile '%s' (%s); expected %s\n", value->c_str(),
               flag ? "--profile" : "zorv.toml [profile].default", join(Profile::spellings(), " | ").c_str());
  return Profile::full;
}

// Here the personal setting ranks above the manifest, and an unrecognised text only drops its own
// source: with a bad flag and a good personal setting, the personal one is used after the warning.
// When no source is usable, all languages are returned.
std::vector<std::string> resolve_prior_languages(const Config::Config& config,
                                                 const std::optional<std::string>& personal,
                                                 const std::optional<std::string>& flag) {
  if (flag)
    if (auto l = languages_of_text(*flag, "--prior-languages")) return *l;
  if (personal)
    if (auto l = languages_of_text(*personal, "personal setting [reporting] prior_languages")) return *l;
  if (config.prior_languages) {
    std::vector<std::string> found;
    // Only the first unknown item is kept for the warning, but one is enough to reject the whole
    // manifest list, including the names that were recognised.
    std::optional<std::string> unknown;
    for (const auto& item : *config.prior_languages) {
      if (auto l = Langs_dict::of_string(item)) found.push_back(*l);
      else if (!unknown) unknown = item;
    }
    if (!unknown) return Langs_dict::normalize(found);
    std::vector<std::string_view> names(Langs_dict::all().begin(), Langs_dict::all().end());
    std::fprintf(stderr, "warning: unknown language '%s' (%s); expected %s, none or all\n", unknown->c_str(),
                 "zorv.toml [errors] prior_languages", join(names, ", ").c_str());
  }
  return Langs_dict::all();
}

// The value and the name of its source are set together in each branch, so the warning can say
// where a bad value came from. Only the first source present is tried; if its value is unknown the
// level is balanced.
Opt_level resolve_opt(const Config::Config& config, const std::optional<std::string>& flag) {
  std::optional<std::string> value;
  const char* source = nullptr;
  if (flag) value = flag, source = "--opt";
  else if (config.opt_level) value = config.opt_level, source = "zorv.toml [optimization].level";
  else if (const char* env = std::getenv("ZORV_OPT_LEVEL")) value = env, source = "ZORV_OPT_LEVEL";
  if (!value) return Opt_level::balanced;
  if (auto l = Opt_level::of_string(*value)) return *l;
  std::fprintf(stderr, "warning: unknown opt-level '%s' (%s); expected %s\n", value->c_str(), source,
               join(Opt_level::spellings(), " | ").c_str());
  return Opt_level::balanced;
}

// Case is ignored, so "Full" and "full" are the same; other spellings give nothing and leave the
// fallback to the caller.
std::optional<DetailLevel> parse_detail(std::string_view text) {
  std::string t = Ascii::lower(text);
  if (t == "beginner") return DetailLevel::Beginner;
  if (t == "intermediate") return DetailLevel::Intermediate;
  if (t == "full") return DetailLevel::Full;
  return std::nullopt;
}

// A profile other than beginner and intermediate gets full detail.
DetailLevel detail_of_profile(Profile profile) {
  if (profile == Profile::beginner) return DetailLevel::Beginner;
  if (profile == Profile::intermediate) return DetailLevel::Intermediate;
  return DetailLevel::Full;
}

// A flag that is present ends the search: if unrecognised, the profile's default applies and the
// manifest's detail is not read.
DetailLevel resolve_detail(Profile profile, const Config::Config& config, const std::optional<std::string>& flag) {
  if (flag) {
    if (auto d = parse_detail(*flag)) return *d;
    std::fprintf(stderr,
                 "warning: unknown --detail '%s' (expected beginner|intermediate|full), using the profile default\n",
                 flag->c_str());
    return detail_of_profile(profile);
  }
  if (config.detail)
    if (auto d = parse_detail(*config.detail)) return *d;
  return detail_of_profile(profile);
}

// The run and test budgets share one flag each: a budget_ms of 500 gives 500 with origin flag for
// both run_budget_ms and test_budget_ms. Depth and heap have only a run kind. Nothing is returned
// when the flag was not given.
std::optional<std::pair<int64_t, LimitOrigin>> cli_limit_flags(const CliOptions& o, LimitKind kind) {
  std::optional<int64_t> v;
  switch (kind) {
    case LimitKind::run_budget_ms:
    case LimitKind::test_budget_ms: v = o.budget_ms; break;
    case LimitKind::run_budget_steps:
    case LimitKind::test_budget_steps: v = o.budget_steps; break;
    case LimitKind::run_max_depth: v = o.max_depth; break;
    case LimitKind::run_max_heap_mb: v = o.max_heap_mb; break;
  }
  if (!v) return std::nullopt;
  return std::pair{*v, LimitOrigin::flag};
}

// Matches the heading exactly; one without a French form is returned unchanged, so a new heading
// appears in English until added here.
std::string tr_section(Locale locale, const std::string& heading) {
  if (locale != Locale::Fr) return heading;
  if (heading == "properties") return "propriétés";
  if (heading == "examples") return "exemples";
  return heading;
}

}  // namespace zorv::Cli
