// Code page 437 to UTF-8, for a PC-ANSI terminal's bytes shown on a UTF-8 terminal: the upper
// half becomes the characters it shows, and the few control bytes a PC-ANSI console sends as
// glyphs (the arrows of the box-drawing table) become arrows; everything else passes unchanged.
#pragma once

#include <string>
#include <string_view>

namespace fwsim {

// Converts a stream; escape sequences are 7-bit and pass through as they are.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace fwsim
