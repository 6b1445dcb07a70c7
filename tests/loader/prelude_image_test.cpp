// The prepared Prelude's image: what is written reads back to the same bytes, a node
// reached twice stays one node, and damaged bytes or another key give nothing. The
// message catalogue's kept tables likewise.
#include <gtest/gtest.h>

#include "loader/prelude_image.h"

#include <filesystem>
#include <unordered_map>

#include "loader/prelude_files.h"
#include "loader/prelude_ready.h"
#include "common/io.h"
#include "core/core_term.h"
#include "desugar/deriving.h"
#include "elaborator/elaborator.h"
#include "pipeline/middle_end.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// A small image with a pattern, a type and a term each reached twice.
Cli::Prelude_image::Image small_image() {
  CoreType list_int = Core::ty_app(Core::ty_named(Sym("List")), Core::ty_int());
  CorePattern x = Core::mk_pat(Pat::Var{Core::written(Sym("x"))}, Span::fresh());
  CoreTerm arm = Core::mk(Kind::Var{Sym("x")});
  CoreTerm body = Core::mk(Kind::Case{Core::mk(Kind::Var{Sym("y")}), {{x, arm}, {x, arm}}, CaseOrigin::Written},
                           Span{Sym("P.zorv"), {3, 1, 3}, {9, 1, 9}, 0});
  body->node_type = list_int;
  CoreTerm lam = Core::mk(Kind::Lam{Core::written(Sym("y")), list_int, body});
  Cli::Prelude_image::Image image;
  image.before = {7, 2, 0};
  image.after = {40, 9, 12};
  image.groups.push_back(BindingGroup{true, {CoreBinding{Sym("f"), Core::ty_arrow(list_int, list_int), lam}}});
  image.value_schemes = {{Sym("f"), Core::ty_arrow(list_int, list_int)}, {Sym("Prelude.f"), list_int}};
  // What reading a text leaves: a fixity, a notation whose body is a surface expression, a
  // constructor, an interface and an alias whose body is a surface type.
  Cli::Prelude_image::Front front;
  front.start = {3, 1, 0};
  front.fixity = Fixity::env_of_list({{"+", OperatorFixity{6, Fixity::Assoc::Left}}, {"::", {5, Fixity::Assoc::Right}}});
  front.fixity.sections->prepend(Surface::SectionSite{Span::fresh(), Span::none, Span::none, true});
  const Span at{Sym("P.zorv"), {20, 2, 1}, {26, 2, 7}, 0};
  auto expr = [&](auto desc) { return make_rc<const Surface::Located<Surface::ExprDesc>>(std::move(desc), at); };
  front.notations = NotationEnv().push(CompiledNotation{
      Head_keyword{"if"}, 3, false, {"c", "a", "b"}, expr(Surface::EApp{expr(Surface::EVar{"f"}), expr(Surface::EVar{"c"})})});
  Core::register_constructor(front.data, ConstructorInfo{Sym("List"), Sym("Nil"), {Sym("a")}, {}, {}, {}, {}, {}, {}});
  front.data.type_decls.set(Sym("List"), at);
  front.ifaces.interfaces.set(Sym("Show"), InterfaceInfo{Sym("Show"), {Sym("a")}, {}, {MethodEntry{Sym("show"), list_int, {}, 0}}, {}, {}, {}});
  front.ifaces.methods.set(Sym("show"), Sym("Show"));
  front.registries.aliases.set(
      Sym("Text"), AliasDef{{}, make_rc<const Surface::Located<Surface::TypeDesc>>(Surface::TCon{"String"}, at)});
  front.registries.handler_binders = 4;
  front.wrapper_bodies = {at};
  front.deriving.fresh_counter = 2;
  image.front = std::move(front);
  return image;
}

TEST(PreludeImage, WhatIsReadWritesTheSameBytesAndKeepsSharing) {
  const std::string key = "key";
  const std::string bytes = Cli::Prelude_image::encode(key, small_image());
  auto read = Cli::Prelude_image::decode(key, bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(Cli::Prelude_image::encode(key, *read), bytes);
  EXPECT_EQ(read->after, (Cli::Prelude_image::Counters{40, 9, 12}));
  const auto& lam = std::get<Kind::Lam>(read->groups.at(0).bindings.at(0).rhs->kind);
  const auto& c = std::get<Kind::Case>(lam.body->kind);
  ASSERT_EQ(c.arms.size(), 2u);
  EXPECT_EQ(c.arms[0].pattern.get(), c.arms[1].pattern.get());
  EXPECT_EQ(c.arms[0].body.get(), c.arms[1].body.get());
  EXPECT_EQ(lam.type->get(), lam.body->node_type->get());
  EXPECT_EQ(Span::pp(lam.body->span), Span::pp(Span{Sym("P.zorv"), {3, 1, 3}, {9, 1, 9}, 0}));
  ASSERT_TRUE(read->front);
  const Cli::Prelude_image::Front& front = *read->front;
  EXPECT_EQ(front.start, (Cli::Prelude_image::Counters{3, 1, 0}));
  EXPECT_EQ(Fixity::lookup(front.fixity, "::").precedence, 5);
  EXPECT_EQ(front.fixity.sections->oldest_first.size(), 1u);
  ASSERT_EQ(front.notations.size(), 1u);
  const CompiledNotation& n = front.notations.head();
  EXPECT_EQ(n.head, NotationHead(Head_keyword{"if"}));
  EXPECT_EQ(n.params, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_TRUE(Surface::equal_modulo_spans(n.body, small_image().front->notations.head().body));
  EXPECT_EQ(Span::pp(n.body->span), Span::pp(Span{Sym("P.zorv"), {20, 2, 1}, {26, 2, 7}, 0}));
  EXPECT_EQ(front.data.constructors_by_key.find(Sym("Nil"))->type_params, std::vector<Sym>{Sym("a")});
  EXPECT_EQ(front.ifaces.interfaces.find(Sym("Show"))->methods.at(0).name, Sym("show"));
  EXPECT_EQ(front.registries.handler_binders, 4);
  EXPECT_EQ(front.deriving.fresh_counter, 2);
}

TEST(PreludeImage, DamagedBytesOrAnotherKeyGiveNothing) {
  const std::string bytes = Cli::Prelude_image::encode("key", small_image());
  EXPECT_FALSE(Cli::Prelude_image::decode("other", bytes));
  for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(Cli::Prelude_image::decode("key", bytes.substr(0, n))) << n;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string bad = bytes;
    bad[i] = static_cast<char>(bad[i] ^ 0x21);
    EXPECT_FALSE(Cli::Prelude_image::decode("key", bad)) << i;
  }
}

// Damage the checksum does not see (its own value made to agree) is met by the reader's
// checks: any changed byte or shorter payload reads as nothing or as some image, never
// past the end.
TEST(PreludeImage, TheReaderChecksWhatItReads) {
  const std::string bytes = Cli::Prelude_image::encode("key", small_image());
  const size_t sum_at = 8 + 8 + 8 + 3 + 8;  // magic, version, key length, key, payload length
  auto forged = [&](std::string payload) {
    std::string out = bytes.substr(0, sum_at - 8);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(uint64_t(payload.size()) >> (8 * i)));
    const uint64_t sum = Cli::Prelude_image::checksum(payload);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(sum >> (8 * i)));
    return out + payload;
  };
  const std::string payload = bytes.substr(sum_at + 8);
  ASSERT_TRUE(Cli::Prelude_image::decode("key", forged(payload)));
  for (size_t n = 0; n < payload.size(); ++n)
    EXPECT_FALSE(Cli::Prelude_image::decode("key", forged(payload.substr(0, n)))) << n;
  for (size_t i = 0; i < payload.size(); ++i)
    for (uint8_t x : {0x01, 0x80, 0xff}) {
      std::string bad = payload;
      bad[i] = static_cast<char>(bad[i] ^ x);
      (void)Cli::Prelude_image::decode("key", forged(bad));
    }
}

// The shipped Prelude, prepared from its text, round trips too (every form it uses).
TEST(PreludeImage, TheShippedPreludeRoundTrips) {
  TempDir tmp;
  ScopedEnv cache("ZORV_CACHE", tmp.write("file", "") + "/none");  // no image: from the text
  ScopedEnv prelude("ZORV_PRELUDE", testing_support::source_path("lib/Prelude.zorv"));
  auto catalog = errors::Catalog::load_from_file(testing_support::source_path("data/errors/en.toml")).value();
  auto syntax = Cli::load_syntax();
  Cli::reset_prelude_cache();
  Cli::ReadyPrelude ready = Cli::ready_prelude_from_disk(*syntax, catalog);
  Cli::Prelude_image::Image image{{}, Cli::Prelude_image::Counters::now(), *ready.groups, *ready.value_schemes, {}};
  const std::string bytes = Cli::Prelude_image::encode("k", image);
  auto read = Cli::Prelude_image::decode("k", bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->groups.size(), ready.groups->size());
  EXPECT_EQ(Cli::Prelude_image::encode("k", *read), bytes);
}


// A cache root of its own and the shipped Prelude; `afresh` prepares the Prelude as a process
// does before any preparation (its counters as they were when this was made).
struct Image_starts {
  TempDir tmp;
  ScopedEnv cache{"ZORV_CACHE", tmp.path() + "/cache"};
  ScopedEnv prelude{"ZORV_PRELUDE", testing_support::source_path("lib/Prelude.zorv")};
  errors::Catalog catalog =
      errors::Catalog::load_from_file(testing_support::source_path("data/errors/en.toml")).value();
  std::shared_ptr<const Syntax_def> syntax = Cli::load_syntax();
  Cli::Prelude_image::Counters start = Cli::Prelude_image::Counters::now();

  Cli::ReadyPrelude afresh() const {
    Cli::reset_prelude_cache();
    Elaborator::reset_registries();
    Wrapper_body::reset_for_tests();
    Deriving::state() = Deriving::State{};
    Cli::Prelude_image::Counters::restore(start);
    return Cli::ready_prelude_from_disk(*syntax, catalog);
  }
};

// A start that reads the whole Prelude from the image leaves what a start from the text
// leaves: the environments, the registries and other process-wide tables (all written out
// the way the image writes them), the prepared groups and the counters.
TEST(PreludeImage, AStartFromTheImageLeavesWhatTheTextLeaves) {
  const Image_starts starts;
  const Cli::Prelude_image::Counters& start = starts.start;
  // What a start leaves, as bytes, from a process as it is before any preparation.
  auto fresh_start = [&](Cli::Prepared_from expected) {
    Cli::ReadyPrelude ready = starts.afresh();
    EXPECT_EQ(ready.prepared_from, expected);
    Cli::Prelude_image::Image left{{}, Cli::Prelude_image::Counters::now(), *ready.groups, *ready.value_schemes,
                                   Cli::Prelude_image::front_now(start, *ready.fixity, *ready.notations, *ready.data,
                                                                 *ready.iface_env)};
    return Cli::Prelude_image::encode("k", left);
  };
  const std::string from_text = fresh_start(Cli::Prepared_from::text);
  const std::string from_image = fresh_start(Cli::Prepared_from::image);
  EXPECT_TRUE(from_text == from_image) << "the two starts differ";
  // The front is kept whole: it reads back as what was written.
  auto read = Cli::Prelude_image::decode("k", from_image);
  ASSERT_TRUE(read && read->front);
  EXPECT_EQ(Cli::Prelude_image::encode("k", *read), from_image);
}

// The names pruning keeps, layer by layer, in order.
std::vector<std::string> kept_names(const CoreTerm& pruned) {
  std::vector<std::string> out;
  for (CoreTerm t = pruned; const auto* l = std::get_if<Kind::LetTop>(&t->kind); t = l->body) {
    out.push_back("|");
    for (const BindingGroup& g : l->groups)
      for (const CoreBinding& b : g.bindings) out.push_back(b.name.str());
  }
  return out;
}

// A start from the image leaves the groups in the file: a program asks for the bindings its
// free names reach, and pruning the Prelude around it keeps from them exactly what it keeps from
// all of them (qualified names, names no group binds, a program reaching nothing).
TEST(PreludeImage, TheGroupsAProgramReachesPruneAsTheWholePreludeDoes) {
  const Image_starts starts;
  ASSERT_EQ(starts.afresh().prepared_from, Cli::Prepared_from::text);
  const Cli::ReadyPrelude ready = starts.afresh();
  ASSERT_EQ(ready.prepared_from, Cli::Prepared_from::image);
  const std::vector<std::vector<std::string>> programs = {
      {"printLine"}, {"map", "show", "foldr"}, {"Prelude.parse", "print", "enumFromThenTo"}, {"notAPreludeName"}, {}};
  // The group of each binding in the whole list, with its number of bindings.
  std::unordered_map<Sym, size_t> group_size;
  for (const BindingGroup& g : *ready.groups)
    for (const CoreBinding& b : g.bindings) group_size[b.name] = g.bindings.size();
  size_t parts = 0;  // groups that come with only some of their bindings
  for (const auto& names : programs) {
    std::vector<CoreTerm> reads;
    for (const std::string& n : names) reads.push_back(Core::mk(Kind::Var{Sym(n)}));
    const CoreTerm body = Core::mk(Kind::Con{Sym("Tuple"), reads});
    const auto reached = ready.groups.reaching(Middle_end::free_vars(body));
    EXPECT_LT(reached.size(), ready.groups->size());
    for (const BindingGroup& g : reached)
      if (!g.bindings.empty() && g.bindings.size() < group_size[g.bindings[0].name]) ++parts;
    for (bool entry_only : {false, true}) {
      const CoreTerm from_all = Middle_end::keep_reached(Elaborator::wrap_lowered_prelude(*ready.groups, body), entry_only);
      const CoreTerm from_reached = Middle_end::keep_reached(
          reached.empty() ? Core::mk(Kind::LetTop{{}, body}) : Elaborator::wrap_lowered_prelude(reached, body), entry_only);
      EXPECT_EQ(kept_names(from_reached), kept_names(from_all)) << names.size();
    }
  }
  // A recursive group (a class's instances) is decoded for the bindings reached alone.
  EXPECT_GT(parts, 0u);
}

bool same_tables(const errors::Catalog& a, const errors::Catalog& b) {
  return a.templates == b.templates && a.severities == b.severities && a.capabilities == b.capabilities &&
         a.tokens == b.tokens && a.chrome == b.chrome && a.langs == b.langs && a.detail == b.detail;
}

TEST(CatalogImage, TheShippedCataloguesRoundTripAndDamageGivesNothing) {
  for (const char* file : {"data/errors/en.toml", "data/errors/fr.toml"}) {
    auto catalog = errors::Catalog::load_from_file(testing_support::source_path(file)).value();
    const std::string bytes = Cli::Prelude_image::encode_catalog("key", catalog);
    auto read = Cli::Prelude_image::decode_catalog("key", bytes);
    ASSERT_TRUE(read) << file;
    EXPECT_TRUE(same_tables(*read, catalog)) << file;
    EXPECT_FALSE(Cli::Prelude_image::decode_catalog("other", bytes));
    EXPECT_FALSE(Cli::Prelude_image::decode("key", bytes)) << "a catalogue read as a Prelude image";
  }
  errors::Catalog small;
  small.templates = {{"E0001.x.full", "a {b}"}, {"E0002.y.full", ""}};
  small.chrome = {{"k", "v"}};
  const std::string bytes = Cli::Prelude_image::encode_catalog("key", small);
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(Cli::Prelude_image::decode_catalog("key", bytes.substr(0, n))) << n;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string bad = bytes;
    bad[i] = static_cast<char>(bad[i] ^ 0x21);
    EXPECT_FALSE(Cli::Prelude_image::decode_catalog("key", bad)) << i;
  }
}

// Loaded through the cache root: the tables are kept only when asked (the Prelude's
// preparation asks), the next load reads them, a damaged or emptied file is read as none
// and replaced; every load gives what the text gives.
TEST(CatalogImage, LoadingKeepsTheTablesAndReplacesADamagedFile) {
  TempDir tmp;
  const std::string root = tmp.write("keep", "") + ".d";
  ScopedEnv cache("ZORV_CACHE", root);
  ScopedEnv dir("ZORV_ERRORS_TOML_DIR", testing_support::source_path("data/errors"));
  auto from_text = errors::Catalog::load(errors::Locale::Fr).value();
  auto first = Cli::Prelude_image::load_catalog(errors::Locale::Fr);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(same_tables(first.value(), from_text));
  EXPECT_FALSE(std::filesystem::exists(root)) << "kept before the Prelude asked";
  Cli::Prelude_image::keep_catalog();
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(root + "/catalog")) files.push_back(e.path().string());
  ASSERT_EQ(files.size(), 1u);
  const std::string kept = Io::read_file(files[0]).value();
  for (const std::string& damage : {std::string(), kept.substr(0, kept.size() / 2), kept + "x", kept}) {
    ASSERT_TRUE(Io::write_file(files[0], damage).ok());
    auto again = Cli::Prelude_image::load_catalog(errors::Locale::Fr);
    Cli::Prelude_image::keep_catalog();
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(same_tables(again.value(), from_text));
    EXPECT_EQ(Io::read_file(files[0]).value(), kept);
  }
}

}  // namespace
}  // namespace zorv
