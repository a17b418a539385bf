// Output files: formats by name, the container decision at the 4 GiB limit, the unnamed file
// and its naming, a file that had the name kept on every failure, a full filesystem.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/audio_output.h"

namespace {

namespace fs = std::filesystem;

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/korvatune-output-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::string path_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A ramp: frame i is (i, -i), wrapped to 16 bits.
std::vector<int16_t> ramp(uint32_t frames) {
  std::vector<int16_t> values;
  for (uint32_t i = 0; i < frames; ++i) {
    values.push_back(static_cast<int16_t>(static_cast<uint16_t>(i * 7)));
    values.push_back(static_cast<int16_t>(static_cast<uint16_t>(0u - i * 7)));
  }
  return values;
}

struct NameCase {
  const char* name;
  bool known;
  AudioFormat format;
};

TEST(AudioFormat, ChosenByExtensionInAnyCase) {
  const NameCase cases[] = {
      {"song.wav", true, AudioFormat::kWav},     {"SONG.WAV", true, AudioFormat::kWav},
      {"a.Flac", true, AudioFormat::kFlac},      {"a.ogg", true, AudioFormat::kOgg},
      {"a.OPUS", true, AudioFormat::kOpus},      {"a.mp3", true, AudioFormat::kMp3},
      {"a.aiff", true, AudioFormat::kAiff},      {"a.AIF", true, AudioFormat::kAiff},
      {"a.w64", true, AudioFormat::kW64},        {"a.raw", true, AudioFormat::kRaw},
      {"-", true, AudioFormat::kRaw},            {"dir.wav/song", false, AudioFormat::kRaw},
      {"song", false, AudioFormat::kRaw},        {"song.mid", false, AudioFormat::kRaw},
      {"song.wav.kvt", false, AudioFormat::kRaw}, {"", false, AudioFormat::kRaw},
  };
  for (const NameCase& c : cases) {
    AudioFormat format = AudioFormat::kRaw;
    EXPECT_EQ(audio_format_for_name(c.name, &format), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(format, c.format) << c.name;
    }
  }
  AudioFormat format = AudioFormat::kRaw;
  EXPECT_TRUE(audio_format_by_word(".FLAC", &format));
  EXPECT_EQ(format, AudioFormat::kFlac);
  EXPECT_FALSE(audio_format_by_word("vorbis", &format));
  EXPECT_STREQ(audio_format_extension(AudioFormat::kAiff), "aiff");
}

TEST(AudioFormat, OpusTakesOnlyItsFiveRates) {
  for (const uint32_t rate : {8000u, 12000u, 16000u, 24000u, 48000u}) {
    EXPECT_TRUE(audio_format_takes_rate(AudioFormat::kOpus, rate)) << rate;
  }
  for (const uint32_t rate : {44100u, 22050u, 96000u, 7999u}) {
    EXPECT_FALSE(audio_format_takes_rate(AudioFormat::kOpus, rate)) << rate;
    EXPECT_TRUE(audio_format_takes_rate(AudioFormat::kFlac, rate)) << rate;
  }
}

struct ContainerCase {
  AudioFormat format;
  uint64_t max_frames;
  Container expected;
};

TEST(AudioFormat, WavPastFourGibibytesBecomesRf64AndAiffIsRefused) {
  // 4 GiB of 16-bit stereo is 2^30 frames; the limit leaves 64 KiB for header and tags.
  EXPECT_EQ(MAX_FRAMES_32BIT_CONTAINER, 1073725440u);
  const uint64_t limit = MAX_FRAMES_32BIT_CONTAINER;
  const ContainerCase cases[] = {
      {AudioFormat::kWav, limit, Container::kPlain},
      {AudioFormat::kWav, limit + 1, Container::kRf64},
      {AudioFormat::kWav, uint64_t{1} << 40, Container::kRf64},
      {AudioFormat::kAiff, limit, Container::kPlain},
      {AudioFormat::kAiff, limit + 1, Container::kTooLarge},
      {AudioFormat::kW64, UINT64_MAX, Container::kPlain},
      {AudioFormat::kFlac, UINT64_MAX, Container::kPlain},
      {AudioFormat::kRaw, UINT64_MAX, Container::kPlain},
  };
  for (const ContainerCase& c : cases) {
    EXPECT_EQ(container_for(c.format, c.max_frames), c.expected)
        << audio_format_extension(c.format) << " " << c.max_frames;
  }
}

TEST(OutputFile, RefusesAnAiffThatWouldNotFitBeforeWriting) {
  ScratchFolder folder;
  OutputFile out;
  OutputSettings settings;
  settings.format = AudioFormat::kAiff;
  settings.max_frames = MAX_FRAMES_32BIT_CONTAINER + 1;
  settings.frames_exact = true;
  EXPECT_FALSE(out.open(folder.file("big.aiff"), settings));
  EXPECT_NE(out.error().find("4 GiB"), std::string::npos) << out.error();
  EXPECT_TRUE(folder.names().empty());
  // A bound that large (a stopping song, whose tail is known only once played) is no reason
  // to refuse: the file is written and would stop at the limit.
  settings.frames_exact = false;
  ASSERT_TRUE(out.open(folder.file("bound.aiff"), settings)) << out.error();
  const std::vector<int16_t> frames = ramp(100);
  EXPECT_TRUE(out.write(frames.data(), 100));
  EXPECT_TRUE(out.finish()) << out.error();
  EXPECT_EQ(folder.names(), std::vector<std::string>{"bound.aiff"});
}

TEST(OutputFile, Rf64ForALongRenderIsPlainWavWhenItEndsUpSmall) {
  ScratchFolder folder;
  const std::string name = folder.file("long.wav");
  OutputFile out;
  OutputSettings settings;
  settings.format = AudioFormat::kWav;
  settings.max_frames = MAX_FRAMES_32BIT_CONTAINER * 2;
  ASSERT_TRUE(out.open(name, settings)) << out.error();
  const std::vector<int16_t> frames = ramp(5000);
  ASSERT_TRUE(out.write(frames.data(), 5000)) << out.error();
  ASSERT_TRUE(out.finish()) << out.error();
  SF_INFO info{};
  SNDFILE* file = sf_open(name.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  // libsndfile's downgrade writes the extensible WAV header: a RIFF file with 32-bit sizes.
  EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.frames, 5000);
  std::vector<int16_t> back(10000);
  EXPECT_EQ(sf_readf_short(file, back.data(), 5000), 5000);
  EXPECT_TRUE(back == frames);
  sf_close(file);
  EXPECT_EQ(read_file(name).substr(0, 4), "RIFF");
}

// On a file system with unnamed files (O_TMPFILE: ext4, tmpfs, ...) no second name shows
// while the file is written; the complete file takes the name, over an old file or not.
TEST(OutputFile, WritesAnUnnamedFileAndNamesItWhenComplete) {
  for (const bool old_file : {true, false}) {
    SCOPED_TRACE(old_file ? "over an old file" : "a new name");
    ScratchFolder folder;
    const std::string name = folder.file("song.raw");
    if (old_file) write_file(name, "the old file");
    OutputFile out;
    OutputSettings settings;
    ASSERT_TRUE(out.open(name, settings)) << out.error();
    const std::vector<int16_t> frames = ramp(3000);
    ASSERT_TRUE(out.write(frames.data(), 3000));
    EXPECT_EQ(folder.names(), old_file ? std::vector<std::string>{"song.raw"} : std::vector<std::string>{});
    if (old_file) {
      EXPECT_EQ(read_file(name), "the old file");
    }
    ASSERT_TRUE(out.finish()) << out.error();
    EXPECT_EQ(folder.names(), std::vector<std::string>{"song.raw"});
    const std::string bytes = read_file(name);
    ASSERT_EQ(bytes.size(), 12000u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[4]), 7u);     // frame 1 left, low byte first
    EXPECT_EQ(static_cast<uint8_t>(bytes[6]), 0xF9u);  // frame 1 right: -7
    EXPECT_EQ(static_cast<uint8_t>(bytes[7]), 0xFFu);
  }
}

// Another file of the name that appears while the render runs is replaced whole, never
// mixed with the new one.
TEST(OutputFile, ANameTakenMidRenderIsReplacedWhole) {
  ScratchFolder folder;
  const std::string name = folder.file("song.raw");
  OutputFile out;
  ASSERT_TRUE(out.open(name, OutputSettings{})) << out.error();
  const std::vector<int16_t> frames = ramp(10);
  ASSERT_TRUE(out.write(frames.data(), 10));
  write_file(name, "someone else's");
  ASSERT_TRUE(out.finish()) << out.error();
  EXPECT_EQ(folder.names(), std::vector<std::string>{"song.raw"});
  EXPECT_EQ(read_file(name).size(), 40u);
}

TEST(OutputFile, DiscardKeepsTheOldFileAndLeavesNoTemporary) {
  ScratchFolder folder;
  const std::string name = folder.file("song.wav");
  write_file(name, "the old file");
  {
    OutputFile out;
    OutputSettings settings;
    settings.format = AudioFormat::kWav;
    ASSERT_TRUE(out.open(name, settings));
    const std::vector<int16_t> frames = ramp(100);
    ASSERT_TRUE(out.write(frames.data(), 100));
    // Going out of scope unfinished discards, as an error path does.
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"song.wav"});
  EXPECT_EQ(read_file(name), "the old file");
}

TEST(OutputFile, AMissingFolderIsNamedAsTheCause) {
  ScratchFolder folder;
  OutputFile out;
  EXPECT_FALSE(out.open(folder.file("no-such-folder/song.wav"), OutputSettings{}));
  EXPECT_EQ(out.error(), "No such file or directory");
}

// A filesystem of 64 KiB: the write or the finish fails with the kernel's ENOSPC, nothing is
// left under the name and the old file stays. Needs the right to mount (root here).
TEST(OutputFile, FullFilesystemFailsWithItsCauseAndLeavesNothing) {
  ScratchFolder folder;
  const std::string mount_point = folder.file("tiny");
  fs::create_directory(mount_point);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  const std::string name = mount_point + "/song.wav";
  write_file(name, "the old file");
  bool failed = false;
  std::string cause;
  {
    OutputFile out;
    OutputSettings settings;
    settings.format = AudioFormat::kWav;
    ASSERT_TRUE(out.open(name, settings)) << out.error();
    const std::vector<int16_t> frames = ramp(4096);
    for (int i = 0; i < 64 && !failed; ++i) failed = !out.write(frames.data(), 4096);
    if (!failed) failed = !out.finish();
    cause = out.error();
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(cause, "No space left on device");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(mount_point)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"song.wav"});
  EXPECT_EQ(read_file(name), "the old file");
  umount(mount_point.c_str());
}

TEST(SameFile, PathHardLinkAndSymbolicLinkAreTheSameFile) {
  ScratchFolder folder;
  const std::string module = folder.file("song.kvt");
  write_file(module, "KVT0");
  fs::create_hard_link(module, folder.file("hard.wav"));
  fs::create_symlink(module, folder.file("soft.wav"));
  write_file(folder.file("other.wav"), "KVT0");
  EXPECT_TRUE(same_file(module, module));
  EXPECT_TRUE(same_file(module, folder.path() + "/./song.kvt"));
  EXPECT_TRUE(same_file(module, folder.file("hard.wav")));
  EXPECT_TRUE(same_file(module, folder.file("soft.wav")));
  EXPECT_FALSE(same_file(module, folder.file("other.wav")));
  EXPECT_FALSE(same_file(module, folder.file("missing.wav")));
}

}  // namespace
