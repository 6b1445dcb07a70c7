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

}  // namespace zorv::C_anchors
