// End-to-end driver: registry values and keys, and the text files' association.
#include "driver_registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace e2e {

namespace {

// Anything other than k64 selects the 32-bit view, the header's default.
REGSAM ViewFlag(RegView view) { return view == RegView::k64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

bool DeleteKeyRecursive(HKEY root, const std::string& key, REGSAM view) {
  HKEY handle;
  LONG r = RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | KEY_WRITE | view, &handle);
  // A missing key counts as already deleted; any other open error fails.
  if (r == ERROR_FILE_NOT_FOUND) return true;
  if (r != ERROR_SUCCESS) return false;
  // Child names are gathered before any is deleted, since deleting while enumerating by index
  // would shift the remaining keys.
  std::vector<std::string> children;
  char name[512];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyExA takes the buffer size and returns the name's length without its NUL, so the
    // size is reset for each index.
    DWORD size = sizeof name;
    if (RegEnumKeyExA(handle, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    children.push_back(std::string(name, size));
  }
  RegCloseKey(handle);
  // Children go first because a key that still has subkeys is not deleted; the children's results
  // are not checked, the final delete reports.
  for (const std::string& child : children) DeleteKeyRecursive(root, key + "\\" + child, view);
  r = RegDeleteKeyExA(root, key.c_str(), view, 0);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

}  // namespace

bool SetRegString(HKEY root, const std::string& key, const std::string& name,
                  const std::string& value, RegView view) {
  HKEY handle;
  // Opens the key, creating it when missing.
  if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | ViewFlag(view), nullptr,
                      &handle, nullptr) != ERROR_SUCCESS)
    return false;
  LONG r = RegSetValueExA(handle, name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
  RegCloseKey(handle);
  return r == ERROR_SUCCESS;
}

bool SetRegDword(HKEY root, const std::string& key, const std::string& name, DWORD value,
                 RegView view) {
  HKEY handle;
  if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | ViewFlag(view), nullptr,
                      &handle, nullptr) != ERROR_SUCCESS)
    return false;
  LONG r = RegSetValueExA(handle, name.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(handle);
  return r == ERROR_SUCCESS;
}

namespace {
std::optional<std::pair<DWORD, std::string>> ReadRegValue(HKEY root, const std::string& key,
                                                          const std::string& name,
                                                          RegView view) {
  HKEY handle;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | ViewFlag(view), &handle) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<std::pair<DWORD, std::string>> result;
  // The first call only learns the size; the second reads into a buffer of that size.
  if (RegQueryValueExA(handle, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::string data(size, '\0');
    if (RegQueryValueExA(handle, name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(&data[0]), &size) == ERROR_SUCCESS) {
      // Keeps only the bytes the second call reports.
      data.resize(size);
      result = std::make_pair(type, data);
    }
  }
  RegCloseKey(handle);
  return result;
}
}  // namespace

std::optional<std::string> ReadRegString(HKEY root, const std::string& key,
                                         const std::string& name, RegView view) {
  auto value = ReadRegValue(root, key, name, view);
  // REG_EXPAND_SZ is returned as stored, without expanding variables.
  if (!value || (value->first != REG_SZ && value->first != REG_EXPAND_SZ)) return std::nullopt;
  std::string text = value->second;
  size_t nul = text.find('\0');
  // The stored string usually ends in a NUL, counted in its size; text stops at the first one, so
  // "abc" stored as 4 bytes reads back as "abc".
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

std::optional<DWORD> ReadRegDword(HKEY root, const std::string& key, const std::string& name,
                                  RegView view) {
  auto value = ReadRegValue(root, key, name, view);
  // Only a 4-byte REG_DWORD is accepted; other types or lengths give nothing.
  if (!value || value->first != REG_DWORD || value->second.size() != sizeof(DWORD))
    return std::nullopt;
  DWORD number;
  std::memcpy(&number, value->second.data(), sizeof number);
  return number;
}

std::optional<DWORD> ReadRegType(HKEY root, const std::string& key, const std::string& name,
                                 RegView view) {
  auto value = ReadRegValue(root, key, name, view);
  if (!value) return std::nullopt;
  return value->first;
}

bool RegKeyExists(HKEY root, const std::string& key, RegView view) {
  HKEY handle;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | ViewFlag(view), &handle) != ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

bool DeleteRegValue(HKEY root, const std::string& key, const std::string& name, RegView view) {
  HKEY handle;
  LONG r = RegOpenKeyExA(root, key.c_str(), 0, KEY_WRITE | ViewFlag(view), &handle);
  // A missing key means the value is already gone, counted as success like a missing value below.
  if (r == ERROR_FILE_NOT_FOUND) return true;
  if (r != ERROR_SUCCESS) return false;
  r = RegDeleteValueA(handle, name.c_str());
  RegCloseKey(handle);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

bool DeleteRegTree(HKEY root, const std::string& key, RegView view) {
  return DeleteKeyRecursive(root, key, ViewFlag(view));
}

void EnsureTextAssociation() {
  HKEY key = nullptr;
  // HKEY_CLASSES_ROOT's .txt key is opened or created; on failure the association is left as it
  // is, silently.
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, ".txt", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  char value[64];
  LONG size = sizeof value;
  // RegQueryValueA reads the key's default value; an error or an empty text means no association,
  // and only then "txtfile" is written.
  if (RegQueryValueA(key, nullptr, value, &size) != ERROR_SUCCESS || value[0] == '\0') {
    static const char kTextClass[] = "txtfile";
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kTextClass),
                   sizeof kTextClass);
  }
  RegCloseKey(key);
}

}  // namespace e2e
