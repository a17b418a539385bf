// SDL2 loaded with dlopen under the name the build found it by (KORVATUNE_SDL2_LIBRARY, its
// run-time name such as libSDL2-2.0.so.0). It is never unloaded: SDL's threads and handlers
// may outlive the device.
#include "cli/play/sdl_library.h"

#include <dlfcn.h>

namespace {

// Resolves `name` into `*function`; false (with the loader's reason) when it is missing.
template <typename Function>
bool resolve(void* library, const char* name, Function* function, std::string* error) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  if (*function != nullptr) return true;
  const char* why = dlerror();
  *error = why != nullptr ? why : std::string(name) + " not found";
  return false;
}

bool load(SdlLibrary* sdl, std::string* error) {
  void* library = dlopen(KORVATUNE_SDL2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "cannot load " KORVATUNE_SDL2_LIBRARY;
    return false;
  }
  return resolve(library, "SDL_SetHint", &sdl->SetHint, error) &&
         resolve(library, "SDL_GetError", &sdl->GetError, error) &&
         resolve(library, "SDL_InitSubSystem", &sdl->InitSubSystem, error) &&
         resolve(library, "SDL_QuitSubSystem", &sdl->QuitSubSystem, error) &&
         resolve(library, "SDL_Quit", &sdl->Quit, error) &&
         resolve(library, "SDL_GetCurrentAudioDriver", &sdl->GetCurrentAudioDriver, error) &&
         resolve(library, "SDL_GetNumAudioDevices", &sdl->GetNumAudioDevices, error) &&
         resolve(library, "SDL_GetAudioDeviceName", &sdl->GetAudioDeviceName, error) &&
         resolve(library, "SDL_OpenAudioDevice", &sdl->OpenAudioDevice, error) &&
         resolve(library, "SDL_CloseAudioDevice", &sdl->CloseAudioDevice, error) &&
         resolve(library, "SDL_PauseAudioDevice", &sdl->PauseAudioDevice, error) &&
         resolve(library, "SDL_LockAudioDevice", &sdl->LockAudioDevice, error) &&
         resolve(library, "SDL_UnlockAudioDevice", &sdl->UnlockAudioDevice, error);
}

}  // namespace

const SdlLibrary* sdl_library(std::string* error) {
  static SdlLibrary sdl{};
  static std::string load_error;
  static const bool loaded = load(&sdl, &load_error);
  if (!loaded) *error = load_error;
  return loaded ? &sdl : nullptr;
}
