/* Knows only korvatune.h and pkg-config: loads a module from memory, lists its songs with
 * their lengths and loop points, plays song 1 from 0:30 to its end and checks that the frames
 * equal those the same player gives from 0:30 without seeking. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <korvatune/korvatune.h>

/* Renders until the player returns 0 at its end or a negative code, both of which break the loop,
   and returns the frames gathered so far. The buffer left in *frames belongs to the caller, who
   frees it. */
static long play_to_end(kvt_player *player, int16_t **frames) {
  long count = 0, capacity = 1 << 16, got;
  *frames = malloc((size_t)capacity * 4);
  for (;;) {
    /* A frame is two 16-bit samples, 4 bytes. Growing before the call keeps room for a whole
       4096-frame block: the first 65536 frames serve until count passes 61440, then the capacity
       doubles to 131072. */
    if (count + 4096 > capacity) {
      capacity *= 2;
      *frames = realloc(*frames, (size_t)capacity * 4);
    }
    got = kvt_player_render_s16(player, *frames + 2 * count, 4096);
    if (got <= 0) break;
    count += got;
  }
  return count;
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  FILE *in = fopen(argv[1], "rb");
  if (in == NULL) return 2;
  static unsigned char data[1 << 24];
  size_t size = fread(data, 1, sizeof data, in);
  fclose(in);
  kvt_module *module = NULL;
  if (kvt_module_load_memory(data, size, &module) != KVT_OK) return 1;
  memset(data, 0, size); /* the module keeps its own copy */
  kvt_module_info info;
  kvt_module_get_info(module, &info);
  for (int song = 0; song < info.num_songs; ++song) {
    kvt_song_length length;
    kvt_module_song_length(module, song, 44100, &length);
    printf("song %d: %s at frame %llu", song, length.kind == KVT_END_LOOP ? "loops" : "stops",
           (unsigned long long)length.frames);
    if (length.kind == KVT_END_LOOP)
      printf(", back to order %d row %d (frame %llu)", length.loop_order, length.loop_row,
             (unsigned long long)length.loop_frame);
    printf("\n");
  }
  if (info.num_songs < 2) return 1;
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = 1;
  kvt_player *seeking = NULL, *straight = NULL;
  if (kvt_player_new(module, &config, &seeking) != KVT_OK) return 1;
  if (kvt_player_new(module, &config, &straight) != KVT_OK) return 1;
  if (kvt_player_seek(seeking, 30 * 44100) != KVT_OK) return 1;
  int16_t skip[2 * 4410];
  /* 1323000 frames are 300 blocks of 4410, so this player stops exactly at 0:30, the frame the
     other one sought to. */
  for (long left = 30 * 44100; left > 0; left -= 4410) kvt_player_render_s16(straight, skip, 4410);
  int16_t *a = NULL, *b = NULL;
  long na = play_to_end(seeking, &a), nb = play_to_end(straight, &b);
  /* Equal lengths are checked first so that memcmp stays inside both buffers; na > 0 keeps two
     empty or failed runs from passing as identical. */
  int same = na == nb && na > 0 && memcmp(a, b, (size_t)na * 4) == 0;
  printf("song 1 from 0:30: %ld frames, %s\n", na, same ? "identical" : "DIFFERENT");
  free(a);
  free(b);
  kvt_player_free(seeking);
  kvt_player_free(straight);
  kvt_module_free(module);
  return same ? 0 : 1;
}
