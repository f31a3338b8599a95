#pragma once
// Pictures compiled into the program, by resource number.

#include "base/NString.h"

#include <cstdint>

// The logo shown by the connection window.
constexpr int32_t kLogoResource = 103;

// The PNG file bytes of a resource; empty for a number the program does not have.
NString ProgramResource(int32_t number);
