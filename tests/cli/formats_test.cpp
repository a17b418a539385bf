// korvatune render into every format: lossless ones decode back to exactly the raw frames,
// lossy ones decode close to them with the rate, the channels and the title tag; --format and
// the Opus rates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "module_factory/module_writer.h"
#include "tests/cli/run_program.h"

using namespace writer;

namespace {

constexpr uint32_t FRAME_BYTES = 4;  // 16-bit stereo
constexpr int FRAMES = 20000;

ProgramResult korvatune(const std::vector<std::string>& args) {
  return run_program(built_program("korvatune"), args);
}

// A looped saw and a one-shot drop on two channels with pannings, titled and with a named song.
ModuleSpec titled_module() {
  ModuleSpec tune = minimal_module();
  tune.name = "Night \xE9t\xE9";  // Latin-1 bytes: tags get them as UTF-8
  std::vector<int32_t> saw;
  for (int32_t i = 0; i < 200; ++i) saw.push_back(i * 300 - 30000);
  tune.samples = {sample16(saw), sample16(std::vector<int32_t>(500, 9000))};
  tune.instruments = {InstrumentSpec{"saw", 1, 64, 8363, 0, 200, -40, 1},
                      InstrumentSpec{"drop", 2, 50, 16000, 0, 0, 30, 0}};
  tune.songs[0].name = "First";
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(0, 1) = play(5, 7, 2);
  return tune;
}

// Two looped sines an octave and a fifth apart, one panned left and one right, titled as
// titled_module: tonal sound that every lossy codec keeps close to the waveform.
ModuleSpec tonal_module() {
  ModuleSpec tune = titled_module();
  constexpr int kCycle = 64;  // frames of one sine cycle
  std::vector<int32_t> sine;
  for (int i = 0; i < kCycle; ++i) {
    sine.push_back(static_cast<int32_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * i / kCycle))));
  }
  tune.samples = {sample16(sine)};
  tune.instruments = {InstrumentSpec{"left", 1, 64, 8363, 0, kCycle, -100, 1},
                      InstrumentSpec{"right", 1, 48, 8363, 0, kCycle, 100, 1}};
  tune.patterns[0].cell(0, 0) = play(5, 0, 1);
  tune.patterns[0].cell(0, 1) = play(6, 7, 2);
  return tune;
}

struct Decoded {
  bool opened = false;
  SF_INFO info{};
  std::string title;
  std::vector<int16_t> values;
};

Decoded decode(const std::string& path) {
  Decoded result;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &result.info);
  if (file == nullptr) return result;
  result.opened = true;
  if (const char* title = sf_get_string(file, SF_STR_TITLE)) result.title = title;
  std::vector<int16_t> chunk(4096 * 2);
  sf_count_t got = 0;
  while ((got = sf_readf_short(file, chunk.data(), 4096)) > 0) {
    result.values.insert(result.values.end(), chunk.begin(), chunk.begin() + got * 2);
  }
  sf_close(file);
  return result;
}

// The raw little-endian bytes as 16-bit values.
std::vector<int16_t> values_of(const std::string& bytes) {
  std::vector<int16_t> values;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto low = static_cast<uint8_t>(bytes[i]);
    const auto high = static_cast<uint8_t>(bytes[i + 1]);
    values.push_back(static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8))));
  }
  return values;
}

class Formats : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = dir_.file("song.kvt");
    write_file(module_, write_module(titled_module()));
    const ProgramResult raw = korvatune({"render", module_, "-o", dir_.file("ref.raw"),
                                         "--frames", std::to_string(FRAMES), "-q"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    reference_ = values_of(read_file(dir_.file("ref.raw")));
    ASSERT_EQ(reference_.size(), std::size_t{FRAMES} * 2);
  }
  ProgramResult render(const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"render", module_, "-o", dir_.file(name), "--frames",
                                     std::to_string(FRAMES), "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    return korvatune(args);
  }

  ScratchDir dir_;
  std::string module_;
  std::vector<int16_t> reference_;
};

struct LosslessCase {
  const char* name;
  int major_format;    // libsndfile's major format read back
  bool tagged;         // the title tag is read back
};

TEST_F(Formats, LosslessFormatsDecodeToExactlyTheRawFrames) {
  const LosslessCase cases[] = {
      {"a.wav", SF_FORMAT_WAV, true},   {"b.WAV", SF_FORMAT_WAV, true},
      {"c.flac", SF_FORMAT_FLAC, true}, {"d.Flac", SF_FORMAT_FLAC, true},
      {"e.aiff", SF_FORMAT_AIFF, true}, {"f.AIF", SF_FORMAT_AIFF, true},
      {"g.w64", SF_FORMAT_W64, false},
  };
  for (const LosslessCase& c : cases) {
    if (c.major_format == SF_FORMAT_FLAC && !kSndfileCodecs) continue;
    const ProgramResult result = render(c.name);
    ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
    const Decoded decoded = decode(dir_.file(c.name));
    ASSERT_TRUE(decoded.opened) << c.name;
    EXPECT_EQ(decoded.info.format & SF_FORMAT_TYPEMASK, c.major_format) << c.name;
    EXPECT_EQ(decoded.info.samplerate, 44100) << c.name;
    EXPECT_EQ(decoded.info.channels, 2) << c.name;
    EXPECT_TRUE(decoded.values == reference_) << c.name;
    if (c.tagged) {
      EXPECT_EQ(decoded.title, "Night \xC3\xA9t\xC3\xA9 - First") << c.name;
    }
  }
  // Raw in upper case is raw.
  ASSERT_EQ(render("h.RAW").status, 0);
  EXPECT_TRUE(values_of(read_file(dir_.file("h.RAW"))) == reference_);
}

struct LossyCase {
  const char* name;
  std::vector<std::string> extra;
  int rate;            // the file's rate
};

// The signal-to-noise ratio of one channel (0 left, 1 right) of `decoded` against
// `reference`, in dB, at the lag (decoded frame d against reference frame d - lag, within
// +-kMaxLag) that gives the best: a codec's delay is not its damage.
double channel_snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
                      int channel) {
  constexpr long kMaxLag = 2400;
  const long frames = static_cast<long>(reference.size() / 2);
  const long decoded_frames = static_cast<long>(decoded.size() / 2);
  double best = -1000.0;
  for (long lag = -kMaxLag; lag <= kMaxLag; ++lag) {
    double signal = 0.0;
    double noise = 0.0;
    for (long f = kMaxLag; f + kMaxLag < frames; ++f) {
      const long d = f + lag;
      if (d < 0 || d >= decoded_frames) continue;
      const double want = reference[static_cast<std::size_t>(2 * f + channel)];
      const double got = decoded[static_cast<std::size_t>(2 * d + channel)];
      signal += want * want;
      noise += (got - want) * (got - want);
    }
    if (signal == 0.0) continue;
    const double snr = noise == 0.0 ? 1000.0 : 10.0 * std::log10(signal / noise);
    if (snr > best) best = snr;
  }
  return best;
}

// What a listener gets: each lossy file decodes to the render's frames within a noise floor
// well below the music, on both channels, with the rate, channels and title asked for.
TEST_F(Formats, LossyFormatsDecodeCloseToTheRawFrames) {
  if (!kSndfileCodecs) GTEST_SKIP() << "libsndfile without its codecs";
  constexpr double kSnrFloorDb = 15.0;
  const LossyCase cases[] = {
      {"a.ogg", {}, 44100},
      {"b.mp3", {}, 44100},
      {"c.opus", {}, 48000},                       // Opus mixes at 48000 unless told
      {"d.OPUS", {"--rate", "24000"}, 24000},
      {"e.mp3", {"--rate", "48000"}, 48000},
  };
  const std::string tonal = dir_.file("tonal.kvt");
  write_file(tonal, write_module(tonal_module()));
  for (const LossyCase& c : cases) {
    std::vector<std::string> args = {"render", tonal, "-o", dir_.file(c.name), "--frames",
                                     std::to_string(FRAMES), "-q"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramResult result = korvatune(args);
    ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
    const Decoded decoded = decode(dir_.file(c.name));
    ASSERT_TRUE(decoded.opened) << c.name;
    EXPECT_EQ(decoded.info.samplerate, c.rate) << c.name;
    EXPECT_EQ(decoded.info.channels, 2) << c.name;
    EXPECT_EQ(decoded.title, "Night \xC3\xA9t\xC3\xA9 - First") << c.name;
    const std::string raw = std::string("ref-") + c.name + ".raw";
    ASSERT_EQ(korvatune({"render", tonal, "-o", dir_.file(raw), "--frames",
                         std::to_string(FRAMES), "-q", "--rate", std::to_string(c.rate)})
                  .status,
              0);
    const std::vector<int16_t> reference = values_of(read_file(dir_.file(raw)));
    for (int channel = 0; channel < 2; ++channel) {
      EXPECT_GT(channel_snr_db(reference, decoded.values, channel), kSnrFloorDb)
          << c.name << (channel == 0 ? " left" : " right");
    }
  }
}

TEST_F(Formats, OpusRefusesOtherRatesAsAUsageError) {
  for (const char* rate : {"44100", "22050", "96000"}) {
    const ProgramResult result = render("a.opus", {"--rate", rate});
    EXPECT_EQ(result.status, 2) << rate;
    EXPECT_NE(result.err.find("Opus takes only 8000, 12000, 16000, 24000 or 48000 Hz"),
              std::string::npos)
        << result.err;
  }
}

TEST_F(Formats, FormatOptionChoosesTheFormatForAnyName) {
  if (!kSndfileCodecs) GTEST_SKIP() << "libsndfile without its codecs";
  ASSERT_EQ(render("song.bin", {"--format", "FLAC"}).status, 0);
  const Decoded decoded = decode(dir_.file("song.bin"));
  ASSERT_TRUE(decoded.opened);
  EXPECT_EQ(decoded.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
  EXPECT_TRUE(decoded.values == reference_);
  EXPECT_EQ(render("song.bin", {"--format", "midi"}).status, 2);
  EXPECT_EQ(korvatune({"render", module_, "-o", "-", "--format", "flac", "--frames", "10"}).status,
            2);
}

// WAV on standard output, for pipes into other tools: the frames and the title decode back
// exactly. A length known before the render (a fixed length, a looping song's end) gives
// exact sizes; a stopping song's tail is known only once played, so its sizes are those of a
// stream of unknown length (0xFFFFFFFF), which readers take as "up to the end".
TEST_F(Formats, WavOnStandardOutputDecodesToTheRawFrames) {
  struct StreamCase {
    const char* name;
    std::vector<std::string> length;  // the options that give the length
    bool exact;                       // the header's sizes are exact
  };
  const StreamCase cases[] = {
      {"fixed length", {"--frames", std::to_string(FRAMES)}, true},
      {"stopping song played once", {}, false},
  };
  for (const StreamCase& c : cases) {
    std::vector<std::string> args = {"render", module_, "-q"};
    args.insert(args.end(), c.length.begin(), c.length.end());
    std::vector<std::string> to_file = args;
    to_file.insert(to_file.end(), {"-o", dir_.file("file.raw")});
    ASSERT_EQ(korvatune(to_file).status, 0) << c.name;
    const std::string raw = read_file(dir_.file("file.raw"));

    args.insert(args.end(), {"-o", "-", "--format", "wav"});
    const std::string piped = dir_.file("piped.wav");
    const int out = open(piped.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    const ProgramResult result = run_program_to(built_program("korvatune"), args, out);
    close(out);
    ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
    const std::string bytes = read_file(piped);
    ASSERT_GT(bytes.size(), raw.size());
    EXPECT_EQ(bytes.substr(bytes.size() - raw.size()), raw) << c.name << ": frames come last";
    const auto le32 = [&](std::size_t at) {
      uint32_t value = 0;
      for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
      return value;
    };
    EXPECT_EQ(le32(4), c.exact ? static_cast<uint32_t>(bytes.size() - 8) : 0xFFFFFFFFu) << c.name;
    EXPECT_EQ(le32(bytes.size() - raw.size() - 4), c.exact ? raw.size() : 0xFFFFFFFFu) << c.name;
    const Decoded decoded = decode(piped);
    ASSERT_TRUE(decoded.opened) << c.name;
    EXPECT_EQ(decoded.info.samplerate, 44100) << c.name;
    EXPECT_EQ(decoded.info.channels, 2) << c.name;
    EXPECT_EQ(decoded.title, "Night \xC3\xA9t\xC3\xA9 - First") << c.name;
    EXPECT_TRUE(decoded.values == values_of(raw)) << c.name;
  }
}

}  // namespace
