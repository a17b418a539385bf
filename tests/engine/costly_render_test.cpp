// The output of the costliest modules the format allows, pinned as FNV-1a checksums of their
// first frames: tiny loops played at the largest resampler steps, and echo parameter commands
// in every cell of 254 channels. These renders guard the shortcuts that keep such modules
// cheap; the checksums were taken from the plain frame-by-frame renderer.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/player.h"
#include "engine/player_internal.h"
#include "module_factory/stress_modules.h"
#include "tests/support/module_fixtures.h"

using namespace kv3;
using namespace writer;

namespace {

// Renders generated modules through the engine and compares a running hash of the output with a
// recorded constant. Each test takes a case row, builds a module description from it and hands it
// to one shared render function, which loads the module, mixes it request by request and folds
// each sample into the hash. The echo suite also folds in the channels' echo state after the last
// frame. Rows that differ only in request size carry the same checksum, so they also pin that
// splitting a render leaves the sound unchanged.
constexpr uint32_t MIX_RATE_HZ = 44100;
// The standard start value and multiplier of 64-bit FNV-1a. Changing either one would invalidate
// every checksum in the tables below.
constexpr uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;

// The XOR comes before the multiplication, which is what separates FNV-1a from FNV-1. The product
// wraps modulo 2^64, which is well defined for unsigned types.
uint64_t fnv_byte(uint64_t hash, uint8_t byte) { return (hash ^ byte) * FNV_PRIME; }

// Each 16-bit value low byte first, so the checksum is the same on every host.
uint64_t fnv_value(uint64_t hash, int32_t value) {
  // Going through unsigned keeps the right shifts free of sign handling. A sample of -2 arrives
  // sign-extended and is hashed as the four bytes FE, FF, FF, FF.
  const auto bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8)
    hash = fnv_byte(hash, static_cast<uint8_t>(bits >> shift));
  return hash;
}

// Renders `frames` frames in requests of `request` frames; the checksum covers every output
// sample, and with `echo_fields` every channel's four echo parameters afterwards.
uint64_t render_checksum(const ModuleSpec& tune, uint32_t frames, uint32_t request,
                         bool echo_fields) {
  int32_t error = 0;
  ModulePtr module(load_module_spec(tune, &error));
  EXPECT_NE(module, nullptr) << "loader error " << error;
  // EXPECT macros do not leave the function, and ASSERT macros cannot be used in one that returns
  // a value, so a null module has to be caught by hand. The 0 equals no checksum in the tables, so
  // the comparison in the test fails as well.
  if (module == nullptr) return 0;
  // The engine is built on the module's raw pointer. Locals are destroyed in reverse order, so
  // declaring the engine second lets it go before the module it was made from.
  EnginePtr engine(KV3_NewEngine(module.get(), MIX_RATE_HZ, request));
  EXPECT_NE(engine, nullptr);
  if (engine == nullptr) return 0;
  std::vector<Frame16> out(request);
  uint64_t hash = FNV_OFFSET;
  for (uint32_t done = 0; done < frames;) {
    // The last request is cut to what is left: 8192 frames in requests of 61 make 134 full
    // requests and one of 18. The count never exceeds the size of the buffer. A request of 0 would
    // never advance the loop.
    const uint32_t count = frames - done < request ? frames - done : request;
    EXPECT_EQ(KV3_Mix(engine.get(), count, out.data()), count);
    for (uint32_t i = 0; i < count; ++i) {
      // Left goes in before right, frame by frame. FNV-1a depends on order, so swapping the sides
      // or changing this order gives another checksum.
      hash = fnv_value(hash, out[i].left);
      hash = fnv_value(hash, out[i].right);
    }
    done += count;
  }
  if (echo_fields) {
    // Read once, after the last frame, so these values show where the commands left each channel.
    // A wrong parameter changes the checksum even if it cannot be heard in the output.
    for (uint16_t c = 0; c < module->num_channels; ++c) {
      const KV3Channel& channel = engine->channels[c];
      hash = fnv_value(hash, channel.echo_delay);
      hash = fnv_value(hash, channel.echo_feedback);
      hash = fnv_value(hash, channel.echo_mix);
      hash = fnv_value(hash, channel.echo_cross);
      // The echo kind is a fifth value per channel, after the four parameters. The cast is there
      // because the query takes a non-const pointer.
      hash = fnv_value(hash, channel_echo_kind(const_cast<KV3Channel*>(&channel)));
    }
  }
  return hash;
}

// One-frame loops have the same checksum forward and ping-pong, for example 0x9a7557fa56c56725
// with 254 channels, since a single frame reads the same in both directions. From two frames on
// the loop types differ.
struct HighStepCase {
  // Also becomes the last part of the test's name, so it must be unique within the suite and made
  // of letters, digits and underscores only.
  const char* name;
  uint16_t channels;
  uint16_t loop_type;  // 1 forward, 2 ping-pong
  uint32_t loop_frames;
  bool clamped;
  uint32_t frames;   // rendered
  // 61 does not divide a tick of 432 frames: seven requests cover 427 frames, and the eighth takes
  // the last 5 of that tick and 56 of the next.
  uint32_t request;  // frames per KV3_Mix call
  uint64_t checksum;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in failures
// instead of the bytes of the struct.
void PrintTo(const HighStepCase& c, std::ostream* os) { *os << c.name; }

class HighStepRender : public ::testing::TestWithParam<HighStepCase> {};

TEST_P(HighStepRender, KeepsItsPinnedChecksum) {
  const HighStepCase& c = GetParam();
  const ModuleSpec tune = high_step_module(c.channels, c.loop_type, c.loop_frames, c.clamped);
  const uint64_t checksum = render_checksum(tune, c.frames, c.request, false);
  // The actual value is repeated in hexadecimal because the comparison prints decimal, while the
  // table is written in hexadecimal.
  EXPECT_EQ(checksum, c.checksum) << "checksum of " << c.name << ": 0x" << std::hex << checksum;
}

// 2 channels: 19 ticks of 432 frames, in 4096-frame requests and in 61-frame requests that
// split ticks; 254 channels: a little more than 2 ticks.
INSTANTIATE_TEST_SUITE_P(
    Cases, HighStepRender,
    ::testing::Values(
        HighStepCase{"Forward1Frame2Channels", 2, 1, 1, false, 8192, 4096, 0x7c8be7ff8c0c1dc1ull},
        HighStepCase{"Forward1Frame2ChannelsSmallRequests", 2, 1, 1, false, 8192, 61,
                     0x7c8be7ff8c0c1dc1ull},
        HighStepCase{"Forward2Frames2Channels", 2, 1, 2, false, 8192, 4096, 0x8af6d62f183ac939ull},
        HighStepCase{"Forward3Frames2Channels", 2, 1, 3, false, 8192, 4096, 0x2b20a6f37e16fa6eull},
        HighStepCase{"Forward3Frames2ChannelsSmallRequests", 2, 1, 3, false, 8192, 61,
                     0x2b20a6f37e16fa6eull},
        HighStepCase{"PingPong1Frame2Channels", 2, 2, 1, false, 8192, 4096, 0x7c8be7ff8c0c1dc1ull},
        HighStepCase{"PingPong1Frame2ChannelsSmallRequests", 2, 2, 1, false, 8192, 61,
                     0x7c8be7ff8c0c1dc1ull},
        HighStepCase{"PingPong2Frames2Channels", 2, 2, 2, false, 8192, 4096, 0x515d5f037c4ce33bull},
        HighStepCase{"PingPong2Frames2ChannelsSmallRequests", 2, 2, 2, false, 8192, 61,
                     0x515d5f037c4ce33bull},
        HighStepCase{"PingPong3Frames2Channels", 2, 2, 3, false, 8192, 4096, 0x9d71249980aabfb1ull},
        HighStepCase{"Forward1Frame254Channels", 254, 1, 1, false, 1000, 4096,
                     0x9a7557fa56c56725ull},
        HighStepCase{"Forward2Frames254Channels", 254, 1, 2, false, 1000, 4096,
                     0x144a4c1c82b93e7full},
        HighStepCase{"Forward3Frames254Channels", 254, 1, 3, false, 1000, 4096,
                     0xc9c723eb4d1e8164ull},
        HighStepCase{"PingPong1Frame254Channels", 254, 2, 1, false, 1000, 4096,
                     0x9a7557fa56c56725ull},
        HighStepCase{"PingPong2Frames254Channels", 254, 2, 2, false, 1000, 4096,
                     0xbdf7fc39b274aba9ull},
        HighStepCase{"PingPong3Frames254Channels", 254, 2, 3, false, 1000, 4096,
                     0x2f4401e83766d1ccull},
        HighStepCase{"ClampedForward1Frame2Channels", 2, 1, 1, true, 44100, 4096,
                     0x8b07b147b13625b5ull},
        HighStepCase{"ClampedForward1Frame2ChannelsSmallRequests", 2, 1, 1, true, 44100, 61,
                     0x8b07b147b13625b5ull},
        HighStepCase{"ClampedForward2Frames2Channels", 2, 1, 2, true, 44100, 4096,
                     0xe8e717cd7ea6e988ull},
        HighStepCase{"ClampedForward3Frames2Channels", 2, 1, 3, true, 44100, 4096,
                     0xdb0a20aa59ba01e3ull},
        HighStepCase{"ClampedPingPong1Frame2Channels", 2, 2, 1, true, 44100, 4096,
                     0x8b07b147b13625b5ull},
        HighStepCase{"ClampedPingPong2Frames2Channels", 2, 2, 2, true, 44100, 4096,
                     0x30f26ce01b510625ull},
        HighStepCase{"ClampedPingPong3Frames2Channels", 2, 2, 3, true, 44100, 4096,
                     0xfd91e691d798632ull},
        HighStepCase{"ClampedPingPong3Frames2ChannelsSmallRequests", 2, 2, 3, true, 44100, 61,
                     0xfd91e691d798632ull},
        HighStepCase{"ClampedForward1Frame254Channels", 254, 1, 1, true, 8192, 4096,
                     0xa49fb1011ecbd455ull},
        HighStepCase{"ClampedForward3Frames254Channels", 254, 1, 3, true, 8192, 4096,
                     0xb80d3813565c6140ull},
        HighStepCase{"ClampedPingPong1Frame254Channels", 254, 2, 1, true, 8192, 4096,
                     0xa49fb1011ecbd455ull},
        HighStepCase{"ClampedPingPong2Frames254Channels", 254, 2, 2, true, 8192, 4096,
                     0x82414bca6597273eull}),
    [](const auto& info) { return std::string(info.param.name); });

// The 254-channel rows have different checksums because they render different lengths, not because
// of their request sizes.
struct EchoCommandCase {
  const char* name;
  uint16_t channels;
  // 60000 frames are two passes of 28224 and 3552 frames of a third, so commands also run on
  // channels that already hold echo values. 20000 frames stop within the twelfth row of the first
  // pass.
  uint32_t frames;
  // 333 does not divide a tick of 882 frames, so requests run across tick boundaries, where new
  // commands take effect.
  uint32_t request;
  uint64_t checksum;
};

void PrintTo(const EchoCommandCase& c, std::ostream* os) { *os << c.name; }

class EchoCommandRender : public ::testing::TestWithParam<EchoCommandCase> {};

TEST_P(EchoCommandRender, KeepsItsPinnedChecksum) {
  const EchoCommandCase& c = GetParam();
  // The final flag adds the channels' echo state to the hash, which the high-step cases leave out.
  const uint64_t checksum =
      render_checksum(echo_command_module(c.channels), c.frames, c.request, true);
  EXPECT_EQ(checksum, c.checksum) << "checksum of " << c.name << ": 0x" << std::hex << checksum;
}

// 16 rows of 2 ticks of 882 frames (28224 frames), played twice and a little more.
INSTANTIATE_TEST_SUITE_P(Cases, EchoCommandRender,
                         ::testing::Values(EchoCommandCase{"EveryCellOf254Channels", 254, 60000,
                                                           4096, 0x43a0b1c894910cd9ull},
                                           EchoCommandCase{"EveryCellOf254ChannelsSmallRequests",
                                                           254, 20000, 333, 0xa8313ec8030bbb7bull},
                                           EchoCommandCase{"EveryCellOf8Channels", 8, 60000, 4096,
                                                           0x770f3198744b45a5ull}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
