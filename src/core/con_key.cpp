// Constructor keys, the runtime pins and their check, native representations.
#include "core/con_key.h"

#include "support/failure.h"

namespace zorv {

namespace {

// A string between double quotes with its quotes and backslashes escaped.
std::string quoted_name(std::string_view s) {
  // Used for names inside the internal error messages: a"b comes out as "a\"b", so the end of the
  // name stays visible.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

namespace Con_key {

Sym qualified(std::string_view type_name, std::string_view ctor) {
  // Both parts are checked because the readers below split at a comma: a type "A,B" with
  // constructor "C" would give the same key as type "A" with constructor "B,C".
  for (std::string_view part : {type_name, ctor})
    if (part.find(',') != std::string_view::npos)
      throw InternalError("zorv INVARIANT Con_key : ',' dans un nom (type=" + quoted_name(type_name) +
                          " ctor=" + quoted_name(ctor) +
                          ") — le lexeur ne peut pas produire ça ; la clé ne serait plus relisible.");
  std::string key(type_name);
  key += ',';
  key += ctor;
  return Sym(key);
}

// A bare key drops the type name and skips the comma check, so two types with a constructor of the
// same name would share one bare key.
Sym make(bool is_bare, std::string_view type_name, std::string_view ctor) {
  return is_bare ? Sym(ctor) : qualified(type_name, ctor);
}

bool is_qualified(std::string_view key) { return key.find(',') != std::string_view::npos; }

std::string display(std::string_view key) {
  // In "Key,KeyEnter" the comma is at 3 and the name starts at 4. A bare key such as "Nil" has no
  // comma and is returned whole.
  size_t comma = key.rfind(',');
  return std::string(comma == std::string_view::npos ? key : key.substr(comma + 1));
}

// Splits at the same comma as display, so the two halves always fit together: "Key,KeyEnter" gives
// "Key".
std::optional<std::string> type_of(std::string_view key) {
  size_t comma = key.rfind(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return std::string(key.substr(0, comma));
}

// Comparable builds this same "$Dict_" name itself to find a dictionary's constructors, so a
// change of prefix must be made in both places.
std::string dict_type(std::string_view iface) { return "$Dict_" + std::string(iface); }
std::string dict_con(std::string_view iface) { return "$MkDict_" + std::string(iface); }
// 8 is the length of "$MkDict_". A shorter name is compared whole and simply does not match.
bool is_dict_con(std::string_view name) { return name.substr(0, 8) == "$MkDict_"; }

Pin bare(Sym type_name, Sym ctor) { return {type_name, ctor, true}; }
Pin qual(Sym type_name, Sym ctor) { return {type_name, ctor, false}; }
// The key a pin stands for: the pair "List" and "Nil" gives "Nil" when bare, while "Key" and
// "KeyEnter" give "Key,KeyEnter".
Sym key(const Pin& pin) { return make(pin.bare, pin.type_name.view(), pin.ctor.view()); }

namespace {

// The flag says more than how the key is spelled: verify_pins requires the type of a bare pin to
// be declared in the Prelude and the type of a qualified pin not to be. The order decides which
// mismatch is reported first.
std::vector<Pin> make_runtime_pins() {
  std::vector<Pin> pins;
  auto add = [&](bool is_bare, const char* type, std::initializer_list<const char*> ctors) {
    for (const char* c : ctors) pins.push_back({Sym(type), Sym(c), is_bare});
  };
  add(true, "Unit", {"Unit"});
  add(true, "Bool", {"True", "False"});
  add(true, "Nat", {"Z", "S"});
  add(true, "String", {"Empty", "Cons"});
  add(true, "Pair", {"Pair"});
  add(true, "Maybe", {"Just", "Nothing"});
  add(true, "Either", {"Left", "Right"});
  add(true, "Result", {"Ok", "Error"});
  add(true, "List", {"Nil", "::"});
  add(true, "Ordering", {"LT", "EQ", "GT"});
  add(false, "Reply", {"Go", "Stop"});
  add(false, "Fiber", {"MkFiber"});
  add(false, "Group", {"MkGroup"});
  add(false, "CheckResult", {"Passed", "Falsified"});
  add(false, "Check", {"Running", "Finished"});
  add(false, "UpdateRate", {"EveryFrame", "Every"});
  add(false, "Event", {"KeyPressed", "KeyReleased", "MouseClick", "NoEvent"});
  add(false, "Key",
      {"KeyArrowUp", "KeyArrowDown", "KeyArrowLeft", "KeyArrowRight", "KeyEnter", "KeyEscape", "KeySpace",
       "KeyDelete", "KeyBackspace", "KeyTab", "KeyChar", "KeyOther"});
  return pins;
}

// Constant for the run: built once when first asked for.
struct Pin_tables {
  std::vector<Pin> pins = make_runtime_pins();
};
const Pin_tables pin_tables;

}  // namespace

const std::vector<Pin>& runtime_pins() { return pin_tables.pins; }

// Each pin goes through two checks: a bare key must belong to the expected type, and the type's
// presence in the Prelude must agree with the bare flag. The first failure throws, so later pins
// are not looked at.
void verify_pins(const std::function<bool(Sym)>& is_declared, const std::function<std::optional<Sym>(Sym)>& owner) {
  for (const Pin& pin : runtime_pins()) {
    bool declared = is_declared(pin.type_name);
    Sym k = key(pin);
    // The owner is asked only when the type is declared; a bare pin of an undeclared type falls
    // through to the second check, whose message fits that case.
    if (pin.bare && declared) {
      std::optional<Sym> o = owner(k);
      // Fails both when no type declares the key and when another one does, for example when "Nil"
      // belongs to a type other than List.
      if (!o || *o != pin.type_name)
        throw InternalError("zorv INVARIANT Con_key (garde G2) : le constructeur " + pin.type_name.str() + "." +
                            pin.ctor.str() + " est inventorié sous la clé NUE " + quoted_name(k.view()) +
                            ", mais le Prélude " +
                            (o ? "déclare cette clé dans le type " + quoted_name(o->view())
                               : std::string("ne déclare aucun constructeur sous cette clé")) +
                            " — le littéral du runtime (ou Native_repr.form) désignerait, EN SILENCE, un autre "
                            "constructeur ou aucun.  Recaler la déclaration, ou l'inventaire de "
                            "Con_key.runtime_pins.");
    }
    // Catches the two remaining mismatches: a bare pin whose type is missing from the Prelude,
    // such as "Unit", and a qualified pin whose type is declared there, such as "Key".
    if (declared != pin.bare)
      throw InternalError("zorv INVARIANT Con_key (garde G2) : le constructeur " + pin.type_name.str() + "." +
                          pin.ctor.str() + " est inventorié comme codé en dur sous la clé " + quoted_name(k.view()) +
                          ", mais le type " + quoted_name(pin.type_name.view()) + " " +
                          (declared ? "EST déclaré dans" : "n'est PAS déclaré dans") +
                          " le Prélude — le littéral du runtime désignerait une étiquette qui n'existe pas, EN "
                          "SILENCE (un filtrage qui ne s'allume jamais). Recaler le site, ou l'inventaire de "
                          "Con_key.runtime_pins.");
  }
}

}  // namespace Con_key

namespace Native_repr {

// A constructor Cons of a type T keyed "T,Cons" matches none of these names, so only the bare keys
// get a native form.
NativeForm form(const ConstructorInfo& info) {
  // Bare pins: the keys are the constructor names.
  std::string_view k = info.key.view();
  if (k == "Z") return NativeForm::NatZero;
  if (k == "S") return NativeForm::NatSucc;
  if (k == "Empty") return NativeForm::StrEmpty;
  if (k == "Cons") return NativeForm::StrCons;
  return NativeForm::Ordinary;
}

// Changes the node that term points to, so every holder of that node sees the new form. The given
// arguments count only when the term is not already a Con.
void lower_con(const CoreTerm& term, Sym written_key, const std::vector<CoreTerm>& given,
               const ConstructorInfo& info) {
  const auto* con = std::get_if<Kind::Con>(&term->kind);
  // The arguments are copied out first because con points into term->kind, which the assignments
  // below replace.
  std::vector<CoreTerm> args = con ? con->args : given;
  // Each native form also needs its exact argument count. An S with no argument, for instance,
  // leaves the switch and remains a constructor, at most with a new key.
  switch (form(info)) {
    case NativeForm::NatZero:
      if (args.empty()) return void(term->kind = Kind::Prim{Core::prim(Prim::Op::Z), {}});
      break;
    case NativeForm::NatSucc:
      // Moving args is fine here because the return follows at once; the paths that break out
      // still need them for the re-keying below.
      if (args.size() == 1) return void(term->kind = Kind::Prim{Core::prim(Prim::Op::S), std::move(args)});
      break;
    case NativeForm::StrEmpty:
      if (args.empty()) return void(term->kind = Kind::StringLit{""});
      break;
    case NativeForm::StrCons:
      if (args.size() == 2) return void(term->kind = Kind::Prim{Core::prim(Prim::Op::strCons), std::move(args)});
      break;
    case NativeForm::Ordinary:
      break;
  }
  // With equal keys nothing is written, so a term that was not a Con also keeps its kind.
  if (info.key != written_key) term->kind = Kind::Con{info.key, std::move(args)};
}

// Unlike lower_con, it takes the sub-patterns from subs alone and never reads them from the
// pattern itself.
void lower_con_pat(const CorePattern& pat, Sym written_key, const std::vector<CorePattern>& subs,
                   const ConstructorInfo& info) {
  // The counts must match here as well: a Cons with one sub-pattern is not turned into Pat::Cons
  // but goes on to the key comparison.
  switch (form(info)) {
    case NativeForm::NatZero:
      if (subs.empty()) return void(pat->desc = Pat::Zero{});
      break;
    case NativeForm::NatSucc:
      if (subs.size() == 1) return void(pat->desc = Pat::Succ{subs[0]});
      break;
    case NativeForm::StrEmpty:
      if (subs.empty()) return void(pat->desc = Pat::EmptyString{});
      break;
    case NativeForm::StrCons:
      if (subs.size() == 2) return void(pat->desc = Pat::Cons{subs[0], subs[1]});
      break;
    case NativeForm::Ordinary:
      break;
  }
  // Keeps patterns in step with terms: both take the record's key, so a match still compares equal
  // keys after lowering.
  if (info.key != written_key) pat->desc = Pat::Con{info.key, subs};
}

}  // namespace Native_repr

}  // namespace zorv
