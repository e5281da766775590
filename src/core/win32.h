// windows.h as the program includes it: without the min and max macros, which break std::min
// and std::max, and without the parts it rarely uses. A file that needs one of those parts
// (shellapi.h, wincrypt.h) includes that header after this one.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
