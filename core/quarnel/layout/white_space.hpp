// The Unicode White_Space property (via ICU), as the analysis uses it to find
// text lines without visible text and the word extraction to find blank
// characters.
#pragma once

#include <string_view>

namespace quarnel {

bool is_white_space(char32_t c) noexcept;

// True when the text is non-empty and every character has White_Space.
// Malformed UTF-8 counts as a visible character.
bool is_all_white_space(std::string_view text) noexcept;

// The text without the White_Space characters at its two ends. Malformed
// UTF-8 counts as a visible character.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace quarnel
