/*
 * Defines the one shared operations table, its entries null until installed.
 */
#include "world/SystemValueServices.h"

SystemValueServices g_SystemValueServices{};
