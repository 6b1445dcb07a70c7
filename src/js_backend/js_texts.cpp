// Js_backend: the spelling of names and literals, fixed-width wraps, the program tables
// (constructors, type descriptors, Unicode classes), free names and the ZORV_E texts.
#include <cmath>

#include "core/con_key.h"
#include "errors/runtime_emit.h"
#include "eval/pp_value.h"
#include "js_backend/js_backend.h"
#include "support/overloaded.h"
#include "optimiser/binding_audit.h"
#include "support/failure.h"
#include "support/strf.h"
#include "unicode/unicode_tables.h"

namespace zorv::Js_backend {

// ---- names, literals, wraps ------------------------------------------------------------------

// Every byte but an ASCII letter or digit is escaped, "_" and "$" included, so a mangled
// name can never be a fresh "$_t<n>" name nor anything the runtime declares.
std::string jsname(std::string_view name) {
  // The leading "$" keeps names that start with a digit or spell a JavaScript keyword valid as
  // identifiers: "if" becomes "$if".
  std::string out = "$";
  out.reserve(name.size() + 1);
  // Reading bytes as unsigned gives each UTF-8 byte above 127 a positive code; a signed char could
  // put a minus sign into the identifier.
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += char(c);
    } else {
      out += '$';
      // The code is decimal and closed by "_", so digits that follow in the name cannot run into
      // it: "a'1" becomes "$a$39_1".
      out += std::to_string(int(c));
      out += '_';
    }
  }
  return out;
}

// Uniqueness rests on the counter in state(), which is raised before use, so two calls give
// different names as long as the counter is not set back.
std::string fresh() { return "$_t" + std::to_string(++state().fresh); }

// Each "_" gets a name of its own, because two wildcards declared const in one block would
// otherwise clash. Calling again for "_" gives another name, so a caller that needs the name must
// keep the result.
std::string binder(std::string_view name) { return name == "_" ? fresh() : jsname(name); }

// Quotes and escapes the bytes as a double-quoted JavaScript literal. Bytes from 32 up other than
// the quote and backslash pass through, so UTF-8 text stays as it is. bare_bool's scan depends on
// this quoting style.
std::string jstr(std::string_view bytes) {
  std::string out = "\"";
  out.reserve(bytes.size() + 2);
  for (unsigned char c : bytes) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 32) out += strf("\\u%04x", unsigned(c));
        else out += char(c);
    }
  }
  return out + "\"";
}

// NaN and the infinities are spelled out because printf's "nan" and "inf" mean nothing in
// JavaScript. Seventeen significant digits are enough to read the same double back, and the
// parentheses let a negative value follow an operator, as in x-(-1).
std::string js_dbl_lit(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "(-Infinity)";
  return strf("(%.17g)", d);
}

// Wraps a negative literal so that it can stand as an operand or before a member access: -5 gives
// "(-5)". int_lit_text gives the same digits without parentheses.
std::string js_int_lit(const Big_int& n) {
  std::string d = int_lit_text(n);
  return n.is_negative() ? "(" + d + ")" : d;
}

// An Int within the safe range of a double is a Number literal, any other a BigInt literal.
std::string int_lit_text(const Big_int& n) {
  constexpr int64_t max_safe = 9007199254740991;  // 2^53 - 1
  std::optional<int64_t> v = n.to_int64();
  // A value that does not fit int64 leaves v empty and so takes the BigInt form too. At the edge,
  // 9007199254740991 is written plain and 9007199254740992 gets the "n" suffix.
  bool safe = v && *v >= -max_safe && *v <= max_safe;
  return safe ? n.decimal() : n.decimal() + "n";
}

// The fields must already be JavaScript expressions; they are pasted in unescaped, while the key
// is quoted by jstr. A key "Just" with the field "x" gives {$:"Just",_0:x}.
std::string con_js(std::string_view key, const std::vector<std::string>& fields) {
  if (key == "::" && fields.size() == 2) return "new RT.Cons(" + fields[0] + "," + fields[1] + ")";
  if (fields.empty()) {
    // These constructors refer to one shared runtime object when they have no fields. Any other
    // key without fields falls through to a new literal such as {$:"Red"}.
    static const std::pair<std::string_view, const char*> shared[] = {
        {"Nil", "RT.NIL"}, {"True", "RT.TRUE"}, {"False", "RT.FALSE"}, {"Nothing", "RT.NOTHING"},
        {"Unit", "RT.unit"}, {"LT", "RT.LT"}, {"EQ", "RT.EQ"}, {"GT", "RT.GT"}};
    for (const auto& [k, text] : shared)
      if (key == k) return text;
  }
  std::string out = "{$:" + jstr(key);
  // The field names _0, _1, … are a fixed layout: js_tail fills a cell's open field by building
  // the same "._<n>" name, so the two must change together.
  for (size_t i = 0; i < fields.size(); ++i) out += strf(",_%zu:", i) + fields[i];
  return out + "}";
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + texts[i];
  return out;
}

// Takes the wrapper off a translated Bool, so that a condition can use the bare JavaScript test:
// "RT.B(a<b)" gives "a<b". Text that is not exactly one RT.B(...) call gives nullopt.
std::optional<std::string> bare_bool(const std::string& text) {
  const std::string open = "RT.B(";
  if (text.size() < open.size() + 1 || text.compare(0, open.size(), open) != 0 || text.back() != ')') return std::nullopt;
  // The parenthesis opened by RT.B( must be the one that closes the text; string literals
  // (jstr: double quotes, backslash escapes) may hold parentheses of their own.
  int depth = 0;
  bool in_string = false;
  // The scan starts on the wrapper's own parenthesis, so depth becomes 1 at once and returns to 0
  // only at its partner.
  for (size_t i = open.size() - 1; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skipping the character after a backslash keeps an escaped quote from ending the string
      // early.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '(') ++depth;
    else if (c == ')' && --depth == 0) {
      // In "RT.B(a)||RT.B(b)" the first parenthesis closes before the end; cutting off both ends
      // there would leave broken code.
      if (i + 1 != text.size()) return std::nullopt;
      return text.substr(open.size(), text.size() - open.size() - 1);
    }
  }
  return std::nullopt;
}

// The 64-bit arrays hold BigInt elements, the others Number, so code that reads or stores elements
// has to match the representation.
std::string typed_array_ctor(ArrayRepr r) {
  switch (r) {
    case ArrayRepr::Int8: return "Int8Array";
    case ArrayRepr::Int16: return "Int16Array";
    case ArrayRepr::Int32: return "Int32Array";
    case ArrayRepr::Word8: return "Uint8Array";
    case ArrayRepr::Word16: return "Uint16Array";
    case ArrayRepr::Word32: return "Uint32Array";
    case ArrayRepr::Double: return "Float64Array";
    case ArrayRepr::Int64: return "BigInt64Array";
    case ArrayRepr::Word64: return "BigUint64Array";
  }
  throw InternalError("js-backend: unknown array representation");
}

// Wraps an integer expression to the given width, with a Number as the result. JavaScript's bit
// operators work on 32 bits, so shifting up and back extends the sign: 200 as signed 8-bit gives
// -56.
std::string fix_wrap_num(bool is_signed, int width, std::string_view expr) {
  std::string e(expr);
  if (is_signed) {
    if (width == 8) return "(((" + e + ")<<24)>>24)";
    if (width == 16) return "(((" + e + ")<<16)>>16)";
    if (width == 32) return "((" + e + ")|0)";
    return strf("Number(BigInt.asIntN(%d,BigInt(%s)))", width, e.c_str());
  }
  if (width == 8) return "((" + e + ")&0xFF)";
  if (width == 16) return "((" + e + ")&0xFFFF)";
  // An unsigned shift is needed here since "&" would give a signed result: -1>>>0 is 4294967295.
  if (width == 32) return "((" + e + ")>>>0)";
  return strf("Number(BigInt.asUintN(%d,BigInt(%s)))", width, e.c_str());
}

// Here the expression must already be a BigInt, as asIntN and asUintN throw on a Number; the
// result stays a BigInt. The format completes to "asIntN" or "asUintN".
std::string fix_wrap_big(bool is_signed, int width, std::string_view expr) {
  return strf("BigInt.as%sntN(%d,%s)", is_signed ? "I" : "Ui", width, std::string(expr).c_str());
}

// ---- tables ------------------------------------------------------------------------------------

namespace {

// The arguments are descriptor texts already rendered and are inserted as they are; only the name
// c is quoted.
std::string descriptor(std::string_view c, const std::vector<std::string>& args) {
  std::string out = "{c:" + jstr(c) + ",a:[";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + args[i];
  return out + "]}";
}

// Declared ahead because ty_text and ty_into call each other to render nested types.
void ty_into(const CoreType& t, std::string& out);

std::string ty_text(const CoreType& t) {
  std::string s;
  ty_into(t, s);
  return s;
}

void ty_into(const CoreType& t, std::string& out) {
  // Array types are settled before the general visit, so they are named by container: an Array of
  // Int gives {c:"Array",a:[{c:"Int",a:[]}]}.
  if (auto arr = Core::array_elem(t)) {
    out += descriptor(arr->first == ArrayContainer::Array ? "Array" : "Vector", {ty_text(arr->second)});
    return;
  }
  // Lazy and Forall leave no mark of their own, so a quantified variable appears as a plain
  // {v:...}. An arrow drops its argument and result types.
  std::visit(overloaded{
                 [&](const Ty::Int&) { out += "{c:\"Int\",a:[]}"; },
                 [&](const Ty::Double&) { out += "{c:\"Double\",a:[]}"; },
                 [&](const Ty::Char&) { out += "{c:\"Char\",a:[]}"; },
                 [&](const Ty::String&) { out += "{c:\"String\",a:[]}"; },
                 [&](const Ty::Lazy& l) { ty_into(l.type, out); },
                 [&](const Ty::Forall& f) { ty_into(f.body, out); },
                 [&](const Ty::Var& v) { out += "{v:" + jstr(v.name.view()) + "}"; },
                 [&](const Ty::Dict& d) {
                   std::vector<std::string> args;
                   for (const CoreType& a : d.args) args.push_back(ty_text(a));
                   out += descriptor("$Dict_" + d.iface.str(), args);
                 },
                 [&](const Ty::Arrow&) { out += "{c:\"$Fn\",a:[]}"; },
                 [&](const Ty::Comp& c) { out += "{c:\"$Comp\",a:[" + ty_text(c.result) + "]}"; },
                 [&](const Ty::Named& n) { out += descriptor(n.name.view(), {}); },
                 [&](const Ty::TApp&) {
                   // The spine's arguments in application order; the head through Lazy.
                   std::vector<CoreType> args;
                   CoreType head = t;
                   while (true) {
                     if (const auto* a = std::get_if<Ty::TApp>(&head->desc)) {
                       // The walk meets the last argument first, so each one goes in at the front:
                       // for ((Either a) b) it sees b, then a, and ends with a, b.
                       args.insert(args.begin(), a->arg);
                       head = a->head;
                     } else if (const auto* l = std::get_if<Ty::Lazy>(&head->desc)) {
                       head = l->type;
                     } else {
                       break;
                     }
                   }
                   const auto* n = std::get_if<Ty::Named>(&head->desc);
                   // An application whose head is not a named type, such as a type variable, has
                   // no name to print and loses its arguments too.
                   if (!n) {
                     out += "{c:\"$?\",a:[]}";
                     return;
                   }
                   std::vector<std::string> texts;
                   for (const CoreType& a : args) texts.push_back(ty_text(a));
                   out += descriptor(n->name.view(), texts);
                 },
             },
             t->desc);
}

}  // namespace

std::string ty_to_js(const CoreType& t) { return ty_text(t); }

// Writes three statements, for CONS, CDISP and LISTLIKE. With append they extend tables that must
// already exist; Object.assign replaces an existing key's entry whole, so each CONS entry carries
// the full list for its name.
std::string cons_table_gen(bool append, const DataEnv& denv) {
  auto open = [&](const char* name) {
    return append ? strf("Object.assign(%s,{", name) : strf("var %s={", name);
  };
  const char* close = append ? "});" : "};";
  std::string out = open("CONS");
  std::unordered_set<Sym> written;
  for (const auto& [name, records] : denv.constructors_by_name) {
    (void)records;
    if (!written.insert(name).second) continue;
    // The entries come from cell_constructors, not from the records of the loop, which serves only
    // to supply the names. A name with no such constructors gets no entry.
    std::vector<ConstructorInfo> infos = Core::cell_constructors(denv, name);
    if (infos.empty()) continue;
    out += jstr(name.view()) + ":[";
    for (size_t i = 0; i < infos.size(); ++i) {
      const ConstructorInfo& c = infos[i];
      out += i ? ",{tn:" : "{tn:";
      out += jstr(c.type_name.view()) + ",tp:[";
      for (size_t j = 0; j < c.type_params.size(); ++j) out += (j ? "," : "") + jstr(c.type_params[j].view());
      out += "],at:[";
      for (size_t j = 0; j < c.fields.size(); ++j) out += (j ? "," : "") + ty_text(c.fields[j]);
      out += "]}";
    }
    out += "],";
  }
  out += close;
  out += open("CDISP");
  for (const auto& [name, records] : denv.constructors_by_name) {
    (void)name;
    // Only keys containing a comma get a display text, so a reader of CDISP must expect other keys
    // to be absent.
    for (const ConstructorInfo& c : records)
      if (c.key.view().find(',') != std::string_view::npos)
        out += jstr(c.key.view()) + ":" + jstr(Con_key::display(c.key.view())) + ",";
  }
  out += close;
  out += open("LISTLIKE");
  for (const auto& [type, params] : denv.type_params) {
    (void)params;
    // List itself is left out, so code reading this table has to handle it separately.
    if (type.view() != "List" && Pp_value::list_like(&denv, type.view())) out += jstr(type.view()) + ":1,";
  }
  out += close;
  return out;
}

std::string cons_table_js(const DataEnv& denv) { return cons_table_gen(false, denv); }

// Emits assignments to properties of RT, so the text must run after RT is defined. The trailing
// commas add no elements in JavaScript.
std::string unicode_tables_js() {
  std::string out = "RT.U_classes=[";
  for (const Range_table& cls : Unicode_tables::classes) {
    out += "[";
    for (const Unicode_range& r : cls) out += strf("[%d,%d],", int(r.lo), int(r.hi));
    out += "],";
  }
  out += "];\nRT.U_class_ids={";
  for (const auto& [name, id] : Unicode_tables::class_names) out += jstr(name) + ":" + std::to_string(id) + ",";
  out += "};\n";
  auto runs = [&](const char* name, const Case_table& table) {
    out += strf("RT.%s=[", name);
    for (const Unicode_case_range& r : table) out += strf("[%d,%d,%d],", int(r.lo), int(r.hi), int(r.delta));
    out += "];\n";
  };
  runs("U_upper", Unicode_tables::upper_case);
  runs("U_lower", Unicode_tables::lower_case);
  return out;
}

// Every LetTop binding scopes over all the node's groups, and a do statement binds only
// for the statements after it: the flat scoping of the binding analyses.
NameSet free(const CoreTerm& t) {
  NameSet out;
  Binding_audit::free_into(t, out, Binding_audit::Fv_scoping::Flat);
  return out;
}

// ---- ZORV_E -----------------------------------------------------------------------------------------

const std::vector<Error_key>& runtime_error_keys() {
  // Built once on first use and kept for the whole run, so the returned reference stays valid. The
  // order of a key's slots is the order of its parameters: index is s0 and length is s1.
  static const std::vector<Error_key> keys = {
      {"non_exhaustive_case", {}},
      {"division_by_zero", {}},
      {"division_by_zero_mod", {}},
      {"resume_twice", {}},
      {"resume_after_answer", {}},
      {"kept_resume_awaited", {}},
      {"double_to_int_non_finite", {"op", "value"}},
      {"array_index_out_of_bounds", {"index", "length"}},
      {"unhandled_effect", {"effect", "op"}},
      {"panic", {"message"}},
      {"undefined_declaration", {"name"}},
      {"foreign_unavailable", {"symbol"}},
      {"guard_no_match", {}},
      {"concur_bad_fiber", {}},
      {"concur_deadlock", {}},
      {"string_head_empty", {}},
      {"string_tail_empty", {}},
      {"char_invalid_codepoint", {"codepoint"}},
      {"array_size_too_large", {"size"}},
      {"shift_amount_too_large", {"amount"}},
      {"byte_out_of_range", {"byte"}},
      {"no_stdin", {}},
      {"max_depth_compiled_js", {}},
      {"max_depth_compiled_browser", {}},
      {"self_read_runtime", {"name"}},
      {"self_read_runtime_value", {}},
  };
  return keys;
}

// A key the runtime passes values to is a function of exactly those values, named s0, s1, …
// in the order it passes them, whatever the template does with them: a slot named twice
// reads its parameter twice, a slot left out is simply unused, and a braced name that is not
// one of the key's slots stays literal text (so no catalogue can put code into a program).
std::string js_runtime_error_defs(const errors::Catalog& catalog) {
  std::string body;
  bool first = true;
  for (const Error_key& k : runtime_error_keys()) {
    auto [prefix, pieces] = Runtime_emit::core_line(catalog, "E0100", k.key);
    std::string lit = prefix;
    std::string expr;
    // Moves the pending literal into the expression. The first flush writes even an empty literal,
    // so the expression starts with a string and "+" joins text: ""+s0+s1 concatenates where s0+s1
    // could add numbers.
    auto flush = [&] {
      if (lit.empty() && !expr.empty()) return;
      expr += (expr.empty() ? "" : "+") + jstr(lit);
      lit.clear();
    };
    for (const TemplatePiece& p : pieces) {
      if (const auto* l = std::get_if<TemplatePiece::Lit>(&p.v)) {
        lit += l->text;
        continue;
      }
      const std::string& name = std::get<TemplatePiece::Slot>(p.v).name;
      size_t at = 0;
      while (at < k.slots.size() && k.slots[at] != name) ++at;
      // An unknown slot joins the pending literal with its braces, without a flush, so it merges
      // with the text around it.
      if (at == k.slots.size()) {
        lit += "{" + name + "}";
        continue;
      }
      flush();
      expr += "+s" + std::to_string(at);
    }
    // Writes the text after the last slot. If the whole message is empty, it still yields "" so
    // that the key has a value.
    if (!lit.empty() || expr.empty()) flush();
    body += first ? "" : ",\n";
    first = false;
    // A key without slots becomes a plain string and one with slots a function, so adding the
    // first slot to a key changes how the runtime must use it.
    if (k.slots.empty()) {
      body += strf("  %s: %s", std::string(k.key).c_str(), expr.c_str());
    } else {
      std::string params;
      for (size_t i = 0; i < k.slots.size(); ++i) params += (i ? ",s" : "s") + std::to_string(i);
      body += strf("  %s: (%s) => %s", std::string(k.key).c_str(), params.c_str(), expr.c_str());
    }
  }
  // The library's own stops, "E0100.<key>;slot=value;…" given to `panic`, worded like the
  // interpreter words them: each a function of the slots by name.
  std::string lib;
  for (std::string_view key : Runtime_emit::library_stop_keys()) {
    auto [prefix, pieces] = Runtime_emit::core_line(catalog, "E0100", key);
    // Starting from the quoted prefix makes every later "+" a string concatenation.
    std::string expr = jstr(prefix);
    for (const TemplatePiece& p : pieces) {
      if (const auto* l = std::get_if<TemplatePiece::Lit>(&p.v)) {
        expr += "+" + jstr(l->text);
      } else {
        const std::string& name = std::get<TemplatePiece::Slot>(p.v).name;
        expr += "+(d[" + jstr(name) + "] ?? " + jstr("{" + name + "}") + ")";
      }
    }
    lib += strf("%s    %s: (d) => %s", lib.empty() ? "" : ",\n", std::string(key).c_str(), expr.c_str());
  }
  // The library's messages sit in a nested object, so their keys cannot clash with the runtime's.
  // The leading comma relies on runtime_error_keys not being empty.
  body += ",\n  lib: {\n" + lib + "\n  }";
  return "const ZORV_E = {\n" + body + "\n};\n";
}

}  // namespace zorv::Js_backend
