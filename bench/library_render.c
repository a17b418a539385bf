/* The C side of the Python benchmark: renders FRAMES frames of a song with libkorvatune in
 * calls of REQUEST frames and prints the CPU seconds of the render loop alone.
 *   usage: library_render MODULE SONG FRAMES REQUEST */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <korvatune/korvatune.h>

static double cpu_seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: library_render MODULE SONG FRAMES REQUEST\n");
    return 2;
  }
  const long long frames = atoll(argv[3]);
  const int request = atoi(argv[4]);
  kvt_module *module = NULL;
  kvt_error error = kvt_module_load_file(argv[1], &module);
  if (error != KVT_OK) {
    fprintf(stderr, "library_render: %s: %s\n", argv[1], kvt_error_text(error));
    return 1;
  }
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = atoi(argv[2]);
  config.loops = KVT_LOOPS_FOREVER;
  config.request_frames = (uint32_t)request;
  kvt_player *player = NULL;
  error = kvt_player_new(module, &config, &player);
  int16_t *out = malloc(sizeof(int16_t) * 2 * (size_t)request);
  if (error != KVT_OK || out == NULL) {
    fprintf(stderr, "library_render: cannot make a player: %s\n", kvt_error_text(error));
    return 1;
  }
  const double start = cpu_seconds();
  for (long long done = 0; done < frames; done += request) kvt_player_render_s16(player, out, request);
  printf("%.6f\n", cpu_seconds() - start);
  free(out);
  kvt_player_free(player);
  kvt_module_free(module);
  return 0;
}
