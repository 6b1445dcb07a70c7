// The exact places of the C runtime texts that are patched by text: the sum-immediate
// rewrite here, and the generator's splices. Each patcher and the test that counts the
// anchors read these constants, so a runtime text and its patchers cannot drift apart.
#pragma once

#include <string_view>

namespace zorv::C_anchors {

// Strategy texts.
inline constexpr std::string_view is_heap_def = "#define IS_HEAP(v) (!((int64_t)(v)&1))";
inline constexpr std::string_view rc_alloc_return = "c->rc=1; c->tag=tag; zorv_live++; return (zorv)c;";
inline constexpr std::string_view lxr_alloc_return = "c->rc = 1; c->tag = tag; zorv_live++; return (zorv)c;";
inline constexpr std::string_view boehm_alloc_return = "c->tag=tag; return (zorv)c;";
inline constexpr std::string_view boehm_arrd_return = "c->tag=TAG_ARRD; return (zorv)c;";
// The allocator returns that receive the alignment check, in the order they are injected.
inline constexpr std::string_view alloc_returns[] = {rc_alloc_return, lxr_alloc_return, boehm_alloc_return,
                                                     boehm_arrd_return};
inline constexpr std::string_view live_def = "static long zorv_live=0;";
inline constexpr std::string_view inc_body = "if(IS_HEAP(v) && v) CELL(v)->rc++;";
inline constexpr std::string_view dec_head = "static void zorv_dec(zorv v){";
inline constexpr std::string_view dec_arity_line = "    int n=TAG_ARITY[c->tag];";
inline constexpr std::string_view lxr_trace_size_arm =
    "    if(c->tag >= 0) bytes = sizeof(Cell) + (size_t)TAG_ARITY[c->tag] * sizeof(zorv);";
inline constexpr std::string_view lxr_trace_child_arm = "  if(c->tag >= 0){\n    int n = TAG_ARITY[c->tag];";
inline constexpr std::string_view lxr_cell_size_con_arm =
    "  else if(t >= 0){ if(t >= ZORV_NTAGS) return 0; bytes = sizeof(Cell) + (size_t)TAG_ARITY[t] * sizeof(zorv); }";

// The reference-counting text and the shared text.
inline constexpr std::string_view tag_thunk_def = "#define TAG_THUNK (-4)\n";

// The forcing code of the shared text: the borrowed and the owned force, the fast test of
// the computation runner (the lazy band replaces all three), and the head, memo test and
// memo store of the forcing loop (the diagnostic counters go after each).
inline constexpr std::string_view force_def =
    "static inline zorv zorv_force(zorv v){\n  if(ZORV_FAST(!ZORV_IS_THUNK(v))) return v;\n  return zorv_force_slow(v);\n}";
inline constexpr std::string_view force_field_def =
    "static inline zorv zorv_force_field(zorv v){\n  if(ZORV_FAST(!ZORV_IS_THUNK(v))) return v;\n"
    "  zorv r=zorv_inc(zorv_force_slow(v));\n  zorv_dec(v);\n  return r;\n}";
inline constexpr std::string_view run_comp_fast =
    "  if(ZORV_FAST(!(IS_HEAP(v) && v && (TAGOF(v)==TAG_THUNK || TAGOF(v)==TAG_COMP)))) return v;";
inline constexpr std::string_view force_slow_head = "static zorv zorv_force_slow(zorv v){";
inline constexpr std::string_view force_memo_test = "if(c->f[0]==1){";
inline constexpr std::string_view force_memo_store = "c->f[0]=1; c->f[1]=r;";

// The printer of the shared text, where the sum-immediate and packed-enumeration rewrites
// go: the constructor helpers after the CONS_NAME declaration, the entry of ob_struct and
// its proper-list loop and name-and-fields loop, the empty-list guard and the terminator
// test of ob_list, the non-constructor test of ob_typed, and the head of ob_con.
inline constexpr std::string_view printer_cons_name_decl = "extern const char* CONS_NAME[];\n";
inline constexpr std::string_view ob_struct_entry = "static void ob_struct(OBuf* b, zorv v){\n  v=zorv_force(v);\n";
inline constexpr std::string_view ob_struct_proper_list =
    "      for(p=v; ob_con_is(p, \"::\", 2); p=zorv_force(CELL(p)->f[1])){\n        if(p!=v) ob_s(b, \", \");\n"
    "        ob_struct(b, CELL(p)->f[0]);";
inline constexpr std::string_view ob_struct_fields =
    "  ob_s(b, name);\n  for(int i=0; i < n; i++){ ob_s(b, \" \"); ob_arg(b, 0, CELL(v)->f[i]); }";
inline constexpr std::string_view ob_list_guard =
    "  if(ob_con_is(v, \"Nil\", 0)){ ob_s(b, \"[]\"); return; }\n  if(!ob_con_is(v, \"::\", 2)){ ob_struct(b, v); return; }";
inline constexpr std::string_view ob_list_terminator = "  if(!ob_con_is(p, \"Nil\", 0)){ ob_s(b, \" :: \"); ob_struct(b, p); }";
inline constexpr std::string_view ob_typed_non_con = "  if(!OB_IS_CON(v)){ ob_struct(b, v); return; }\n  if(strcmp(t->c, \"Unit\")==0)";
inline constexpr std::string_view ob_con_head =
    "static void ob_con(OBuf* b, const TyD* t, zorv v){\n  const char* name=CONS_NAME[OB_TAG(v)];";
// Every constructor test of the printer goes through these two macros, right after the
// CONS_NAME declaration; the arity line that only ob_con has.
inline constexpr std::string_view printer_con_macros =
    "extern const char* CONS_NAME[];\n#define OB_IS_CON(v) (IS_HEAP(v) && (v) && TAGOF(v) >= 0)\n"
    "#define OB_TAG(v) (TAGOF(v))\n";
inline constexpr std::string_view ob_con_arity = "  int n=TAG_ARITY[OB_TAG(v)];\n  if(n==0){ ob_s(b, name); return; }\n";
inline constexpr std::string_view printer_anchors[] = {printer_cons_name_decl, ob_struct_entry, ob_struct_proper_list,
                                                       ob_struct_fields,       ob_list_guard,   ob_list_terminator,
                                                       ob_typed_non_con,       ob_con_head,
                                                       printer_con_macros,     ob_con_arity};

}  // namespace zorv::C_anchors
