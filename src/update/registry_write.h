// Registry writes of the [reg] directives.
#pragma once

// A REG_SZ value under HKEY_CURRENT_USER\Software\<global>\<local>, the key created when
// missing: 0, or -1 on failure.
int WriteUserRegString(const char* global, const char* local, const char* name, const char* data);
