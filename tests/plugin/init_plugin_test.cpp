// InitPlugin, GetFormatName and ClosePlugin against the substitute host's service table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/substitute_host.h"
#include "plugin/host_services.h"
#include "plugin/orvanta.h"

namespace {

// Calls InitPlugin on records prefilled with 0xA5 and checks what it writes back, which globals it
// sets and what the substitute host notes as registered. host_info sets the two host words last
// because InitPlugin reads them before overwriting them. The fill makes a word that InitPlugin
// leaves alone differ from an expected 0. plugin::ovcl and host_record() outlive a single test, so
// a test that checks them sets or clears them first.
PluginInfo host_info(int32_t version, int32_t revision) {
  PluginInfo info;
  std::memset(&info, 0xA5, sizeof info);
  info.host_version = version;
  info.host_revision = revision;
  return info;
}

TEST(InitPlugin, NullTableFillsAllWordsAndRegistersNothing) {
  // A table stored by an earlier test in the same process would otherwise still be here when the
  // pointer is checked below.
  plugin::ovcl = nullptr;
  host_clear_faults();
  PluginInfo info = host_info(6, 0);
  EXPECT_EQ(InitPlugin(&info, nullptr), 1);
  EXPECT_EQ(plugin::ovcl, nullptr);
  EXPECT_EQ(host_record().registrations, 0);
  EXPECT_EQ(info.capabilities, 16u);
  EXPECT_EQ(info.version, 1u);
  EXPECT_EQ(info.revision, 1u);
  // The host words are both input and output: 6 and 0 went in, the record comes back with 5 and 0,
  // and the globals checked last keep the 6 and 0.
  EXPECT_EQ(info.host_version, 5);
  EXPECT_EQ(info.host_revision, 0);
  EXPECT_STREQ(info.format_name, "Korvatune");
  EXPECT_STREQ(info.module_name, "korvatune");
  ASSERT_NE(info.author, nullptr);
  EXPECT_STREQ(info.description, "Enables Orvanta to play Korvatune modules");
  EXPECT_EQ(info.reserved36, 0u);
  ASSERT_NE(info.web_address, nullptr);
  EXPECT_STREQ(info.release_date, "01.07.15");
  EXPECT_EQ(info.reserved48, 0u);
  EXPECT_EQ(info.reserved52, 0u);
  EXPECT_EQ(plugin::host_version, 6);
  EXPECT_EQ(plugin::host_revision, 0);
}

struct HostCase {
  int32_t version;
  int32_t revision;
  int registrations;
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << "host " << c.version << "." << c.revision; }

class InitPluginHosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(InitPluginHosts, RegistersFromHost53On) {
  const HostCase c = GetParam();
  host_clear_faults();
  PluginInfo info = host_info(c.version, c.revision);
  const OvServiceTable* table = host_service_table(c.version);
  EXPECT_EQ(InitPlugin(&info, table), 1);
  EXPECT_EQ(plugin::ovcl, table);
  EXPECT_EQ(host_record().registrations, c.registrations);
  if (c.registrations != 0) {
    EXPECT_EQ(host_record().registered_kind, 2);
    EXPECT_EQ(host_record().registered_name, "Korvatune");
    EXPECT_EQ(host_record().registered_extension, "kvt");
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, InitPluginHosts,
                         ::testing::Values(HostCase{5, 2, 0}, HostCase{5, 3, 1}, HostCase{6, 0, 1},
                                           HostCase{4, 9, 0}),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                           return "Host" + std::to_string(info.param.version) + "_" +
                                  std::to_string(info.param.revision);
                         });

TEST(GetFormatName, IsTheInfoRecordsFormatName) {
  PluginInfo info = host_info(6, 0);
  InitPlugin(&info, nullptr);
  // Compares the pointers, not the text: both must be the same string.
  EXPECT_EQ(GetFormatName(), info.format_name);
  ClosePlugin();
}

}  // namespace
