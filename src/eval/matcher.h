// The interpreter's pattern matcher on runtime patterns, shared by the machine and the step
// tracer so that a traced match decides exactly as a run does.
#pragma once

#include <cstdint>

#include "eval/big_num.h"
#include "eval/rt.h"
#include "eval/value.h"
#include "unicode/utf8.h"

namespace zorv::Matcher {

enum class Mr : uint8_t { No, Yes, Blocked };

// The predecessor of a positive number too large for a small value.
Value big_predecessor(Value v);

// Matches `v` against `p`. The values of the pattern's binders are pushed on `binds` in the
// order of the pattern; a by-need value the match must look into and that is not yet
// evaluated stops it with Blocked and `blocked` set to that value's cell. Inline: the
// machine calls it on every case arm.
template <typename Binds>
Mr try_match(const Rt_pat* p, Value v, Binds& binds, Thunk_obj*& blocked) {
  if (p->k == Rt_pk::Bind) {
    binds.push_back(v);
    return Mr::Yes;
  }
  if (p->k == Rt_pk::Wild) return Mr::Yes;
  if (v.is(VKind::Thunk)) {
    const Value* d = v.done_value();
    if (d == nullptr) {
      blocked = v.thunk();
      return Mr::Blocked;
    }
    v = *d;
  }
  switch (p->k) {
    case Rt_pk::As:
      binds.push_back(v);
      return try_match(p->sub, v, binds, blocked);
    case Rt_pk::Zero: return (v.is(VKind::Int) || v.is(VKind::Nat)) && v.sign() == 0 ? Mr::Yes : Mr::No;
    case Rt_pk::Int:
      if (v.is(VKind::Int) || v.is(VKind::Nat)) return Big_num::cmp(v, p->lit) == 0 ? Mr::Yes : Mr::No;
      if (v.is(VKind::Double)) return v.as_double() == Big_num::to_double(p->lit) ? Mr::Yes : Mr::No;
      return Mr::No;
    case Rt_pk::Decimal:
      if (v.is(VKind::Double)) return v.as_double() == p->lit.as_double() ? Mr::Yes : Mr::No;
      if (v.is(VKind::Int) || v.is(VKind::Nat)) return Big_num::to_double(v) == p->lit.as_double() ? Mr::Yes : Mr::No;
      return Mr::No;
    case Rt_pk::Succ: {
      if (!(v.is(VKind::Int) || v.is(VKind::Nat)) || v.sign() <= 0) return Mr::No;
      const Value pred = v.is_small() ? Value::nat(v.small() - 1) : big_predecessor(v);
      return try_match(p->sub, pred, binds, blocked);
    }
    case Rt_pk::Con: {
      if (!v.is(VKind::Con) || v.con_key() != p->key || v.con_arity() != p->n) return Mr::No;
      auto args = v.con_args();
      for (uint32_t i = 0; i < p->n; ++i) {
        Mr r = try_match(p->subs[i], args[i], binds, blocked);
        if (r != Mr::Yes) return r;
      }
      return Mr::Yes;
    }
    case Rt_pk::Empty_string: return v.is(VKind::String) && v.as_str().empty() ? Mr::Yes : Mr::No;
    case Rt_pk::Cons: {
      if (!v.is(VKind::String) || v.as_str().empty()) return Mr::No;
      std::string_view s = v.as_str();
      Utf8::Decoded d = Utf8::decode_len(s, 0);
      Mr r = try_match(p->sub, Value::chr(d.code_point), binds, blocked);
      if (r != Mr::Yes) return r;
      return try_match(p->sub2, Value::str_slice(s.data() + d.length, s.size() - size_t(d.length)), binds, blocked);
    }
    case Rt_pk::String: return v.is(VKind::String) && v.as_str() == p->lit.as_str() ? Mr::Yes : Mr::No;
    case Rt_pk::Char: return v.is(VKind::Char) && v.as_char() == p->lit.as_char() ? Mr::Yes : Mr::No;
    default: return Mr::No;
  }
}

}  // namespace zorv::Matcher
