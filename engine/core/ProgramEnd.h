#pragma once

// The one way out of the player for every layer. A fatal error (a damaged data or save file, a
// database file that cannot be opened), a failed start and the old process of a restart all end
// here, so that the media library and its threads (loaders, sound) are ended before the process
// exits, and no global object is destroyed while another thread still uses it. The operations are
// defined with the start-up and the orderly end (frame/PlayerStartup.cpp); the exit code is held
// here, where every layer that reports a failure sets it.

// The exit code of the orderly end (ShutdownEngine): 0, or 1 once a failure that ends the program
// has been reported (a start that could not complete, a damaged data file, common events that
// cannot be read, a map that cannot be loaded), so that the shell learns of it. The game sees the
// same end either way.
extern int g_ShutdownExitCode;

// Ends the program with exitCode through the orderly end: the scene host is torn down (the end may
// come from inside a frame), then ShutdownEngine releases the media, writes "Game.ini", ends the
// media library and exits with exitCode. An end asked for while another is under way (a fatal
// error met during the end itself), or from a thread other than the player's, leaves the process
// at once with exitCode and runs no destructor.
[[noreturn]] void EndProgram(int exitCode);

// The last step of every end, once the media library has ended: waits for the download worker,
// then exits with exitCode. The restart calls it after its own release sequence when the program
// could not be started again. Entered twice, or from another thread, it leaves at once as above.
[[noreturn]] void LeaveProcess(int exitCode);
