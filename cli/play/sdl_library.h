// SDL2's functions as the player calls them, taken from the shared library when play first
// needs the sound device: the rest of the command starts without loading SDL2 and the dozens
// of libraries it brings (display servers, sound servers, D-Bus).
#pragma once

#include <SDL.h>

#include <string>

struct SdlLibrary {
  decltype(&SDL_SetHint) SetHint;
  decltype(&SDL_GetError) GetError;
  decltype(&SDL_InitSubSystem) InitSubSystem;
  decltype(&SDL_QuitSubSystem) QuitSubSystem;
  decltype(&SDL_Quit) Quit;
  decltype(&SDL_GetCurrentAudioDriver) GetCurrentAudioDriver;
  decltype(&SDL_GetNumAudioDevices) GetNumAudioDevices;
  decltype(&SDL_GetAudioDeviceName) GetAudioDeviceName;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
  decltype(&SDL_LockAudioDevice) LockAudioDevice;
  decltype(&SDL_UnlockAudioDevice) UnlockAudioDevice;
};

// The functions, loaded by the first call and kept for the life of the process. Null when
// the library or one of its functions cannot be found, the reason stored in *error.
const SdlLibrary* sdl_library(std::string* error);
