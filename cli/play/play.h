// The play command: modules played through the sound device one after another, with a
// status line and keys on a terminal.
#pragma once

extern const char kPlayHelp[];

// korvatune play FILE... [options]; argc/argv are the words after "play". Returns the exit
// status: 0, 1 when a file did not load or the device could not be used, 2 on a usage error.
// Ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT, it puts the terminal back and dies of the same
// signal.
int play_command(int argc, char** argv);

