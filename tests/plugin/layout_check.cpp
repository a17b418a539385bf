// The record layout check of layout_check.c, compiled as C++ (static_assert).
#include "tests/plugin/layout_check.c"
