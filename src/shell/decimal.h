// Decimal numbers in settings and registry texts, read the one way every part reads them.
#pragma once

// Leading blanks skipped, an optional sign, digits up to the first other character; no digits
// give 0, and a value beyond the int range is held to INT_MIN or INT_MAX instead of overflowing.
int ReadDecimalInt(const char* text);
