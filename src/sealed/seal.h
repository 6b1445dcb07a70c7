// Sealed test suites (.ztest) and support bundles (.zpack): two-line text files, a magic line
// and a line of hexadecimal digits holding a scrambled payload of module records. Scrambling
// only keeps the text from being read at a glance; it is not protection, since the key
// ships with every build (or comes from ZORV_SEAL_KEY).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace zorv::Seal {

// How much a failing sealed test shows, most first.
enum class RevealLevel { Full, Counterexample, Summary, Nothing };

// Exactly "full", "counterexample", "summary" or "nothing" (case-sensitive).
std::optional<RevealLevel> reveal_of_string(std::string_view word);
std::string string_of_reveal(RevealLevel level);

using Module = std::pair<std::string, std::string>;  // name, source text

struct SealedBundle {
  RevealLevel reveal = RevealLevel::Counterexample;
  std::string main;              // name of the test module, one of `modules`
  std::vector<Module> modules;  // in file order
  friend bool operator==(const SealedBundle&, const SealedBundle&) = default;
};

// Suites are written in the checked form: the payload opens with a SHA-256 of the rest, so a
// truncated or altered suite is refused rather than run. Suites of the first form, without
// the check, are still read.
inline constexpr std::string_view ztest_checked_magic = "ZORV-ZTEST/2";
inline constexpr std::string_view ztest_magic = "ZORV-ZTEST/1";
inline constexpr std::string_view ztest_damaged =
    "corrupted .ztest bundle (integrity check failed: the file is truncated or altered)";
inline constexpr std::string_view zpack_magic = "ZORV-ZPACK/1";

std::string encode(const SealedBundle& bundle);
// The bundle, or one fixed error text; never throws, whatever the input.
Result<SealedBundle, std::string> decode(std::string_view file_text);

std::string pack_support(const std::vector<Module>& modules);
Result<std::vector<Module>, std::string> unpack_support(std::string_view file_text);

// The scrambling key: 40 bytes. `install_key_from_env` reads ZORV_SEAL_KEY (80 hexadecimal
// digits) once at start-up; a malformed value leaves the built-in key and returns the warning
// to print, an absent one returns nothing.
std::optional<std::string> install_key_from_env();
// Sets the key from 80 hexadecimal digits; false (key unchanged) when the text is not that.
bool set_key_hex(std::string_view hex);
void reset_key();

// `zorv seal`: seals the test file and the --with files into `out`. 0, or 1 on a user error
// (messages on standard error). `shown` names `out` in the message when it differs from where
// the bundle is written.
int run_seal(const std::string& test_file, const std::vector<std::string>& with, const std::string& reveal_word,
             const std::string& out, const std::optional<std::string>& shown = std::nullopt);

}  // namespace zorv::Seal
