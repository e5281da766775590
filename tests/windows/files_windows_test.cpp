// The Windows side of the files module: a file written with an owner-only mode (the cached skey)
// carries an ACL that grants the current user alone and inherits nothing from its folder; other
// files keep the folder's inherited ACL.
#include "core/files.h"

#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// The DACL of a file as the tests look at it.
struct FileAcl {
  bool protected_dacl = false;              // inherits nothing from the folder
  std::vector<ACCESS_ALLOWED_ACE*> allowed;  // the access-allowed entries
  int other_entries = 0;                    // entries of any other kind
  PSECURITY_DESCRIPTOR descriptor = nullptr;

  FileAcl() = default;
  FileAcl(const FileAcl&) = delete;
  FileAcl& operator=(const FileAcl&) = delete;
  ~FileAcl() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
};

void read_acl(const fs::path& path, FileAcl& out) {
  PACL dacl = nullptr;
  const DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, &dacl, nullptr, &out.descriptor);
  ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS)) << path.string();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(out.descriptor, &control, &revision));
  out.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
  ASSERT_NE(dacl, nullptr) << "a null DACL grants everyone everything";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    if (static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      out.allowed.push_back(static_cast<ACCESS_ALLOWED_ACE*>(ace));
    } else {
      ++out.other_entries;
    }
  }
}

// The SID of the user this process runs as.
std::vector<DWORD> current_user() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<DWORD> buffer(size / sizeof(DWORD) + 1);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  CloseHandle(token);
  return buffer;
}

// Wine answers ACL queries on files from the POSIX mode rather than from the descriptor the
// file was created with, so an exact DACL can only be checked on Windows itself.
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class FilesWindowsTest : public ::testing::Test {
 protected:
  test::ScratchDir root_{"kestrix_files_windows_test"};
};

TEST_F(FilesWindowsTest, OwnerOnlyModeGrantsTheCurrentUserAlone) {
  const fs::path file = root_ / fs::path(u8".saved_skey.账号一.json");
  // Written first without a mode, as a file of an older version would be, then replaced.
  write_file_atomically(path_text(file), "old");
  write_file_atomically(path_text(file), "{\"skey\": \"kxdpapi1:...\"}", 0600);
  EXPECT_EQ(read_whole_file(path_text(file)), "{\"skey\": \"kxdpapi1:...\"}");
  if (running_under_wine()) GTEST_SKIP() << "Wine does not keep a file's own DACL";

  FileAcl acl;
  read_acl(file, acl);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(acl.protected_dacl);
  EXPECT_EQ(acl.other_entries, 0);
  ASSERT_EQ(acl.allowed.size(), 1u);
  const std::vector<DWORD> user = current_user();
  const PSID user_sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  EXPECT_TRUE(EqualSid(&acl.allowed[0]->SidStart, user_sid));
  EXPECT_EQ(acl.allowed[0]->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));

  // The owner still reads it.
  EXPECT_EQ(read_whole_file(path_text(file)), "{\"skey\": \"kxdpapi1:...\"}");
}

TEST_F(FilesWindowsTest, DefaultModeKeepsTheInheritedAcl) {
  const fs::path file = root_ / fs::path(u8".sDeviceID.账号一.txt");
  write_file_atomically(path_text(file), "device");

  FileAcl acl;
  read_acl(file, acl);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(acl.protected_dacl);
}

}  // namespace
}  // namespace kestrix
