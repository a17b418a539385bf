// The korvatune command: "info" shows what a module holds, "render" turns it into sound,
// "play" plays it through the sound device.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/help.h"
#include "cli/info.h"
#include "cli/play/play.h"
#include "cli/render.h"
#include "korvatune/korvatune.h"

namespace {

// Chooses the command by the first word and passes it the words that follow; what the command
// returns becomes the exit status. Help and version texts all go through print_help, so a failed
// write of them shows in the status too. An unknown word gets its message on stderr and status 2.
const char kMainHelp[] =
    "usage: korvatune COMMAND [ARGS]\n"
    "\n"
    "Plays, renders and inspects Korvatune modules (files starting with KVT0, extension\n"
    ".kvt).\n"
    "\n"
    "Commands:\n"
    "  info [--json] FILE...    print what FILE holds: title, format, counts, songs with\n"
    "                           their order lists and lengths, instruments, samples,\n"
    "                           envelopes, echo; --json prints one JSON object a line,\n"
    "                           keyed by record field names\n"
    "  render FILE -o OUT ...   render a song of FILE to a sound file, frame for frame as\n"
    "                           the plugin delivers it (44100 Hz, gain step 16, 4096-frame\n"
    "                           requests by default); without a length the song plays once\n"
    "                           and a looping song fades out at its loop point\n"
    "  play FILE...             play the files through the sound device, with a status\n"
    "                           line and keys on a terminal\n"
    "  help [COMMAND]           show this text, or the help of COMMAND\n"
    "\n"
    "  --version                print the version of the command and its library\n"
    "\n"
    "'korvatune COMMAND --help' explains every option of COMMAND.\n"
    "Exit status: 0, 1 when a file does not load or cannot be written, 2 on a usage error.\n";

int show_help(const char* command) {
  // Null stands for no command named and selects the general text.
  if (command == nullptr) return print_help(kMainHelp);
  if (std::strcmp(command, "info") == 0) return print_help(kInfoHelp);
  if (std::strcmp(command, "render") == 0) return print_help(kRenderHelp);
  if (std::strcmp(command, "play") == 0) return print_help(kPlayHelp);
  std::cerr << "korvatune: no command '" << command << "'\nTry 'korvatune --help'.\n";
  return 2;
}

// A first word that is no command but names a file or a module: the user meant to play it.
bool names_a_module(const char* word) {
  const std::size_t length = std::strlen(word);
  // Asking for more than four characters keeps the pointer inside the word and rules out a bare
  // ".kvt". "Song.KVT" passes.
  const bool kvt_name = length > 4 && strcasecmp(word + length - 4, ".kvt") == 0;
  struct stat status {};
  // The name alone is enough, even when no such file exists; other words must name a regular file,
  // so a directory does not count.
  return kvt_name || (stat(word, &status) == 0 && S_ISREG(status.st_mode));
}

// The library passes over a KORVATUNE_SIMD that names no form this processor runs and plays
// with the fastest; the commands that make players say so in one line.
void warn_about_simd_setting() {
  const char* wanted = std::getenv("KORVATUNE_SIMD");
  // An unset or empty variable is no request, and a match in either case means the request was
  // honoured; neither gives a warning.
  if (wanted == nullptr || *wanted == '\0' || strcasecmp(wanted, kvt_simd_form()) == 0) return;
  std::fprintf(stderr, "korvatune: KORVATUNE_SIMD=%s: not a form this processor runs "
               "(plain, sse2 or avx2); using %s\n", wanted, kvt_simd_form());
}

}  // namespace

int main(int argc, char** argv) {
  // Running without words is treated like --help and gives 0, not a usage error.
  if (argc < 2) return show_help(nullptr);
  const char* command = argv[1];
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
    return show_help(nullptr);
  }
  if (std::strcmp(command, "--version") == 0) {
    return print_help(std::string("korvatune ") + kvt_version() + "\n");
  }
  if (std::strcmp(command, "help") == 0) return show_help(argc > 2 ? argv[2] : nullptr);
  // Drops the program name and the command: for "korvatune info --json a.kvt" argc is 4, and the
  // command sees two words.
  if (std::strcmp(command, "info") == 0) return info_command(argc - 2, argv + 2);
  if (std::strcmp(command, "render") == 0 || std::strcmp(command, "play") == 0) {
    // Comes before the command reads its own words; info is left out because it makes no player.
    warn_about_simd_setting();
    if (std::strcmp(command, "render") == 0) return render_command(argc - 2, argv + 2);
    return play_command(argc - 2, argv + 2);
  }
  std::cerr << "korvatune: unknown command '" << command << "'\n";
  // Just a hint: nothing is played, and the status stays 2.
  if (names_a_module(command)) {
    std::cerr << "To play it: korvatune play " << command << "\n";
  }
  std::cerr << "Try 'korvatune --help'.\n";
  return 2;
}
