// The korvatune command: "info" shows what a module holds, "render" turns it into sound,
// "play" plays it through the sound device.
#include <cstring>
#include <iostream>

#include "cli/info.h"
#include "cli/play.h"
#include "cli/render.h"

namespace {

const char kMainHelp[] =
    "usage: korvatune COMMAND [ARGS]\n"
    "\n"
    "Inspects and renders Korvatune modules (files starting with KVT0, extension .kvt).\n"
    "\n"
    "Commands:\n"
    "  info [--json] FILE       print what FILE holds: title, format, counts, songs and\n"
    "                           their order lists, instruments, samples, envelopes, echo;\n"
    "                           --json prints one JSON object keyed by record field names\n"
    "  render FILE -o OUT ...   render FILE to a WAV or raw file, frame for frame as the\n"
    "                           plugin delivers it (44100 Hz, gain step 16, 4096-frame\n"
    "                           requests by default); without a length the song plays once\n"
    "  play FILE...             play the files through the sound device, with a status\n"
    "                           line and keys on a terminal\n"
    "  help [COMMAND]           show this text, or the help of COMMAND\n"
    "\n"
    "'korvatune COMMAND --help' explains every option of COMMAND.\n"
    "Exit status: 0, 1 when a file does not load or cannot be written, 2 on a usage error.\n";

int show_help(const char* command) {
  if (command == nullptr) {
    std::cout << kMainHelp;
  } else if (std::strcmp(command, "info") == 0) {
    std::cout << kInfoHelp;
  } else if (std::strcmp(command, "render") == 0) {
    std::cout << kRenderHelp;
  } else if (std::strcmp(command, "play") == 0) {
    std::cout << kPlayHelp;
  } else {
    std::cerr << "korvatune: no command '" << command << "'\nTry 'korvatune --help'.\n";
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "korvatune: no command given\nTry 'korvatune --help'.\n";
    return 2;
  }
  const char* command = argv[1];
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
    return show_help(nullptr);
  }
  if (std::strcmp(command, "help") == 0) return show_help(argc > 2 ? argv[2] : nullptr);
  if (std::strcmp(command, "info") == 0) return info_command(argc - 2, argv + 2);
  if (std::strcmp(command, "render") == 0) return render_command(argc - 2, argv + 2);
  if (std::strcmp(command, "play") == 0) return play_command(argc - 2, argv + 2);
  std::cerr << "korvatune: unknown command '" << command << "'\nTry 'korvatune --help'.\n";
  return 2;
}
