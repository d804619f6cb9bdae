// Stand-ins of the map view until the map drawing exists: nothing is drawn or loaded.

#include "world/MapView.h"

Game_PanoramaLayer* g_PanoramaLayer = nullptr;
Game_FogLayer* g_FogLayer = nullptr;
Game_ImageGridRegistry g_ImageGridRegistry;

Game_CharacterSprite::Game_CharacterSprite(Game_Character* character) : Character(character) {}

void Game_CharacterSprite::Draw() {}

void Game_CharacterSprite::LoadChip() {}

void Game_TilemapRenderer::BuildTilePriorities() {}

void Game_TilemapRenderer::DrawLayer(int, int) {}

void Game_TilemapRenderer::LoadTilesetImages() {}

void Game_PanoramaLayer::Draw() {}

void Game_PanoramaLayer::Scroll() {}

void Game_PanoramaLayer::SetupFromDatabase(std::int32_t) {}

void Game_FogLayer::Draw() {}

void Game_FogLayer::Scroll() {}

void Game_FogLayer::SetupFromDatabase(std::int32_t) {}

void FreeAllImageGrids() {}

void ReloadAllImageGrids(int) {}
