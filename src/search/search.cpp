// The search: indexing sources without type checking, reading queries, matching types with
// relaxations, ranking and rendering the hits.
#include "search/search.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <filesystem>
#include <unordered_map>

#include "common/content_memo.h"
#include "common/io.h"
#include "common/module_tree.h"
#include "errors/render.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "support/ascii.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "search/type_match.h"

namespace zorv::Search {

namespace fs = std::filesystem;
using namespace Surface;

namespace search_detail {

// ---------------------------------------------------------------------------------------
// Printing types

using TypeNode = Located<TypeDesc>;

// The type under any number of grouping parentheses, without making a node.
const TypeNode* ungrouped(const TypeNode* t) {
  while (const auto* g = std::get_if<TParen>(&t->desc)) t = g->inner.get();
  return t;
}

// Declared ahead because pp and pp_spine call each other.
void pp(const TypeNode* t0, int prec, std::string& out);

// An application spine: its head at precedence 1, then each argument at precedence 2.
void pp_spine(const TypeNode* t, std::string& out) {
  // The tree for `f a b` is App(App(f, a), b), so recursion on the head prints f first and then
  // the arguments in source order. Grouping around the head is skipped, so `(f a) b` prints as `f
  // a b` too.
  if (const auto* app = std::get_if<TApp>(&t->desc)) {
    pp_spine(ungrouped(app->head.get()), out);
    out += ' ';
    pp(app->arg.get(), 2, out);
    return;
  }
  pp(t, 1, out);
}

// prec tells how tightly the surroundings bind: 0 for not at all, 1 for an arrow's domain or an
// application's head, 2 for an argument. A form gets parentheses when prec reaches its level,
// which is 2 for applications and 1 for arrow, qualified, forall and with types. So `List (Maybe
// a)` keeps its parentheses and `Maybe a -> b` gets none.
void pp(const TypeNode* t0, int prec, std::string& out) {
  const TypeNode* t = ungrouped(t0);
  auto open = [&](int level) {
    bool paren = prec >= level;
    if (paren) out += '(';
    return paren;
  };
  auto close = [&](bool paren) {
    if (paren) out += ')';
  };
  std::visit(overloaded{
                 [&](const TWild&) { out += '_'; },
                 [&](const TCon& c) { out += c.name; },
                 [&](const TVar& v) { out += v.name; },
                 [&](const TApp&) {
                   bool paren = open(2);
                   pp_spine(t, out);
                   close(paren);
                 },
                 [&](const TArrow& a) {
                   bool paren = open(1);
                   // With the domain at 1 and the codomain at 0, `(a -> b) -> c` keeps its
                   // parentheses while `a -> (b -> c)` becomes `a -> b -> c`.
                   pp(a.domain.get(), 1, out);
                   out += " -> ";
                   pp(a.codomain.get(), 0, out);
                   close(paren);
                 },
                 [&](const TTuple& tu) {
                   out += '(';
                   for (size_t i = 0; i < tu.elems.size(); ++i) {
                     if (i) out += ", ";
                     pp(tu.elems[i].get(), 0, out);
                   }
                   out += ')';
                 },
                 [&](const TParen& p) { pp(p.inner.get(), prec, out); },
                 [&](const TKinded& k) {
                   out += '(';
                   out += k.var;
                   out += " : ";
                   pp(k.kind.get(), 0, out);
                   out += ')';
                 },
                 [&](const TQual& q) {
                   bool paren = open(1);
                   for (const Constraint& c : q.constraints) {
                     out += c.class_name.text;
                     for (const ConstraintArg& a : c.args) {
                       out += ' ';
                       out += con_arg_text(a);
                     }
                     // Each constraint gets its own arrow, so two of them print as `Eq a => Ord a
                     // => a`.
                     out += " => ";
                   }
                   pp(q.body.get(), 0, out);
                   close(paren);
                 },
                 [&](const TForall& f) {
                   bool paren = open(1);
                   out += "forall";
                   for (const std::string& v : f.vars) {
                     out += ' ';
                     out += v;
                   }
                   out += ". ";
                   pp(f.body.get(), 0, out);
                   close(paren);
                 },
                 [&](const TWith& w) {
                   bool paren = open(1);
                   pp(w.ty.get(), 1, out);
                   out += " with ";
                   for (size_t i = 0; i < w.effects.size(); ++i) {
                     if (i) out += ", ";
                     // At precedence 2 an effect with arguments is put in parentheses.
                     pp(w.effects[i].get(), 2, out);
                   }
                   close(paren);
                 },
             },
             static_cast<const TypeDesc::Base&>(t->desc));
}

// ---------------------------------------------------------------------------------------
// Indexing declarations

SurfaceType made(TypeDesc d) { return mk_type(std::move(d), Span::none); }

// `name p1 … pn`
SurfaceType applied(const std::string& name, const std::vector<std::string>& params) {
  SurfaceType t = made(TCon{name});
  // Each step takes the type so far as the head: Map with k and v becomes App(App(Map, k), v).
  for (const std::string& p : params) t = made(TApp{t, made(TVar{p})});
  return t;
}

// a1 -> … -> an -> result
SurfaceType arrowed(const std::vector<SurfaceType>& args, SurfaceType result) {
  // Building from the last argument back nests the arrows to the right, and testing before the
  // decrement lets the unsigned index stop at 0. With no arguments the result comes back as it is,
  // so a constructor without arguments has its plain data type.
  for (size_t i = args.size(); i-- > 0;) result = made(TArrow{args[i], result});
  return result;
}

// Turns the declarations of one source into search entries. index drives the walk and the other
// methods append to out. module_path can change during the walk, so an entry gets the path in
// force when it is added. A new object is needed for each source, since out and the aliases are
// never cleared.
struct Indexer {
  SearchOrigin origin;
  std::string module_path;
  SearchIndex out;
  std::vector<SearchAlias> aliases_reversed;

  void add(const std::string& name, SurfaceType ty, bool visible) {
    // The standard library's helpers (its namespace Private) are listed only with --all.
    if (origin == SearchOrigin::Stdlib && module_path.empty() && name.starts_with("Private.")) visible = false;
    // The signature must be printed before the next line moves the type into the index.
    SearchEntry e{name, module_path, origin, pp_ty(ty, 0), visible};
    out.entries.emplace_back(std::move(e), std::move(ty));
  }

  void data(const DData& d) {
    SurfaceType declared = applied(d.name.text, d.params);
    for (const ConDef& c : d.cons) {
      // A constructor with a written result type keeps it; others return the declared type with
      // its parameters. Just with one argument a, in a type Maybe with parameter a, becomes `a ->
      // Maybe a`.
      SurfaceType ty = arrowed(c.args, c.result ? *c.result : declared);
      if (!c.gadt_constraints.empty()) ty = made(TQual{c.gadt_constraints, ty});
      // Constructors of an opaque type are still indexed, but as hidden entries.
      add(c.name.text, ty, !d.opaque);
    }
  }

  void record(const RecordDecl& r) {
    // A record P with the fields x : A and y : B gives the constructor `P : A -> B -> P` and the
    // accessors `x : P -> A` and `y : P -> B`.
    SurfaceType self = applied(r.name.text, r.params);
    std::vector<SurfaceType> fields;
    for (const auto& [field, ty] : r.fields) fields.push_back(ty);
    add(r.name.text, arrowed(fields, self), true);
    for (const auto& [field, ty] : r.fields) add(field, made(TArrow{self, ty}), true);
  }

  void interface(const InterfaceDecl& i) {
    // The interface itself becomes the first constraint of each member: `eq : a -> a -> Bool` in
    // an interface Eq with parameter a is indexed as `Eq a => a -> a -> Bool`.
    std::vector<ConstraintArg> args;
    for (const std::string& p : i.params) args.emplace_back(CAVar{p});
    Constraint self{ln_syn(i.name.text), std::move(args)};
    for (const SurfaceDecl& member : i.body) {
      SurfaceDecl d = member;
      while (const auto* pub = std::get_if<DPub>(&d->desc)) d = pub->inner;
      const auto* sig = std::get_if<DSig>(&d->desc);
      if (!sig) continue;
      std::vector<Constraint> constraints{self};
      SurfaceType body = sig->ty;
      // The member's own constraints are joined behind the interface's, so the entry holds one
      // qualified type rather than one nested in another.
      if (const auto* q = std::get_if<TQual>(&ungroup_ty(body)->desc)) {
        constraints.insert(constraints.end(), q->constraints.begin(), q->constraints.end());
        body = q->body;
      }
      add(sig->name.text, made(TQual{std::move(constraints), body}), true);
    }
  }

  // A first pass looks for pub and export, since a marker near the end also affects signatures
  // before it. Without a marker signatures are visible by default; with one, just the marked or
  // exported ones are. Constructors, record fields, interface members and effect operations do not
  // follow this rule.
  void index(const std::vector<SurfaceDecl>& decls) {
    bool explicit_visibility = false;
    std::vector<std::string> exported;
    for (const SurfaceDecl& d : decls) {
      if (std::holds_alternative<DPub>(d->desc)) explicit_visibility = true;
      if (const auto* e = std::get_if<DExport>(&d->desc)) {
        explicit_visibility = true;
        std::string name;
        // The segments are joined with dots to compare with signature names: List and map give
        // `List.map`.
        for (const std::string& s : e->path) name += (name.empty() ? "" : ".") + s;
        exported.push_back(std::move(name));
      }
    }
    for (const SurfaceDecl& d0 : decls) {
      SurfaceDecl d = d0;
      bool marked = false;
      while (const auto* pub = std::get_if<DPub>(&d->desc)) {
        marked = true;
        d = pub->inner;
      }
      std::visit(overloaded{
                     [&](const DSig& s) {
                       bool visible = !explicit_visibility || marked ||
                                      std::find(exported.begin(), exported.end(), s.name.text) != exported.end();
                       add(s.name.text, s.ty, visible);
                     },
                     [&](const DData& x) { data(x); },
                     [&](const DRecord& x) { record(x.decl); },
                     [&](const DTypeAlias& x) { aliases_reversed.push_back(SearchAlias{x.name.text, x.params, x.body}); },
                     [&](const DInterface& x) { interface(x.decl); },
                     [&](const DEffect& x) {
                       for (const auto& [op, ty] : x.decl.ops) add(op, ty, true);
                     },
                     [&](const DModule& x) {
                       // The declared path replaces the one given by the caller, for the entries
                       // added after this declaration.
                       module_path.clear();
                       for (const std::string& s : x.path) module_path += (module_path.empty() ? "" : ".") + s;
                     },
                     [](const DEquation&) {}, [](const DVariant&) {}, [](const DDerive&) {}, [](const DFixity&) {},
                     [](const DNotation&) {}, [](const DAssocType&) {}, [](const DAssocEffect&) {},
                     [](const DImpl&) {}, [](const DNamespace&) {}, [](const DImport&) {}, [](const DPub&) {},
                     [](const DOnce&) {}, [](const DExport&) {},
                 },
                 static_cast<const DeclDesc::Base&>(d->desc));
    }
    // Each alias is put in front of those before it.
    out.aliases.assign(aliases_reversed.rbegin(), aliases_reversed.rend());
  }
};

// ---------------------------------------------------------------------------------------
// The file cache

struct Cached {
  // The digest, origin and module path record what the index was built from; a lookup by file path
  // hits when these three agree.
  std::string digest;
  SearchOrigin origin;
  std::string module_path;
  std::shared_ptr<const SearchIndex> index;
};

struct File_cache {
  std::unordered_map<std::string, Cached> files{64};
  File_cache_stats stats;
};

// The search's one piece of process-wide state.
File_cache file_cache;

File_cache& cache() { return file_cache; }

// The file is read on each call, and a hit saves just the lexing, parsing and indexing. An
// unreadable file gives an empty index that is neither cached nor counted, so the next call tries
// it again.
std::shared_ptr<const SearchIndex> index_file(const Syntax_def& syntax, SearchOrigin origin,
                                              const std::string& module_path, const std::string& path) {
  auto text = Io::read_file(path);
  if (!text.ok()) return std::make_shared<const SearchIndex>();
  File_cache& c = cache();
  ++c.stats.lookups;
  std::string digest = Content_memo::md5(text.value());
  auto it = c.files.find(path);
  // The origin and module path are checked too: the same file reached from another root
  // would otherwise keep the names of its first indexing.
  if (it != c.files.end() && it->second.digest == digest && it->second.origin == origin &&
      it->second.module_path == module_path)
    return it->second.index;
  ++c.stats.indexed;
  auto index = std::make_shared<const SearchIndex>(index_of_source(syntax, origin, module_path, text.value()));
  // This replaces an older entry for the path; whoever still holds the older index keeps it alive
  // through the shared pointer.
  c.files.insert_or_assign(path, Cached{std::move(digest), origin, module_path, index});
  return index;
}

// The indexes joined, without copying them first.
SearchIndex merge_shared(const std::vector<std::shared_ptr<const SearchIndex>>& indexes) {
  // The order of the argument is kept, and callers depend on it: scan_dir reverses its list
  // beforehand, and hits that tie in run stay in index order.
  SearchIndex out;
  size_t entries = 0, aliases = 0;
  for (const auto& i : indexes) {
    entries += i->entries.size();
    aliases += i->aliases.size();
  }
  out.entries.reserve(entries);
  out.aliases.reserve(aliases);
  for (const auto& i : indexes) {
    out.entries.insert(out.entries.end(), i->entries.begin(), i->entries.end());
    out.aliases.insert(out.aliases.end(), i->aliases.begin(), i->aliases.end());
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Walking a workspace

// The absolute form of a path, textually: joined to the current directory, "." and empty
// segments dropped, ".." taking off the segment before it.
std::string absolute_text(const std::string& path) {
  // With the current directory /w, `a/./b/../c` becomes `/w/a/c`. Nothing is looked up on disk for
  // the path itself, so it need not exist.
  std::string joined = path;
  if (joined.empty() || joined[0] != '/') {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    joined = (ec ? std::string() : cwd.string()) + "/" + joined;
  }
  // The segments are views into joined, which must not change before out is built.
  std::vector<std::string_view> segments;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // At the root `..` has nothing to take off and is dropped, so the result never goes above
      // `/`.
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (std::string_view seg : segments) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

// Both the textual absolute form and, when it resolves, the form with links resolved, so
// that a standard library reached through a link is still recognised.
std::vector<std::string> forms_of(const std::string& path) {
  std::vector<std::string> forms{absolute_text(path)};
  std::error_code ec;
  // canonical fails for a path that does not exist, and then the textual form is returned alone.
  fs::path canonical = fs::canonical(path, ec);
  if (!ec && canonical.string() != forms[0]) forms.push_back(canonical.string());
  return forms;
}

// Applies to files and folders alike, but not to the folder a walk starts from, whose name is not
// tested.
bool skipped_name(const std::string& name) {
  return name.empty() || name[0] == '.' || name[0] == '_' || name == "dist" || name == "node_modules";
}

// Walks one root and collects an index per source file in visited. excluded must be filled before
// dir is first called, and syntax is held by reference, so it must outlive the walk.
struct Walk {
  std::vector<std::string> excluded;  // every form of every excluded directory
  bool recursive;
  const Syntax_def& syntax;
  SearchOrigin origin;
  std::vector<std::shared_ptr<const SearchIndex>> visited;

  bool is_excluded(const std::string& dir) const {
    for (const std::string& form : forms_of(dir))
      if (std::find(excluded.begin(), excluded.end(), form) != excluded.end()) return true;
    return false;
  }

  // rel is the path below the root, empty for the root itself, and becomes the module name.
  // Entries are gathered and sorted before any is visited, because directory iteration has no
  // fixed order. A listing error ends the gathering, but what was read until then is still
  // visited.
  void dir(const std::string& path, const std::string& rel) {
    if (is_excluded(path)) return;
    struct Item {
      std::string name;
      bool is_dir;
    };
    std::vector<Item> items;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      // Type queries get their own error code, so a failed query on one entry does not end the
      // loop, whose condition tests ec.
      std::error_code type_ec;
      // A link to a directory is never walked (a link back to a parent would never end);
      // a link to a file is read as the file.
      bool link = it->is_symlink(type_ec);
      bool is_dir = !link && it->is_directory(type_ec);
      if (link && fs::is_directory(it->path(), type_ec)) continue;
      items.push_back(Item{it->path().filename().string(), is_dir});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    for (const Item& item : items) {
      if (skipped_name(item.name)) continue;
      std::string child = path + "/" + item.name;
      std::string child_rel = rel.empty() ? item.name : rel + "/" + item.name;
      if (item.is_dir) {
        if (recursive) dir(child, child_rel);
      } else if (item.name.size() > 5 && item.name.ends_with(".zorv")) {
        // 5 is the length of ".zorv", so `Data/Map.zorv` gives `Data.Map`.
        std::string module = child_rel.substr(0, child_rel.size() - 5);
        std::replace(module.begin(), module.end(), '/', '.');
        visited.push_back(index_file(syntax, origin, module, child));
      }
    }
  }
};

// The files the Prelude includes, as textual absolute paths.
std::vector<std::string> prelude_parts(const std::string& root) {
  // The Prelude itself comes first and is returned alone when it cannot be read. Just its own
  // lines are searched; includes inside the included files are not followed.
  std::vector<std::string> parts{absolute_text(root + "/Prelude.zorv")};
  auto text = Io::read_file(root + "/Prelude.zorv");
  if (!text.ok()) return parts;
  std::string_view t = text.value();
  while (!t.empty()) {
    size_t nl = t.find('\n');
    std::string_view line = Ascii::trim(t.substr(0, nl));
    t = nl == std::string_view::npos ? std::string_view() : t.substr(nl + 1);
    // "include " has 8 characters, so the length test asks for at least one character of file
    // name; `include List.zorv` adds List.zorv under the root.
    if (line.size() > 8 && line.starts_with("include "))
      parts.push_back(absolute_text(root + "/" + std::string(Ascii::trim(line.substr(8)))));
  }
  return parts;
}

// The search is case-sensitive; name_match lowers both texts before calling it.
bool ascii_contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace search_detail

using namespace search_detail;

// ---------------------------------------------------------------------------------------
// The index

std::string pp_ty(const SurfaceType& ty, int prec) {
  std::string out;
  pp(ty.get(), prec, out);
  return out;
}

// Lexer and parser diagnostics are not looked at, so a source with errors still gives entries for
// the declarations the parser returns.
SearchIndex index_of_source(const Syntax_def& syntax, SearchOrigin origin, const std::string& module_path,
                            std::string_view text) {
  // Without the lexer's memo: the file cache keeps the index, and tokens kept for every
  // file of a library would only take memory.
  LexResult lexed = Lexer::lex_full(syntax, "<search>", text, false, false);
  std::vector<Token> laid = Layout::apply(syntax, *lexed.tokens);
  auto parsed = Parser::parse_decls(std::move(laid));
  Indexer ix{origin, module_path, {}, {}};
  ix.index(parsed.first);
  // A plain return would copy the member, since only a whole local object is moved implicitly.
  return std::move(ix.out);
}

SearchIndex scan_dir(const std::vector<std::string>& excluded, bool recursive, const Syntax_def& syntax,
                     SearchOrigin origin, const std::string& root) {
  Walk walk{{}, recursive, syntax, origin, {}};
  for (const std::string& x : excluded)
    for (std::string& form : forms_of(x)) walk.excluded.push_back(std::move(form));
  walk.dir(root, "");
  // The file visited last comes first in the result, which also decides the order of hits that tie
  // in every ranking key.
  std::reverse(walk.visited.begin(), walk.visited.end());
  return merge_shared(walk.visited);
}

SearchIndex scan_stdlib(const Syntax_def& syntax, const std::string& root) {
  std::vector<std::string> parts = prelude_parts(root);
  auto accepts = [&](const std::string& name) { return Lexer::is_module_name(syntax, name); };
  std::vector<std::shared_ptr<const SearchIndex>> indexes;
  for (const Module_tree::Entry& m : Module_tree::modules(accepts, root, {})) {
    // A file the Prelude includes starts with an empty module path, so its names are listed
    // without a module in front, and Indexer::add can recognise its Private names. Both sides are
    // compared as textual absolute paths.
    bool in_prelude = std::find(parts.begin(), parts.end(), absolute_text(m.path)) != parts.end();
    indexes.push_back(index_file(syntax, SearchOrigin::Stdlib, in_prelude ? std::string() : m.name, m.path));
  }
  return merge_shared(indexes);
}

// Earlier indexes stay in front, so hits that tie in ranking follow the order in which the indexes
// were given.
SearchIndex merge(const std::vector<SearchIndex>& indexes) {
  SearchIndex out;
  size_t entries = 0;
  for (const SearchIndex& i : indexes) entries += i.entries.size();
  out.entries.reserve(entries);
  for (const SearchIndex& i : indexes) {
    out.entries.insert(out.entries.end(), i.entries.begin(), i.entries.end());
    out.aliases.insert(out.aliases.end(), i.aliases.begin(), i.aliases.end());
  }
  return out;
}

File_cache_stats file_cache_stats() { return cache().stats; }

// Indexes returned by earlier scans are copies and are not affected.
void reset_file_cache() {
  File_cache& c = cache();
  c.files = std::unordered_map<std::string, Cached>(64);
  c.stats = {};
}

// ---------------------------------------------------------------------------------------
// Queries and matching

Result<SearchQuery, std::vector<Diagnostic>> parse_query(const Syntax_def& syntax, std::string_view text) {
  std::string_view q = Ascii::trim(text);
  // Blank input is an error with an empty list, so a caller must not expect an error to hold at
  // least one diagnostic.
  if (q.empty()) return Err(std::vector<Diagnostic>{});
  auto word_start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto word_char = [&](char c) { return word_start(c) || (c >= '0' && c <= '9') || c == '\'' || c == '.'; };
  // A single word is read as a name even if it could be a type: `Int` and `List.map` are name
  // queries, while the space in `List a` or `a -> b` sends the text on to the type parser.
  if (word_start(q[0]) && std::all_of(q.begin(), q.end(), word_char)) return SearchQuery(QueryName{std::string(q)});
  // The type is put behind a made-up signature name so that the declaration parser can read it;
  // the loop at the end finds the signature again by that name.
  std::string source = "zorvQuery : " + std::string(q) + "\n";
  LexResult lexed = Lexer::lex(syntax, "<query>", source);
  auto parsed = Parser::parse_decls(*lexed.tokens);
  std::vector<Diagnostic> diagnostics = lexed.diagnostics;
  diagnostics.insert(diagnostics.end(), parsed.second.begin(), parsed.second.end());
  if (!diagnostics.empty()) {
    // Registered under the name the lexer was given, so that rendering a diagnostic can find the
    // query's text.
    errors::Render::register_source("<query>", source);
    return Err(std::move(diagnostics));
  }
  for (const SurfaceDecl& d : parsed.first)
    if (const auto* sig = std::get_if<DSig>(&d->desc); sig && sig->name.text == "zorvQuery")
      return SearchQuery(QueryType{sig->ty});
  return Err(std::vector<Diagnostic>{});
}

// The result is the cost used in ranking: 0 for an exact match, 1 for a prefix, 2 for a match
// further inside, nothing otherwise. For the query `sort`, `List.sort` gets 0 through its last
// segment, and `sortBy` in module List gets 1 through its bare name.
std::optional<int64_t> name_match(std::string_view query, const SearchEntry& entry) {
  std::string q = Ascii::lower(query);
  std::string name = Ascii::lower(entry.name);
  std::string full = Ascii::lower(full_name(entry));
  // Users type the bare name: `sort` finds `List.sort` itself first, before `sortBy`.
  std::string_view last = full;
  // A name that ends in a dot has nothing after its last dot and is compared whole.
  if (size_t dot = last.rfind('.'); dot != std::string_view::npos && dot + 1 < last.size()) last.remove_prefix(dot + 1);
  if (name == q || full == q || last == q) return 0;
  if (name.starts_with(q) || full.starts_with(q)) return 1;
  if (ascii_contains(name, q) || ascii_contains(full, q)) return 2;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Ranking and rendering

std::string full_name(const SearchEntry& entry) {
  // Module List and name `List.map` leave the segments List and map, so `List.map`. The operator
  // `..` splits into three empty segments, which join back to `..`.
  std::vector<std::string_view> segments;
  auto split = [&](std::string_view text) {
    if (text.empty()) return;
    for (;;) {
      size_t dot = text.find('.');
      std::string_view seg = text.substr(0, dot);
      // A repeated segment is written once (List.map under List); empty segments, which
      // only operator names made of dots have, are all kept.
      if (seg.empty() || segments.empty() || segments.back() != seg) segments.push_back(seg);
      if (dot == std::string_view::npos) break;
      text.remove_prefix(dot + 1);
    }
  };
  split(entry.module_path);
  split(entry.name);
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '.';
    out += segments[i];
  }
  return out;
}

// Lower ranks come first, and run compares them before the cost. The tests go from the loosest
// combination down, so permuted with unified gives 5 whether or not facets is present, and unified
// with facets gives 3.
int bucket_rank(const std::vector<SearchRelax>& relax) {
  auto has = [&](SearchRelax r) { return std::find(relax.begin(), relax.end(), r) != relax.end(); };
  bool p = has(SearchRelax::Permuted), f = has(SearchRelax::Facets), u = has(SearchRelax::Unified);
  if (p && u) return 5;
  if (p && f) return 4;
  if (u) return 3;
  if (f) return 2;
  if (p) return 1;
  return 0;
}

std::vector<SearchHit> run(const SearchIndex& index, const SearchQuery& query, bool all) {
  std::vector<SearchHit> hits;
  std::visit(overloaded{
                 [&](const QueryName& q) {
                   for (const auto& [entry, ty] : index.entries) {
                     if (!all && !entry.visible) continue;
                     if (auto rank = name_match(q.text, entry)) hits.push_back(SearchHit{entry, {}, *rank});
                   }
                 },
                 [&](const QueryType& q) {
                   // Built once per search, since the aliases and the query type are the same for
                   // each entry.
                   Type_matcher matcher(index.aliases, q.ty);
                   for (const auto& [entry, ty] : index.entries) {
                     if (!all && !entry.visible) continue;
                     // An entry without a type cannot match a type query, though a name query can
                     // still find it.
                     if (!ty) continue;
                     if (auto hit = matcher.match(entry, *ty)) hits.push_back(std::move(*hit));
                   }
                 },
             },
             query);
  // Sorting works on small keys that hold the hit's position, so full_name is built once per hit
  // instead of at each comparison, and whole hits are moved just once at the end.
  struct Keyed {
    int bucket;
    int64_t cost;
    int origin;
    std::string name;
    size_t at;
  };
  std::vector<Keyed> keys;
  keys.reserve(hits.size());
  for (size_t i = 0; i < hits.size(); ++i)
    keys.push_back(Keyed{bucket_rank(hits[i].relax), hits[i].cost, static_cast<int>(hits[i].entry.origin),
                         full_name(hits[i].entry), i});
  // The order is bucket, cost, origin by its enum value, then full name. The position is left out
  // of the comparison; the stable sort keeps full ties in index order.
  std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.bucket, a.cost, a.origin, a.name) < std::tie(b.bucket, b.cost, b.origin, b.name);
  });
  std::vector<SearchHit> sorted;
  sorted.reserve(hits.size());
  // Each position occurs in one key, so no hit is moved from twice.
  for (const Keyed& k : keys) sorted.push_back(std::move(hits[k.at]));
  return sorted;
}

// Gives one line per shown hit and a closing line when some are held back, or a single message
// when there are none. With 12 hits and a limit of 10 the result has 11 lines, the last one
// counting 2 more.
std::vector<std::string> render(const errors::Catalog& catalog, bool colour, int64_t limit, std::string_view query,
                                const std::vector<SearchHit>& hits) {
  // The catalog's text wins; the fallback is used when the catalog gives none for the key.
  auto label = [&](std::string_view key, const Slots& slots, std::string fallback) {
    if (auto text = errors::Catalog::chrome_label(catalog, key, slots)) return *text;
    return fallback;
  };
  // The style is ended inside the same text, so it does not run on into what is printed next.
  auto meta = [&](const std::string& text) { return colour ? "\x1b[2;3m" + text + "\x1b[0m" : text; };
  std::vector<std::string> lines;
  if (hits.empty()) {
    std::string q(query);
    lines.push_back(meta("⟨" + label("search_no_results", {{"query", q}}, "no results for " + q) + "⟩"));
    return lines;
  }
  // A negative limit shows all hits; 0 shows none and leaves just the line with their count.
  size_t shown = limit < 0 ? hits.size() : std::min(hits.size(), static_cast<size_t>(limit));
  for (size_t i = 0; i < shown; ++i) {
    const SearchHit& h = hits[i];
    std::string line = full_name(h.entry) + " : " + h.entry.signature;
    // Standard library hits carry no note, so a note marks a hit from elsewhere.
    switch (h.entry.origin) {
      case SearchOrigin::Stdlib: break;
      case SearchOrigin::Workspace: line += "   (" + label("search_origin_workspace", {}, "workspace") + ")"; break;
      case SearchOrigin::Session: line += "   (" + label("search_origin_session", {}, "session") + ")"; break;
    }
    if (!h.relax.empty()) {
      std::string labels;
      for (SearchRelax r : h.relax) {
        if (!labels.empty()) labels += ", ";
        switch (r) {
          case SearchRelax::Permuted: labels += label("search_relax_permuted", {}, "arguments permuted"); break;
          case SearchRelax::Facets: labels += label("search_relax_facets", {}, "constraints/effects ignored"); break;
          case SearchRelax::Unified: labels += label("search_relax_unified", {}, "generalized"); break;
        }
      }
      line += "   " + meta("⟨" + labels + "⟩");
    }
    lines.push_back(std::move(line));
  }
  if (shown < hits.size()) {
    // 24 characters are enough for the 20 digits of the largest 64-bit count. to_chars writes no
    // terminator, so the string is built from the range up to end.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, hits.size() - shown);
    std::string n(digits, end);
    lines.push_back(meta("⟨" + label("search_more", {{"n", n}}, strf("… and %s more", n.c_str())) + "⟩"));
  }
  return lines;
}

}  // namespace zorv::Search
