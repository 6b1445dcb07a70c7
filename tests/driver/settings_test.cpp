// The manifest, the personal settings and the resolution of each setting from its sources.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "cli/config.h"
#include "cli/settings.h"
#include "cli/user_config.h"
#include "common/toml_reader.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Parses manifest text without a file behind it, hence the empty second argument. EXPECT is used
// because the ASSERT macros return without a value and so work only in void functions.
Config::Config config_of(const std::string& text) {
  auto doc = Toml_reader::parse_string(text);
  EXPECT_TRUE(doc.ok());
  return Config::of_doc(doc.value(), std::nullopt);
}

// Runs with the current directory moved for the scope.
struct ScopedCwd {
  // Member initialisers run before the constructor body, so this records the directory from before
  // the move.
  fs::path old = fs::current_path();
  explicit ScopedCwd(const std::string& dir) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old); }
};

TEST(Manifest, ValueKindsAndSections) {
  Config::Config c = config_of(
      "[project]\nname = \"demo\"\n"
      "[effects]\nrequire_annotations = \"false\"\n"
      "[warnings]\nself_read = false\n"
      "[run]\nbudget_ms = 10\n[run]\nbudget_ms = 20\nmax_depth = 5\n"
      "[errors]\nprior_languages = [\"Python\", 3]\n"
      "[dependencies]\na = { path = \"../a\" }\nb = { git = \"u\", tag = \"t\" }\nc = \"1.0\"\n");
  EXPECT_EQ(c.name, "demo");
  EXPECT_FALSE(c.require_annotations);  // a string is not a boolean
  EXPECT_EQ(c.self_read, false);
  EXPECT_EQ(c.run_budget_ms, 10);       // only the first [run] is read
  // The depth stands in the second [run]. Sections of the same name are not merged, so it stays
  // unset although the first one does not mention it.
  EXPECT_FALSE(c.run_max_depth);
  EXPECT_FALSE(c.prior_languages);      // one item is not a string
  // Of the three forms, the table with a `path` is the one that is kept; the git table and the
  // bare version string are left out.
  ASSERT_EQ(c.dependencies.size(), 1u);
  EXPECT_EQ(c.dependencies[0], (std::pair<std::string, std::string>{"a", "../a"}));
  EXPECT_EQ(Config::limit(c, LimitKind::run_budget_ms), 10);
  EXPECT_EQ(config_of("[errors]\nprior_languages = [\"Python\", \"C\"]\n").prior_languages,
            (std::vector<std::string>{"Python", "C"}));
}

TEST(Manifest, ResolvePath) {
  TempDir tmp;
  // A ZORV_CONFIG set in the shell that runs the tests would otherwise decide the result.
  ScopedEnv no_env("ZORV_CONFIG", std::nullopt);
  std::string manifest = tmp.write("proj/zorv.toml", "[project]\nname = \"p\"\n");
  std::string near = tmp.write("proj/a/b/c/main.zorv", "");
  std::string far = tmp.write("proj/1/2/3/4/5/6/7/8/9/10/main.zorv", "");
  std::string elsewhere = tmp.mkdir("elsewhere");
  // Moves to a directory without a manifest, since one in the current directory would win over the
  // search from the file. Declared after tmp, it is destroyed first, so the process has left the
  // directory by the time tmp goes.
  ScopedCwd cwd(elsewhere);
  // The search climbs from the source file's directory: this one is three levels below proj, where
  // the manifest is.
  EXPECT_EQ(Config::resolve_path(near, std::nullopt), manifest);
  // The same manifest is ten levels up here, beyond the reach of the climb.
  EXPECT_EQ(Config::resolve_path(far, std::nullopt), std::nullopt);
  EXPECT_EQ(Config::resolve_path(std::nullopt, std::nullopt), std::nullopt);
  // An explicit path is returned as given; no x.toml exists here.
  EXPECT_EQ(Config::resolve_path(near, std::string("x.toml")), "x.toml");
  EXPECT_EQ(Config::load(manifest).project_dir, fs::path(manifest).parent_path().string());
  // A manifest that does not parse yields an empty configuration instead of an error.
  EXPECT_EQ(Config::load(tmp.write("bad.toml", "[project\n")).name, std::nullopt);
  {
    // The current directory wins; a dangling ZORV_CONFIG stops the search.
    std::string here = tmp.write("elsewhere/zorv.toml", "");
    // The expected path comes from current_path, not from tmp, because the two can be spelled
    // differently when the temporary directory is reached through a symbolic link.
    EXPECT_EQ(Config::resolve_path(near, std::nullopt), (fs::current_path() / "zorv.toml").string());
    ScopedEnv dangling("ZORV_CONFIG", tmp.path() + "/missing.toml");
    // Both the manifest in the current directory and the one above `near` exist at this point, yet
    // neither is used.
    EXPECT_EQ(Config::resolve_path(near, std::nullopt), std::nullopt);
    fs::remove(here);
  }
}

TEST(PersonalSettings, PathsFromTheEnvironment) {
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv xdg("XDG_CONFIG_HOME", "relative/dir");
  ScopedEnv state("XDG_STATE_HOME", "/var/st");
  // The XDG value is relative and therefore ignored, which leaves HOME's .config; the absolute
  // state directory is used.
  EXPECT_EQ(User_config::config_file(), "/home/u/.config/zorv/config.toml");
  EXPECT_EQ(User_config::history_file(), "/var/st/zorv/history");
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_profile("USERPROFILE", std::nullopt);
  // With no home directory to be found, the path starts from the current directory.
  EXPECT_EQ(User_config::config_file(), "./.config/zorv/config.toml");
}

TEST(PersonalSettings, WriteReadAndHistory) {
  TempDir tmp;
  ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path() + "/cfg");
  ScopedEnv state("XDG_STATE_HOME", tmp.path() + "/state");
  User_config::Settings only_printer;
  only_printer.printer = "pretty";
  // Settings that are not set are not written, and neither are their sections.
  EXPECT_EQ(User_config::settings_text(only_printer), "\n[repl]\nprinter = \"pretty\"\n");
  EXPECT_EQ(User_config::settings_text({}), "");

  // Values holding quotes, backslashes or line feeds come back whole, and the other
  // settings of the file survive.
  User_config::write_locale("fr");
  // This second write has to carry over the locale stored by the first, which the read below
  // confirms.
  User_config::write_trace_mark("a \"quoted\"\\ value\nwith\ttab");
  User_config::Settings back = User_config::read_settings();
  EXPECT_EQ(back.locale, "fr");
  EXPECT_EQ(back.trace_mark, "a \"quoted\"\\ value\nwith\ttab");
  struct stat st;
  ASSERT_EQ(::stat((tmp.path() + "/cfg/zorv").c_str(), &st), 0);
  // The mask drops the file-type bits that stat puts in the same field. The directory did not
  // exist before, so this is the mode the settings writer gave it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  tmp.write("cfg/zorv/config.toml", "[reporting]\nlocale = 3\n");
  // A value of the wrong type reads as not set.
  EXPECT_EQ(User_config::read_locale(), std::nullopt);

  User_config::append_history("   ");
  // An entry of blanks is not recorded, and does not even create the file.
  EXPECT_FALSE(fs::exists(User_config::history_file()));
  User_config::append_history("first");
  ASSERT_EQ(::stat(User_config::history_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string lines;
  // Writes 1005 entries with an empty line after each. Empty lines do not count and the newest
  // 1000 stay, so line0 to line4 are dropped.
  for (int i = 0; i < 1005; ++i) lines += "line" + std::to_string(i) + "\n\n";
  tmp.write("state/zorv/history", lines);
  auto history = User_config::load_history();
  ASSERT_EQ(history.size(), 1000u);
  EXPECT_EQ(history.front(), "line5");
  // Loading also shortens the file on disk, not just the returned list.
  EXPECT_EQ(testing_support::read_text(User_config::history_file()).substr(0, 6), "line5\n");
  ASSERT_EQ(::stat(User_config::history_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every source of the locale unset, so that one test sets exactly what it needs.
struct CleanLocaleEnv {
  // Members are initialised in the order of declaration, so tmp must stay ahead of the guard that
  // uses its path. The directory is empty, which means no personal settings supply a locale.
  TempDir tmp;
  ScopedEnv a{"ZORV_LANG", std::nullopt}, b{"LC_ALL", std::nullopt}, c{"LC_MESSAGES", std::nullopt},
      d{"LANG", std::nullopt}, e{"XDG_CONFIG_HOME", tmp.path()};
};

TEST(Settings, Locale) {
  CleanLocaleEnv env;
  Config::Config manifest_fr;
  manifest_fr.locale = "fr";
  testing::internal::CaptureStderr();
  // An unknown language on the command line ends in English; it does not fall back to the
  // manifest's "fr".
  EXPECT_EQ(Cli::resolve_locale(manifest_fr, std::string("de")), errors::Locale::En);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: unknown locale 'de', using English\n");
  {
    ScopedEnv lc_all("LC_ALL", "");
    ScopedEnv lang("LANG", "fr_CA.UTF-8");
    // An empty LC_ALL counts as unset, so LANG decides, and of `fr_CA.UTF-8` just the language
    // part matters.
    EXPECT_EQ(Cli::resolve_locale({}, std::nullopt), errors::Locale::Fr);
    EXPECT_EQ(Cli::locale_source(), "system");
  }
  {
    ScopedEnv zorv_lang("ZORV_LANG", " FR ");
    // Blanks around the value and its case are ignored.
    EXPECT_EQ(Cli::resolve_locale({}, std::nullopt), errors::Locale::Fr);
    EXPECT_EQ(Cli::locale_source(), "env");
  }
  ScopedEnv posix("LC_ALL", "POSIX");
  // POSIX names no language, so there is no system locale to report.
  EXPECT_EQ(Cli::system_locale(), std::nullopt);
}

TEST(Settings, ProfileOptDetailAndLimits) {
  Config::Config manifest;
  manifest.profile = "beginner";
  manifest.detail = "verbose";
  EXPECT_EQ(Cli::resolve_profile(manifest, std::string("Core")), Profile::core);
  testing::internal::CaptureStderr();
  // As with the locale, an unknown name gives the default, full, and not the manifest's beginner.
  EXPECT_EQ(Cli::resolve_profile(manifest, std::string("novice")), Profile::full);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: unknown profile 'novice' (--profile); expected beginner | core | intermediate | effectful | "
            "total | full\n");
  EXPECT_EQ(Cli::resolve_profile(manifest, std::nullopt), Profile::beginner);
  // The manifest's "verbose" selects Full and takes precedence over what the core profile would
  // suggest.
  EXPECT_EQ(Cli::resolve_detail(Profile::core, manifest, std::nullopt), errors::DetailLevel::Full);
  EXPECT_EQ(Cli::resolve_detail(Profile::intermediate, {}, std::string("BEGINNER")), errors::DetailLevel::Beginner);
  {
    ScopedEnv level("ZORV_OPT_LEVEL", "fast");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Cli::resolve_opt({}, std::nullopt), Opt_level::balanced);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: unknown opt-level 'fast' (ZORV_OPT_LEVEL); expected size | balanced | speed\n");
  }
  Cli::CliOptions o;
  o.budget_ms = 500;
  EXPECT_EQ(Cli::cli_limit_flags(o, LimitKind::run_budget_ms), (std::pair<int64_t, LimitOrigin>{500, LimitOrigin::flag}));
  // The one budget option serves both kinds of run, so 500 appears under each limit with the flag
  // as its origin.
  EXPECT_EQ(Cli::cli_limit_flags(o, LimitKind::test_budget_ms), (std::pair<int64_t, LimitOrigin>{500, LimitOrigin::flag}));
  EXPECT_EQ(Cli::cli_limit_flags(o, LimitKind::run_max_depth), std::nullopt);
}

TEST(Settings, PriorLanguages) {
  using L = std::vector<std::string>;
  // Also the order of the results: further down, " ocaml" and "C" come back as C, OCaml.
  const L all = {"Python", "Java", "C", "JavaScript", "Haskell", "Idris", "Scala", "OCaml"};
  Config::Config manifest;
  // Items are trimmed, matched without regard to case and kept once, so the second "python"
  // disappears.
  EXPECT_EQ(Cli::resolve_prior_languages(manifest, std::nullopt, std::string("python, Haskell,python")),
            (L{"Python", "Haskell"}));
  // "none" is a real answer, the empty list, and so prevents the fallback to "Java".
  EXPECT_EQ(Cli::resolve_prior_languages(manifest, std::string("Java"), std::string("none")), L{});
  testing::internal::CaptureStderr();
  // An unknown word discards the whole option, and the next source, "Java", is used.
  EXPECT_EQ(Cli::resolve_prior_languages(manifest, std::string("Java"), std::string("cobol")), L{"Java"});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown language 'cobol' (--prior-languages)"),
            std::string::npos);
  manifest.prior_languages = L{"Python", "Cobol"};
  testing::internal::CaptureStderr();
  // One bad item discards the manifest's list, its valid "Python" included. No other source is
  // left, so the result is the full set.
  EXPECT_EQ(Cli::resolve_prior_languages(manifest, std::nullopt, std::nullopt), all);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: unknown language 'Cobol' (zorv.toml [errors] prior_languages); expected Python, Java, C, "
            "JavaScript, Haskell, Idris, Scala, OCaml, none or all\n");
  manifest.prior_languages = L{" ocaml", "C"};
  EXPECT_EQ(Cli::resolve_prior_languages(manifest, std::nullopt, std::nullopt), (L{"C", "OCaml"}));
}

}  // namespace
}  // namespace zorv
