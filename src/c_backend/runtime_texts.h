// The C runtime texts, embedded at build time from the files under runtime/ (see
// CMakeLists.txt): each namespace's `text` holds one file's exact bytes.
#pragma once

#include <string_view>

namespace zorv::C_text_boehm { extern const std::string_view text; }
namespace zorv::C_text_rc { extern const std::string_view text; }
namespace zorv::C_text_rc_diag { extern const std::string_view text; }
namespace zorv::C_text_husk_diag_shim { extern const std::string_view text; }
namespace zorv::C_text_force_diag_shims { extern const std::string_view text; }
namespace zorv::C_text_unicode { extern const std::string_view text; }
// runtime/shared/*.c joined in the order the build lists them.
namespace zorv::C_text_shared { extern const std::string_view text; }
