// A hand-written program frame for the runtime tests: the run-time error texts, the
// constructor tables of a few test types, and small helpers for the test bodies.
const ZORV_E = {
  non_exhaustive_case: "error[E0100]: no case matches",
  division_by_zero: "error[E0100]: division by zero",
  division_by_zero_mod: "error[E0100]: remainder of a division by zero",
  resume_twice: "error[E0100]: a continuation was resumed twice",
  double_to_int_non_finite: (s0, s1) => "error[E0100]: " + s0 + " of " + s1,
  array_index_out_of_bounds: (s0, s1) => "error[E0100]: index " + s0 + " outside an array of " + s1,
  unhandled_effect: (s0, s1) => "error[E0100]: the operation `" + s1 + "` of the effect `" + s0 + "` has no handler",
  panic: (s0) => "error[E0100]: " + s0,
  undefined_declaration: (s0) => "error[E0100]: " + s0 + " is undefined",
  foreign_unavailable: (s0) => "error[E0100]: " + s0 + " is unavailable",
  guard_no_match: "error[E0100]: no guard holds",
  concur_bad_fiber: "error[E0100]: not a fibre of this run",
  concur_deadlock: "error[E0100]: deadlock",
  string_head_empty: "error[E0100]: head of an empty string",
  string_tail_empty: "error[E0100]: tail of an empty string",
  char_invalid_codepoint: (s0) => "error[E0100]: " + s0 + " is not a code point",
  array_size_too_large: (s0) => "error[E0100]: array size " + s0,
  shift_amount_too_large: (s0) => "error[E0100]: shift by " + s0,
  byte_out_of_range: (s0) => "error[E0100]: byte " + s0,
  no_stdin: "error[E0100]: no standard input",
  max_depth_compiled_js: "error[E0100]: too deep (node)",
  max_depth_compiled_browser: "error[E0100]: too deep (browser)",
  self_read_runtime: (s0) => "error[E0100]: " + s0 + " reads itself",
  self_read_runtime_value: "error[E0100]: a value reads itself",
};
// data T = E | Int :+ T;  data U = E | U :* Int;  data Maybe a = Nothing | Just a;
// data N = Z | S N;  data Stack a = Nil | a :: Stack a (prints as a list);
// Reply a = Go a | Stop from another module (qualified keys).
const tInt = {c: "Int", a: []};
var CONS = {
  "E": [{tn: "T", tp: [], at: []}, {tn: "U", tp: [], at: []}],
  ":+": [{tn: "T", tp: [], at: [tInt, {c: "T", a: []}]}],
  ":*": [{tn: "U", tp: [], at: [{c: "U", a: []}, tInt]}],
  "Just": [{tn: "Maybe", tp: ["a"], at: [{v: "a"}]}],
  "Nothing": [{tn: "Maybe", tp: ["a"], at: []}],
  "S": [{tn: "N", tp: [], at: [{c: "N", a: []}]}],
  "::": [{tn: "Stack", tp: ["a"], at: [{v: "a"}, {c: "Stack", a: [{v: "a"}]}]}],
  "Go": [{tn: "Reply", tp: ["a"], at: [{v: "a"}]}],
  "Box": [{tn: "Box", tp: ["a", "b"], at: [{v: "a"}, {v: "b"}]}],
};
var CDISP = {"Stack,::": "::", "Stack,Nil": "Nil", "Reply,Go": "Go", "Reply,Stop": "Stop"};
var LISTLIKE = {Stack: 1};
