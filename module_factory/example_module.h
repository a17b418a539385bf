// The example module that `make demo` shows: four channels, four instruments over samples of
// all three widths, two patterns in one song, a volume and a panning envelope and an echo.
#pragma once

#include "module_factory/module_writer.h"

namespace writer {

ModuleSpec example_module();

}  // namespace writer
