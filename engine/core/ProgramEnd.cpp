/*
 * Defines the shared exit code, 0 until a failure sets it.
 */
#include "core/ProgramEnd.h"

int g_ShutdownExitCode = 0;
