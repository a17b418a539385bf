// korvatune render: a song of a module into an audio file of any format the command writes
// (or a stem per channel, or many modules into a folder), through a library player: frame for
// frame what the plugin delivers to a host asking for the same request sizes.
#pragma once

extern const char kRenderHelp[];

// korvatune render FILE -o OUT [options]; argc/argv are the words after "render".
// Returns the exit status: 0, 1 when the file does not load or the output cannot be written,
// 2 on a usage error.
int render_command(int argc, char** argv);
