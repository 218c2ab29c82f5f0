// End-to-end driver: registry values and keys. The driver is 32-bit like the updater, so it sees
// the 32-bit view by default.
#pragma once
#include <windows.h>

#include <optional>
#include <string>

namespace e2e {

enum class RegView { k32, k64 };
bool SetRegString(HKEY root, const std::string& key, const std::string& name,
                  const std::string& value, RegView view = RegView::k32);
bool SetRegDword(HKEY root, const std::string& key, const std::string& name, DWORD value,
                 RegView view = RegView::k32);
std::optional<std::string> ReadRegString(HKEY root, const std::string& key,
                                         const std::string& name, RegView view = RegView::k32);
std::optional<DWORD> ReadRegDword(HKEY root, const std::string& key, const std::string& name,
                                  RegView view = RegView::k32);
// REG_SZ, REG_DWORD, ...; nothing when the value is missing.
std::optional<DWORD> ReadRegType(HKEY root, const std::string& key, const std::string& name,
                                 RegView view = RegView::k32);
bool RegKeyExists(HKEY root, const std::string& key, RegView view = RegView::k32);
bool DeleteRegValue(HKEY root, const std::string& key, const std::string& name,
                    RegView view = RegView::k32);
// Deletes the key and everything below it; true also when it did not exist.
bool DeleteRegTree(HKEY root, const std::string& key, RegView view = RegView::k32);

// A fresh prefix may lack the association of .txt files with the text viewer, which a player's
// Windows has and the readme relies on: adds it unless some association is there.
void EnsureTextAssociation();

}  // namespace e2e
