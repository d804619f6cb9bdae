// The tests, and the players and tools they start, read TimGM6mb for MIDI, which the installer
// always installs, whatever the machine's default General MIDI font: a game that uses MIDI reads
// its font as it starts, and a large default (FluidR3, 148 MB) would cost each player run a second
// and more. A run that names its font (ZOLK_MIDI_SOUNDFONT set before the tests start) keeps it,
// and a test of fonts names its own.
#include "tests/platform/midi/MidiTestSupport.h"

#include <cstdlib>
#include <filesystem>

namespace {

const bool TestsReadTimGm6mb = [] {
    std::error_code error;
    if (std::filesystem::is_regular_file(MidiTest::TimGm6mbFont, error))
        setenv("ZOLK_MIDI_SOUNDFONT", MidiTest::TimGm6mbFont, 0);
    return true;
}();

} // namespace
