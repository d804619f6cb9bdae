#pragma once

// The map view: the image grids, the tile layers, the character sprites, and panorama and fog.

#include "world/CharacterSprite.h"
#include "world/ImageGrids.h"
#include "world/PanoramaFog.h"
#include "world/TilemapRenderer.h"
