// The mutable-state runner: references and arrays changed in place; indexes checked
// against the length, array sizes against the fixed limit and what the collector grants.
#include "eval/mut_state.h"

#include <unistd.h>

#include "eval/big_num.h"
#include "eval/prims.h"

namespace zorv::Eval {

namespace {

Result<Value, Diagnostic> mut_error(const Span& span, const char* key, Slots slots) {
  return Err(Prims::runtime_error(span, key, std::move(slots)));
}

// Element i of an array of length n, or the out-of-bounds error.
bool mut_index_ok(Value i, const Array_obj* a) {
  return i.is(VKind::Int) && i.is_small() && i.small() >= 0 && uint64_t(i.small()) < a->n;
}
Result<Value, Diagnostic> mut_index_error(const Span& span, Value i, const Array_obj* a) {
  return mut_error(span, "array_index_out_of_bounds",
                   {{"index", Big_num::decimal(i)}, {"length", std::to_string(a->n)}});
}

// Bytes of physical memory: a request beyond it is refused before the collector tries to
// map it, since an over-committed mapping would only fail later, when it is filled.
uint64_t mut_physical_bytes() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : UINT64_MAX;
}

Value mut_copy(const Array_obj* a) { return Value::array_of({a->elems, size_t(a->n)}); }

}  // namespace

Result<Value, Diagnostic> exec_mut_op(const Span& span, std::string_view op, std::span<const Value> args) {
  auto bad = [&] { return mut_error(span, "prim_type_error", {{"op", "runMut"}}); };
  auto n_args = args.size();
  auto arr_at = [&](size_t i) { return i < n_args && args[i].is(VKind::Array); };
  auto int_at = [&](size_t i) { return i < n_args && args[i].is(VKind::Int); };
  if (op == "newRef") return n_args == 1 ? Value::ref(args[0]) : bad();
  if (op == "readRef") return n_args == 1 && args[0].is(VKind::Ref) ? args[0].ref()->value : bad();
  if (op == "writeRef") {
    if (n_args != 2 || !args[0].is(VKind::Ref)) return bad();
    args[0].ref()->value = args[1];
    return Value::unit();
  }
  if (op == "newArr") {
    if (n_args != 2 || !int_at(0)) return bad();
    Value n = args[0];
    if (n.sign() < 0) return mut_error(span, "array_index_out_of_bounds", {{"index", Big_num::decimal(n)}, {"length", "0"}});
    auto too_large = [&] { return mut_error(span, "array_size_too_large", {{"size", Big_num::decimal(n)}}); };
    if (!n.is_small() || n.small() > max_array_size) return too_large();
    if (uint64_t(n.small()) > mut_physical_bytes() / sizeof(Value)) return too_large();
    Value out;
    if (!Value::array(size_t(n.small()), args[1], &out)) return too_large();
    return out;
  }
  if (op == "getArr") {
    if (n_args != 2 || !arr_at(0) || !int_at(1)) return bad();
    const Array_obj* a = args[0].array();
    if (!mut_index_ok(args[1], a)) return mut_index_error(span, args[1], a);
    return a->elems[args[1].small()];
  }
  if (op == "setArr") {
    if (n_args != 3 || !arr_at(0) || !int_at(1)) return bad();
    Array_obj* a = args[0].array();
    if (!mut_index_ok(args[1], a)) return mut_index_error(span, args[1], a);
    a->set(uint64_t(args[1].small()), args[2]);
    return Value::unit();
  }
  if (op == "lenArr") return n_args == 1 && arr_at(0) ? Value::int_(int64_t(args[0].array()->n)) : bad();
  if (op == "swapArr") {
    if (n_args != 3 || !arr_at(0) || !int_at(1) || !int_at(2)) return bad();
    Array_obj* a = args[0].array();
    if (!mut_index_ok(args[1], a)) return mut_index_error(span, args[1], a);
    if (!mut_index_ok(args[2], a)) return mut_index_error(span, args[2], a);
    std::swap(a->elems[args[1].small()], a->elems[args[2].small()]);
    return Value::unit();
  }
  if (op == "freeze" || op == "thaw") return n_args == 1 && arr_at(0) ? mut_copy(args[0].array()) : bad();
  return bad();
}

}  // namespace zorv::Eval
