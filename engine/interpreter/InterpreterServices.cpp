#include "interpreter/InterpreterServices.h"

std::int32_t g_TitleReturnCause = 0;

void ReloadGameDataForTest() {
    // Stand-in until the test-play reload is built.
}
