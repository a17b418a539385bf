// What a kvt_module handle holds: the loaded module, read-only once loaded.
#pragma once

#include "engine/module.h"
#include "engine/song_length.h"
#include "korvatune/korvatune.h"

struct kvt_module {
  KV3Module* module;     // owned; released by kvt_module_free
  KV3RowIndex* rows;     // the rows' position effects for song-length scans; owned
};
