// End-to-end driver: builds updaters with chosen payloads, starts them under Wine, finds their
// windows, reads and presses controls, answers notices, and inspects clipboard, registry and files.
//
// Every text is a cp932 byte string (literals in the tests are UTF-8 source text compiled to
// cp932). Every wait is bounded: it takes a timeout in milliseconds, scaled by the environment
// variable ZOLMIR_TIMEOUT_SCALE (an integer, default 1) for slow machines, and a failed wait adds
// a gtest failure that lists the visible windows of the process with their classes and titles.
//
// The driver's parts, each with its own header; scenarios include this one for all of them.
#pragma once
#include "driver_clipboard.h"
#include "driver_files.h"
#include "driver_payloads.h"
#include "driver_pixels.h"
#include "driver_processes.h"
#include "driver_registry.h"
#include "driver_wait.h"
#include "driver_windows.h"
