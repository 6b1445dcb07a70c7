// `zorv i18n extract|check` as a process, in a scratch directory with a small Prelude and
// one library module.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/text.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

// A scratch project for running the command as a real process. The constructor writes the sources,
// zorv runs one subcommand inside the directory, and read fetches a catalogue the command left
// there. The tests depend on the order of calls: check compares against the files of an earlier
// extract, and later steps edit those same files.
struct I18n_dir {
  testing_support::TempDir tmp;
  I18n_dir() {
    // Opening an ofstream does not create directories, so this has to come before the writes.
    std::filesystem::create_directories(tmp.path() + "/lib/Data");
    // Gives two catalogue entries, the documentation of `add` and the heading. The stream is a
    // temporary, closed at the end of the statement, so the file is complete before a process
    // reads it.
    std::ofstream(tmp.path() + "/Prelude.zorv") << "-- | Adds `x` and `y`.\nadd : Int -> Int -> Int\n\n# Lists\n";
    // The single library entry, which check later reports as a backlog of 1.
    std::ofstream(tmp.path() + "/lib/Data/Box.zorv") << "-- | A box.\ndata Box = Box Int\n";
  }
  // Changing directory makes the relative data/i18n paths land in the scratch project, and
  // ZORV_PRELUDE points the command at the small Prelude. Standard error is merged in, so
  // comparisons of the output cover messages on both streams.
  testing_support::Command_output zorv(const std::string& args) const {
    return testing_support::run_command("cd " + tmp.path() + " && ZORV_PRELUDE=" + tmp.path() + "/Prelude.zorv " +
                                        std::string(ZORV_BINARY_DIR) + "/bin/zorv i18n " + args + " 2>&1");
  }
  // A file that cannot be read gives an empty string, so a later search in it finds nothing and
  // the expectation fails.
  std::string read(const std::string& rel) const {
    return Text::read_file(tmp.path() + "/" + rel).value_or("");
  }
};

TEST(I18nCommand, ExtractThenCheck) {
  I18n_dir d;
  // Without a language argument the catalogue is the French one, and without `--all` the library
  // is left alone.
  auto extract = d.zorv("extract");
  EXPECT_EQ(WEXITSTATUS(extract.status), 0);
  EXPECT_EQ(extract.out,
            "i18n extract: wrote data/i18n/prelude/fr.toml (2 entries)\n"
            "  new         2\n"
            "i18n extract: catalogue lib carve-out NON touché (défaut = prélude seul ; `--all` pour le batcher).\n");
  auto check = d.zorv("check");
  // Untranslated entries and the library backlog are reported but do not fail the check.
  EXPECT_EQ(WEXITSTATUS(check.status), 0) << check.out;
  EXPECT_EQ(check.out,
            "i18n note (NON bloquant — carve-out lib batché) : data/i18n/lib/fr.toml a un backlog de 1 entrée(s) à "
            "synchroniser/traduire — `zorv i18n extract fr --all` puis traduire.\n"
            "i18n check: data/i18n/prelude/fr.toml up to date (2 entries, code intact)\n"
            "  new         2\n");

  // A translation quoting other code: drift, even though the catalogue is current.
  std::string cat = d.read("data/i18n/prelude/fr.toml");
  const std::string empty_fr = "fr = \"\"\n";
  // Fills the first empty translation, which belongs to `add`. If the catalogue held no such line,
  // find would give npos and replace would throw.
  cat.replace(cat.find(empty_fr), empty_fr.size(), "fr = \"Ajoute `x` et `z`.\"\n");
  std::ofstream(d.tmp.path() + "/data/i18n/prelude/fr.toml") << cat;
  auto drift = d.zorv("check");
  EXPECT_EQ(WEXITSTATUS(drift.status), 1);
  EXPECT_NE(drift.out.find("  code drift in add: English code [`x` `y`] vs translation [`x` `z`]\n"), std::string::npos)
      << drift.out;
  EXPECT_NE(drift.out.find("i18n check: 1 entry(ies) have code drift (see above)\n"), std::string::npos);

  // A changed Prelude makes the catalogue out of date.
  std::ofstream(d.tmp.path() + "/Prelude.zorv", std::ios::app) << "-- | New.\nsub : Int\n";
  // The altered translation is still in the catalogue and would give status 1 by itself, so the
  // message has to be checked too.
  auto stale = d.zorv("check");
  EXPECT_EQ(WEXITSTATUS(stale.status), 1);
  EXPECT_NE(stale.out.find("i18n check: data/i18n/prelude/fr.toml is out of date — run `zorv i18n extract fr`\n"),
            std::string::npos)
      << stale.out;
}

TEST(I18nCommand, AllWritesBothCataloguesAndAFailedWriteKeepsTheOld) {
  I18n_dir d;
  auto all = d.zorv("extract en --all");
  EXPECT_EQ(WEXITSTATUS(all.status), 0) << all.out;
  // A library entry's path is its module followed by the name: `Data.Box` and `Box`.
  EXPECT_NE(d.read("data/i18n/lib/en.toml").find("path = \"Data.Box.Box\""), std::string::npos);
  EXPECT_NE(d.read("data/i18n/prelude/en.toml").find("en = \"\"\n"), std::string::npos);
  // A catalogue path that cannot be written: the message, status 1, nothing replaced.
  std::filesystem::create_directories(d.tmp.path() + "/blocked/fr.toml");
  // The command is spelled out because the helper has no way to set ZORV_I18N_DIR. A directory
  // stands where the file should go, so the write fails whatever the user's permissions are.
  auto blocked = testing_support::run_command("cd " + d.tmp.path() + " && ZORV_I18N_DIR=blocked ZORV_PRELUDE=" +
                                              d.tmp.path() + "/Prelude.zorv " + std::string(ZORV_BINARY_DIR) +
                                              "/bin/zorv i18n extract 2>&1");
  EXPECT_EQ(WEXITSTATUS(blocked.status), 1);
  // Compares the start of the output; the reason given after the colon is left open.
  EXPECT_EQ(blocked.out.rfind("error: cannot write blocked/fr.toml: ", 0), 0u) << blocked.out;
  EXPECT_TRUE(std::filesystem::is_directory(d.tmp.path() + "/blocked/fr.toml"));
}

}  // namespace
}  // namespace zorv
