// The update procedure that the main menu's update slot runs, and its quiet form.
#pragma once

// 0 when the update was carried out, -1 when it was called off before anything was written.
int RunUpdate();
// The whole update without a person: the folder given (null: the registry's), the version
// gate, the payload, the directives; no question, notice, end dialog or readme. The exit code.
int RunQuietUpdate(const char* given_folder);
// The INI, registry and deletion directives into `folder`, each logged: true when every INI
// and registry write succeeded.
bool ApplyDirectives(const char* folder);
