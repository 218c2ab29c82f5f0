// The lock that keeps a second updater out of a game folder while one is at work on it.
#pragma once

// Takes the folder's lock into `*lock`: false when another updater holds it. A lock that cannot
// be made at all is no reason to refuse the update: true, with nothing held.
bool HoldFolderLock(const char* folder, void** lock);
// Lets go of a lock HoldFolderLock gave (null: nothing held).
void ReleaseFolderLock(void* lock);
