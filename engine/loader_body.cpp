// Checked reads of a chunk body.
#include "engine/loader_body.h"

#include <algorithm>

namespace kv3 {

int32_t read_some(const KV3Reader& reader, void* buffer, int32_t count) {
  if (reader.rule == KV3ReadRule::EXACT) {
    const int32_t got = reader.read(reader.context, buffer, count);
    if (got > count) return -1;  // more than the buffer holds can only be a broken source
    // An error counts as nothing delivered, so it ends the file at a chunk header but becomes
    // KV3_ERROR_READ in the middle of a body.
    return got < 0 ? 0 : got;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  int32_t delivered = 0;
  // A request for 8 bytes may be met by 3 and then 5, each call asking only for what is still
  // lacking.
  while (delivered < count) {
    const int32_t got = reader.read(reader.context, bytes + delivered, count - delivered);
    if (got < 0 || got > count - delivered) return -1;
    if (got == 0) break;
    delivered += got;
  }
  return delivered;
}

int32_t read_exact(const KV3Reader& reader, void* buffer, int32_t count) {
  return read_some(reader, buffer, count) == count ? 0 : KV3_ERROR_READ;
}

int32_t BodyReader::need(uint64_t bytes) const {
  const int64_t left = remaining();
  // The sign is tested before the cast, which would turn a negative rest into a huge one.
  return left >= 0 && static_cast<uint64_t>(left) >= bytes ? 0 : KV3_ERROR_CORRUPT;
}

int32_t BodyReader::read(void* buffer, int32_t count) {
  const int32_t got = read_some(*reader, buffer, count);
  if (got > 0) consumed += got;
  return got == count ? 0 : KV3_ERROR_READ;
}

int32_t BodyReader::take(void* buffer, int32_t count) {
  const int32_t code = need(static_cast<uint64_t>(count));
  return code != 0 ? code : read(buffer, count);
}

int32_t BodyReader::skip_rest(uint8_t* scratch) {
  while (consumed < length) {
    const int32_t piece = std::min(SKIP_PIECE_BYTES, length - consumed);
    const int32_t code = read(scratch, piece);
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace kv3
