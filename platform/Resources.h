#pragma once

namespace wanolog {
// Registers the pictures and the style sheet compiled into the program (they live in
// a static library, which the linker would otherwise leave out). Safe to call twice.
void InitResourcesP();
} // namespace wanolog
