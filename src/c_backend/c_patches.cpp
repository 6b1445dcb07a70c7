// The runtime text patches: the four patch operations and the two patch sets.
#include "c_backend/c_patches.h"

#include "c_backend/c_anchors.h"
#include "c_backend/c_backend.h"
#include "c_backend/c_emit.h"
#include "support/strf.h"

namespace zorv::C_backend {

namespace {

std::string splice_at(std::string_view text, size_t at, size_t len, std::string_view with) {
  std::string out;
  out.reserve(text.size() + with.size());
  out.append(text.substr(0, at)).append(with).append(text.substr(at + len));
  return out;
}

std::string counted_replace(const char* failure, std::string_view label, std::string_view anchor,
                            std::string_view replacement, std::string_view text) {
  std::string out;
  out.reserve(text.size() + replacement.size());
  int count = 0;
  size_t from = 0;
  for (size_t at = anchor_find(text, anchor); at != std::string_view::npos;
       at = anchor_find(text, anchor, at + anchor.size())) {
    out.append(text.substr(from, at - from)).append(replacement);
    from = at + anchor.size();
    ++count;
  }
  out.append(text.substr(from));
  if (count != 1) {
    std::string quoted = "\"" + C_emit::c_string_lit(label) + "\"";
    spike_fail(strf(failure, quoted.c_str(), count));
  }
  return out;
}

// ---- the lazy band --------------------------------------------------------------------------

constexpr std::string_view thunk_define_comment = "/* TAG_THUNK: numbered in the lazy band, defined ahead of the runtime */\n";

// Release, size and trace arms of a thunk cell (f[0] state, 1 when evaluated; f[1] code or
// value; f[2] the number nc of captures; f[3...] the captures): the band numbers TAG_THUNK
// among the constructor tags, whose arms read TAG_ARITY. The release arm sits in the loop of
// zorv_dec_free: it releases the children with the depth-bounded release and leaves the loop,
// so that the deferred releases are drained as for any other cell.
constexpr std::string_view thunk_release_arm =
    "    if(c->tag==TAG_THUNK){ long nc=(long)c->f[2]; for(long i=0;i<nc;i++) ZORV_DEC_KID(c->f[3+i]); "
    "if(c->f[0]==1) ZORV_DEC_KID(c->f[1]); ZORV_FREECELL(c,(int)(3+nc)); break; }\n";
constexpr std::string_view thunk_trace_size_arm =
    "    if(c->tag == TAG_THUNK) bytes = sizeof(Cell) + (size_t)(3 + (long)c->f[2]) * sizeof(zorv);\n    else";
constexpr std::string_view thunk_trace_child_arm =
    "  if(c->tag == TAG_THUNK){ long nc = (long)c->f[2]; for(long i = 0; i < nc; i++) zorv_lxr_trace_val(c->f[3+i]); "
    "if(c->f[0]==1) zorv_lxr_trace_val(c->f[1]); }\n  else";
constexpr std::string_view thunk_cell_size_arm =
    "  else if(t == TAG_THUNK) bytes = sizeof(Cell) + (size_t)(3 + (long)c->f[2]) * sizeof(zorv);\n";

// With the band every tag from ZORV_LAZY_BASE up is a lazy cell that the generated
// zorv_lazy_whnf steps to weak head normal form. The 0 word ("no value") is never a cell.
// Only a thunk (ZORV_NEW_THUNK) or a lazy cons site (ZORV_NEW_LAZY) puts a cell in the band
// (an indirection is what a site's cell becomes): in a unit that reaches neither, every value
// is evaluated and both forces are the identity, so the band test is written only with them.
constexpr std::string_view lazy_force =
    "static zorv zorv_lazy_whnf(zorv v);\n"
    "ZORV_COLD static zorv zorv_lforce_borrowed(zorv v){\n"
    "  /* borrowed: the step loop takes the shared path, the cell keeps the result */\n"
    "  zorv_inc(v); { zorv r=zorv_lazy_whnf(v); zorv_dec(r); return r; }\n"
    "}\n"
    "static inline __attribute__((always_inline)) zorv zorv_force(zorv v){\n"
    "#if ZORV_REACHED(ZORV_NEW_THUNK) || ZORV_REACHED(ZORV_NEW_LAZY)\n"
    "  if(__builtin_expect(IS_HEAP(v) && v && CELL(v)->tag>=ZORV_LAZY_BASE, 0)) return zorv_lforce_borrowed(v);\n"
    "#endif\n"
    "  return v;\n"
    "}";
constexpr std::string_view lazy_force_field =
    "static inline __attribute__((always_inline)) zorv zorv_force_field(zorv v){\n"
    "  /* owned: consumes v, returns one reference to its weak head normal form */\n"
    "#if ZORV_REACHED(ZORV_NEW_THUNK) || ZORV_REACHED(ZORV_NEW_LAZY)\n"
    "  if(__builtin_expect(IS_HEAP(v) && v && CELL(v)->tag>=ZORV_LAZY_BASE, 0)) return zorv_lazy_whnf(v);\n"
    "#endif\n"
    "  return v;\n"
    "}";
constexpr std::string_view lazy_run_comp_fast =
    "  if(ZORV_FAST(!(IS_HEAP(v) && v && (TAGOF(v)>=ZORV_LAZY_BASE || TAGOF(v)==TAG_COMP)))) return v;";

// ---- sum immediates in the printer ------------------------------------------------------------

// Every constructor test of the printer goes through OB_IS_CON and OB_TAG, so that one
// rewrite lets them see sum immediates; the two arms print those whose fields would be read.
constexpr std::string_view su_con_helpers =
    "extern const char* CONS_NAME[];\n"
    "/* sum immediates: a constructor is a heap cell with a tag >= 0 or an immediate */\n"
    "#define ZORV_IS_CON(v) ((IS_HEAP(v)&&CELL(v)->tag>=0) || IS_SUM(v))\n"
    "#define ZORV_CTAGOF(v) (IS_SUM(v)?(int)SUM_TAG(v):CELL(v)->tag)\n"
    "#define OB_IS_CON(v) ((v) && ZORV_IS_CON(v))\n"
    "#define OB_TAG(v) (ZORV_CTAGOF(v))\n";
constexpr std::string_view su_ob_struct_entry =
    "static void ob_struct(OBuf* b, zorv v){\n  v=zorv_force(v);\n"
    "  if(IS_SUM(v)){ int _ct=(int)SUM_TAG(v); const char* _nm=CONS_NAME[_ct];\n"
    "    if(TAG_ARITY[_ct]==0){ if(!strcmp(_nm,\"Nil\")){ ob_s(b,\"[\"); ob_s(b,\"]\"); } "
    "else if(!strcmp(_nm,\"Unit\")) ob_s(b,\"()\"); else ob_s(b,_nm); return; }\n"
    "    ob_s(b,_nm); ob_s(b,\" \"); { size_t _s=b->n; ob_int(b,MK_INT(SUM_PAY(v))); if(!ob_atomic(b,_s)) ob_wrap(b,_s); }\n"
    "    return; }\n";
constexpr std::string_view su_ob_con_head =
    "static void ob_con(OBuf* b, const TyD* t, zorv v){\n"
    "  if(IS_SUM(v)){ int _ct=(int)SUM_TAG(v); const char* _nm=CONS_NAME[_ct];\n"
    "    if(TAG_ARITY[_ct]==0){ ob_s(b,_nm); return; }\n"
    "    int _nft=0; const TyD* _fts=ob_field_tys(t->c,t->a,t->na,_nm,1,&_nft);\n"
    "    ob_s(b,_nm); ob_s(b,\" \");\n"
    "    { size_t _s=b->n; if(_fts) ob_typed(b,&_fts[0],MK_INT(SUM_PAY(v))); else ob_struct(b,MK_INT(SUM_PAY(v)));\n"
    "      if(!ob_atomic(b,_s)) ob_wrap(b,_s); }\n"
    "    return; }\n"
    "  const char* name=CONS_NAME[OB_TAG(v)];";

// ---- packed enumeration fields in the printer ---------------------------------------------------

constexpr std::string_view t4_extern =
    "extern const char* CONS_NAME[];\n"
    "extern const char* const ZORV_PACK_ENUM[];\n";
// A combined tag prints as its constructor, its enumeration value (folded into the tag) as
// the first argument, then the stored fields at their declared types.
constexpr std::string_view t4_ob_con =
    "  int n=TAG_ARITY[OB_TAG(v)];\n"
    "  if(ZORV_PACK_ENUM[OB_TAG(v)]){ const char* _pk=ZORV_PACK_ENUM[OB_TAG(v)]; int _nft=0;\n"
    "    const TyD* _fts=ob_field_tys(t->c,t->a,t->na,name,n+1,&_nft);\n"
    "    if(n+1==2 && _fts && ob_is_op_ctor(name)){ ob_s(b,_pk); ob_s(b,\" \"); ob_s(b,name); ob_s(b,\" \"); "
    "ob_arg(b,&_fts[1],CELL(v)->f[0]); return; }\n"
    "    ob_s(b,name); ob_s(b,\" \"); ob_s(b,_pk);\n"
    "    for(int i=0; i < n; i++){ ob_s(b,\" \"); ob_arg(b, _fts ? &_fts[i+1] : 0, CELL(v)->f[i]); }\n"
    "    return; }\n"
    "  if(n==0){ ob_s(b, name); return; }\n";
constexpr std::string_view t4_ob_struct =
    "  ob_s(b, name);\n"
    "  if(ZORV_PACK_ENUM[OB_TAG(v)]){ ob_s(b,\" \"); ob_s(b,ZORV_PACK_ENUM[OB_TAG(v)]); }\n"
    "  for(int i=0; i < n; i++){ ob_s(b, \" \"); ob_arg(b, 0, CELL(v)->f[i]); }";

}  // namespace

size_t anchor_find(std::string_view text, std::string_view anchor, size_t from) {
  // The library's search (memchr on the first byte) rather than a comparison at every
  // offset: the patches search the whole runtime text, a tenth of build-c's time that way.
  return text.find(anchor, from);
}

std::string diag_splice(bool after, std::string_view anchor, std::string_view insertion, std::string_view text) {
  size_t at = anchor_find(text, anchor);
  if (at == std::string_view::npos) spike_fail("rc-diag splice: anchor not found: " + std::string(anchor));
  std::string with = after ? std::string(anchor) + std::string(insertion) : std::string(insertion) + std::string(anchor);
  return splice_at(text, at, anchor.size(), with);
}

std::string lz_replace(std::string_view anchor, std::string_view replacement, std::string_view text) {
  size_t at = anchor_find(text, anchor);
  if (at == std::string_view::npos) spike_fail("lazycons replace: anchor not found: " + std::string(anchor));
  return splice_at(text, at, anchor.size(), replacement);
}

std::string su_replace(std::string_view label, std::string_view anchor, std::string_view replacement,
                       std::string_view text) {
  return counted_replace("sum-unbox T1 printer: anchor %s expected exactly 1 hit, found %d", label, anchor,
                         replacement, text);
}

std::string t4_replace(std::string_view label, std::string_view anchor, std::string_view replacement,
                       std::string_view text) {
  return counted_replace("T4 show: anchor %s expected exactly 1 hit, found %d", label, anchor, replacement, text);
}

std::string dec_inline(bool sum_unbox, std::string_view text) {
  size_t at = anchor_find(text, C_anchors::dec_head);
  if (at == std::string_view::npos)
    spike_fail("dec-inline replace: anchor not found: " + std::string(C_anchors::dec_head));
  std::string with =
      "/* the release, inline: immediates, immortal and shared cells never leave it; a dying cell\n"
      "   goes to zorv_dec_slow, the former body */\n"
      "static void zorv_dec_slow(zorv v);\n"
      "static inline void zorv_dec(zorv v){\n";
  // The tag bits first: an Int immediate, the common case, leaves after one test (one that
  // an Int known to be one folds away).
  with += sum_unbox ? "  if(__builtin_expect((int64_t)(v)&1, 1)) return;\n"
                      "  if(__builtin_expect(((int64_t)(v)&2) || !v, 0)) return;\n"
                    : "  if(!IS_HEAP(v) || !v) return;\n";
  with +=
      "  Cell* c=CELL(v);\n"
      "  int64_t rc=c->rc;\n"
      "  if(rc > ((int64_t)1<<60)) return;\n"
      "  if(rc != 1){ c->rc=rc-1; return; }\n"
      "  zorv_dec_slow(v);\n"
      "}\n"
      "static void zorv_dec_slow(zorv v){";
  return splice_at(text, at, C_anchors::dec_head.size(), with);
}

std::string patch_strategy_text(const Patch_set& p, std::string text) {
  if (!p.rc_mode) return text;
  if (p.rc_diag) {
    text = diag_splice(true, C_anchors::live_def,
                       "\nstatic long zorv_diag_alloc_total=0, zorv_diag_inc_total=0, zorv_diag_dec_total=0;", text);
    text = diag_splice(false, C_anchors::rc_alloc_return, "zorv_diag_alloc_total++; ", text);
    text = diag_splice(false, C_anchors::inc_body, "zorv_diag_inc_total++; ", text);
    text = diag_splice(true, C_anchors::dec_head, " zorv_diag_dec_total++;", text);
  }
  if (p.dec_inline) text = dec_inline(p.sum_unbox, text);
  if (p.lazy_band) {
    text = lz_replace(C_anchors::tag_thunk_def, thunk_define_comment, text);
    text = diag_splice(false, C_anchors::dec_arity_line, thunk_release_arm, text);
    text = diag_splice(false, C_anchors::lxr_trace_size_arm, thunk_trace_size_arm, text);
    text = diag_splice(false, C_anchors::lxr_trace_child_arm, thunk_trace_child_arm, text);
    text = diag_splice(false, C_anchors::lxr_cell_size_con_arm, thunk_cell_size_arm, text);
  }
  return text;
}

std::string patch_shared_text(const Patch_set& p, std::string text) {
  if (p.lazy_band) {
    text = lz_replace(C_anchors::tag_thunk_def, thunk_define_comment, text);
    text = lz_replace(C_anchors::force_def, lazy_force, text);
    text = lz_replace(C_anchors::force_field_def, lazy_force_field, text);
    text = lz_replace(C_anchors::run_comp_fast, lazy_run_comp_fast, text);
  }
  if (p.sum_unbox) {
    text = su_replace("con-helpers", C_anchors::printer_con_macros, su_con_helpers, text);
    text = su_replace("ob_struct-entry", C_anchors::ob_struct_entry, su_ob_struct_entry, text);
    text = su_replace("ob_con-nullary", C_anchors::ob_con_head, su_ob_con_head, text);
  }
  if (p.packed) {
    text = t4_replace("t4-extern", C_anchors::printer_cons_name_decl, t4_extern, text);
    text = t4_replace("t4-obcon-packed", C_anchors::ob_con_arity, t4_ob_con, text);
    text = t4_replace("t4-obstruct-packed", C_anchors::ob_struct_fields, t4_ob_struct, text);
  }
  if (p.rc_diag) {
    text = diag_splice(true, C_anchors::force_slow_head, "\n#ifdef ZORV_RC_DIAG\n  zorv_diag_force_slow_entry++;\n#endif",
                       text);
    text = diag_splice(true, C_anchors::force_memo_test, "\n#ifdef ZORV_RC_DIAG\n      zorv_diag_memo_hit++;\n#endif\n",
                       text);
    text = diag_splice(true, C_anchors::force_memo_store,
                       "\n#ifdef ZORV_RC_DIAG\n    zorv_diag_first_force++; zorv_diag_first_caps+=nc; "
                       "zorv_diag_force_nc[nc<ZORV_DIAG_NCMAX?nc:ZORV_DIAG_NCMAX-1]++;\n#endif\n",
                       text);
  }
  return text;
}

}  // namespace zorv::C_backend
