// The password of the scrambled lens-name resource "lens", shared by the loader and by the
// build tool that writes the resource. The scrambling only keeps the table from casual
// eyes (see VekZScramble.h): the names are no secret, and neither is this text.
#pragma once

inline constexpr char kLenzResourcePassword[] = "LzN4m2";
