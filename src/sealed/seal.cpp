// Sealed suites and support bundles: writing, reading and the `seal` command.
#include "sealed/seal.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/content_memo.h"
#include "common/io.h"
#include "sealed/private_comments.h"
#include "support/text.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Seal {
namespace {

// Counted in bytes, so a key is written as exactly 80 hex digits. The built-in key has to keep
// that length, because reset_key does not look at what parse_key returns.
constexpr size_t key_size = 40;
// The built-in key. Anyone with the program can unscramble a bundle with it: sealing hides
// the tests from a casual look, nothing more.
constexpr std::string_view builtin_key_hex =
    "5a6f72762d7365616c2d6b65792d9c3e71a24bd805f6139e27c4b0586d1fa3e29470c85b36e1d24f";

// One key serves the whole process, for writing and reading alike: a file opens only under the key
// it was written with. The zero bytes here are never used, since key() fills them in first.
std::array<unsigned char, key_size> key_bytes{};
bool key_ready = false;

// Gives -1 for anything but a hex digit; callers test both digits of a pair before combining them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The output is filled pair by pair, so a bad digit halfway leaves it partly overwritten. Callers
// that must keep the old key pass a separate array.
bool parse_key(std::string_view hex, std::array<unsigned char, key_size>& out) {
  if (hex.size() != 2 * key_size) return false;
  for (size_t i = 0; i < key_size; ++i) {
    int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

// Installs the built-in key on first use, unless set_key_hex or reset_key has already run.
const std::array<unsigned char, key_size>& key() {
  if (!key_ready) reset_key();
  return key_bytes;
}

// Exclusive-or is its own inverse, so the same call hides the payload on writing and restores it
// on reading. The key repeats by position, with payload byte 40 meeting key byte 0 again, so the
// payload has to be passed whole and from its start.
void scramble(std::string& payload) {
  const auto& k = key();
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ k[i % key_size]);
}

// A source "hello" named a.zorv becomes "module a.zorv 5\nhello\n". The byte count marks where the
// source ends, so a source may itself contain newlines or lines that look like headers.
void append_records(std::string& payload, const std::vector<Module>& modules) {
  for (const auto& [name, source] : modules) {
    payload += "module ";
    payload += name;
    payload += ' ';
    payload += std::to_string(source.size());
    payload += '\n';
    payload += source;
    payload += '\n';
  }
}

// The payload is taken by value because it is scrambled in place before being written as hex.
std::string write_file_text(std::string_view magic, std::string payload) {
  scramble(payload);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(magic.size() + 2 * payload.size() + 2);
  out += magic;
  out += '\n';
  // The unsigned type keeps the shifted value within 0 to 15, which indexes the digit table: byte
  // 0xa7 gives "a7". A negative char would index outside it.
  for (unsigned char b : payload) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  out += '\n';
  return out;
}

// The error texts of one file kind.
struct Texts {
  std::string_view magic, bad_magic, corrupted, framing, length;
};
constexpr Texts ztest_texts{ztest_magic, "not an zorv .ztest bundle (bad magic)", "corrupted .ztest bundle",
                            "corrupted .ztest bundle (framing)", "corrupted .ztest bundle (module length)"};
// The checked form: every fault of its hex line is damage.
constexpr Texts ztest_checked_texts{ztest_checked_magic, "not an zorv .ztest bundle (bad magic)", ztest_damaged,
                                    "corrupted .ztest bundle (framing)", "corrupted .ztest bundle (module length)"};
constexpr Texts zpack_texts{zpack_magic, "not an zorv .zpack support bundle (bad magic)", "corrupted .zpack bundle",
                            "corrupted .zpack bundle (framing)", "corrupted .zpack bundle (module length)"};

constexpr std::string_view check_prefix = "check=sha256:";

// Steps common to both readers: the magic line, then the hex line unscrambled.
Result<std::string, std::string> payload_of(std::string_view file, const Texts& t) {
  size_t nl = file.find('\n');
  // The whole first line has to equal the magic, and a file without any newline is refused the
  // same way.
  if (nl == std::string_view::npos || file.substr(0, nl) != t.magic) return Err(std::string(t.bad_magic));
  std::string_view hex = file.substr(nl + 1);
  // Drops the newline that write_file_text puts after the digits, which would otherwise make their
  // count odd.
  hex = Text::trim(hex, Text::spaces_but_vt);
  if (hex.size() % 2 != 0) return Err(std::string(t.corrupted));
  std::string payload(hex.size() / 2, '\0');
  for (size_t i = 0; i < payload.size(); ++i) {
    int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return Err(std::string(t.corrupted));
    payload[i] = static_cast<char>(hi * 16 + lo);
  }
  scramble(payload);
  return payload;
}

// A cursor over the payload's lines.
struct Reader {
  // A view only, so the payload has to outlive the reader. The position never passes the end,
  // which keeps the substr calls and the remaining-length subtraction in read_records valid.
  std::string_view p;
  size_t pos = 0;
  bool done() const { return pos >= p.size(); }
  std::string_view line() {
    size_t nl = p.find('\n', pos);
    size_t end = nl == std::string_view::npos ? p.size() : nl;
    std::string_view l = p.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? p.size() : nl + 1;
    return l;
  }
};

// Decimal digits only: a sign, a radix prefix or blanks make it unreadable.
std::optional<size_t> read_length(std::string_view field) {
  if (field.empty()) return std::nullopt;
  for (char c : field)
    if (c < '0' || c > '9') return std::nullopt;
  size_t n = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
  // A number too large for size_t is reported by from_chars as out of range and ends up here, so
  // it never wraps to a small length.
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return n;
}

// Reads records until the payload is used up and stops at the first malformed one, returning no
// partial list. For "module a.zorv 5\nhello\n" the header moves the position to 16, the source
// ends at 21 and the separator brings it to 22, the end.
Result<std::vector<Module>, std::string> read_records(Reader& r, const Texts& t) {
  std::vector<Module> modules;
  while (!r.done()) {
    std::string_view header = r.line();
    if (header.empty()) continue;
    std::vector<std::string_view> fields;
    // Cuts at every single space, so two spaces in a row give an empty field and a further one
    // raises the count above three, which is a framing error.
    for (size_t from = 0;;) {
      size_t sp = header.find(' ', from);
      fields.push_back(header.substr(from, sp == std::string_view::npos ? std::string_view::npos : sp - from));
      if (sp == std::string_view::npos) break;
      from = sp + 1;
    }
    if (fields.size() != 3 || fields[0] != "module") return Err(std::string(t.framing));
    auto n = read_length(fields[2]);
    // The length is compared with the bytes left instead of being added to the position, so a huge
    // value cannot overflow. With 5 bytes left, 5 is accepted and 6 refused.
    if (!n || *n > r.p.size() - r.pos) return Err(std::string(t.length));
    modules.emplace_back(std::string(fields[1]), std::string(r.p.substr(r.pos, *n)));
    r.pos += *n;
    // The separator may be absent after the last source; the position then stays at the end.
    r.pos = r.pos < r.p.size() ? r.pos + 1 : r.p.size();  // the separator, not inspected
  }
  return modules;
}

}  // namespace

std::optional<RevealLevel> reveal_of_string(std::string_view word) {
  if (word == "full") return RevealLevel::Full;
  if (word == "counterexample") return RevealLevel::Counterexample;
  if (word == "summary") return RevealLevel::Summary;
  if (word == "nothing") return RevealLevel::Nothing;
  return std::nullopt;
}

std::string string_of_reveal(RevealLevel level) {
  switch (level) {
    case RevealLevel::Full: return "full";
    case RevealLevel::Counterexample: return "counterexample";
    case RevealLevel::Summary: return "summary";
    case RevealLevel::Nothing: return "nothing";
  }
  // Reached only for a value outside the enumerators.
  return "counterexample";
}

// The digest covers the reveal line, the main line and all the records, so it is computed once
// they are complete and then put in front of them. The check line is scrambled along with the
// rest, and decode undoes these steps in reverse.
std::string encode(const SealedBundle& bundle) {
  std::string payload;
  payload.reserve(4096);
  payload += "reveal=" + string_of_reveal(bundle.reveal) + "\n";
  payload += "main=" + bundle.main + "\n";
  append_records(payload, bundle.modules);
  std::string checked = std::string(check_prefix) + Content_memo::sha256_hex(payload) + "\n" + payload;
  return write_file_text(ztest_checked_magic, std::move(checked));
}

Result<SealedBundle, std::string> decode(std::string_view file_text) {
  // The newline is part of the comparison, so a longer first line that merely begins with this
  // magic is not taken for the checked form.
  const bool checked = file_text.substr(0, ztest_checked_magic.size() + 1) == std::string(ztest_checked_magic) + "\n";
  auto payload = payload_of(file_text, checked ? ztest_checked_texts : ztest_texts);
  if (!payload.ok()) return Err(payload.error());
  std::string_view body = payload.value();
  if (checked) {
    // "check=sha256:" and 64 digits, a line feed, then the digested payload.
    constexpr size_t digits = 64;
    // 13 bytes of prefix, 64 digits and the line feed make 78.
    const size_t head = check_prefix.size() + digits + 1;
    // The size test has to come first, because the later ones index and cut the body at that
    // offset.
    if (body.size() < head || body.substr(0, check_prefix.size()) != check_prefix || body[head - 1] != '\n' ||
        body.substr(check_prefix.size(), digits) != Content_memo::sha256_hex(body.substr(head)))
      return Err(std::string(ztest_damaged));
    body.remove_prefix(head);
  }
  Reader r{body};
  SealedBundle out;
  std::string_view reveal = r.line();
  // The prefix is 7 bytes long, so a line of 7 or fewer has no word after it.
  if (reveal.size() <= 7 || reveal.substr(0, 7) != "reveal=") return Err(std::string("corrupted .ztest bundle (reveal)"));
  auto level = reveal_of_string(reveal.substr(7));
  if (!level) return Err(std::string("unknown reveal level in .ztest bundle"));
  out.reveal = *level;
  std::string_view main = r.line();
  if (main.size() <= 5 || main.substr(0, 5) != "main=") return Err(std::string("corrupted .ztest bundle (main)"));
  out.main = std::string(main.substr(5));
  auto modules = read_records(r, ztest_texts);
  if (!modules.ok()) return Err(modules.error());
  out.modules = std::move(modules.value());
  // A successful decode therefore guarantees a module named by main; a bundle without modules
  // fails here.
  bool has_main = false;
  for (const auto& m : out.modules) has_main = has_main || m.first == out.main;
  if (!has_main) return Err(std::string("corrupted .ztest bundle (main module missing)"));
  return out;
}

// The payload is the records alone, with no reveal, main or check line, so unpack_support starts
// directly at the first header.
std::string pack_support(const std::vector<Module>& modules) {
  std::string payload;
  payload.reserve(4096);
  append_records(payload, modules);
  return write_file_text(zpack_magic, std::move(payload));
}

Result<std::vector<Module>, std::string> unpack_support(std::string_view file_text) {
  auto payload = payload_of(file_text, zpack_texts);
  if (!payload.ok()) return Err(payload.error());
  Reader r{payload.value()};
  return read_records(r, zpack_texts);
}

bool set_key_hex(std::string_view hex) {
  // Parsed into a local array so that a malformed key leaves the current one in force.
  std::array<unsigned char, key_size> k{};
  if (!parse_key(hex, k)) return false;
  key_bytes = k;
  key_ready = true;
  return true;
}

void reset_key() {
  parse_key(builtin_key_hex, key_bytes);
  key_ready = true;
}

// An unset variable leaves the current key alone, and a valid one replaces it. Anything else puts
// back the built-in key, even if another was set earlier, and returns the warning for the caller
// to show.
std::optional<std::string> install_key_from_env() {
  const char* v = std::getenv("ZORV_SEAL_KEY");
  if (!v) return std::nullopt;
  if (set_key_hex(v)) return std::nullopt;
  reset_key();
  return std::string("warning: ZORV_SEAL_KEY is not 80 hexadecimal digits; the built-in key is used");
}

// Returns 0 on success and 1 on any failure. The output is written last, so an unreadable input or
// a bad reveal word leaves an existing output file untouched.
int run_seal(const std::string& test_file, const std::vector<std::string>& with, const std::string& reveal_word,
             const std::string& out, const std::optional<std::string>& shown) {
  std::vector<std::string> inputs{test_file};
  inputs.insert(inputs.end(), with.begin(), with.end());
  bool missing = false;
  // Goes through all the inputs before giving up, so one run names each missing file.
  for (const auto& path : inputs) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      std::fprintf(stderr, "seal: no such file: %s\n", path.c_str());
      missing = true;
    }
  }
  if (missing) return 1;
  auto level = reveal_of_string(reveal_word);
  if (!level) {
    std::fprintf(stderr, "seal: unknown reveal level '%s' (full | counterexample | summary | nothing)\n",
                 reveal_word.c_str());
    return 1;
  }
  auto syntax = Syntax_def::load_default();
  // Main is the test file's base name, the same form the loop below gives each module, and the
  // test file is the first input; this is how decode finds its main module.
  SealedBundle bundle{*level, std::filesystem::path(test_file).filename().string(), {}};
  for (const auto& path : inputs) {
    auto text = Io::read_file(path);
    if (!text.ok()) {
      // The reader's message is "<path>: <reason>".
      std::fprintf(stderr, "seal: cannot read %s\n", text.error().c_str());
      return 1;
    }
    std::string name = std::filesystem::path(path).filename().string();
    std::string source = syntax.ok() ? Private_comments::strip(*syntax.value(), name, text.value()) : text.value();
    bundle.modules.emplace_back(std::move(name), std::move(source));
  }
  auto written = Io::write_file(out, encode(bundle));
  if (!written.ok()) {
    std::fprintf(stderr, "seal: cannot write %s\n", written.error().c_str());
    return 1;
  }
  // The shown path only replaces the output path in this message; the file itself was written to
  // the real one.
  std::printf("sealed %zu module(s), reveal=%s -> %s\n", bundle.modules.size(), reveal_word.c_str(),
              shown.value_or(out).c_str());
  return 0;
}

}  // namespace zorv::Seal
