// The GL executor: the device front's calls carried out on the process's
// OpenGL context (GlContext.h). Resources and the interface-neutral calls are
// in GlResources, Direct3D 11 draws in GlDraw11; presents show the back buffer
// in an SDL window made for GL, or read it back into the display's last frame
// (headless, or a window that cannot show GL). The executor exists only while
// the context is ready: without clip control it reports itself unavailable and
// the graphics libraries are absent.
#pragma once

#include "platform/d3d/D3DExecutor.h"

namespace Win32::D3D::Gl {

// Registers the GL executor's factory with the device front (once).
void RegisterGlExecutor();

// The GL executor when the context is ready, else null.
Executor* GlExecutor();

} // namespace Win32::D3D::Gl
