#pragma once

// π as the engine writes it: ten decimals, so that angles, turns and distances come out as the
// games' data expect them.
inline constexpr double EnginePi = 3.1415926535;
