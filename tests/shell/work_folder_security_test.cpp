// The judgement of a work folder's descriptor, on descriptors made from SDDL rows.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "shell/work_folder_security.h"

namespace {

struct DescriptorRow {
  const char* name;
  const char* sddl;
  bool limited;
};
// Test lists and failure messages name the row.
void PrintTo(const DescriptorRow& row, std::ostream* out) { *out << row.name; }

class Descriptor : public ::testing::TestWithParam<DescriptorRow> {};

TEST_P(Descriptor, LimitsWriteToAdministratorsAndSystem) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(GetParam().sddl, SDDL_REVISION_1, &descriptor,
                                                                   nullptr));
  EXPECT_EQ(WriteLimitedToAdministrators(descriptor), GetParam().limited) << GetParam().sddl;
  LocalFree(descriptor);
}

const DescriptorRow kRows[] = {
    {"work_folder", kWorkFolderSddl, true},
    {"system_owner", "O:SYD:P(A;OICI;FA;;;SY)", true},
    {"users_may_write", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1201bf;;;BU)", false},
    {"everyone_append", "O:BAD:(A;;FA;;;BA)(A;;0x4;;;WD)", false},
    {"user_owner", "O:S-1-5-21-1-2-3-1000D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
    {"user_full", "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-1-2-3-1000)", false},
    {"children_only", "O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;GA;;;BU)", false},
    {"delete_only", "O:BAD:P(A;;FA;;;BA)(A;;SD;;;AU)", false},
    {"write_dac_only", "O:BAD:P(A;;FA;;;BA)(A;;WD;;;AU)", false},
    {"denied_write", "O:BAD:P(A;;FA;;;BA)(D;;FA;;;BU)", true},
    {"no_dacl", "O:BA", false},
};
INSTANTIATE_TEST_SUITE_P(Rows, Descriptor, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A null DACL grants everyone everything. Wine's SDDL reader does not take NO_ACCESS_CONTROL,
// so this descriptor is built by hand.
TEST(NullDacl, GrantsEveryoneEverything) {
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  EXPECT_FALSE(WriteLimitedToAdministrators(&descriptor));
  // The same owner with an empty DACL lets nobody write.
  ACL empty;
  ASSERT_TRUE(InitializeAcl(&empty, sizeof empty, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE));
  EXPECT_TRUE(WriteLimitedToAdministrators(&descriptor));
}

}  // namespace
