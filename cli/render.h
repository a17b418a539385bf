// The render command: a module rendered through the engine into a WAV or raw file, frame for
// frame as the plugin delivers it to a host asking for the same request sizes.
#pragma once

extern const char kRenderHelp[];

// korvatune render FILE -o OUT [options]; argc/argv are the words after "render".
// Returns the exit status: 0, 1 when the file does not load or the output cannot be written,
// 2 on a usage error.
int render_command(int argc, char** argv);
