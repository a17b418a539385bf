/* render_wav: renders a Korvatune module to a 16-bit stereo WAV file through libkorvatune.
 *   render_wav MODULE.kvt OUT.wav [SONG]
 * The song plays once: to its stop and tail, or to its loop point and a 3-second fade. The
 * frames go to OUT.wav.part, renamed to OUT.wav once complete, so a failure leaves no part. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <korvatune/korvatune.h>

/* Stores v low byte first by shifting, so the bytes come out the same on a big-endian host: 44100
   (0xAC44) gives 44 AC 00 00. */
static void put32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16); p[3] = (unsigned char)(v >> 24);
}

/* Seeks to the start itself, so it can be called twice, and leaves the file position at byte 44,
   where the frames begin. */
static int write_header(FILE *out, uint32_t rate, uint32_t frames) {
  /* The literal is 44 characters plus a terminator that C drops because the array is full. The
     dashes are filled in below. */
  unsigned char h[44] = "RIFF----WAVEfmt \x10\0\0\0\x01\0\x02\0--------\x04\0\x10\0data----";
  /* The RIFF size counts what follows its own field, 44 - 8 = 36 header bytes plus 4 bytes per
     stereo frame: 44100 frames give 176436. */
  put32(h + 4, 36 + frames * 4);
  put32(h + 24, rate);
  put32(h + 28, rate * 4);
  put32(h + 40, frames * 4);
  return fseek(out, 0, SEEK_SET) == 0 && fwrite(h, 1, 44, out) == 44;
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    printf("usage: render_wav MODULE.kvt OUT.wav [SONG]\n"
           "Renders song SONG (default 0) of MODULE.kvt to OUT.wav, 16-bit stereo at 44100 Hz.\n");
    return 0;
  }
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: render_wav MODULE.kvt OUT.wav [SONG]\n");
    return 2;
  }
  kvt_module *module = NULL;
  kvt_error error = kvt_module_load_file(argv[1], &module);
  if (error != KVT_OK) {
    fprintf(stderr, "render_wav: %s: %s\n", argv[1], kvt_error_text(error));
    return 1;
  }
  kvt_player_config config;
  kvt_player_config_init(&config);
  if (argc > 3) {
    char *end = NULL;
    long song = strtol(argv[3], &end, 10);
    /* Text that is not wholly a number from 0 to 255 becomes -1, so "3x" is not played as song 3. */
    config.song = *end == '\0' && end != argv[3] && song >= 0 && song < 256 ? (int)song : -1;
  }
  kvt_player *player = NULL;
  error = kvt_player_new(module, &config, &player);
  char *part = malloc(strlen(argv[2]) + sizeof ".part");
  if (part != NULL) sprintf(part, "%s.part", argv[2]);
  FILE *out = error == KVT_OK && part != NULL ? fopen(part, "wb") : NULL;
  if (out == NULL) {
    fprintf(stderr, "render_wav: %s: %s\n", error != KVT_OK ? argv[1] : argv[2],
            error != KVT_OK ? kvt_error_text(error) : "cannot be written");
    free(part);
    kvt_player_free(player);
    kvt_module_free(module);
    return 1;
  }
  int16_t buffer[2 * 4096];
  unsigned char bytes[4 * 4096];
  uint32_t frames = 0;
  /* The frame count is known only after rendering, so this header holds the place with 0 and is
     rewritten below. */
  int ok = write_header(out, config.rate, 0);
  int64_t got;
  while (ok && (got = kvt_player_render_s16(player, buffer, 4096)) > 0) {
    for (int64_t i = 0; i < 2 * got; ++i) { /* little-endian on any host */
      bytes[2 * i] = (unsigned char)(buffer[i] & 0xFF);
      /* The cast to unsigned comes before the shift, so a negative sample gives its plain high
         byte: -2 is stored as FE FF. */
      bytes[2 * i + 1] = (unsigned char)((uint16_t)buffer[i] >> 8);
    }
    ok = fwrite(bytes, 4, (size_t)got, out) == (size_t)got;
    frames += (uint32_t)got;
  }
  ok = ok && write_header(out, config.rate, frames);
  /* Buffered bytes may reach the disk only here, so a failed close counts as a failed write and
     prevents the rename. */
  if (fclose(out) != 0) ok = 0;
  if (ok && rename(part, argv[2]) != 0) ok = 0;
  if (!ok) {
    fprintf(stderr, "render_wav: %s: write failed\n", argv[2]);
    remove(part);
  } else printf("%s: %u frames at %u Hz\n", argv[2], frames, config.rate);
  free(part);
  kvt_player_free(player);
  kvt_module_free(module);
  return ok ? 0 : 1;
}
