#pragma once

namespace ltf {

// Whether XML 1.0 can carry the character c in a document.
bool isXmlCharacter(char32_t c);

} // namespace ltf
