// The process-wide settings state behind settings.h (the table, the directive lists and the
// accessors' result buffers): its release at exit, and the resets that let one test process
// read several settings files in turn.
#pragma once

// The exit action of LoadSettings: frees the settings table and leaves it empty.
void ReleaseSettingsTable();
// Test use only: empties the table and the directive lists and forgets every accessor cache.
void ResetSettingsForTests();
void ResetAccessorCachesForTests();
