// The host's service table as the plugin uses it, against a table that records every call:
// the registration's seven arguments, which open the ovos_ wrappers choose, the attribute list
// they build, and that reads and closes pass straight through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/host_services.h"
#include "plugin/orvanta.h"

namespace {

struct HostCalls {
  int plain_opens = 0;                  // entry 0 calls
  int attribute_opens = 0;              // entry 32 calls
  const char* path = nullptr;           // path of the last open
  int32_t mode = -1;                    // mode of the last open
  std::vector<OvAttribute> attributes;  // the last attribute list, end tag included
  OvFileHandle closed = nullptr;        // handle of the last close
  OvFileHandle read_file = nullptr;     // arguments of the last read
  void* read_buffer = nullptr;
  int32_t read_count = 0;
  int32_t read_result = 0;              // what the next read answers
};

HostCalls calls;
int handle_storage;
OvFileHandle const HANDLE = &handle_storage;

OvFileHandle record_open(const char* path, int32_t mode) {
  ++calls.plain_opens;
  calls.path = path;
  calls.mode = mode;
  return HANDLE;
}

OvFileHandle record_attribute_open(const char* path, int32_t mode, const OvAttribute* attributes) {
  ++calls.attribute_opens;
  calls.path = path;
  calls.mode = mode;
  calls.attributes.clear();
  for (const OvAttribute* a = attributes;; ++a) {
    calls.attributes.push_back(*a);
    if (a->tag == OV_ATTR_DONE) break;
  }
  return HANDLE;
}

void record_close(OvFileHandle file) { calls.closed = file; }

int32_t record_read(OvFileHandle file, void* buffer, int32_t count) {
  calls.read_file = file;
  calls.read_buffer = buffer;
  calls.read_count = count;
  return calls.read_result;
}

OvFileFunctions recording_files() {
  OvFileFunctions files{};
  files.open = record_open;
  files.close = record_close;
  files.read = record_read;
  files.open_with_attributes = record_attribute_open;
  return files;
}

const OvFileFunctions FILES = recording_files();

struct Registration {
  int count = 0;
  PluginInfo* info = nullptr;
  int32_t kind = -1;
  const char* format_name = nullptr;
  const void* reserved = &handle_storage;
  const char* extension = nullptr;
  int32_t a = -1;
  int32_t b = -1;
};

Registration registration;

int32_t record_registration(PluginInfo* info, int32_t kind, const char* format_name, const void* reserved,
                            const char* extension, int32_t a, int32_t b) {
  registration = Registration{registration.count + 1, info, kind, format_name, reserved, extension, a, b};
  return 0;
}

OvHostFunctions recording_functions() {
  OvHostFunctions functions{};
  functions.register_file_type = record_registration;
  return functions;
}

const OvHostFunctions FUNCTIONS = recording_functions();

// Installs a recording table with the given version word for one test.
class HostServices : public ::testing::Test {
 protected:
  void use_version(int32_t version) {
    table_ = OvServiceTable{version, nullptr, nullptr, &FUNCTIONS, &FILES};
    plugin::ovcl = &table_;
  }
  const OvServiceTable* table() const { return &table_; }
  void SetUp() override {
    saved_ = plugin::ovcl;
    calls = HostCalls{};
    registration = Registration{};
  }
  void TearDown() override { plugin::ovcl = saved_; }

 private:
  OvServiceTable table_{};
  const OvServiceTable* saved_ = nullptr;
};

struct OpenCase {
  const char* name;
  int32_t version;     // the table's version word
  const char* attr;    // open attribute string handed to ovos_Open
  bool with_list;      // expected: open with attributes
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class HostServicesOpen : public HostServices, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(HostServicesOpen, ChoosesTheOpenByVersionWordAndAttribute) {
  const OpenCase& c = GetParam();
  use_version(c.version);
  const char* path = "song.kvt";
  EXPECT_EQ(ovos_Open(path, 0, c.attr), HANDLE);
  EXPECT_EQ(calls.path, path);
  EXPECT_EQ(calls.mode, 0);
  EXPECT_EQ(calls.plain_opens, c.with_list ? 0 : 1);
  EXPECT_EQ(calls.attribute_opens, c.with_list ? 1 : 0);
  if (c.with_list) {
    // One pair: tag 1 with the string itself, then the end tag.
    ASSERT_EQ(calls.attributes.size(), 2u);
    EXPECT_EQ(calls.attributes[0].tag, uintptr_t{OV_ATTR_OPEN_STRING});
    EXPECT_EQ(calls.attributes[0].value, c.attr);
    EXPECT_EQ(calls.attributes[1].tag, uintptr_t{OV_ATTR_DONE});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostServicesOpen,
    ::testing::Values(OpenCase{"Version6WithString", 6, "volume=2", true},
                      OpenCase{"Version6EmptyString", 6, "", true},
                      OpenCase{"Version6NoString", 6, nullptr, false},
                      OpenCase{"Version5WithString", 5, "volume=2", false},
                      OpenCase{"NegativeVersionWordIsBelow5", -1, "volume=2", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostServices, OpenWithoutServiceTableGivesNullHandle) {
  plugin::ovcl = nullptr;
  EXPECT_EQ(ovos_Open("song.kvt", 0, nullptr), nullptr);
}

TEST_F(HostServices, ReadReturnsTheHostsResultUnchanged) {
  use_version(6);
  char buffer[16];
  for (const int32_t result : {16, 5, 0, -1, -7}) {
    calls.read_result = result;
    EXPECT_EQ(ovos_FRead(HANDLE, buffer, 16), result);
    EXPECT_EQ(calls.read_file, HANDLE);
    EXPECT_EQ(calls.read_buffer, buffer);
    EXPECT_EQ(calls.read_count, 16);
  }
}

TEST_F(HostServices, CloseForwardsTheHandle) {
  use_version(5);
  ovos_Close(HANDLE);
  EXPECT_EQ(calls.closed, HANDLE);
}

TEST_F(HostServices, RegistrationGetsTheSevenArguments) {
  use_version(6);
  PluginInfo info{};
  info.host_version = 5;
  info.host_revision = 3;
  EXPECT_EQ(InitPlugin(&info, table()), 1);
  EXPECT_EQ(registration.count, 1);
  EXPECT_EQ(registration.info, &info);
  EXPECT_EQ(registration.kind, 2);
  EXPECT_EQ(registration.format_name, GetFormatName());
  EXPECT_STREQ(registration.format_name, "Korvatune");
  EXPECT_EQ(registration.reserved, nullptr);
  EXPECT_STREQ(registration.extension, "kvt");
  EXPECT_EQ(registration.a, 0);
  EXPECT_EQ(registration.b, 0);
  EXPECT_EQ(calls.plain_opens + calls.attribute_opens, 0);  // registration opens no file
}

}  // namespace
