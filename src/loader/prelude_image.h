// The prepared Prelude kept on disk: what type checking and lowering make of the elaborated
// Prelude (the lowered binding groups and the value schemes), with the process-wide counters
// those stages advance, and what reading the text leaves behind (`Front`), in a compact
// binary image under the user's cache directory. A start whose inputs match the image's key
// reads it back instead of reading and checking the Prelude again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "core/env.h"
#include "desugar/deriving.h"
#include "desugar/fixity.h"
#include "desugar/notation_env.h"
#include "elaborator/elaborator.h"
#include "errors/catalog.h"
#include "pipeline/compile_env.h"
#include "support/result.h"

namespace zorv::Cli::Prelude_image {

// The counters that show in later output (fresh spans, dictionary holes, unique binders).
struct Counters {
  int64_t fabrication = 0;
  int64_t dict_holes = 0;
  int64_t unique = 0;
  friend bool operator==(const Counters&, const Counters&) = default;
  static Counters now();
  static void restore(const Counters& c);
};

// What reading the Prelude's text leaves behind (the environments the front end and the
// elaborator made, and the process-wide tables they filled), so that a start can take it
// from the image instead of lexing, parsing, desugaring and elaborating the text again.
struct Front {
  Counters start;  // when the text began to be read: only good for the same start
  FixityEnv fixity = Fixity::empty_env();
  NotationEnv notations;
  DataEnv data = Core::empty_data_env();
  IfaceEnv ifaces = Core::empty_iface_env();  // as elaboration left it, before qualification
  Elab_registries registries;                 // every table but the installed predicate
  std::vector<Span> wrapper_bodies;           // the Prelude's primitive wrapper bodies, sorted
  Deriving::State deriving;
};

struct Image {
  Counters before;  // when checking began: an image is only good for the same start
  Counters after;   // when lowering ended
  std::vector<BindingGroup> groups;
  std::vector<std::pair<Sym, CoreType>> value_schemes;
  std::optional<Front> front;  // absent: the text is read, then checking is skipped
};

// An image read from its file: the groups are left out of `image` (its `groups` is empty)
// and decoded as compilations ask for them, from the file, which stays mapped.
struct Read_image {
  Image image;
  std::shared_ptr<const Prelude_groups::Store> groups;
};

// What the front end and the elaborator leave in the process now, with the environments of
// a Prelude just read from its text (start: the counters before reading it).
Front front_now(const Counters& start, const FixityEnv& fixity, const NotationEnv& notations,
                const DataEnv& data, const IfaceEnv& ifaces);
// Puts the process-wide part of a front back (registries, wrapper bodies, derivation state);
// the environments are the caller's to take.
void restore_front(const Front& front);

// The bytes of an image under a key (the key is stored and compared whole); a node reached
// twice is written once and stays shared when read back.
std::string encode(const std::string& key, const Image& image);
// Nothing for bytes that are not an intact image under exactly this key.
std::optional<Image> decode(const std::string& key, std::string_view bytes);
// The checksum of the payload, stored before it (the payload is what follows it).
uint64_t checksum(std::string_view payload);

// Everything the checking and lowering of the Prelude read from this path with this assembled
// text depend on, or nothing when an
// image must not be used (a definition of the syntax other than the default one, a
// debugging variable set).
std::optional<std::string> key_of(const std::string& prelude_path, const std::string& prelude_text,
                                  const std::optional<std::string>& syntax_text);

// The image's file for this executable and Prelude, under the cache root; nothing when the
// root is unusable.
std::optional<std::string> file_path(const std::string& prelude_path);
// The image in the file when it is intact and made under the key.
std::optional<Read_image> read(const std::string& path, const std::string& key);
// Written to a sibling named after the process, then renamed into place; failures are
// silent (the next start prepares the Prelude from its text again).
void write(const std::string& path, const std::string& key, const Image& image);

// The message catalogue's tables are kept the same way, in a file of their own. Reading
// them back checks the whole image and builds each table when it is first read (a run that
// shows no diagnostic builds none).
std::string encode_catalog(const std::string& key, const errors::Catalog& catalog);
std::optional<errors::Catalog> decode_catalog(const std::string& key, std::string_view bytes);
// What errors::Catalog::load gives for the locale: from the tables kept under the cache
// root when this executable made them from the same text, else from the text.
Result<errors::Catalog, std::string> load_catalog(errors::Locale locale);
// Keeps the tables last parsed from the text by load_catalog, if any (done where the
// Prelude's image is read or written, so that only a start using the cache root writes).
void keep_catalog();

}  // namespace zorv::Cli::Prelude_image
