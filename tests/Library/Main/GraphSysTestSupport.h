// Test support for the graphics core's record: a copy taken before a test, put back afterwards.
#pragma once

#include "VaGraphics.h"

namespace VaVorTest {

// Puts back the record as `saved` holds it, but for the display list: the platform's end or a new
// collection of the displays frees the list the copy points to, so the live list (or none, to be
// collected afresh by the next query of the displays) stays.
inline void RestoreGraphSys(const VaVor::GRAPHSYS& saved) {
    VaVor::DISPLAYINFO* const displays = VaVor::GraphSys.Displays;
    const int count = VaVor::GraphSys.DisplayCount;
    VaVor::GraphSys = saved;
    VaVor::GraphSys.Displays = displays;
    VaVor::GraphSys.DisplayCount = count;
}

} // namespace VaVorTest
